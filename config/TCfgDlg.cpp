// The configuration dialog's logic: the client lists and their merging,
// loading and saving the configuration file, closing, and the handlers of
// the buttons, the lists and their context menu.

#include "config/TCfgDlg.h"

#include "config/ConfigFile.h"
#include "support/ExceptionDisplay.h"
#include "ui/TMsgDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr int resultCancel = 2;

// A row of either list: the IP in the first column, the name in the second.
// The list orders its rows with this comparison on the column of its sort key;
// it is both lists' compare handler (ListViewDbaseCompare, ListViewAuthorCompare).
class ClientItem : public QTreeWidgetItem
{
public:
    ClientItem(const QString &ip, const QString &name, bool ipEditable)
        : QTreeWidgetItem(UserType)
    {
        setText(0, ip);
        setText(1, name);
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if (ipEditable)
            flags |= Qt::ItemIsEditable;
        setFlags(flags);
        setCheckState(0, Qt::Unchecked);
    }

    bool operator<(const QTreeWidgetItem &other) const override
    {
        const QTreeWidget *list = treeWidget();
        const int column = list ? list->sortColumn() : 0;
        return compareClientTexts(text(column), other.text(column)) < 0;
    }
};

// Hands each checked row of the list to visit, from the last row to the first,
// so that visit may take its own row out; true when any row was checked.
template<typename Visit> bool forEachCheckedRow(QTreeWidget *list, Visit visit)
{
    bool anyChecked = false;
    for (int row = list->topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem *item = list->topLevelItem(row);
        if (item->checkState(0) != Qt::Checked)
            continue;
        anyChecked = true;
        visit(row, item);
    }
    return anyChecked;
}

} // namespace

int compareClientTexts(const QString &a, const QString &b)
{
    const QByteArray left = toWindows1250(a);
    const QByteArray right = toWindows1250(b);
    const auto fold = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : int(byte);
    };
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int difference = fold(left.at(i)) - fold(right.at(i));
        if (difference != 0)
            return difference;
    }
    return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

TCfgDlg::TCfgDlg(QWidget *owner)
    : QDialog(owner)
    , m_configPath(QString::fromLatin1(configFilePath))
{
    createControls();
    connectHandlers();
}

TCfgDlg::~TCfgDlg() = default;

void TCfgDlg::connectHandlers()
{
    // Buttons, menu items and list signals are dispatch points: whatever a
    // handler throws is shown and the dialog goes on.
    const auto guarded = [this](void (TCfgDlg::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(SpeedButtonNew, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonNewClick));
    connect(SpeedButtonOut, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonOutClick));
    connect(SpeedButtonTo, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonToClick));
    connect(SpeedButtonFrom, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonFromClick));
    connect(SpeedButtonSave, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonSaveClick));
    connect(SpeedButtonExit, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonExitClick));
    connect(SpeedButtonCancel, &QToolButton::clicked, this,
            guarded(&TCfgDlg::SpeedButtonCancelClick));
    connect(SpeedButtonHelp, &QToolButton::clicked, this, guarded(&TCfgDlg::SpeedButtonHelpClick));

    connect(PopupMenuList, &QMenu::aboutToShow, this, guarded(&TCfgDlg::PopupMenuListPopup));
    connect(PopupMenuSelectAll, &QAction::triggered, this,
            guarded(&TCfgDlg::PopupMenuSelectAllClick));
    connect(PopupMenuUnselectAll, &QAction::triggered, this,
            guarded(&TCfgDlg::PopupMenuUnselectAllClick));
    connect(PopupMenuOrderByIP, &QAction::triggered, this,
            guarded(&TCfgDlg::PopupMenuOrderByIPClick));
    connect(PopupMenuOrderByName, &QAction::triggered, this,
            guarded(&TCfgDlg::PopupMenuOrderByNameClick));

    connect(ListViewDbase, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { runGuarded([&] { ListViewDbaseContextPopup(pos); }); });
    connect(ListViewAuthor, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { runGuarded([&] { ListViewAuthorContextPopup(pos); }); });
    connect(ListViewDbase->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                runGuarded([&] { ListViewDbaseSelectionChanged(selected, deselected); });
            });
    connect(ListViewAuthor->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles) {
                runGuarded([&] { ListViewAuthorDataChanged(topLeft.column(), roles); });
            });

    watchMouseMoves();
}

QTreeWidget *TCfgDlg::contextList() const
{
    return ContextList ? ListViewDbase : ListViewAuthor;
}

void TCfgDlg::sortList(QTreeWidget *list)
{
    list->sortItems(SortKey, Qt::AscendingOrder);
}

void TCfgDlg::ListViewAuthorDataChanged(int column, const QList<int> &roles)
{
    // An IP edited in place puts its row back in order; a check box or a name
    // set by the dialog does not move it.
    if (column == 0
        && (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole)))
        sortList(ListViewAuthor);
}

void TCfgDlg::showEvent(QShowEvent *event)
{
    // By now the lists have their size, which the column widths are taken from.
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TCfgDlg::FormShow()
{
    setWindowTitle(QStringLiteral("Konfiguracja"));
    setHints();
    EditIP->clear();
    EditName->clear();
    addColumns(ListViewDbase);
    LoadConfiguration();
    addColumns(ListViewAuthor);
    CheckBoxAuto->setChecked(AutostartRead);
    Saved = true;
}

int TCfgDlg::AskUser(int kind, int buttons, const QString &text)
{
    return ShowMsgDlg(this, kind, buttons, text);
}

int TCfgDlg::FindClient(const QTreeWidget *list, const QString &ip)
{
    for (int row = list->topLevelItemCount() - 1; row >= 0; --row) {
        if (list->topLevelItem(row)->text(0) == ip)
            return row;
    }
    return -1;
}

void TCfgDlg::CheckAll(QTreeWidget *list, bool state)
{
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        list->topLevelItem(row)->setCheckState(0, state ? Qt::Checked : Qt::Unchecked);
}

void TCfgDlg::AddOrUpdateClient(QTreeWidget *list, const QString &ip, const QString &name)
{
    const int row = FindClient(list, ip);
    if (row < 0) {
        list->addTopLevelItem(new ClientItem(ip, name, list == ListViewAuthor));
        sortList(list);
        Saved = false;
        return;
    }
    QTreeWidgetItem *item = list->topLevelItem(row);
    if (item->text(1) == name) {
        item->setCheckState(0, Qt::Checked);
        return;
    }
    if (AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                QStringLiteral("Ten adres IP już istnieje, dane zostaną nadpisane\nJesteś pewien?"))
        != MsgResult::Left)
        return;
    item->setText(1, name);
    if (list == ListViewDbase) {
        const int authorRow = FindClient(ListViewAuthor, ip);
        if (authorRow >= 0)
            ListViewAuthor->topLevelItem(authorRow)->setText(1, name);
    }
    Saved = false;
}

void TCfgDlg::LoadConfiguration()
{
    ListViewDbase->clear();
    ListViewAuthor->clear();
    AutostartRead = false;

    Configuration config = loadConfiguration(m_configPath);
    // A fresh file holds the mode line and the default client, so reading it
    // back lists that client.
    if (config.status == FileStatus::Missing && createDefaultConfiguration(m_configPath))
        config = loadConfiguration(m_configPath);
    if (config.status != FileStatus::Ok) {
        AskUser(MsgKind::Error, MsgButtons::Close,
                QStringLiteral("Brak dostępu do pliku konfiguracyjnego"));
        return;
    }

    AutostartRead = config.autostart;
    for (const ConfigRow &row : std::as_const(config.rows)) {
        if (row.authorized())
            AddOrUpdateClient(ListViewAuthor, row.ip, row.name);
        AddOrUpdateClient(ListViewDbase, row.ip, row.name);
    }
}

bool TCfgDlg::SaveConfiguration()
{
    QList<ConfigRow> rows;
    for (int row = ListViewDbase->topLevelItemCount() - 1; row >= 0; --row) {
        const QTreeWidgetItem *item = ListViewDbase->topLevelItem(row);
        const bool authorized = FindClient(ListViewAuthor, item->text(0)) >= 0;
        rows.append(
            {item->text(0), item->text(1), authorized ? QStringLiteral("1") : QStringLiteral("0")});
    }
    if (saveConfiguration(m_configPath, CheckBoxAuto->isChecked(), rows))
        return true;
    AskUser(MsgKind::Error, MsgButtons::Close, QStringLiteral("Brak dostępu"));
    return false;
}

void TCfgDlg::reject()
{
    done(resultCancel);
}

void TCfgDlg::done(int result)
{
    if (FormCloseQuery())
        QDialog::done(result);
}

bool TCfgDlg::FormCloseQuery()
{
    if (Saved && CheckBoxAuto->isChecked() == AutostartRead)
        return true;
    if (ExitRequested) {
        // The dialog closes only once the changes are in the file; after "Brak
        // dostępu" the operator keeps them and may try again or cancel.
        if (AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                    QStringLiteral("Zmiany zostaną zapisane\nJestes pewien?"))
                == MsgResult::Left
            && SaveConfiguration())
            return true;
        ExitRequested = false;
        return false;
    }
    return AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                   QStringLiteral("Zmiany zostaną zignorowane\nJestes pewien?"))
        == MsgResult::Left;
}

void TCfgDlg::ListViewDbaseSelectionChanged(const QItemSelection &selected,
                                            const QItemSelection &deselected)
{
    // A row that loses the highlight reports first, the one that gains it last,
    // so the edit fields end with the newly highlighted row.
    for (const QItemSelection *change : {&deselected, &selected}) {
        for (const QModelIndex &index : change->indexes()) {
            if (index.column() == 0)
                ListViewDbaseSelectItem(ListViewDbase->itemFromIndex(index));
        }
    }
}

void TCfgDlg::ListViewDbaseSelectItem(QTreeWidgetItem *item)
{
    if (!item)
        return;
    EditIP->setText(item->text(0));
    EditName->setText(item->text(1));
}

void TCfgDlg::ListViewDbaseContextPopup(const QPoint &pos)
{
    ContextList = true;
    PopupMenuList->popup(ListViewDbase->viewport()->mapToGlobal(pos));
}

void TCfgDlg::ListViewAuthorContextPopup(const QPoint &pos)
{
    ContextList = false;
    PopupMenuList->popup(ListViewAuthor->viewport()->mapToGlobal(pos));
}

void TCfgDlg::PopupMenuListPopup()
{
    PopupMenuSelectAll->setText(QStringLiteral("&Zaznacz wszystkie"));
    PopupMenuUnselectAll->setText(QStringLiteral("&Usuń zaznaczenia"));
    PopupMenuOrderByIP->setText(QStringLiteral("Uporządkuj wg &IP"));
    PopupMenuOrderByName->setText(QStringLiteral("Uporządkuj wg &Nazwy"));
}

void TCfgDlg::PopupMenuSelectAllClick()
{
    CheckAll(contextList(), true);
}

void TCfgDlg::PopupMenuUnselectAllClick()
{
    CheckAll(contextList(), false);
}

void TCfgDlg::PopupMenuOrderByIPClick()
{
    SortKey = 0;
    sortList(contextList());
}

void TCfgDlg::PopupMenuOrderByNameClick()
{
    SortKey = 1;
    sortList(contextList());
}

void TCfgDlg::SpeedButtonNewClick()
{
    AddOrUpdateClient(ListViewDbase, EditIP->text(), EditName->text());
}

void TCfgDlg::SpeedButtonOutClick()
{
    if (AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                QStringLiteral("Wybrane adresy IP zostaną usunięte z bazy\nJestes pewien?"))
        != MsgResult::Left)
        return;
    if (forEachCheckedRow(ListViewDbase, [this](int row, QTreeWidgetItem *item) {
            const int authorRow = FindClient(ListViewAuthor, item->text(0));
            if (authorRow >= 0)
                delete ListViewAuthor->takeTopLevelItem(authorRow);
            delete ListViewDbase->takeTopLevelItem(row);
        }))
        Saved = false;
}

void TCfgDlg::SpeedButtonToClick()
{
    if (forEachCheckedRow(ListViewDbase, [this](int, QTreeWidgetItem *item) {
            // An address already authorized keeps its row as it is, name included.
            if (FindClient(ListViewAuthor, item->text(0)) < 0)
                AddOrUpdateClient(ListViewAuthor, item->text(0), item->text(1));
            item->setCheckState(0, Qt::Unchecked);
        }))
        Saved = false;
}

void TCfgDlg::SpeedButtonFromClick()
{
    if (AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                QStringLiteral("Wybrane adresy IP utracą autoryzację\nJestes pewien?"))
        != MsgResult::Left)
        return;
    if (forEachCheckedRow(ListViewAuthor, [this](int row, QTreeWidgetItem *item) {
            const int dbaseRow = FindClient(ListViewDbase, item->text(0));
            if (dbaseRow < 0)
                AskUser(MsgKind::Error, MsgButtons::Close,
                        QStringLiteral("Adres IP nie znaleziony"));
            else
                ListViewDbase->topLevelItem(dbaseRow)->setCheckState(0, Qt::Checked);
            delete ListViewAuthor->takeTopLevelItem(row);
        }))
        Saved = false;
}

void TCfgDlg::SpeedButtonSaveClick()
{
    if (AskUser(MsgKind::Warning, MsgButtons::OkCancel,
                QStringLiteral("Konfiguracja zostanie zapisana\nJestes pewien?"))
        != MsgResult::Left)
        return;
    // Only a written file counts as saved: after "Brak dostępu" the changes are
    // still pending, so closing asks about them instead of dropping them.
    if (SaveConfiguration())
        Saved = true;
}

void TCfgDlg::SpeedButtonExitClick()
{
    ExitRequested = true;
    close();
}

void TCfgDlg::SpeedButtonCancelClick()
{
    close();
}

void TCfgDlg::SpeedButtonHelpClick()
{
    emit helpRequested();
}
