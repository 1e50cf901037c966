// The link to the device: a device that goes away while the server runs is
// closed and its port opened again about once a second until it is back,
// with the clients kept and their requests waiting; and the unattended start,
// which has nobody to press Open, waits the same way for its serial port and
// its server port.

#include "app/TMainForm.h"

#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "serial/posix/PosixDevice.h"
#include "support/Unattended.h"

#include <QDir>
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
    ComPort->Close();
    // The request at the device got no answer and may have reached it: it is
    // dropped, never written twice. What the device sent of an answer belongs
    // to no request any more.
    if (DeviceBusy)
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
                           .arg(portDescription())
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

void TMainForm::TimerReopenTimer()
{
    if (m_portAwaited) {
        if (!OpenSerialPort(ComPort->Port()))
            return;
        m_portAwaited = false;
        // Requests that have waited their time in all are dropped unwritten;
        // the others go to the device in their order.
        TimerZMT->stop();
        while (!RequestTexts.isEmpty() && waitedMs(0) >= ResponseTimeoutMs)
            DropHead();
        SendNext();
        RefreshControls();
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

void TMainForm::autostartPortAndServer()
{
    QString failure;
    // With an operator at the window a failed autostart stays silent: the
    // inactive state shows it, and Open tries again.
    if (openPortAndServer(&failure) || !isUnattended())
        return;
    m_serverAwaited = true;
    if (!ComPort->Connected()) {
        AddLogLine(true, AwaitingPortText, Severity::Warning);
        reportToStderr(
            QStringLiteral("%1 %2: %3").arg(AwaitingPortText, portDescription(), failure),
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

QString TMainForm::portDescription() const
{
    const QString name = ComPort->Port();
    const QString path = QDir::cleanPath(PosixDevice::devicePath(name));
    return path == name ? name : QStringLiteral("%1 (%2)").arg(name, path);
}
