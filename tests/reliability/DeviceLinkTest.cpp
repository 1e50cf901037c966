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

#include "app/EventLog.h"
#include "app/TPortEdit.h"
#include "app/TStatusBar.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "ui/TMsgDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <thread>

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

// The device answers and goes away at once: the request behind the answered
// one went to it the moment the answer ended, so it is dropped as one at the
// device, never written again; the one after it waits for the return.
TEST_F(DeviceLink, LostAfterTheNextRequestWentOut)
{
    startServing();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("R1"));
    ASSERT_EQ(fromDevice(2), QByteArray("R1"));
    ASSERT_TRUE(b->send("R2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 2; }, 10000));
    ASSERT_TRUE(a->send("R3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 3; }, 10000));

    // The port's event thread writes R2 by itself, while this thread does
    // not turn its loop.
    ASSERT_TRUE(device->write("ANS1\n"));
    ASSERT_EQ(device->read(2), QByteArray("R2"));
    loseDevice();
    EXPECT_EQ(a->receive(5), QByteArray("ANS1\n"));
    EXPECT_EQ(rig.form->RequestTexts, QList<QByteArray>({"R3"}));

    deviceReturns();
    EXPECT_EQ(fromDevice(2), QByteArray("R3"));
    ASSERT_TRUE(device->write("ANS3\n"));
    EXPECT_EQ(a->receive(5), QByteArray("ANS3\n"));
    EXPECT_TRUE(device->readAvailable().isEmpty()) << "R2 is never written again";
    EXPECT_TRUE(b->receiveAvailable().isEmpty());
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

// A line feed that the device sent is still in the hand-over when the server
// and the port are closed: the close runs it, and the answer ends the request
// at the device. The request behind it went to the device the moment the
// answer came, before the close, once; nothing is written into the closing
// port, and nothing of that request is left for the first request after the
// next Open.
TEST_F(DeviceLink, ClosingWithAnAnswerInTheHandOverWritesNothing)
{
    startServing();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("REQ-A"));
    ASSERT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 2; }, 10000));

    // The answer reaches the port's event thread while this (the GUI) thread
    // does not turn its loop: the hand-over waits for it.
    ASSERT_TRUE(device->write("ANS\n"));
    QElapsedTimer clock;
    clock.start();
    while (rig.form->ComPort->InputCount() == 0 && clock.elapsed() < 10000)
        QThread::yieldCurrentThread();
    ASSERT_GT(rig.form->ComPort->InputCount(), 0);
    // The thread writes the request behind and hands its wait over just
    // after it has taken the bytes.
    EXPECT_EQ(device->read(5), QByteArray("REQ-B"));
    QThread::msleep(50);
    rig.form->CloseAll();
    rig.form->RefreshControls();
    EXPECT_FALSE(rig.form->ComPort->Connected());
    EXPECT_TRUE(device->readAvailable().isEmpty());

    rig.form->LoggedIn = true;
    rig.form->RefreshControls();
    rig.form->SpeedButtonOpen->click();
    ASSERT_TRUE(rig.form->ServerSocket->Active());
    auto again = rig.connect(A);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->send("REQ-C"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-C"));
    ASSERT_TRUE(device->write("ANS-C\n"));
    EXPECT_EQ(again->receive(6), QByteArray("ANS-C\n"));
}

// With an operator at the window, the first line that the log cannot write
// brings up a box, which runs a loop of its own. The box comes while the
// device is lost, or while its port is opened again, and stays up until the
// waiting requests are served (the device returns and answers meanwhile):
// each is written once, none is dropped before its time, and the relay goes
// on in step afterwards.
TEST_F(DeviceLink, LogBoxDuringTheLossOrTheReopenKeepsTheRelayInStep)
{
    enum class BoxAt { Loss, Reopen };
    for (const BoxAt at : {BoxAt::Loss, BoxAt::Reopen}) {
        SCOPED_TRACE(at == BoxAt::Loss ? "the loss" : "the reopening");
        device = std::make_unique<PtyDevice>();
        startServing();
        auto a = rig.connect(A);
        auto b = rig.connect(B);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a->send("R1"));
        ASSERT_EQ(fromDevice(2), QByteArray("R1"));
        ASSERT_TRUE(b->send("R2"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 2; }, 10000));
        ASSERT_TRUE(a->send("R3"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == 3; }, 10000));

        // The log folder becomes a file, and the next line is due to start
        // a new log file there: that line fails and brings up the box.
        const auto spoilLog = [&] {
            QDir(rig.work.path()).rename(QStringLiteral("log"), QStringLiteral("log.gone"));
            rig.work.writeFile(QStringLiteral("log"), "not a folder\n");
            // This line takes the file past its size: the next one is due
            // to start the next file.
            rig.form->Log.LogSize = EventLog::RotateAfter;
            rig.form->AddLogLine(true, QStringLiteral("wypełnienie"));
        };
        if (at == BoxAt::Loss)
            spoilLog();

        // The device, the clients and the operator, played from a timer, so
        // that they go on inside the box's loop.
        bool returned = false;
        QByteArray atDevice;
        QByteArray gotA;
        QByteArray gotB;
        QStringList boxes;
        QElapsedTimer boxUp;
        const auto served = [&] { return gotA == "ANS-R3\n" && gotB == "ANS-R2\n"; };
        QTimer script;
        QObject::connect(&script, &QTimer::timeout, [&] {
            if (rig.form->PortAwaited() && !returned) {
                if (at == BoxAt::Reopen)
                    spoilLog();
                returned = true;
                device = std::make_unique<PtyDevice>();
                rig.linkDevice(device->slavePath());
            }
            if (returned) {
                const QByteArray got = device->readAvailable();
                if (!got.isEmpty()) {
                    atDevice += got;
                    device->write("ANS-" + got + "\n");
                }
            }
            gotA += a->receiveAvailable();
            gotB += b->receiveAvailable();
            auto *box = qobject_cast<TMsgDlg *>(QApplication::activeModalWidget());
            if (!box) {
                boxUp.invalidate();
                return;
            }
            if (!boxUp.isValid())
                boxUp.start();
            if (served() || boxUp.elapsed() > 20000) {
                boxes << box->LabelTxt->text();
                box->BitBtnLeft->click();
            }
        });
        script.start(10);
        loseDevice();
        ASSERT_TRUE(QTest::qWaitFor([&] { return served() && boxes.size() == 1; }, 30000))
            << "A got " << gotA.constData() << ", B got " << gotB.constData()
            << ", the device got " << atDevice.constData();
        EXPECT_EQ(boxes, QStringList {QStringLiteral("Plik log nie może byc otwarty")});
        EXPECT_EQ(atDevice, QByteArray("R2R3"));
        EXPECT_FALSE(rig.form->PortAwaited());
        EXPECT_TRUE(rig.form->ComPort->Connected());
        EXPECT_EQ(rig.count(LostLine), 1);

        // In step: the next request is written at once and answered.
        ASSERT_TRUE(b->send("R4"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gotB == "ANS-R2\nANS-R4\n"; }, 10000));
        EXPECT_EQ(atDevice, QByteArray("R2R3R4"));
        script.stop();
        rig.stop();
        QDir(rig.work.filePath(QStringLiteral("log"))).removeRecursively();
        QFile::remove(rig.work.filePath(QStringLiteral("log")));
        QDir(rig.work.path()).rename(QStringLiteral("log.gone"), QStringLiteral("log"));
    }
}

// The device talks on without a line feed while a client holds the lock and
// nothing is queued: what waits for the holder is its newest output, bounded
// as in every other state.
TEST_F(DeviceLink, ChatterWhileTheLockIsHeldIsBounded)
{
    startServing();
    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send("LOCKE"));
    ASSERT_EQ(a->receive(9), QByteArray("EXE 000\r\n"));
    QByteArray chatter;
    for (int i = 0; chatter.size() < 4 * TMainForm::KeptOutputLimit; ++i)
        chatter += QByteArray::number(i).rightJustified(8, '.');
    // Written from a thread of its own while the program takes it here.
    std::atomic<bool> written {false};
    std::thread talker([&] { written = device->write(chatter); });
    qsizetype most = 0;
    const bool taken = QTest::qWaitFor(
        [&] {
            most = qMax(most, rig.form->ResponseBuffer.size());
            return written && device->pendingInput() == 0;
        },
        60000);
    talker.join();
    ASSERT_TRUE(taken);
    EXPECT_LE(most, TMainForm::KeptOutputLimit);
    ASSERT_TRUE(device->write("\n"));
    const QByteArray answer
        = a->receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); });
    ASSERT_TRUE(answer.endsWith('\n'));
    EXPECT_LE(answer.size(), TMainForm::KeptOutputLimit + 1);
    EXPECT_GE(answer.size(), TMainForm::KeptOutputLimit);
    EXPECT_TRUE(chatter.endsWith(answer.chopped(1))) << "not the newest bytes";
}

// Unattended, the start waits for its serial port; the port is taken up by
// hand (Open) while the server port is still in use. The port is no longer
// awaited: the status says what is awaited now, and the retries that go on
// for the server neither open the port again nor log it a second time.
TEST_F(DeviceLink, OpenByHandDuringTheUnattendedWait)
{
    EnvGuard mode("HOLLVAN_UNATTENDED", QByteArray("1"));
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const QString adapter = byId.filePath(QStringLiteral("usb-ZMT-if00"));
    ASSERT_TRUE(rig.linkDevice(adapter));
    ASSERT_TRUE(rig.start(AwaitedText));
    ASSERT_TRUE(rig.form->PortAwaited());
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.port);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);

    // No retry can come in between: the loop does not turn.
    ASSERT_TRUE(QFile::link(device->slavePath(), adapter));
    rig.form->SpeedButtonOpen->click();
    EXPECT_TRUE(rig.form->ComPort->Connected());
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_FALSE(rig.form->PortAwaited());
    EXPECT_EQ(rig.form->ServiceStatusText(),
              QStringLiteral("Oczekiwanie na port serwera %1").arg(rig.port));
    EXPECT_NE(hint(), AwaitedText);

    int retries = 0;
    QObject::connect(rig.form->TimerReopen, &QTimer::timeout, [&] { ++retries; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return retries >= 2; }, 10000));
    EXPECT_EQ(rig.count(OpenedLine), 1);
    ::close(taken);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rig.logged(QStringLiteral("Serwer jest aktywny")); }, 10000));
    EXPECT_EQ(rig.count(OpenedLine), 1);
    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send("Q"));
    EXPECT_EQ(fromDevice(1), QByteArray("Q"));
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
              QStringLiteral("Hollvan: Oczekiwanie na port szeregowy COM1 (dev/COM1 -> %1): "
                             "Unable to open com port (win error code: 2)")
                  .arg(adapter));
}

// Unattended with autostart and a serial port that the selector does not
// list at start-up (no dev/ entry yet, or a saved adapter that enumerates
// later): the start waits for the port it was given, the saved name or
// COM1, naming it on standard error and in the status, and serves once the
// device appears under that name. The port settings keep the name.
TEST_F(DeviceLink, UnattendedStartWaitsForAPortNotListedYet)
{
    struct Case
    {
        const char *name;
        QString saved; // the RS232= value; empty: no such line
        QString awaited;
    };
    const Case cases[] = {
        {"nothing saved", QString(), QStringLiteral("COM1")},
        {"a saved adapter", QStringLiteral("ttyUSB7"), QStringLiteral("ttyUSB7")},
    };
    EnvGuard mode("HOLLVAN_UNATTENDED", QByteArray("1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_unique<PtyDevice>();
        ASSERT_TRUE(device->isValid());
        ServerRig fresh;
        ASSERT_TRUE(fresh.prepare());
        ASSERT_TRUE(fresh.writeConfiguration({A}));
        fresh.port = freeListeningPort();
        ASSERT_NE(fresh.port, 0);
        const QString serverLine = QStringLiteral("Port:%1").arg(fresh.port);
        ASSERT_TRUE(fresh.work.writeDataFile(
            QStringLiteral("Hollvan.pr"),
            c.saved.isEmpty() ? serverLine : QStringLiteral("RS232=%1\n%2").arg(c.saved, serverLine)));
        StderrCapture stderrCapture;
        ASSERT_TRUE(fresh.show(AwaitedText));
        EXPECT_TRUE(fresh.form->PortAwaited());
        EXPECT_EQ(fresh.form->ServiceStatusText(), AwaitedText + u' ' + c.awaited);

        ASSERT_TRUE(fresh.linkDevice(device->slavePath(), c.awaited));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fresh.logged(QStringLiteral("Serwer jest aktywny")); }, 10000));
        auto a = fresh.connect(A);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->send("Q"));
        EXPECT_EQ(fromDevice(1), QByteArray("Q"));
        ASSERT_TRUE(device->write("ANS\n"));
        EXPECT_EQ(a->receive(4), QByteArray("ANS\n"));

        const QStringList lines = programLines(stderrCapture.text());
        ASSERT_GE(lines.size(), 1);
        EXPECT_EQ(lines.first(),
                  QStringLiteral("Hollvan: Oczekiwanie na port szeregowy %1 (/dev/%1): Unable to "
                                 "open com port (win error code: 2)")
                      .arg(c.awaited));
        fresh.form->WritePortSettings();
        EXPECT_TRUE(fresh.work.readDataFile(QStringLiteral("Hollvan.pr"))
                        .startsWith(QStringLiteral("RS232=") + c.awaited + u'\n'));
        fresh.stop();
    }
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
