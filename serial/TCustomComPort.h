#pragma once

#include "serial/ComTypes.h"
#include "serial/posix/CommModel.h"
#include "serial/EComPort.h"
#include "serial/TAsync.h"
#include "serial/TComLink.h"
#include "serial/TComSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TCustomComPortPrivate;

using TRxCharEvent = std::function<void(TCustomComPort *Sender, int32_t Count)>;
using TRxBufEvent
    = std::function<void(TCustomComPort *Sender, const QByteArray &Buffer, int32_t Count)>;
using TComSignalEvent = std::function<void(TCustomComPort *Sender, bool OnOff)>;
using TComErrorEvent = std::function<void(TCustomComPort *Sender, TComErrors Errors)>;
using TAsyncEvent = std::function<void(TCustomComPort *Sender, PAsync AsyncPtr)>;

// One serial device: its settings, opening and configuring it, an event
// thread that reports what the device does, reading and writing.
//
// Settings changed on a closed port take effect at Open, which applies them
// all; on an open port each change re-applies its group (buffer sizes,
// control block, time limits) unless an update is in progress
// (BeginUpdate/EndUpdate). Every failure raises EComPort.
//
// While the port is open and Events is not empty, an event thread waits on
// the device; each completed wait is handed over as SyncMethod says (the
// default smThreadSync runs the handlers on the GUI thread while the event
// thread waits). Handlers are std::function properties; Sender is the port.
class TCustomComPort : public QObject
{
    Q_OBJECT

public:
    explicit TCustomComPort(QObject *AOwner = nullptr);
    ~TCustomComPort() override;

    // ---- opening, closing, configuring ----
    void Open();
    void Close();
    void BeginUpdate();
    void EndUpdate();

    // ---- settings ----
    bool Connected() const { return FConnected; }
    void SetConnected(bool Value);
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate Value);
    int32_t CustomBaudRate() const { return FCustomBaudRate; }
    void SetCustomBaudRate(int32_t Value);
    QString Port() const { return FPort; }
    void SetPort(const QString &Value);
    // The port as configured, for messages: its name and the file it stands
    // for, "COM1 (dev/COM1 -> /dev/ttyUSB0)" for an entry of the working
    // directory's dev folder (a link shows where it points, even when its
    // target is gone), "ttyS0 (/dev/ttyS0)" for the system's device, an
    // absolute name alone (with " -> target" when it is a link). From a
    // successful Open until the name changes it describes the file that Open
    // opened, even after the device and its entry have gone; before, the
    // file the name stands for now.
    QString PortDescription() const;
    TComParity *Parity() const { return FParity.get(); }
    void SetParity(const TComParity &Value);
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits Value);
    TDataBits DataBits() const { return FDataBits; }
    void SetDataBits(TDataBits Value);
    bool DiscardNull() const { return FDiscardNull; }
    void SetDiscardNull(bool Value);
    char EventChar() const { return FEventChar; }
    void SetEventChar(char Value);
    TComEvents Events() const { return FEvents; }
    void SetEvents(TComEvents Value);
    TComBuffer *Buffer() const { return FBuffer.get(); }
    void SetBuffer(const TComBuffer &Value);
    TComFlowControl *FlowControl() const { return FFlowControl.get(); }
    void SetFlowControl(const TComFlowControl &Value);
    TComTimeouts *Timeouts() const { return FTimeouts.get(); }
    void SetTimeouts(const TComTimeouts &Value);
    TSyncMethod SyncMethod() const { return FSyncMethod; }
    void SetSyncMethod(TSyncMethod Value);
    bool TriggersOnRxChar() const { return GetTriggersOnRxChar(); }
    bool GetTriggersOnRxChar() const { return FTriggersOnRxChar; }
    void SetTriggersOnRxChar(bool Value);
    TThreadPriority EventThreadPriority() const { return FEventThreadPriority; }
    void SetEventThreadPriority(TThreadPriority Value);

    // ---- run-time state ----
    int Handle() const; // the device's descriptor; -1 while closed
    int32_t UpdateCount() const { return FUpdateCount; }
    bool ThreadCreated() const { return FThreadCreated; }
    bool LinkedToRxBuf() const { return FLinkedToRxBuf; }
    const std::vector<TComLink *> &Links() const { return FLinks; }
    // The control block that ApplyDCB sends, built from the settings.
    DeviceControlBlock BuildDCB() const;

    // ---- modem lines and line functions ----
    TComSignals Signals();
    TComStateFlags StateFlags();
    TComErrors LastErrors(); // and clears the device's error state
    void SetBreak(bool OnOff);
    void SetDTR(bool OnOff);
    void SetRTS(bool OnOff);
    void SetXonXoff(bool OnOff);
    void ClearBuffer(bool Input, bool Output);

    // ---- reading and writing ----
    // The asynchronous forms return what was transferred at once (0 while
    // the request is pending); WaitForAsync waits for the request to end and
    // gives its result, IsAsyncCompleted tells without waiting. A pending
    // request goes on by itself while the caller does other work: the event
    // thread writes as the device takes the bytes and fills a read from what
    // arrives (without an event thread, Events empty at Open, a request
    // moves only while its caller waits for it, asks about it or waits for
    // events). While the event thread has a wait ready to hand over and the
    // GUI thread still runs the dispatch of the one before (a handler that
    // shows a dialog, say), it waits for that, and the requests wait with
    // it. The buffer of a pending ReadAsync must outlive the request; a
    // write keeps its own copy (WriteStrAsync shares the text's bytes).
    // Requests of one kind go to the device in the order they were started.
    // A record released (DoneAsync) or started anew while pending gives its
    // request up where it stands.
    int32_t WriteAsync(const char *Buffer, int32_t Count, PAsync &AsyncPtr);
    int32_t Write(const char *Buffer, int32_t Count);
    int32_t WriteStrAsync(const QByteArray &Str, PAsync &AsyncPtr);
    int32_t WriteStr(const QByteArray &Str);
    int32_t ReadAsync(char *Buffer, int32_t Count, PAsync &AsyncPtr);
    int32_t Read(char *Buffer, int32_t Count);
    int32_t ReadStrAsync(QByteArray &Str, int32_t Count, PAsync &AsyncPtr);
    int32_t ReadStr(QByteArray &Str, int32_t Count);
    // A staged write: the next request, handed to the port before the
    // answer it waits for has come. The event thread writes it the moment a
    // wait takes in the event character (evRxFlag), before that wait is
    // handed over, so the device does not wait for the GUI thread's
    // dispatch. Contract:
    //  - one write is staged at a time; staging another takes the first
    //    back unwritten. The record holds the bytes (it shares Str's) and
    //    must not be started anew or released while staged, except to give
    //    the request up (which also takes it back);
    //  - false, and nothing staged, for an empty text and unless the event
    //    thread runs with smThreadSync; EComPort code 4 for a missing record,
    //    code 2 on a closed port;
    //  - a written staged request is a request of WriteStrAsync in every
    //    way: its result from IsAsyncCompleted or WaitForAsync, its end, when
    //    it did not end at once, announced by OnAsyncComplete;
    //  - never written on a lost device, while the port closes (AbortAllAsync
    //    and Close take it back unwritten), nor behind a write still pending;
    //  - the hand-over of the wait that wrote it reports in OnRxChar only the
    //    bytes taken in before the write (they end the answer that the event
    //    character ends); what comes after is reported by later waits, with
    //    its own evRxChar and evRxFlag, and belongs to the staged request.
    bool StageWriteStr(const QByteArray &Str, PAsync &AsyncPtr);
    // Takes the request staged on the record back, atomically with respect
    // to the event thread: false when it was not written (and never will
    // be), true when the event thread has written it (its result is then
    // read like any request's). False when nothing is staged on the record.
    bool TakeStaged(PAsync AsyncPtr);
    int32_t WaitForAsync(PAsync &AsyncPtr);
    bool IsAsyncCompleted(PAsync AsyncPtr);
    void AbortAllAsync();
    int32_t InputCount();
    int32_t OutputCount();
    void TransmitChar(char Ch);
    // Waits without the event thread (Events empty at Open) for one of Events,
    // at most Timeout ms (negative: no limit), or until StopEvent (a
    // descriptor that becomes readable; 0 or negative for none) is signalled.
    // Events becomes what occurred (empty after a time-out or a stop).
    void WaitForEvent(TComEvents &Events, int StopEvent, int32_t Timeout);

    // ---- links ----
    void RegisterLink(TComLink *AComLink);
    void UnRegisterLink(TComLink *AComLink);

    // ---- events ----
    std::function<void(TCustomComPort *Sender)> OnBeforeOpen;
    std::function<void(TCustomComPort *Sender)> OnAfterOpen;
    std::function<void(TCustomComPort *Sender)> OnBeforeClose;
    std::function<void(TCustomComPort *Sender)> OnAfterClose;
    TRxCharEvent OnRxChar;
    TRxBufEvent OnRxBuf;
    std::function<void(TCustomComPort *Sender)> OnTxEmpty;
    std::function<void(TCustomComPort *Sender)> OnBreak;
    std::function<void(TCustomComPort *Sender)> OnRing;
    std::function<void(TCustomComPort *Sender)> OnRxFlag;
    std::function<void(TCustomComPort *Sender)> OnRx80Full;
    TComSignalEvent OnCTSChange;
    TComSignalEvent OnDSRChange;
    TComSignalEvent OnRLSDChange;
    TComErrorEvent OnError;
    // The device has gone away (hang-up, end of file or an error from the
    // terminal, a failed write): raised once per Open, by the event thread's
    // hand-over like the other events, after the events of what the device
    // sent before. The port stays open on the dead device until it is
    // closed; nothing on it works again, opening it anew may.
    std::function<void(TCustomComPort *Sender)> OnDeviceLost;
    // A request of WriteAsync, ReadAsync or their Str forms that was still
    // pending when the call returned has ended by itself: all its bytes
    // transferred, its time limit expired, or the device failed. Its result
    // is taken with WaitForAsync or IsAsyncCompleted, which answer at once
    // then. Guarantees:
    //  - raised on the GUI thread, with smThreadSync in the event thread's
    //    hand-over before the events of the same wait (a request ends before
    //    what the device sends in reply), otherwise by a queued call;
    //  - at most once per request, and only while the event thread runs
    //    (Events not empty at Open);
    //  - not for a request that ended when it was started (the call's result
    //    says so) nor for the synchronous forms;
    //  - not once the record has been released (DoneAsync) or started anew;
    //  - not for any request started before AbortAllAsync or Close
    //    returned, whether it had ended by then or not.
    TAsyncEvent OnAsyncComplete;

protected:
    // Steps of Open and Close.
    virtual void CreateHandle();
    virtual void DestroyHandle();
    virtual void SetupComPort();

    virtual void DoAfterClose();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoBeforeOpen();
    virtual void DoRxChar(int32_t Count);
    virtual void DoRxBuf(const QByteArray &Buffer, int32_t Count);
    virtual void DoTxEmpty();
    virtual void DoBreak();
    virtual void DoRing();
    virtual void DoRxFlag();
    virtual void DoCTSChange(bool OnOff);
    virtual void DoDSRChange(bool OnOff);
    virtual void DoError(TComErrors Errors);
    virtual void DoRLSDChange(bool OnOff);
    virtual void DoRx80Full();
    virtual void DoDeviceLost();
    virtual void DoAsyncComplete(PAsync AsyncPtr);

    // Send one group of settings to the open device; nothing happens while
    // the port is closed or an update is in progress.
    virtual void ApplyDCB();
    virtual void ApplyTimeouts();
    virtual void ApplyBuffer();

    // Per-event operations of the dispatch of one completed wait.
    void CallError();
    void CallRxChar();
    void CallTxEmpty();
    void CallBreak();
    void CallRing();
    void CallCTSChange();
    void CallDSRChange();
    void CallRxFlag();
    void CallRLSDChange();
    void CallRx80Full();
    // Raises OnDeviceLost unless it was raised since Open or the port is
    // closing.
    void CallDeviceLost();
    // Raises OnAsyncComplete for each announced request that has ended.
    void CallAsyncComplete();
    // Open and close notifications.
    void CallBeforeOpen();
    void CallAfterOpen();
    void CallBeforeClose();
    void CallAfterClose();
    void CheckSignals(bool Open);
    // Delivery of one event code (EV_... value) handed over without waiting
    // (smWindowSync): runs its Call... operation if the port is still open.
    void WindowMethod(uint32_t EventCode);

    bool HasLink() const;
    void NotifyLink(TComLinkEvent Event);
    void SendSignalToLink(TComLinkEvent Event, bool OnOff);
    void TxNotifyLink(const QByteArray &Buffer, int32_t Count);

private:
    // The insides (TCustomComPort_p.h): the device, the event thread and its
    // notify object, and what the settings objects and the event thread
    // reach of the port.
    friend class TCustomComPortPrivate;
    TCustomComPortPrivate *d_func() { return m_d.get(); }
    const TCustomComPortPrivate *d_func() const { return m_d.get(); }
    const std::unique_ptr<TCustomComPortPrivate> m_d;

    // Raises EComPort with `code` and the error number when a device
    // operation failed (error not 0).
    static void check(int32_t error, int32_t code);
    bool applying() const;
    void readForBufferConsumers(int32_t &Count);
    // Starts a request on the record; Data holds the write's Count bytes.
    // Announced (OnAsyncComplete) when it stays pending, Announce is set and
    // the event thread runs.
    int32_t startWrite(PAsync &AsyncPtr, const QByteArray &Data, int32_t Count, bool Announce);
    int32_t startRead(char *Buffer, int32_t Count, PAsync &AsyncPtr, bool Announce);

    bool FConnected = false;
    bool FClosing = false;
    bool FDeviceLostRaised = false; // since Open
    int32_t FUpdateCount = 0;
    bool FThreadCreated = false;
    std::vector<TComLink *> FLinks;
    bool FLinkedToRxBuf = false;

    TBaudRate FBaudRate = br9600;
    int32_t FCustomBaudRate = 9600;
    QString FPort = QStringLiteral("COM1");
    std::unique_ptr<TComParity> FParity;
    TStopBits FStopBits = sbOneStopBit;
    TDataBits FDataBits = dbEight;
    bool FDiscardNull = false;
    char FEventChar = 0;
    TComEvents FEvents = allComEvents;
    std::unique_ptr<TComBuffer> FBuffer;
    std::unique_ptr<TComFlowControl> FFlowControl;
    std::unique_ptr<TComTimeouts> FTimeouts;
    TSyncMethod FSyncMethod = smThreadSync;
    bool FTriggersOnRxChar = true;
    TThreadPriority FEventThreadPriority = tpNormal;
};
