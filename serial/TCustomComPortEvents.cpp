// TCustomComPort: the dispatch of the port's events. One table maps each
// event to its Call... operation; the event thread's dispatch and
// WindowMethod both go by it. The Call... operations notify the links and
// raise the event properties through the Do... operations.

#include "serial/TCustomComPort.h"

#include "serial/TCustomComPort_p.h"
#include "serial/posix/PosixDevice.h"
#include "support/ExceptionDisplay.h"

#include <QPointer>

#include <algorithm>

// Maps ten event flags to the member functions that handle them and defines those handlers along
// with the Do... steps that call the user's std::function properties. A handler that needs the
// device's state (bytes waiting, modem line levels, error bits) reads it anew at dispatch time,
// tells the registered links first and then raises the property. WindowMethod finds an entry by
// converting its flag to a mask and comparing it with the code it was given. The open and close
// notifications call CheckSignals, so handlers see the CTS, DSR and RLSD levels after open and see
// all three go off before close.
const std::array<TCustomComPortPrivate::ComEventCall, 10> TCustomComPortPrivate::ComEventCalls = {{
    {evError, &TCustomComPort::CallError},
    {evRxChar, &TCustomComPort::CallRxChar},
    {evTxEmpty, &TCustomComPort::CallTxEmpty},
    {evBreak, &TCustomComPort::CallBreak},
    {evRing, &TCustomComPort::CallRing},
    {evCTS, &TCustomComPort::CallCTSChange},
    {evDSR, &TCustomComPort::CallDSRChange},
    {evRxFlag, &TCustomComPort::CallRxFlag},
    {evRLSD, &TCustomComPort::CallRLSDChange},
    {evRx80Full, &TCustomComPort::CallRx80Full},
}};

// LastErrors also clears the device's error state, so a set of errors is reported once. A parity
// error is dropped when parity checking is off, and an empty set raises nothing.
void TCustomComPort::CallError()
{
    const TComErrors errors = LastErrors();
    if (!errors.isEmpty())
        DoError(errors);
}

void TCustomComPort::CallRxChar()
{
    // Count is the number of bytes waiting now, not at the moment the wait ended. With zero,
    // neither the links nor OnRxChar are told anything.
    int32_t Count = InputCount();
    if (Count > 0)
        SendSignalToLink(leRx, true);
    // With TriggersOnRxChar off, the bytes are read here for OnRxBuf and the buffer links. Count
    // then drops to 0, so the next check skips OnRxChar.
    if (Count > 0 && !GetTriggersOnRxChar())
        readForBufferConsumers(Count);
    if (Count > 0)
        DoRxChar(Count);
}

// Reads the waiting bytes for the links that take them as a buffer (and for
// OnRxBuf); Count becomes 0 once they are read.
void TCustomComPort::readForBufferConsumers(int32_t &Count)
{
    QByteArray bytes;
    bool read = false;
    // Reads at most Count bytes, only once, and raises OnRxBuf before any link sees them; every
    // link then gets the same bytes. The buffer is shrunk to what Read returned, so a Count of 10
    // with 7 bytes read gives each consumer 7 bytes.
    auto readOnce = [&] {
        if (read)
            return;
        bytes.resize(Count);
        bytes.resize(Read(bytes.data(), Count));
        read = true;
        DoRxBuf(bytes, int32_t(bytes.size()));
    };
    // A copy, because a link's handler may register or unregister links.
    const std::vector<TComLink *> links = FLinks;
    for (TComLink *link : links) {
        if (!link->OnRxBuf)
            continue;
        readOnce();
        link->OnRxBuf(this, bytes, int32_t(bytes.size()));
    }
    // The bytes are still read for OnRxBuf when no link takes a buffer.
    if (!read && !FTriggersOnRxChar)
        readOnce();
    // A Count of 0 tells CallRxChar that the bytes are consumed, so OnRxChar is not raised.
    if (read)
        Count = 0;
}

void TCustomComPort::CallTxEmpty()
{
    // The output has drained, so the links' OnTx goes off before OnTxEmpty is raised.
    SendSignalToLink(leTx, false);
    NotifyLink(leTxEmpty);
    DoTxEmpty();
}

void TCustomComPort::CallBreak()
{
    DoBreak();
}

void TCustomComPort::CallRing()
{
    NotifyLink(leRing);
    DoRing();
}

void TCustomComPort::CallCTSChange()
{
    // The level comes from the device, not from the event, so it is the line's state at dispatch.
    const bool on = Signals().contains(csCTS);
    SendSignalToLink(leCTS, on);
    DoCTSChange(on);
}

void TCustomComPort::CallDSRChange()
{
    const bool on = Signals().contains(csDSR);
    SendSignalToLink(leDSR, on);
    DoDSRChange(on);
}

void TCustomComPort::CallRxFlag()
{
    NotifyLink(leRxFlag);
    DoRxFlag();
}

void TCustomComPort::CallRLSDChange()
{
    const bool on = Signals().contains(csRLSD);
    SendSignalToLink(leRLSD, on);
    DoRLSDChange(on);
}

void TCustomComPort::CallRx80Full()
{
    DoRx80Full();
}

void TCustomComPort::CallDeviceLost()
{
    // OnDeviceLost is raised at most once per Open, and never on a closed or closing port.
    if (!FConnected || FClosing || FDeviceLostRaised)
        return;
    FDeviceLostRaised = true;
    DoDeviceLost();
}

void TCustomComPort::CallAsyncComplete()
{
    // One at a time: a handler may release another record, close the port
    // (whose device then holds no notices) or destroy it.
    const QPointer<TCustomComPort> alive(this);
    // The QPointer becomes null if a handler destroyed the port, and FConnected ends the loop once
    // a handler has closed it.
    while (alive && FConnected) {
        DeviceRequest *request = d_func()->FHandle->takeCompleted();
        if (!request)
            return;
        // The record is the context stored with the request that takeCompleted hands back.
        DoAsyncComplete(static_cast<PAsync>(request->context));
    }
}

void TCustomComPort::CallBeforeOpen()
{
    DoBeforeOpen();
}

void TCustomComPort::CallAfterOpen()
{
    SendSignalToLink(leConn, true);
    DoAfterOpen();
    // Runs after OnAfterOpen, so the handlers receive the lines' current levels as changes.
    CheckSignals(true);
}

void TCustomComPort::CallBeforeClose()
{
    // Links and handlers are told that every line is off before OnBeforeClose; no device call is
    // made for this.
    CheckSignals(false);
    DoBeforeClose();
}

void TCustomComPort::CallAfterClose()
{
    SendSignalToLink(leConn, false);
    DoAfterClose();
}

void TCustomComPort::CheckSignals(bool Open)
{
    if (Open) {
        CallCTSChange();
        CallDSRChange();
        CallRLSDChange();
        return;
    }
    SendSignalToLink(leCTS, false);
    SendSignalToLink(leDSR, false);
    SendSignalToLink(leRLSD, false);
    DoCTSChange(false);
    DoDSRChange(false);
    DoRLSDChange(false);
}

void TCustomComPort::WindowMethod(uint32_t EventCode)
{
    // Event codes handed over without waiting can arrive after Close; they are dropped then.
    if (!FConnected)
        return;
    const auto &calls = TCustomComPortPrivate::ComEventCalls;
    const auto entry = std::find_if(calls.begin(), calls.end(),
                                    [EventCode](const TCustomComPortPrivate::ComEventCall &e) {
                                        // EventCode must equal one entry's mask. Any other code
                                        // matches nothing and is ignored.
                                        return EventsToMask(TComEvents {e.Event}) == EventCode;
                                    });
    if (entry == calls.end())
        return;
    runGuarded([this, entry] { (this->*entry->Call)(); });
}

// ---- event properties ----

void TCustomComPort::DoAfterClose()
{
    if (OnAfterClose)
        OnAfterClose(this);
}

void TCustomComPort::DoAfterOpen()
{
    if (OnAfterOpen)
        OnAfterOpen(this);
}

void TCustomComPort::DoBeforeClose()
{
    if (OnBeforeClose)
        OnBeforeClose(this);
}

void TCustomComPort::DoBeforeOpen()
{
    if (OnBeforeOpen)
        OnBeforeOpen(this);
}

void TCustomComPort::DoRxChar(int32_t Count)
{
    if (OnRxChar)
        OnRxChar(this, Count);
}

void TCustomComPort::DoRxBuf(const QByteArray &Buffer, int32_t Count)
{
    if (OnRxBuf)
        OnRxBuf(this, Buffer, Count);
}

void TCustomComPort::DoTxEmpty()
{
    if (OnTxEmpty)
        OnTxEmpty(this);
}

void TCustomComPort::DoBreak()
{
    if (OnBreak)
        OnBreak(this);
}

void TCustomComPort::DoRing()
{
    if (OnRing)
        OnRing(this);
}

void TCustomComPort::DoRxFlag()
{
    if (OnRxFlag)
        OnRxFlag(this);
}

void TCustomComPort::DoCTSChange(bool OnOff)
{
    if (OnCTSChange)
        OnCTSChange(this, OnOff);
}

void TCustomComPort::DoDSRChange(bool OnOff)
{
    if (OnDSRChange)
        OnDSRChange(this, OnOff);
}

void TCustomComPort::DoError(TComErrors Errors)
{
    if (OnError)
        OnError(this, Errors);
}

void TCustomComPort::DoRLSDChange(bool OnOff)
{
    if (OnRLSDChange)
        OnRLSDChange(this, OnOff);
}

void TCustomComPort::DoRx80Full()
{
    if (OnRx80Full)
        OnRx80Full(this);
}

void TCustomComPort::DoDeviceLost()
{
    if (OnDeviceLost)
        OnDeviceLost(this);
}

void TCustomComPort::DoAsyncComplete(PAsync AsyncPtr)
{
    if (OnAsyncComplete)
        OnAsyncComplete(this, AsyncPtr);
}
