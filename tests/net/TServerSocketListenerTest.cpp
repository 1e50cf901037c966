/*
 * Exercises TServerSocket as a listener: property defaults and which setters refuse while active;
 * activation failures on occupied ports, unknown services or out-of-range ports; how a port of
 * zero defers to the service; a burst of connects queued while no event loop runs; and how a fault
 * of the listening socket is reported. Each test makes its own server on an ephemeral or probed
 * free port and bounds every wait by waitMs. After each failed activation it checks the thrown
 * ESocketError text, that Active() stayed false and that OnListen never ran.
 */
#include "net/TServerSocket.h"

#include "tests/fixtures/FreePort.h"
#include "tests/fixtures/MessageWatch.h"
#include "tests/fixtures/RunLoop.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Upper bound in milliseconds for every wait on sockets or the event loop; the waits return as
// soon as their condition holds.
constexpr int waitMs = 10000;

// The port the listening socket actually bound, which with SetPort(0) is chosen by the system or
// named by the service, so it can differ from Port().
quint16 listeningPort(const TServerSocket &server)
{
    return quint16(server.ServerWinSocket()->localPort());
}

// Runs call and returns the what() text of the ESocketError it throws, or a marker text when it
// returns normally, so one comparison checks both outcomes; other exception types pass through.
QString errorText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ESocketError &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no error)");
}

TEST(TServerSocketListenerProperties, DefaultsAndChangesWhileActive)
{
    TServerSocket server;
    EXPECT_EQ(server.Port(), 1962);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ServerWinSocket()->ClientCount(), 0);
    EXPECT_EQ(server.Service(), QString());
    EXPECT_EQ(server.ServerType(), TServerType::stNonBlocking);
    EXPECT_EQ(server.ThreadCacheSize(), 9);
    EXPECT_FALSE(server.OnGetSocket || server.OnGetThread || server.OnThreadStart
                 || server.OnThreadEnd || server.OnClientWrite);

    // Port 0 lets activation take any free port instead of depending on 1962 being free.
    server.SetPort(0);
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    // The values they already have.
    server.SetPort(0);
    server.SetService(QString());
    server.SetServerType(TServerType::stNonBlocking);

    // A different port or service while active throws this text and keeps the old value, as the
    // checks below show.
    const QString activeError = QStringLiteral("Can't change value while socket is active");
    EXPECT_EQ(errorText([&] { server.SetPort(10001); }), activeError);
    EXPECT_EQ(errorText([&] { server.SetService("10001"); }), activeError);
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(server.Service(), QString());
    // Kept for the threaded mode, so nothing to refuse.
    server.SetThreadCacheSize(20);
    EXPECT_EQ(server.ThreadCacheSize(), 20);

    // Once inactive, the same setters accept new values, including a service that is a name rather
    // than a number.
    server.SetActive(false);
    server.SetPort(10001);
    server.SetService("zmt");
    EXPECT_EQ(server.Port(), 10001);
    EXPECT_EQ(server.Service(), "zmt");
}

// The threaded type is refused both inactive and active, leaving the type and Active() unchanged
// after the throw; the loop reuses one server, so the second pass runs on the server the first
// pass left inactive, now activated.
TEST(TServerSocketListenerProperties, OnlyTheNonBlockingTypeIsAccepted)
{
    TServerSocket server;
    server.SetPort(0);
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        server.SetActive(active);
        const QString text
            = errorText([&] { server.SetServerType(TServerType::stThreadBlocking); });
        EXPECT_TRUE(text.contains("stThreadBlocking is not supported")) << qPrintable(text);
        EXPECT_EQ(server.ServerType(), TServerType::stNonBlocking);
        EXPECT_EQ(server.Active(), active);
    }
}

// OnListen runs once per activation, with the server as sender and its listening socket, when
// Active() already reads true and no client exists yet; setting Active to true again does not call
// it again.
TEST(TServerSocketListenerProperties, ListenFiresWhileActiveBeforeAnyConnection)
{
    TServerSocket server;
    server.SetPort(0);
    int listens = 0;
    server.OnListen = [&](QObject *sender, TCustomWinSocket *socket) {
        ++listens;
        EXPECT_EQ(sender, &server);
        EXPECT_EQ(socket, server.ServerWinSocket());
        EXPECT_TRUE(server.Active());
        EXPECT_EQ(server.ServerWinSocket()->ClientCount(), 0);
    };
    server.SetActive(true);
    server.SetActive(true); // the value it already has
    EXPECT_EQ(listens, 1);

    TcpClient client;
    ASSERT_TRUE(client.connectTo(quint16(server.ServerWinSocket()->localPort())));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.ServerWinSocket()->ClientCount() == 1; }, waitMs));
}

// A plain listener on address:port, as another program would hold it.
int listenOn(const char *address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a port recently closed by another socket be bound again; with port 0 the
    // system picks one, which callers read back with getsockname.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    // On a failed bind or listen the socket is closed and -1 returned, which freeNamedService uses
    // as its test for a port in use.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0 || ::listen(fd, 5) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Both a wildcard and a loopback-only occupant must make the bind fail with 10048; after the
// occupant is closed the same server object activates on port 0 and calls OnListen exactly once.
TEST(TServerSocketListenerActivation, APortInUseFailsWithBindAndStaysInactive)
{
    for (const char *occupant : {"0.0.0.0", "127.0.0.1"}) {
        SCOPED_TRACE(occupant);
        // Port 0 lets the system pick a free port for the occupant; getsockname below reads it
        // back for the server to collide with.
        const int other = listenOn(occupant, 0);
        ASSERT_GE(other, 0);
        sockaddr_in bound {};
        socklen_t length = sizeof bound;
        ::getsockname(other, reinterpret_cast<sockaddr *>(&bound), &length);

        TServerSocket server;
        server.SetPort(ntohs(bound.sin_port));
        int listens = 0;
        server.OnListen = [&](QObject *, TCustomWinSocket *) { ++listens; };
        try {
            server.SetActive(true);
            ADD_FAILURE() << "activated on a port in use";
        } catch (const ESocketError &e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.startsWith("Windows socket error: ")) << e.what();
            EXPECT_TRUE(text.endsWith("(10048), on API 'bind'")) << e.what();
        }
        EXPECT_EQ(listens, 0);
        EXPECT_FALSE(server.Active());

        // The failed attempt leaves nothing behind: the component starts
        // normally on another port.
        ::close(other);
        server.SetPort(0);
        server.SetActive(true);
        EXPECT_TRUE(server.Active());
        EXPECT_EQ(listens, 1);
    }
}

// An exception thrown by OnListen propagates out of SetActive and leaves the server inactive.
TEST(TServerSocketListenerActivation, AFailingListenHandlerLeavesItInactive)
{
    TServerSocket server;
    server.SetPort(0);
    server.OnListen = [](QObject *, TCustomWinSocket *) { throw ESocketError("handler failed"); };
    EXPECT_THROW(server.SetActive(true), ESocketError);
    EXPECT_FALSE(server.Active());
}

// A service of the system's list above 1023 and below the tests' own ports
// that nothing listens on now; an empty name if there is none.
std::pair<QString, quint16> freeNamedService()
{
    std::pair<QString, quint16> found;
    ::setservent(0);
    // Walks the service list in order and stops at the first TCP entry from 1024 to 19999 that a
    // probe listener can bind; the probe is closed at once, so the port is only known free at that
    // moment.
    while (const servent *entry = ::getservent()) {
        // s_port is stored in network byte order, hence ntohs.
        const quint16 port = ntohs(quint16(entry->s_port));
        if (QByteArray(entry->s_proto) != "tcp" || port < 1024 || port >= 20000)
            continue;
        const int probe = listenOn("0.0.0.0", port);
        if (probe >= 0) {
            ::close(probe);
            found = {QString::fromLatin1(entry->s_name), port};
            break;
        }
    }
    ::endservent();
    return found;
}

TEST(TServerSocketListenerActivation, WithPortZeroTheServiceNamesThePort)
{
    const quint16 numbered = freeListeningPort();
    ASSERT_NE(numbered, 0);
    struct Case
    {
        QString service;
        quint16 port;
    };
    std::vector<Case> cases {{QString::number(numbered), numbered}};
    const auto [name, port] = freeNamedService();
    if (!name.isEmpty())
        cases.push_back({name, port});
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.service));
        TServerSocket server;
        server.SetPort(0);
        server.SetService(c.service);
        server.SetActive(true);
        EXPECT_EQ(listeningPort(server), c.port);
        TcpClient client;
        ASSERT_TRUE(client.connectTo(c.port, "127.0.0.2"));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return server.ServerWinSocket()->ClientCount() == 1; }, waitMs));

        // A port of its own wins over the service.
        server.SetActive(false);
        const quint16 own = freeListeningPort();
        server.SetPort(own);
        server.SetActive(true);
        EXPECT_EQ(listeningPort(server), own);
    }
    if (name.isEmpty())
        GTEST_SKIP() << "no free named service above 1023 in the system's list";
}

// Each row activates a fresh server: an unknown service fails in the lookup with 10109, and ports
// outside 0 to 65535 fail at bind with 10022 even when a valid numeric service is given.
TEST(TServerSocketListenerActivation, AnUnknownServiceOrAPortOutOfRangeFailsAndStaysInactive)
{
    struct Case
    {
        int32_t port;
        const char *service;
        const char *ending;
    };
    const Case cases[] = {
        {0, "no-such-service-here", "(10109), on API 'getservbyname'"},
        {65536, "", "(10022), on API 'bind'"},
        {-1, "", "(10022), on API 'bind'"},
        {70000, "10001", "(10022), on API 'bind'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        TServerSocket server;
        server.SetPort(c.port);
        server.SetService(c.service);
        int listens = 0;
        server.OnListen = [&](QObject *, TCustomWinSocket *) { ++listens; };
        const QString text = errorText([&] { server.SetActive(true); });
        EXPECT_TRUE(text.startsWith("Windows socket error: ")) << qPrintable(text);
        EXPECT_TRUE(text.endsWith(c.ending)) << qPrintable(text);
        EXPECT_FALSE(server.Active());
        EXPECT_EQ(listens, 0);
    }
}

// Raw non-blocking connects: TcpClient waits in the event loop, and here the
// loop must not run.
class Burst
{
public:
    // Closes every socket start opened, including the one whose bind or connect failed, since each
    // is recorded before it is used.
    ~Burst()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    // Starts count connects to port, from 127.0.0.2 up to 127.0.0.41 in turn.
    bool start(quint16 port, int count)
    {
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            m_fds.push_back(fd);
            sockaddr_in local {};
            local.sin_family = AF_INET;
            // i % 40 cycles the source through forty loopback addresses, so 300 connects put at
            // most eight on one address, each on its own ephemeral port.
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + quint32(i % 40));
            // A non-blocking connect normally reports EINPROGRESS, which counts as started; any
            // other failure stops the burst with errno left for the caller's message.
            if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0
                || (::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) < 0
                    && errno != EINPROGRESS))
                return false;
        }
        return true;
    }

    // Waits, without running the event loop, until every connect has
    // completed or failed, or the time is up; returns how many succeeded.
    int waitForCompleted(int timeoutMs)
    {
        // Each socket is polled for writability, which a non-blocking connect reports once it has
        // either succeeded or failed.
        std::vector<pollfd> pending;
        for (const int fd : m_fds)
            pending.push_back({fd, POLLOUT, 0});
        QDeadlineTimer deadline(timeoutMs);
        int completed = 0;
        while (!pending.empty() && !deadline.hasExpired()) {
            // poll waits at most the remaining time; an interrupted poll goes round again, and any
            // other error ends the wait with the count so far.
            if (::poll(pending.data(), pending.size(), int(deadline.remainingTime())) < 0
                && errno != EINTR)
                break;
            std::vector<pollfd> still;
            for (const pollfd &p : pending) {
                // A socket without an event stays pending with revents cleared; one with an event
                // is finished, and SO_ERROR decides whether it counts.
                if (p.revents == 0) {
                    still.push_back({p.fd, POLLOUT, 0});
                    continue;
                }
                // err starts at -1 so that a failed getsockopt is not counted as a completed
                // connect.
                int err = -1;
                socklen_t length = sizeof err;
                ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &length);
                completed += err == 0 ? 1 : 0;
            }
            pending.swap(still);
        }
        return completed;
    }

private:
    std::vector<int> m_fds;
};

TEST(TServerSocketListener, ABurstOfConnectsWaitsInTheQueueUntilTaken)
{
    TServerSocket server;
    server.SetPort(0);
    server.SetActive(true);
    int connects = 0;
    // Set before the event loop runs, so every accept the loop performs reaches it.
    server.OnClientConnect = [&](QObject *, TCustomWinSocket *) { ++connects; };

    // Nobody accepts while the event loop does not run: each connect
    // completes only if the listener's queue holds it, else it would wait
    // for the retransmission of its SYN.
    constexpr int burst = 300;
    Burst clients;
    ASSERT_TRUE(clients.start(listeningPort(server), burst)) << strerror(errno);
    EXPECT_EQ(clients.waitForCompleted(waitMs), burst);

    EXPECT_TRUE(
        runLoopUntil([&] { return server.ServerWinSocket()->ClientCount() == burst; }, waitMs));
    EXPECT_EQ(connects, burst);
}

TEST(TServerSocketListener, AFaultOfTheListenerIsShownAsAnAsynchronousErrorOnce)
{
    MessageWatch watch;
    TServerSocket server;
    server.SetPort(0);
    int clientErrors = 0;
    // Counts calls; the listener's own fault must not reach this handler.
    server.OnClientError = [&](QObject *, TCustomWinSocket *, TErrorEvent, int32_t &code) {
        ++clientErrors;
        code = 0;
    };
    server.SetActive(true);

    // The listener's wake-ups, to see it try again.
    auto *notifier = server.ServerWinSocket()->findChild<QSocketNotifier *>(
        QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(notifier, nullptr);
    int wakes = 0;
    QObject::connect(notifier, &QSocketNotifier::activated, [&] { ++wakes; });

    // Shut down under the component, the socket no longer listens: it reads
    // as hung up and every accept fails with EINVAL.
    ASSERT_EQ(::shutdown(server.ServerWinSocket()->socketDescriptor(), SHUT_RDWR), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.texts().isEmpty(); }, waitMs));
    EXPECT_EQ(watch.texts(), QStringList("Asynchronous socket error 10022"));
    EXPECT_EQ(clientErrors, 0);
    EXPECT_TRUE(server.Active());
    // The listener rests between its tries instead of spinning on the fault,
    // and tries again without showing the same fault again.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents); },
        waitMs));
    // Three more wakes show the retries continue while the message count stays at one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return wakes >= 3; }, waitMs));
    EXPECT_EQ(watch.texts().size(), 1);

    // A new start listens again.
    server.SetActive(false);
    // Deactivating and activating again gives a listening socket that accepts a client, and the
    // earlier fault is not shown again.
    server.SetActive(true);
    TcpClient client;
    ASSERT_TRUE(client.connectTo(listeningPort(server), "127.0.0.2"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.ServerWinSocket()->ClientCount() == 1; }, waitMs));
    EXPECT_EQ(watch.texts().size(), 1);
}

} // namespace
