#include "serial/posix/DeviceWaiting.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Without a wake descriptor a waiter falls back to looking this often.
constexpr int fallbackIntervalMs = 50;

// Each thread that waits on a device owns one eventfd, by which the device
// wakes it when its state changes (bytes taken, room made, events, abort).
class ThreadWake
{
public:
    ThreadWake()
        : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    { }
    ~ThreadWake()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ThreadWake(const ThreadWake &) = delete;
    ThreadWake &operator=(const ThreadWake &) = delete;
    const int fd;
};

} // namespace

namespace DeviceWaiting {

int remainingMs(Clock::time_point now, Clock::time_point until)
{
    if (until <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return ms > INT_MAX ? INT_MAX : int(ms);
}

int shorter(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

Clock::time_point after(Clock::time_point from, uint64_t ms)
{
    // Limits near MAXDWORD are some 49 days; clamp far beyond any wait.
    constexpr uint64_t cap = uint64_t(1) << 40;
    return from + std::chrono::milliseconds(std::min(ms, cap));
}

int threadWakeFd()
{
    thread_local ThreadWake wake;
    return wake.fd;
}

} // namespace DeviceWaiting

PosixDevice::WaiterScope::WaiterScope(PosixDevice &device)
    : m_device(device)
    , m_fd(DeviceWaiting::threadWakeFd())
{
    if (m_fd < 0)
        return;
    std::lock_guard lock(m_device.m_mutex);
    m_device.m_waiters.push_back(m_fd);
}

PosixDevice::WaiterScope::~WaiterScope()
{
    if (m_fd < 0)
        return;
    std::lock_guard lock(m_device.m_mutex);
    auto &w = m_device.m_waiters;
    const auto it = std::find(w.begin(), w.end(), m_fd);
    if (it != w.end())
        w.erase(it);
}

void PosixDevice::WaiterScope::reset() const
{
    // One read takes the whole count of an eventfd and sets it to zero.
    uint64_t value;
    if (m_fd >= 0)
        while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) { }
}

int PosixDevice::WaiterScope::pollLimit(int timeoutMs) const
{
    return m_fd >= 0 ? timeoutMs : DeviceWaiting::shorter(timeoutMs, fallbackIntervalMs);
}

DeviceWaiting::PollSeen PosixDevice::WaiterScope::poll(const DeviceWaiting::PollPlan &plan,
                                                       std::array<int, 2> others) const
{
    pollfd fds[4] = {{plan.tty, plan.events, 0},
                     {m_fd, POLLIN, 0},
                     {others[0], POLLIN, 0},
                     {others[1], POLLIN, 0}};
    DeviceWaiting::PollSeen seen;
    seen.ready = ::poll(fds, 4, pollLimit(plan.timeoutMs));
    if (seen.ready < 0) {
        seen.error = errno;
        return seen;
    }
    seen.tty = fds[0].revents;
    seen.woken = fds[1].revents & POLLIN;
    seen.readable = {bool(fds[2].revents & POLLIN), bool(fds[3].revents & POLLIN)};
    return seen;
}
