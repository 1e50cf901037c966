/*
 * A modal message window with an optional 32 × 32 icon, a word-wrapped centred text and one or two
 * buttons, plus ShowMsgDlg, which shows it and returns the answer. The icons are pixel tables
 * built once, in which a sentinel value is replaced by the palette's button face when the icon is
 * drawn. The constructor only creates the widgets; each time the window goes from hidden to shown,
 * FormShow fills in caption, icon, button texts and text, then placeControls sizes everything from
 * the text's wrapped height. The buttons end it with MsgResult::Left or Right, any other closing
 * with MsgResult::Closed.
 */
#include "ui/TMsgDlg.h"

#include "support/Unattended.h"
#include "ui/WindowFont.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int iconSize = 32;
constexpr int clientWidth = 359;
constexpr int designHeight = 112;
constexpr int panelImgWidth = 42;
constexpr int panelImgBorder = 5;
constexpr int panelTxtTopHeight = 5;
constexpr int panelBtnHeight = 35;
constexpr int buttonWidth = 91;
constexpr int buttonHeight = 25;
constexpr int buttonTop = 3;
constexpr int rightButtonMargin = 10;
constexpr int labelSideMargin = 5;

// Icon tables hold one colour per pixel, row by row. faceColour is not a
// colour of its own: it stands for the palette's button face, which is only
// known when the icon is drawn.
using IconTable = std::array<QRgb, iconSize * iconSize>;
// Zero is transparent black; every named colour below has alpha FF, so none can be mistaken for
// the face.
constexpr QRgb faceColour = 0;

constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb black = 0xFF000000;
constexpr QRgb blue = 0xFF1F5FD0;
constexpr QRgb darkBlue = 0xFF0A2F7F;
constexpr QRgb yellow = 0xFFFFD800;
constexpr QRgb red = 0xFFD01010;
constexpr QRgb darkRed = 0xFF7F0000;

// Fills the inclusive rectangle from (left, top) to (right, bottom): 2 to 29 covers 28 pixels.
// There is no bounds check, so callers keep to 0..31.
void fillRect(IconTable &t, int left, int top, int right, int bottom, QRgb colour)
{
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            t[y * iconSize + x] = colour;
}

// Letters of the STOP sign, 5 x 7 each.
constexpr std::array<std::array<const char *, 7>, 4> stopLetters {{
    {".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."},
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."},
}};

IconTable makeInformationIcon()
{
    IconTable t;
    t.fill(faceColour);
    // A 28-pixel dark blue square with a blue one a pixel inside it, giving a 1-pixel border; its
    // four outer corners then go back to the face colour to round it.
    fillRect(t, 2, 2, 29, 29, darkBlue);
    fillRect(t, 3, 3, 28, 28, blue);
    for (int corner : {2 * iconSize + 2, 2 * iconSize + 29, 29 * iconSize + 2, 29 * iconSize + 29})
        t[corner] = faceColour;
    fillRect(t, 14, 6, 17, 9, white); // the dot
    fillRect(t, 12, 12, 17, 13, white); // the stem with its nib
    fillRect(t, 14, 14, 17, 23, white);
    fillRect(t, 11, 24, 20, 25, white); // the foot
    return t;
}

IconTable makeWarningIcon()
{
    IconTable t;
    t.fill(faceColour);
    // Pixels are tested at their centres, and the triangle's half-width grows from 0 at y 2 to 15
    // at y 30. For row 15, py 15.5 gives 13.5 × 15 / 28 ≈ 7.23, so x 9 to 22 are inside; the
    // yellow part, 2.6 narrower at about 4.63, covers x 11 to 20, leaving two red pixels each
    // side. Below py 27.5 only red remains, forming the bottom edge.
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double halfWidth = (py - 2.0) * 15.0 / 28.0;
            if (py < 2.0 || py > 30.0 || std::fabs(px - 16.0) > halfWidth)
                continue;
            const bool inner = py <= 27.5 && std::fabs(px - 16.0) <= halfWidth - 2.6;
            t[y * iconSize + x] = inner ? yellow : red;
        }
    }
    fillRect(t, 15, 10, 16, 20, black); // the bar of "!"
    fillRect(t, 15, 23, 16, 25, black); // its dot
    return t;
}

IconTable makeErrorIcon()
{
    IconTable t;
    t.fill(faceColour);
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            // An octagon: the half-side 15.5 takes in the whole table, and dx + dy > 22 cuts its
            // corners. The red inside stops 1 pixel short of the square's edges and 1.4 short of
            // the diagonal cuts, leaving a dark red rim.
            const double dx = std::fabs(x + 0.5 - 16.0);
            const double dy = std::fabs(y + 0.5 - 16.0);
            if (dx > 15.5 || dy > 15.5 || dx + dy > 22.0)
                continue;
            const bool inner = dx <= 14.5 && dy <= 14.5 && dx + dy <= 20.6;
            t[y * iconSize + x] = inner ? red : darkRed;
        }
    }
    // Each letter is 5 columns wide with a 1-column gap, starting at x 4, 10, 16 and 22, and
    // occupies rows 12 to 18; only '#' cells are set, so the red shows between strokes.
    for (int letter = 0; letter < 4; ++letter) {
        const int left = 4 + letter * 6;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (stopLetters[letter][row][col] == '#')
                    t[(12 + row) * iconSize + left + col] = white;
    }
    return t;
}

// The tables are generated once, the first time any message is shown.
const IconTable *iconTable(int kind)
{
    // A function-local static, built on the first call and shared by every later one; the array
    // holds the information, warning and error tables, indexed by the kind's offset from
    // MsgKind::Information.
    static const std::array<IconTable, 3> tables {makeInformationIcon(), makeWarningIcon(),
                                                  makeErrorIcon()};
    // Any other kind gets no table, and FormShow then hides the icon panel.
    if (kind < MsgKind::Information || kind > MsgKind::Error)
        return nullptr;
    return &tables[kind - MsgKind::Information];
}

QPixmap drawIcon(const IconTable &table, const QColor &face)
{
    // Opaque RGB32; pixels holding faceColour are painted in face, every other entry as it stands.
    QImage image(iconSize, iconSize, QImage::Format_RGB32);
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            const QRgb colour = table[y * iconSize + x];
            image.setPixel(x, y, colour == faceColour ? face.rgb() : colour);
        }
    }
    return QPixmap::fromImage(image);
}

QString captionForKind(int kind)
{
    switch (kind) {
    case MsgKind::Information:
        return QStringLiteral("Informacja");
    case MsgKind::Warning:
        return QStringLiteral("Ostrzeżenie");
    case MsgKind::Error:
        return QStringLiteral("Błąd");
    default:
        // The caption for any kind other than the three known ones.
        return QStringLiteral("Komunikat");
    }
}

// A message of the error or warning kind reports a fault, and the journal
// files it at that priority. A question ("OK"/"Anuluj", "Tak"/"Nie") is
// answered by its left button and reports nothing.
Severity journalSeverity(int kind, int buttons)
{
    // Checked before the kind, so an error-kind question with OkCancel is still filed as Info.
    if (buttons == MsgButtons::OkCancel || buttons == MsgButtons::YesNo)
        return Severity::Info;
    switch (kind) {
    case MsgKind::Error:
        return Severity::Error;
    case MsgKind::Warning:
        return Severity::Warning;
    default:
        return Severity::Info;
    }
}

QString leftButtonText(int buttons)
{
    switch (buttons) {
    case MsgButtons::OkCancel:
        return QStringLiteral("OK");
    case MsgButtons::YesNo:
        return QStringLiteral("Tak");
    default:
        // The label for any other button set, which shows only this one button.
        return QStringLiteral("Zamknij");
    }
}

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    // The parent takes ownership, so the panel is deleted along with it.
    panel->setObjectName(QLatin1String(name));
    return panel;
}

} // namespace

TMsgDlg::TMsgDlg(QWidget *owner, int kind, int buttons, const QString &text)
    : QDialog(owner)
    , m_kind(kind)
    , m_buttons(buttons)
    , m_text(text)
{
    setObjectName(QStringLiteral("MsgDlg"));
    setModal(true);
    setFont(windowFont(11));

    PanelImg = makePanel(this, "PanelImg");
    Image = new QLabel(PanelImg);
    Image->setObjectName(QStringLiteral("Image"));
    // Only the image's position inside its panel is fixed here; the panels themselves get their
    // geometry in placeControls.
    Image->setGeometry(panelImgBorder, panelImgBorder, iconSize, iconSize);

    PanelTxt = makePanel(this, "PanelTxt");
    PanelTxtTop = makePanel(PanelTxt, "PanelTxtTop");
    LabelTxt = new QLabel(PanelTxt);
    LabelTxt->setObjectName(QStringLiteral("LabelTxt"));
    // Plain text, so markup-like characters in a message are shown as they are rather than read as
    // rich text.
    LabelTxt->setTextFormat(Qt::PlainText);
    LabelTxt->setAlignment(Qt::AlignCenter);
    LabelTxt->setWordWrap(true);

    PanelBtn = makePanel(this, "PanelBtn");
    BitBtnLeft = new QPushButton(PanelBtn);
    BitBtnLeft->setObjectName(QStringLiteral("BitBtnLeft"));
    BitBtnLeft->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtnLeft->setText(QStringLiteral("OK"));
    // As the default button it answers Enter.
    BitBtnLeft->setDefault(true);
    BitBtnRight = new QPushButton(PanelBtn);
    BitBtnRight->setObjectName(QStringLiteral("BitBtnRight"));
    BitBtnRight->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // FormShow overwrites both buttons' texts and sets the right one's visibility from the button
    // set.
    BitBtnRight->setText(QStringLiteral("Anuluj"));

    // done() ends exec() with the given result; with the dialog as context object, the connections
    // go away with it.
    connect(BitBtnLeft, &QPushButton::clicked, this, [this] { done(MsgResult::Left); });
    connect(BitBtnRight, &QPushButton::clicked, this, [this] { done(MsgResult::Right); });
}

TMsgDlg::~TMsgDlg() = default;

void TMsgDlg::setVisible(bool visible)
{
    // Only on the change from hidden to shown, and before the base class shows the window, so
    // content and fixed size are in place before it appears; exec() passes through here too.
    if (visible && !isVisible())
        FormShow();
    QDialog::setVisible(visible);
}

void TMsgDlg::reject()
{
    // Escape and the title bar's close both arrive here and answer MsgResult::Closed instead of
    // the base class's result, so the caller can tell them from the right button.
    done(MsgResult::Closed);
}

void TMsgDlg::FormShow()
{
    setWindowTitle(captionForKind(m_kind));
    if (const IconTable *table = iconTable(m_kind)) {
        // The face colour is read from the palette at showing time, so the icon follows the
        // palette then in effect.
        Image->setPixmap(drawIcon(*table, palette().color(QPalette::Button)));
        PanelImg->setVisible(true);
    } else {
        PanelImg->setVisible(false);
    }

    BitBtnLeft->setText(leftButtonText(m_buttons));
    switch (m_buttons) {
    case MsgButtons::OkCancel:
        BitBtnRight->setText(QStringLiteral("Anuluj"));
        BitBtnRight->setVisible(true);
        break;
    case MsgButtons::YesNo:
        BitBtnRight->setText(QStringLiteral("Nie"));
        BitBtnRight->setVisible(true);
        break;
    default:
        BitBtnRight->setVisible(false);
        break;
    }
    LabelTxt->setText(m_text);
    // Called after the icon panel's visibility is set, because placeControls reads it.
    placeControls();
    BitBtnLeft->setFocus();
}

void TMsgDlg::placeControls()
{
    // isHidden, not isVisible: the dialog itself is not yet visible when this runs, so isVisible
    // would be false even for an icon panel meant to show.
    const bool withImage = !PanelImg->isHidden();
    const int textLeft = withImage ? panelImgWidth : 0;
    const int textWidth = clientWidth - textLeft;
    const int labelWidth = textWidth - 2 * labelSideMargin;
    // heightForWidth gives the wrapped text's height at that width: with the icon, the text panel
    // is 359 - 42 = 317 wide and the label 307.
    const int labelHeight = LabelTxt->heightForWidth(labelWidth);

    // The window keeps its design size and grows downwards for a long text.
    int upperHeight = designHeight - panelBtnHeight;
    // A short text keeps the design height, 112 - 35 = 77 for the upper part; a label 100 high
    // needs 5 + 100 + 5 = 110, and the window grows to 110 + 35 = 145.
    upperHeight = std::max(upperHeight, panelTxtTopHeight + labelHeight + panelTxtTopHeight);
    if (withImage)
        upperHeight = std::max(upperHeight, panelImgWidth);

    PanelImg->setGeometry(0, 0, panelImgWidth, upperHeight);
    PanelTxt->setGeometry(textLeft, 0, textWidth, upperHeight);
    PanelTxtTop->setGeometry(0, 0, textWidth, panelTxtTopHeight);
    LabelTxt->setGeometry(labelSideMargin, panelTxtTopHeight, labelWidth,
                          upperHeight - panelTxtTopHeight);
    PanelBtn->setGeometry(0, upperHeight, clientWidth, panelBtnHeight);
    // The left button is centred at x 134; the right one, when shown, sits at 258, 10 from the
    // right edge, so the two never overlap.
    BitBtnLeft->setGeometry((clientWidth - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight);
    BitBtnRight->setGeometry(clientWidth - buttonWidth - rightButtonMargin, buttonTop, buttonWidth,
                             buttonHeight);
    // A fixed size stops the user resizing, and each placement sets it afresh.
    setFixedSize(clientWidth, upperHeight + panelBtnHeight);
}

int ShowMsgDlg(QWidget *owner, int kind, int buttons, const QString &text)
{
    // With nobody at the screen the window would wait for ever, and with it
    // the start-up or the stop that asked. The message goes to the journal and
    // the left button answers: consent, which is what a service stop wants.
    if (isUnattended()) {
        // Written as caption, text and, in brackets, the label of the button that answers, at the
        // severity journalSeverity picks.
        reportToStderr(
            QStringLiteral("%1: %2 [%3]").arg(captionForKind(kind), text, leftButtonText(buttons)),
            journalSeverity(kind, buttons));
        return 1;
    }
    // On the heap and guarded: the owner may go away while the nested loop runs
    // and take the dialog with it.
    QPointer<TMsgDlg> dialog = new TMsgDlg(owner, kind, buttons, text);
    // exec() runs a nested event loop until done() is called; its result is taken here before the
    // pointer is looked at again.
    const int result = dialog->exec();
    // If the owner destroyed the dialog meanwhile, the QPointer is null and deleting null does
    // nothing.
    delete dialog.data();
    return result;
}
