// One client that floods the server with requests and never reads its
// answers, beside clients that ask one thing at a time: the flood takes its
// share of the queue and no more, is reported once while it lasts, and the
// connection that stops taking its answers is let go. The well-behaved
// clients get every answer of theirs and nothing else. In-process with the
// simulator as the ZMT (it echoes each request), and the real program for its
// resident memory under a long flood.

#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/RunLoop.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"
#include "tests/fixtures/ZmtSim.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QStringList Steady = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                            QStringLiteral("127.0.0.4")};
const QString Flooder = QStringLiteral("127.0.0.9");
const QString Jammed = QStringLiteral("127.0.0.10");

QString boundLine(const QString &ip)
{
    return QStringLiteral("Kolejka pełna dla IP=[%1]").arg(ip);
}

QString letGoLine(const QString &ip)
{
    return QStringLiteral("Połączenie IP=[%1] zamknięte: klient nie odbiera odpowiedzi").arg(ip);
}

// Lines of the memo that begin with the text.
qsizetype countStarting(const ServerRig &rig, const QString &text)
{
    qsizetype n = 0;
    for (const QString &line : rig.messages())
        n += line.startsWith(text) ? 1 : 0;
    return n;
}

// A workstation that asks one thing at a time and reads every answer: each
// request unique, each answer checked against it.
struct Steadily
{
    QString address;
    std::unique_ptr<TcpClient> client;
    int sent = 0;
    int answered = 0;
    QByteArray request;
    QByteArray got;
    QStringList problems;

    void ask()
    {
        request = QStringLiteral("%1/%2").arg(address).arg(sent++).toLatin1();
        if (!client->send(request))
            problems << QStringLiteral("cannot send %1").arg(QLatin1String(request));
    }

    // Takes what has arrived; asks the next once the answer is complete.
    void step(int requests)
    {
        got += client->receiveAvailable();
        const QByteArray expected = "ANS:" + request + "\n";
        if (got.size() < expected.size())
            return;
        if (!got.startsWith(expected)) {
            problems << QStringLiteral("%1 got \"%2\" for \"%3\"")
                            .arg(address, QString::fromLatin1(got.left(80)),
                                 QString::fromLatin1(request));
            got.clear();
        } else {
            got.remove(0, expected.size());
            ++answered;
        }
        if (sent < requests)
            ask();
    }
};

// Bytes of a request of the flood: a number, then filler, never a line end.
QByteArray floodRequest(int n, qsizetype size)
{
    QByteArray bytes = "FLOOD-" + QByteArray::number(n) + "-";
    bytes += QByteArray(size - bytes.size(), 'x');
    return bytes;
}

// A figure of /proc/<pid>/status in KiB (VmRSS); -1 when unknown.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

TEST(Flood, FloodAndJammedConnectionCostTheOthersNothing)
{
    // The simulator takes the bytes that come without a pause of 20 ms as one
    // request: a long request reaches it in pieces, and a shorter pause
    // between them under load would make two answers of one request.
    ZmtSim sim({QStringLiteral("--gap"), QStringLiteral("20")});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    ServerRig rig;
    ASSERT_TRUE(rig.prepare());
    ASSERT_TRUE(rig.linkDevice(sim.devicePath()));
    ASSERT_TRUE(rig.writeConfiguration(Steady + QStringList {Flooder, Jammed}));
    ASSERT_TRUE(rig.start());

    std::vector<Steadily> steady;
    for (const QString &address : Steady) {
        Steadily s;
        s.address = address;
        s.client = rig.connect(address);
        ASSERT_TRUE(s.client);
        steady.push_back(std::move(s));
    }
    // Sends far faster than the device answers, and throws its answers away.
    TcpClient flooder;
    ASSERT_TRUE(flooder.connectTo(rig.port, Flooder));
    int floodSent = 0;
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i)
            if (!flooder.send(floodRequest(floodSent++, 2048)))
                return false;
        flooder.receiveAvailable();
        return true;
    };
    // Sends too, and never reads: what it is sent stays in the server once
    // the kernel's buffers are full.
    TcpClient jammed;
    jammed.setReceiveBufferSize(4096);
    ASSERT_TRUE(jammed.connectTo(rig.port, Jammed));
    int jamSent = 0;

    // The flood and the jammed client run while every steady client asks
    // its requests, until the jammed connection has been let go.
    constexpr int requests = 15;
    for (Steadily &s : steady)
        s.ask();
    const auto allAnswered = [&] {
        for (const Steadily &s : steady)
            if (s.answered < requests)
                return false;
        return true;
    };
    const auto letGo = [&] { return countStarting(rig, letGoLine(Jammed)) > 0; };
    QElapsedTimer clock;
    clock.start();
    while ((!allAnswered() || !letGo()) && clock.elapsed() < 120000) {
        ASSERT_TRUE(flood(4));
        if (!letGo())
            jammed.send(floodRequest(jamSent++, 16 * 1024), 1000);
        for (Steadily &s : steady)
            s.step(requests);
        runLoopUntil([] { return false; }, 2);
    }
    for (const Steadily &s : steady) {
        EXPECT_EQ(s.answered, requests) << qPrintable(s.address);
        EXPECT_TRUE(s.problems.isEmpty()) << qPrintable(s.problems.join(u'\n'));
        EXPECT_EQ(countStarting(rig, boundLine(s.address)), 0) << qPrintable(s.address);
    }
    // One flood without a pause is one streak, however long it lasts.
    EXPECT_EQ(countStarting(rig, boundLine(Flooder)), 1);

    // The connection that took nothing was let go, with its line and the
    // usual disconnection line.
    ASSERT_EQ(countStarting(rig, letGoLine(Jammed)), 1);
    const QStringList log = rig.messages();
    qsizetype at = -1;
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log.at(i).startsWith(letGoLine(Jammed)))
            at = i;
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, log.size());
    EXPECT_EQ(log.at(at + 1), QStringLiteral("Rozłączenie IP=[%1]").arg(Jammed));
    EXPECT_TRUE(jammed.waitForClosed(10000));

    // The steady clients are served as before.
    for (Steadily &s : steady) {
        s.answered = 0;
        s.sent = 0;
        s.ask();
    }
    ASSERT_TRUE(runLoopUntil(
        [&] {
            flooder.receiveAvailable();
            for (Steadily &s : steady)
                s.step(5);
            return std::all_of(steady.begin(), steady.end(),
                               [](const Steadily &s) { return s.answered == 5; });
        },
        30000));
    for (const Steadily &s : steady)
        EXPECT_TRUE(s.problems.isEmpty()) << qPrintable(s.problems.join(u'\n'));

    // Once the flooder's requests have drained, a new burst is a new streak.
    // A device that takes a second for each answer lets the burst pile up.
    const qsizetype opened = rig.count(QStringLiteral("Port szeregowy jest otwarty"));
    ASSERT_TRUE(sim.restart({QStringLiteral("--gap"), QStringLiteral("20"), QStringLiteral("--delay"),
                             QStringLiteral("1000")}));
    ASSERT_TRUE(runLoopUntil(
        [&] {
            flooder.receiveAvailable();
            return rig.count(QStringLiteral("Port szeregowy jest otwarty")) > opened
                && !rig.form->RequestIPs.contains(Flooder);
        },
        30000));
    for (int i = 0; i < TMainForm::QueuedRequestsPerAddress + 8; ++i) {
        const qsizetype queued = rig.form->RequestIPs.count(Flooder);
        ASSERT_TRUE(flood(1));
        // One read a request.
        ASSERT_TRUE(runLoopUntil(
            [&] {
                return rig.form->RequestIPs.count(Flooder) > queued
                    || countStarting(rig, boundLine(Flooder)) == 2;
            },
            10000));
    }
    EXPECT_EQ(countStarting(rig, boundLine(Flooder)), 2);
    EXPECT_LE(rig.form->RequestIPs.count(Flooder), TMainForm::QueuedRequestsPerAddress);
}

// The real program under a flood of 16 KiB requests every 2 ms from a client
// that never reads, for 30 s: its resident memory stays within a generous
// bound of where the flood found it (an unbounded queue would take it up by
// hundreds of MiB).
TEST(Flood, ProgramMemoryStaysBoundedUnderALongFlood)
{
    // Long requests reach the simulator in pieces: see above.
    ZmtSim sim({QStringLiteral("--gap"), QStringLiteral("20")});
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    WorkDir work;
    const quint16 port = work.makeAutostart();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(work.writeDataFile(QStringLiteral("Hollvan.cf"),
                                   QStringLiteral("Auto\n127.0.0.1\tstacja\t1\n%1\tzalewa\t1\n")
                                       .arg(Flooder)));
    ASSERT_TRUE(work.linkDevice(QStringLiteral("COM1"), sim.devicePath()));

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    program.keepFreedMemoryOut();
    ASSERT_TRUE(program.start());

    TcpClient steady;
    ASSERT_TRUE(steady.connectWhenListening(port)) << qPrintable(program.stderrText());
    steady.setNoDelay();
    const auto ask = [&](const QByteArray &request) {
        return steady.send(request)
            && steady.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); },
                                   30000)
            == "ANS:" + request + "\n";
    };
    ASSERT_TRUE(ask("before"));

    // Never reads; let go once its answers pile up, it connects again and
    // goes on.
    std::unique_ptr<TcpClient> flooder;
    int n = 0;
    int connections = 0;
    const auto floodFor = [&](qint64 ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (!flooder || !flooder->send(floodRequest(n++, 16 * 1024), 1000)) {
                flooder = std::make_unique<TcpClient>();
                flooder->setReceiveBufferSize(4096);
                if (!flooder->connectTo(port, Flooder))
                    return false;
                ++connections;
            }
            runLoopUntil([] { return false; }, 2);
        }
        return true;
    };
    // A first stretch settles the program's allocations and fills the
    // flooder's share of the queue.
    ASSERT_TRUE(floodFor(5000));
    const qint64 before = residentKiB(program.pid());
    ASSERT_GT(before, 0);
    ASSERT_TRUE(floodFor(30000));
    const qint64 after = residentKiB(program.pid());
    std::printf("resident memory: %lld KiB when the flood had settled, %lld KiB 30 s later; "
                "%d connections of the flooder\n",
                qlonglong(before), qlonglong(after), connections);
    EXPECT_LT(after - before, 24 * 1024) << "KiB";

    // Nothing of the flood stands in front of the next request.
    flooder->close();
    EXPECT_TRUE(ask("after"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
    // Each line once per streak, not once per request left out.
    const QString said = program.stderrText();
    EXPECT_GE(said.count(boundLine(Flooder)), 1) << qPrintable(said);
    EXPECT_LE(said.count(boundLine(Flooder)), connections + 1) << qPrintable(said);
}
