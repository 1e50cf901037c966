// The link to the device: a device that goes away while the server runs is
// closed and its port opened again about once a second until it is back,
// with the clients kept and their requests waiting; and the unattended start,
// which has nobody to press Open, waits the same way for its serial port and
// its server port.

#include "app/TMainForm.h"

#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/widgets/TComComboBox.h"
#include "support/Unattended.h"

#include <QScopedValueRollback>
#include <QTimer>

namespace {

const QString AwaitingPortText = QStringLiteral("Oczekiwanie na port szeregowy");

} // namespace

void TMainForm::ComPortDeviceLost(TCustomComPort *)
{
    portLost();
}

void TMainForm::portLost()
{
    // A failed write may have come first; the notification then finds the
    // port closed already.
    if (!ComPort->Connected())
        return;
    AddLogLine(true, QStringLiteral("Utracono połączenie z portem szeregowym"), Severity::Warning);
    // Taken back before the close: the port writes nothing to a device that
    // has gone or closes.
    const bool stagedWritten = takeBackStaged();
    closePort();
    // The request at the device got no answer and may have reached it: it is
    // dropped, never written twice; so is the next one if the port wrote it.
    // (A hand-over that the close ran may have ended the head already.) What
    // the device sent of an answer belongs to no request any more.
    if (DeviceBusy)
        DropHead();
    if (stagedWritten)
        DropHead();
    ResponseBuffer.clear();
    if (operatorState() != OperatorState::Transmission && !m_serverAwaited) {
        // Nothing is served: the operator opens the port again.
        RefreshControls();
        return;
    }
    if (isUnattended())
        reportToStderr(QStringLiteral("Utracono połączenie z portem szeregowym %1; ponowne "
                                      "otwarcie co %2 s")
                           .arg(ComPort->PortDescription())
                           .arg(ReopenIntervalMs / 1000),
                       Severity::Warning);
    awaitPort();
}

void TMainForm::awaitPort()
{
    m_portAwaited = true;
    TimerReopen->start();
    // Requests already waiting are dropped once they have waited their time
    // in all.
    SendNext();
    RefreshControls();
}

void TMainForm::closePort()
{
    const QScopedValueRollback closing(m_portClosing, true);
    ComPort->Close();
}

void TMainForm::TimerReopenTimer()
{
    if (m_portAwaited) {
        if (!OpenSerialPort(ComPort->Port()))
            return;
        portReturned();
    }
    if (m_serverAwaited) {
        QString failure;
        if (!ActivateServer(&failure)) {
            awaitServer(failure);
            return;
        }
        m_serverAwaited = false;
        RefreshControls();
    }
    // The device may have gone again at the first write.
    if (!m_portAwaited)
        TimerReopen->stop();
}

void TMainForm::portReturned()
{
    m_portAwaited = false;
    // Nothing is at the device yet: the time-out that ran was the waiting
    // head's expiry.
    TimerZMT->stop();
    while (!RequestTexts.isEmpty() && waitedMs(0) >= ResponseTimeoutMs)
        DropHead();
    SendNext();
    RefreshControls();
}

void TMainForm::autostartPortAndServer()
{
    if (isUnattended())
        selectGivenPort();
    QString failure;
    // With an operator at the window a failed autostart stays silent: the
    // inactive state shows it, and Open tries again.
    if (openPortAndServer(&failure) || !isUnattended())
        return;
    m_serverAwaited = true;
    if (!ComPort->Connected()) {
        AddLogLine(true, AwaitingPortText, Severity::Warning);
        reportToStderr(
            QStringLiteral("%1 %2: %3").arg(AwaitingPortText, ComPort->PortDescription(), failure),
            Severity::Warning);
        awaitPort();
        return;
    }
    awaitServer(failure);
    TimerReopen->start();
}

void TMainForm::awaitServer(const QString &failure)
{
    m_serverAwaited = true;
    if (m_serverWaitReported)
        return;
    m_serverWaitReported = true;
    reportToStderr(
        QStringLiteral("Oczekiwanie na port serwera %1: %2").arg(ServerSocket->Port()).arg(failure),
        Severity::Warning);
}

void TMainForm::stopWaiting()
{
    TimerReopen->stop();
    m_serverAwaited = false;
    m_serverWaitReported = false;
    if (!m_portAwaited)
        return;
    m_portAwaited = false;
    // The expiry of the waiting requests is not a device's time-out.
    TimerZMT->stop();
    RefreshControls();
}

void TMainForm::selectGivenPort()
{
    // The selector lists the ports present when the window was built; a
    // device that comes later (an adapter that enumerates after the service
    // starts, a dev/ link made later) is not among them. Nobody is there to
    // pick it, so the name is put in the selector: the start waits for it,
    // and the port settings keep it.
    QString name = m_unlistedPort;
    if (name.isEmpty()) {
        if (!SelectedPortName().isEmpty())
            return;
        // Nothing saved and nothing selected: the window's own port.
        name = ComPort->Port();
    }
    ComComboBox->addItem(name);
    ComComboBox->setCurrentIndex(ComComboBox->count() - 1);
}
