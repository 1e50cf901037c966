#pragma once

#include "tests/package/PackageCommon.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// A throw-away copy of this machine booted with systemd as its init, to see
// services run under their own init: the root file system under an overlay
// whose changes go to a small tmpfs, in a mount namespace of its own, booted
// by systemd-nspawn with an empty machine identity and a network of its own.
// Its loopback, ports and abstract socket names are its own, so what runs
// inside disturbs nothing outside and the other way round.
//
// Commands run inside as root in every namespace of the copy's PID 1
// (nsenter). Needs root, overlayfs and systemd-nspawn (systemd-container);
// without them, or when the copy does not boot, failure() says why.
//
// The copy is powered off when the object goes (and killed when it has not
// gone down within a bound). Should the test process die first, a guard it
// leaves behind kills the copy's init, and with it every process inside. Its
// mounts live only in its own namespaces and go with its last process.
class BootedSystem
{
public:
    BootedSystem();
    ~BootedSystem();
    BootedSystem(const BootedSystem &) = delete;
    BootedSystem &operator=(const BootedSystem &) = delete;

    bool ok() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // From the start of systemd-nspawn until the copy's systemd reported the
    // boot finished (is-system-running --wait).
    qint64 bootMs() const { return m_bootMs; }

    // A path of the copy, reached from outside.
    QString path(const QString &absolute) const;
    // Runs a command inside to its end, with a plain root environment.
    CommandResult run(const QStringList &command, const QByteArray &input = {},
                      int timeoutMs = 60000) const;
    // run() through sh -c.
    CommandResult shell(const QString &script) const { return run({"sh", "-c", script}); }
    // Runs work on the calling thread inside the copy's network: sockets made
    // meanwhile belong to it (its loopback), and keep belonging to it after.
    // False when the network could not be entered (work did not run).
    bool inNetwork(const std::function<void()> &work) const;

private:
    void findInit();
    void startGuard();
    void powerOff();
    QString console() const;

    QTemporaryDir m_base; // the tmpfs inside, an empty folder outside
    QTemporaryDir m_logDir; // the console of the copy, for failures
    QProcess m_nspawn;
    QProcess m_guard;
    qint64 m_init = 0; // the copy's PID 1, as seen from outside
    qint64 m_bootMs = 0;
    QString m_failure;
};
