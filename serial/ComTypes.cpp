/*
 * Converts serial port settings between enum values, their setting texts and the device's event
 * bits. Each kind of setting has a table of texts indexed by the enum's ordinal: lookUp turns a
 * text into the ordinal of its match, compared in ASCII upper case, or into a default, and textOf
 * turns an ordinal into its text. Event sets map to and from a bit mask through one shared table,
 * so both directions agree. A character is written as itself when its code is in 33..127,
 * otherwise as '#' and its decimal code.
 */
#include "serial/ComTypes.h"

#include "serial/posix/CommModel.h"

#include <QRegularExpression>

#include <array>
#include <iterator>

namespace {

struct EventBit
{
    TComEvent event;
    uint32_t mask;
};

// The one correspondence between the port's events and the device's event bits.
constexpr std::array<EventBit, 10> eventBits = {{
    {evRxChar, WinComm::EV_RXCHAR},
    {evRxFlag, WinComm::EV_RXFLAG},
    {evTxEmpty, WinComm::EV_TXEMPTY},
    {evCTS, WinComm::EV_CTS},
    {evDSR, WinComm::EV_DSR},
    {evRLSD, WinComm::EV_RLSD},
    {evBreak, WinComm::EV_BREAK},
    {evError, WinComm::EV_ERR},
    {evRing, WinComm::EV_RING},
    {evRx80Full, WinComm::EV_RX80FULL},
}};

// baudTexts and baudValues are both indexed by the TBaudRate ordinal, so a text and its rate must
// stay at the same position; "Custom" at 0 has rate 0.
constexpr std::array<const char *, 16> baudTexts
    = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
       "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
constexpr std::array<uint32_t, 16> baudValues
    = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
       14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr std::array<const char *, 3> stopTexts = {"1", "1.5", "2"};
constexpr std::array<const char *, 4> dataTexts = {"5", "6", "7", "8"};
constexpr std::array<const char *, 5> parityTexts = {"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<const char *, 4> flowTexts = {"Hardware", "Software", "None", "Custom"};
constexpr std::array<const char *, 3> dtrTexts = {"Disable", "Enable", "Handshake"};
constexpr std::array<const char *, 4> rtsTexts = {"Disable", "Enable", "Handshake", "Toggle"};

// Upper-cases the letters a-z only, so the comparison does not depend on the
// locale or on Unicode case rules.
QString asciiUpper(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

// The index of the matching text becomes the enum value: "1.5" in stopTexts gives ordinal 1. An
// unknown text gives fallback, so "abc" as a baud rate reads as br9600.
template<typename E, std::size_t N>
E lookUp(const std::array<const char *, N> &texts, const QString &text, E fallback)
{
    const QString wanted = asciiUpper(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (wanted == asciiUpper(QString::fromLatin1(texts[i])))
            return E(i);
    }
    return fallback;
}

template<std::size_t N>
QString textOf(const std::array<const char *, N> &texts, std::size_t ordinal)
{
    // An ordinal past the table gives an empty text rather than reading outside it.
    return ordinal < N ? QString::fromLatin1(texts[ordinal]) : QString();
}

} // namespace

uint32_t EventsToMask(TComEvents Events)
{
    uint32_t mask = 0;
    for (const EventBit &e : eventBits) {
        if (Events.contains(e.event))
            mask |= e.mask;
    }
    return mask;
}

TComEvents MaskToEvents(uint32_t Mask)
{
    TComEvents events;
    // Bits that no table entry names are ignored, so converting a mask to events and back can lose
    // bits.
    for (const EventBit &e : eventBits) {
        if (Mask & e.mask)
            events.include(e.event);
    }
    return events;
}

uint32_t BaudRateValue(TBaudRate BaudRate)
{
    // An out-of-range ordinal gives 0, the same as Custom.
    return BaudRate < baudValues.size() ? baudValues[BaudRate] : 0;
}

QString BaudRateToStr(TBaudRate BaudRate)
{
    return textOf(baudTexts, BaudRate);
}

QString StopBitsToStr(TStopBits StopBits)
{
    return textOf(stopTexts, StopBits);
}

QString DataBitsToStr(TDataBits DataBits)
{
    return textOf(dataTexts, DataBits);
}

QString ParityToStr(TParityBits Parity)
{
    return textOf(parityTexts, Parity);
}

QString FlowControlToStr(TFlowControl FlowControl)
{
    return textOf(flowTexts, FlowControl);
}

QString DTRControlToStr(TDTRFlowControl DTRControl)
{
    return textOf(dtrTexts, DTRControl);
}

QString RTSControlToStr(TRTSFlowControl RTSControl)
{
    return textOf(rtsTexts, RTSControl);
}

QString YesNoToStr(bool YesNo)
{
    return YesNo ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString CharToSettingStr(char Ch)
{
    // Read as unsigned so bytes above 127 come out positive: 'A' (65) gives "A", a space (32)
    // gives "#32", byte 200 gives "#200".
    const int code = static_cast<unsigned char>(Ch);
    if (code >= 33 && code <= 127)
        return QString(QChar(code));
    return QLatin1Char('#') + QString::number(code);
}

TBaudRate StrToBaudRate(const QString &Str)
{
    return lookUp(baudTexts, Str, br9600);
}

TStopBits StrToStopBits(const QString &Str)
{
    return lookUp(stopTexts, Str, sbOneStopBit);
}

TDataBits StrToDataBits(const QString &Str)
{
    return lookUp(dataTexts, Str, dbEight);
}

TParityBits StrToParity(const QString &Str)
{
    return lookUp(parityTexts, Str, prNone);
}

TFlowControl StrToFlowControl(const QString &Str)
{
    return lookUp(flowTexts, Str, fcCustom);
}

TDTRFlowControl StrToDTRControl(const QString &Str)
{
    return lookUp(dtrTexts, Str, dtrDisable);
}

TRTSFlowControl StrToRTSControl(const QString &Str)
{
    return lookUp(rtsTexts, Str, rtsDisable);
}

bool StrToYesNo(const QString &Str)
{
    // Only "yes" in any ASCII case gives true; every other text, the empty one included, gives
    // false.
    return asciiUpper(Str) == QLatin1String("YES");
}

char SettingStrToChar(const QString &Str)
{
    if (Str.isEmpty())
        return 0;
    // A lone "#" skips this branch and gives the character '#'.
    if (Str.size() > 1 && Str.at(0) == QLatin1Char('#')) {
        // A decimal code with an optional sign; a text that is no 32-bit
        // integer (blanks included) gives character 0.
        const QString digits = Str.mid(1);
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = integer.match(digits).hasMatch();
        // The pattern admits only a sign and digits; toInt then fails for numbers beyond 32 bits,
        // giving 0.
        const int code = ok ? digits.toInt(&ok, 10) : 0;
        // Only the low byte is kept: "#300" gives 44 and "#-1" gives 255.
        return ok ? static_cast<char>(code & 0xFF) : 0;
    }
    // Any other text gives its first character and ignores the rest; a character outside Latin-1
    // gives 0.
    return Str.at(0).toLatin1();
}
