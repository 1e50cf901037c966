/*
 * Tests the ZMT simulator, run as a process through the ZmtSim fixture, from the server's side of
 * its pseudo-terminal. Device opens the linked path in raw, non-blocking mode and reads with poll
 * until a predicate over the bytes gathered so far holds, so each test writes a request and waits
 * for the expected line count or byte count. The cases cover echoing, options that shape the
 * answer, pacing by baud rate, the timing file, splitting requests, skipped answers, the byte
 * record, unsolicited output, handling of the link and the ready file, terminal group and mode,
 * exclusive mode, and command-line checks.
 */
#include "tests/fixtures/ZmtSim.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The server's side of the line: the linked device opened the way a serial
// port is, in raw mode.
class Device
{
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps open and read from blocking; a failed open leaves m_fd at -1.
    explicit Device(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio {};
        // cfmakeraw turns off echo, line editing and CR/LF translation, so bytes pass unchanged in
        // both directions; if tcgetattr fails, the terminal keeps its settings.
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~Device()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // True only for a complete write; a short write, or -1 on failure, compares unequal.
    bool write(const QByteArray &bytes)
    {
        return ::write(m_fd, bytes.constData(), bytes.size()) == bytes.size();
    }

    // Everything received until done() holds or the time is up.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // Each call starts with an empty buffer, because the previous call handed all of it back.
        // A poll that times out or is interrupted simply loops until done() holds or the deadline
        // passes.
        while (!done(m_buffer) && !deadline.hasExpired()) {
            pollfd pfd {m_fd, POLLIN, 0};
            // A result of 0 (timeout) or -1 (error) skips the read, and the loop condition decides
            // what happens next.
            if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0)
                m_buffer.append(chunk, n);
        }
        // The whole buffer is returned and emptied, including any bytes past the point where
        // done() first held.
        return std::exchange(m_buffer, QByteArray());
    }

    QByteArray readLines(int count, int timeoutMs = 10000)
    {
        // Counts line feeds anywhere in the buffer; for example, two requests answered as
        // "ANS:A\nANS:BB\n" satisfy readLines(2).
        return readUntil([count](const QByteArray &b) { return b.count('\n') >= count; },
                         timeoutMs);
    }

    QByteArray readBytes(qsizetype size, int timeoutMs = 10000)
    {
        // May return more than size bytes if one read brought them, or fewer once the timeout
        // passes.
        return readUntil([size](const QByteArray &b) { return b.size() >= size; }, timeoutMs);
    }

    // What arrives within a short while; used only to show that nothing does.
    QByteArray readForAWhile()
    {
        // The predicate never holds, so this always waits the full 300 ms and returns whatever
        // arrived.
        return readUntil([](const QByteArray &) { return false; }, 300);
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

} // namespace

TEST(ZmtSim, EchoesEveryRequestWithoutLineEnds)
{
    ZmtSim sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    Device device(sim.devicePath());
    ASSERT_TRUE(device.isOpen());

    // Raw mode passes \r and \n through unchanged, so it is the simulator that removes them
    // anywhere in a request and adds one line feed; NUL and high bytes are echoed as they are. For
    // example, "A\rB\nC" gives "ANS:ABC\n".
    const struct
    {
        QByteArray request;
        QByteArray answer;
    } cases[] = {
        {"REQ 1", "ANS:REQ 1\n"},
        {"id=42;PING\r\n", "ANS:id=42;PING\n"},
        {"A\rB\nC", "ANS:ABC\n"},
        {QByteArray("\x00\xfa\x7f", 3), QByteArray("ANS:\x00\xfa\x7f\n", 8)},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(device.write(c.request));
        // The request is printed in hex because some requests hold bytes that cannot be printed.
        EXPECT_EQ(device.readLines(1), c.answer) << c.request.toHex().constData();
    }
}

TEST(ZmtSim, OptionsShapeTheAnswer)
{
    // --fixed replaces the answer and decodes backslash escapes, and --prefix replaces "ANS:"; the
    // chunk, delay and baud options change only timing, so their answers equal the default one.
    const struct
    {
        QStringList options;
        QByteArray answer;
    } cases[] = {
        {{"--fixed", "EXE 000"}, "EXE 000\n"},
        {{"--fixed", "A\\r\\nB\\n"}, "A\r\nB\n"},
        {{"--prefix", "R="}, "R=X17\n"},
        {{"--prefix", "", "--no-line-feed"}, "X17"},
        {{"--chunks", "4", "--chunk-gap", "10"}, "ANS:X17\n"},
        {{"--chunks", "50"}, "ANS:X17\n"},
        {{"--delay", "50"}, "ANS:X17\n"},
        {{"--baud", "115200", "--chunks", "3"}, "ANS:X17\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.options.join(' ')));
        // Options are fixed for each process, so every case starts its own simulator.
        ZmtSim sim(c.options);
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
        Device device(sim.devicePath());
        ASSERT_TRUE(device.write("X17"));
        // Waits for exactly the answer's length, for example 3 bytes for "X17" with
        // --no-line-feed.
        EXPECT_EQ(device.readBytes(c.answer.size()), c.answer);
    }
}

TEST(ZmtSim, BaudRatePacesTheAnswer)
{
    ZmtSim sim({"--baud", "9600"});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    Device device(sim.devicePath());
    const QByteArray request(96, 'x');

    // The clock starts before the write, so the elapsed time covers the whole exchange and can
    // only overstate how long the answer took.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(device.write(request));
    const QByteArray answer = device.readLines(1);
    // A lower bound only: pacing can make the answer late, never early.
    // 101 bytes at 10 bits each take 105.2 ms at 9600 baud, and the last one
    // arrives only once its bits have passed.
    EXPECT_GE(clock.elapsed(), 105);
    EXPECT_EQ(answer, "ANS:" + request + "\n");
}

// The benchmark measures the device's idle time from these lines, on the same
// monotonic clock as its own.
TEST(ZmtSim, TimingFileHasALinePerRequestOnTheMonotonicClock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString timingPath = dir.filePath("timing");
    // With \r as terminator, "A\rBB\r" holds two requests and "C\r" a third; --silent-after 2
    // leaves the third unanswered, and --timing writes one line per request.
    ZmtSim sim(
        {"--terminator", "\\r", "--silent-after", "2", "--baud", "9600", "--timing", timingPath});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    Device device(sim.devicePath());
    // Nanoseconds on steady_clock, which can be compared with the file's numbers only because both
    // use the monotonic clock.
    const auto clock = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };

    const long long before = clock();
    ASSERT_TRUE(device.write("A\rBB\r"));
    EXPECT_EQ(device.readLines(2), "ANS:A\nANS:BB\n");
    ASSERT_TRUE(device.write("C\r"));
    // 7 bytes is "A\rBB\r" plus "C\r", so the unanswered third request is recorded before the
    // simulator is stopped and its timing file is complete.
    ASSERT_TRUE(sim.waitForRecorded(7));
    ASSERT_TRUE(sim.terminate());
    const long long after = clock();

    QFile file(timingPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QList<long long>> lines;
    // Each line holds three numbers separated by spaces; the empty piece after the final line feed
    // is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QList<long long> fields;
        for (const QByteArray &field : line.split(' '))
            fields.append(field.toLongLong());
        ASSERT_EQ(fields.size(), 3) << line.constData();
        lines.append(fields);
    }
    ASSERT_EQ(lines.size(), 3);
    // Ten bits per byte at 9600 baud: 10e9 / 9600 = 1041666 ns per byte, with integer division
    // dropping the fraction.
    const long long byteNs = 10'000'000'000LL / 9600;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The first two fields lie within the test's window and in order, for all three requests,
        // including the unanswered one.
        EXPECT_GE(lines[i][0], before);
        EXPECT_LE(lines[i][0], lines[i][1]);
        EXPECT_LE(lines[i][1], after);
    }
    // "ANS:A\n" is 6 bytes on the line, "ANS:BB\n" 7 more behind it; late
    // wake-ups can only add to that.
    EXPECT_GE(lines[0][2] - lines[0][1], 6 * byteNs);
    EXPECT_GE(lines[1][2] - lines[1][1], 13 * byteNs);
    EXPECT_LE(lines[1][2], after);
    EXPECT_EQ(lines[2][2], 0) << "the third request is not answered";
}

TEST(ZmtSim, TerminatorSplitsOneReadIntoRequests)
{
    ZmtSim sim({"--terminator", "\\r"});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    Device device(sim.devicePath());
    // The trailing "C" has no terminator, so the simulator keeps it and joins it with the next
    // write, answering "ANS:CC\n".
    ASSERT_TRUE(device.write("A\rBB\rC"));
    EXPECT_EQ(device.readLines(2), "ANS:A\nANS:BB\n");
    ASSERT_TRUE(device.write("C\r"));
    EXPECT_EQ(device.readLines(1), "ANS:CC\n");
}

// Requests end in a line feed here so that each is one request however the
// writes are timed; a final answered request shows that none came before it.
TEST(ZmtSim, LeavesRequestsUnansweredAsAsked)
{
    // Of four requests, --answer-every 2 answers the 2nd and 4th, --answer-every 3 only the 3rd,
    // --silent-after 2 the first two, and --silent none.
    const struct
    {
        QStringList options;
        QByteArray answers;
        bool quietAfterwards;
    } cases[] = {
        {{"--answer-every", "2"}, "ANS:2\nANS:4\n", false},
        {{"--answer-every", "3"}, "ANS:3\n", true},
        {{"--silent-after", "2"}, "ANS:1\nANS:2\n", true},
        {{"--silent"}, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.options.join(' ')));
        // The terminator comes first, and each case's options follow it.
        ZmtSim sim(QStringList {"--terminator", "\\n"} + c.options);
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
        Device device(sim.devicePath());
        ASSERT_TRUE(device.write("1\n2\n3\n4\n"));
        EXPECT_EQ(device.readBytes(c.answers.size()), c.answers);
        // All 8 bytes, the four requests with their line feeds, are recorded whether or not they
        // were answered.
        ASSERT_TRUE(sim.waitForRecorded(8));
        EXPECT_EQ(sim.recorded(), "1\n2\n3\n4\n");
        // Checked only where the last request goes unanswered: a late answer would show up within
        // the 300 ms.
        if (c.quietAfterwards) {
            EXPECT_EQ(device.readForAWhile(), QByteArray());
        }
    }
}

TEST(ZmtSim, RecordsEveryByteReceived)
{
    ZmtSim sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    Device device(sim.devicePath());
    // NUL, 0xff and CR/LF are included because the record must keep the bytes that the answer
    // drops.
    const QByteArray first("R1\r\n\x00\xff", 6);
    const QByteArray second("R2 \x80\x81", 5);

    ASSERT_TRUE(device.write(first));
    // Reading the answer only paces the test; the record is still awaited separately, since it may
    // lag behind the answer.
    device.readLines(1);
    ASSERT_TRUE(sim.waitForRecorded(first.size()));
    EXPECT_EQ(sim.recorded(), first);
    ASSERT_TRUE(device.write(second));
    device.readLines(1);
    ASSERT_TRUE(sim.waitForRecorded(first.size() + second.size()));
    EXPECT_EQ(sim.recorded(), first + second);

    // After clearing, the record starts again from the next byte received.
    sim.clearRecord();
    ASSERT_TRUE(device.write("R3"));
    EXPECT_EQ(device.readLines(1), "ANS:R3\n");
    ASSERT_TRUE(sim.waitForRecorded(2));
    EXPECT_EQ(sim.recorded(), "R3");
}

TEST(ZmtSim, SendsUnsolicitedOutput)
{
    {
        // With a nonzero period the text arrives again and again without any request, so only its
        // start is checked, as more may follow.
        ZmtSim sim({"--unsolicited", "EVT 1", "--unsolicited-every", "20"});
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
        Device device(sim.devicePath());
        const QByteArray received = device.readLines(2);
        EXPECT_TRUE(received.startsWith("EVT 1\nEVT 1\n")) << received.constData();
    }
    {
        // A period of 0 sends nothing by itself: only sendUnsolicited() produces one "BEEP\n",
        // with the escape decoded, and nothing follows it.
        ZmtSim sim({"--unsolicited", "BEEP\\n", "--unsolicited-every", "0"});
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
        Device device(sim.devicePath());
        sim.sendUnsolicited();
        EXPECT_EQ(device.readLines(1), "BEEP\n");
        EXPECT_EQ(device.readForAWhile(), QByteArray());
    }
}

TEST(ZmtSim, ServesTheDeviceAgainAfterItIsReopened)
{
    ZmtSim sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    // Each round closes the device again, so the simulator must go on serving after the server's
    // side closes and reopens it.
    for (int round = 0; round < 3; ++round) {
        Device device(sim.devicePath());
        ASSERT_TRUE(device.isOpen());
        const QByteArray request = "OPEN" + QByteArray::number(round);
        ASSERT_TRUE(device.write(request));
        EXPECT_EQ(device.readLines(1), "ANS:" + request + "\n");
    }
    EXPECT_TRUE(sim.isRunning());
}

TEST(ZmtSim, ManagesItsLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("COM1");

    // A link left behind by an earlier run is replaced.
    ASSERT_TRUE(QFile::link("/nonexistent/pts/99", link));
    ZmtSim sim({}, link);
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    // The link now points to a pseudo-terminal slave instead of the stale target.
    EXPECT_TRUE(sim.slavePath().startsWith("/dev/pts/")) << qPrintable(sim.slavePath());
    {
        Device device(link);
        ASSERT_TRUE(device.write("L1"));
        EXPECT_EQ(device.readLines(1), "ANS:L1\n");
    }

    // A clean terminate exits with code 0 and removes the link.
    ASSERT_TRUE(sim.terminate());
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    // A killed simulator leaves its link stale; the next start takes it over.
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    // A kill gives the simulator no chance to remove the link, so it stays behind, pointing at the
    // old terminal.
    sim.kill();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // restart must replace that stale link with one to the new terminal.
    ASSERT_TRUE(sim.restart()) << qPrintable(sim.errorText());
    Device device(link);
    ASSERT_TRUE(device.write("L2"));
    EXPECT_EQ(device.readLines(1), "ANS:L2\n");
}

TEST(ZmtSim, ReadyFileNamesTheDeviceWhileItRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ready = dir.filePath("ready");
    ZmtSim sim({"--ready-file", ready});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    QFile file(ready);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // While the simulator runs, the file holds the device path and a line feed; terminate removes
    // it.
    EXPECT_EQ(QString::fromLocal8Bit(file.readAll()), sim.devicePath() + "\n");
    ASSERT_TRUE(sim.terminate());
    EXPECT_FALSE(QFileInfo::exists(ready));
}

// A server running as another user opens the terminal through its group.
TEST(ZmtSim, GroupAndModeOpenTheTerminalToAGroup)
{
    const group *dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t gid = dialout->gr_gid;
    // The slave terminal gets the group named here and mode 0660, and stays owned by the effective
    // user.
    ZmtSim sim({"--group", "dialout", "--mode", "0660"});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(sim.slavePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, gid);
    // The 07777 mask keeps the permission bits and the set-id and sticky bits, and drops the file
    // type.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The group given by number and the mode without a leading zero work the same; "600" is read
    // as octal, as the 0600u check shows.
    ASSERT_TRUE(sim.restart({"--group", QString::number(gid), "--mode", "600"}))
        << qPrintable(sim.errorText());
    ASSERT_EQ(::stat(QFile::encodeName(sim.slavePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Device device(sim.devicePath());
    ASSERT_TRUE(device.write("G1"));
    EXPECT_EQ(device.readLines(1), "ANS:G1\n");
}

namespace {

// Runs `body` in a child process as an ordinary user (root would open an
// exclusive terminal all the same), as the service does; the child exits
// with what `body` returns. Only async-signal-safe calls run in the child.
pid_t forkAsOrdinaryUser(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    // In the parent, fork returns the child's pid, or -1 on failure, which is passed on as it is.
    if (child != 0)
        return child;
    constexpr uid_t nobody = 65534;
    // Under root, supplementary groups are dropped first, then the group, then the user, because
    // setgid is no longer allowed after setuid; exit code 126 marks a failed drop. _exit skips the
    // atexit handlers and stream flushing that the child copied from the test process.
    if (::geteuid() == 0
        && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        ::_exit(126);
    ::_exit(body());
}

// The child's exit code; -1 when it did not exit in time (it is killed).
int exitCodeOf(pid_t child)
{
    QDeadlineTimer deadline(20000);
    int status = 0;
    // Polls with WNOHANG every 5 ms instead of blocking, so a hung child can be killed at the 20 s
    // deadline; the blocking waitpid that follows the kill reaps it.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        const timespec pause {0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens the terminal as a server would, and closes it again: 0, or the
// errno; with `retry`, tries again while it is busy, for up to 10 s.
int openOnce(const QByteArray &path, bool retry)
{
    const pid_t child = forkAsOrdinaryUser([&] {
        // 1000 tries with 10 ms pauses make the 10 s. Any error other than EBUSY, or EBUSY without
        // retry, becomes the exit code at once.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                return 0;
            }
            if (errno != EBUSY || !retry)
                return errno;
            const timespec pause {0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        return EBUSY;
    });
    return exitCodeOf(child);
}

} // namespace

// A server that opened the terminal exclusively and was killed leaves it
// exclusive, while the simulator holds it open; the simulator takes that mode
// off once nobody else has it open, so the restarted server opens it. While
// the holder lives, the terminal stays its own.
TEST(ZmtSim, ExclusiveModeGoesWithAKilledHolder)
{
    // Mode 0666 lets the children, running as the ordinary user, open the slave.
    ZmtSim sim({"--mode", "0666"});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    const QByteArray path = QFile::encodeName(sim.slavePath());

    // The holder writes one byte to the pipe once it holds the terminal exclusively. The parent
    // closes its own write end, so the read sees end-of-file instead of waiting if the holder dies
    // before writing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = forkAsOrdinaryUser([&] {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // TIOCEXCL makes any further open fail with EBUSY for a process that is not root.
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::write(ready[1], "x", 1) != 1)
            return 1;
        // The holder keeps its descriptor until it is killed; pause returns only on a signal.
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    pollfd readyFd {ready[0], POLLIN, 0};
    char byte = 0;
    const bool holding = ::poll(&readyFd, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!holding) {
        ::kill(holder, SIGKILL);
        FAIL() << "the holder did not open the terminal: " << exitCodeOf(holder);
    }
    // While the holder lives, a second open by the ordinary user is refused.
    EXPECT_EQ(openOnce(path, false), EBUSY);

    ::kill(holder, SIGKILL);
    // The holder was killed rather than exiting, so its exit code reads as -1.
    EXPECT_EQ(exitCodeOf(holder), -1);
    // The retry covers the time the simulator needs to clear exclusive mode after the kill closes
    // the holder's descriptor.
    EXPECT_EQ(openOnce(path, true), 0);
    EXPECT_TRUE(sim.isRunning());
    Device device(sim.devicePath());
    ASSERT_TRUE(device.write("X1"));
    EXPECT_EQ(device.readLines(1), "ANS:X1\n");
}

TEST(ZmtSim, RefusesToReplaceAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("COM1");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    ZmtSim sim({}, path);
    // A regular file at the link path is not replaced: start fails with an error containing
    // "refusing", and the file's content stays as it was.
    EXPECT_FALSE(sim.start());
    EXPECT_TRUE(sim.errorText().contains("refusing")) << qPrintable(sim.errorText());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
}

TEST(ZmtSim, RejectsBadCommandLines)
{
    // Each case must end with exit code 2 and point to --help on stderr: zero chunks, a value that
    // is not a number, an unknown option or stray arguments, a bad escape, a missing or empty
    // value, a mode that is not octal or has a set-id bit, and an unknown group.
    const QStringList cases[] = {
        {"--chunks", "0"},
        {"--delay", "soon"},
        {"--bogus"},
        {"--fixed", "\\q"},
        {"--fixed"},
        {"--terminator", ""},
        {"a", "b"},
        {"--mode", "0888"},
        {"--mode", "04660"},
        {"--mode", ""},
        {"--group", "no-such-group-here"},
    };
    for (const QStringList &arguments : cases) {
        QProcess process;
        process.start(ZMT_SIM_BINARY, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2) << qPrintable(arguments.join(' '));
        EXPECT_TRUE(process.readAllStandardError().contains("--help"));
    }
    // --help itself succeeds and lists the options on standard output.
    QProcess help;
    help.start(ZMT_SIM_BINARY, {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--unsolicited-every"));
}
