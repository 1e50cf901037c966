#pragma once

// Not the serial port component's interface: the insides of TCustomComPort,
// shared only by the files of the component (the port's own, its settings
// objects and its event thread). Programs include TComPort.h or
// TCustomComPort.h and nothing of this.

#include "serial/TCustomComPort.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>

class PosixDevice;
class TComThread;

class TCustomComPortPrivate
{
public:
    TCustomComPortPrivate();
    ~TCustomComPortPrivate();
    TCustomComPortPrivate(const TCustomComPortPrivate &) = delete;
    TCustomComPortPrivate &operator=(const TCustomComPortPrivate &) = delete;

    static TCustomComPortPrivate *get(TCustomComPort *port) { return port->d_func(); }

    // ---- what the settings objects need ----
    // The groups of settings that an open port re-applies when one changes.
    enum class Group { Buffer, ControlBlock, Timeouts };
    static void apply(TCustomComPort *port, Group group);

    // ---- what the event thread needs ----
    using Operation = void (TCustomComPort::*)();
    // One event of a completed wait and the operation that raises it.
    struct ComEventCall
    {
        TComEvent Event;
        Operation Call;
    };
    // The events in the order in which the dispatch of one completed wait
    // raises them (the received characters before the event character);
    // the event thread's dispatch and WindowMethod both go by it.
    static const std::array<ComEventCall, 10> ComEventCalls;
    // The notice of ended requests; the loss of the device as the GUI
    // thread raises it (once per Open, not while closing) and as the event
    // thread raises it by itself (smNone).
    static constexpr Operation AsyncCompleteCall = &TCustomComPort::CallAsyncComplete;
    static constexpr Operation DeviceLostCall = &TCustomComPort::CallDeviceLost;
    static constexpr Operation DeviceLostDirect = &TCustomComPort::DoDeviceLost;
    // smWindowSync: the delivery of one event code.
    static void windowMethod(TCustomComPort *port, uint32_t eventCode)
    {
        port->WindowMethod(eventCode);
    }

    // ---- state ----
    std::shared_ptr<PosixDevice> FHandle; // a closed device while the port is closed
    std::unique_ptr<TComThread> FEventThread;
    // smWindowSync: the object that the event thread's queued calls go to;
    // destroyed by Close, which drops the calls still queued.
    std::unique_ptr<QObject> FNotifyWindow;
    // The file that Open opened, described as it was then; empty before a
    // successful Open and after a change of name (see PortDescription).
    QString openedDescription;
};
