#pragma once

#include "tests/package/PackageCommon.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away copy of this machine to install the package into for real,
// with dpkg and its maintainer scripts: the root file system under an overlay
// whose changes go to a small tmpfs, in a mount namespace of its own, with
// fresh /run and /tmp. Nothing reaches the real system, and everything is
// gone when the fixture ends. The network is the machine's own, so a server
// inside is reached on loopback.
//
// Commands run inside as root (chroot). Needs root and overlayfs; without
// them failure() says why.
class ScratchSystem
{
public:
    ScratchSystem();
    ~ScratchSystem();
    ScratchSystem(const ScratchSystem &) = delete;
    ScratchSystem &operator=(const ScratchSystem &) = delete;

    bool ok() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    // A path of the scratch system, reached from outside.
    QString path(const QString &absolute) const;
    // The command line that runs command inside, for a process the test
    // starts itself.
    QStringList enter(const QStringList &command) const;
    // Runs a command inside to its end, with a plain root environment.
    CommandResult run(const QStringList &command, const QByteArray &input = {}) const;
    // run() through sh -c.
    CommandResult shell(const QString &script) const { return run({"sh", "-c", script}); }

    // Every path that differs from the real system: created, changed or
    // deleted inside since the start (relative to /, without the leading /).
    QStringList changedPaths() const;

private:
    QTemporaryDir m_base;
    QProcess m_holder; // lives in the namespace, its root the scratch system
    QString m_failure;
};
