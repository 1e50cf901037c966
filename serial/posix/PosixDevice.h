#pragma once

#include "serial/posix/CommModel.h"
#include "serial/posix/ParityMarks.h"

#include <QByteArray>
#include <QString>

#include <linux/serial.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class InterruptibleWait;
class PosixDevice;

namespace DeviceWaiting {
struct PollPlan;
struct PollSeen;
} // namespace DeviceWaiting

// One read or write request on a device, the counterpart of an overlapped
// request: it is started, may stay pending, and ends by itself. While it is
// pending the device carries it on from whichever thread waits on the device
// (the port's event thread above all, and a caller that waits for the
// request), in the order requests of its kind were started. Its state
// belongs to the device and is read through PosixDevice::requestResult. A
// request released or started anew while pending is given up where it
// stands (a write then stops part way).
struct DeviceRequest
{
    enum class Kind : uint8_t { None, Read, Write };

    DeviceRequest() = default;
    ~DeviceRequest();
    DeviceRequest(const DeviceRequest &) = delete;
    DeviceRequest &operator=(const DeviceRequest &) = delete;

    // The owner's record, handed back with the request's completion notice.
    void *context = nullptr;

    std::shared_ptr<PosixDevice> device;
    Kind kind = Kind::None;
    bool pending = false;
    // Its end is announced (PosixDevice::takeCompleted) once it ends by itself.
    bool announce = false;
    int32_t transferred = 0;
    int32_t error = 0; // of the completed request; 0 for success

    const char *writeData = nullptr; // must stay valid while pending
    char *readBuffer = nullptr; // likewise
    int32_t count = 0;
    CommTimeouts timeouts;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastByte;
};

// The POSIX rendering of one open serial device: the operations the port
// needs (open exclusively, set state, time-outs and event mask, wait for
// events, read, write, purge, modem lines), with the meanings and error
// numbers (WinError) of the communications model the port keeps.
//
// Received bytes are taken from the tty into the device's own receive queue
// of the configured input size (by whichever thread waits or reads); the
// receive-side events come from the bytes taken. A full queue stops taking
// bytes from the tty until there is room, so nothing is dropped. Pending
// requests are carried on by every thread that waits on the device: a wait
// for events adds the tty's room to what it waits for while a write is
// pending, and fills pending reads from the bytes it takes. All state is
// guarded by one mutex; the event thread waits and the GUI thread reads and
// writes at the same time.
class PosixDevice : public std::enable_shared_from_this<PosixDevice>
{
public:
    enum class WaitResult { Fired, Stopped, TimedOut, Failed };

    PosixDevice();
    ~PosixDevice();
    PosixDevice(const PosixDevice &) = delete;
    PosixDevice &operator=(const PosixDevice &) = delete;

    // The file a port name opens: an absolute name as it stands, else
    // ./dev/<name> when the working directory's dev folder holds that entry,
    // else /dev/<name>.
    static QString devicePath(const QString &portName);

    // Every operation returns 0 or an error number (WinError); on a closed
    // device they fail with InvalidHandle.
    int32_t open(const QString &portName);
    void close();
    bool isOpen() const;
    int handle() const;

    int32_t setupComm(int32_t inQueue, int32_t outQueue);
    int32_t setCommState(const DeviceControlBlock &dcb);
    int32_t setCommTimeouts(const CommTimeouts &timeouts);
    int32_t setCommMask(uint32_t mask);
    // outputState false: the caller wants the input count only, and the
    // output side (queue count, CTS hold) is left at 0.
    int32_t clearCommError(uint32_t &errors, ComStat &stat, bool outputState = true);
    int32_t getCommModemStatus(uint32_t &status);
    int32_t escapeCommFunction(uint32_t function);
    int32_t purgeComm(uint32_t flags);
    int32_t transmitCommChar(char ch);

    // Reported in `fired` by a wait that reports requests: requests started
    // with announce have ended by themselves (see takeCompleted).
    static constexpr uint32_t RequestsCompleted = 0x80000000;
    // Reported in `fired` by a wait that reports requests: it has started the
    // staged write (see stageWrite); stagedWrites() numbers it.
    static constexpr uint32_t StagedWriteStarted = 0x40000000;

    // Waits until an event of the mask occurs (reported in `fired` and cleared),
    // `stopFd` becomes readable (when >= 0) or `timeoutMs` passes (negative: no
    // limit). Pending requests are carried on meanwhile; with reportRequests
    // the end of announced requests ends the wait as well. Failed (with
    // `error`) when the device is closed or lost; events of the bytes taken and
    // requests ended before a loss are reported first.
    WaitResult waitCommEvent(uint32_t &fired, int stopFd, int32_t timeoutMs, int32_t &error,
                             bool reportRequests = false);
    // The device has gone away since it was opened: the terminal hung up or
    // reported an error to a wait, a read found its end or failed (EIO,
    // ENXIO, ENODEV, ...), or a write failed. Nothing on this descriptor
    // works again; only opening the port anew can.
    bool isLost() const;

    // Start a request; 0 when it was accepted, or the error that refused it
    // or that it ended with at once. `atOnce` is what it transferred when it
    // ended at once, 0 while it is pending. A request left pending with
    // `announce` is announced when it ends by itself (not when it is
    // aborted, given up or the device closes).
    int32_t startWrite(DeviceRequest &request, const char *data, int32_t count, int32_t &atOnce,
                       bool announce = false);
    int32_t startRead(DeviceRequest &request, char *buffer, int32_t count, int32_t &atOnce,
                      bool announce = false);
    // Advances a request: 0 when it has completed successfully (its count in
    // `transferred` when given), IoIncomplete while it is pending and `wait` is
    // false, else the error it completed with. A request never started
    // reports 0 bytes at once.
    static int32_t requestResult(DeviceRequest &request, bool wait, int32_t *transferred = nullptr);
    // The next announced request that has ended and whose notice nobody has
    // taken yet; null when there is none. Aborting requests drops the notices
    // of their kind; closing the device drops all.
    DeviceRequest *takeCompleted();
    // Gives up a request that its owner releases.
    void forgetRequest(DeviceRequest &request);

    // A staged write: a write that waits for the event character. The first
    // wait that reports requests (the event thread's) and fires with
    // EV_RXFLAG starts it there, announced like startWrite with announce,
    // before that wait is handed over; but not on a lost or closed device,
    // nor while another write is still pending (its request would go behind
    // a write that has not ended). At that instant the receive queue's
    // length becomes the answer boundary: until endAnswerBoundary with the
    // wait's number, the input count (clearCommError) stops there, so the
    // bytes that came with the event character go to the answer being
    // ended and those that come after the write wait for later waits, whose
    // own events report them. One write at a time is staged; staging
    // another takes the first back unwritten. `data` must stay valid until
    // the request is taken back or has ended. 0, or the error that refuses
    // it (a closed device, a count of 0 or less).
    int32_t stageWrite(DeviceRequest &request, const char *data, int32_t count);
    // Takes the staged request back: false when it was not started (it never
    // will be now), true when a wait started it (its result is read like any
    // request's). False for a request that was never staged.
    bool takeStaged(DeviceRequest &request);
    // How many staged writes waits have started since the device was made;
    // read by the waiting thread after a wait reported StagedWriteStarted.
    uint64_t stagedWrites() const;
    // The hand-over of the wait that started staged write `serial` is done:
    // its answer boundary goes, unless a later staged write has set its own.
    void endAnswerBoundary(uint64_t serial);

private:
    // A thread's wait on the device (DeviceWaiting.h).
    class WaiterScope;
    friend class WaiterScope;

    // Reads and writes (PosixDeviceRequests.cpp).
    // `ahead`: before the pending requests of its kind rather than behind.
    int32_t startRequest(DeviceRequest &request, DeviceRequest::Kind kind, const char *writeData,
                         char *readBuffer, int32_t count, int32_t &atOnce, bool announce,
                         bool ahead);
    int32_t progress(DeviceRequest &request, bool wait, int32_t *transferred);
    // Carries the pending requests on; true when a write waits for room in
    // the tty. `wakeAt` becomes the earliest time limit still running.
    bool serveRequestsLocked(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::time_point &wakeAt);
    bool stepWriteLocked(DeviceRequest &request, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point &wakeAt);
    bool stepReadLocked(DeviceRequest &request, std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::time_point &wakeAt);
    void finishLocked(DeviceRequest &request, int32_t error);
    // Starts a request under the lock (see startRequest).
    int32_t startRequestLocked(DeviceRequest &request, DeviceRequest::Kind kind,
                               const char *writeData, char *readBuffer, int32_t count,
                               int32_t &atOnce, bool announce, bool ahead);
    // A wait has fired with the event character: the staged write goes.
    void startStagedLocked();
    void abortLocked(DeviceRequest::Kind kind);
    void forgetLocked(DeviceRequest &request);
    // A record that still carries a request on another device gives it up
    // there, before it is started or staged here (without this device's lock).
    void leaveOtherDevice(DeviceRequest &request);
    // What a wait on the tty asks poll for: room to write, bytes to read.
    short requestPollEventsLocked(bool waitsForRoom) const;

    // The event wait and the receive queue (PosixDeviceEvents.cpp): one
    // wait's state, the step that decides under the lock and the one that
    // reads what poll saw.
    struct EventWait;
    struct WaitStep;
    WaitStep decideWaitLocked(EventWait &wait, uint32_t &fired, int32_t &error);
    std::optional<WaitResult> takeEventPoll(EventWait &wait, const DeviceWaiting::PollSeen &seen,
                                            int32_t &error);
    void pumpLocked();
    void appendReceivedLocked(const char *data, int count, bool &eventChar);
    void armDrainCheckLocked();
    void checkTxEmptyLocked(std::chrono::steady_clock::time_point now);
    void raiseLocked(uint32_t events);
    void notifyLocked();
    // Records the loss and wakes the waiters, so that a wait on another
    // thread ends with it.
    void markLostLocked();

    // The modem lines (PosixDeviceLines.cpp).
    int32_t holdControlLinesLocked(const DeviceControlBlock &dcb);
    int32_t setRtsToggleLocked(bool on);
    void sampleCountersLocked();
    void watchModemLinesLocked();

    struct Counters
    {
        int cts = 0, dsr = 0, rng = 0, dcd = 0, frame = 0, overrun = 0, parity = 0, brk = 0,
            bufOverrun = 0;
    };

    mutable std::mutex m_mutex;
    int m_fd = -1;
    QByteArray m_rxQueue;
    int32_t m_rxCapacity = 4096;
    uint32_t m_mask = 0;
    uint32_t m_events = 0; // occurred, not yet reported by a wait
    uint32_t m_errors = 0; // line errors since the last clearCommError
    DeviceControlBlock m_dcb;
    CommTimeouts m_timeouts;
    bool m_txPending = false; // written, transmit queue not yet seen empty
    int m_drainIntervalMs = 0;
    std::chrono::steady_clock::time_point m_txCheckAt; // when to look at the queue next
    // Wakes a wait for events when the transmit queue is due to be looked at
    // after a write; the write itself wakes nobody (see armDrainCheckLocked).
    int m_drainTimer = -1;
    bool m_drainTimerArmed = false;
    bool m_lost = false; // see isLost(); never cleared while the device is open
    bool m_outputStopped = false; // by SETXOFF, until SETXON
    // RS-485 mode switched on for RTS toggle, and the driver's mode before.
    bool m_rs485Changed = false;
    serial_rs485 m_rs485Before {};
    bool m_hasCounters = true;
    // The kernel tells line changes (TIOCMIWAIT, on the watch's thread), so
    // nobody samples the counters while the device is quiet.
    std::unique_ptr<InterruptibleWait> m_modemWatch;
    bool m_modemWaits = false;
    bool m_countersValid = false;
    Counters m_counters;
    ParityMarks m_marks;
    // Pending requests in the order they were started, and the announced
    // ones that have ended and wait for their notice to be taken.
    std::vector<DeviceRequest *> m_writes;
    std::vector<DeviceRequest *> m_reads;
    std::vector<DeviceRequest *> m_completed;
    bool m_requestsDone = false; // announced requests ended since the last report
    // The staged write (see stageWrite): waiting for the event character, or
    // started by a wait and not yet taken back.
    DeviceRequest *m_staged = nullptr;
    const char *m_stagedData = nullptr;
    int32_t m_stagedCount = 0;
    DeviceRequest *m_stagedStarted = nullptr;
    uint64_t m_stagedWrites = 0;
    // Bytes of the receive queue before the answer boundary, and the staged
    // write that set it; -1 while there is none.
    int32_t m_beforeBoundary = -1;
    uint64_t m_boundarySerial = 0;
    std::vector<int> m_waiters; // wake descriptors of threads waiting on the device
};
