// The operator's side of the main window: the three operator states, the open
// and close sequences of the serial port and the server, and the toolbar
// buttons with their hints.

#include "app/TMainForm.h"

#include "app/HelpPages.h"
#include "app/TAboutDlg.h"
#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "config/TCfgDlg.h"
#include "config/TPswdDlg.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "ui/TMsgDlg.h"

#include <QEvent>
#include <QTimer>
#include <QToolButton>

namespace {

// A server port below this is replaced by the fallback port when the server
// is opened.
constexpr int32_t LowestServerPort = 1024;
constexpr int32_t FallbackServerPort = 10001;

} // namespace

TMainForm::OperatorState TMainForm::operatorState() const
{
    if (!LoggedIn)
        return OperatorState::Authorization;
    return ServerSocket->Active() ? OperatorState::Transmission : OperatorState::Configuration;
}

// ---------------------------------------------------------------------------
// Open and close sequences

QString TMainForm::SelectedPortName() const
{
    return ComComboBox->GetText();
}

bool TMainForm::OpenSerialPort(const QString &portName, QString *failure)
{
    try {
        ComPort->SetPort(portName);
        ComPort->Open();
    } catch (const EComPort &e) {
        // Not reported by design: the operator sees that the state did not
        // change and can pick another port.
        if (failure)
            *failure = QString::fromLocal8Bit(e.what());
        return false;
    }
    AddLogLine(true, QStringLiteral("Port szeregowy jest otwarty"));
    return true;
}

bool TMainForm::ActivateServer(QString *failure)
{
    int32_t port = EditPort->PortValue();
    if (port < LowestServerPort) {
        EditPort->setText(QLatin1String(portTextPrefix) + QString::number(FallbackServerPort));
        port = FallbackServerPort;
    }
    try {
        ServerSocket->SetPort(port);
        ServerSocket->SetActive(true);
    } catch (const ESocketError &e) {
        // Not reported by design (a port in use, say): the server stays
        // inactive and the operator can try again.
        if (failure)
            *failure = QString::fromLocal8Bit(e.what());
        return false;
    }
    AddLogLine(true, QStringLiteral("Serwer jest aktywny"));
    return true;
}

void TMainForm::DeactivateServer()
{
    try {
        ServerSocket->SetActive(false);
        AddLogLine(true, QStringLiteral("Serwer jest wyłączony"));
    } catch (const ESocketError &) {
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close, QStringLiteral("Nie można zamknąć serwera"));
    }
}

void TMainForm::CloseSerialPort()
{
    // The port writes nothing while it closes; the staged request, written
    // or not, stays in the queue that CloseAll empties.
    takeBackStaged();
    try {
        closePort();
        AddLogLine(true, QStringLiteral("Port szeregowy jest zamknięty"));
    } catch (const EComPort &) {
        ShowMsgDlg(MsgKind::Error, MsgButtons::Close,
                   QStringLiteral("Nie można zamknąć portu szeregowego"));
    }
}

void TMainForm::CloseAll()
{
    stopWaiting();
    DeactivateServer();
    CloseSerialPort();
    AuthorizedIPs.clear();
    clearQueue();
    // The request at the device went with the port: its time-out must not
    // outlive the close and drop the first request after a reopening unwritten.
    DropHead();
    LoggedIn = false;
    // Cleared again by the next start of listening, before any client can
    // connect.
    LockActive = true;
}

bool TMainForm::openPortAndServer(QString *failure)
{
    if (!OpenSerialPort(SelectedPortName(), failure))
        return false;
    // Opened by hand while an unattended start waited for it: the port is
    // no longer awaited, whatever the server does.
    if (m_portAwaited)
        portReturned();
    if (!ActivateServer(failure))
        return false;
    // Done by hand while an unattended start waited: nothing is awaited now.
    stopWaiting();
    return true;
}

bool TMainForm::confirmClosingConnections(int buttons)
{
    return ShowMsgDlg(MsgKind::Warning, buttons,
                      QStringLiteral("Niektóre połączenia są aktywne\nZamknąc serwer?"))
        == MsgResult::Left;
}

// ---------------------------------------------------------------------------
// Toolbar

void TMainForm::SpeedButtonExitClick()
{
    close();
}

void TMainForm::SpeedButtonOpenClick()
{
    openPortAndServer();
    RefreshControls();
}

void TMainForm::SpeedButtonCloseClick()
{
    if (ConnectionCount() <= 0 || confirmClosingConnections(MsgButtons::YesNo))
        CloseAll();
    RefreshControls();
}

void TMainForm::SpeedButtonPswdClick()
{
    // Without an owner the dialog logs the operator in; owned by the window it
    // changes the password of a logged-in operator.
    const bool login = !LoggedIn;
    TPswdDlg dialog(login ? TPswdDlg::Mode::Login : TPswdDlg::Mode::Change, login ? nullptr : this);
    const int result = dialog.exec();
    if (result == TPswdDlg::ResultAccepted) {
        if (login) {
            AddLogLine(true, QStringLiteral("Użytkownik zalogowany"));
            LoggedIn = true;
            RefreshControls();
        } else {
            AddLogLine(true, QStringLiteral("Hasło zostało zmienione"));
        }
    } else if (result == TPswdDlg::ResultWrongPassword) {
        AddLogLine(true, QStringLiteral("Niepoprawne hasło"));
    }
}

void TMainForm::SpeedButtonCfgClick()
{
    // The window reloads nothing afterwards: the authorized clients are read
    // again when the server next starts listening.
    TCfgDlg dialog(this);
    connect(&dialog, &TCfgDlg::helpRequested, this,
            [] { openHelpFile(QStringLiteral("dbase.html")); });
    dialog.exec();
}

int TMainForm::OpenHelpPage(int pageKind)
{
    return ::OpenHelpPage(pageKind);
}

void TMainForm::SpeedButtonHelpClick()
{
    OpenHelpPage(helpPageKind(LoggedIn, ComPort->Connected()));
}

void TMainForm::SpeedButtonAboutClick()
{
    TAboutDlg about(nullptr);
    about.exec();
}

// ---------------------------------------------------------------------------
// Controls

void TMainForm::RefreshControls()
{
    const OperatorState state = operatorState();
    const bool configuration = state == OperatorState::Configuration;
    const bool transmission = state == OperatorState::Transmission;
    // A disabled control keeps its hint text with its hint switched off: Qt
    // would show a disabled widget's tooltip (see eventFilter).
    auto set = [this](QWidget *control, bool enabled, const QString &hint) {
        control->setEnabled(enabled);
        control->setToolTip(hint);
        setShowHint(control, enabled);
    };
    set(SpeedButtonPswd, !transmission,
        LoggedIn ? QStringLiteral("Zmień hasło") : QStringLiteral("Wprowadź hasło"));
    set(SpeedButtonCfg, configuration, QStringLiteral("Skonfiguruj serwer"));
    set(ComComboBox, configuration, QStringLiteral("Wybierz port szeregowy dla ZMT"));
    set(EditPort, configuration, QStringLiteral("Wybierz port komunikacyjny dla Pendrik"));
    set(SpeedButtonOpen, configuration, QStringLiteral("Uaktywnij serwer"));
    set(SpeedButtonClose, transmission, QStringLiteral("Zamknij serwer"));
    RefreshStatusTexts();
    StatusBar->update();
}

void TMainForm::setShowHint(QWidget *control, bool show)
{
    if (show)
        m_hintsOff.remove(control);
    else
        m_hintsOff.insert(control);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // The hover over a control whose hint is off shows nothing, neither its
    // own tooltip nor one of the widgets beneath it.
    if (event->type() == QEvent::ToolTip && m_hintsOff.contains(watched))
        return true;
    return QMainWindow::eventFilter(watched, event);
}
