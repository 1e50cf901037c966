// The staged write: a request handed to the port before the answer it waits
// for, written by the waiting thread the moment the event character comes,
// with the answer boundary that keeps the bytes after it for later waits;
// on the device itself (the test is the waiting thread) and through the
// port's event thread and hand-over, on kernel pseudo-terminals.

#include "SerialTestSupport.h"

#include "serial/posix/PosixDevice.h"
#include "serial/posix/WinError.h"
#include "tests/fixtures/PtyDevice.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A device on a pty with the application's control block, waited on by the
// test as the event thread would (reporting requests).
struct StagingDevice
{
    PtyDevice pty;
    std::shared_ptr<PosixDevice> device = std::make_shared<PosixDevice>();

    StagingDevice()
    {
        TComPort settings;
        setApplicationSettings(settings);
        EXPECT_EQ(device->open(pty.slavePath()), 0);
        EXPECT_EQ(device->setCommState(settings.BuildDCB()), 0);
        EXPECT_EQ(device->setCommMask(WinComm::EV_RXCHAR | WinComm::EV_RXFLAG), 0);
    }
    // One wait as the event thread waits; the events it fired (0 when it
    // did not fire within the bound).
    uint32_t wait()
    {
        uint32_t fired = 0;
        int32_t error = 0;
        if (device->waitCommEvent(fired, -1, 10000, error, true) != PosixDevice::WaitResult::Fired)
            return 0;
        return fired;
    }
    int32_t inputCount()
    {
        uint32_t errors = 0;
        ComStat stat;
        EXPECT_EQ(device->clearCommError(errors, stat), 0);
        return int32_t(stat.cbInQue);
    }
    QByteArray read(int32_t count)
    {
        DeviceRequest request;
        QByteArray bytes(count, '\0');
        int32_t atOnce = 0;
        EXPECT_EQ(device->startRead(request, bytes.data(), count, atOnce), 0);
        int32_t got = 0;
        EXPECT_EQ(PosixDevice::requestResult(request, true, &got), 0);
        bytes.resize(got);
        return bytes;
    }
};

} // namespace

// The event character starts the staged write; the bytes that came with it
// are the answer that it ends, those that come after the write wait behind
// the boundary until the wait's hand-over is done, and then come as an
// answer of their own, with their own events.
TEST(SerialStagedWrite, EventCharacterWritesItAndBoundsTheAnswer)
{
    StagingDevice d;
    DeviceRequest staged;
    const QByteArray next("REQ2\r");
    ASSERT_EQ(d.device->stageWrite(staged, next.constData(), int32_t(next.size())), 0);

    // Bytes without the event character leave it staged.
    ASSERT_TRUE(d.pty.write("AN"));
    EXPECT_EQ(d.wait(), uint32_t(WinComm::EV_RXCHAR));
    EXPECT_TRUE(d.pty.readAvailable().isEmpty());

    ASSERT_TRUE(d.pty.write("S1\n"));
    const uint32_t fired = d.wait();
    EXPECT_TRUE(fired & WinComm::EV_RXFLAG);
    ASSERT_TRUE(fired & PosixDevice::StagedWriteStarted);
    EXPECT_EQ(d.device->stagedWrites(), 1u);
    EXPECT_EQ(d.pty.read(int(next.size())), next);

    // The device answers the staged request before the answer before it has
    // been read: the next wait takes it in, but the input count stops at
    // the boundary.
    ASSERT_TRUE(d.pty.write("ANS2\n"));
    EXPECT_EQ(d.wait(), uint32_t(WinComm::EV_RXCHAR | WinComm::EV_RXFLAG));
    EXPECT_EQ(d.inputCount(), 5);
    EXPECT_EQ(d.read(d.inputCount()), "ANS1\n");
    EXPECT_EQ(d.inputCount(), 0);
    // A boundary of another staged write is not this one's to end.
    d.device->endAnswerBoundary(7);
    EXPECT_EQ(d.inputCount(), 0);
    d.device->endAnswerBoundary(1);
    EXPECT_EQ(d.inputCount(), 5);
    EXPECT_EQ(d.read(5), "ANS2\n");

    // Written: the take-back says so, once, and the request ended whole.
    int32_t sent = 0;
    EXPECT_EQ(PosixDevice::requestResult(staged, false, &sent), 0);
    EXPECT_EQ(sent, int32_t(next.size()));
    EXPECT_TRUE(d.device->takeStaged(staged));
    EXPECT_FALSE(d.device->takeStaged(staged));
}

// Taken back before its event character, a staged write is never written;
// nor is it on a device whose write before it still goes, nor after the
// port's aborts, nor on a device that has hung up.
TEST(SerialStagedWrite, TakenBackOrHeldItIsNeverWritten)
{
    const QByteArray next("REQ2\r");
    {
        SCOPED_TRACE("taken back");
        StagingDevice d;
        DeviceRequest staged;
        ASSERT_EQ(d.device->stageWrite(staged, next.constData(), int32_t(next.size())), 0);
        EXPECT_FALSE(d.device->takeStaged(staged));
        ASSERT_TRUE(d.pty.write("ANS1\n"));
        EXPECT_EQ(d.wait(), uint32_t(WinComm::EV_RXCHAR | WinComm::EV_RXFLAG));
        EXPECT_EQ(d.inputCount(), 5);
        EXPECT_FALSE(d.device->takeStaged(staged));
    }
    {
        SCOPED_TRACE("aborted with the writes");
        StagingDevice d;
        DeviceRequest staged;
        ASSERT_EQ(d.device->stageWrite(staged, next.constData(), int32_t(next.size())), 0);
        EXPECT_EQ(d.device->purgeComm(WinComm::PURGE_TXABORT), 0);
        ASSERT_TRUE(d.pty.write("ANS1\n"));
        EXPECT_FALSE(d.wait() & PosixDevice::StagedWriteStarted);
        EXPECT_FALSE(d.device->takeStaged(staged));
    }
    {
        SCOPED_TRACE("behind a write that still goes");
        StagingDevice d;
        // More than the terminal takes while nobody reads the other side.
        const QByteArray head(1024 * 1024, 'h');
        DeviceRequest headWrite;
        int32_t atOnce = 0;
        ASSERT_EQ(d.device->startWrite(headWrite, head.constData(), int32_t(head.size()), atOnce),
                  0);
        ASSERT_NE(PosixDevice::requestResult(headWrite, false), 0);
        DeviceRequest staged;
        ASSERT_EQ(d.device->stageWrite(staged, next.constData(), int32_t(next.size())), 0);
        ASSERT_TRUE(d.pty.write("ANS1\n"));
        uint32_t fired = 0;
        while (fired == 0 || !(fired & WinComm::EV_RXFLAG)) {
            const uint32_t more = d.wait();
            ASSERT_NE(more, 0u);
            fired |= more;
        }
        EXPECT_FALSE(fired & PosixDevice::StagedWriteStarted);
        EXPECT_FALSE(d.device->takeStaged(staged));
        EXPECT_EQ(d.inputCount(), 5);
    }
    {
        SCOPED_TRACE("hung up");
        StagingDevice d;
        DeviceRequest staged;
        ASSERT_EQ(d.device->stageWrite(staged, next.constData(), int32_t(next.size())), 0);
        ASSERT_TRUE(d.pty.write("ANS1\n"));
        d.pty.hangUp();
        // The answer's events come before the loss; the write never goes.
        uint32_t fired = 0;
        int32_t error = 0;
        while (d.device->waitCommEvent(fired, -1, 10000, error, true)
               == PosixDevice::WaitResult::Fired)
            EXPECT_FALSE(fired & PosixDevice::StagedWriteStarted);
        EXPECT_TRUE(d.device->isLost());
        EXPECT_FALSE(d.device->takeStaged(staged));
    }
}

// Through the port: the answer's handlers see the bytes up to the staged
// write, the staged request's answer comes in a hand-over of its own, and
// the written request is taken back as written, its end like any write's.
TEST(SerialStagedWrite, PortHandsOverEachAnswerOnItsOwn)
{
    PtyDevice pty;
    TComPort port;
    setApplicationSettings(port);
    QList<QByteArray> seen; // the bytes of each OnRxChar, "|" for each OnRxFlag
    port.OnRxChar = [&](TCustomComPort *, int32_t Count) {
        QByteArray s;
        port.ReadStr(s, Count);
        seen << s;
    };
    port.OnRxFlag = [&](TCustomComPort *) { seen << "|"; };
    port.SetPort(pty.slavePath());
    port.Open();

    PAsync record = nullptr;
    InitAsync(record);
    // Nothing to stage: an empty text, or no record.
    EXPECT_FALSE(port.StageWriteStr(QByteArray(), record));
    PAsync none = nullptr;
    expectComError([&] { port.StageWriteStr("X", none); }, ComErrInvalidAsync, -1);

    const QByteArray next("REQ2\r");
    ASSERT_TRUE(port.StageWriteStr(next, record));
    // The GUI thread does not run its loop: the event thread writes the
    // staged request by itself, and the device answers it before the first
    // answer has been dispatched.
    ASSERT_TRUE(pty.write("ANS1\n"));
    EXPECT_EQ(pty.read(int(next.size())), next);
    ASSERT_TRUE(pty.write("ANS2\n"));
    auto joined = [&] {
        QByteArray all;
        for (const QByteArray &s : seen)
            all += s;
        return all;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined() == "ANS1\n|ANS2\n|"; }, 10000))
        << joined().constData();
    EXPECT_TRUE(port.TakeStaged(record));
    EXPECT_TRUE(port.IsAsyncCompleted(record));
    EXPECT_EQ(port.WaitForAsync(record), int32_t(next.size()));
    EXPECT_FALSE(port.TakeStaged(record));

    // Staged and taken back: never written, also not when an answer comes.
    ASSERT_TRUE(port.StageWriteStr(next, record));
    EXPECT_FALSE(port.TakeStaged(record));
    ASSERT_TRUE(pty.write("ANS3\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined().endsWith("ANS3\n|"); }, 10000));
    EXPECT_TRUE(pty.readAvailable().isEmpty());

    // Close takes a staged request back unwritten.
    ASSERT_TRUE(port.StageWriteStr(next, record));
    port.Close();
    EXPECT_FALSE(port.TakeStaged(record));
    DoneAsync(record);
}
