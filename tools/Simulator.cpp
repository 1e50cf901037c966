/*
 * Runs the simulated device on the master side of a pseudo-terminal. open creates and unlocks the
 * terminal, holds the slave open in raw mode, and writes the link and the ready file; it must come
 * before run. run loops on one ppoll over the signalfd, the master and an inotify watch of the
 * slave node. Incoming bytes collect in m_input until completeFramedRequests cuts requests by gap
 * or terminator. handleRequest decides whether and what to answer, and queueOutput splits each
 * answer into timed Segments that writeDue writes later, paced by baud. Timing lines pair queued
 * answers, in order, with the moment their last byte was written.
 */
#include "tools/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Answers that nobody reads pile up here; beyond this much they are dropped.
constexpr size_t outputLimit = 1 << 20;
// While the terminal's input queue is full, writing is retried this often.
constexpr std::chrono::milliseconds blockedRetry {20};

// Wraps the current errno, so it must be called right after the failing call; callers that clean
// up first save and restore errno around the cleanup.
[[noreturn]] void fail(const std::string &what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Renders bytes for log lines: \n, \r and backslash become two-character escapes, and other
// control or non-ASCII bytes become \xHH. For example, byte 0x1b prints as \x1b.
std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            // Four characters plus the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Adds one '\n' unless the text already ends in one. An empty text becomes "\n" when lineFeed is
// set and otherwise stays empty, which queueOutput then refuses.
std::string withLineFeed(std::string text, bool lineFeed)
{
    if (lineFeed && (text.empty() || text.back() != '\n'))
        text += '\n';
    return text;
}

// Loops because write may take fewer bytes than asked. EINTR retries the same remainder; any other
// error, EAGAIN included, throws with what as the message.
void writeAll(int fd, const char *data, size_t size, const std::string &what)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(what);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Returns the link's target, or an empty string when path is missing or is not a link. readlink
// adds no terminator, so the returned length n sizes the string.
std::string readLink(const std::string &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Puts the file in place atomically so a watcher never sees it half made.
void replaceWithSymlink(const std::string &target, const std::string &path)
{
    // The process id in the name keeps two simulators on one path apart. A leftover from an
    // earlier run with the same id is removed first, because symlink will not overwrite.
    const std::string temporary = path + ".zmt-sim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        fail("cannot create link " + temporary);
    // rename replaces an existing link at path in one step. On failure, errno is saved across the
    // cleanup unlink so that fail reports the rename's error.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot create link " + path);
    }
}

} // namespace

Simulator::Simulator(SimOptions options)
    : m_options(std::move(options))
{
    if (m_options.baud > 0)
        m_byteTime = std::chrono::nanoseconds(10'000'000'000LL / m_options.baud);
}

Simulator::~Simulator()
{
    // The link and the ready file go first. Answers still queued are then written to the timing
    // file with 0 as their end, and fclose flushes the buffered lines.
    removeLink();
    removeReadyFile();
    for (int fd : {m_master, m_slave, m_record, m_openerWatch}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_timing) {
        // Requests still waiting for their answer are reported unanswered.
        for (const RequestTimes &times : m_answersPending)
            writeTiming(times, Clock::time_point());
        std::fclose(m_timing);
    }
}

void Simulator::open()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        fail("cannot create a pseudo-terminal");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        fail("cannot unlock the pseudo-terminal");
    char name[256];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        fail("cannot name the pseudo-terminal");
    m_slaveName = name;

    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        fail("cannot open " + m_slaveName);
    // The watch starts after the simulator's own open of the slave, so that open is never counted
    // among the others.
    watchOpeners();
    grantAccess();
    termios tio {};
    if (::tcgetattr(m_slave, &tio) != 0)
        fail("cannot read the line settings of " + m_slaveName);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        fail("cannot set raw mode on " + m_slaveName);

    // Only the master is non-blocking. This lets takeInput drain it until EAGAIN and lets writeDue
    // notice a full queue instead of stalling the loop.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        fail("cannot make the pseudo-terminal non-blocking");

    if (!m_options.recordFile.empty()) {
        m_record
            = ::open(m_options.recordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_record < 0)
            fail("cannot open " + m_options.recordFile);
    }

    if (!m_options.timingFile.empty()) {
        m_timing = std::fopen(m_options.timingFile.c_str(), "we");
        if (!m_timing)
            fail("cannot open " + m_options.timingFile);
    }

    if (!m_options.linkPath.empty()) {
        struct stat st
        {
        };
        // An existing non-link at linkPath is never replaced. A missing path is created, and an
        // old link is replaced whatever it points to.
        if (::lstat(m_options.linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            fail("refusing to replace " + m_options.linkPath + ", which is not a link");
        }
        replaceWithSymlink(m_slaveName, m_options.linkPath);
        m_linked = true;
    }

    if (!m_options.readyFile.empty()) {
        // Written under a temporary name and renamed into place, so anyone watching for the file
        // sees either nothing or the whole line.
        const std::string temporary
            = m_options.readyFile + ".zmt-sim-" + std::to_string(::getpid());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot write " + temporary);
        const std::string line = devicePath() + "\n";
        try {
            writeAll(fd, line.data(), line.size(), "cannot write " + temporary);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        if (::rename(temporary.c_str(), m_options.readyFile.c_str()) != 0)
            fail("cannot write " + m_options.readyFile);
        m_readyWritten = true;
    }

    m_lastInput = Clock::now();
    // With an interval of 0, m_nextUnsolicited stays at time_point::max, so only SIGUSR1 sends the
    // text.
    if (m_options.unsolicited && m_options.unsolicitedEvery.count() > 0)
        m_nextUnsolicited = Clock::now() + m_options.unsolicitedEvery;
}

void Simulator::grantAccess()
{
    // fchown with uid -1 keeps the owner and changes only the group; both calls act on the held
    // descriptor, not the path.
    if (m_options.group && ::fchown(m_slave, uid_t(-1), *m_options.group) != 0)
        fail("cannot give " + m_slaveName + " to group " + std::to_string(*m_options.group));
    if (m_options.mode && ::fchmod(m_slave, *m_options.mode) != 0)
        fail("cannot set the permissions of " + m_slaveName);
}

void Simulator::watchOpeners()
{
    m_openerWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_openerWatch < 0)
        fail("cannot watch " + m_slaveName);
    // IN_OPEN plus both close events give takeOpenerEvents what it needs to count other openers.
    // IN_NONBLOCK lets it read until the queue is empty.
    if (::inotify_add_watch(m_openerWatch, m_slaveName.c_str(),
                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)
        < 0)
        fail("cannot watch " + m_slaveName);
}

void Simulator::takeOpenerEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // Reads until read fails with EAGAIN or returns 0. Each event is followed by len bytes of
        // name, so the offset advances by the header size plus len.
        const ssize_t n = ::read(m_openerWatch, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN)
                ++m_openers;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                m_openers = std::max(0L, m_openers - 1);
            // Events lost: better an exclusive mode taken off too early than a
            // terminal that nobody can open any more.
            if (event->mask & IN_Q_OVERFLOW)
                m_openers = 0;
            // Exclusive mode is cleared only when a close or an overflow left the count at zero.
            // Example: open, open, close, close gives counts 1, 2, 1, 0, and only the last close
            // clears it. The ioctl's result is ignored.
            if (m_openers == 0
                && (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_Q_OVERFLOW)))
                ::ioctl(m_slave, TIOCNXCL);
        }
    }
}

std::string Simulator::devicePath() const
{
    return m_options.linkPath.empty() ? m_slaveName : m_options.linkPath;
}

void Simulator::run(int signalFd)
{
    // Each turn first does all work due at now, then sleeps in ppoll until the earliest deadline
    // or an event. A null timeout means nothing is scheduled, so ppoll waits for events alone.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (m_outputBlocked && now >= m_retryAt)
            m_outputBlocked = false;
        completeFramedRequests(now);
        if (now >= m_nextUnsolicited)
            fireUnsolicited(now, true);
        writeDue(now);

        const Clock::time_point deadline = nextDeadline();
        timespec timeout {};
        timespec *timeoutPointer = nullptr;
        if (deadline != Clock::time_point::max()) {
            // The time left is measured again after the work above and floored at zero. Example:
            // 1.5 s left gives tv_sec 1 and tv_nsec 500000000.
            const auto left = std::max(std::chrono::nanoseconds(0), deadline - Clock::now());
            timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            timeoutPointer = &timeout;
        }

        pollfd fds[3] = {{signalFd, POLLIN, 0}, {m_master, POLLIN, 0}, {m_openerWatch, POLLIN, 0}};
        if (::ppoll(fds, 3, timeoutPointer, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll failed");
        }

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info {};
            // A short read is ignored. Any signal other than SIGUSR1 ends run normally.
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGUSR1)
                    return;
                fireUnsolicited(Clock::now(), false);
            }
        }
        if (fds[2].revents & POLLIN)
            takeOpenerEvents();
        if (fds[1].revents & POLLIN) {
            takeInput(Clock::now());
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // The held slave rules this out; should it happen anyway, give up
            // rather than wake up on the same condition again and again.
            errno = EIO;
            fail("the pseudo-terminal hung up");
        }
    }
}

// Drains the master until it would block, so one wakeup takes everything queued. m_inputStarted is
// set only while the buffer is empty, so it marks the first byte of the pending request. Each read
// is framed at once, so terminated requests are handled as they arrive.
void Simulator::takeInput(Clock::time_point now)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            fail("cannot read the pseudo-terminal");
        }
        if (n == 0)
            return;
        record(buffer, static_cast<size_t>(n));
        if (m_input.empty())
            m_inputStarted = now;
        m_input.append(buffer, static_cast<size_t>(n));
        m_lastInput = now;
        completeFramedRequests(now);
    }
}

void Simulator::record(const char *data, size_t size)
{
    if (m_record >= 0)
        writeAll(m_record, data, size, "cannot write " + m_options.recordFile);
}

// Without a terminator, the whole buffer becomes one request once gap has passed since the last
// byte. Example: with a 2 ms gap and the last byte at 10 ms, the first check at or after 12 ms
// completes it. With a terminator, each complete piece is cut off with its terminator dropped, and
// a trailing partial piece waits for more input.
void Simulator::completeFramedRequests(Clock::time_point now)
{
    if (m_options.terminator.empty()) {
        if (!m_input.empty() && now >= m_lastInput + m_options.gap)
            handleRequest(std::exchange(m_input, std::string()), m_inputStarted, now);
        return;
    }
    const std::string &terminator = m_options.terminator;
    for (size_t end; (end = m_input.find(terminator)) != std::string::npos;) {
        std::string request = m_input.substr(0, end);
        m_input.erase(0, end + terminator.size());
        const Clock::time_point firstByte = m_inputStarted;
        // What follows the terminator came with the last read at the latest.
        m_inputStarted = m_lastInput;
        handleRequest(std::move(request), firstByte, now);
    }
}

// Runs after m_requests is incremented, so the count starts at 1. With silentAfter 2, requests 1
// and 2 pass and 3 onward fail; with answerEvery 3, requests 3, 6 and 9 are answered. silent
// overrides both.
bool Simulator::shouldAnswer() const
{
    if (m_options.silent)
        return false;
    if (m_options.silentAfter >= 0 && m_requests > m_options.silentAfter)
        return false;
    return m_requests % m_options.answerEvery == 0;
}

// An echo answer is the prefix plus the request with every CR and LF removed; for example,
// "AB\r\n" gives "ANS:AB\n". An answer that queueOutput refuses is timed as unanswered at once.
// m_answersPending therefore gets one entry per queued answer, in the same order as their
// segments.
void Simulator::handleRequest(std::string request, Clock::time_point firstByte,
                              Clock::time_point now)
{
    ++m_requests;
    note("request", request);
    const RequestTimes times {firstByte, now};
    if (!shouldAnswer()) {
        note("left unanswered", request);
        writeTiming(times, Clock::time_point());
        return;
    }
    std::string answer;
    if (m_options.fixed) {
        answer = *m_options.fixed;
    } else {
        answer = m_options.prefix;
        std::copy_if(request.begin(), request.end(), std::back_inserter(answer),
                     [](char c) { return c != '\r' && c != '\n'; });
    }
    answer = withLineFeed(std::move(answer), m_options.lineFeed);
    note("answer", answer);
    if (queueOutput(answer, now + m_options.delay, m_options.chunks, true))
        m_answersPending.push_back(times);
    else
        writeTiming(times, Clock::time_point());
}

// Returns false for an empty text, and for one that would push the unwritten total past
// outputLimit. Otherwise it splits the text into at most pieces parts, the first ones one byte
// longer, each due chunkGap after the one before. Example: 10 bytes in 3 pieces gives 4, 3 and 3
// bytes at start, start + gap and start + 2 gap. More pieces than bytes gives one byte each.
bool Simulator::queueOutput(const std::string &bytes, Clock::time_point start, unsigned pieces,
                            bool answer)
{
    if (bytes.empty())
        return false;
    if (m_outputBytes + bytes.size() > outputLimit) {
        std::fprintf(stderr, "zmt-sim: nobody reads the device, output dropped: %s\n",
                     printable(bytes).c_str());
        return false;
    }
    const size_t count = std::min<size_t>(pieces, bytes.size());
    const size_t base = bytes.size() / count;
    const size_t longer = bytes.size() % count;
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = base + (i < longer ? 1 : 0);
        m_output.push_back(
            {bytes.substr(offset, length), start + m_options.chunkGap * static_cast<long>(i)});
        offset += length;
    }
    // Only the last segment is marked, so the answer is timed when its final byte is written.
    m_output.back().endsAnswer = answer;
    m_outputBytes += bytes.size();
    return true;
}

// Writes segments in order while they are due and the terminal accepts bytes. Paced, it writes
// only the bytes whose ten bits have fully passed. Example: at 1 ms per byte, with the line free
// at 0 ms, a check at 3.5 ms writes 3 bytes and moves m_lineFreeAt to 3 ms.
void Simulator::writeDue(Clock::time_point now)
{
    while (!m_output.empty() && !m_outputBlocked) {
        Segment &segment = m_output.front();
        const Clock::time_point due = firstByteDue(segment);
        if (now < due)
            return;
        size_t size = segment.bytes.size();
        if (m_options.baud > 0) {
            // A byte is on the line from its start until its bits have
            // passed; only then does the receiving side have it.
            const Clock::time_point start = due - m_byteTime;
            size = std::min<size_t>(size, (now - start) / m_byteTime);
        }
        const ssize_t n = ::write(m_master, segment.bytes.data(), size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail("cannot write the pseudo-terminal");
        // A return of zero or EAGAIN means the terminal's input queue is full. Writing pauses for
        // blockedRetry, because the master is polled only for input.
        if (n <= 0) {
            m_outputBlocked = true;
            m_retryAt = now + blockedRetry;
            return;
        }
        if (m_options.baud > 0)
            m_lineFreeAt = due - m_byteTime + m_byteTime * n;
        segment.bytes.erase(0, static_cast<size_t>(n));
        m_outputBytes -= static_cast<size_t>(n);
        if (segment.bytes.empty()) {
            // The front pending entry belongs to this segment's answer, because answers are queued
            // and written in the same order.
            if (segment.endsAnswer && !m_answersPending.empty()) {
                writeTiming(m_answersPending.front(), Clock::now());
                m_answersPending.pop_front();
            }
            m_output.pop_front();
        }
    }
}

Simulator::Clock::time_point Simulator::firstByteDue(const Segment &segment) const
{
    if (m_options.baud == 0)
        return segment.notBefore;
    // Paced, a byte is delivered one byte time after it starts, and it starts no earlier than the
    // segment's notBefore or the end of the previous byte.
    return std::max(segment.notBefore, m_lineFreeAt) + m_byteTime;
}

void Simulator::writeTiming(const RequestTimes &times, Clock::time_point answerEnd)
{
    if (!m_timing)
        return;
    // Times are steady_clock nanoseconds since its epoch. A default answerEnd prints as 0, meaning
    // "not answered".
    const auto ns = [](Clock::time_point t) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    // Buffered: a line costs no system call; the file is complete once the
    // simulator has ended.
    std::fprintf(m_timing, "%lld %lld %lld\n", ns(times.firstByte), ns(times.complete),
                 answerEnd == Clock::time_point() ? 0LL : ns(answerEnd));
}

void Simulator::fireUnsolicited(Clock::time_point now, bool timed)
{
    if (!m_options.unsolicited)
        return;
    // A timed firing advances the schedule by one interval, or jumps to now plus the interval if
    // the loop fell behind, so missed ticks are not sent in a burst. Example: every 1000 ms, due
    // at 5 s and handled at 7.2 s, the next one falls at 8.2 s. A SIGUSR1 firing leaves the
    // schedule alone and queues even while output is blocked.
    if (timed) {
        m_nextUnsolicited += m_options.unsolicitedEvery;
        if (m_nextUnsolicited <= now)
            m_nextUnsolicited = now + m_options.unsolicitedEvery;
        // Nobody reads the device: do not heap up more of the same.
        if (m_outputBlocked)
            return;
    }
    const std::string text = withLineFeed(*m_options.unsolicited, m_options.lineFeed);
    note("unsolicited", text);
    queueOutput(text, now, 1, false);
}

Simulator::Clock::time_point Simulator::nextDeadline() const
{
    // The deadline is the earliest of three times: the next unsolicited time, the gap end of
    // pending unterminated input, and either the blocked retry or the first segment's due time.
    // time_point::max means nothing is scheduled.
    Clock::time_point deadline = m_nextUnsolicited;
    if (m_options.terminator.empty() && !m_input.empty())
        deadline = std::min(deadline, m_lastInput + m_options.gap);
    if (!m_output.empty())
        deadline = std::min(deadline, m_outputBlocked ? m_retryAt : firstByteDue(m_output.front()));
    return deadline;
}

void Simulator::removeLink()
{
    // Only our own link: another simulator may have taken the name meanwhile.
    if (m_linked && readLink(m_options.linkPath) == m_slaveName)
        ::unlink(m_options.linkPath.c_str());
    // Reset here, so a second call does nothing.
    m_linked = false;
}

void Simulator::removeReadyFile()
{
    // The file is removed whatever it holds by now.
    if (m_readyWritten)
        ::unlink(m_options.readyFile.c_str());
    m_readyWritten = false;
}

void Simulator::note(const std::string &what, const std::string &bytes) const
{
    // Logs only with --verbose, escaping the bytes through printable.
    if (m_options.verbose)
        std::fprintf(stderr, "zmt-sim: %s \"%s\"\n", what.c_str(), printable(bytes).c_str());
}
