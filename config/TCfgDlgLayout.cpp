// Building the configuration dialog: its frame, the controls in their fixed
// places, the client lists' look, and the column captions and widths.

#include "config/TCfgDlg.h"

#include "ui/Glyphs.h"
#include "ui/WindowFont.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// The dialog is laid out in pixels on a 474 x 410 client area, so its font is
// given in pixels too: Verdana 8 pt at 96 dpi.
constexpr int clientWidth = 474;
// The font size follows from the existing note: 8 pt at 96 dpi is 8 × 96 / 72 = 10.67 px, rounded
// up to 11.
constexpr int clientHeight = 410;
constexpr int fontPixels = 11;

// Every rectangle is (x, y, width, height) in its parent's coordinates. The two group boxes are
// 216 wide at x = 4 and x = 254, which leaves the strip from 220 to 254 for the transfer buttons.
const QRect groupBoxDbaseRect(4, 4, 216, 240);
const QRect groupBoxAuthorRect(254, 4, 216, 240);
// The list's rectangle is relative to its group box. It ends at 4 + 208 = 212 across and 18 + 214
// = 232 down, inside the box's 216 × 240.
const QRect listRect(4, 18, 208, 214);
// The To and From buttons sit in the gap between the boxes, from 223 to 251 across.
const QRect speedButtonToRect(223, 86, 28, 30);
const QRect speedButtonFromRect(223, 128, 28, 30);
// The New and Out buttons sit under the database box, whose bottom is 4 + 240 = 244.
const QRect speedButtonNewRect(70, 249, 36, 30);
const QRect speedButtonOutRect(118, 249, 36, 30);
// The panel and the help button fill the row under the authorized box: 254 + 176 = 430, then 438 +
// 32 = 470, which is that box's right edge.
const QRect panelAutoRect(254, 249, 176, 30);
// This rectangle is relative to PanelAuto, not the dialog.
const QRect checkBoxAutoRect(8, 5, 160, 20);
const QRect speedButtonHelpRect(438, 249, 32, 30);
// The bottom group boxes end at 284 + 102 = 386, just above the status bar, which starts at 410 −
// 20 = 390.
const QRect groupBoxNewRect(4, 284, 216, 102);
// The captions and edits are relative to GroupBoxNew. Each caption ends at 62 and its edit runs
// from 66 to 206, inside the box's width of 216.
const QRect panelIPRect(10, 28, 52, 22);
const QRect editIPRect(66, 28, 140, 22);
const QRect panelNameRect(10, 62, 52, 22);
const QRect editNameRect(66, 62, 140, 22);
const QRect groupBoxBtnRect(254, 284, 216, 102);
// PanelBtn lies inside GroupBoxBtn and holds three columns of 66 px, 198 in all, within its 200 px
// width.
const QRect panelBtnRect(8, 18, 200, 78);
constexpr int panelBtnColumn = 66;
constexpr int staticTextTop = 4;
constexpr int staticTextHeight = 16;
constexpr int fileButtonTop = 24;
// Each file button is centred in its column: (66 − 40) / 2 = 13, so column 1 starts at 66 + 13 =
// 79.
constexpr int fileButtonSize = 40;
constexpr int statusBarHeight = 20;

QToolButton *makeSpeedButton(QWidget *parent, const char *name, Glyph glyph, const QRect &rect)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(GlyphSize, GlyphSize));
    // With no focus policy, a click on the button does not take the focus from the edit or list
    // being worked in.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(rect);
    return button;
}

// Draws the grid lines between the cells and, in the authorized list, lets
// only the IP be edited in place.
class ClientListDelegate : public QStyledItemDelegate
{
public:
    ClientListDelegate(bool ipEditable, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_ipEditable(ipEditable)
    { }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The standard item is painted first. A right and a bottom line in the Midlight colour
        // then give each cell grid lines. The save and restore keep the pen from leaking into
        // later painting.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        // Returning no editor blocks in-place editing. That happens for every cell of the database
        // list and for the name column of the authorized list.
        if (!m_ipEditable || index.column() != 0)
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

private:
    bool m_ipEditable;
};

QTreeWidget *makeClientList(QGroupBox *box, const char *name, bool ipEditable)
{
    auto *list = new QTreeWidget(box);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(listRect);
    // Rows carry names before the columns get their captions at show time.
    list->setColumnCount(2);
    // Without root decoration or expansion the rows show as a flat two-column table with no
    // indent.
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAllColumnsShowFocus(true);
    // The last section does not stretch, so the widths that addColumns gives are kept as set.
    // Column captions cannot be clicked or moved.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    // With a custom policy the list emits customContextMenuRequested instead of showing a default
    // menu.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate has the list as its parent, so it goes away with the list.
    list->setItemDelegate(new ClientListDelegate(ipEditable, list));
    // In the editable list, a click on an already selected row or the platform's edit key opens
    // the editor. The delegate then narrows this to the IP column.
    list->setEditTriggers(ipEditable ? QAbstractItemView::SelectedClicked
                                  | QAbstractItemView::EditKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
    // The highlighted row stays as visible when the list loses the focus.
    QPalette palette = list->palette();
    // The active colours are copied into the inactive group for both roles.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);
    return list;
}

QGroupBox *makeGroupBox(QWidget *parent, const char *name, const QRect &rect)
{
    // The box is created without a title; setHints gives it one.
    auto *box = new QGroupBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(rect);
    return box;
}

QLabel *makeEditCaption(QWidget *parent, const char *name, const QRect &rect)
{
    auto *panel = new QLabel(parent);
    panel->setObjectName(QLatin1String(name));
    // A raised panel frame around a left-aligned, vertically centred label serves as the caption
    // of the edit beside it. Its text comes from setHints.
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->setGeometry(rect);
    return panel;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, const QRect &rect)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(rect);
    return edit;
}

QLabel *makeStaticText(QWidget *parent, const char *name, int column)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    // The label spans one whole column of PanelBtn. For column 2 it covers x = 132 to 198 and y =
    // 4 to 20, above that column's button.
    label->setGeometry(column * panelBtnColumn, staticTextTop, panelBtnColumn, staticTextHeight);
    return label;
}

QRect fileButtonRect(int column)
{
    return {column * panelBtnColumn + (panelBtnColumn - fileButtonSize) / 2, fileButtonTop,
            fileButtonSize, fileButtonSize};
}

} // namespace

void TCfgDlg::createControls()
{
    setObjectName(QStringLiteral("CfgDlg"));
    setModal(true);
    // CustomizeWindowHint with only the title, system menu and close hints leaves out the minimize
    // and maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(clientWidth, clientHeight);
    // The font is set before any child exists, so every control created below inherits it unless
    // it sets its own.
    setFont(windowFont(fontPixels));

    // Each group box is made before the list or edits inside it, since they need it as their
    // parent.
    GroupBoxDbase = makeGroupBox(this, "GroupBoxDbase", groupBoxDbaseRect);
    ListViewDbase = makeClientList(GroupBoxDbase, "ListViewDbase", false);
    GroupBoxAuthor = makeGroupBox(this, "GroupBoxAuthor", groupBoxAuthorRect);
    ListViewAuthor = makeClientList(GroupBoxAuthor, "ListViewAuthor", true);

    SpeedButtonTo = makeSpeedButton(this, "SpeedButtonTo", Glyph::To, speedButtonToRect);
    SpeedButtonFrom = makeSpeedButton(this, "SpeedButtonFrom", Glyph::From, speedButtonFromRect);
    SpeedButtonNew = makeSpeedButton(this, "SpeedButtonNew", Glyph::New, speedButtonNewRect);
    SpeedButtonOut = makeSpeedButton(this, "SpeedButtonOut", Glyph::Out, speedButtonOutRect);

    GroupBoxNew = makeGroupBox(this, "GroupBoxNew", groupBoxNewRect);
    PanelIP = makeEditCaption(GroupBoxNew, "PanelIP", panelIPRect);
    EditIP = makeEdit(GroupBoxNew, "EditIP", editIPRect);
    PanelName = makeEditCaption(GroupBoxNew, "PanelName", panelNameRect);
    EditName = makeEdit(GroupBoxNew, "EditName", editNameRect);

    PanelAuto = new QFrame(this);
    PanelAuto->setObjectName(QStringLiteral("PanelAuto"));
    PanelAuto->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelAuto->setGeometry(panelAutoRect);
    CheckBoxAuto = new QCheckBox(PanelAuto);
    CheckBoxAuto->setObjectName(QStringLiteral("CheckBoxAuto"));
    CheckBoxAuto->setGeometry(checkBoxAutoRect);
    // The check box's bold font is derived from the dialog font set above.
    QFont bold = font();
    bold.setBold(true);
    CheckBoxAuto->setFont(bold);
    SpeedButtonHelp = makeSpeedButton(this, "SpeedButtonHelp", Glyph::Help, speedButtonHelpRect);

    GroupBoxBtn = makeGroupBox(this, "GroupBoxBtn", groupBoxBtnRect);
    PanelBtn = new QFrame(GroupBoxBtn);
    PanelBtn->setObjectName(QStringLiteral("PanelBtn"));
    PanelBtn->setGeometry(panelBtnRect);
    StaticTextSave = makeStaticText(PanelBtn, "StaticTextSave", 0);
    SpeedButtonSave = makeSpeedButton(PanelBtn, "SpeedButtonSave", Glyph::Save, fileButtonRect(0));
    StaticTextExit = makeStaticText(PanelBtn, "StaticTextExit", 1);
    SpeedButtonExit
        = makeSpeedButton(PanelBtn, "SpeedButtonExit", Glyph::SaveExit, fileButtonRect(1));
    StaticTextCancel = makeStaticText(PanelBtn, "StaticTextCancel", 2);
    SpeedButtonCancel
        = makeSpeedButton(PanelBtn, "SpeedButtonCancel", Glyph::Cancel, fileButtonRect(2));

    // The status bar is placed by hand across the bottom 20 px, since the dialog uses no layout.
    StatusBarCfg = new QStatusBar(this);
    StatusBarCfg->setObjectName(QStringLiteral("StatusBarCfg"));
    StatusBarCfg->setSizeGripEnabled(false);
    StatusBarCfg->setGeometry(0, clientHeight - statusBarHeight, clientWidth, statusBarHeight);

    PopupMenuList = new QMenu(this);
    PopupMenuList->setObjectName(QStringLiteral("PopupMenuList"));
    // The menu creates each action and owns it. The actions start with empty text, and the lambda
    // hands each one back so that its member can keep it.
    const auto addItem = [this](const char *name) {
        QAction *action = PopupMenuList->addAction(QString());
        action->setObjectName(QLatin1String(name));
        return action;
    };
    PopupMenuSelectAll = addItem("PopupMenuSelectAll");
    PopupMenuUnselectAll = addItem("PopupMenuUnselectAll");
    PopupMenuOrderByIP = addItem("PopupMenuOrderByIP");
    PopupMenuOrderByName = addItem("PopupMenuOrderByName");
}

void TCfgDlg::addColumns(QTreeWidget *list)
{
    list->setHeaderLabels({QStringLiteral(" IP"), QStringLiteral(" Nazwa")});
    // The widths are shares of the viewport, which is narrower than the list by its frame. For a
    // viewport 204 wide this gives 112 and 91 px: integer division can leave a pixel spare, and
    // never overruns.
    const int width = list->viewport()->width();
    list->setColumnWidth(0, 55 * width / 100);
    list->setColumnWidth(1, 45 * width / 100);
}
