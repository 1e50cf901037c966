#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

SingleInstance::SingleInstance(const QString &name)
{
    const QByteArray key = name.toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The leading zero byte puts the name in the abstract namespace.
    if (key.isEmpty() || size_t(key.size()) + 1 > sizeof address.sun_path) {
        m_error = ENAMETOOLONG;
        return;
    }
    std::memcpy(address.sun_path + 1, key.constData(), size_t(key.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(key.size()));

    // Close-on-exec: a program the process starts (a browser for the help)
    // must not hold the lock after it ends.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        m_error = errno == EADDRINUSE ? 0 : errno;
        ::close(fd);
        return;
    }
    m_fd = fd;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
