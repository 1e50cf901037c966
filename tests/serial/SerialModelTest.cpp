// The serial settings model without a device: conversions, event masks,
// error texts, settings objects and their re-application, the control block
// built from the settings.

#include "SerialTestSupport.h"

#include "serial/ComTypes.h"
#include "serial/posix/CommModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- text conversions ----

struct ConversionCase
{
    // Label printed beside a failing expectation, because one loop checks every case of the table.
    const char *name;
    // Runs only inside the loop; the result is cast to int so that conversions returning different
    // enum types can share one table.
    std::function<int()> actual;
    int expected;
};

TEST(SerialModelConversions, TextToValue)
{
    // Matching ignores case but is otherwise exact. Unmatched text falls back per function: baud
    // rates to br9600 (so "9601", an empty text and one with a leading blank all give 9600),
    // parity to prNone, DTR and RTS to disable, but flow control to fcCustom. "1.50" is not "1.5"
    // and gives one stop bit, and "9" data bits gives dbEight. StrToYesNo accepts only "yes" in
    // any case; "y", "true" and a trailing blank give false.
    const std::vector<ConversionCase> cases = {
        {"baud 115200", [] { return int(StrToBaudRate("115200")); }, br115200},
        {"baud 9601", [] { return int(StrToBaudRate("9601")); }, br9600},
        {"baud empty", [] { return int(StrToBaudRate("")); }, br9600},
        {"baud leading blank", [] { return int(StrToBaudRate(" 9600")); }, br9600},
        {"baud custom lower case", [] { return int(StrToBaudRate("custom")); }, brCustom},
        {"baud 256000", [] { return int(StrToBaudRate("256000")); }, br256000},
        {"stop 1.5", [] { return int(StrToStopBits("1.5")); }, sbOne5StopBits},
        {"stop 1.50", [] { return int(StrToStopBits("1.50")); }, sbOneStopBit},
        {"stop 2", [] { return int(StrToStopBits("2")); }, sbTwoStopBits},
        {"data 7", [] { return int(StrToDataBits("7")); }, dbSeven},
        {"data 9", [] { return int(StrToDataBits("9")); }, dbEight},
        {"parity mark mixed case", [] { return int(StrToParity("mArK")); }, prMark},
        {"parity unknown", [] { return int(StrToParity("odd ")); }, prNone},
        {"flow none lower case", [] { return int(StrToFlowControl("none")); }, fcNone},
        {"flow xyz", [] { return int(StrToFlowControl("xyz")); }, fcCustom},
        {"flow HARDWARE", [] { return int(StrToFlowControl("HARDWARE")); }, fcHardware},
        {"dtr handshake", [] { return int(StrToDTRControl("handshake")); }, dtrHandshake},
        {"dtr unknown", [] { return int(StrToDTRControl("toggle")); }, dtrDisable},
        {"rts toggle", [] { return int(StrToRTSControl("Toggle")); }, rtsToggle},
        {"rts unknown", [] { return int(StrToRTSControl("on")); }, rtsDisable},
        {"yes", [] { return int(StrToYesNo("yes")); }, 1},
        {"YES", [] { return int(StrToYesNo("YES")); }, 1},
        {"yes with blank", [] { return int(StrToYesNo("Yes ")); }, 0},
        {"y", [] { return int(StrToYesNo("y")); }, 0},
        {"true", [] { return int(StrToYesNo("true")); }, 0},
    };
    for (const ConversionCase &c : cases)
        EXPECT_EQ(c.actual(), c.expected) << c.name;
}

TEST(SerialModelConversions, EveryValueSurvivesItsText)
{
    // The list follows TBaudRate order, so index i is enum value i: brCustom is 0 and its text is
    // "Custom". Each text must also parse back after being lowered.
    const QStringList baudTexts = {"Custom", "110",   "300",   "600",   "1200",   "2400",
                                   "4800",   "9600",  "14400", "19200", "38400",  "56000",
                                   "57600",  "115200", "128000", "256000"};
    for (int i = 0; i < baudTexts.size(); ++i) {
        EXPECT_EQ(BaudRateToStr(TBaudRate(i)), baudTexts[i]);
        EXPECT_EQ(StrToBaudRate(baudTexts[i].toLower()), TBaudRate(i));
    }
    EXPECT_EQ(QStringList({StopBitsToStr(sbOneStopBit), StopBitsToStr(sbOne5StopBits),
                           StopBitsToStr(sbTwoStopBits)}),
              QStringList({"1", "1.5", "2"}));
    // These loops run from 0 to the last enumerator, so they rely on each enum being numbered
    // without gaps from 0.
    for (int i = 0; i <= dbEight; ++i)
        EXPECT_EQ(StrToDataBits(DataBitsToStr(TDataBits(i))), TDataBits(i));
    // The text is upper-cased before parsing, so the round trip also checks that parity names
    // match in any case.
    for (int i = 0; i <= prSpace; ++i)
        EXPECT_EQ(StrToParity(ParityToStr(TParityBits(i)).toUpper()), TParityBits(i));
    for (int i = 0; i <= fcCustom; ++i)
        EXPECT_EQ(StrToFlowControl(FlowControlToStr(TFlowControl(i))), TFlowControl(i));
    for (int i = 0; i <= dtrHandshake; ++i)
        EXPECT_EQ(StrToDTRControl(DTRControlToStr(TDTRFlowControl(i))), TDTRFlowControl(i));
    for (int i = 0; i <= rtsToggle; ++i)
        EXPECT_EQ(StrToRTSControl(RTSControlToStr(TRTSFlowControl(i))), TRTSFlowControl(i));
    EXPECT_EQ(YesNoToStr(true), "Yes");
    EXPECT_EQ(YesNoToStr(false), "No");
    EXPECT_EQ(ParityToStr(prSpace), "Space");
    EXPECT_EQ(FlowControlToStr(fcNone), "None");
}

TEST(SerialModelConversions, CharactersAsSettingTexts)
{
    // Codes 33 to 127 become the character itself; lower and higher codes, 0 and 128 among them,
    // become '#' followed by the decimal code.
    const std::vector<std::pair<int, QString>> toText = {
        {10, "#10"}, {32, "#32"}, {33, "!"},    {65, "A"},
        {127, QString(QChar(127))}, {0, "#0"}, {128, "#128"}, {200, "#200"},
    };
    for (const auto &[code, text] : toText)
        EXPECT_EQ(CharToSettingStr(char(code)), text) << code;

    // A '#' followed by a number keeps only the number's low byte, so "#300" gives 300 - 256 = 44
    // and "#-1" gives 255. A number too large to convert, a non-number after '#' (a leading blank
    // included) and empty text all give 0. A lone '#' is the character itself, and longer plain
    // text yields its first character.
    const std::vector<std::pair<QString, int>> toChar = {
        {"#13", 13}, {"#x", 0},    {"", 0},       {"#", '#'},  {"A", 'A'},
        {"AB", 'A'}, {"#300", 44}, {"# 13", 0},   {"#-1", 255}, {"#200", 200},
        {"#99999999999", 0},
    };
    for (const auto &[text, code] : toChar)
        EXPECT_EQ(static_cast<unsigned char>(SettingStrToChar(text)), code) << qPrintable(text);
}

// ---- events and masks ----

TEST(SerialModelEventMask, EachEventHasItsBit)
{
    // Each event owns one bit; 0x0200 and the bits above 0x0400 belong to no event.
    const std::vector<std::pair<TComEvent, uint32_t>> bits = {
        {evRxChar, 0x0001}, {evRxFlag, 0x0002}, {evTxEmpty, 0x0004}, {evCTS, 0x0008},
        {evDSR, 0x0010},    {evRLSD, 0x0020},   {evBreak, 0x0040},   {evError, 0x0080},
        {evRing, 0x0100},   {evRx80Full, 0x0400},
    };
    for (const auto &[event, bit] : bits) {
        EXPECT_EQ(EventsToMask(TComEvents{event}), bit) << int(event);
        EXPECT_EQ(MaskToEvents(bit), TComEvents{event}) << int(event);
    }
    // The first nine bits OR to 0x01FF; adding 0x0400 gives 0x05FF.
    EXPECT_EQ(EventsToMask(allComEvents), 0x05FFu);
    // Unassigned bits are dropped, so an all-ones mask yields exactly the listed events.
    EXPECT_EQ(MaskToEvents(0xFFFFFFFF), allComEvents);
    EXPECT_TRUE(MaskToEvents(0x0200 | 0x0800 | 0x8000).isEmpty());
}

// ---- errors ----

TEST(SerialModelErrors, MessagesWithAndWithoutErrorNumber)
{
    const EComPort open(ComErrOpen, 2);
    // The error number is appended to the text only when one is passed; without it WinCode reads
    // -1.
    EXPECT_STREQ(open.what(), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(open.Code(), 1);
    EXPECT_EQ(open.WinCode(), 2);

    const EComPort connected(ComErrConnected);
    EXPECT_STREQ(connected.what(), "Cannot set property while connected");
    EXPECT_EQ(connected.WinCode(), -1);

    EXPECT_EQ(EComPort::PortErrorMessage(18), "Link (un)registration failed");
    EXPECT_EQ(EComPort::PortErrorMessage(20), "Cannot wait for event if event thread is created");
    EXPECT_EQ(EComPort::PortErrorMessage(23), "Registry error");
    // The set holds one entry per distinct text, so a size of 23 shows that codes 1 to 23 each
    // have their own message; codes 0 and 24 give an empty text.
    std::set<std::string> texts;
    for (int code = 1; code <= 23; ++code)
        texts.insert(EComPort::PortErrorMessage(code));
    EXPECT_EQ(texts.size(), 23u);
    EXPECT_EQ(EComPort::PortErrorMessage(0), "");
    EXPECT_EQ(EComPort::PortErrorMessage(24), "");
}

// ---- settings objects ----

TEST(SerialModelSettings, DefaultsOfPortAndSettingsObjects)
{
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.EventChar(), 0);
    // Every event is enabled on a new port.
    EXPECT_EQ(port.Events(), allComEvents);
    EXPECT_EQ(port.SyncMethod(), smThreadSync);
    EXPECT_TRUE(port.TriggersOnRxChar());
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Handle(), -1);

    EXPECT_EQ(port.Timeouts()->ReadInterval(), -1);
    EXPECT_EQ(port.Timeouts()->ReadTotalMultiplier(), 0);
    EXPECT_EQ(port.Timeouts()->ReadTotalConstant(), 0);
    EXPECT_EQ(port.Timeouts()->WriteTotalMultiplier(), 100);
    EXPECT_EQ(port.Timeouts()->WriteTotalConstant(), 1000);
    EXPECT_EQ(port.Buffer()->InputSize(), 1024);
    EXPECT_EQ(port.Buffer()->OutputSize(), 1024);
    EXPECT_EQ(port.FlowControl()->ControlRTS(), rtsDisable);
    EXPECT_EQ(port.FlowControl()->XonChar(), 0x11);
    EXPECT_EQ(port.FlowControl()->XoffChar(), 0x13);
    EXPECT_EQ(port.FlowControl()->FlowControl(), fcNone);
    EXPECT_EQ(port.Parity()->Bits(), prNone);
    // The settings object keeps a pointer back to the port that owns it.
    EXPECT_EQ(port.FlowControl()->ComPort(), &port);
}

TEST(SerialModelSettings, FlowControlPreset)
{
    struct Case
    {
        const char *name;
        std::function<void(TComFlowControl &)> setup;
        TFlowControl expected;
    };
    // FlowControl() derives the preset from the fields. fcHardware needs RTS handshake with CTS
    // output flow and nothing else; fcSoftware needs XON/XOFF in both directions; any other mix
    // reads fcCustom. DTR and DSR settings never affect the result.
    const std::vector<Case> cases = {
        {"defaults", [](TComFlowControl &) {}, fcNone},
        {"application (RTS on)", [](TComFlowControl &f) { f.SetControlRTS(rtsEnable); }, fcCustom},
        {"RTS handshake and CTS",
         [](TComFlowControl &f) {
             f.SetControlRTS(rtsHandshake);
             f.SetOutCTSFlow(true);
         },
         fcHardware},
        {"hardware plus XON in",
         [](TComFlowControl &f) {
             f.SetControlRTS(rtsHandshake);
             f.SetOutCTSFlow(true);
             f.SetXonXoffIn(true);
         },
         fcCustom},
        {"both XON/XOFF",
         [](TComFlowControl &f) {
             f.SetXonXoffIn(true);
             f.SetXonXoffOut(true);
         },
         fcSoftware},
        {"XON/XOFF out only", [](TComFlowControl &f) { f.SetXonXoffOut(true); }, fcCustom},
        {"DTR and DSR play no part",
         [](TComFlowControl &f) {
             f.SetControlDTR(dtrHandshake);
             f.SetOutDSRFlow(true);
             f.SetDSRSensitivity(true);
         },
         fcNone},
    };
    for (const Case &c : cases) {
        TComFlowControl flow;
        c.setup(flow);
        EXPECT_EQ(flow.FlowControl(), c.expected) << c.name;
    }

    // Applying a preset rewrites only the fields it owns: fcNone drops RTS to disable but leaves
    // DTR enabled, and fcSoftware clears the RTS and CTS values that fcHardware set.
    TComFlowControl flow;
    flow.SetControlRTS(rtsEnable);
    flow.SetControlDTR(dtrEnable);
    flow.SetFlowControl(fcNone);
    EXPECT_EQ(flow.ControlRTS(), rtsDisable);
    EXPECT_EQ(flow.ControlDTR(), dtrEnable);
    flow.SetFlowControl(fcHardware);
    EXPECT_EQ(flow.ControlRTS(), rtsHandshake);
    EXPECT_TRUE(flow.OutCTSFlow());
    flow.SetFlowControl(fcSoftware);
    EXPECT_EQ(flow.ControlRTS(), rtsDisable);
    EXPECT_FALSE(flow.OutCTSFlow());
    EXPECT_TRUE(flow.XonXoffIn() && flow.XonXoffOut());
    // fcCustom rewrites nothing, so the fields left by fcSoftware still read as that preset.
    flow.SetFlowControl(fcCustom);
    EXPECT_EQ(flow.FlowControl(), fcSoftware);
}

TEST(SerialModelSettings, AssignCopiesEveryField)
{
    // Every field gets a non-default value, so any field that AssignTo skips would show up as a
    // default in the copy.
    TComFlowControl from;
    from.SetOutCTSFlow(true);
    from.SetOutDSRFlow(true);
    from.SetControlDTR(dtrHandshake);
    from.SetControlRTS(rtsToggle);
    from.SetXonXoffOut(true);
    from.SetXonXoffIn(true);
    from.SetDSRSensitivity(true);
    from.SetTxContinueOnXoff(true);
    from.SetXonChar('a');
    from.SetXoffChar('b');
    TComFlowControl to;
    from.AssignTo(to);
    EXPECT_TRUE(to.OutCTSFlow() && to.OutDSRFlow() && to.XonXoffOut() && to.XonXoffIn()
                && to.DSRSensitivity() && to.TxContinueOnXoff());
    EXPECT_EQ(to.ControlDTR(), dtrHandshake);
    EXPECT_EQ(to.ControlRTS(), rtsToggle);
    EXPECT_EQ(to.XonChar(), 'a');
    EXPECT_EQ(to.XoffChar(), 'b');

    // Distinct values 1 to 5 make a swap of two fields during Assign visible.
    TComTimeouts t1;
    t1.SetReadInterval(1);
    t1.SetReadTotalMultiplier(2);
    t1.SetReadTotalConstant(3);
    t1.SetWriteTotalMultiplier(4);
    t1.SetWriteTotalConstant(5);
    TComTimeouts t2;
    t2.Assign(t1);
    EXPECT_EQ(QList<int>({t2.ReadInterval(), t2.ReadTotalMultiplier(), t2.ReadTotalConstant(),
                          t2.WriteTotalMultiplier(), t2.WriteTotalConstant()}),
              QList<int>({1, 2, 3, 4, 5}));

    TComParity p1;
    p1.SetBits(prMark);
    p1.SetCheck(true);
    p1.SetReplace(true);
    p1.SetReplaceChar('?');
    TComParity p2;
    p2.Assign(p1);
    EXPECT_EQ(p2.Bits(), prMark);
    EXPECT_TRUE(p2.Check() && p2.Replace());
    EXPECT_EQ(p2.ReplaceChar(), '?');
}

TEST(SerialModelSettings, BufferSizesAreKeptEven)
{
    // The stored size is rounded down to an even number: 1025 becomes 1024, 7 becomes 6 and 1
    // becomes 0; a negative size such as -3 is kept as given.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {1025, 1024}, {1024, 1024}, {4096, 4096}, {1, 0}, {-3, -3}, {0, 0}, {7, 6}};
    for (const auto &[given, stored] : cases) {
        TComBuffer buffer;
        buffer.SetInputSize(given);
        buffer.SetOutputSize(given);
        EXPECT_EQ(buffer.InputSize(), stored) << given;
        EXPECT_EQ(buffer.OutputSize(), stored) << given;
    }
}

TEST(SerialModelSettings, ChangedSettingsReapplyTheirGroupOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(CountingPort &)> change;
        // Expected counts for the three groups counted by CountingPort's dcb, timeouts and buffer
        // members.
        int dcb, timeouts, buffer;
    };
    // An equal value re-applies nothing, but the fcCustom preset and any whole settings object
    // re-apply their group once even when nothing changes. An input size of 1025 is stored as the
    // default 1024 yet still counts one buffer apply. Events, and the name of a closed port, are
    // stored without any re-apply.
    const std::vector<Case> cases = {
        {"same baud rate", [](CountingPort &p) { p.SetBaudRate(br9600); }, 0, 0, 0},
        {"other baud rate", [](CountingPort &p) { p.SetBaudRate(br19200); }, 1, 0, 0},
        {"custom rate", [](CountingPort &p) { p.SetCustomBaudRate(31250); }, 1, 0, 0},
        {"data bits", [](CountingPort &p) { p.SetDataBits(dbSeven); }, 1, 0, 0},
        {"event character", [](CountingPort &p) { p.SetEventChar('\n'); }, 1, 0, 0},
        {"same RTS control",
         [](CountingPort &p) { p.FlowControl()->SetControlRTS(rtsDisable); }, 0, 0, 0},
        {"RTS control", [](CountingPort &p) { p.FlowControl()->SetControlRTS(rtsEnable); }, 1,
         0, 0},
        {"preset custom changes nothing, still applies",
         [](CountingPort &p) { p.FlowControl()->SetFlowControl(fcCustom); }, 1, 0, 0},
        {"preset hardware applies once",
         [](CountingPort &p) { p.FlowControl()->SetFlowControl(fcHardware); }, 1, 0, 0},
        {"parity bits", [](CountingPort &p) { p.Parity()->SetBits(prEven); }, 1, 0, 0},
        {"parity object, unchanged", [](CountingPort &p) { p.SetParity(TComParity()); }, 1, 0,
         0},
        {"same input size", [](CountingPort &p) { p.Buffer()->SetInputSize(1024); }, 0, 0, 0},
        {"odd input size", [](CountingPort &p) { p.Buffer()->SetInputSize(1025); }, 0, 0, 1},
        {"input size", [](CountingPort &p) { p.Buffer()->SetInputSize(2048); }, 0, 0, 1},
        {"buffer object", [](CountingPort &p) { p.SetBuffer(TComBuffer()); }, 0, 0, 1},
        {"same read interval", [](CountingPort &p) { p.Timeouts()->SetReadInterval(-1); }, 0, 0,
         0},
        {"write constant", [](CountingPort &p) { p.Timeouts()->SetWriteTotalConstant(500); }, 0,
         1, 0},
        {"timeouts object", [](CountingPort &p) { p.SetTimeouts(TComTimeouts()); }, 0, 1, 0},
        {"flow object", [](CountingPort &p) { p.SetFlowControl(TComFlowControl()); }, 1, 0, 0},
        {"events are only stored", [](CountingPort &p) { p.SetEvents(TComEvents{evRxChar}); }, 0,
         0, 0},
        {"port name on a closed port", [](CountingPort &p) { p.SetPort("ttyS9"); }, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // A fresh port per case keeps counts from earlier cases from adding up.
        CountingPort port;
        c.change(port);
        EXPECT_EQ(port.dcb, c.dcb) << c.name;
        EXPECT_EQ(port.timeouts, c.timeouts) << c.name;
        EXPECT_EQ(port.buffer, c.buffer) << c.name;
    }
}

TEST(SerialModelSettings, ApplicationFlowControlReadsCustomAndPresetNoneDropsRts)
{
    TComPort port;
    setApplicationSettings(port);
    // The application settings enable RTS, which reads as fcCustom; the fcNone preset then sets
    // RTS back to disable.
    EXPECT_EQ(port.FlowControl()->FlowControl(), fcCustom);
    port.FlowControl()->SetFlowControl(fcNone);
    EXPECT_EQ(port.FlowControl()->ControlRTS(), rtsDisable);
}

TEST(SerialModelSettings, ThreadSettingsAndLinks)
{
    TComPort port;
    port.SetSyncMethod(smNone);
    EXPECT_EQ(port.SyncMethod(), smNone);
    port.SetEventThreadPriority(tpLower);
    EXPECT_EQ(port.EventThreadPriority(), tpLower);

    TComLink plain;
    TComLink buffered;
    buffered.OnRxBuf = [](TCustomComPort *, const QByteArray &, int32_t) {};
    port.RegisterLink(&plain);
    // Registering a link a second time raises ComErrRegisterLink, as does unregistering one that
    // is not registered.
    expectComError([&] { port.RegisterLink(&plain); }, ComErrRegisterLink, -1);
    // LinkedToRxBuf turns true only once a link with OnRxBuf is registered.
    EXPECT_FALSE(port.LinkedToRxBuf());
    port.SetTriggersOnRxChar(false);

    port.RegisterLink(&buffered);
    EXPECT_TRUE(port.LinkedToRxBuf());
    EXPECT_FALSE(port.GetTriggersOnRxChar());
    // While a link with OnRxBuf is registered, changing the trigger setting raises ComErrHasLink;
    // after that link is unregistered it can be set again.
    expectComError([&] { port.SetTriggersOnRxChar(false); }, ComErrHasLink, -1);

    port.UnRegisterLink(&buffered);
    EXPECT_FALSE(port.LinkedToRxBuf());
    expectComError([&] { port.UnRegisterLink(&buffered); }, ComErrRegisterLink, -1);
    port.SetTriggersOnRxChar(true);
    EXPECT_TRUE(port.TriggersOnRxChar());
    // Only the plain link is left, so unregistering removed just the buffered one.
    ASSERT_EQ(port.Links().size(), 1u);
    EXPECT_EQ(port.Links().front(), &plain);
}

// ---- the control block ----

QByteArray hexBytes(const char *hex)
{
    // Blanks are removed so the expected record can be written in readable groups.
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// Reads width bytes at offset as a little-endian unsigned value: the loop starts at the highest
// byte and shifts each lower byte in beneath it, so the bytes 0x34 0x12 give 0x1234. Widths above
// 4 would overflow the result.
uint32_t field(const QByteArray &bytes, int offset, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

TEST(SerialModelControlBlock, ApplicationSettingsRecord)
{
    TComPort port;
    setApplicationSettings(port);
    // The whole record is compared as spaced hex so that a failure shows which byte differs.
    EXPECT_EQ(port.BuildDCB().toBytes().toHex(' '),
              hexBytes("1c000000 80250000 01100000 0000 0001 0001 08 00 00 11 13 00 00 0a 0000")
                  .toHex(' '));
}

TEST(SerialModelControlBlock, FieldsFollowTheSettings)
{
    struct Expect
    {
        int offset;
        int width;
        uint32_t value;
    };
    struct Case
    {
        const char *name;
        std::function<void(TComPort &)> setup;
        std::vector<Expect> expect;
    };
    // Byte offsets of the fields inside the 28-byte record, as read by field().
    enum { Baud = 4, Flags = 8, XonLim = 14, XoffLim = 16, ByteSize = 18, Parity = 19, Stop = 20 };
    enum { XonChar = 21, XoffChar = 22, ErrorChar = 23, EvtChar = 25 };
    // Each case lists only the fields its setup changes; the size at offset 0 is 28 and the record
    // length is asserted for every case.
    const std::vector<Case> cases = {
        {"defaults",
         [](TComPort &) {},
         {{0, 4, 28}, {Baud, 4, 9600}, {Flags, 4, 0x0001}, {XonLim, 2, 256}, {ByteSize, 1, 8},
          {EvtChar, 1, 0}}},
        {"input size 4096",
         [](TComPort &p) { p.Buffer()->SetInputSize(4096); },
         {{XonLim, 2, 1024}, {XoffLim, 2, 1024}}},
        {"input size 1026", [](TComPort &p) { p.Buffer()->SetInputSize(1026); }, {{XonLim, 2, 256}}},
        {"7 data bits, even parity",
         [](TComPort &p) {
             p.SetDataBits(dbSeven);
             p.Parity()->SetBits(prEven);
         },
         {{ByteSize, 1, 7}, {Parity, 1, 2}}},
        {"5 data bits, mark, 1.5 stop bits",
         [](TComPort &p) {
             p.SetDataBits(dbFive);
             p.Parity()->SetBits(prMark);
             p.SetStopBits(sbOne5StopBits);
         },
         {{ByteSize, 1, 5}, {Parity, 1, 3}, {Stop, 1, 1}}},
        {"space parity, two stop bits",
         [](TComPort &p) {
             p.Parity()->SetBits(prSpace);
             p.SetStopBits(sbTwoStopBits);
         },
         {{Parity, 1, 4}, {Stop, 1, 2}}},
        {"replace without check",
         [](TComPort &p) {
             p.Parity()->SetReplace(true);
             p.Parity()->SetReplaceChar('?');
         },
         {{Flags, 4, 0x0001}, {ErrorChar, 1, 0}}},
        {"check and replace",
         [](TComPort &p) {
             p.Parity()->SetCheck(true);
             p.Parity()->SetReplace(true);
             p.Parity()->SetReplaceChar('?');
         },
         {{Flags, 4, 0x0403}, {ErrorChar, 1, '?'}}},
        {"custom rate",
         [](TComPort &p) {
             p.SetBaudRate(brCustom);
             p.SetCustomBaudRate(31250);
         },
         {{Baud, 4, 31250}}},
        {"custom rate ignored for a listed rate",
         [](TComPort &p) {
             p.SetCustomBaudRate(31250);
             p.SetBaudRate(br256000);
         },
         {{Baud, 4, 256000}}},
        {"hardware handshake",
         [](TComPort &p) { p.FlowControl()->SetFlowControl(fcHardware); },
         {{Flags, 4, 0x2005}}},
        {"software handshake, own characters",
         [](TComPort &p) {
             p.FlowControl()->SetFlowControl(fcSoftware);
             p.FlowControl()->SetXonChar('Q');
             p.FlowControl()->SetXoffChar('S');
         },
         {{Flags, 4, 0x0301}, {XonChar, 1, 'Q'}, {XoffChar, 1, 'S'}}},
        {"DTR handshake, DSR flow and sensitivity, continue on XOFF",
         [](TComPort &p) {
             p.FlowControl()->SetControlDTR(dtrHandshake);
             p.FlowControl()->SetOutDSRFlow(true);
             p.FlowControl()->SetDSRSensitivity(true);
             p.FlowControl()->SetTxContinueOnXoff(true);
         },
         {{Flags, 4, 0x00E9}}},
        {"DTR enabled", [](TComPort &p) { p.FlowControl()->SetControlDTR(dtrEnable); },
         {{Flags, 4, 0x0011}}},
        {"RTS toggle, discard null",
         [](TComPort &p) {
             p.FlowControl()->SetControlRTS(rtsToggle);
             p.SetDiscardNull(true);
         },
         {{Flags, 4, 0x3801}}},
    };
    for (const Case &c : cases) {
        TComPort port;
        c.setup(port);
        const QByteArray bytes = port.BuildDCB().toBytes();
        // ASSERT ends the case before field() could read past a short record.
        ASSERT_EQ(bytes.size(), 28) << c.name;
        for (const Expect &e : c.expect)
            EXPECT_EQ(field(bytes, e.offset, e.width), e.value) << c.name << " @" << e.offset;
        // Bytes 12 to 13, byte 24 and bytes 26 to 27 stay zero whatever the settings.
        EXPECT_EQ(field(bytes, 12, 2), 0u) << c.name;
        EXPECT_EQ(field(bytes, 24, 1), 0u) << c.name;
        EXPECT_EQ(field(bytes, 26, 2), 0u) << c.name;
    }
}

} // namespace
