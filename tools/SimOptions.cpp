/*
 * Turns the simulator's command line into a SimOptions. getopt_long walks argv against the
 * long-option table, and small parsers check each option's value: bounded whole numbers,
 * millisecond durations, group names or numbers, octal permission bits and escaped texts. Any bad
 * value throws UsageError with a one-line reason. Parsing stops at the first non-option word,
 * which becomes the link path, and any word after that is an error. usageText holds the help text
 * that documents these options and their defaults.
 */
#include "tools/SimOptions.h"

#include <charconv>
#include <climits>

#include <getopt.h>
#include <grp.h>

namespace {

// Codes start at 256, above any byte value, so getopt_long cannot confuse them with the short
// option 'h' or with its ':' and '?' returns; each later code is one higher.
enum OptionId {
    OptDelay = 256,
    OptBaud,
    OptGap,
    OptTerminator,
    OptSilent,
    OptSilentAfter,
    OptAnswerEvery,
    OptChunks,
    OptChunkGap,
    OptUnsolicited,
    OptUnsolicitedEvery,
    OptRecord,
    OptTiming,
    OptFixed,
    OptPrefix,
    OptNoLineFeed,
    OptReadyFile,
    OptGroup,
    OptMode,
    OptVerbose,
    OptHelp,
};

// Every entry has a null flag pointer, so getopt_long returns the entry's code as its result; the
// all-null entry ends the table.
const option longOptions[] = {
    {"delay", required_argument, nullptr, OptDelay},
    {"baud", required_argument, nullptr, OptBaud},
    {"gap", required_argument, nullptr, OptGap},
    {"terminator", required_argument, nullptr, OptTerminator},
    {"silent", no_argument, nullptr, OptSilent},
    {"silent-after", required_argument, nullptr, OptSilentAfter},
    {"answer-every", required_argument, nullptr, OptAnswerEvery},
    {"chunks", required_argument, nullptr, OptChunks},
    {"chunk-gap", required_argument, nullptr, OptChunkGap},
    {"unsolicited", required_argument, nullptr, OptUnsolicited},
    {"unsolicited-every", required_argument, nullptr, OptUnsolicitedEvery},
    {"record", required_argument, nullptr, OptRecord},
    {"timing", required_argument, nullptr, OptTiming},
    {"fixed", required_argument, nullptr, OptFixed},
    {"prefix", required_argument, nullptr, OptPrefix},
    {"no-line-feed", no_argument, nullptr, OptNoLineFeed},
    {"ready-file", required_argument, nullptr, OptReadyFile},
    {"group", required_argument, nullptr, OptGroup},
    {"mode", required_argument, nullptr, OptMode},
    {"verbose", no_argument, nullptr, OptVerbose},
    {"help", no_argument, nullptr, OptHelp},
    {nullptr, 0, nullptr, 0},
};

// Parses text as a base-10 long and checks it against the inclusive range min to max. from_chars
// refuses an empty text, leading spaces and a '+' sign, and the end check refuses trailing
// characters, so "5ms" fails. Out-of-range values set ec. Example: number("baud", "0", 1, 4000000)
// throws "--baud needs a whole number from 1 to 4000000, not '0'".
long number(const char *name, const char *text, long min, long max)
{
    const std::string_view s(text);
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < min || value > max)
        throw UsageError(std::string("--") + name + " needs a whole number from "
                         + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text
                         + "'");
    return value;
}

// Durations run from 0 to one hour, 3600 * 1000 ms; a negative value fails the minimum.
std::chrono::milliseconds millis(const char *name, const char *text)
{
    return std::chrono::milliseconds(number(name, text, 0, 3600 * 1000));
}

// A group by name, or by number when no group has that name.
gid_t groupId(const char *text)
{
    // A group whose name is all digits is found here, before the text is read as a number.
    if (const group *entry = ::getgrnam(text))
        return entry->gr_gid;
    const std::string_view s(text);
    unsigned long id = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
    // Refuses an empty text, trailing characters, and any id of gid_t(-1) or above; fchown takes
    // -1 to mean "leave unchanged", so that value cannot name a group.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || id >= gid_t(-1))
        throw UsageError(std::string("--group: no group '") + text + "'");
    return static_cast<gid_t>(id);
}

// Permission bits in octal; set-user-ID, set-group-ID and sticky bits have no
// business on a terminal.
mode_t permissionBits(const char *text)
{
    const std::string_view s(text);
    unsigned value = 0;
    // Base 8 with no prefix handling: a leading 0 is just a digit, so "0660" and "660" give the
    // same bits. "8" finds no digit, and "0x1b0" stops at the 'x' and fails the end check.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 8);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > 0777)
        throw UsageError(std::string("--mode needs octal permission bits such as 0660, not '")
                         + text + "'");
    return static_cast<mode_t>(value);
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, so a
// caller can test both digits with one sign check.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Copies bytes one at a time. A backslash consumes the next character, or three characters for \x,
// so i also advances inside the loop. Example: "AB\x0d\n" decodes to four bytes: 'A', 'B', 0x0D,
// 0x0A.
std::string decodeEscapes(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // The pre-increment moves onto the escape letter; reaching the end here means the text
        // ended right after the backslash.
        if (++i == text.size())
            throw UsageError("a text ends in a lone backslash");
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Both digit positions are bounds-checked first, so a "\x4" at the end of the text
            // yields -1 instead of reading past the view.
            const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw UsageError("\\x needs two hexadecimal digits");
            // Example: "\x7e" gives hi 7 and lo 14, so 7 * 16 + 14 = 126.
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's ++i then steps past the second one.
            i += 2;
            break;
        }
        default:
            throw UsageError(std::string("unknown escape \\") + text[i]);
        }
    }
    return out;
}

ParsedCommandLine parseCommandLine(int argc, char **argv)
{
    ParsedCommandLine result;
    SimOptions &o = result.options;
    // Resetting optind lets a second call in the same process start again from the first argument.
    // opterr = 0 silences getopt's own messages, so every problem surfaces as a UsageError.
    optind = 1;
    opterr = 0;
    for (;;) {
        int index = 0;
        // '+' stops at the first non-option word instead of permuting argv, which leaves the link
        // path and anything after it for the checks below. The leading ':' makes a missing value
        // come back as ':' rather than '?'.
        const int id = getopt_long(argc, argv, "+:h", longOptions, &index);
        if (id == -1)
            break;
        switch (id) {
        case OptDelay:
            o.delay = millis("delay", optarg);
            break;
        case OptBaud:
            o.baud = static_cast<unsigned>(number("baud", optarg, 1, 4000000));
            break;
        case OptGap:
            o.gap = millis("gap", optarg);
            break;
        case OptTerminator:
            o.terminator = decodeEscapes(optarg);
            // Checked after decoding. An empty terminator is what selects gap framing in
            // completeFramedRequests, so an empty argument must not switch framing silently.
            if (o.terminator.empty())
                throw UsageError("--terminator needs at least one byte");
            break;
        case OptSilent:
            o.silent = true;
            break;
        case OptSilentAfter:
            // The default of -1 (no limit) cannot be given here, since the minimum is 0.
            o.silentAfter = number("silent-after", optarg, 0, LONG_MAX);
            break;
        case OptAnswerEvery:
            // The minimum is 1 because shouldAnswer takes the request count modulo this value.
            o.answerEvery = static_cast<unsigned>(number("answer-every", optarg, 1, 1000000));
            break;
        case OptChunks:
            // The minimum is 1 because queueOutput divides the answer length by the piece count.
            o.chunks = static_cast<unsigned>(number("chunks", optarg, 1, 4096));
            break;
        case OptChunkGap:
            o.chunkGap = millis("chunk-gap", optarg);
            break;
        case OptUnsolicited:
            o.unsolicited = decodeEscapes(optarg);
            break;
        case OptUnsolicitedEvery:
            o.unsolicitedEvery = millis("unsolicited-every", optarg);
            break;
        case OptRecord:
            o.recordFile = optarg;
            break;
        case OptTiming:
            o.timingFile = optarg;
            break;
        case OptFixed:
            // An empty --fixed still becomes "\n" through withLineFeed; with --no-line-feed it
            // stays empty, queueOutput refuses it, and the request is timed as unanswered.
            o.fixed = decodeEscapes(optarg);
            break;
        case OptPrefix:
            o.prefix = decodeEscapes(optarg);
            break;
        case OptNoLineFeed:
            o.lineFeed = false;
            break;
        case OptReadyFile:
            o.readyFile = optarg;
            break;
        case OptGroup:
            o.group = groupId(optarg);
            break;
        case OptMode:
            o.mode = permissionBits(optarg);
            break;
        case OptVerbose:
            o.verbose = true;
            break;
        case 'h':
        // -h and --help return at once: later options are not parsed and no link path is taken, so
        // errors further along the line go unreported.
        case OptHelp:
            result.help = true;
            return result;
        case ':':
            // getopt_long returns ':' here only because of the leading ':' in the option string;
            // argv[optind - 1] is reported as the option's word.
            throw UsageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            // Mostly '?' for an unknown option. The bounds test keeps the index within argv[0] to
            // argv[argc - 1].
            throw UsageError(std::string("unknown option ")
                             + (optind > 0 && optind <= argc ? argv[optind - 1] : "?"));
        }
    }
    // At most one positional word is accepted, as the link path. An empty word such as "" is
    // refused rather than taken to mean "no link".
    if (optind < argc) {
        o.linkPath = argv[optind++];
        if (o.linkPath.empty())
            throw UsageError("the device link path is empty");
    }
    if (optind < argc)
        throw UsageError(std::string("unexpected argument ") + argv[optind]);
    return result;
}

std::string usageText(std::string_view program)
{
    // The raw string keeps backslashes literal, so escapes such as \n show in the help exactly as
    // a user types them.
    std::string text = "Usage: ";
    text += program;
    text += R"( [OPTIONS] [LINK]

Simulates the ZMT on a pseudo-terminal. LINK becomes a symbolic link to the
terminal's slave device (a stale link there is replaced; it is removed again on
SIGTERM, SIGINT or SIGHUP). Once the device is ready the program prints
"READY <LINK>" (or "READY <slave device>" without LINK) on standard output.

Requests: the bytes that arrive without a pause of --gap form one request,
or, with --terminator, each piece ending in the terminator is one request.
Answers: "ANS:" + the request without CR and LF + line feed. A line feed is
added to every answer and unsolicited text that does not already end in one.

Options (MS is milliseconds; TEXT understands \n \r \t \\ \xHH):
  --gap MS                quiet time that ends a request (default 2)
  --terminator TEXT       requests are pieces ending in TEXT instead
  --delay MS              wait this long before answering (default 0)
  --baud N                pace output at N baud, 10 bits a byte, each byte
                          delivered once its bits have passed (default: unpaced)
  --chunks N              send each answer in N pieces (default 1)
  --chunk-gap MS          pause between pieces (default 5)
  --silent                never answer
  --silent-after N        answer the first N requests only
  --answer-every K        answer only every K-th request (K, 2K, ...)
  --fixed TEXT            answer TEXT instead of the echo
  --prefix TEXT           echo prefix (default "ANS:")
  --no-line-feed          add no line feed to answers and unsolicited texts
  --unsolicited TEXT      send TEXT nobody asked for
  --unsolicited-every MS  how often (default 1000; 0: only on SIGUSR1)
  --record FILE           append every received byte to FILE
  --timing FILE           write one line per request to FILE: when its first
                          byte came, when it was complete, when the last byte
                          of its answer went out (0: not answered); monotonic
                          clock (CLOCK_MONOTONIC) in nanoseconds
  --ready-file FILE       write the device path to FILE once ready
  --group GROUP           give the terminal to GROUP (a name or number), so
                          that a server running as one of its members, e.g.
                          of dialout, can open it
  --mode MODE             the terminal's permission bits in octal, e.g. 0660
                          (default: the caller's own terminal, group tty, 0620)
  --verbose               log requests and answers on standard error
  --help                  show this text

SIGUSR1 sends the --unsolicited text once.

The simulator holds the terminal open itself, so that it outlives the
server's reopening. Once nobody else has it open, its exclusive mode
(TIOCEXCL) is taken off, so a server that was killed holding it leaves no
terminal behind that a restarted one cannot open.
)";
    return text;
}
