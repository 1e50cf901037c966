// What the configuration dialog tells the operator about its controls: the
// captions and hints set at show time, and the status bar's description of the
// control under the mouse.

#include "config/TCfgDlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Each text is used both by setHints and by the status-bar handlers, so a control's tool tip and
// its status message match.
const QString textListHint
    = QStringLiteral("Do zaznaczenia i porządkowania użyj prawego przycisku myszki");
const QString textAutoHint
    = QStringLiteral("Ustaw, jeśli chcesz uruchamiać program bez autoryzacji");
// textNewClient is not used as a hint; it shows only in the status bar over GroupBoxNew.
const QString textNew = QStringLiteral("Wprowadź nowego klienta do bazy danych");
const QString textOut = QStringLiteral("Usuń zaznaczonych klientów z bazy danych");
const QString textTo = QStringLiteral("Wprowadź zaznaczonych klientów na listę autoryzacji");
const QString textFrom = QStringLiteral("Usuń zaznaczonych klientów z listy autoryzacji");
const QString textSave = QStringLiteral("Zapisz zmiany i pozostań w oknie konfiguracji");
const QString textExit = QStringLiteral("Zapisz zmiany i zamknij okno konfiguracji");
const QString textCancel = QStringLiteral("Zignoruj wszystkie zmiany");
const QString textHelp = QStringLiteral("Wywołaj okienko pomocy");
const QString textNewClient = QStringLiteral("Wpisz adres IP i nazwę nowego klienta");

// Every control keeps its hint; only some show it as a tool tip.
void setHint(QWidget *widget, const QString &hint, bool shown)
{
    // The hint is stored under the dynamic property "hint" whether or not it is shown, so it can
    // be read back later with property("hint").
    widget->setProperty("hint", hint);
    // An empty tool tip means none is shown.
    widget->setToolTip(shown ? hint : QString());
}

} // namespace

void TCfgDlg::setHints()
{
    GroupBoxNew->setTitle(QStringLiteral("Nowy klient"));
    PanelIP->setText(QStringLiteral(" IP   "));
    PanelName->setText(QStringLiteral(" Nazwa"));
    GroupBoxDbase->setTitle(QStringLiteral("Baza klientów"));
    GroupBoxAuthor->setTitle(QStringLiteral("Uprawnieni klienci"));
    GroupBoxBtn->setTitle(QStringLiteral("Plik konfiguracyjny"));
    StaticTextSave->setText(QStringLiteral("Zapisz"));
    StaticTextExit->setText(QStringLiteral("Zakończ"));
    StaticTextCancel->setText(QStringLiteral("Anuluj"));
    CheckBoxAuto->setText(QStringLiteral("Autostart"));

    // Only the two edits, the Autostart panel and the speed buttons that have hints show them as
    // tool tips. The rest show their text only in the status bar.
    setHint(EditIP, QStringLiteral("Wpisz adres IP nowego klienta (xxx.xxx.xxx.xxx)"), true);
    setHint(EditName, QStringLiteral("Wpisz nazwę nowego klienta (opcjonalnie)"), true);
    setHint(GroupBoxDbase, textListHint, false);
    setHint(GroupBoxAuthor, textListHint, false);
    setHint(StaticTextSave, textSave, false);
    setHint(StaticTextExit, textExit, false);
    setHint(StaticTextCancel, textCancel, false);
    // The check box's hint is kept but hidden. eventFilter also swallows its ToolTip event, so the
    // panel's shown tip does not appear over it.
    setHint(CheckBoxAuto, textAutoHint, false);
    setHint(PanelAuto, textAutoHint, true);
    setHint(SpeedButtonHelp, textHelp, true);
    setHint(SpeedButtonNew, textNew, true);
    setHint(SpeedButtonOut, textOut, true);
    setHint(SpeedButtonTo, textTo, true);
    setHint(SpeedButtonFrom, textFrom, true);
}

void TCfgDlg::watchMouseMoves()
{
    // The dialog itself is watched so the status bar clears over bare dialog area.
    watchMouse(this, &TCfgDlg::FormMouseMove);
    watchMouse(SpeedButtonNew, &TCfgDlg::SpeedButtonNewMouseMove);
    watchMouse(SpeedButtonOut, &TCfgDlg::SpeedButtonOutMouseMove);
    watchMouse(SpeedButtonTo, &TCfgDlg::SpeedButtonToMouseMove);
    watchMouse(SpeedButtonFrom, &TCfgDlg::SpeedButtonFromMouseMove);
    watchMouse(SpeedButtonSave, &TCfgDlg::SpeedButtonSaveMouseMove);
    watchMouse(SpeedButtonExit, &TCfgDlg::SpeedButtonExitMouseMove);
    watchMouse(SpeedButtonCancel, &TCfgDlg::SpeedButtonCancelMouseMove);
    watchMouse(ListViewDbase, &TCfgDlg::ListViewDbaseMouseMove);
    // Mouse events over a list's rows go to its viewport, not to the QTreeWidget, so the viewport
    // must be watched as well.
    watchMouse(ListViewDbase->viewport(), &TCfgDlg::ListViewDbaseMouseMove);
    watchMouse(ListViewAuthor, &TCfgDlg::ListViewAuthorMouseMove);
    watchMouse(ListViewAuthor->viewport(), &TCfgDlg::ListViewAuthorMouseMove);
    watchMouse(GroupBoxNew, &TCfgDlg::GroupBoxNewMouseMove);
    watchMouse(PanelAuto, &TCfgDlg::PanelAutoMouseMove);
    watchMouse(CheckBoxAuto, &TCfgDlg::CheckBoxAutoMouseMove);
    watchMouse(SpeedButtonHelp, &TCfgDlg::SpeedButtonHelpMouseMove);
    watchMouse(PanelBtn, &TCfgDlg::PanelBtnMouseMove);
    watchMouse(GroupBoxBtn, &TCfgDlg::GroupBoxBtnMouseMove);
}

void TCfgDlg::watchMouse(QWidget *widget, void (TCfgDlg::*handler)())
{
    // Mouse tracking makes MouseMove arrive with no button held; without it no handler would run
    // on a plain hover.
    widget->setMouseTracking(true);
    // The dialog filters events for each watched widget, including itself, and looks up the
    // handler for the widget that got the event.
    widget->installEventFilter(this);
    m_mouseHandlers.insert(widget, handler);
}

bool TCfgDlg::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter: {
        // A control reports the mouse only over itself: a move that reached it
        // from a child, or an entry on the way to a child, leaves the text as
        // it is.
        const auto handler = m_mouseHandlers.value(watched);
        // Both event types carry a position, local to the watched widget. Any other event that
        // reached here would fail the cast and be skipped.
        const auto *pointer = dynamic_cast<const QSinglePointEvent *>(event);
        // childAt is null only over the widget's own area. For example, over a button the dialog's
        // check fails, and only the button's handler runs.
        if (handler && pointer
            && !static_cast<QWidget *>(watched)->childAt(pointer->position().toPoint()))
            (this->*handler)();
        break;
    }
    case QEvent::ToolTip:
        // The check box keeps its hint to itself; without this the tool tip of
        // the panel under it would show.
        if (watched == CheckBoxAuto)
            return true;
        break;
    default:
        break;
    }
    // Every other event goes on to the usual handling.
    return QDialog::eventFilter(watched, event);
}

void TCfgDlg::SpeedButtonNewMouseMove()
{
    // With no timeout, each message stays until another handler replaces or clears it.
    StatusBarCfg->showMessage(textNew);
}

void TCfgDlg::SpeedButtonOutMouseMove()
{
    StatusBarCfg->showMessage(textOut);
}

void TCfgDlg::SpeedButtonToMouseMove()
{
    StatusBarCfg->showMessage(textTo);
}

void TCfgDlg::SpeedButtonFromMouseMove()
{
    StatusBarCfg->showMessage(textFrom);
}

void TCfgDlg::SpeedButtonSaveMouseMove()
{
    StatusBarCfg->showMessage(textSave);
}

void TCfgDlg::SpeedButtonExitMouseMove()
{
    StatusBarCfg->showMessage(textExit);
}

void TCfgDlg::SpeedButtonCancelMouseMove()
{
    StatusBarCfg->showMessage(textCancel);
}

void TCfgDlg::ListViewDbaseMouseMove()
{
    StatusBarCfg->showMessage(textListHint);
}

void TCfgDlg::ListViewAuthorMouseMove()
{
    StatusBarCfg->showMessage(textListHint);
}

void TCfgDlg::GroupBoxNewMouseMove()
{
    StatusBarCfg->showMessage(textNewClient);
}

void TCfgDlg::PanelAutoMouseMove()
{
    StatusBarCfg->showMessage(textAutoHint);
}

void TCfgDlg::CheckBoxAutoMouseMove()
{
    StatusBarCfg->showMessage(textAutoHint);
}

void TCfgDlg::SpeedButtonHelpMouseMove()
{
    StatusBarCfg->showMessage(textHelp);
}

void TCfgDlg::FormMouseMove()
{
    // Over bare dialog area, PanelBtn's gaps or GroupBoxBtn's frame, any text left by a control is
    // cleared.
    StatusBarCfg->clearMessage();
}

void TCfgDlg::PanelBtnMouseMove()
{
    StatusBarCfg->clearMessage();
}

void TCfgDlg::GroupBoxBtnMouseMove()
{
    StatusBarCfg->clearMessage();
}
