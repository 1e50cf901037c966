// PosixDevice: read and write requests, carried on by whichever thread waits
// on the device, and purging the queues and pending requests.

#include "serial/posix/PosixDevice.h"

#include "serial/posix/DeviceWaiting.h"
#include "serial/posix/WinError.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

using namespace WinComm;
using namespace DeviceWaiting;

DeviceRequest::~DeviceRequest()
{
    if (device)
        device->forgetRequest(*this);
}

int32_t PosixDevice::startWrite(DeviceRequest &request, const char *data, int32_t count,
                                int32_t &atOnce, bool announce)
{
    return startRequest(request, DeviceRequest::Kind::Write, data, nullptr, count, atOnce, announce,
                        false);
}

int32_t PosixDevice::startRead(DeviceRequest &request, char *buffer, int32_t count, int32_t &atOnce,
                               bool announce)
{
    return startRequest(request, DeviceRequest::Kind::Read, nullptr, buffer, count, atOnce,
                        announce, false);
}

void PosixDevice::leaveOtherDevice(DeviceRequest &request)
{
    if (request.device && request.device.get() != this)
        request.device->forgetRequest(request);
}

int32_t PosixDevice::startRequest(DeviceRequest &request, DeviceRequest::Kind kind,
                                  const char *writeData, char *readBuffer, int32_t count,
                                  int32_t &atOnce, bool announce, bool ahead)
{
    atOnce = 0;
    if (count < 0)
        return WinError::InvalidParameter;
    leaveOtherDevice(request);
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    return startRequestLocked(request, kind, writeData, readBuffer, count, atOnce, announce, ahead);
}

int32_t PosixDevice::startRequestLocked(DeviceRequest &request, DeviceRequest::Kind kind,
                                        const char *writeData, char *readBuffer, int32_t count,
                                        int32_t &atOnce, bool announce, bool ahead)
{
    forgetLocked(request);
    // A staged request has it already, and its owner reads it without the
    // lock while the waiting thread starts it.
    if (request.device.get() != this)
        request.device = shared_from_this();
    request.kind = kind;
    request.pending = true;
    request.announce = false;
    request.transferred = 0;
    request.error = 0;
    request.writeData = writeData;
    request.readBuffer = readBuffer;
    request.count = count;
    request.timeouts = m_timeouts;
    request.started = Clock::now();
    request.lastByte = request.started;
    std::vector<DeviceRequest *> &queue = kind == DeviceRequest::Kind::Write ? m_writes : m_reads;
    queue.insert(ahead ? queue.begin() : queue.end(), &request);

    // What the tty takes (or the receive queue holds) now goes at once, on
    // this thread: a request that ends here costs no other thread anything.
    Clock::time_point wakeAt = Clock::time_point::max();
    serveRequestsLocked(request.started, wakeAt);
    if (!request.pending) {
        atOnce = request.transferred;
        return request.error;
    }
    request.announce = announce;
    // The threads that wait on the device take it on from here.
    notifyLocked();
    return 0;
}

int32_t PosixDevice::stageWrite(DeviceRequest &request, const char *data, int32_t count)
{
    if (count <= 0)
        return WinError::InvalidParameter;
    leaveOtherDevice(request);
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    forgetLocked(request);
    request.device = shared_from_this();
    request.kind = DeviceRequest::Kind::Write;
    request.transferred = 0;
    request.error = 0;
    // No wake-up: the event character that starts it wakes the waiter
    // anyway, and one already taken in is still to be reported.
    m_staged = &request;
    m_stagedData = data;
    m_stagedCount = count;
    return 0;
}

bool PosixDevice::takeStaged(DeviceRequest &request)
{
    std::lock_guard lock(m_mutex);
    if (m_staged == &request) {
        m_staged = nullptr;
        return false;
    }
    if (m_stagedStarted != &request)
        return false;
    m_stagedStarted = nullptr;
    return true;
}

uint64_t PosixDevice::stagedWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_stagedWrites;
}

void PosixDevice::endAnswerBoundary(uint64_t serial)
{
    std::lock_guard lock(m_mutex);
    if (m_beforeBoundary >= 0 && m_boundarySerial == serial)
        m_beforeBoundary = -1;
}

void PosixDevice::startStagedLocked()
{
    DeviceRequest &request = *std::exchange(m_staged, nullptr);
    ++m_stagedWrites;
    // Everything taken in so far belongs to the answer that the event
    // character ends; the device's answer to this write comes after it.
    m_beforeBoundary = int32_t(m_rxQueue.size());
    m_boundarySerial = m_stagedWrites;
    int32_t atOnce = 0;
    // An error ends the request at once; its owner reads it as the result.
    startRequestLocked(request, DeviceRequest::Kind::Write, m_stagedData, nullptr, m_stagedCount,
                       atOnce, true, false);
    m_stagedStarted = &request;
}

int32_t PosixDevice::requestResult(DeviceRequest &request, bool wait, int32_t *transferred)
{
    if (transferred)
        *transferred = 0;
    if (!request.device)
        return 0;
    // Keep the device alive for the call, whatever happens to the request.
    const std::shared_ptr<PosixDevice> device = request.device;
    return device->progress(request, wait, transferred);
}

int32_t PosixDevice::progress(DeviceRequest &request, bool wait, int32_t *transferred)
{
    // A caller that has to wait registers before it looks again, so that no
    // wake-up is lost; one whose request has ended (the usual read of bytes
    // already there) never registers.
    std::optional<WaiterScope> waiter;
    bool mustWait = false;
    for (;;) {
        if (mustWait && !waiter)
            waiter.emplace(*this);
        PollPlan plan;
        {
            std::lock_guard lock(m_mutex);
            if (waiter)
                waiter->reset();
            bool waitsForRoom = false;
            const Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = Clock::time_point::max();
            if (request.pending)
                waitsForRoom = serveRequestsLocked(now, wakeAt);
            if (!request.pending) {
                if (transferred)
                    *transferred = request.transferred;
                return request.error;
            }
            if (!wait)
                return WinError::IoIncomplete;
            if (!waiter) {
                mustWait = true;
                continue;
            }
            plan.tty = m_fd;
            plan.events = requestPollEventsLocked(waitsForRoom);
            if (wakeAt != Clock::time_point::max())
                plan.timeoutMs = remainingMs(now, wakeAt);
        }

        const PollSeen seen = waiter->poll(plan);
        if (seen.tty & (POLLHUP | POLLERR | POLLNVAL)) {
            // The device went away or hung up: the next pass ends the
            // requests, a read with what it has, a write with what it sent
            // or the device's error.
            std::lock_guard lock(m_mutex);
            if (m_fd >= 0 && (seen.tty & (POLLHUP | POLLERR)))
                markLostLocked();
            else if (request.pending)
                finishLocked(request, WinError::InvalidHandle);
        }
    }
}

bool PosixDevice::serveRequestsLocked(Clock::time_point now, Clock::time_point &wakeAt)
{
    // In the order they were started: a write behind another waits for it,
    // a read behind another finds the bytes taken by the one before.
    while (!m_writes.empty() && stepWriteLocked(*m_writes.front(), now, wakeAt)) { }
    while (!m_reads.empty() && stepReadLocked(*m_reads.front(), now, wakeAt)) { }
    return !m_writes.empty();
}

short PosixDevice::requestPollEventsLocked(bool waitsForRoom) const
{
    short events = waitsForRoom ? POLLOUT : 0;
    // A full queue takes nothing more from the tty until a reader makes room.
    if (!m_reads.empty() && m_rxQueue.size() < m_rxCapacity)
        events |= POLLIN;
    return events;
}

// Writes what the tty takes now and applies the write time limit; true when
// the request has completed.
bool PosixDevice::stepWriteLocked(DeviceRequest &request, Clock::time_point now,
                                  Clock::time_point &wakeAt)
{
    if (m_lost) {
        finishLocked(request, request.transferred > 0 ? 0 : WinError::IoDevice);
        return true;
    }
    while (request.transferred < request.count) {
        const ssize_t n = ::write(m_fd, request.writeData + request.transferred,
                                  size_t(request.count - request.transferred));
        if (n > 0) {
            request.transferred += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // A tty that refuses bytes has gone (EIO after a hang-up, ENODEV,
        // ...); no later write would do better.
        finishLocked(request, n < 0 ? WinError::fromErrno(errno) : WinError::IoDevice);
        markLostLocked();
        return true;
    }
    if (request.transferred == request.count) {
        finishLocked(request, 0);
        return true;
    }
    const uint64_t limit
        = uint64_t(request.timeouts.WriteTotalTimeoutMultiplier) * uint64_t(request.count)
        + request.timeouts.WriteTotalTimeoutConstant;
    if (limit != 0) {
        const Clock::time_point end = after(request.started, limit);
        if (now >= end) {
            // Time is up: what is not sent is dropped.
            finishLocked(request, 0);
            return true;
        }
        wakeAt = std::min(wakeAt, end);
    }
    return false;
}

// Takes queued bytes into the request and applies the read time limits; true
// when the request has completed. `wakeAt` is lowered to when a limit next
// expires.
bool PosixDevice::stepReadLocked(DeviceRequest &request, Clock::time_point now,
                                 Clock::time_point &wakeAt)
{
    // The tty is asked only for what the receive queue cannot give: a read
    // of bytes already taken (the usual read of an answer the event wait has
    // seen) costs no system call.
    if (m_rxQueue.size() < request.count - request.transferred)
        pumpLocked();
    const int32_t take = std::min<int32_t>(request.count - request.transferred, m_rxQueue.size());
    if (take > 0) {
        const bool wasFull = m_rxQueue.size() >= m_rxCapacity;
        std::copy_n(m_rxQueue.constData(), take, request.readBuffer + request.transferred);
        m_rxQueue.remove(0, take);
        if (m_beforeBoundary >= 0)
            m_beforeBoundary = std::max(0, m_beforeBoundary - take);
        request.transferred += take;
        request.lastByte = now;
        // Only a full queue keeps a waiter from taking bytes from the tty.
        if (wasFull)
            notifyLocked();
    }
    if (request.transferred == request.count) {
        finishLocked(request, 0);
        return true;
    }

    const CommTimeouts &t = request.timeouts;
    // Interval MAXDWORD with no total limit: return at once with what is there.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0
        && t.ReadTotalTimeoutConstant == 0) {
        finishLocked(request, 0);
        return true;
    }
    // Interval and multiplier MAXDWORD, a constant limit: return as soon as
    // anything is there, or empty-handed when the constant expires.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD
        && t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
        const Clock::time_point end = after(request.started, t.ReadTotalTimeoutConstant);
        if (request.transferred > 0 || now >= end) {
            finishLocked(request, 0);
            return true;
        }
        wakeAt = std::min(wakeAt, end);
        return false;
    }
    // Otherwise a total limit (multiplier per byte plus constant; none when
    // both are 0) and a limit between bytes once the first has come (none
    // when 0).
    const uint64_t total = uint64_t(t.ReadTotalTimeoutMultiplier) * uint64_t(request.count)
        + t.ReadTotalTimeoutConstant;
    Clock::time_point next = Clock::time_point::max();
    if (total != 0) {
        next = after(request.started, total);
        if (now >= next) {
            finishLocked(request, 0);
            return true;
        }
    }
    if (t.ReadIntervalTimeout != 0 && request.transferred > 0) {
        const Clock::time_point intervalEnd = after(request.lastByte, t.ReadIntervalTimeout);
        if (now >= intervalEnd) {
            finishLocked(request, 0);
            return true;
        }
        next = std::min(next, intervalEnd);
    }
    if (m_lost) {
        finishLocked(request, 0);
        return true;
    }
    wakeAt = std::min(wakeAt, next);
    return false;
}

void PosixDevice::finishLocked(DeviceRequest &request, int32_t error)
{
    request.pending = false;
    request.error = error;
    std::erase(request.kind == DeviceRequest::Kind::Write ? m_writes : m_reads, &request);
    if (request.kind == DeviceRequest::Kind::Write && request.transferred > 0)
        armDrainCheckLocked();
    if (request.announce) {
        request.announce = false;
        m_completed.push_back(&request);
        m_requestsDone = true;
        notifyLocked();
    }
}

// Ends the pending requests of a kind as aborted, without notice, and drops
// the notices of that kind not yet taken.
void PosixDevice::abortLocked(DeviceRequest::Kind kind)
{
    std::vector<DeviceRequest *> &pending = kind == DeviceRequest::Kind::Write ? m_writes : m_reads;
    for (DeviceRequest *request : pending) {
        request->pending = false;
        request->announce = false;
        request->error = WinError::OperationAborted;
    }
    pending.clear();
    std::erase_if(m_completed, [kind](const DeviceRequest *r) { return r->kind == kind; });
    // A staged write not yet started is aborted with them: it never starts.
    if (kind == DeviceRequest::Kind::Write)
        m_staged = nullptr;
}

void PosixDevice::forgetRequest(DeviceRequest &request)
{
    std::lock_guard lock(m_mutex);
    forgetLocked(request);
}

void PosixDevice::forgetLocked(DeviceRequest &request)
{
    if (request.pending) {
        request.pending = false;
        request.announce = false;
        request.error = WinError::OperationAborted;
    }
    std::erase(m_writes, &request);
    std::erase(m_reads, &request);
    std::erase(m_completed, &request);
    if (m_staged == &request)
        m_staged = nullptr;
    if (m_stagedStarted == &request)
        m_stagedStarted = nullptr;
}

DeviceRequest *PosixDevice::takeCompleted()
{
    std::lock_guard lock(m_mutex);
    if (m_completed.empty())
        return nullptr;
    DeviceRequest *request = m_completed.front();
    m_completed.erase(m_completed.begin());
    return request;
}

int32_t PosixDevice::purgeComm(uint32_t flags)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    if (flags & PURGE_TXABORT)
        abortLocked(DeviceRequest::Kind::Write);
    if (flags & PURGE_RXABORT)
        abortLocked(DeviceRequest::Kind::Read);
    int32_t error = 0;
    if ((flags & PURGE_TXCLEAR) && ::tcflush(m_fd, TCOFLUSH) < 0)
        error = WinError::fromErrno(errno);
    if (flags & PURGE_RXCLEAR) {
        if (::tcflush(m_fd, TCIFLUSH) < 0 && error == 0)
            error = WinError::fromErrno(errno);
        m_rxQueue.clear();
        m_beforeBoundary = -1;
        m_marks.reset();
    }
    notifyLocked();
    return error;
}

int32_t PosixDevice::transmitCommChar(char ch)
{
    // Ahead of the writes still pending: the tty gets it before their bytes
    // that it has not taken yet.
    DeviceRequest request;
    int32_t atOnce = 0;
    if (const int32_t error
        = startRequest(request, DeviceRequest::Kind::Write, &ch, nullptr, 1, atOnce, false, true))
        return error;
    int32_t sent = 0;
    if (const int32_t error = requestResult(request, true, &sent))
        return error;
    return sent == 1 ? 0 : WinError::CounterTimeout;
}
