#include "net/TServerSocket.h"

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
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int waitMs = 10000;

quint16 listeningPort(const TServerSocket &server)
{
    return quint16(server.ServerWinSocket()->localPort());
}

// Raw non-blocking connects: TcpClient waits in the event loop, and here the
// loop must not run.
class Burst
{
public:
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
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + quint32(i % 40));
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
        std::vector<pollfd> pending;
        for (const int fd : m_fds)
            pending.push_back({fd, POLLOUT, 0});
        QDeadlineTimer deadline(timeoutMs);
        int completed = 0;
        while (!pending.empty() && !deadline.hasExpired()) {
            if (::poll(pending.data(), pending.size(), int(deadline.remainingTime())) < 0
                && errno != EINTR)
                break;
            std::vector<pollfd> still;
            for (const pollfd &p : pending) {
                if (p.revents == 0) {
                    still.push_back({p.fd, POLLOUT, 0});
                    continue;
                }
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

TEST(ServerSocketListener, ABurstOfConnectsWaitsInTheQueueUntilTaken)
{
    TServerSocket server;
    server.SetPort(0);
    server.SetActive(true);
    int connects = 0;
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

TEST(ServerSocketListener, AFaultOfTheListenerIsShownAsAnAsynchronousErrorOnce)
{
    MessageWatch watch;
    TServerSocket server;
    server.SetPort(0);
    int clientErrors = 0;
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return wakes >= 3; }, waitMs));
    EXPECT_EQ(watch.texts().size(), 1);

    // A new start listens again.
    server.SetActive(false);
    server.SetActive(true);
    TcpClient client;
    ASSERT_TRUE(client.connectTo(listeningPort(server), "127.0.0.2"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.ServerWinSocket()->ClientCount() == 1; }, waitMs));
    EXPECT_EQ(watch.texts().size(), 1);
}

} // namespace
