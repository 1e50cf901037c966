#include "support/ServiceNotifier.h"

#include "support/Unattended.h"

#include <QTimer>

#include <cstdint>
#include <cstring>

#include <systemd/sd-daemon.h>

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    if (!isManaged())
        return;
    // sd_watchdog_enabled also checks that the watchdog is meant for this
    // process (WATCHDOG_PID), not for a parent that passed its environment on.
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    m_watchdog = new QTimer(this);
    m_watchdog->setInterval(int(qBound<uint64_t>(1, usec / 2000, INT32_MAX)));
    connect(m_watchdog, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
    m_watchdog->start();
}

bool ServiceNotifier::isManaged()
{
    // Read on every call, like the unattended mode: it belongs to the
    // environment the process was started in, and tests change it.
    return qEnvironmentVariableIsSet("NOTIFY_SOCKET");
}

void ServiceNotifier::ready()
{
    if (m_ready)
        return;
    m_ready = true;
    notify("READY=1");
}

void ServiceNotifier::setStatus(const QString &text)
{
    if (m_statusSent && text == m_status)
        return;
    m_status = text;
    m_statusSent = true;
    // One assignment is one line.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    notify("STATUS=" + line.toUtf8());
}

int ServiceNotifier::watchdogIntervalMs() const
{
    return m_watchdog ? m_watchdog->interval() : 0;
}

void ServiceNotifier::notify(const QByteArray &assignments)
{
    if (!isManaged())
        return;
    const int result = sd_notify(0, assignments.constData());
    // A socket that cannot be reached fails every message the same way; the
    // journal hears of it once.
    if (result < 0 && !m_failureReported) {
        m_failureReported = true;
        reportToStderr(QStringLiteral("the service manager cannot be notified: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(-result))),
                       Severity::Warning);
    }
}
