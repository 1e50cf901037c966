#include "serial/posix/InterruptibleWait.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

namespace {

extern "C" void onInterrupt(int) { }

// The signal that interrupts the helpers' calls: the first real-time signal
// that nobody has taken, with a handler that does nothing, set up once.
int interruptSignal()
{
    static const int number = [] {
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            struct sigaction old = {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL
                || (old.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction action = {};
            action.sa_handler = onInterrupt;
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: the call must end, not go on.
            action.sa_flags = 0;
            if (::sigaction(signal, &action, nullptr) == 0)
                return signal;
        }
        return -1;
    }();
    return number;
}

// Every signal blocked on the calling thread for the life of the scope.
class AllSignalsBlocked
{
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_saved);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked &) = delete;
    AllSignalsBlocked &operator=(const AllSignalsBlocked &) = delete;

private:
    sigset_t m_saved;
};

} // namespace

bool InterruptibleWait::available()
{
    return interruptSignal() > 0;
}

InterruptibleWait::InterruptibleWait(Wait wait, Result result)
    : m_wait(std::move(wait))
    , m_result(std::move(result))
{
    // Born with every signal blocked, the thread never takes a signal meant
    // for the process; it lets through only its own.
    const AllSignalsBlocked blocked;
    m_thread = std::thread([this] { run(); });
}

InterruptibleWait::~InterruptibleWait()
{
    m_stop = true;
    // A signal that comes just before the call begins is missed by it, so it
    // is sent until the thread has ended.
    std::unique_lock lock(m_mutex);
    while (!m_ended) {
        ::pthread_kill(m_thread.native_handle(), interruptSignal());
        m_endedChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    m_thread.join();
}

void InterruptibleWait::restart()
{
    ::pthread_kill(m_thread.native_handle(), interruptSignal());
}

void InterruptibleWait::run()
{
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, interruptSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    while (!m_stop) {
        const int error = m_wait();
        if (m_stop)
            break;
        if (error == EINTR)
            continue;
        if (!m_result(error))
            break;
    }
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedChanged.notify_all();
}
