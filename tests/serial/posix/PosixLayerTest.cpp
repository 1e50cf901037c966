// The POSIX device layer without a device: the control block rendered onto
// a terminal's settings, the parity marks stripped from received bytes, and
// POSIX conditions as error numbers.

#include "serial/posix/CommModel.h"
#include "serial/posix/ParityMarks.h"
#include "serial/posix/TermiosRender.h"
#include "serial/posix/WinError.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

namespace {

// ---- error numbers ----

TEST(PosixLayerErrors, PosixConditionsAsErrorNumbers)
{
    // Each pair maps an errno value to the number fromErrno must return. Several conditions share
    // a number (ENOENT, ENXIO and ENODEV all give 2), and 0 gives 0.
    const std::vector<std::pair<int, int32_t>> table = {
        {0, 0},       {ENOENT, 2}, {ENXIO, 2},  {ENODEV, 2},       {ENOTDIR, 3},     {EMFILE, 4},
        {EACCES, 5},  {EPERM, 5},  {EBUSY, 5},  {EWOULDBLOCK, 5},  {EBADF, 6},       {ENOMEM, 8},
        {EINVAL, 87}, {ENOTTY, 1}, {EIO, 1117}, {ETIMEDOUT, 1121}, {ECANCELED, 995}, {EDOM, 31},
    };
    // The errno is streamed on failure so the failing entry is named.
    for (const auto &[err, code] : table)
        EXPECT_EQ(WinError::fromErrno(err), code) << err;
}

// ---- parity marks ----

// What the tty hands over with PARMRK, in chunks as reads return them, and
// the bytes received: "!" before a byte that came with an error.
TEST(PosixLayerParityMarks, MarksAreStrippedAcrossChunks)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> chunks;
        QByteArray received;
    };
    // With PARMRK the tty sends an errored byte as 0xFF 0x00 byte, and a real 0xFF as 0xFF 0xFF.
    // The split cases cut these sequences between chunks, so strip must carry a pending 0xFF or
    // 0xFF 0x00 from one call to the next.
    const std::vector<Case> cases = {
        {"plain bytes", {"abc"}, "abc"},
        {"a real 0xFF, doubled",
         {QByteArray("a\xff\xff"
                     "b",
                     4)},
         QByteArray("a\xff"
                    "b",
                    3)},
        {"an errored byte",
         {QByteArray("a\xff\x00x"
                     "b",
                     5)},
         "a!xb"},
        {"an errored 0xFF", {QByteArray("\xff\x00\xff", 3)}, QByteArray("!\xff", 2)},
        {"a break: an errored NUL", {QByteArray("\xff\x00\x00", 3)}, QByteArray("!\x00", 2)},
        {"a doubled 0xFF split",
         {QByteArray("a\xff", 2), QByteArray("\xff", 1)},
         QByteArray("a\xff", 2)},
        {"a mark split after 0xFF", {QByteArray("\xff", 1), QByteArray("\x00x", 2)}, "!x"},
        {"a mark split before its byte", {QByteArray("\xff\x00", 2), "xy"}, "!xy"},
        {"marks in a row",
         {QByteArray("\xff\x00"
                     "a\xff\x00"
                     "b\xff\xff\xff\x00\xff",
                     11)},
         QByteArray("!a!b\xff!\xff", 7)},
    };
    for (const Case &c : cases) {
        // One ParityMarks per case, kept across all of its chunks, because the pending part of a
        // mark lives in it; the next case starts with none.
        ParityMarks marks;
        QByteArray received;
        for (const QByteArray &chunk : c.chunks) {
            // The callback runs once per delivered byte, marked for an errored one. In "marks in a
            // row", 0xFF 0x00 'a' gives !a, 0xFF 0x00 'b' gives !b, 0xFF 0xFF gives one 0xFF, and
            // 0xFF 0x00 0xFF gives a marked 0xFF: 7 bytes.
            marks.strip(chunk.constData(), int(chunk.size()), [&](char byte, bool marked) {
                if (marked)
                    received += '!';
                received += byte;
            });
        }
        EXPECT_EQ(received, c.received) << c.name;
    }
}

// ---- termios rendering ----

TEST(PosixLayerTermios, ControlBlockRendering)
{
    using namespace WinComm;
    // The Set masks must be fully set and the Clear masks fully clear; customRate is the value the
    // render must report, 0 when the rate has a termios constant.
    struct Case
    {
        const char *name;
        std::function<void(DeviceControlBlock &)> setup;
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
        uint32_t customRate;
    };
    // PARENB enables parity, PARODD selects odd, and CMSPAR makes it mark or space: mark is all
    // three, space is PARENB and CMSPAR with PARODD clear.
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    // Termios has only CSTOPB, so 1.5 stop bits render as two. Only CTS flow and the RTS handshake
    // set CRTSCTS, and DCB_INX alone gives IXOFF without IXON.
    const std::vector<Case> cases = {
        {"8N1 9600", [](DeviceControlBlock &) {}, CS8 | CREAD | CLOCAL,
         parityBits | CSTOPB | CRTSCTS, 0, INPCK | PARMRK | IXON | IXOFF, 0},
        {"7E1",
         [](DeviceControlBlock &d) {
             d.ByteSize = 7;
             d.Parity = EVENPARITY;
         },
         CS7 | PARENB, PARODD | CMSPAR | CSTOPB, 0, 0, 0},
        {"5O2",
         [](DeviceControlBlock &d) {
             d.ByteSize = 5;
             d.Parity = ODDPARITY;
             d.StopBits = TWOSTOPBITS;
         },
         CS5 | PARENB | PARODD | CSTOPB, CMSPAR, 0, 0, 0},
        {"6 mark 1.5",
         [](DeviceControlBlock &d) {
             d.ByteSize = 6;
             d.Parity = MARKPARITY;
             d.StopBits = ONE5STOPBITS;
         },
         CS6 | PARENB | PARODD | CMSPAR | CSTOPB, 0, 0, 0, 0},
        {"space", [](DeviceControlBlock &d) { d.Parity = SPACEPARITY; }, PARENB | CMSPAR, PARODD, 0,
         0, 0},
        {"parity check", [](DeviceControlBlock &d) { d.Flags |= DCB_PARITY; }, 0, 0, INPCK | PARMRK,
         IGNPAR, 0},
        {"check and replace", [](DeviceControlBlock &d) { d.Flags |= DCB_PARITY | DCB_ERROR_CHAR; },
         0, 0, INPCK | PARMRK, IGNPAR, 0},
        {"CTS flow", [](DeviceControlBlock &d) { d.Flags |= DCB_OUTX_CTS_FLOW; }, CRTSCTS, 0, 0, 0,
         0},
        {"RTS handshake", [](DeviceControlBlock &d) { d.Flags |= DCB_RTS_HANDSHAKE; }, CRTSCTS, 0,
         0, 0, 0},
        {"RTS enabled is no handshake", [](DeviceControlBlock &d) { d.Flags |= DCB_RTS_ENABLE; }, 0,
         CRTSCTS, 0, 0, 0},
        {"XON/XOFF both", [](DeviceControlBlock &d) { d.Flags |= DCB_OUTX | DCB_INX; }, 0, 0,
         IXON | IXOFF, IXANY, 0},
        {"XON/XOFF in only", [](DeviceControlBlock &d) { d.Flags |= DCB_INX; }, 0, 0, IXOFF, IXON,
         0},
        {"14400 has no constant", [](DeviceControlBlock &d) { d.BaudRate = 14400; }, 0, 0, 0, 0,
         14400},
        {"256000 has no constant", [](DeviceControlBlock &d) { d.BaudRate = 256000; }, 0, 0, 0, 0,
         256000},
        {"115200 has one", [](DeviceControlBlock &d) { d.BaudRate = 115200; }, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        DeviceControlBlock dcb;
        // The baseline every case edits; setup runs after it, so a case overrides only what it
        // names.
        dcb.BaudRate = 9600;
        dcb.Flags = DCB_BINARY;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        c.setup(dcb);
        // Start from a cooked terminal: the rendering must make it raw.
        termios t = {};
        // A cooked start, including IGNPAR, ISTRIP, CS7 and PARENB, so the clear checks prove the
        // render rewrites the flags rather than adding to them.
        t.c_iflag = ICRNL | IXON | IGNPAR | ISTRIP;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        t.c_cflag = CS7 | PARENB | HUPCL;
        // Seeded with 1, so a render that never writes customRate fails against the expected 0 or
        // rate.
        uint32_t customRate = 1;
        ASSERT_TRUE(renderControlBlock(dcb, t, customRate)) << c.name;
        // IXON is checked off only when the case does not ask for it, since the XON/XOFF case
        // wants it set.
        if (!(c.iflagSet & IXON)) {
            EXPECT_FALSE(t.c_iflag & IXON) << c.name;
        }
        EXPECT_FALSE(t.c_iflag & (ICRNL | ISTRIP)) << c.name;
        EXPECT_FALSE(t.c_oflag & OPOST) << c.name;
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << c.name;
        // VMIN 1 and VTIME 0: a read blocks until at least one byte, with no timer between bytes.
        EXPECT_EQ(t.c_cc[VMIN], 1) << c.name;
        EXPECT_EQ(t.c_cc[VTIME], 0) << c.name;
        EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet) << c.name;
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u) << c.name;
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet) << c.name;
        EXPECT_EQ(t.c_iflag & c.iflagClear, 0u) << c.name;
        EXPECT_EQ(t.c_cc[VSTART], 0x11) << c.name;
        EXPECT_EQ(t.c_cc[VSTOP], 0x13) << c.name;
        EXPECT_EQ(customRate, c.customRate) << c.name;
        // Where the rate has a constant, it sits in the termios speed: B9600 for the baseline,
        // B115200 for the one case that sets that rate.
        if (c.customRate == 0) {
            EXPECT_EQ(cfgetospeed(&t), dcb.BaudRate == 9600 ? B9600 : B115200) << c.name;
        }
    }
}

TEST(PosixLayerTermios, ValuesWithoutRenderingAreRefused)
{
    const std::vector<std::pair<const char *, std::function<void(DeviceControlBlock &)>>> cases = {
        {"rate 0", [](DeviceControlBlock &d) { d.BaudRate = 0; }},
        {"9 data bits", [](DeviceControlBlock &d) { d.ByteSize = 9; }},
        {"4 data bits", [](DeviceControlBlock &d) { d.ByteSize = 4; }},
        {"parity 5", [](DeviceControlBlock &d) { d.Parity = 5; }},
        {"stop bits 3", [](DeviceControlBlock &d) { d.StopBits = 3; }},
    };
    // Each case breaks one field; the accepted cases above take data sizes 5 to 8, while 4, 9,
    // rate 0, parity 5 and stop bits 3 make renderControlBlock return false.
    for (const auto &[name, setup] : cases) {
        DeviceControlBlock dcb;
        dcb.BaudRate = 9600;
        setup(dcb);
        termios t = {};
        uint32_t customRate = 0;
        EXPECT_FALSE(renderControlBlock(dcb, t, customRate)) << name;
    }
}

} // namespace
