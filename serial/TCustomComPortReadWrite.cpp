// TCustomComPort: reading and writing through request records, the queue
// counts, and waiting for events without the event thread.

#include "serial/TCustomComPort.h"

#include "serial/TCustomComPort_p.h"
#include "serial/posix/PosixDevice.h"
#include "serial/posix/WinError.h"

#include <algorithm>

using namespace WinComm;

namespace {

// A record for one synchronous request, released however the request ends.
class ScopedAsync
{
public:
    // The record is made with InitAsync and handed to DoneAsync when the scope ends, so a throw
    // from startWrite, startRead or WaitForAsync still releases it.
    ScopedAsync() { InitAsync(m_ptr); }
    ~ScopedAsync() { DoneAsync(m_ptr); }
    ScopedAsync(const ScopedAsync &) = delete;
    ScopedAsync &operator=(const ScopedAsync &) = delete;
    PAsync &ptr() { return m_ptr; }

private:
    PAsync m_ptr = nullptr;
};

} // namespace

// The bytes are copied into the record's Data, and the device writes from there, so the caller's
// buffer may go at once. It returns the count the device reports as written at once. The device is
// asked to announce the end only when Announce is set and the event thread exists.
int32_t TCustomComPort::startWrite(PAsync &AsyncPtr, const QByteArray &Data, int32_t Count,
                                   bool Announce)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    // The record's previous request is given up before its Kind, Data and Overlapped are reused
    // for this one.
    AsyncPtr->giveUp();
    AsyncPtr->Kind = okWrite;
    AsyncPtr->Data = Data;
    AsyncPtr->Size = Count;
    // The request carries a pointer back to its record.
    AsyncPtr->Overlapped.context = AsyncPtr;
    int32_t atOnce = 0;
    check(d_func()->FHandle->startWrite(AsyncPtr->Overlapped, AsyncPtr->Data.constData(),
                                        AsyncPtr->Size, atOnce, Announce && FThreadCreated),
          ComErrWrite);
    // Links hear of the transmission as soon as the write has started, not when it ends.
    SendSignalToLink(leTx, true);
    return atOnce;
}

// Unlike a write, the read goes straight into the caller's Buffer, which must therefore outlive
// the request.
int32_t TCustomComPort::startRead(char *Buffer, int32_t Count, PAsync &AsyncPtr, bool Announce)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    AsyncPtr->giveUp();
    AsyncPtr->Kind = okRead;
    AsyncPtr->Overlapped.context = AsyncPtr;
    int32_t atOnce = 0;
    check(d_func()->FHandle->startRead(AsyncPtr->Overlapped, Buffer, Count, atOnce,
                                       Announce && FThreadCreated),
          ComErrRead);
    return atOnce;
}

int32_t TCustomComPort::WriteAsync(const char *Buffer, int32_t Count, PAsync &AsyncPtr)
{
    // For a Count of 0 or below, nothing is copied from Buffer. A negative size would make
    // QByteArray read up to a terminating zero. The unchanged Count is still passed on.
    return startWrite(AsyncPtr, Count > 0 ? QByteArray(Buffer, Count) : QByteArray(), Count, true);
}

// The record lives only for this call: the write is started without a notice and then waited for,
// and the count transferred is returned.
int32_t TCustomComPort::Write(const char *Buffer, int32_t Count)
{
    ScopedAsync async;
    startWrite(async.ptr(), Count > 0 ? QByteArray(Buffer, Count) : QByteArray(), Count, false);
    return WaitForAsync(async.ptr());
}

int32_t TCustomComPort::WriteStrAsync(const QByteArray &Str, PAsync &AsyncPtr)
{
    // An empty string returns 0 before AsyncPtr is looked at, so even a null record is not
    // rejected here.
    if (Str.isEmpty())
        return 0;
    return startWrite(AsyncPtr, Str, int32_t(Str.size()), true);
}

int32_t TCustomComPort::WriteStr(const QByteArray &Str)
{
    if (Str.isEmpty())
        return 0;
    ScopedAsync async;
    startWrite(async.ptr(), Str, int32_t(Str.size()), false);
    return WaitForAsync(async.ptr());
}

bool TCustomComPort::StageWriteStr(const QByteArray &Str, PAsync &AsyncPtr)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    // Staging needs the event thread with smThreadSync. Otherwise, or for empty text, it returns
    // false with the record untouched. No leTx is sent until TakeStaged.
    if (Str.isEmpty() || !FThreadCreated || FSyncMethod != smThreadSync)
        return false;
    AsyncPtr->giveUp();
    AsyncPtr->Kind = okWrite;
    AsyncPtr->Data = Str;
    AsyncPtr->Size = int32_t(Str.size());
    AsyncPtr->Overlapped.context = AsyncPtr;
    check(d_func()->FHandle->stageWrite(AsyncPtr->Overlapped, AsyncPtr->Data.constData(),
                                        AsyncPtr->Size),
          ComErrWrite);
    return true;
}

bool TCustomComPort::TakeStaged(PAsync AsyncPtr)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    // Asked of the device it was staged on, which a Close keeps.
    const std::shared_ptr<PosixDevice> device = AsyncPtr->Overlapped.device;
    // False when the record was never staged on a device, or when that device does not hand it
    // over.
    if (!device || !device->takeStaged(AsyncPtr->Overlapped))
        return false;
    // Written like WriteStrAsync: the links hear of the bytes going out.
    SendSignalToLink(leTx, true);
    return true;
}

int32_t TCustomComPort::ReadAsync(char *Buffer, int32_t Count, PAsync &AsyncPtr)
{
    return startRead(Buffer, Count, AsyncPtr, true);
}

int32_t TCustomComPort::Read(char *Buffer, int32_t Count)
{
    ScopedAsync async;
    startRead(Buffer, Count, async.ptr(), false);
    return WaitForAsync(async.ptr());
}

int32_t TCustomComPort::ReadStrAsync(QByteArray &Str, int32_t Count, PAsync &AsyncPtr)
{
    // A request still reading into the text's storage goes before it moves.
    if (AsyncPtr)
        AsyncPtr->giveUp();
    // A negative Count leaves Str empty. For example, Count -5 gives size 0 and returns 0. After
    // an asynchronous read, Str keeps its full Count size whatever arrives.
    Str.resize(std::max<int32_t>(Count, 0));
    if (Count <= 0)
        return 0;
    return ReadAsync(Str.data(), Count, AsyncPtr);
}

int32_t TCustomComPort::ReadStr(QByteArray &Str, int32_t Count)
{
    Str.resize(std::max<int32_t>(Count, 0));
    if (Count <= 0)
        return 0;
    ScopedAsync async;
    startRead(Str.data(), Count, async.ptr(), false);
    const int32_t read = WaitForAsync(async.ptr());
    // The text is cut to what was read: asking for 10 and getting 4 leaves Str with 4 bytes.
    Str.resize(read);
    return read;
}

int32_t TCustomComPort::WaitForAsync(PAsync &AsyncPtr)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    int32_t transferred = 0;
    // The true flag asks for the result after the end, unlike IsAsyncCompleted's false. A failure
    // is raised as a write or read error by the record's Kind.
    check(PosixDevice::requestResult(AsyncPtr->Overlapped, true, &transferred),
          AsyncPtr->Kind == okWrite ? ComErrWrite : ComErrRead);
    if (AsyncPtr->Kind == okRead) {
        // The links hear when the input has run dry; without links nobody
        // asks, and the read costs no look at the tty for it.
        if (!FLinks.empty() && InputCount() == 0)
            SendSignalToLink(leRx, false);
    } else if (!AsyncPtr->Data.isNull()) {
        TxNotifyLink(AsyncPtr->Data, AsyncPtr->Size);
    }
    return transferred;
}

bool TCustomComPort::IsAsyncCompleted(PAsync AsyncPtr)
{
    if (!AsyncPtr)
        throw EComPort(ComErrInvalidAsync);
    const int32_t result = PosixDevice::requestResult(AsyncPtr->Overlapped, false);
    // A result of 0 means ended. IoIncomplete or IoPending means still running. Any other code is
    // thrown with the code attached.
    if (result == 0)
        return true;
    if (result == WinError::IoIncomplete || result == WinError::IoPending)
        return false;
    throw EComPort(ComErrAsyncStatus, result);
}

void TCustomComPort::AbortAllAsync()
{
    // Only the abort flags are given, so the requests end but queued bytes are not cleared.
    check(d_func()->FHandle->purgeComm(PURGE_TXABORT | PURGE_RXABORT), ComErrPurge);
}

int32_t TCustomComPort::InputCount()
{
    uint32_t errors = 0;
    ComStat stat;
    // Asked for with every answer: the output side is not looked at.
    check(d_func()->FHandle->clearCommError(errors, stat, false), ComErrClearComm);
    return int32_t(stat.cbInQue);
}

int32_t TCustomComPort::OutputCount()
{
    uint32_t errors = 0;
    ComStat stat;
    // With the output side asked for, the device also reads its output queue and the hold flags.
    // Input is taken in and errors reset as for InputCount.
    check(d_func()->FHandle->clearCommError(errors, stat), ComErrClearComm);
    return int32_t(stat.cbOutQue);
}

void TCustomComPort::TransmitChar(char Ch)
{
    check(d_func()->FHandle->transmitCommChar(Ch), ComErrTransmitChar);
}

void TCustomComPort::WaitForEvent(TComEvents &Events, int StopEvent, int32_t Timeout)
{
    // A wait here would compete with the event thread for the same events, so it is refused while
    // that thread exists.
    if (FThreadCreated)
        throw EComPort(ComErrThreadCreated);
    const std::shared_ptr<PosixDevice> device = d_func()->FHandle;
    check(device->setCommMask(EventsToMask(Events)), ComErrWaitForEvent);
    uint32_t fired = 0;
    int32_t error = 0;
    const PosixDevice::WaitResult result
        = device->waitCommEvent(fired, StopEvent > 0 ? StopEvent : -1, Timeout, error);
    // The mask is cleared before a failure is thrown, and its own result is not checked.
    device->setCommMask(0);
    if (result == PosixDevice::WaitResult::Failed)
        throw EComPort(ComErrWaitForEvent, error);
    // Only Fired reports the fired bits; any other ending leaves Events empty.
    Events = MaskToEvents(result == PosixDevice::WaitResult::Fired ? fired : 0);
}
