// The helper thread that makes a blocking call again and again (the kernel's
// wait for modem-line changes on a UART, which a pseudo-terminal refuses),
// shown here on a pipe whose read blocks the same way.

#include "serial/posix/InterruptibleWait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pipe read as the blocking call, counting calls and the results handed on.
struct BlockingRead
{
    int fds[2] = {-1, -1};
    std::atomic<int> calls = 0;
    std::atomic<int> results = 0;
    std::atomic<int> lastError = -1;
    bool goOn = true;

    BlockingRead() { EXPECT_EQ(::pipe(fds), 0); }
    ~BlockingRead()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    InterruptibleWait::Wait wait()
    {
        return [this] {
            ++calls;
            char byte;
            return ::read(fds[0], &byte, 1) < 0 ? errno : 0;
        };
    }
    InterruptibleWait::Result result()
    {
        return [this](int error) {
            lastError = error;
            ++results;
            return goOn;
        };
    }
};

// Waits (without running any loop: the helper needs none) until pred holds.
bool waitFor(const std::function<bool()> &pred)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Ends the helper on another thread; false when it does not end in time
// (it is then left behind, blocked, with the thread that tried).
bool endsInTime(std::unique_ptr<InterruptibleWait> helper)
{
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread ender([helper = std::move(helper), ended]() mutable {
        helper.reset();
        ended->set_value();
    });
    if (done.wait_for(10s) != std::future_status::ready) {
        ender.detach();
        return false;
    }
    ender.join();
    return true;
}

// A helper that ends in time when the test ends, however it ends.
struct Helper
{
    std::unique_ptr<InterruptibleWait> wait;
    Helper(InterruptibleWait::Wait call, InterruptibleWait::Result result)
        : wait(std::make_unique<InterruptibleWait>(std::move(call), std::move(result)))
    { }
    ~Helper()
    {
        if (wait) {
            EXPECT_TRUE(endsInTime(std::move(wait)));
        }
    }
};

TEST(InterruptibleWait, BlockedCallIsEndedRestartedAndHandsOnItsResults)
{
    ASSERT_TRUE(InterruptibleWait::available());
    BlockingRead read;
    Helper helper(read.wait(), read.result());
    ASSERT_TRUE(waitFor([&] { return read.calls == 1; }));

    // A call that ends hands its result on, and the next call begins.
    ASSERT_EQ(::write(read.fds[1], "x", 1), 1);
    ASSERT_TRUE(waitFor([&] { return read.results == 1 && read.calls == 2; }));
    EXPECT_EQ(read.lastError, 0);

    // Told to, the blocked call ends and begins anew, with nothing handed on.
    // (Told just before the call has begun, the call that begins is the new
    // one: the test tells it again until a call has ended.)
    ASSERT_TRUE(waitFor([&] {
        if (read.calls < 3)
            helper.wait->restart();
        return read.calls >= 3;
    }));
    EXPECT_EQ(read.results, 1);

    // Ended while blocked, at once, with nothing handed on.
    ASSERT_TRUE(endsInTime(std::move(helper.wait)));
    EXPECT_EQ(read.results, 1);
}

TEST(InterruptibleWait, RefusedCallEndsTheHelper)
{
    BlockingRead read;
    read.goOn = false;
    ::close(read.fds[0]);
    read.fds[0] = -1;
    Helper helper(read.wait(), read.result());
    ASSERT_TRUE(waitFor([&] { return read.results == 1; }));
    EXPECT_EQ(read.lastError, EBADF);
    ASSERT_TRUE(endsInTime(std::move(helper.wait)));
    EXPECT_EQ(read.calls, 1);
}

} // namespace
