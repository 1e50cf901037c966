#pragma once

#include <QString>

// A named lock held for the life of the process, so that only one copy of
// the program runs on the machine. The lock is a Unix socket bound to the
// name in the abstract namespace ("\0<name>"): one name for every user,
// session and environment, no file and no permissions, any user may take
// it, and the kernel releases it when the process ends, however it ends.
// Sandboxes must allow AF_UNIX sockets and share the host's network
// namespace, whose abstract names these are.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another process holds the lock or it could not be taken.
    bool acquired() const { return m_fd >= 0; }
    // Why it was not acquired: 0 when another process holds it, else the
    // errno of the failure.
    int failure() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};
