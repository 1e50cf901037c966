// PosixDevice: waiting for events, and the receive queue that the bytes
// taken from the tty go to, with the receive-side events they raise.

#include "serial/posix/PosixDevice.h"

#include "serial/posix/DeviceWaiting.h"
#include "serial/posix/WinError.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace WinComm;
using namespace DeviceWaiting;

namespace {

// While output is still in the driver, a wait for the transmit queue to
// drain looks at it after this long at first, then less and less often (a
// handshake may hold the output for long); devices with line counters but
// without the kernel's wait for line changes are sampled this often while a
// wait watches line events (their changes wake nobody).
constexpr int firstDrainIntervalMs = 5;
constexpr int lastDrainIntervalMs = 200;
constexpr int counterIntervalMs = 50;

constexpr uint32_t lineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

bool stopped(int stopFd)
{
    pollfd stop = {stopFd, POLLIN, 0};
    return stopFd >= 0 && ::poll(&stop, 1, 0) > 0;
}

} // namespace

// One wait for events: what it was asked for, and what its polls have seen.
struct PosixDevice::EventWait
{
    const int stopFd;
    const bool reportRequests;
    const int32_t timeoutMs;
    const Clock::time_point deadline;
    bool polled = false; // once polled, a stop is seen by the poll itself
    bool ttyReadable = false; // by the last poll
    bool woken = false; // by the last poll
    bool sawHangUp = false; // by any poll
    bool stagedStarted = false; // this wait has started the staged write
};

// The decision taken under the lock: a result now, or what to poll for how
// long.
struct PosixDevice::WaitStep
{
    std::optional<WaitResult> result;
    PollPlan plan;
};

// One wait goes round these steps until one of them has its result:
//  1. The wake descriptor is emptied, if the last poll saw it set. Emptied
//     before the state is looked at, so a change made after it sets it again
//     and no wake-up is lost; emptied only once seen set, so a wake-up left
//     over from an earlier wait costs one more round, not a system call on
//     every wait.
//  2. Under the device lock (decideWaitLocked) the state is brought up to
//     date: the bytes in the tty are taken (only once poll has seen them; a
//     fresh wait sees them at its first poll), a hang-up the poll saw is
//     recorded as the loss, the line counters are sampled, the pending
//     requests are carried on, the transmit queue is looked at when due.
//  3. Still under the lock it decides: events of the mask (or announced
//     requests that ended) are the result, else a loss or a closed device;
//     a stop signalled before the first poll wins over a result already
//     there. Without a result it names the descriptors and the time-out.
//  4. The lock is let go and the one poll of the device layer
//     (WaiterScope::poll) waits on the tty, the wake descriptor, the drain
//     timer and the stop descriptor, no longer than the caller's time-out.
//  5. What poll saw (takeEventPoll) may end the wait by itself: the stop, a
//     failed poll, a closed descriptor, the time-out. Everything else is
//     taken in the next round.
// The lock is held as briefly as possible: the event thread comes back to
// this wait while the GUI thread runs the dispatch of the last one, and both
// want it.
PosixDevice::WaitResult PosixDevice::waitCommEvent(uint32_t &fired, int stopFd, int32_t timeoutMs,
                                                   int32_t &error, bool reportRequests)
{
    fired = 0;
    error = 0;
    EventWait wait {stopFd, reportRequests, timeoutMs,
                    after(Clock::now(), timeoutMs < 0 ? 0 : uint64_t(timeoutMs))};
    WaiterScope waiter(*this);
    for (;;) {
        if (wait.woken)
            waiter.reset();
        WaitStep step;
        {
            std::lock_guard lock(m_mutex);
            step = decideWaitLocked(wait, fired, error);
        }
        if (step.result)
            return *step.result;
        if (timeoutMs >= 0) {
            const int left = remainingMs(Clock::now(), wait.deadline);
            if (left == 0 && timeoutMs > 0)
                return WaitResult::TimedOut;
            step.plan.timeoutMs = shorter(step.plan.timeoutMs, left);
        }
        const PollSeen seen = waiter.poll(step.plan, {m_drainTimer, stopFd});
        if (const std::optional<WaitResult> result = takeEventPoll(wait, seen, error))
            return *result;
    }
}

// Steps 2 and 3 of a wait (see waitCommEvent).
PosixDevice::WaitStep PosixDevice::decideWaitLocked(EventWait &wait, uint32_t &fired,
                                                    int32_t &error)
{
    if (m_fd < 0) {
        error = WinError::InvalidHandle;
        return {WaitResult::Failed, {}};
    }
    if (wait.ttyReadable)
        pumpLocked();
    // A hang-up ends the pending requests (and fails the wait) once the
    // bytes before it are taken.
    if (wait.sawHangUp)
        markLostLocked();
    // The answer has ended: the staged write goes now, before the hand-over
    // and before anything else this wait looks at (once it has polled; a
    // stop signalled before its first poll wins over a result). A write
    // still pending (a long request that the answer overtook) keeps it
    // staged: its owner writes it in turn.
    if (wait.reportRequests && wait.polled && m_staged && (m_events & m_mask & EV_RXFLAG)
        && m_writes.empty() && !m_lost) {
        startStagedLocked();
        wait.stagedStarted = true;
    }
    sampleCountersLocked();
    const Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = Clock::time_point::max();
    const bool waitsForRoom = serveRequestsLocked(now, wakeAt);
    // The transmit queue is looked at when it is due, or along with other
    // events so that they go out in one completed wait.
    const bool requestsDone = wait.reportRequests && m_requestsDone;
    if (m_txPending && ((m_events & m_mask) || requestsDone || now >= m_txCheckAt))
        checkTxEmptyLocked(now);

    const bool ends = (m_events & m_mask) || requestsDone || m_lost;
    if (ends && !wait.polled && stopped(wait.stopFd))
        return {WaitResult::Stopped, {}};
    if ((m_events & m_mask) || requestsDone) {
        fired = m_events & m_mask;
        m_events &= ~fired;
        if (requestsDone) {
            fired |= RequestsCompleted;
            m_requestsDone = false;
        }
        // An event character seen before the first poll starts the staged
        // write here.
        if ((fired & EV_RXFLAG) && wait.reportRequests && m_staged && m_writes.empty() && !m_lost) {
            startStagedLocked();
            wait.stagedStarted = true;
        }
        if (wait.stagedStarted)
            fired |= StagedWriteStarted;
        return {WaitResult::Fired, {}};
    }
    if (m_lost) {
        error = WinError::IoDevice;
        return {WaitResult::Failed, {}};
    }

    WaitStep step;
    step.plan.tty = m_fd;
    // A full queue takes nothing more from the tty until a reader makes
    // room (and wakes us); a pending write waits for room.
    step.plan.events
        = short((m_rxQueue.size() < m_rxCapacity ? POLLIN : 0) | (waitsForRoom ? POLLOUT : 0));
    if (wakeAt != Clock::time_point::max())
        step.plan.timeoutMs = remainingMs(now, wakeAt);
    if (m_txPending)
        step.plan.timeoutMs = shorter(step.plan.timeoutMs, remainingMs(now, m_txCheckAt));
    if (m_hasCounters && !m_modemWaits && (m_mask & lineEvents))
        step.plan.timeoutMs = shorter(step.plan.timeoutMs, counterIntervalMs);
    return step;
}

// Step 5 of a wait (see waitCommEvent): the result that what poll saw gives
// by itself, if any; the rest is recorded for the next round.
std::optional<PosixDevice::WaitResult>
PosixDevice::takeEventPoll(EventWait &wait, const PollSeen &seen, int32_t &error)
{
    wait.polled = true;
    wait.ttyReadable = seen.tty & (POLLIN | POLLHUP | POLLERR);
    wait.woken = seen.woken;
    if (seen.readable[0]) {
        // The drain timer has fired: the transmit queue is looked at in the
        // next round.
        uint64_t expirations;
        [[maybe_unused]] const ssize_t got = ::read(m_drainTimer, &expirations, sizeof expirations);
        std::lock_guard lock(m_mutex);
        m_drainTimerArmed = false;
    }
    if (seen.ready < 0 && seen.error != EINTR) {
        error = WinError::fromErrno(seen.error);
        return WaitResult::Failed;
    }
    if (seen.readable[1])
        return WaitResult::Stopped;
    if (seen.tty & POLLNVAL) {
        error = WinError::InvalidHandle;
        return WaitResult::Failed;
    }
    // A hang-up fails the wait once the bytes before it and their events are
    // taken (also when the queue is full and nothing more is taken).
    if (seen.tty & (POLLHUP | POLLERR))
        wait.sawHangUp = true;
    if (seen.ready == 0 && wait.timeoutMs == 0)
        return WaitResult::TimedOut;
    if (seen.ready == 0 && wait.timeoutMs > 0 && remainingMs(Clock::now(), wait.deadline) == 0)
        return WaitResult::TimedOut;
    return std::nullopt;
}

// Moves what the tty has into the receive queue, up to its size, and records
// the receive-side events of the bytes taken.
void PosixDevice::pumpLocked()
{
    if (m_fd < 0)
        return;
    const int before = m_rxQueue.size();
    bool eventChar = false;
    char chunk[512];
    for (;;) {
        const int room = m_rxCapacity - m_rxQueue.size();
        if (room <= 0)
            break;
        const size_t wanted = std::min<size_t>(size_t(room), sizeof chunk);
        const ssize_t n = ::read(m_fd, chunk, wanted);
        if (n > 0) {
            appendReceivedLocked(chunk, int(n), eventChar);
            // Less than asked for: the tty has nothing more now, and asking
            // again only to hear so costs a system call. Whatever comes
            // later makes the tty readable again.
            if (size_t(n) < wanted)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // End of file (a hung-up tty; with VMIN 1 a live one never reads 0)
        // or an error (EIO: the other side of a pseudo-terminal closed; ENXIO,
        // ENODEV: the device is gone): the device is lost.
        markLostLocked();
        break;
    }
    const int after = m_rxQueue.size();
    if (after > before) {
        notifyLocked(); // a reader may be waiting for these, whatever the mask
        uint32_t events = EV_RXCHAR;
        if (eventChar)
            events |= EV_RXFLAG;
        const int threshold = int(int64_t(m_rxCapacity) * 8 / 10);
        if (before < threshold && after >= threshold)
            events |= EV_RX80FULL;
        raiseLocked(events);
    }
}

void PosixDevice::appendReceivedLocked(const char *data, int count, bool &eventChar)
{
    const bool replacing = (m_dcb.Flags & DCB_PARITY) && (m_dcb.Flags & DCB_ERROR_CHAR);
    const bool discardNull = m_dcb.Flags & DCB_NULL;
    bool errored = false;
    auto take = [&](char c, bool marked) {
        if (marked) {
            errored = true;
            if (replacing)
                c = m_dcb.ErrorChar;
        }
        if (discardNull && c == 0)
            return;
        if (c == m_dcb.EvtChar)
            eventChar = true;
        m_rxQueue.append(c);
    };
    // Checking parity, the tty marks what it received with an error (see
    // setCommState); otherwise the bytes come as they are.
    if (m_dcb.Flags & DCB_PARITY) {
        m_marks.strip(data, count, take);
    } else {
        for (int i = 0; i < count; ++i)
            take(data[i], false);
    }
    // A driver with line counters tells parity and framing errors apart
    // (sampleCountersLocked); without them a marked byte is all there is.
    if (errored && !m_hasCounters) {
        m_errors |= CE_RXPARITY;
        raiseLocked(EV_ERR);
    }
}

// Bytes have been written: the transmit queue is watched until it drains.
// A write does not wake the event wait at once: waking it for every request
// costs a thread switch, and mostly a hand-over to the GUI thread of its own
// for the transmit-empty event alone. The wait looks at the transmit queue on
// whatever wakes it next (usually the answer, so both go in one hand-over),
// and this timer makes sure it does so within the first drain interval even
// when nothing else happens.
void PosixDevice::armDrainCheckLocked()
{
    m_txPending = true;
    m_drainIntervalMs = firstDrainIntervalMs;
    m_txCheckAt = Clock::now() + std::chrono::milliseconds(firstDrainIntervalMs);
    if (m_drainTimer < 0) {
        notifyLocked();
        return;
    }
    // Armed already, it wakes the wait no later than now; the wait then
    // looks at m_txCheckAt and waits the rest itself.
    if (m_drainTimerArmed)
        return;
    itimerspec due {};
    due.it_value.tv_nsec = long(firstDrainIntervalMs) * 1000000;
    if (::timerfd_settime(m_drainTimer, 0, &due, nullptr) == 0)
        m_drainTimerArmed = true;
    else
        notifyLocked();
}

// The transmit queue has drained once the driver holds no more output; while
// it has not, it is looked at again after a growing pause (a handshake may
// hold the output for long).
void PosixDevice::checkTxEmptyLocked(Clock::time_point now)
{
    if (!m_txPending)
        return;
    int outQueue = 0;
    if ((m_mask & EV_TXEMPTY) && ::ioctl(m_fd, TIOCOUTQ, &outQueue) == 0 && outQueue > 0) {
        m_txCheckAt = now + std::chrono::milliseconds(m_drainIntervalMs);
        m_drainIntervalMs = std::min(m_drainIntervalMs * 2, lastDrainIntervalMs);
        return;
    }
    m_txPending = false;
    raiseLocked(EV_TXEMPTY);
}

void PosixDevice::raiseLocked(uint32_t events)
{
    const uint32_t masked = events & m_mask;
    if (masked == 0)
        return;
    m_events |= masked;
    notifyLocked();
}

void PosixDevice::markLostLocked()
{
    if (m_lost)
        return;
    m_lost = true;
    notifyLocked();
}

void PosixDevice::notifyLocked()
{
    const uint64_t one = 1;
    // The calling thread looks at the state itself before it next waits.
    const int self = threadWakeFd();
    for (int fd : m_waiters) {
        if (fd == self)
            continue;
        // A full counter already wakes its waiter.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}
