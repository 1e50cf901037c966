#pragma once

#include "serial/posix/PosixDevice.h"

#include <array>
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

// What a waiting thread polls the tty for, and for how long (negative: no
// limit).
struct PollPlan
{
    int tty = -1;
    short events = 0;
    int timeoutMs = -1;
};

// What one poll saw.
struct PollSeen
{
    int ready = 0; // poll's result: 0 after the time-out, -1 when it failed
    int error = 0; // errno of a failed poll
    short tty = 0; // the tty's returned events
    bool woken = false; // the waiter's wake descriptor is set
    std::array<bool, 2> readable {}; // the other descriptors, in the order given
};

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
    // The one poll of every wait on the device: the tty as planned, the wake
    // descriptor, and `others` for reading (negative: not polled), within
    // the plan's time-out as pollLimit bounds it.
    DeviceWaiting::PollSeen poll(const DeviceWaiting::PollPlan &plan,
                                 std::array<int, 2> others = {-1, -1}) const;

private:
    PosixDevice &m_device;
    const int m_fd;
};
