#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/WorkDir.h"

#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// True while some process holds the single-instance lock at path.
bool lockHeld(const QString &path)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// The soft limit of open files of a running process as /proc shows it (a
// number or "unlimited").
QByteArray openFilesLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').first();
    }
    return {};
}

} // namespace

// Started with the common soft limit of 1024 descriptors, the program takes
// its hard limit, so that a thousand workstations can be connected at once.
TEST(ProcessEntry, TakesTheHardLimitOfOpenFiles)
{
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit here is " << own.rlim_max;
    QTemporaryDir runtime;
    WorkDir work;
    ASSERT_TRUE(runtime.isValid() && work.isValid());

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Attended, runtime.path());
    program.process().setChildProcessModifier([] {
        rlimit low {};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(program.start());
    const QString lock = runtime.path() + QStringLiteral("/Hollvan.lock");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockHeld(lock); }, 20000));

    const QByteArray expected = own.rlim_max == RLIM_INFINITY
        ? QByteArray("unlimited")
        : QByteArray::number(qulonglong(own.rlim_max));
    EXPECT_EQ(openFilesLimit(program.pid()), expected);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.stopped());
}

TEST(ProcessEntry, SecondCopyReportsAndTouchesNothing)
{
    QTemporaryDir runtime;
    WorkDir first, second;
    ASSERT_TRUE(runtime.isValid() && first.isValid() && second.isValid());

    ProgramProcess running(QStringLiteral(HOLLVAN_BINARY), first.path(),
                           ProgramProcess::Mode::Attended, runtime.path());
    ASSERT_TRUE(running.start());

    const QString lock = runtime.path() + QStringLiteral("/Hollvan.lock");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockHeld(lock); }, 20000));

    ProgramProcess copy(QStringLiteral(HOLLVAN_BINARY), second.path(),
                        ProgramProcess::Mode::Attended, runtime.path());
    ASSERT_TRUE(copy.start());
    ASSERT_TRUE(copy.stopped());
    EXPECT_TRUE(copy.exitedCleanly());
    EXPECT_TRUE(
        copy.stderrText().contains(QStringLiteral("Program Hollvan jest już uruchomiony!")));
    EXPECT_TRUE(QDir(second.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    running.signal(SIGTERM);
    ASSERT_TRUE(running.stopped());
    EXPECT_FALSE(lockHeld(lock));
}

TEST(ProcessEntry, LockIsReleasedWithItsHolder)
{
    QTemporaryDir runtime;
    EnvGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    {
        SingleInstance a(QStringLiteral("HollvanTest"));
        ASSERT_TRUE(a.acquired());
        SingleInstance b(QStringLiteral("HollvanTest"));
        EXPECT_FALSE(b.acquired());
    }
    SingleInstance c(QStringLiteral("HollvanTest"));
    EXPECT_TRUE(c.acquired());
}
