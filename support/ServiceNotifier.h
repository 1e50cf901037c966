#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The program's side of the service manager's notification protocol, through
// libsystemd's sd_notify: readiness, a one-line status for "systemctl status",
// and the watchdog's keep-alive. It says nothing unless the service manager
// gave the process a notification socket (NOTIFY_SOCKET). With WATCHDOG_USEC
// as well, a timer of the thread that made the notifier sends WATCHDOG=1 at
// half that interval: a loop that stops turning stops the keep-alive, and the
// service manager restarts the program.
class ServiceNotifier : public QObject
{
public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    // A notification socket is set: the process runs under a service manager
    // that listens.
    static bool isManaged();

    // READY=1, once: the start-up has finished.
    void ready();
    // STATUS=<text>, sent when it differs from the last one sent.
    void setStatus(const QString &text);
    // The keep-alive's period; 0 when no watchdog is asked for.
    int watchdogIntervalMs() const;

private:
    void notify(const QByteArray &assignments);

    QTimer *m_watchdog = nullptr;
    bool m_ready = false;
    QString m_status;
    bool m_statusSent = false;
    bool m_failureReported = false;
};
