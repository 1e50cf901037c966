// PosixDevice: read and write requests, which make progress on the thread
// that asks for their result, and purging the queues and pending requests.

#include "serial/posix/PosixDevice.h"

#include "serial/posix/DeviceWaiting.h"
#include "serial/posix/WinError.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace WinComm;
using namespace DeviceWaiting;

int32_t PosixDevice::startWrite(DeviceRequest &request, const char *data, int32_t count)
{
    return startRequest(request, DeviceRequest::Kind::Write, data, nullptr, count);
}

int32_t PosixDevice::startRead(DeviceRequest &request, char *buffer, int32_t count)
{
    return startRequest(request, DeviceRequest::Kind::Read, nullptr, buffer, count);
}

int32_t PosixDevice::startRequest(DeviceRequest &request, DeviceRequest::Kind kind,
                                  const char *writeData, char *readBuffer, int32_t count)
{
    if (count < 0)
        return WinError::InvalidParameter;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return WinError::InvalidHandle;
        request.device = shared_from_this();
        request.kind = kind;
        request.pending = true;
        request.transferred = 0;
        request.error = 0;
        request.writeData = writeData;
        request.readBuffer = readBuffer;
        request.count = count;
        request.abortGeneration
            = kind == DeviceRequest::Kind::Write ? m_writeAbortGeneration : m_readAbortGeneration;
        request.timeouts = m_timeouts;
        request.started = Clock::now();
        request.lastByte = request.started;
    }
    const int32_t result = progress(request, false);
    return result == WinError::IoIncomplete ? 0 : result;
}

int32_t PosixDevice::requestResult(DeviceRequest &request, bool wait)
{
    if (!request.pending || !request.device)
        return request.error;
    // Keep the device alive for the call, whatever happens to the request.
    const std::shared_ptr<PosixDevice> device = request.device;
    return device->progress(request, wait);
}

int32_t PosixDevice::progress(DeviceRequest &request, bool wait)
{
    std::optional<WaiterScope> waiter;
    if (wait)
        waiter.emplace(*this);
    const bool writing = request.kind == DeviceRequest::Kind::Write;
    for (;;) {
        int fd = -1;
        int pollMs = -1;
        {
            std::lock_guard lock(m_mutex);
            if (waiter)
                waiter->reset();
            if (!request.pending)
                return request.error;
            const uint64_t generation = writing ? m_writeAbortGeneration : m_readAbortGeneration;
            if (m_fd < 0 || request.abortGeneration != generation) {
                finishLocked(request, WinError::OperationAborted);
                return request.error;
            }

            const Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = Clock::time_point::max();
            if (writing) {
                if (stepWriteLocked(request))
                    return request.error;
                const uint64_t limit = uint64_t(request.timeouts.WriteTotalTimeoutMultiplier)
                        * uint64_t(request.count)
                    + request.timeouts.WriteTotalTimeoutConstant;
                if (limit != 0) {
                    wakeAt = after(request.started, limit);
                    if (now >= wakeAt) {
                        // Time is up: what is not sent is dropped.
                        finishLocked(request, 0);
                        return 0;
                    }
                }
            } else if (stepReadLocked(request, now, wakeAt)) {
                return request.error;
            }

            if (!wait)
                return WinError::IoIncomplete;
            fd = m_fd;
            if (wakeAt != Clock::time_point::max())
                pollMs = remainingMs(now, wakeAt);
        }

        pollMs = waiter->pollLimit(pollMs);
        pollfd fds[2] = {{fd, short(writing ? POLLOUT : POLLIN), 0}, {waiter->fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, pollMs);
        if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The device went away or hung up: a read ends with what it has,
            // a write with what it sent or the device's error.
            std::lock_guard lock(m_mutex);
            if (!request.pending)
                return request.error;
            if (m_fd >= 0 && (fds[0].revents & (POLLHUP | POLLERR)))
                markLostLocked();
            if (writing) {
                if (stepWriteLocked(request))
                    return request.error;
                finishLocked(request, request.transferred > 0 ? 0 : WinError::IoDevice);
            } else {
                Clock::time_point unused;
                if (stepReadLocked(request, Clock::now(), unused))
                    return request.error;
                finishLocked(request, 0);
            }
            return request.error;
        }
    }
}

// Writes what the tty takes now; true when the request has completed.
bool PosixDevice::stepWriteLocked(DeviceRequest &request)
{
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
            return false;
        // A tty that refuses bytes has gone (EIO after a hang-up, ENODEV,
        // ...); no later write would do better.
        finishLocked(request, n < 0 ? WinError::fromErrno(errno) : WinError::IoDevice);
        markLostLocked();
        return true;
    }
    finishLocked(request, 0);
    return true;
}

// Takes queued bytes into the request and applies the read time limits; true
// when the request has completed. `wakeAt` is when a limit next expires.
bool PosixDevice::stepReadLocked(DeviceRequest &request, Clock::time_point now,
                                 Clock::time_point &wakeAt)
{
    pumpLocked();
    const int32_t take = std::min<int32_t>(request.count - request.transferred, m_rxQueue.size());
    if (take > 0) {
        const bool wasFull = m_rxQueue.size() >= m_rxCapacity;
        std::copy_n(m_rxQueue.constData(), take, request.readBuffer + request.transferred);
        m_rxQueue.remove(0, take);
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
        wakeAt = after(request.started, t.ReadTotalTimeoutConstant);
        if (request.transferred > 0 || now >= wakeAt) {
            finishLocked(request, 0);
            return true;
        }
        return false;
    }
    // Otherwise a total limit (multiplier per byte plus constant; none when
    // both are 0) and a limit between bytes once the first has come (none
    // when 0).
    const uint64_t total = uint64_t(t.ReadTotalTimeoutMultiplier) * uint64_t(request.count)
        + t.ReadTotalTimeoutConstant;
    if (total != 0) {
        wakeAt = after(request.started, total);
        if (now >= wakeAt) {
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
        wakeAt = std::min(wakeAt, intervalEnd);
    }
    if (m_lost) {
        finishLocked(request, 0);
        return true;
    }
    return false;
}

void PosixDevice::finishLocked(DeviceRequest &request, int32_t error)
{
    request.pending = false;
    request.error = error;
    if (request.kind == DeviceRequest::Kind::Write && request.transferred > 0)
        armDrainCheckLocked();
}

int32_t PosixDevice::purgeComm(uint32_t flags)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return WinError::InvalidHandle;
    if (flags & PURGE_TXABORT)
        ++m_writeAbortGeneration;
    if (flags & PURGE_RXABORT)
        ++m_readAbortGeneration;
    int32_t error = 0;
    if ((flags & PURGE_TXCLEAR) && ::tcflush(m_fd, TCOFLUSH) < 0)
        error = WinError::fromErrno(errno);
    if (flags & PURGE_RXCLEAR) {
        if (::tcflush(m_fd, TCIFLUSH) < 0 && error == 0)
            error = WinError::fromErrno(errno);
        m_rxQueue.clear();
        m_markState = 0;
    }
    notifyLocked();
    return error;
}

int32_t PosixDevice::transmitCommChar(char ch)
{
    DeviceRequest request;
    if (const int32_t error = startWrite(request, &ch, 1))
        return error;
    if (const int32_t error = requestResult(request, true))
        return error;
    return request.transferred == 1 ? 0 : WinError::CounterTimeout;
}
