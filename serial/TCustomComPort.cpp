// TCustomComPort: construction, opening, closing and configuring the device,
// and the settings that re-apply themselves to an open port.

#include "serial/TCustomComPort.h"

#include "serial/TComThread.h"
#include "serial/TCustomComPort_p.h"
#include "serial/posix/PosixDevice.h"
#include "serial/posix/WinError.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtDebug>

#include <system_error>

using namespace WinComm;

namespace {

// The port name and the file it stands for now (see PortDescription).
QString describePort(const QString &name)
{
    // Gives the name alone when it is its own path. Otherwise it gives the name with the path in
    // brackets, with " -> target" added when the entry is a symbolic link, e.g. "COM1 (dev/COM1 ->
    // /dev/ttyUSB0)".
    QString path = QDir::cleanPath(PosixDevice::devicePath(name));
    const QFileInfo entry(path);
    // An entry of the working directory is named as the operator sets it up:
    // dev/COM1.
    const QString here = QDir::currentPath() + QLatin1Char('/');
    if (path.startsWith(here))
        path = path.mid(here.size());
    const QString target
        = entry.isSymLink() ? QStringLiteral(" -> ") + entry.symLinkTarget() : QString();
    if (path == name)
        return name + target;
    return QStringLiteral("%1 (%2%3)").arg(name, path, target);
}

} // namespace

// A zero error passes; any other value throws EComPort carrying the operation code and the error.
void TCustomComPort::check(int32_t error, int32_t code)
{
    if (error != 0)
        throw EComPort(code, error);
}

// The private part always holds a device object, opened or not, so Handle() and close() have
// something to act on before Open and after Close.
TCustomComPortPrivate::TCustomComPortPrivate()
    : FHandle(std::make_shared<PosixDevice>())
{ }

TCustomComPortPrivate::~TCustomComPortPrivate() = default;

// Each Apply method checks applying() itself, so a group changed while the port is closed or
// inside BeginUpdate is only stored.
void TCustomComPortPrivate::apply(TCustomComPort *port, Group group)
{
    switch (group) {
    case Group::Buffer:
        port->ApplyBuffer();
        break;
    case Group::ControlBlock:
        port->ApplyDCB();
        break;
    case Group::Timeouts:
        port->ApplyTimeouts();
        break;
    }
}

TCustomComPort::TCustomComPort(QObject *AOwner)
    : QObject(AOwner)
    , m_d(std::make_unique<TCustomComPortPrivate>())
    , FParity(std::make_unique<TComParity>(this))
    , FBuffer(std::make_unique<TComBuffer>(this))
    , FFlowControl(std::make_unique<TComFlowControl>(this))
    , FTimeouts(std::make_unique<TComTimeouts>(this))
{ }

// The steps after Close repeat its teardown unconditionally, so the thread, the notify object and
// the device go even when Close threw. FClosing stays true so that a handler calling Close during
// this returns at once.
TCustomComPort::~TCustomComPort()
{
    try {
        Close();
    } catch (const std::exception &e) {
        // The port goes anyway: end the thread and release the device.
        qWarning("Hollvan: closing the serial port failed: %s", e.what());
    } catch (...) {
        qWarning("Hollvan: closing the serial port failed");
    }
    FClosing = true;
    TCustomComPortPrivate *const d = d_func();
    d->FEventThread.reset();
    FThreadCreated = false;
    d->FNotifyWindow.reset();
    d->FHandle->close();
}

// ---- opening, closing, configuring ----

void TCustomComPort::Open()
{
    if (FConnected)
        return;
    TCustomComPortPrivate *const d = d_func();
    CallBeforeOpen();
    CreateHandle();
    // Set before SetupComPort because applying() requires FConnected; without it the three Apply
    // calls would do nothing.
    FConnected = true;
    FDeviceLostRaised = false;
    try {
        SetupComPort();
        // With no events selected, no event thread or notify object is made, and nothing is waited
        // on.
        if (FEvents.isEmpty()) {
            FThreadCreated = false;
        } else {
            // The notify object must exist before the thread, whose constructor takes its pointer.
            if (FSyncMethod == smWindowSync)
                d->FNotifyWindow = std::make_unique<QObject>();
            // The thread constructor throws std::system_error when eventfd or thread creation
            // fails; that is turned into EComPort with ComErrOpen. EComPort from the Apply calls
            // is rethrown unchanged by the handler below.
            d->FEventThread = std::make_unique<TComThread>(this);
            FThreadCreated = true;
        }
    } catch (const std::system_error &e) {
        // The device is closed and the port marked closed again, so a failed Open leaves no
        // half-open state and skips CallAfterOpen.
        d->FNotifyWindow.reset();
        DestroyHandle();
        FConnected = false;
        throw EComPort(ComErrOpen, WinError::fromErrno(e.code().value()));
    } catch (...) {
        d->FNotifyWindow.reset();
        DestroyHandle();
        FConnected = false;
        throw;
    }
    CallAfterOpen();
}

void TCustomComPort::Close()
{
    // A handler run while the port closes may ask for Close again.
    if (!FConnected || FClosing)
        return;
    // The guard clears FClosing on every exit, including an exception from a handler, so a later
    // Close still works.
    FClosing = true;
    const auto closing = qScopeGuard([this] { FClosing = false; });
    CallBeforeClose();
    // Order matters: requests are aborted, then the thread is destroyed while the device is still
    // open, because its destructor may run a pending hand-over. The notify object goes after the
    // thread has ended, and the handle is closed last.
    AbortAllAsync();
    if (FThreadCreated) {
        TCustomComPortPrivate *const d = d_func();
        d->FEventThread.reset();
        FThreadCreated = false;
        d->FNotifyWindow.reset();
    }
    DestroyHandle();
    // If CallBeforeClose throws, this line is never reached and the port stays connected.
    FConnected = false;
    CallAfterClose();
}

void TCustomComPort::CreateHandle()
{
    TCustomComPortPrivate *const d = d_func();
    // Described before the open, which may find a link whose target has
    // gone; recorded once it has succeeded.
    const QString description = describePort(FPort);
    // A separate device is opened so that FHandle and the recorded description change only after
    // success. On failure check throws and both stay as they were.
    auto device = std::make_shared<PosixDevice>();
    check(device->open(FPort), ComErrOpen);
    d->FHandle = device;
    d->openedDescription = description;
}

void TCustomComPort::DestroyHandle()
{
    TCustomComPortPrivate *const d = d_func();
    // A fresh unopened device replaces the closed one, so FHandle is never empty.
    d->FHandle->close();
    d->FHandle = std::make_shared<PosixDevice>();
}

void TCustomComPort::SetupComPort()
{
    // Buffer, then DCB, then timeouts; the first failure throws and the later groups are not
    // applied.
    ApplyBuffer();
    ApplyDCB();
    ApplyTimeouts();
}

void TCustomComPort::BeginUpdate()
{
    ++FUpdateCount;
}

void TCustomComPort::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored. With nesting, only the outermost
    // EndUpdate applies all three groups, and only if the port is connected.
    if (FUpdateCount <= 0)
        return;
    if (--FUpdateCount == 0)
        SetupComPort();
}

bool TCustomComPort::applying() const
{
    return FConnected && FUpdateCount == 0;
}

void TCustomComPort::ApplyDCB()
{
    if (applying())
        check(d_func()->FHandle->setCommState(BuildDCB()), ComErrSetState);
}

void TCustomComPort::ApplyTimeouts()
{
    if (!applying())
        return;
    CommTimeouts t;
    t.ReadIntervalTimeout = uint32_t(FTimeouts->ReadInterval());
    t.ReadTotalTimeoutMultiplier = uint32_t(FTimeouts->ReadTotalMultiplier());
    t.ReadTotalTimeoutConstant = uint32_t(FTimeouts->ReadTotalConstant());
    t.WriteTotalTimeoutMultiplier = uint32_t(FTimeouts->WriteTotalMultiplier());
    t.WriteTotalTimeoutConstant = uint32_t(FTimeouts->WriteTotalConstant());
    check(d_func()->FHandle->setCommTimeouts(t), ComErrSetTimeouts);
}

void TCustomComPort::ApplyBuffer()
{
    if (!applying())
        return;
    check(d_func()->FHandle->setupComm(FBuffer->InputSize(), FBuffer->OutputSize()),
          ComErrSetupComm);
}

DeviceControlBlock TCustomComPort::BuildDCB() const
{
    DeviceControlBlock dcb;
    // brCustom takes FCustomBaudRate as given; every other rate comes from BaudRateValue.
    dcb.BaudRate = FBaudRate == brCustom ? uint32_t(FCustomBaudRate) : BaudRateValue(FBaudRate);

    const TComFlowControl &fc = *FFlowControl;
    // A replacement character is used only when parity is both checked and set to replace;
    // otherwise ErrorChar is 0.
    const bool replace = FParity->Check() && FParity->Replace();
    uint32_t flags = DCB_BINARY;
    if (FParity->Check())
        flags |= DCB_PARITY;
    if (fc.OutCTSFlow())
        flags |= DCB_OUTX_CTS_FLOW;
    if (fc.OutDSRFlow())
        flags |= DCB_OUTX_DSR_FLOW;
    if (fc.ControlDTR() == dtrEnable)
        flags |= DCB_DTR_ENABLE;
    else if (fc.ControlDTR() == dtrHandshake)
        flags |= DCB_DTR_HANDSHAKE;
    if (fc.DSRSensitivity())
        flags |= DCB_DSR_SENSITIVITY;
    if (fc.TxContinueOnXoff())
        flags |= DCB_TX_CONTINUE_ON_XOFF;
    if (fc.XonXoffOut())
        flags |= DCB_OUTX;
    if (fc.XonXoffIn())
        flags |= DCB_INX;
    if (replace)
        flags |= DCB_ERROR_CHAR;
    if (FDiscardNull)
        flags |= DCB_NULL;
    if (fc.ControlRTS() == rtsEnable)
        flags |= DCB_RTS_ENABLE;
    else if (fc.ControlRTS() == rtsHandshake)
        flags |= DCB_RTS_HANDSHAKE;
    else if (fc.ControlRTS() == rtsToggle)
        flags |= DCB_RTS_TOGGLE;
    dcb.Flags = flags;

    // Both limits are a quarter of the input buffer size, so an input size of 4096 gives 1024 for
    // each.
    dcb.XonLim = static_cast<uint16_t>(FBuffer->InputSize() / 4);
    dcb.XoffLim = dcb.XonLim;
    // The data bits enumerator's position is added to 5, so the first enumerator means 5 bits and
    // the fourth means 8.
    dcb.ByteSize = static_cast<uint8_t>(5 + FDataBits);
    dcb.Parity = static_cast<uint8_t>(FParity->Bits());
    dcb.StopBits = static_cast<uint8_t>(FStopBits);
    dcb.XonChar = fc.XonChar();
    dcb.XoffChar = fc.XoffChar();
    dcb.ErrorChar = replace ? FParity->ReplaceChar() : 0;
    dcb.EofChar = 0;
    dcb.EvtChar = FEventChar;
    return dcb;
}

// ---- settings ----

void TCustomComPort::SetConnected(bool Value)
{
    if (Value == FConnected)
        return;
    if (Value)
        Open();
    else
        Close();
}

void TCustomComPort::SetBaudRate(TBaudRate Value)
{
    if (Value == FBaudRate)
        return;
    FBaudRate = Value;
    ApplyDCB();
}

void TCustomComPort::SetCustomBaudRate(int32_t Value)
{
    if (Value == FCustomBaudRate)
        return;
    FCustomBaudRate = Value;
    ApplyDCB();
}

void TCustomComPort::SetPort(const QString &Value)
{
    if (Value == FPort)
        return;
    FPort = Value;
    // Clearing the recorded description makes PortDescription describe the new name. An open port
    // is reopened on it, which runs both the close and the open handlers.
    d_func()->openedDescription.clear();
    if (FConnected) {
        Close();
        Open();
    }
}

void TCustomComPort::SetParity(const TComParity &Value)
{
    FParity->Assign(Value);
    ApplyDCB();
}

void TCustomComPort::SetStopBits(TStopBits Value)
{
    if (Value == FStopBits)
        return;
    FStopBits = Value;
    ApplyDCB();
}

void TCustomComPort::SetDataBits(TDataBits Value)
{
    if (Value == FDataBits)
        return;
    FDataBits = Value;
    ApplyDCB();
}

void TCustomComPort::SetDiscardNull(bool Value)
{
    if (Value == FDiscardNull)
        return;
    FDiscardNull = Value;
    ApplyDCB();
}

void TCustomComPort::SetEventChar(char Value)
{
    if (Value == FEventChar)
        return;
    FEventChar = Value;
    ApplyDCB();
}

void TCustomComPort::SetEvents(TComEvents Value)
{
    // Only stored: the thread takes its event mask when it is created, so the change takes effect
    // at the next Open.
    FEvents = Value;
}

void TCustomComPort::SetBuffer(const TComBuffer &Value)
{
    FBuffer->Assign(Value);
    ApplyBuffer();
}

void TCustomComPort::SetFlowControl(const TComFlowControl &Value)
{
    FFlowControl->Assign(Value);
    ApplyDCB();
}

void TCustomComPort::SetTimeouts(const TComTimeouts &Value)
{
    FTimeouts->Assign(Value);
    ApplyTimeouts();
}

void TCustomComPort::SetSyncMethod(TSyncMethod Value)
{
    if (Value == FSyncMethod)
        return;
    // The event thread reads the sync method and its priority when it is constructed, so both
    // changes are refused with ComErrConnected while the port is open.
    if (FConnected)
        throw EComPort(ComErrConnected);
    FSyncMethod = Value;
}

void TCustomComPort::SetTriggersOnRxChar(bool Value)
{
    // Refused with ComErrHasLink while FLinkedToRxBuf is set, even when the value would not
    // change.
    if (FLinkedToRxBuf)
        throw EComPort(ComErrHasLink);
    FTriggersOnRxChar = Value;
}

void TCustomComPort::SetEventThreadPriority(TThreadPriority Value)
{
    if (Value == FEventThreadPriority)
        return;
    if (FConnected)
        throw EComPort(ComErrConnected);
    FEventThreadPriority = Value;
}

int TCustomComPort::Handle() const
{
    // After Close this is the handle of the fresh unopened device that DestroyHandle put in place.
    return d_func()->FHandle->handle();
}

QString TCustomComPort::PortDescription() const
{
    const TCustomComPortPrivate *const d = d_func();
    // Gives the description recorded at the last successful open unless the port has been renamed
    // since; otherwise the name is described afresh now.
    return d->openedDescription.isEmpty() ? describePort(FPort) : d->openedDescription;
}
