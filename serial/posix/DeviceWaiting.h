#pragma once

#include "serial/posix/PosixDevice.h"

#include <chrono>
#include <cstdint>

// How threads wait on a PosixDevice: the arithmetic of time limits and poll
// time-outs, and the wake descriptor each waiting thread owns.
namespace DeviceWaiting {

using Clock = std::chrono::steady_clock;

// Milliseconds from `now` until `until`, rounded up; 0 once it has passed.
int remainingMs(Clock::time_point now, Clock::time_point until);
// The shorter of two poll time-outs, where negative means none.
int shorter(int a, int b);
// `ms` after `from`; limits near MAXDWORD are clamped far beyond any wait.
Clock::time_point after(Clock::time_point from, uint64_t ms);
// The calling thread's wake descriptor (an eventfd), by which a device wakes
// it when its state changes; -1 when none could be made.
int threadWakeFd();

} // namespace DeviceWaiting

// Registers the calling thread's wake descriptor with the device for the life
// of one wait.
class PosixDevice::WaiterScope
{
public:
    explicit WaiterScope(PosixDevice &device);
    ~WaiterScope();
    WaiterScope(const WaiterScope &) = delete;
    WaiterScope &operator=(const WaiterScope &) = delete;

    int fd() const { return m_fd; }
    // Called before the state is examined: any change after that sets the
    // descriptor again.
    void reset() const;
    // The poll time-out for a wait of `timeoutMs`: without a wake descriptor
    // the waiter looks at the device now and then by itself.
    int pollLimit(int timeoutMs) const;

private:
    PosixDevice &m_device;
    const int m_fd;
};
