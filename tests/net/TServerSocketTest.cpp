/*
 * Tests a TServerSocket in its non-threaded mode against real TCP clients bound to different
 * loopback addresses. Most tests use a fixture that starts the server on a port the system picks
 * and turns every handler call into a text line in `events`. A test drives its clients, waits with
 * QTest::qWaitFor (which runs the event loop, so accepts, reads and deferred releases happen
 * during the wait), then compares the lines in order. The cases cover event order, reads and
 * answers, peer close and reset, handled and unhandled errors, closed connections kept until
 * released, deactivation, destruction, socket options and queued sends to a slow reader.
 */
#include "net/TServerSocket.h"

#include "tests/fixtures/MessageWatch.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QStringList>
#include <QTest>

#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bound in milliseconds for every wait below, the poll included: a behaviour that never comes
// fails the test after 10 s instead of hanging it.
constexpr int waitMs = 10000;

// Gives the word that the error lines use for a kind, so eeDisconnect logs as "error disconnect
// <code> <address>".
QString describe(TErrorEvent kind)
{
    switch (kind) {
    case TErrorEvent::eeGeneral:
        return QStringLiteral("general");
    case TErrorEvent::eeSend:
        return QStringLiteral("send");
    case TErrorEvent::eeReceive:
        return QStringLiteral("receive");
    case TErrorEvent::eeConnect:
        return QStringLiteral("connect");
    case TErrorEvent::eeDisconnect:
        return QStringLiteral("disconnect");
    case TErrorEvent::eeAccept:
        return QStringLiteral("accept");
    }
    // Reached only for a value outside the listed enumerators, which then logs as an empty word.
    return {};
}

// Distinct bytes at every position, so that a lost, doubled or reordered
// piece shows.
QByteArray pattern(qsizetype size, char seed)
{
    // Left uninitialized because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 251 term breaks the 256-byte period of i * 7: with seed 1, byte 0 is 1 but byte 256
    // is (1792 + 1 + 1) & 0xff = 2, so a piece moved by 256 bytes still differs.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 251) & 0xff);
    return bytes;
}

// A server listening on a free port, whose handlers write what they see to
// a list of events.
class TServerSocketTest : public ::testing::Test
{
protected:
    // Port 0 lets the system pick a free port, which is read back once the server is active.
    void SetUp() override
    {
        server.SetPort(0);
        // The count is read inside the handler, so the first connection logging count=1 shows the
        // client is already listed when OnClientConnect runs; its sender is the listening
        // endpoint, while OnAccept's sender is the component.
        server.OnClientConnect = [this](QObject *sender, TCustomWinSocket *socket) {
            log(QStringLiteral("connect %1 count=%2 sender=%3")
                    .arg(socket->PeerAddress())
                    .arg(clientCount())
                    .arg(sender == server.ServerWinSocket() ? "endpoint" : "other"));
        };
        server.OnAccept = [this](QObject *sender, TCustomWinSocket *socket) {
            log(QStringLiteral("accept %1 sender=%2")
                    .arg(socket->PeerAddress(), sender == &server ? "component" : "other"));
        };
        // Connected state and count are taken at the moment of the event; the tests expect
        // connected=1 and an unchanged count, so the event comes before the close takes effect and
        // before the release.
        server.OnClientDisconnect = [this](QObject *, TCustomWinSocket *socket) {
            log(QStringLiteral("disconnect %1 connected=%2 count=%3")
                    .arg(socket->PeerAddress())
                    .arg(socket->IsConnected())
                    .arg(clientCount()));
        };
        // Takes every pending byte, so later tests can compare the whole byte stream in
        // `received`.
        server.OnClientRead
            = [this](QObject *, TCustomWinSocket *socket) { received += socket->ReceivePending(); };
        // The threaded mode's events: any of them in a list of events is a fault.
        server.OnGetSocket
            = [this](QObject *, int, TServerClientWinSocket *&) { log("get socket"); };
        server.OnGetThread = [this](QObject *, TServerClientWinSocket *, TServerClientThread *&) {
            log("get thread");
        };
        server.OnThreadStart = [this](QObject *, TServerClientThread *) { log("thread start"); };
        server.OnThreadEnd = [this](QObject *, TServerClientThread *) { log("thread end"); };
        server.SetActive(true);
        // A port of 0 here means the listener has no local port, and the assertion stops the test.
        port = quint16(server.ServerWinSocket()->localPort());
        ASSERT_NE(port, 0);
    }

    // What the program's error handler does: log, clear the code, close.
    void useProgramErrorHandler()
    {
        // Used by the tests that need a handled error; with it, a failed send returns -1 instead
        // of throwing, as the failed-send test expects.
        server.OnClientError
            = [this](QObject *, TCustomWinSocket *socket, TErrorEvent kind, int32_t &code) {
                  log(QStringLiteral("error %1 %2 %3")
                          .arg(describe(kind))
                          .arg(code)
                          .arg(socket->PeerAddress()));
                  code = 0;
                  // CloseConnection raises OnClientDisconnect inside this handler, which is why
                  // the expected lines put the disconnect between "error ..." and "error handled".
                  if (socket->IsConnected())
                      socket->CloseConnection();
                  log(QStringLiteral("error handled"));
              };
    }

    void log(const QString &line) { events << line; }
    int32_t clientCount() const { return server.ServerWinSocket()->ClientCount(); }
    bool waitForClientCount(int32_t count)
    {
        return QTest::qWaitFor([&] { return clientCount() == count; }, waitMs);
    }
    // At least, not exactly: the tests compare the full list afterwards, so extra lines still fail
    // there.
    bool waitForEvents(qsizetype count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, waitMs);
    }
    // Connects from bindAddress and waits until the server has taken the connection.
    void connectClient(TcpClient &client, const char *bindAddress)
    {
        // Counting from the current size lets a test add clients when others are already listed.
        const int32_t before = clientCount();
        ASSERT_TRUE(client.connectTo(port, QString::fromLatin1(bindAddress)));
        ASSERT_TRUE(waitForClientCount(before + 1));
    }
    // ClientAt throws ESocketError for an index outside the list.
    TServerClientWinSocket *connection(int32_t index) const
    {
        return server.ServerWinSocket()->ClientAt(index);
    }

    TServerSocket server;
    quint16 port = 0;
    QStringList events;
    QByteArray received;
};

// Connect and accept come as a pair for a connection before the next connection is handled, and
// the list keeps the order of arrival.
TEST_F(TServerSocketTest, ConnectThenAcceptForEachConnectionInOrder)
{
    TcpClient first, second;
    connectClient(first, "127.0.0.2");
    connectClient(second, "127.0.0.3");
    EXPECT_EQ(events,
              QStringList({
                  "connect 127.0.0.2 count=1 sender=endpoint",
                  "accept 127.0.0.2 sender=component",
                  "connect 127.0.0.3 count=2 sender=endpoint",
                  "accept 127.0.0.3 sender=component",
              }));
    EXPECT_EQ(connection(0)->PeerAddress(), "127.0.0.2");
    EXPECT_EQ(connection(1)->PeerAddress(), "127.0.0.3");
    EXPECT_TRUE(connection(1)->IsConnected());
}

// The disconnect nests inside OnClientConnect, the peer address is empty once closed, and the
// count stays 1 because the release waits for the event loop; OnAccept still runs, seeing a closed
// socket.
TEST_F(TServerSocketTest, CloseInsideConnectNestsTheDisconnectionAndStillAccepts)
{
    server.OnClientConnect = [this](QObject *, TCustomWinSocket *socket) {
        log("connect " + socket->PeerAddress());
        socket->CloseConnection();
        log(QStringLiteral("connect end peer='%1' connected=%2 count=%3")
                .arg(socket->PeerAddress())
                .arg(socket->IsConnected())
                .arg(clientCount()));
    };
    server.OnAccept = [this](QObject *, TCustomWinSocket *socket) {
        log(QStringLiteral("accept connected=%1 count=%2")
                .arg(socket->IsConnected())
                .arg(clientCount()));
    };
    TcpClient client;
    ASSERT_TRUE(client.connectTo(port, "127.0.0.3"));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(events,
              QStringList({
                  "connect 127.0.0.3",
                  "disconnect 127.0.0.3 connected=1 count=1",
                  "connect end peer='' connected=0 count=1",
                  "accept connected=0 count=1",
              }));
    // The count reaches 0 only when the event loop runs the deferred release.
    EXPECT_TRUE(waitForClientCount(0));
    EXPECT_TRUE(client.waitForClosed());
    EXPECT_TRUE(client.receiveAvailable().isEmpty());
}

TEST_F(TServerSocketTest, ReadsTakeEverythingPendingAndAnswersGoBack)
{
    server.OnClientRead = [this](QObject *, TCustomWinSocket *socket) {
        const QByteArray request = socket->ReceivePending();
        received += request;
        EXPECT_EQ(socket->SendString(request), request.size());
    };
    TcpClient client;
    connectClient(client, "127.0.0.2");

    ASSERT_TRUE(client.send("REQ1\r"));
    ASSERT_TRUE(client.send("REQ2\r"));
    // Ten bytes are both requests: they may reach the server in one read or two, and the answers
    // only need to follow in order.
    EXPECT_EQ(client.receive(10), "REQ1\rREQ2\r");

    // A long request arrives in as many reads as it takes, byte for byte.
    const QByteArray longRequest = pattern(300000, 1);
    // 300000 bytes take several OnClientRead calls, each appending what is pending.
    ASSERT_TRUE(client.send(longRequest));
    EXPECT_EQ(client.receive(longRequest.size()), longRequest);
    EXPECT_EQ(received, "REQ1\rREQ2\r" + longRequest);
}

TEST_F(TServerSocketTest, PeerCloseDisconnectsWhileTheAddressStillAnswers)
{
    useProgramErrorHandler();
    TcpClient client;
    connectClient(client, "127.0.0.4");
    ASSERT_TRUE(client.send("last words"));
    client.close();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(received, "last words");
    // The third line after connect and accept, written while the address can still be read and
    // before the count falls.
    EXPECT_EQ(events.last(), "disconnect 127.0.0.4 connected=1 count=1");
    EXPECT_TRUE(waitForClientCount(0));
    // Three lines are connect, accept and disconnect; a fourth would be an error line.
    EXPECT_EQ(events.size(), 3); // no error
}

TEST_F(TServerSocketTest, PeerResetIsAnErrorThenTheHandlersCloseDisconnects)
{
    useProgramErrorHandler();
    TcpClient client;
    connectClient(client, "127.0.0.3");
    client.reset();
    ASSERT_TRUE(waitForEvents(5));
    // mid(2) skips the connect and accept lines; a reset reports as a disconnect error with code
    // 10054.
    EXPECT_EQ(events.mid(2),
              QStringList({
                  "error disconnect 10054 127.0.0.3",
                  "disconnect 127.0.0.3 connected=1 count=1",
                  "error handled",
              }));
    EXPECT_TRUE(waitForClientCount(0));
    EXPECT_EQ(events.size(), 5);
}

// True once a pass of the event loop finds nothing to do: a notifier that
// fires again and again for bytes nobody takes never lets it.
bool loopGoesIdle()
{
    return QTest::qWaitFor(
        [] { return !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents); },
        waitMs);
}

TEST_F(TServerSocketTest, CloseOrResetIsNoticedWhileReadBytesWaitUntaken)
{
    useProgramErrorHandler();
    int reads = 0;
    server.OnClientRead = [&](QObject *, TCustomWinSocket *) {
        ++reads;
        log("read");
    };
    struct Case
    {
        const char *name;
        bool reset;
        QStringList expected;
    };
    // Close gives only the disconnect line; reset adds the error lines around it, the disconnect
    // nested as in the handler.
    const Case cases[] = {
        {"close", false, {"read", "disconnect 127.0.0.2 connected=1 count=1"}},
        {"reset",
         true,
         {"read", "error disconnect 10054 127.0.0.2", "disconnect 127.0.0.2 connected=1 count=1",
          "error handled"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        reads = 0;
        TcpClient client;
        connectClient(client, "127.0.0.2");
        // Cleared again after connecting, so the list starts at the read.
        events.clear();
        ASSERT_TRUE(client.send("REQ1\r"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 1; }, waitMs));
        // More bytes, still untaken: no second notification, and no loop
        // spinning on a socket that stays readable.
        ASSERT_TRUE(client.send("REQ2\r"));
        // REQ2 stays unread with REQ1: a level-triggered notifier left enabled would keep the loop
        // busy and this would fail.
        EXPECT_TRUE(loopGoesIdle());

        if (c.reset)
            client.reset();
        else
            client.close();
        ASSERT_TRUE(waitForEvents(c.expected.size()));
        EXPECT_EQ(events, c.expected);
        // The single read shows the untaken bytes never raised a second notification, not even
        // around the close or reset.
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(waitForClientCount(0));
    }

    // Taken at last, the bytes open the way for the next notification.
    server.OnClientRead = [&](QObject *, TCustomWinSocket *socket) {
        ++reads;
        if (reads == 2)
            received += socket->ReceivePending();
    };
    reads = 0;
    TcpClient client;
    connectClient(client, "127.0.0.3");
    ASSERT_TRUE(client.send("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 1; }, waitMs));
    EXPECT_TRUE(loopGoesIdle());
    EXPECT_EQ(reads, 1);
    // Takes "A" outside the handler, which re-arms the notification; the second call then takes
    // only "B".
    connection(0)->ReceivePending();
    ASSERT_TRUE(client.send("B"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 2; }, waitMs));
    EXPECT_EQ(received, "B");
}

TEST_F(TServerSocketTest, AnUnhandledErrorIsShownOnceAndTheServerGoesOn)
{
    MessageWatch watch;
    TcpClient client;
    connectClient(client, "127.0.0.2");
    client.reset();
    // Without OnClientError the reset is shown as a message, caught by MessageWatch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.texts().isEmpty(); }, waitMs));
    EXPECT_EQ(watch.texts(), QStringList("Asynchronous socket error 10054"));

    // Nobody closed it: it stays, silent, until closed.
    ASSERT_EQ(clientCount(), 1);
    EXPECT_TRUE(connection(0)->IsConnected());

    TcpClient next;
    connectClient(next, "127.0.0.3");
    ASSERT_TRUE(next.send("ping"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received == "ping"; }, waitMs));
    EXPECT_EQ(watch.texts().size(), 1);

    connection(0)->CloseConnection();
    // count=2 because the client `next` is still listed beside this one.
    EXPECT_EQ(events.last(), "disconnect 127.0.0.2 connected=1 count=2");
}

TEST_F(TServerSocketTest, FailedSendRunsTheErrorPathAndCloses)
{
    struct Case
    {
        bool handled;
        const char *name;
    };
    for (const Case c : {Case {true, "handled"}, Case {false, "unhandled"}}) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Cleared each round, since the handled case leaves the program's handler installed.
        server.OnClientError = nullptr;
        if (c.handled)
            useProgramErrorHandler();
        TcpClient client;
        connectClient(client, "127.0.0.5");
        TServerClientWinSocket *socket = connection(0);
        client.reset();
        // Wait for the reset to reach the server's socket without running the
        // event loop, so that the send meets it before the read notification.
        pollfd p {socket->socketDescriptor(), POLLIN, 0};
        // poll returning 1 means the reset has made the descriptor readable.
        ASSERT_EQ(::poll(&p, 1, waitMs), 1);

        if (c.handled) {
            EXPECT_EQ(socket->SendString("answer"), -1);
            EXPECT_EQ(events.mid(2),
                      QStringList({
                          "error send 10054 127.0.0.5",
                          "disconnect 127.0.0.5 connected=1 count=1",
                          "error handled",
                      }));
        } else {
            // Without a handler the send throws ESocketError, whose text ends with the code and
            // the failing call; the disconnect has already been logged.
            try {
                socket->SendString("answer");
                ADD_FAILURE() << "no exception";
            } catch (const ESocketError &e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith("(10054), on API 'send'"))
                    << e.what();
            }
            EXPECT_EQ(events.last(), "disconnect 127.0.0.5 connected=1 count=1");
        }
        EXPECT_FALSE(socket->IsConnected());
        EXPECT_TRUE(waitForClientCount(0));
    }
}

TEST_F(TServerSocketTest, ClosedConnectionsKeepTheirIndexUntilReleased)
{
    TcpClient clients[3];
    const char *addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (int i = 0; i < 3; ++i)
        connectClient(clients[i], addresses[i]);
    events.clear();

    // Closing from the highest index down: the count stays 3 after each close because closed
    // entries keep their place until the deferred release.
    for (int32_t i = 2; i >= 0; --i) {
        connection(i)->CloseConnection();
        EXPECT_EQ(clientCount(), 3);
    }
    EXPECT_EQ(events,
              QStringList({
                  "disconnect 127.0.0.4 connected=1 count=3",
                  "disconnect 127.0.0.3 connected=1 count=3",
                  "disconnect 127.0.0.2 connected=1 count=3",
              }));
    for (int32_t i = 0; i < 3; ++i) {
        TServerClientWinSocket *closed = connection(i);
        EXPECT_FALSE(closed->IsConnected());
        EXPECT_TRUE(closed->PeerAddress().isEmpty());
        // A send on a closed connection returns 0, where a failed send on a live one returns -1 or
        // throws.
        EXPECT_EQ(closed->SendString("too late"), 0);
        EXPECT_TRUE(closed->ReceivePending().isEmpty());
        closed->CloseConnection(); // already closed: nothing happens
    }
    EXPECT_EQ(events.size(), 3);

    EXPECT_TRUE(waitForClientCount(0));
    for (auto &client : clients) {
        EXPECT_TRUE(client.waitForClosed());
        EXPECT_TRUE(client.receiveAvailable().isEmpty());
    }
}

TEST_F(TServerSocketTest, IndexOutsideTheListThrows)
{
    TcpClient client;
    connectClient(client, "127.0.0.2");
    // Index 1 is one past the single connection, -1 is below the list; the message carries the
    // index.
    for (const int32_t index : {1, -1}) {
        try {
            connection(index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const ESocketError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }
}

TEST_F(TServerSocketTest, DeactivationDropsConnectionsWithoutEventsAndCanRestart)
{
    useProgramErrorHandler();
    TcpClient clients[3];
    const char *addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (int i = 0; i < 3; ++i)
        connectClient(clients[i], addresses[i]);
    events.clear();

    // Deactivation empties the list at once and raises no event, not even through the installed
    // error handler.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(clientCount(), 0);
    for (auto &client : clients)
        EXPECT_TRUE(client.waitForClosed());
    EXPECT_TRUE(events.isEmpty());

    // The dropped connections wait in TIME_WAIT on the server side; a restart
    // on the same port must still succeed.
    server.SetPort(port);
    server.SetActive(true);
    TcpClient again;
    connectClient(again, "127.0.0.2");
    // Two lines: the connect and accept of the new client.
    EXPECT_EQ(events.size(), 2);
}

TEST_F(TServerSocketTest, DeactivationInsideAHandlerLeavesNothingBehind)
{
    server.OnClientRead = [this](QObject *, TCustomWinSocket *) {
        log("read");
        // Deactivating from inside the read handler drops the reader's connection too.
        server.SetActive(false);
    };
    TcpClient reader;
    connectClient(reader, "127.0.0.2");
    ASSERT_TRUE(reader.send("x"));
    ASSERT_TRUE(reader.waitForClosed());
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(clientCount(), 0);

    // Closed from inside OnClientConnect: the connection is gone, so OnAccept
    // has nothing left to report.
    events.clear();
    // SetPort(0) from SetUp still holds, so reactivation may bind a new port; the connect reads
    // localPort again rather than using `port`.
    server.SetActive(true);
    server.OnClientConnect = [this](QObject *, TCustomWinSocket *) {
        log("connect");
        server.SetActive(false);
    };
    TcpClient connecting;
    ASSERT_TRUE(connecting.connectTo(quint16(server.ServerWinSocket()->localPort()), "127.0.0.3"));
    ASSERT_TRUE(connecting.waitForClosed());
    // Only "connect": deactivation inside OnClientConnect removes the connection before OnAccept
    // would run.
    EXPECT_EQ(events, QStringList("connect"));
    EXPECT_FALSE(server.Active());
}

// Uses its own server rather than the fixture so it can destroy it mid-test.
TEST(TServerSocketLifetime, DestroyingAnActiveServerClosesEverythingSilently)
{
    auto server = std::make_unique<TServerSocket>();
    server->SetPort(0);
    int disconnects = 0;
    server->OnClientDisconnect = [&](QObject *, TCustomWinSocket *) { ++disconnects; };
    server->SetActive(true);
    const auto port = quint16(server->ServerWinSocket()->localPort());
    TcpClient client;
    ASSERT_TRUE(client.connectTo(port, "127.0.0.2"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server->ServerWinSocket()->ClientCount() == 1; }, waitMs));
    // A closed but unreleased connection too: its pending release must not
    // outlive the server.
    TcpClient second;
    ASSERT_TRUE(second.connectTo(port, "127.0.0.3"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server->ServerWinSocket()->ClientCount() == 2; }, waitMs));
    // The second connection is closed but its release is still waiting for the event loop.
    server->ServerWinSocket()->ClientAt(1)->CloseConnection();
    EXPECT_EQ(disconnects, 1);

    server.reset();
    EXPECT_TRUE(client.waitForClosed());
    EXPECT_TRUE(second.waitForClosed());
    // Still 1: destruction closes the first client without OnClientDisconnect.
    EXPECT_EQ(disconnects, 1);
    QCoreApplication::processEvents(); // the orphaned release, if any, finds nothing
}

TEST_F(TServerSocketTest, AcceptedConnectionsSendAtOnceAndWatchForDeadPeers)
{
    TcpClient client;
    connectClient(client, "127.0.0.2");
    const int fd = connection(0)->socketDescriptor();
    // Reads an integer option from the accepted connection's descriptor, -1 if the call leaves it
    // unset.
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
        return value;
    };
    // TCP_NODELAY set and keepalive on; the timing options are checked only within ranges.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_GE(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE), 120);
    EXPECT_GE(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPINTVL), 20);
    EXPECT_GE(option(IPPROTO_TCP, TCP_KEEPCNT), 2);
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPCNT), 10);
}

TEST_F(TServerSocketTest, AnswersToABusyClientArriveWholeAndInOrder)
{
    int writes = 0;
    server.OnClientWrite = [&](QObject *, TCustomWinSocket *) { ++writes; };
    TcpClient client;
    // A small receive buffer on a client that reads nothing makes the kernel buffers fill long
    // before the 8 MiB of answers are sent.
    client.setReceiveBufferSize(16384);
    connectClient(client, "127.0.0.2");
    TServerClientWinSocket *socket = connection(0);

    // The client reads nothing while the answers go out: the socket buffers
    // fill and the rest must wait in the connection, in order.
    const QByteArray answers[]
        = {pattern(4 << 20, 3), "short answer\n", pattern(4 << 20, 5), "EXE 000\r\n"};
    QByteArray expected;
    for (const QByteArray &answer : answers) {
        // SendString reports the full size even when most of it is queued in the connection.
        EXPECT_EQ(socket->SendString(answer), answer.size());
        expected += answer;
    }
    EXPECT_GT(socket->bytesToWrite(), 0);
    // OnClientWrite has not run while the queue is waiting.
    EXPECT_EQ(writes, 0);

    // About 8 MiB through a 16 KiB buffer, hence the 60 s bound.
    const QByteArray delivered = client.receive(expected.size(), 60000);
    EXPECT_EQ(delivered.size(), expected.size());
    // Compared as a bool so a mismatch does not print megabytes.
    EXPECT_TRUE(delivered == expected);
    EXPECT_EQ(socket->bytesToWrite(), 0);
    // One OnClientWrite once the queue has drained.
    EXPECT_EQ(writes, 1);

    // With nothing waiting, a send goes straight out again.
    EXPECT_EQ(socket->SendString("next\n"), 5);
    EXPECT_EQ(socket->bytesToWrite(), 0);
    EXPECT_EQ(client.receive(5), "next\n");
}

TEST_F(TServerSocketTest, WaitingBytesGoWithTheConnection)
{
    useProgramErrorHandler();
    TcpClient client;
    client.setReceiveBufferSize(16384);
    connectClient(client, "127.0.0.3");
    TServerClientWinSocket *socket = connection(0);
    // 8 << 20 is 8388608 bytes, far more than the buffers take, so most stays queued.
    EXPECT_EQ(socket->SendString(pattern(8 << 20, 7)), 8 << 20);
    ASSERT_GT(socket->bytesToWrite(), 0);

    client.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("error handled"); }, waitMs));
    // The error kind is not fixed here, only the code and address of the first error line.
    EXPECT_TRUE(events.filter("error ").first().endsWith(" 10054 127.0.0.3"))
        << qPrintable(events.join('|'));
    EXPECT_TRUE(events.contains("disconnect 127.0.0.3 connected=1 count=1"));
    // The queued bytes are dropped with the connection.
    EXPECT_EQ(socket->bytesToWrite(), 0);
    EXPECT_TRUE(waitForClientCount(0));
}

} // namespace
