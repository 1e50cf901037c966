#include "net/TServerWinSocket.h"

#include "support/ExceptionDisplay.h"
#include "net/SocketErrors.h"
#include "net/TServerClientWinSocket.h"
#include "net/TServerSocket.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// After a restart every workstation comes back at once: the kernel queues
// them up to its own limit rather than dropping connects, which would then
// wait a second or more for the retransmission of their SYN.
constexpr int listenBacklog = SOMAXCONN;
// A pending connection that cannot be taken (out of descriptors or memory, or
// a fault of the listener): the listener rests this long instead of being
// woken for it again and again.
constexpr int acceptPauseMs = 200;

bool wouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// The connection being taken failed, not the listener: the peer gave up
// before it was taken, or Linux passes on a network error of the new
// connection.
bool lostConnection(int err)
{
    switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

bool outOfResources(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// The port to bind: port itself, or the port that service names when port is 0.
uint16_t bindPort(int32_t port, const QString &service)
{
    // Cut to 16 bits, a wrong port would be listened on without a word.
    if (port < 0 || port > 65535)
        throw socketApiError(EINVAL, "bind");
    if (port != 0 || service.isEmpty())
        return static_cast<uint16_t>(port);
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const int result = ::getaddrinfo(nullptr, service.toLocal8Bit().constData(), &hints, &found);
    if (result != 0)
        throw lookupError(result, "getservbyname");
    const uint16_t resolved
        = ntohs(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_port);
    ::freeaddrinfo(found);
    return resolved;
}

} // namespace

TServerWinSocket::TServerWinSocket(TServerSocket *component)
    : TCustomWinSocket(component)
    , m_component(component)
{ }

TServerWinSocket::~TServerWinSocket()
{
    qDeleteAll(m_clients);
    m_clients.clear();
    // Nobody is left to hear of a failing close.
    closeListener();
}

int32_t TServerWinSocket::ClientCount() const
{
    return static_cast<int32_t>(m_clients.size());
}

TServerClientWinSocket *TServerWinSocket::ClientAt(int32_t index) const
{
    if (index < 0 || index >= m_clients.size())
        throw ESocketError(
            QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
    return m_clients.at(index);
}

void TServerWinSocket::listen(int32_t port, const QString &service)
{
    if (isActive())
        return;
    m_acceptFailing = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError("Can't create new socket");
    m_listenFd = fd;
    QPointer<TServerWinSocket> self(this);
    try {
        // A restart must not fail on the last run's connections in TIME_WAIT;
        // Linux still refuses a port that another socket listens on. Without
        // the option only such a restart is affected.
        const int one = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(bindPort(port, service));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0)
            throw socketApiError(errno, "bind");

        const TSocketNotifyEvent onListen = m_component->OnListen;
        if (onListen)
            onListen(m_component, this);
        // The handler may have closed the endpoint (or destroyed the component).
        if (!self || m_listenFd != fd)
            return;
        if (::listen(fd, listenBacklog) < 0)
            throw socketApiError(errno, "listen");
        // Watched from here on: before it listens, the socket reads as hung up
        // and would wake a nested loop of the listen handler without end.
        m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_acceptNotifier, &QSocketNotifier::activated, this,
                &TServerWinSocket::acceptConnection);
    } catch (...) {
        if (self && m_listenFd == fd)
            closeListener();
        throw;
    }
}

int32_t TServerWinSocket::localPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_listenFd < 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

void TServerWinSocket::CloseConnection()
{
    // Last first, each closed without an event, as when the listener goes.
    while (!m_clients.isEmpty())
        delete m_clients.takeLast();
    if (const int err = closeListener())
        throw socketApiError(err, "closesocket");
}

int TServerWinSocket::closeListener()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenFd < 0)
        return 0;
    const int fd = m_listenFd;
    m_listenFd = -1;
    if (::close(fd) < 0 && errno != EINTR)
        return errno;
    return 0;
}

void TServerWinSocket::acceptConnection()
{
    runGuarded([this] {
        if (m_listenFd < 0)
            return;
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            acceptFailed(errno);
            return;
        }
        m_acceptFailing = false;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        auto *client = new TServerClientWinSocket(fd, QString::fromLatin1(text), this);
        m_clients.append(client);

        QPointer<TServerClientWinSocket> alive(client);
        const TSocketNotifyEvent onClientConnect = m_component->OnClientConnect;
        if (onClientConnect)
            onClientConnect(this, client);
        // Fires also for a connection that the handler has closed, but not for
        // one that is gone (the listener was closed meanwhile).
        if (!alive)
            return;
        const TSocketNotifyEvent onAccept = m_component->OnAccept;
        if (onAccept)
            onAccept(m_component, client);
    });
}

void TServerWinSocket::acceptFailed(int err)
{
    // Nothing pending, or one connection lost before it was taken: the
    // listener is fine and nothing is reported.
    if (wouldBlock(err) || lostConnection(err))
        return;
    restListener();
    // Lack of descriptors or memory is the machine's state, not the
    // listener's fault: it passes as connections close, without a report.
    if (outOfResources(err) || m_acceptFailing)
        return;
    // A fault of the listener itself. No handler of the component takes it,
    // so it is shown as "Asynchronous socket error", once: while the same
    // fault lasts, the listener keeps retrying quietly.
    m_acceptFailing = true;
    raiseAsyncError(TErrorEvent::eeAccept, err);
}

void TServerWinSocket::restListener()
{
    m_acceptNotifier->setEnabled(false);
    QTimer::singleShot(acceptPauseMs, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

void TServerWinSocket::releaseClient(TServerClientWinSocket *client)
{
    if (m_clients.removeOne(client))
        delete client;
}
