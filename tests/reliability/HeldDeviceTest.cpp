// A device that takes the bytes of a long request slowly (here it stops
// reading, as a device holding the line with flow control does): the port
// writes on by itself, and meanwhile the program admits clients, queues
// their requests and keeps the time-out for the end of the write.

#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

namespace {

const QString A = QStringLiteral("127.0.0.2");
const QString B = QStringLiteral("127.0.0.3");

// What a fresh connection hands over in one read (its first receive window
// is larger), and some eight times what a pseudo-terminal holds while nobody
// reads its other side.
constexpr int LongSize = 100000;

QByteArray longRequest()
{
    QByteArray bytes(LongSize, Qt::Uninitialized);
    for (int i = 0; i < LongSize; ++i)
        bytes[i] = char('A' + i % 26);
    return bytes;
}

} // namespace

// The device holds the line while a long request is written. A client that
// connects meanwhile is admitted and its request queued; the time-out does
// not run yet. Once the device has taken everything, the time-out starts, the
// answer reaches the long request's sender and the next request follows. An
// answer that comes while the request is still being written counts as the
// head's answer once the write has ended.
TEST(HeldDevice, LongWriteHoldsUpNothingAndTheTimeOutStartsAtItsEnd)
{
    for (const bool answerWhileWriting : {false, true}) {
        SCOPED_TRACE(answerWhileWriting ? "answer while writing" : "answer after the write");
        PtyDevice device; // outlives the program, which closes its port first
        ServerRig rig;
        ASSERT_TRUE(device.isValid() && rig.prepare() && rig.linkDevice(device.slavePath()));
        ASSERT_TRUE(rig.writeConfiguration({A, B}));
        ASSERT_TRUE(rig.start());
        TMainForm &form = *rig.form;

        auto a = rig.connect(A);
        ASSERT_TRUE(a);
        const QByteArray request = longRequest();
        ASSERT_TRUE(a->send(request));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.RequestTexts.isEmpty(); }, 10000));
        ASSERT_EQ(form.RequestTexts.first().size(), LongSize) << "the request came in pieces";
        EXPECT_TRUE(form.DeviceBusy);
        EXPECT_FALSE(form.TimerZMT->isActive()) << "the time-out runs while the request is written";

        // The device takes nothing more: the window still admits and queues.
        auto b = rig.connect(B);
        ASSERT_TRUE(b) << "no client admitted while the device holds the line";
        ASSERT_TRUE(b->send("REQ-B"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.RequestTexts.size() == 2; }, 10000));
        if (answerWhileWriting) {
            ASSERT_TRUE(device.write("EARLY\n"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.ResponseBuffer == "EARLY\n"; }, 10000));
            EXPECT_EQ(form.RequestTexts.size(), 2);
        }
        EXPECT_TRUE(a->receiveAvailable().isEmpty());
        EXPECT_FALSE(form.TimerZMT->isActive());

        // The device drains the line.
        QByteArray got;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                got += device.readAvailable();
                return got.size() >= LongSize;
            },
            10000))
            << "the device got " << got.size() << " bytes";
        // With its answer in already, the next request may follow at once.
        EXPECT_TRUE(got.left(LongSize) == request) << "the device got other bytes";
        got.remove(0, LongSize);

        QByteArray answer = "EARLY\n";
        if (!answerWhileWriting) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.TimerZMT->isActive(); }, 10000));
            EXPECT_EQ(form.RequestTexts.size(), 2);
            answer = "ANS-A\n";
            ASSERT_TRUE(device.write(answer));
        }
        EXPECT_EQ(a->receive(answer.size()), answer);
        EXPECT_EQ(got + device.read(5 - int(got.size())), QByteArray("REQ-B"));
        ASSERT_TRUE(device.write("ANS-B\n"));
        EXPECT_EQ(b->receive(6), QByteArray("ANS-B\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.RequestTexts.isEmpty() && !form.DeviceBusy; },
                                    10000));
        EXPECT_TRUE(a->receiveAvailable().isEmpty());
        EXPECT_TRUE(b->receiveAvailable().isEmpty());
    }
}
