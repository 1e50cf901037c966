/*
 * Sets up and drives a throw-away root. The constructor starts a holder process under unshare in a
 * private mount namespace, where a script mounts a tmpfs, an overlay of / on it and fresh kernel
 * and temporary file systems, then chroots, prints ready and sleeps. The other methods reach the
 * scratch system through the holder's process ID: path() via /proc, run() and enter() via nsenter
 * into its namespace and root, and changedPaths() by listing the overlay's upper layer. They need
 * the holder alive; the destructor kills it, and the mounts end with it.
 */
#include "tests/package/ScratchSystem.h"

#include <QDeadlineTimer>

#include <unistd.h>

namespace {

// Runs in the new mount namespace: the overlay on a tmpfs and the kernel's
// file systems; then the holder chroots into it, says so and waits.
const char setupScript[] = R"(set -e
base=$1
mount -t tmpfs -o mode=0755,size=256m hollvan-scratch "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
mount --rbind /dev "$base/root/dev"
mount --rbind /sys "$base/root/sys"
mount -t proc proc "$base/root/proc"
mount -t tmpfs -o mode=0755 tmpfs "$base/root/run"
mount -t tmpfs -o mode=1777 tmpfs "$base/root/tmp"
exec chroot "$base/root" sh -c 'echo ready && exec sleep infinity'
)";

} // namespace

ScratchSystem::ScratchSystem()
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("installing the package for real needs root");
        return;
    }
    if (!m_base.isValid()) {
        m_failure = QStringLiteral("no temporary folder: ") + m_base.errorString();
        return;
    }
    // "sh" becomes $0 and the temporary folder $1; private propagation keeps the mounts out of the
    // real system.
    m_holder.start(
        QStringLiteral("unshare"),
        {"--mount", "--propagation", "private", "sh", "-c", setupScript, "sh", m_base.path()});
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    // Stops at "ready", at the holder's exit or after 30 seconds, whichever comes first.
    while (!out.contains("ready\n") && m_holder.state() != QProcess::NotRunning
           && !deadline.hasExpired()) {
        // At least 1 ms, so an expiring deadline never turns into a wait of 0.
        m_holder.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_holder.readAllStandardOutput();
    }
    // Any of the three exits without "ready" becomes a failure, which carries the script's error
    // output.
    if (!out.contains("ready\n")) {
        m_holder.kill();
        m_holder.waitForFinished(10000);
        m_failure = QStringLiteral("no scratch system (a private mount namespace with an "
                                   "overlay over /): ")
            + QString::fromUtf8(m_holder.readAllStandardError()).trimmed();
    }
}

ScratchSystem::~ScratchSystem()
{
    // The namespace, its mounts and everything written inside end with the
    // last process in it; the tests stop theirs before this.
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished(10000);
    }
}

QString ScratchSystem::path(const QString &absolute) const
{
    // The holder's root is the chroot, so e.g. pid 4242 and "/tmp/x.deb" give
    // "/proc/4242/root/tmp/x.deb".
    return QStringLiteral("/proc/%1/root").arg(m_holder.processId()) + absolute;
}

QStringList ScratchSystem::enter(const QStringList &command) const
{
    const QString holder = QString::number(m_holder.processId());
    // --root and --wd take the holder's chroot and working directory, so the command runs inside
    // the scratch system.
    return QStringList {"nsenter", "--target", holder, "--mount", "--root", "--wd", "--"} + command;
}

CommandResult ScratchSystem::run(const QStringList &command, const QByteArray &input) const
{
    return runCommand(enter(command), input, rootEnvironment());
}

QStringList ScratchSystem::changedPaths() const
{
    // The tmpfs is mounted only inside the namespace, so find enters the mount namespace without
    // --root and reads the outside path there.
    const QString upper = m_base.path() + QStringLiteral("/upper");
    const CommandResult found
        = runCommand({"nsenter", "--target", QString::number(m_holder.processId()), "--mount", "--",
                      "find", upper, "-mindepth", "1", "-printf", "%P\\n"},
                     {}, rootEnvironment());
    // %P prints each path relative to the upper layer, e.g. "opt/hollvan/bin"; deletions show up
    // there as overlay whiteouts, so they are listed too. A failed listing gives one entry that
    // explains it.
    return found.ok() ? QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts)
                      : QStringList {QStringLiteral("(cannot list the changes: ")
                                     + found.describe({"find", upper}) + u')'};
}
