#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A helper thread that makes one blocking call again and again (a wait the
// kernel offers only as a call that blocks, such as TIOCMIWAIT), and that can
// be told at any time to make the call anew or to end. Both go by a signal of
// its own (a real-time signal nobody else handles, without SA_RESTART) that
// ends the call with EINTR; the thread takes no other signal.
class InterruptibleWait
{
public:
    // The blocking call: 0 when it ended, or the errno it failed with.
    using Wait = std::function<int()>;
    // After each call that the thread was not told to end: 0 or the errno;
    // false ends the thread.
    using Result = std::function<bool(int error)>;

    // Whether a signal could be set aside for the helpers; without one no
    // helper can be ended, and none may be made.
    static bool available();

    InterruptibleWait(Wait wait, Result result);
    // Ends the call and the thread; `result` is not called any more.
    ~InterruptibleWait();
    InterruptibleWait(const InterruptibleWait &) = delete;
    InterruptibleWait &operator=(const InterruptibleWait &) = delete;

    // The call under way ends and is made anew (a call about to begin is
    // made as well).
    void restart();

private:
    void run();

    const Wait m_wait;
    const Result m_result;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
    std::thread m_thread;
};
