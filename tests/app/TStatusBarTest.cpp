/*
 * Checks the status bar widget: the default widths and placement of its five panels, how panel
 * texts are stored and bad panel indices ignored, where text lands when painted, and how the
 * OnDrawPanel callback is called. Panels 1 to 3 are owner-drawn and reach the screen only through
 * that callback, which each test sets before calling grab(), so painting and the callback happen
 * within that call. Rendering checks read pixels from the grabbed image, using inkSpan to find
 * text and the fixture helpers to count pixels or test their colour. A callback that throws is
 * expected to be reported later, from the event loop, as a message box that MessageWatch records.
 */
#include "tests/fixtures/ImageProbe.h"
#include "tests/fixtures/MessageWatch.h"

#include "ui/Glyphs.h"
#include "app/TStatusBar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <stdexcept>
#include <vector>

namespace {

// One OnDrawPanel call as the tests record it: the panel index and the rect it was given, compared
// afterwards with panelRect.
struct DrawCall
{
    int panel;
    QRect rect;
};

// The horizontal extent of the dark (text) pixels within rect, or an empty
// pair when there are none.
std::pair<int, int> inkSpan(const QImage &image, const QRect &rect)
{
    // -1 means no dark pixel was found; callers check first >= 0 before they use the pair.
    int first = -1;
    int last = -1;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (image.pixelColor(x, y).lightness() < 110) {
                if (first < 0)
                    first = x;
                last = x;
                // Leaves only the row loop: one dark pixel is enough to mark the column, and the
                // scan goes on to the next x.
                break;
            }
    return {first, last};
}

} // namespace

TEST(TStatusBar, FivePanelsWithTheirWidths)
{
    TStatusBar bar;
    bar.resize(480, 40);
    // Asking for 40 pixels still leaves a height of 25, so resize does not change the bar's
    // height.
    EXPECT_EQ(bar.height(), 25);
    ASSERT_EQ(bar.panelCount(), 5);
    // Panels 1 to 3 are a 16-pixel image plus 5 or 6 of margin. The expected lefts add up, so
    // panel 2 starts at 150 + 21 = 171.
    const int widths[] = {150, 16 + 5, 16 + 6, 16 + 6, 100};
    int left = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bar.panelWidth(i), widths[i]);
        EXPECT_EQ(bar.panelRect(i).left(), left);
        EXPECT_EQ(bar.panelRect(i).top(), TStatusBar::TopBorder);
        // Bottom 24 is the last row of the 25-pixel bar; the top is held below it by TopBorder.
        EXPECT_EQ(bar.panelRect(i).bottom(), 24);
        left += widths[i];
    }
    for (int i : {1, 2, 3})
        EXPECT_EQ(bar.panelStyle(i), TStatusBar::PanelStyle::OwnerDraw);
    for (int i : {0, 4})
        EXPECT_EQ(bar.panelStyle(i), TStatusBar::PanelStyle::Text);
    EXPECT_TRUE(bar.panelAlignment(4) & Qt::AlignHCenter);

    // The last panel takes up the rest of a wider bar, and keeps its width in a narrow one.
    EXPECT_EQ(bar.panelRect(4).right(), 479);
    bar.resize(250, 25);
    // At 250 pixels the first four panels already take 150 + 21 + 22 + 22 = 215, leaving 35, yet
    // panel 4 keeps its 100.
    EXPECT_EQ(bar.panelRect(4).width(), 100);

    bar.setPanelWidth(1, 40);
    EXPECT_EQ(bar.panelWidth(1), 40);
    // Widening panel 1 moves the panels after it: 150 + 40 = 190.
    EXPECT_EQ(bar.panelRect(2).left(), 190);
    EXPECT_EQ(bar.sizeHint(), QSize(150 + 40 + 22 + 22 + 100, 25));
}

TEST(TStatusBar, PanelTextsAndUnknownPanels)
{
    TStatusBar bar;
    bar.setPanelText(0, QStringLiteral("TRANSMISJA:3"));
    bar.setPanelText(4, QStringLiteral("Wyłącz serwer"));
    EXPECT_EQ(bar.panelText(0), QStringLiteral("TRANSMISJA:3"));
    EXPECT_EQ(bar.panelText(4), QStringLiteral("Wyłącz serwer"));
    EXPECT_EQ(bar.panelText(1), QString());

    // Indices outside 0..4 are ignored by the setters; the getters return an empty text, width 0
    // or a null rect, and the layout stays as before.
    bar.setPanelText(5, QStringLiteral("x"));
    bar.setPanelText(-1, QStringLiteral("x"));
    bar.setPanelWidth(7, 10);
    EXPECT_EQ(bar.panelText(5), QString());
    EXPECT_EQ(bar.panelWidth(7), 0);
    EXPECT_TRUE(bar.panelRect(-1).isNull());
    EXPECT_EQ(bar.panelRect(4).left(), 150 + 21 + 22 + 22);
}

TEST(TStatusBar, StateTextOnTheLeftAndNextStepCentred)
{
    // 315 is exactly the sum of the default widths (150 + 21 + 22 + 22 + 100); at 480 the last
    // panel stretches to 265.
    for (int width : {315, 480}) {
        SCOPED_TRACE(width);
        TStatusBar bar;
        bar.resize(width, 25);
        bar.setPanelText(0, QStringLiteral("KONFIGURACJA"));
        bar.setPanelText(4, QStringLiteral("Włącz serwer"));
        const QImage image = bar.grab().toImage();

        const auto [first0, last0] = inkSpan(image, bar.panelRect(0));
        ASSERT_GE(first0, 0);
        // Ink starting within 6 pixels of the panel's left and ending before 140 shows panel 0 is
        // left-aligned inside its 150 pixels.
        EXPECT_LE(first0, 6);
        EXPECT_LT(last0, 140);

        const QRect panel4 = bar.panelRect(4);
        const auto [first4, last4] = inkSpan(image, panel4);
        ASSERT_GE(first4, 0);
        const int leftRoom = first4 - panel4.left();
        const int rightRoom = panel4.right() - last4;
        // A left margin above 3 rules out flush-left text, and margins within 3 pixels of each
        // other show the text is centred in the panel.
        EXPECT_GT(leftRoom, 3);
        EXPECT_LE(std::abs(leftRoom - rightRoom), 3) << leftRoom << " " << rightRoom;
    }
}

TEST(TStatusBar, RepaintAsksForPanelsOneToThreeOnly)
{
    TStatusBar bar;
    bar.resize(480, 25);
    bar.setPanelText(0, QStringLiteral("AUTORYZACJA"));
    bar.setPanelText(4, QStringLiteral("Wprowadź hasło"));
    std::vector<DrawCall> calls;
    bar.OnDrawPanel = [&](TStatusBar *statusBar, int panel, const QRect &rect, QPainter &canvas) {
        EXPECT_EQ(statusBar, &bar);
        EXPECT_TRUE(canvas.isActive());
        calls.push_back({panel, rect});
    };

    // One grab gives one callback each for panels 1, 2 and 3, in that order, with rects matching
    // panelRect; panels 0 and 4 are drawn by the bar itself.
    bar.grab();
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].panel, i + 1);
        EXPECT_EQ(calls[i].rect, bar.panelRect(i + 1));
    }
    // A second grab calls the callback three more times, so nothing is cached between paints.
    bar.grab();
    EXPECT_EQ(calls.size(), 6u);
}

// The main window's way of drawing a panel: the panel takes the image's width
// plus 5 or 6, and the image sits 1 pixel right and 2 below the panel's corner,
// its white left out.
TEST(TStatusBar, OwnerDrawnImagesLandInTheirPanels)
{
    const StatusImageList images;
    TStatusBar bar;
    bar.resize(480, 25);
    // Indexed by panel number; entry 0 is never read because panel 0 is not owner-drawn.
    const int chosen[] = {0, ImageGreenLamp, ImageLitBulb, ImageClosedPadlock};
    std::vector<DrawCall> calls;
    bar.OnDrawPanel = [&](TStatusBar *statusBar, int panel, const QRect &rect, QPainter &canvas) {
        calls.push_back({panel, rect});
        // With the 16-pixel images the expected lefts imply, panel 1 becomes 16 + 5 + 10 = 31 wide
        // and panels 2 and 3 become 32.
        statusBar->setPanelWidth(panel, images.width() + (panel == 1 ? 5 : 6) + 10);
        drawImageWhiteTransparent(canvas, rect.topLeft() + QPoint(1, 2),
                                  images.image(chosen[panel]));
    };
    const QImage shot = bar.grab().toImage();

    // A width set while drawing already places the next panel.
    ASSERT_EQ(calls.size(), 3u);
    // Panel 2's rect already reflects the width 31 that panel 1's callback set earlier in the same
    // paint.
    EXPECT_EQ(calls[1].rect.left(), 150 + 31);
    EXPECT_EQ(calls[2].rect.left(), 150 + 31 + 32);

    const QColor background = bar.palette().window().color();
    // Centre of the 16 by 16 image: the drawing offset (1, 2) plus 8 on each axis.
    const QPoint lampCentre = calls[0].rect.topLeft() + QPoint(1 + 8, 2 + 8);
    EXPECT_TRUE(hueWithin(shot.pixelColor(lampCentre), 95, 145));
    for (const DrawCall &call : calls) {
        // The image's white corner shows the bar behind it.
        EXPECT_EQ(shot.pixelColor(call.rect.topLeft() + QPoint(1, 2)), background);
        // More than 40 pixels in the image's 16 by 16 square differ from the background, so the
        // image was drawn, not only its white left out.
        EXPECT_GT(countPixels(
                      shot, [&](const QColor &c) { return c != background; },
                      QRect(call.rect.topLeft() + QPoint(1, 2), QSize(16, 16))),
                  40);
    }
}

TEST(TStatusBar, FailingDrawHandlerIsShownOnceFromTheEventLoop)
{
    TStatusBar bar;
    bar.resize(480, 25);
    bar.OnDrawPanel = [](TStatusBar *, int panel, const QRect &, QPainter &canvas) {
        canvas.setPen(Qt::red);
        // Only panel 2 throws; panels 1 and 3 return normally in the same paint.
        if (panel == 2)
            throw std::runtime_error("panel 2 failed");
    };

    MessageWatch watch;

    // Nothing escapes the paint, and no box opens inside it.
    bar.grab();
    bar.grab();
    // Right after two failing paints nothing has been recorded, so the exception is caught inside
    // the paint and the box is put off.
    EXPECT_TRUE(watch.seen().isEmpty());
    // qWaitFor runs the event loop for up to 10 seconds until the box appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.seen().isEmpty(); }, 10000));
    QCoreApplication::processEvents();
    // Two failing paints give exactly one message, so a failure that comes while a box is already
    // pending adds none.
    EXPECT_EQ(watch.seen(), QStringList {QStringLiteral("QMessageBox: panel 2 failed")});

    // Once answered, a later failure is shown again.
    bar.grab();
    // After the first box has been answered, a new failing paint produces a second entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.seen().size() == 2; }, 10000));
}
