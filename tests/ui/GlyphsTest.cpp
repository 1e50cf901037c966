/*
 * Renders the application's glyph pixmaps and its list of sixteen-pixel status images, then judges
 * them by counting pixels that pass colour predicates from the image probe fixture. The glyph
 * tests run over every entry of AllGlyphs and compare each glyph's enabled and disabled pixmaps
 * pixel by pixel, across glyphs, at a device pixel ratio of 2, and as drawn by a real QToolButton.
 * The status list tests reach images through the Image constants and check their size, white
 * background, hues and distinctness, and how drawImageWhiteTransparent lays them on a canvas. Each
 * test builds its own objects, so none depends on run order.
 */
#include "tests/fixtures/ImageProbe.h"

#include "ui/Glyphs.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QToolButton>

#include <array>

namespace {

// The main window's toolbar glyphs, then the configuration dialog's own.
constexpr std::array AllGlyphs {Glyph::Exit,  Glyph::Pswd,     Glyph::Cfg,   Glyph::Open,
                                Glyph::Close, Glyph::Help,     Glyph::About, Glyph::Test,
                                Glyph::New,   Glyph::Out,      Glyph::To,    Glyph::From,
                                Glyph::Save,  Glyph::SaveExit, Glyph::Cancel};

// Converts to ARGB32 so that pixelColor and image equality compare every glyph in one format,
// whatever the pixmap's own format is.
QImage look(Glyph glyph, bool enabled, qreal dpr = 1.0)
{
    return glyphPixmap(glyph, enabled, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A pixel counts as covered once it is more than half opaque, so anti-aliased fringes at alpha 128
// or below are left out.
bool isOpaque(const QColor &c)
{
    return c.alpha() > 128;
}

} // namespace

TEST(Glyphs, EveryGlyphHasAColouredNormalLookAndAGreyDisabledLook)
{
    for (Glyph glyph : AllGlyphs) {
        // Failures are labelled with the glyph's enum value, since the loop would otherwise not
        // say which glyph failed.
        SCOPED_TRACE(int(glyph));
        const QImage normal = look(glyph, true);
        const QImage disabled = look(glyph, false);
        ASSERT_EQ(normal.size(), QSize(GlyphSize, GlyphSize));
        ASSERT_EQ(disabled.size(), QSize(GlyphSize, GlyphSize));

        // Transparent around the drawing, a fair part of the box covered.
        EXPECT_EQ(normal.pixelColor(0, 0).alpha(), 0);
        EXPECT_GT(countPixels(normal, isOpaque), GlyphSize * GlyphSize / 5);
        EXPECT_GT(countPixels(normal, isVivid), 10);

        // The disabled look must be a distinct drawing that still covers more than a fifth of the
        // box, and no pixel visible beyond alpha 32 may have saturation above 20, so it is grey
        // rather than faded colour.
        EXPECT_NE(normal, disabled);
        EXPECT_GT(countPixels(disabled, isOpaque), GlyphSize * GlyphSize / 5);
        EXPECT_EQ(
            countPixels(disabled,
                        [](const QColor &c) { return c.alpha() > 32 && c.hsvSaturation() > 20; }),
            0);
    }
}

TEST(Glyphs, EveryWindowsGlyphsAreGreyedTheSameEmbossedWay)
{
    // One disabled look for the toolbar and the configuration dialog alike:
    // the drawing in greys no lighter than 212, over a white copy of it one
    // pixel down and right that shows past its lower right edges.
    for (Glyph glyph : AllGlyphs) {
        SCOPED_TRACE(int(glyph));
        const QImage normal = look(glyph, true);
        const QImage disabled = look(glyph, false);
        int highlight = 0;
        for (int y = 0; y < GlyphSize; ++y) {
            for (int x = 0; x < GlyphSize; ++x) {
                const QColor drawn = normal.pixelColor(x, y);
                const QColor shown = disabled.pixelColor(x, y);
                // Where the normal drawing is fully opaque, the disabled pixel must be grey within
                // a channel spread of 2 (for example 150, 151, 152 gives 1 + 1 = 2), with
                // lightness between 110 and 214.
                if (drawn.alpha() == 255) {
                    ASSERT_LE(
                        qAbs(shown.red() - shown.green()) + qAbs(shown.green() - shown.blue()), 2)
                        << x << "," << y;
                    ASSERT_GE(shown.lightness(), 110) << x << "," << y;
                    ASSERT_LE(shown.lightness(), 214) << x << "," << y;
                } else if (drawn.alpha() < 64 && shown.alpha() > 128 && shown.lightness() > 240) {
                    // A near-white pixel where the normal drawing is almost transparent counts as
                    // highlight only if the pixel one up and left is drawn, which is what a copy
                    // shifted one pixel down and right leaves; qMax keeps the lookup inside the
                    // image on the top row and left column.
                    ASSERT_GT(normal.pixelColor(qMax(0, x - 1), qMax(0, y - 1)).alpha(), 0)
                        << x << "," << y;
                    ++highlight;
                }
            }
        }
        // More than two highlight pixels are required, so a glyph cannot pass by having no
        // highlight at all.
        EXPECT_GT(highlight, 2);
    }
}

TEST(Glyphs, EveryButtonGetsItsOwnDrawing)
{
    // Each unordered pair is compared once because j starts at i + 1, so the fifteen glyphs give
    // 105 comparisons.
    for (std::size_t i = 0; i < AllGlyphs.size(); ++i)
        for (std::size_t j = i + 1; j < AllGlyphs.size(); ++j)
            EXPECT_NE(look(AllGlyphs[i], true), look(AllGlyphs[j], true)) << i << " " << j;
}

TEST(Glyphs, SharpPixmapsKeepTheLogicalSize)
{
    const QPixmap sharp = glyphPixmap(Glyph::Help, true, 2.0);
    // At ratio 2 the pixmap has twice as many device pixels each way while its device independent
    // size stays GlyphSize square, and the larger area must hold more than 40 vivid pixels,
    // against 10 at ratio 1.
    EXPECT_EQ(sharp.size(), QSize(2 * GlyphSize, 2 * GlyphSize));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(GlyphSize, GlyphSize));
    EXPECT_GT(countPixels(sharp.toImage(), isVivid), 40);
}

TEST(Glyphs, ToolButtonShowsTheDisabledLookByItself)
{
    QToolButton button;
    button.setAutoRaise(true);
    button.setIconSize(QSize(GlyphSize, GlyphSize));
    // The fixed 25 by 24 button and the 19 by 18 middle rectangle keep the counts of coloured and
    // dark pixels to the icon area, away from the button's edges.
    button.setFixedSize(25, 24);
    const QRect middle(3, 3, 19, 18);
    for (Glyph glyph : AllGlyphs) {
        SCOPED_TRACE(int(glyph));
        button.setIcon(glyphIcon(glyph));
        button.setEnabled(true);
        EXPECT_GT(countPixels(button.grab().toImage(), isVivid, middle), 10);
        // The button is given only glyphIcon's icon, so the grey look must come from the icon
        // itself once the button is disabled; the whole grab may then hold no pixel with
        // saturation above 40.
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        EXPECT_EQ(countPixels(disabled, [](const QColor &c) { return c.hsvSaturation() > 40; }), 0);
        // Still drawn, not blank: the grey drawing has its dark parts.
        EXPECT_GT(countPixels(
                      disabled, [](const QColor &c) { return c.lightness() < 200; }, middle),
                  10);
    }
}

TEST(GlyphsStatusImageList, HoldsEightSixteenPixelImagesOnWhite)
{
    const StatusImageList list;
    ASSERT_EQ(list.count(), 8);
    EXPECT_EQ(list.width(), 16);
    EXPECT_EQ(list.height(), 16);
    for (int i = 0; i < list.count(); ++i) {
        SCOPED_TRACE(i);
        const QImage image = list.image(i);
        ASSERT_EQ(image.size(), QSize(16, 16));
        // The images have no alpha channel, so the white at the corner is their background, which
        // drawImageWhiteTransparent later treats as see-through.
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
        EXPECT_GT(countPixels(image, [](const QColor &c) { return c != QColor(Qt::white); }), 60);
        // Each image is compared with all the earlier ones, so every pair is checked once.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(image, list.image(j)) << "same as " << j;
    }
    // Indices outside 0 to 7 give a null image.
    EXPECT_TRUE(list.image(-1).isNull());
    EXPECT_TRUE(list.image(8).isNull());
}

TEST(GlyphsStatusImageList, ImagesCarryTheirColoursInTheFixedOrder)
{
    const StatusImageList list;
    struct Case
    {
        int index;
        const char *name;
        int hueFrom;
        int hueTo;
    };
    // Hues in degrees: the lamps are red, yellow and green; key and padlocks brass.
    const Case cases[] = {
        {ImageKey, "key", 30, 60},
        {ImageOpenPadlock, "open padlock", 30, 60},
        {ImageClosedPadlock, "closed padlock", 30, 60},
        {ImageLitBulb, "lit bulb", 20, 65},
        {ImageRedLamp, "red lamp", 345, 15},
        {ImageYellowLamp, "yellow lamp", 42, 65},
        {ImageGreenLamp, "green lamp", 95, 145},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = list.image(c.index);
        const int vivid = countPixels(image, isVivid);
        const int inHue = countPixels(image, [&](const QColor &colour) {
            return isVivid(colour) && hueWithin(colour, c.hueFrom, c.hueTo);
        });
        EXPECT_GT(vivid, 40);
        // At least nine tenths of the vivid pixels, rounded down, must fall in the case's hue
        // range: with 50 vivid pixels, 45 must match. The red lamp's range runs from 345 to 15,
        // across zero degrees.
        EXPECT_GE(inHue, vivid * 9 / 10);
    }
}

TEST(GlyphsStatusImageList, LitBulbIsBrighterAndYellowerThanTheUnlitOne)
{
    const StatusImageList list;
    const QImage unlit = list.image(ImageUnlitBulb);
    const QImage lit = list.image(ImageLitBulb);
    const auto yellow = [](const QColor &c) { return isVivid(c) && hueWithin(c, 30, 65); };
    EXPECT_LT(countPixels(unlit, yellow), 3);
    EXPECT_GT(countPixels(lit, yellow), 60);

    // The glass itself, above the base.
    const QRect glass(5, 3, 6, 6);
    // The glass rectangle spans x 5 to 10 and y 3 to 8. The lit bulb must have more pixels with an
    // HSV value above 235 there than the unlit one, and the unlit bulb may have no vivid pixel
    // anywhere.
    const auto light = [](const QColor &c) { return c.value() > 235; };
    EXPECT_GT(countPixels(lit, light, glass), countPixels(unlit, light, glass));
    EXPECT_EQ(countPixels(unlit, isVivid), 0);
}

TEST(GlyphsStatusImageList, WhiteIsLeftOutWhenDrawn)
{
    const StatusImageList list;
    const QColor background(Qt::magenta);
    const QPoint at(3, 4);
    for (int i = 0; i < list.count(); ++i) {
        SCOPED_TRACE(i);
        const QImage image = list.image(i);
        QImage canvas(24, 24, QImage::Format_RGB32);
        canvas.fill(background);
        {
            // The painter is scoped so that it ends before the canvas is read.
            QPainter painter(&canvas);
            drawImageWhiteTransparent(painter, at, image);
        }
        // Each white source pixel must leave the magenta background and every other pixel must be
        // copied exactly; with the image at (3, 4), the checks cover canvas x 3 to 18 and y 4 to
        // 19, and the corner probe below reads (19, 20).
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor expected = image.pixelColor(x, y) == QColor(Qt::white)
                    ? background
                    : image.pixelColor(x, y);
                ASSERT_EQ(canvas.pixelColor(at.x() + x, at.y() + y), expected) << x << "," << y;
            }
        // Nothing outside the image's own 16 × 16 is touched.
        EXPECT_EQ(canvas.pixelColor(at.x() + 16, at.y() + 16), background);
    }
}

TEST(GlyphsStatusImageList, LampsHaveNoHoles)
{
    // The gloss on a lamp must stay visible: no pure white inside the glass.
    const StatusImageList list;
    for (int i : {ImageRedLamp, ImageYellowLamp, ImageGreenLamp}) {
        const QImage image = list.image(i);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Covers the disk of squared radius 30 around (8, 8): (13, 8) gives 25 and is
                // checked, while (14, 8) gives 36 and is not.
                if ((x - 8) * (x - 8) + (y - 8) * (y - 8) <= 30) {
                    EXPECT_NE(image.pixelColor(x, y), QColor(Qt::white))
                        << i << ":" << x << "," << y;
                }
            }
    }
}
