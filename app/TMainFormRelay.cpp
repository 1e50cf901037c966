// The server core's relay: the request queue, the writes to the ZMT, the
// routing of its answers back to the sender's address, the time-out, and the
// exclusive lock that the read handler answers before anything is queued.

#include "app/TMainForm.h"

#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "support/Unattended.h"

#include <QTimer>

#include <utility>

namespace {

const QByteArray LockReplyAccepted = QByteArrayLiteral("EXE 000\r\n");
const QByteArray LockReplyRefused = QByteArrayLiteral("LOCK\r\n");
const QString LockReleasedLine = QStringLiteral("Blokada wyłączona");

} // namespace

void TMainForm::ServerSocketClientRead(QObject *, TCustomWinSocket *Socket)
{
    CurrentRequest = Socket->ReceivePending();
    const QString ip = Socket->PeerAddress();

    // Lock step: lock commands are answered here and never reach the device.
    if (!LockActive) {
        if (IsUnlockRequest()) {
            sendToClient(Socket, LockReplyAccepted);
            return;
        }
        if (IsLockRequest()) {
            LockActive = true;
            LockIP = ip;
            AddLogLine(true, QStringLiteral("Blokada włączona przez IP=[%1]").arg(ip));
            sendToClient(Socket, LockReplyAccepted);
            return;
        }
    } else {
        if (ip != LockIP) {
            sendToClient(Socket, LockReplyRefused);
            return;
        }
        if (IsLockRequest()) {
            sendToClient(Socket, LockReplyAccepted);
            return;
        }
        if (IsUnlockRequest()) {
            AddLogLine(true, LockReleasedLine);
            sendToClient(Socket, LockReplyAccepted);
            LockActive = false;
            return;
        }
    }

    if (!enqueueRequest(CurrentRequest, ip))
        return;
    if (!DeviceBusy) {
        SendNext();
        updateQueueLamp();
        return;
    }
    stageNext();
}

void TMainForm::SendNext()
{
    // Never a second request while one is at the device, nor into a port
    // that is closing: a hand-over that its close runs may end the head, and
    // whatever is written then is cut by the close or glued in front of the
    // first request after the next Open.
    if (RequestTexts.isEmpty() || DeviceBusy || m_portClosing)
        return;
    if (m_portAwaited) {
        // No device to write to: the head waits for the port's return, and
        // the time-out drops it once it has waited its time in all.
        TimerZMT->start(int(qMax<qint64>(0, ResponseTimeoutMs - waitedMs(0))));
        return;
    }
    CurrentRequest = RequestTexts.first();
    DeviceBusy = true;
    const bool written = takeBackStaged();
    if (written) {
        // The port wrote it as the answer before it ended: its write is the
        // head's from here on.
        std::swap(m_write, m_stagedWrite);
    }
    if (written || !CurrentRequest.isEmpty()) {
        try {
            if (!written)
                ComPort->WriteStrAsync(CurrentRequest, m_write);
            if (!ComPort->IsAsyncCompleted(m_write)) {
                // The device takes it slowly: the port writes on, and
                // ComPortAsyncComplete starts the time-out.
                m_writing = true;
                stageNext();
                return;
            }
        } catch (const EComPort &) {
            writeFailed();
            return;
        }
    }
    awaitAnswer();
    stageNext();
}

void TMainForm::stageNext()
{
    // Only behind a head at the device, and never into a port that closes,
    // is awaited or has gone.
    if (m_staged || !DeviceBusy || RequestTexts.size() < 2 || RequestTexts.at(1).isEmpty()
        || RequestTexts.at(1).size() > StagedRequestLimit || m_portClosing || m_portAwaited
        || !ComPort->Connected())
        return;
    try {
        m_staged = ComPort->StageWriteStr(RequestTexts.at(1), m_stagedWrite);
    } catch (const EComPort &) {
        // Not staged: SendNext writes it in turn, and a device that has
        // gone then fails that write, where its loss is handled.
        m_staged = false;
    }
}

bool TMainForm::takeBackStaged()
{
    return std::exchange(m_staged, false) && ComPort->TakeStaged(m_stagedWrite);
}

void TMainForm::ComPortAsyncComplete(TCustomComPort *, PAsync AsyncPtr)
{
    if (AsyncPtr != m_write || !m_writing)
        return;
    m_writing = false;
    try {
        ComPort->WaitForAsync(m_write);
    } catch (const EComPort &) {
        writeFailed();
        return;
    }
    awaitAnswer();
    if (std::exchange(m_answerWhileWriting, false))
        ComPortRxFlag(ComPort);
}

void TMainForm::writeFailed()
{
    // Part of the request may have reached the device, so it is dropped
    // unanswered rather than ever written again, and so is the next one if
    // the port wrote it; the requests behind them wait for the port's return.
    const bool stagedWritten = takeBackStaged();
    DropHead();
    if (stagedWritten)
        DropHead();
    portLost();
}

qint64 TMainForm::waitedMs(qsizetype index) const
{
    return index < RequestArrivals.size() ? m_queueClock.elapsed() - RequestArrivals.at(index) : 0;
}

void TMainForm::awaitAnswer()
{
    // A full time-out period from the end of the write.
    TimerZMT->start(ResponseTimeoutMs);
    DeviceBusy = true;
}

void TMainForm::ComPortRxChar(TCustomComPort *, int32_t Count)
{
    QByteArray s;
    ComPort->ReadStr(s, Count);
    ResponseBuffer.append(s);
    // Output that no request awaits waits for the next answer, or for the
    // line feed that sends it to the lock holder. A device that talks on
    // without a line feed would grow it without end, so only the newest
    // KeptOutputLimit bytes wait, lock or no lock. (An answer to a request
    // is bounded by the request's time-out.)
    if (RequestIPs.isEmpty() && ResponseBuffer.size() > KeptOutputLimit)
        ResponseBuffer.remove(0, ResponseBuffer.size() - KeptOutputLimit);
}

void TMainForm::ComPortRxFlag(TCustomComPort *)
{
    if (m_writing) {
        // The request is still on its way: the answer is the head's once the
        // write has ended, as if it had come then.
        m_answerWhileWriting = true;
        return;
    }
    QString ip;
    if (!RequestIPs.isEmpty())
        ip = RequestIPs.first();
    else if (LockActive)
        ip = LockIP;
    else
        return; // unsolicited output waits in the buffer for the next answer
    // The device is the scarce one: it gets the next request before the
    // answer goes to its client, so the line is not idle while the answer
    // passes through the network stack.
    const QByteArray answer = ResponseBuffer;
    DropHead();
    SendNext();
    const int32_t i = FindConnection(ip);
    if (i >= 0)
        sendToClient(ServerSocket->ServerWinSocket()->ClientAt(i), answer);
}

void TMainForm::TimerZMTTimer()
{
    TimerZMT->stop();
    DropHead();
    SendNext();
}

void TMainForm::DropHead()
{
    TimerZMT->stop();
    DeviceBusy = false;
    m_writing = false;
    m_answerWhileWriting = false;
    ResponseBuffer.clear();
    removeHeadRequest();
    updateQueueLamp();
}

// ---------------------------------------------------------------------------
// The queue's shares and the clients' connections

bool TMainForm::enqueueRequest(const QByteArray &text, const QString &ip)
{
    QueueShare &share = m_queueShares[ip];
    if (share.requests >= QueuedRequestsPerAddress
        || share.bytes + text.size() > QueuedBytesPerAddress) {
        if (share.requests == 0)
            m_queueShares.remove(ip); // a single request beyond the bytes' bound
        // Left out like a request the device never answered: no reply, and
        // nothing else changes.
        if (!m_queueRefused.contains(ip)) {
            m_queueRefused.insert(ip);
            reportClientFault(QStringLiteral("Kolejka pełna dla IP=[%1] (%2 żądań, %3 KiB): "
                                             "kolejne żądania pominięte bez odpowiedzi")
                                  .arg(ip)
                                  .arg(share.requests)
                                  .arg((share.bytes + 1023) / 1024));
        }
        return false;
    }
    ++share.requests;
    share.bytes += text.size();
    RequestTexts.append(text);
    RequestIPs.append(ip);
    RequestArrivals.append(m_queueClock.elapsed());
    return true;
}

void TMainForm::removeHeadRequest()
{
    if (RequestTexts.isEmpty())
        return;
    const QString ip = RequestIPs.takeFirst();
    const qsizetype size = RequestTexts.takeFirst().size();
    RequestArrivals.removeFirst();
    const auto share = m_queueShares.find(ip);
    if (share == m_queueShares.end())
        return;
    share->bytes -= size;
    if (--share->requests > 0)
        return;
    m_queueShares.erase(share);
    // The address has nothing waiting: a streak of requests left out is over.
    m_queueRefused.remove(ip);
}

void TMainForm::clearQueue()
{
    RequestTexts.clear();
    RequestIPs.clear();
    RequestArrivals.clear();
    m_queueShares.clear();
    m_queueRefused.clear();
}

void TMainForm::sendToClient(TCustomWinSocket *Socket, const QByteArray &bytes)
{
    Socket->SendString(bytes);
    const qsizetype unsent = Socket->bytesToWrite();
    if (unsent <= UnsentBytesPerConnection || !Socket->IsConnected())
        return;
    // The client has stopped taking its answers; keeping them for it would
    // grow without end. Its requests in the queue are served as those of a
    // client that has gone.
    reportClientFault(QStringLiteral("Połączenie IP=[%1] zamknięte: klient nie odbiera "
                                     "odpowiedzi (%2 KiB czeka na wysłanie)")
                          .arg(Socket->PeerAddress())
                          .arg(unsent / 1024));
    Socket->CloseConnection();
}

void TMainForm::reportClientFault(const QString &text)
{
    AddLogLine(true, text, Severity::Warning);
    if (isUnattended())
        reportToStderr(text, Severity::Warning);
}

int32_t TMainForm::ConnectionCount() const
{
    if (!ServerSocket->Active())
        return -1;
    return ServerSocket->ServerWinSocket()->ClientCount();
}

int32_t TMainForm::FindConnection(const QString &ip) const
{
    const int32_t n = ConnectionCount();
    if (n <= 0)
        return -1;
    // The last-accepted connection of an address gets its answers.
    for (int32_t i = n - 1; i >= 0; --i) {
        if (ServerSocket->ServerWinSocket()->ClientAt(i)->PeerAddress() == ip)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Lock

bool TMainForm::IsLockRequest() const
{
    return CurrentRequest.toUpper().contains("LOCKE");
}

bool TMainForm::IsUnlockRequest() const
{
    return CurrentRequest.toUpper().contains("LOCKD");
}

void TMainForm::releaseLockOf(const QString &ip)
{
    if (LockActive && ip == LockIP) {
        LockActive = false;
        AddLogLine(true, LockReleasedLine);
    }
}
