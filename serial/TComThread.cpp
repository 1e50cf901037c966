#include "serial/TComThread.h"

#include "support/ExceptionDisplay.h"
#include "serial/posix/CommModel.h"
#include "serial/posix/PosixDevice.h"
#include "serial/TCustomComPort_p.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>

namespace {

// Blocks until the stop event is signalled.
void waitForStop(int stopFd)
{
    pollfd fd = {stopFd, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) { }
}

void applyPriority(TThreadPriority priority)
{
    // Threads share the ordinary scheduling class; the priority is rendered
    // as the thread's nice value. Raising it needs privileges and is skipped
    // quietly without them, as the thread works the same either way.
    constexpr int niceValues[] = {19, 10, 5, 0, -5, -10, -20};
    if (priority == tpNormal)
        return;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, niceValues[priority]);
}

// Shows an error raised on the event thread (smNone) with the program's
// display, which belongs to the GUI thread; without an application object
// it goes to stderr only.
void showOnGuiThread(std::exception_ptr error)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "Hollvan: error in a serial event handler\n");
        return;
    }
    QMetaObject::invokeMethod(
        app, [error] { runGuarded([error] { std::rethrow_exception(error); }); },
        Qt::QueuedConnection);
}

} // namespace

// What one completed wait hands over.
struct TComThread::CompletedWait
{
    TComEvents events;
    bool requests = false; // announced requests ended
    bool lost = false; // the device was found lost
    // The number of the staged write that the wait started (0: none); its
    // answer boundary stands until the wait has been dispatched.
    uint64_t stagedWrite = 0;
};

// The hand-over between the event thread and the GUI thread (smThreadSync).
// Shared with the queued calls, so a call that arrives after the thread has
// gone finds the state, sees nothing pending and does nothing.
//
// A completed wait goes into one slot (`pending`). The GUI thread takes it
// out when its dispatch begins, so the event thread can put the next wait
// there while that dispatch runs; the running dispatch then goes straight on
// to it, without a queued call and without waking the event thread: a line
// feed that comes while the bytes before it are being read reaches its
// handler with no thread switch between. Only a wait put into the slot while
// no dispatch runs is announced by a queued call. Either way the waits are
// dispatched one after another, in the order they completed.
struct TComThread::HandOver
{
    std::mutex mutex;
    std::condition_variable changed;
    TCustomComPort *port = nullptr;
    std::shared_ptr<PosixDevice> device;
    CompletedWait fired; // the wait dispatched last
    CompletedWait completed; // the wait that completed last (the event thread's)
    CompletedWait next; // the wait in the slot
    bool pending = false; // the slot holds a wait not yet dispatched
    bool running = false; // a dispatch runs on the GUI thread
    bool posted = false; // a queued call to run the slot is on its way
    bool stopping = false; // no further hand-overs
    bool abandoned = false; // the running dispatch closed the port: stop waiting for it
    bool ended = false; // Execute has returned
    bool cancelled = false; // the thread is gone; a running dispatch stops
};

TComThread::TComThread(TCustomComPort *AComPort)
    : FOwnerPort(AComPort)
    , FDevice(TCustomComPortPrivate::get(AComPort)->FHandle)
    , FSyncMethod(AComPort->SyncMethod())
    , FPriority(AComPort->EventThreadPriority())
    , FNotifyWindow(TCustomComPortPrivate::get(AComPort)->FNotifyWindow.get())
    , FState(std::make_shared<HandOver>())
{
    FStopEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FStopEvent < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    FState->port = AComPort;
    FState->device = FDevice;
    // A failure here shows in the first wait; the mask itself cannot fail
    // on an open device.
    FDevice->setCommMask(EventsToMask(AComPort->Events()));
    FThread = std::thread([this] { Execute(); });
}

TComThread::~TComThread()
{
    Stop();
    const std::shared_ptr<HandOver> state = FState;
    {
        std::unique_lock lock(state->mutex);
        state->stopping = true;
        state->changed.notify_all();
        while (!state->ended) {
            if (state->pending && !state->running) {
                // Handed over but not yet run: run it here, before the device
                // is closed, rather than wait for a queued call that the
                // caller's own wait keeps from running.
                lock.unlock();
                RunHandOver(state);
                lock.lock();
                continue;
            }
            if (state->running) {
                // Close was called from within a dispatch: the waits it
                // would have gone on to are given up.
                state->abandoned = true;
                state->changed.notify_all();
            }
            state->changed.wait(lock);
        }
    }
    FThread.join();
    {
        std::lock_guard lock(state->mutex);
        state->cancelled = true;
        state->port = nullptr;
    }
    ::close(FStopEvent);
}

void TComThread::Stop()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FStopEvent, &one, sizeof one);
    std::this_thread::yield();
}

// The wait that completed last becomes the one handed over (state mutex held).
void TComThread::takeCompletedWait()
{
    FState->fired = FState->completed;
}

// One queued call to the GUI thread that raises the notice of ended requests;
// it goes with `context` (the port, or its notify object that Close destroys).
void TComThread::postAsyncComplete(QObject *Context, TCustomComPort *Port)
{
    QMetaObject::invokeMethod(
        Context,
        [Port] {
            runGuarded([Port] { std::invoke(TCustomComPortPrivate::AsyncCompleteCall, Port); });
        },
        Qt::QueuedConnection);
}

TComEvents TComThread::FiredEvents() const
{
    std::lock_guard lock(FState->mutex);
    return FState->fired.events;
}

void TComThread::Execute()
{
    // Named for whoever looks at the process's threads (top -H, a debugger).
    ::pthread_setname_np(::pthread_self(), "TComThread");
    applyPriority(FPriority);
    for (;;) {
        uint32_t mask = 0;
        int32_t error = 0;
        const PosixDevice::WaitResult result
            = FDevice->waitCommEvent(mask, FStopEvent, -1, error, true);
        if (result == PosixDevice::WaitResult::Stopped)
            break;
        if (result == PosixDevice::WaitResult::Fired) {
            // Only this thread's waits start staged writes, so the count
            // read now is this wait's.
            const uint64_t stagedWrite
                = (mask & PosixDevice::StagedWriteStarted) ? FDevice->stagedWrites() : 0;
            {
                std::lock_guard lock(FState->mutex);
                FState->completed
                    = {MaskToEvents(mask), bool(mask & PosixDevice::RequestsCompleted), false,
                       stagedWrite};
            }
            DispatchComMsg();
            continue;
        }
        // The device is lost (the wait has reported the events of what came
        // before): the loss is handed over like an event, once, and the
        // thread waits for nothing but its stop, as no wait on this
        // descriptor will ever succeed again.
        {
            std::lock_guard lock(FState->mutex);
            FState->completed = {TComEvents(), false, true};
        }
        DispatchComMsg();
        waitForStop(FStopEvent);
        break;
    }
    {
        // A hand-over still to run (Close runs it) reads its bytes before
        // they are discarded here.
        std::unique_lock lock(FState->mutex);
        FState->changed.wait(lock, [this] {
            return (!FState->pending && !FState->running) || FState->abandoned;
        });
    }
    // Received bytes not yet read are discarded with the thread.
    FDevice->setCommMask(0);
    FDevice->purgeComm(WinComm::PURGE_TXCLEAR | WinComm::PURGE_RXCLEAR);

    std::lock_guard lock(FState->mutex);
    FState->ended = true;
    FState->changed.notify_all();
}

void TComThread::DispatchComMsg()
{
    switch (FSyncMethod) {
    case smThreadSync:
        DoEvents();
        break;
    case smWindowSync:
    case smNone: {
        std::unique_lock lock(FState->mutex);
        takeCompletedWait();
        const CompletedWait wait = FState->fired;
        lock.unlock();
        if (FSyncMethod == smWindowSync) {
            SendEvents();
            break;
        }
        // The notice of ended requests belongs to the GUI thread, where the
        // port lives; the events are this thread's.
        if (wait.requests)
            postAsyncComplete(FOwnerPort, FOwnerPort);
        Dispatch(FOwnerPort, {wait.events, false, wait.lost, wait.stagedWrite}, FState, false);
        break;
    }
    }
}

// smThreadSync: hands the wait to the GUI thread. The slot holds one wait:
// a wait completed while the one before still waits to be dispatched stays
// with this thread until the GUI thread has taken that one, so the waits are
// dispatched in order and whatever happens during a dispatch is reported by
// a later one. The thread does not stay to watch the dispatch run but goes
// back to waiting on the device: being woken once more for every hand-over
// costs each request a thread switch.
void TComThread::DoEvents()
{
    QCoreApplication *app = QCoreApplication::instance();
    std::unique_lock lock(FState->mutex);
    if (!app) {
        // No application, no GUI thread to hand over to: dispatch here.
        takeCompletedWait();
        const CompletedWait wait = FState->fired;
        lock.unlock();
        Dispatch(FOwnerPort, wait, FState, false);
        return;
    }
    FState->changed.wait(
        lock, [this] { return !FState->pending || FState->abandoned || FState->stopping; });
    if (FState->stopping)
        return;
    FState->next = FState->completed;
    FState->pending = true;
    // A running dispatch goes on to the slot by itself.
    if (FState->running || FState->posted)
        return;
    FState->posted = true;
    lock.unlock();
    const std::shared_ptr<HandOver> state = FState;
    QMetaObject::invokeMethod(
        app, [state] { RunHandOver(state); }, Qt::QueuedConnection);
}

// smWindowSync: one queued call per event, in dispatch order, without
// waiting. The calls go to the port's notify object, which Close destroys
// after this thread has ended, so calls still queued then are dropped.
void TComThread::SendEvents()
{
    CompletedWait wait;
    {
        std::lock_guard lock(FState->mutex);
        wait = FState->fired;
    }
    TCustomComPort *port = FOwnerPort;
    if (wait.requests)
        postAsyncComplete(FNotifyWindow, port);
    for (const TCustomComPortPrivate::ComEventCall &entry : TCustomComPortPrivate::ComEventCalls) {
        if (!wait.events.contains(entry.Event))
            continue;
        const uint32_t code = EventsToMask(TComEvents {entry.Event});
        QMetaObject::invokeMethod(
            FNotifyWindow, [port, code] { TCustomComPortPrivate::windowMethod(port, code); },
            Qt::QueuedConnection);
    }
    if (wait.lost) {
        QMetaObject::invokeMethod(
            FNotifyWindow,
            [port] {
                runGuarded([port] { std::invoke(TCustomComPortPrivate::DeviceLostCall, port); });
            },
            Qt::QueuedConnection);
    }
}

void TComThread::RunHandOver(const std::shared_ptr<HandOver> &State)
{
    // Waits that complete while one is being dispatched follow it here, a
    // few in a row; then the event loop's other work has its turn and a
    // queued call brings the rest.
    constexpr int chainedWaits = 4;
    std::unique_lock lock(State->mutex);
    State->posted = false;
    // A call that comes while a dispatch runs (from a modal loop inside a
    // handler) leaves the slot to that dispatch.
    if (State->running)
        return;
    for (int dispatched = 0; State->pending && !State->cancelled && !State->abandoned;
         ++dispatched) {
        if (dispatched == chainedWaits) {
            State->posted = true;
            lock.unlock();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [State] { RunHandOver(State); },
                Qt::QueuedConnection);
            lock.lock();
            break;
        }
        State->fired = State->next;
        State->pending = false;
        State->running = true;
        TCustomComPort *port = State->port;
        const CompletedWait wait = State->fired;
        // The slot is free: woken after the lock is, the event thread may
        // fill it while this dispatch runs.
        lock.unlock();
        State->changed.notify_all();

        Dispatch(port, wait, State, true);

        lock.lock();
        State->running = false;
    }
    lock.unlock();
    State->changed.notify_all();
}

// Raises the notice of ended requests, then the per-event operations of one
// completed wait in their fixed order, then the loss of the device when the
// wait found it: a request ends before what the device sends in reply, and
// the loss comes last. An error raised by one of them is shown and the
// remaining ones are still delivered. A handler may close the port (or
// destroy it): the state then says so and nothing further is touched.
void TComThread::Dispatch(TCustomComPort *Port, const CompletedWait &Wait,
                          const std::shared_ptr<HandOver> &State, bool OnGuiThread)
{
    auto raise = [&](TCustomComPortPrivate::Operation operation) {
        if (OnGuiThread) {
            {
                std::lock_guard lock(State->mutex);
                if (State->cancelled || State->abandoned)
                    return false;
            }
            runGuarded([Port, operation] { (Port->*operation)(); });
            return true;
        }
        try {
            (Port->*operation)();
        } catch (...) {
            showOnGuiThread(std::current_exception());
        }
        return true;
    };
    if (Wait.requests && !raise(TCustomComPortPrivate::AsyncCompleteCall))
        return;
    for (const TCustomComPortPrivate::ComEventCall &entry : TCustomComPortPrivate::ComEventCalls) {
        if (Wait.events.contains(entry.Event) && !raise(entry.Call))
            return;
    }
    // The answer that the staged write's wait ended has been read: what
    // waits in the receive queue now is the next answer's.
    if (Wait.stagedWrite)
        State->device->endAnswerBoundary(Wait.stagedWrite);
    // On the GUI thread the port checks that it was not raised since Open
    // and that no Close is running; on the event thread (smNone) the port's
    // flags are not this thread's to read, and the thread raises it once by
    // itself.
    if (Wait.lost)
        raise(OnGuiThread ? TCustomComPortPrivate::DeviceLostCall
                          : TCustomComPortPrivate::DeviceLostDirect);
}
