#include "tests/package/BootedSystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Runs in a mount namespace of its own: the overlay on a tmpfs, a machine
// identity to be made at boot, then systemd-nspawn in place of the shell.
const char bootScript[] = R"(set -e
base=$1
mount -t tmpfs -o mode=0755,size=256m hollvan-booted "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
: > "$base/root/etc/machine-id"
exec systemd-nspawn --quiet -D "$base/root" --boot --private-network --register=no \
    --keep-unit --link-journal=no
)";

const int bootBoundMs = 90000;
const int powerOffBoundMs = 30000;

} // namespace

BootedSystem::BootedSystem()
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("booting a copy of the machine needs root");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-nspawn")).isEmpty()) {
        m_failure = QStringLiteral("no systemd-nspawn (the package systemd-container)");
        return;
    }
    if (!m_base.isValid() || !m_logDir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return;
    }
    m_nspawn.setProcessEnvironment(rootEnvironment());
    // The copy's console goes to a file: a pipe nobody reads would fill up
    // and stop the copy's init at its next message.
    m_nspawn.setStandardInputFile(QProcess::nullDevice());
    m_nspawn.setStandardOutputFile(m_logDir.filePath(QStringLiteral("console")));
    m_nspawn.setProcessChannelMode(QProcess::MergedChannels);
    // unshare and the shell exec one another, so the process is
    // systemd-nspawn itself, and it dies with the test process.
    m_nspawn.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QElapsedTimer boot;
    boot.start();
    m_nspawn.start(
        QStringLiteral("unshare"),
        {"--mount", "--propagation", "private", "sh", "-c", bootScript, "sh", m_base.path()});
    if (!m_nspawn.waitForStarted(10000)) {
        m_failure = QStringLiteral("unshare does not start: ") + m_nspawn.errorString();
        return;
    }
    findInit();
    if (!ok())
        return;
    startGuard();
    // The boot has finished when the copy's systemd says so; its manager
    // takes requests a little after it starts.
    const QDeadlineTimer deadline(bootBoundMs);
    CommandResult state;
    while (!deadline.hasExpired()) {
        state = run({"systemctl", "is-system-running", "--wait"}, {},
                    int(qMax<qint64>(1, deadline.remainingTime())));
        const QByteArray answer = state.out.trimmed();
        if (answer == "running" || answer == "degraded")
            break;
        if (m_nspawn.state() == QProcess::NotRunning)
            break;
        QTest::qWait(100);
    }
    const QByteArray answer = state.out.trimmed();
    if (answer != "running" && answer != "degraded") {
        m_failure = QStringLiteral("the copy did not finish booting: ")
            + state.describe({"systemctl", "is-system-running", "--wait"}) + console();
        return;
    }
    m_bootMs = boot.elapsed();
}

BootedSystem::~BootedSystem()
{
    powerOff();
    if (m_guard.state() != QProcess::NotRunning) {
        m_guard.kill();
        m_guard.waitForFinished(10000);
    }
}

void BootedSystem::findInit()
{
    // The copy's init is the child of systemd-nspawn that runs systemd; the
    // first child may still be nspawn's own helper.
    const qint64 nspawn = m_nspawn.processId();
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(nspawn);
    const bool found = QTest::qWaitFor(
        [&] {
            if (m_nspawn.state() == QProcess::NotRunning)
                return true;
            QFile list(children);
            if (!list.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray &pid : list.readAll().split(' ')) {
                const qint64 child = pid.trimmed().toLongLong();
                QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
                if (child > 0 && comm.open(QIODevice::ReadOnly)
                    && comm.readAll().trimmed() == "systemd") {
                    m_init = child;
                    return true;
                }
            }
            return false;
        },
        bootBoundMs);
    if (!found || m_init == 0) {
        m_failure = QStringLiteral("no init in the copy (overlayfs and systemd-nspawn as root "
                                   "are needed): ")
            + console();
    }
}

void BootedSystem::startGuard()
{
    // The guard waits on a pipe only this process writes to. The end of the
    // pipe, however this process ends, wakes it: it kills the copy's init,
    // which ends every process of the copy's PID namespace (nspawn, which the
    // kernel has killed already, would leave them running), and removes the
    // temporary folders, the mount point empty outside.
    m_guard.setProcessChannelMode(QProcess::ForwardedChannels);
    m_guard.start(QStringLiteral("sh"),
                  {"-c", "read -r _; kill -KILL \"$1\"; rmdir \"$2\"; rm -rf \"$3\"", "sh",
                   QString::number(m_init), m_base.path(), m_logDir.path()});
    if (!m_guard.waitForStarted(10000))
        m_failure
            = QStringLiteral("the guard of the copy does not start: ") + m_guard.errorString();
}

void BootedSystem::powerOff()
{
    if (m_nspawn.state() == QProcess::NotRunning)
        return;
    if (m_init > 0)
        run({"systemctl", "poweroff", "--no-block"}, {}, 10000);
    if (m_nspawn.waitForFinished(powerOffBoundMs))
        return;
    // The copy does not go down: its init is killed, which ends every process
    // of its PID namespace, and nspawn with it.
    std::fprintf(stderr, "the booted copy did not power off within %d s; killed\n",
                 powerOffBoundMs / 1000);
    if (m_init > 0)
        ::kill(pid_t(m_init), SIGKILL);
    m_nspawn.kill();
    m_nspawn.waitForFinished(10000);
}

QString BootedSystem::console() const
{
    QByteArray text = readAll(m_logDir.filePath(QStringLiteral("console")));
    // The end tells why; the boot's progress before it rarely does.
    if (text.size() > 4000)
        text = text.right(4000);
    return QStringLiteral("\n--- console of the copy ---\n") + QString::fromUtf8(text);
}

QString BootedSystem::path(const QString &absolute) const
{
    return QStringLiteral("/proc/%1/root").arg(m_init) + absolute;
}

CommandResult BootedSystem::run(const QStringList &command, const QByteArray &input,
                                int timeoutMs) const
{
    // The root and working directory of the copy's init: opened inside, not
    // in this process's file system, which the copy cannot reach.
    return runCommand(QStringList {"nsenter", "--target", QString::number(m_init), "--all",
                                   "--root", "--wd", "--"}
                          + command,
                      input, rootEnvironment(), timeoutMs);
}

bool BootedSystem::inNetwork(const std::function<void()> &work) const
{
    const QByteArray own
        = QFile::encodeName(QStringLiteral("/proc/self/task/%1/ns/net").arg(::gettid()));
    const QByteArray copy = QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(m_init));
    const int ownFd = ::open(own.constData(), O_RDONLY | O_CLOEXEC);
    const int copyFd = ::open(copy.constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = ownFd >= 0 && copyFd >= 0 && ::setns(copyFd, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        if (::setns(ownFd, CLONE_NEWNET) != 0)
            std::abort(); // the thread would stay in the copy's network
    }
    for (const int fd : {ownFd, copyFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return entered;
}
