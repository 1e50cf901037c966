#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/WorkDir.h"

#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <optional>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The user nobody, which the tests run copies as when they run as root.
constexpr uid_t nobodyId = 65534;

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
    ASSERT_TRUE(ProgramProcess::waitForInstance());

    const QByteArray expected = own.rlim_max == RLIM_INFINITY
        ? QByteArray("unlimited")
        : QByteArray::number(qulonglong(own.rlim_max));
    EXPECT_EQ(openFilesLimit(program.pid()), expected);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.stopped());
}

namespace {

// How a copy is started beside the first one.
enum class Who { Same, Other };
struct SecondCopyCase
{
    const char *name;
    Who first = Who::Same;
    Who second = Who::Same;
    std::function<void(QProcessEnvironment &)> secondEnvironment;
};

// The real user id of a running process, from /proc; -1 when unknown.
long processUid(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').first().toLong();
    }
    return -1;
}

void runAsNobody(ProgramProcess &program)
{
    program.process().setChildProcessModifier([] {
        // Only the child drops its privileges; should that fail, the copy
        // runs as root and the case proves less, but nothing breaks.
        ::setgroups(0, nullptr);
        (void)::setgid(nobodyId);
        (void)::setuid(nobodyId);
    });
}

// The copy that runs first holds the guard for the whole machine: a second
// copy reports it, exits with 0 and touches nothing.
void expectSecondCopyRefused(const SecondCopyCase &c)
{
    SCOPED_TRACE(c.name);
    WorkDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    // Either user may have to work in either folder.
    for (const WorkDir *work : {&first, &second})
        ASSERT_TRUE(QFile::setPermissions(work->path(), QFile::Permissions(0x7777)));

    ProgramProcess running(QStringLiteral(HOLLVAN_BINARY), first.path());
    if (c.first == Who::Other)
        runAsNobody(running);
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(ProgramProcess::waitForInstance()) << qPrintable(running.stderrText());
    if (c.first == Who::Other) {
        // The same child set-up makes the second copy nobody's in the other
        // case, which ends too soon to be looked at.
        EXPECT_EQ(processUid(running.pid()), long(nobodyId));
    }

    ProgramProcess copy(QStringLiteral(HOLLVAN_BINARY), second.path());
    if (c.second == Who::Other)
        runAsNobody(copy);
    if (c.secondEnvironment) {
        QProcessEnvironment env = copy.process().processEnvironment();
        c.secondEnvironment(env);
        copy.process().setProcessEnvironment(env);
    }
    ASSERT_TRUE(copy.start(ProgramProcess::Copy::Second));
    ASSERT_TRUE(copy.exitedCleanly()) << qPrintable(copy.stderrText());
    EXPECT_TRUE(copy.stderrText().contains(QStringLiteral("Program Hollvan jest już uruchomiony!")))
        << qPrintable(copy.stderrText());
    EXPECT_TRUE(QDir(second.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // The first copy got past its guard and runs on.
    EXPECT_TRUE(QFileInfo::exists(first.filePath(QStringLiteral("log"))));
    EXPECT_TRUE(ProgramProcess::instanceRunning());

    running.signal(SIGTERM);
    ASSERT_TRUE(running.stopped());
    EXPECT_FALSE(ProgramProcess::instanceRunning());
}

} // namespace

TEST(ProcessEntry, SecondCopyInAnotherEnvironmentReportsAndTouchesNothing)
{
    const SecondCopyCase cases[] = {
        {"a runtime folder of its own", Who::Same, Who::Same, nullptr},
        {"no runtime folder, another home and temporary folder", Who::Same, Who::Same,
         [](QProcessEnvironment &env) {
             env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
             env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
             env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/var/tmp"));
         }},
    };
    for (const SecondCopyCase &c : cases)
        expectSecondCopyRefused(c);
}

// The service's user and an operator's see each other, whichever started
// first.
TEST(ProcessEntry, SecondCopyUnderAnotherUserReportsAndTouchesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a copy as another user needs root, and the tests do not run "
                        "as root";
    const SecondCopyCase cases[] = {
        {"the second copy as nobody", Who::Same, Who::Other, nullptr},
        {"the first copy as nobody", Who::Other, Who::Same, nullptr},
    };
    for (const SecondCopyCase &c : cases)
        expectSecondCopyRefused(c);
}

// The kernel releases the guard however its holder ends: a copy killed
// outright does not keep the next one from starting.
TEST(ProcessEntry, KilledCopyDoesNotBlockTheNextStart)
{
    WorkDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    ProgramProcess killed(QStringLiteral(HOLLVAN_BINARY), first.path());
    ASSERT_TRUE(killed.start());
    ASSERT_TRUE(ProgramProcess::waitForInstance());
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.stopped());

    ProgramProcess next(QStringLiteral(HOLLVAN_BINARY), second.path());
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(ProgramProcess::waitForInstance());
    // Past its guard, the start-up opens the log and welcomes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList logs = second.logFiles();
            return !logs.isEmpty()
                && WorkDir::fromDiskForm(second.readFile(QStringLiteral("log/") + logs.first()))
                       .contains(QStringLiteral("> Witamy w programie Hollvan"));
        },
        20000))
        << qPrintable(next.stderrText());
    EXPECT_FALSE(next.stderrText().contains(QStringLiteral("jest już uruchomiony")));
    next.signal(SIGTERM);
    ASSERT_TRUE(next.stopped());
}

// One name is one lock, whatever the environment says between two takers.
TEST(ProcessEntry, LockIsKeyedByItsNameAloneAndReleasedWithItsHolder)
{
    QTemporaryDir one, two;
    std::optional<SingleInstance> a;
    {
        EnvGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(one.path()));
        a.emplace(QStringLiteral("HollvanTest"));
        ASSERT_TRUE(a->acquired());
    }
    {
        EnvGuard runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(two.path()));
        EnvGuard home("HOME", QByteArray("/nonexistent"));
        SingleInstance b(QStringLiteral("HollvanTest"));
        EXPECT_FALSE(b.acquired());
        EXPECT_EQ(b.failure(), 0) << "taken elsewhere, not failed";
        EnvGuard noRuntimeDir("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_FALSE(SingleInstance(QStringLiteral("HollvanTest")).acquired());
        EXPECT_TRUE(SingleInstance(QStringLiteral("HollvanOther")).acquired());
    }
    a.reset();
    SingleInstance c(QStringLiteral("HollvanTest"));
    EXPECT_TRUE(c.acquired());
}
