// The link to the device heals itself: a device that goes away while the
// server runs is awaited and taken up again behind the same port name, with
// the clients kept and the waiting requests served; an unattended start waits
// for its serial port and its server port. The test plays the device on
// pseudo-terminals and replaces one by the next behind dev/COM1.

#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/FreePort.h"
#include "tests/fixtures/MessageWatch.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/StderrCapture.h"
#include "tests/fixtures/TcpClient.h"

#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString A = QStringLiteral("127.0.0.2");
const QString B = QStringLiteral("127.0.0.3");
const QString LostLine = QStringLiteral("Utracono połączenie z portem szeregowym");
const QString OpenedLine = QStringLiteral("Port szeregowy jest otwarty");
const QString AwaitedText = QStringLiteral("Oczekiwanie na port szeregowy");

class DeviceLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device->isValid());
        ASSERT_TRUE(rig.prepare());
        ASSERT_TRUE(rig.writeConfiguration({A, B}));
    }

    void startServing()
    {
        ASSERT_TRUE(rig.linkDevice(device->slavePath()));
        ASSERT_TRUE(rig.start());
    }

    // Pulls the device away and waits until the program has noticed. Its
    // name goes with it, as an adapter's by-id link does: the terminal's
    // number is free for the next one opened on the machine, which may be
    // another test's device, and the program's retries must not take it.
    void loseDevice()
    {
        const qsizetype before = rig.count(LostLine);
        ASSERT_TRUE(rig.linkDevice(rig.work.filePath(QStringLiteral("dev/unplugged"))));
        device->hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.count(LostLine) > before; }, 10000));
    }

    // A new device behind dev/COM1; waits until the program has opened it.
    void deviceReturns()
    {
        const qsizetype before = rig.count(OpenedLine);
        device = std::make_unique<PtyDevice>();
        ASSERT_TRUE(device->isValid());
        ASSERT_TRUE(rig.linkDevice(device->slavePath()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.count(OpenedLine) > before; }, 10000));
    }

    // What the program wrote to the device, waiting for count bytes.
    QByteArray fromDevice(int count)
    {
        QByteArray got;
        const bool complete = QTest::qWaitFor(
            [&] {
                got += device->readAvailable();
                return got.size() >= count;
            },
            10000);
        EXPECT_TRUE(complete) << "the device got only " << got.constData();
        return got;
    }

    QString hint() const
    {
        rig.form->RefreshStatusTexts();
        return rig.form->StatusBar->panelText(4);
    }

    // Whether the state lamp shows the image of the list at that index.
    bool lampShows(int index) const
    {
        const QImage shot = rig.form->StatusBar->grab().toImage();
        const QPoint middle = rig.form->StatusBar->panelRect(1).topLeft() + QPoint(1 + 8, 2 + 8);
        return shot.pixel(middle) == rig.form->ImageList.image(index).pixel(8, 8);
    }

    std::unique_ptr<PtyDevice> device = std::make_unique<PtyDevice>();
    ServerRig rig; // goes before the device it holds
};

// Our own lines on standard error (Qt's warnings aside).
QStringList programLines(const QString &stderrText)
{
    QStringList lines;
    for (const QString &line : stderrText.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("Hollvan: ")))
            lines << line;
    }
    return lines;
}

} // namespace

// The device goes away with a request at it and half an answer sent, and
// comes back behind the same link on another terminal. The request at the
// device is dropped, never written again; the half answer goes nowhere;
// requests sent meanwhile are written in order once the port is back and
// answered to their senders. No message box, with or without an operator;
// unattended, one line on standard error.
TEST_F(DeviceLink, LostDeviceIsAwaitedAndTheWaitingRequestsAreServed)
{
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "with an operator");
        EnvGuard mode("HOLLVAN_UNATTENDED",
                      unattended ? std::optional<QByteArray>("1") : std::nullopt);
        device = std::make_unique<PtyDevice>();
        startServing();
        MessageWatch watch;
        StderrCapture stderrCapture;
        auto a = rig.connect(A);
        auto b = rig.connect(B);
        ASSERT_TRUE(a && b);

        ASSERT_TRUE(a->send("R1"));
        ASSERT_EQ(fromDevice(2), QByteArray("R1"));
        ASSERT_TRUE(device->write("HALF"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->ResponseBuffer == "HALF"; }, 10000));
        loseDevice();

        EXPECT_FALSE(rig.form->ComPort->Connected());
        EXPECT_TRUE(rig.form->ServerSocket->Active());
        EXPECT_EQ(rig.form->ConnectionCount(), 2);
        EXPECT_TRUE(rig.form->RequestTexts.isEmpty()) << "the request at the device stays";
        EXPECT_TRUE(rig.form->PortAwaited());
        EXPECT_EQ(hint(), AwaitedText);
        EXPECT_TRUE(lampShows(ImageRedLamp));

        ASSERT_TRUE(b->send("R2"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 1; }, 10000));
        ASSERT_TRUE(a->send("R3"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 2; }, 10000));
        deviceReturns();

        EXPECT_EQ(fromDevice(2), QByteArray("R2"));
        ASSERT_TRUE(device->write("ANS2\n"));
        EXPECT_EQ(b->receive(5), QByteArray("ANS2\n"));
        EXPECT_EQ(fromDevice(2), QByteArray("R3"));
        ASSERT_TRUE(device->write("ANS3\n"));
        EXPECT_EQ(a->receive(5), QByteArray("ANS3\n"));
        EXPECT_TRUE(a->receiveAvailable().isEmpty());
        EXPECT_TRUE(b->receiveAvailable().isEmpty());

        EXPECT_EQ(rig.count(LostLine), 1);
        EXPECT_FALSE(rig.form->PortAwaited());
        EXPECT_FALSE(rig.form->TimerReopen->isActive());
        EXPECT_EQ(hint(), QStringLiteral("Wyłącz serwer"));
        EXPECT_TRUE(lampShows(ImageGreenLamp));
        EXPECT_TRUE(watch.seen().isEmpty()) << qPrintable(watch.seen().join(u'\n'));
        const QStringList lines = programLines(stderrCapture.text());
        if (unattended) {
            ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(u'\n'));
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Hollvan: ") + LostLine
                                                 + QStringLiteral(" COM1 (")))
                << qPrintable(lines.first());
        } else {
            EXPECT_TRUE(lines.isEmpty()) << qPrintable(lines.join(u'\n'));
        }
        rig.stop();
    }
}

// The device goes away while it holds the line in the middle of a long
// request: that request is dropped as one at the device, the one queued
// behind it waits for the device's return and is written then.
TEST_F(DeviceLink, LostWhileALongRequestIsWritten)
{
    startServing();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    // Far more than the terminal holds while the device reads nothing.
    ASSERT_TRUE(a->send(QByteArray(100000, 'L')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->RequestTexts.isEmpty(); }, 10000));
    ASSERT_TRUE(b->send("R2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 2; }, 10000));
    ASSERT_TRUE(rig.form->DeviceBusy);
    ASSERT_FALSE(rig.form->TimerZMT->isActive()) << "the long request is not on its way";
    loseDevice();

    EXPECT_EQ(rig.form->RequestTexts, QList<QByteArray>({"R2"}));
    EXPECT_TRUE(rig.form->PortAwaited());
    deviceReturns();
    EXPECT_EQ(fromDevice(2), QByteArray("R2"));
    ASSERT_TRUE(device->write("ANS2\n"));
    EXPECT_EQ(b->receive(5), QByteArray("ANS2\n"));
    EXPECT_TRUE(a->receiveAvailable().isEmpty());
    EXPECT_EQ(rig.count(LostLine), 1);
}

// A long outage: each waiting request is dropped once it has waited its 5 s
// in all (all of them together, not 5 s one after the other), is never
// written, and gets no reply; a request sent later is served on the return.
TEST_F(DeviceLink, RequestsThatWaitedTheirTimeAreDroppedUnwritten)
{
    startServing();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    loseDevice();

    for (const QByteArray request : {"OLD-1", "OLD-2", "OLD-3"}) {
        const qsizetype before = rig.form->RequestTexts.size();
        ASSERT_TRUE((request.endsWith('2') ? b : a)->send(request));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() > before; }, 10000));
    }
    // Three time-outs one after another would take 15 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.isEmpty(); }, 10000));
    EXPECT_TRUE(rig.form->PortAwaited());

    ASSERT_TRUE(a->send("NEW"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 1; }, 10000));
    deviceReturns();
    EXPECT_EQ(fromDevice(3), QByteArray("NEW"));
    ASSERT_TRUE(device->write("ANS-NEW\n"));
    EXPECT_EQ(a->receive(8), QByteArray("ANS-NEW\n"));
    EXPECT_TRUE(b->receiveAvailable().isEmpty());
}

// Closing the server from the toolbar, or the window, ends the retries.
TEST_F(DeviceLink, ClosingTheServerOrTheWindowEndsTheRetries)
{
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "toolbar");
        device = std::make_unique<PtyDevice>();
        startServing();
        loseDevice();
        ASSERT_TRUE(rig.form->TimerReopen->isActive());
        if (window) {
            // No clients: the close asks once, "Tak" consents.
            ModalScript script({answerMessage("BitBtnLeft")});
            EXPECT_TRUE(rig.form->close());
            EXPECT_TRUE(script.finished());
        } else {
            rig.form->SpeedButtonClose->click();
            EXPECT_FALSE(rig.form->ServerSocket->Active());
            EXPECT_EQ(hint(), QStringLiteral("Wprowadź hasło"));
        }
        EXPECT_FALSE(rig.form->TimerReopen->isActive());
        EXPECT_FALSE(rig.form->PortAwaited());
        rig.stop();
    }
}

// Unattended with autostart and no device yet (dev/COM1 links to a by-id
// name the adapter has not got yet): the start says once in the log and once
// on standard error that it waits, naming the port and the reason; it opens
// the port when the device appears behind the name, starts the server as
// usual and relays.
TEST_F(DeviceLink, UnattendedStartWaitsForItsDevice)
{
    EnvGuard mode("HOLLVAN_UNATTENDED", QByteArray("1"));
    StderrCapture stderrCapture;
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const QString adapter = byId.filePath(QStringLiteral("usb-ZMT-if00"));
    ASSERT_TRUE(rig.linkDevice(adapter));
    ASSERT_TRUE(rig.start(AwaitedText));
    EXPECT_TRUE(rig.form->LoggedIn);
    EXPECT_FALSE(rig.form->ComPort->Connected());
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_TRUE(rig.form->PortAwaited());
    EXPECT_EQ(hint(), AwaitedText);

    ASSERT_TRUE(QFile::link(device->slavePath(), adapter));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rig.logged(QStringLiteral("Serwer jest aktywny")); }, 10000));
    const QStringList log = rig.messages();
    ASSERT_GE(log.size(), 5);
    EXPECT_EQ(log.mid(0, 5),
              (QStringList {QStringLiteral("Witamy w programie Hollvan"),
                            QStringLiteral("Autostart włączony"), AwaitedText, OpenedLine,
                            QStringLiteral("Autoryzowani klienci:")}));
    EXPECT_EQ(log.last(), QStringLiteral("Serwer jest aktywny"));

    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send("Q"));
    EXPECT_EQ(fromDevice(1), QByteArray("Q"));
    ASSERT_TRUE(device->write("ANS\n"));
    EXPECT_EQ(a->receive(4), QByteArray("ANS\n"));

    const QStringList lines = programLines(stderrCapture.text());
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(u'\n'));
    EXPECT_EQ(lines.first(),
              QStringLiteral("Hollvan: Oczekiwanie na port szeregowy COM1 (%1): Unable to open "
                             "com port (win error code: 2)")
                  .arg(rig.work.filePath(QStringLiteral("dev/COM1"))));
}

// Unattended with autostart and the server port taken: one line on standard
// error, and the server starts once the port is free.
TEST_F(DeviceLink, UnattendedStartWaitsForItsServerPort)
{
    EnvGuard mode("HOLLVAN_UNATTENDED", QByteArray("1"));
    StderrCapture stderrCapture;
    ASSERT_TRUE(rig.linkDevice(device->slavePath()));
    rig.port = freeListeningPort();
    ASSERT_NE(rig.port, 0);
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.port);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);

    rig.create().EditPort->setText(QStringLiteral("Port:%1").arg(rig.port));
    ASSERT_TRUE(rig.show(OpenedLine));
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_FALSE(rig.form->PortAwaited());
    EXPECT_TRUE(rig.form->TimerReopen->isActive());
    ::close(taken);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rig.logged(QStringLiteral("Serwer jest aktywny")); }, 10000));
    EXPECT_FALSE(rig.form->TimerReopen->isActive());
    EXPECT_EQ(rig.count(OpenedLine), 1);

    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send("Q"));
    EXPECT_EQ(fromDevice(1), QByteArray("Q"));

    const QStringList lines = programLines(stderrCapture.text());
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(u'\n'));
    EXPECT_TRUE(lines.first().startsWith(
        QStringLiteral("Hollvan: Oczekiwanie na port serwera %1: ").arg(rig.port)))
        << qPrintable(lines.first());
}
