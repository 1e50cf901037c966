// hollvan-bench: the relay benchmark. Drives the real Hollvan with the ZMT
// simulator behind it, and the same workload through socat, ser2net and
// straight to the terminal, then prints one table. Loopback only; every
// phase is bounded in count and time, and a watchdog ends the run whatever
// hangs.

#include "bench/Measures.h"
#include "bench/Processes.h"
#include "bench/Relays.h"
#include "bench/Workload.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The run's options. The defaults give the full run; --quick shortens some phases but leaves the
// client counts and the number of paced rounds alone. Bench keeps only a reference to them, so
// they must outlive it.
struct Settings
{
    // Filled by parseArguments, which makes the hollvan and zmt-sim paths absolute after checking
    // that they exist.
    Programs programs;
    bool keep = false;
    // Compared by wanted() with the phase names "single", "pressure", "paced" and "scale". Any
    // other value selects no phase.
    std::string only; // empty: every phase
    // Stored wrapped in commas, so "--relays socat,ser2net" becomes ",socat,ser2net,". singlePhase
    // can then search for ",ser2net," without also matching ",ser2net-tuned,".
    std::string relays; // empty: all of them in the single-client phase
    // An absolute path. When set, both builds run only for their own turns in the single-client
    // phase.
    std::string compare; // another build of Hollvan, measured beside it (single client)
    // Split evenly over the 20 rounds of singles(). For example, 2000 gives 100 measured round
    // trips per relay per round, and integer division drops any remainder.
    int singleRequests = 2000;
    // Used in full in the first round. Later rounds of a program restarted for its turn get a
    // quarter of it (200 gives 50), and relays left running get none.
    int singleWarmup = 200;
    int pressureClients = 50;
    std::chrono::milliseconds pressureTime {5000};
    // Clients on the Hollvan side only. The direct side is always one client on the terminal.
    int pacedClients = 8;
    // The floor and Hollvan are measured in turns, a few rounds each: on a
    // shared machine noise comes in bursts, and a burst then spoils one
    // round of one pair rather than one side of the comparison.
    int pacedRounds = 3;
    // Each round runs both sides at every line rate. With the defaults that is 2 rates × 3 rounds
    // × 2 sides × 2 s = 24 s of load, plus set-up.
    std::chrono::milliseconds pacedTime {2000}; // per round
    // Line rates of the paced phases: the ZMT's own, and a fast converter's,
    // where an answer takes about 2 ms and the relay's own gap shows.
    std::vector<unsigned> pacedBauds {9600, 115200};
    // prepareMachine lowers this when the open-files limit leaves less than 64 files of headroom.
    int scaleClients = 1000;
    int scaleRequests = 6;

    // An empty `only` selects every phase, and an unknown name selects none.
    bool wanted(const char *phase) const { return only.empty() || only == phase; }
};

// Round trips of one relay with a single client.
struct SingleRow
{
    // Matched against the names in singleRelays to put the row in its place in the table.
    std::string relay;
    // Empty when the relay failed or was not run. `failure` then tells which.
    std::optional<WorkloadResult> result;
    // Holds either the exception text or the marker "not run" from singlePhase. printSingle and
    // exitStatus treat that marker as no failure.
    std::string failure;
    // Gives 0 without a result. Callers test for a value above 0 before dividing by it.
    double p50() const { return result ? percentile(result->roundTripUs, 50) : 0; }
    double p99() const { return result ? percentile(result->roundTripUs, 99) : 0; }
};

// The pressure phase's load and the device's idle gaps (answer to next request) inside the
// measuring window.
struct PressureResult
{
    WorkloadResult load;
    std::vector<double> gapsUs;
};

// One paced round, or several merged rounds of one side.
struct PacedResult
{
    WorkloadResult load;
    // Answer bits over elapsed time and the line rate, counted from the first answer to the last
    // at 10 bits a byte.
    double lineShare = 0; // answer bits per second over the line rate
    std::vector<double> gapsUs;
};

// One line rate: the device driven directly by one client (the floor), and
// through Hollvan by several, in rounds taken in turns. Each side shows its
// median round, its counts and gaps over all rounds.
struct PacedPair
{
    // The line rate shared by both sides of the pair.
    unsigned baud = 0;
    // The merged rounds of one side. Empty when every round of that side failed.
    std::optional<PacedResult> direct;
    std::optional<PacedResult> hollvan;
    // Filled only for rounds where both sides succeeded. The comparison is therefore paired round
    // by round rather than taken as a ratio of the two medians.
    std::vector<double> roundShares; // Hollvan's share of the floor's, a round each

    // Takes the direct and Hollvan results of one round, either possibly empty, and folds each
    // into its side.
    void add(const std::optional<PacedResult> &directRound,
             const std::optional<PacedResult> &hollvanRound)
    {
        // Each side keeps its own list of shares, so its lineShare is the median of its own
        // successful rounds.
        merge(direct, directRound, m_directShares);
        merge(hollvan, hollvanRound, m_hollvanShares);
        // A direct share of 0 would divide by zero, so such a round adds no ratio. For example,
        // direct 0.95 and Hollvan 0.97 give 1.021.
        if (directRound && hollvanRound && directRound->lineShare > 0)
            roundShares.push_back(hollvanRound->lineShare / directRound->lineShare);
    }
    // Hollvan's throughput as a share of the direct floor's: the median of
    // the rounds' shares.
    double ofDirect() const { return roundShares.empty() ? 0 : percentile(roundShares, 50); }

private:
    // The first successful round is copied whole. Later rounds add only their sent, answered,
    // misrouted and lost counts and their gaps. The other WorkloadResult fields keep the first
    // round's values.
    static void merge(std::optional<PacedResult> &into, const std::optional<PacedResult> &round,
                      std::vector<double> &shares)
    {
        // A failed round leaves both the merged result and its share list untouched.
        if (!round)
            return;
        // Pushed before the first-round copy, so the median below covers every successful round,
        // the first included.
        shares.push_back(round->lineShare);
        if (!into) {
            into = round;
            return;
        }
        WorkloadResult &l = into->load;
        l.sent += round->load.sent;
        l.answered += round->load.answered;
        l.misrouted += round->load.misrouted;
        l.lost += round->load.lost;
        into->gapsUs.insert(into->gapsUs.end(), round->gapsUs.begin(), round->gapsUs.end());
        // Recomputed from all the shares seen so far, replacing the single round's share copied in
        // with the first round.
        into->lineShare = percentile(shares, 50);
    }

    std::vector<double> m_directShares;
    std::vector<double> m_hollvanShares;
};

// The scale phase's load and the server's state, read while all connections were still open.
struct ScaleResult
{
    WorkloadResult load;
    // -1 stays when the beforeClosing callback never ran. printTargets requires rssKb >= 0 before
    // calling the target met.
    int serverConnections = -1;
    long rssKb = -1;
    long peakRssKb = -1;
    long openFilesLimit = -1;
};

// Written to stderr, so stdout carries only the report.
void progress(const std::string &text)
{
    std::fprintf(stderr, "hollvan-bench: %s\n", text.c_str());
}

std::vector<std::string> addresses(int count, bool spread)
{
    // Distinct client addresses: 127.0.0.2 ... for a few, 127.0.x.y across
    // the loopback network for many.
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        if (spread)
            list.push_back("127.0." + std::to_string(1 + i / 250) + "."
                           + std::to_string(1 + i % 250));
        else
            list.push_back("127.0.0." + std::to_string(2 + i));
    }
    return list;
}

// The phases of the benchmark, each in a folder of its own under the root:
// the simulated device first, then the relay on it, then the clients.
class Bench
{
public:
    // `root` is the temporary folder made by main. Each phase creates its own subfolder in it
    // through folder().
    explicit Bench(const Settings &settings, const std::string &root)
        : m_settings(settings)
        , m_root(root)
    { }

    // Every relay gets its own device and one client; the clients take
    // turns in rounds, so that a change in the load of the machine (other
    // work on it) falls on all relays alike. Two builds of Hollvan cannot run
    // at once (one copy per machine), so when one is compared with another,
    // each is started for its turn of a round and stopped after it.
    std::vector<SingleRow> singles(const std::vector<std::string> &relays)
    {
        // The state of one relay for the whole phase. It lives behind a unique_ptr because
        // SequentialClient can be neither copied nor moved, so a Setup could not be relocated when
        // the vector grows.
        struct Setup
        {
            SingleRow row;
            Child device;
            Child server;
            SequentialClient client;
            WorkloadResult result;
            // True for both Hollvan builds when a compare build is given, since only one copy may
            // run on the machine at a time.
            bool perTurn = false; // the program runs only for its turns
            std::string program;
            fs::path dir;
            int port = 0;
        };
        std::vector<std::unique_ptr<Setup>> setups;
        // A relay whose start throws keeps its failure text and is skipped in every round. Its
        // Setup is still kept, so it gets a row.
        for (const std::string &relay : relays) {
            auto setup = std::make_unique<Setup>();
            setup->row.relay = relay;
            progress("single client through " + relay + ": starting");
            try {
                start(*setup, relay);
            } catch (const std::exception &e) {
                setup->row.failure = e.what();
                progress("  failed: " + setup->row.failure);
            }
            setups.push_back(std::move(setup));
        }
        progress("single client: measuring");
        // Every round gives each relay its turn in order. A change in the machine's load therefore
        // reaches all relays within the same round.
        const int rounds = 20;
        for (int round = 0; round < rounds; ++round) {
            for (auto &setup : setups) {
                if (!setup->row.failure.empty())
                    continue;
                const int count = m_settings.singleRequests / rounds;
                // A program started for its turn warms up anew each time.
                const int warmup = round == 0 ? m_settings.singleWarmup
                    : setup->perTurn          ? m_settings.singleWarmup / 4
                                              : 0;
                // A throw ends that relay's rounds for good. Its partial results are dropped,
                // because row.result is set only when no failure was recorded.
                try {
                    if (setup->perTurn)
                        launchHollvan(*setup);
                    // Runs count + warmup round trips, and the first warmup of them stay out of
                    // the statistics. `result` accumulates over all 20 rounds.
                    setup->client.run(count + warmup, warmup, setup->result);
                } catch (const std::exception &e) {
                    setup->row.failure = e.what();
                }
                // Both the connection and the program end after each turn. The other build's turn
                // can then start its own copy.
                if (setup->perTurn) {
                    setup->client.disconnect();
                    setup->server.stop();
                }
            }
        }
        // Collected in the order of `relays`. singlePhase then places the rows by name.
        std::vector<SingleRow> rows;
        for (auto &setup : setups) {
            if (setup->row.failure.empty())
                setup->row.result = setup->result;
            setup->server.stop();
            setup->device.stop();
            rows.push_back(setup->row);
        }
        return rows;
    }

    // A template only so that it accepts singles' local Setup struct, whose type cannot be named
    // outside that function. Any failure throws, and singles catches it.
    template<typename Setup> void start(Setup &setup, const std::string &relay)
    {
        const fs::path dir = folder("single-" + slug(relay));
        // Hollvan gets a prepared folder on a free port. The device runs behind the link that the
        // folder names.
        if (relay == "hollvan" || relay == "compare") {
            setup.dir = dir;
            setup.port = freePort();
            setup.program = relay == "compare" ? m_settings.compare : m_settings.programs.hollvan;
            // With a compare build present, neither build is launched here. launchHollvan starts
            // each one at the beginning of its turn.
            setup.perTurn = !m_settings.compare.empty();
            const std::string link = prepareHollvanFolder(dir, setup.port, {"127.0.0.1"});
            startDevice(setup.device, m_settings.programs, link, dir / "timing",
                        dir / "zmt-sim.log");
            if (!setup.perTurn)
                launchHollvan(setup);
            return;
        }
        // The other relays all sit on a device of their own, whose terminal path is returned here.
        const std::string slave = startDevice(setup.device, m_settings.programs, dir / "zmt",
                                              dir / "timing", dir / "zmt-sim.log");
        // The floor: the client opens the device's terminal itself, with no relay in between.
        if (relay == "direct") {
            setup.client.openTerminal(slave);
            return;
        }
        const int port = freePort();
        // startSer2net's flag is true for "ser2net-tuned". The table labels that row "chardelay
        // off".
        if (relay == "socat")
            startSocat(setup.server, m_settings.programs, port, slave, dir / "socat.log");
        else
            startSer2net(setup.server, m_settings.programs, port, slave, relay != "ser2net", dir);
        // An empty source means the client skips binding a source address.
        setup.client.connectTcp(port, "");
    }

    // Works on a copy of the programs, so the compare build replaces the Hollvan path for this
    // launch only. Connecting waits until the server is listening, so a connect made too early is
    // not refused.
    template<typename Setup> void launchHollvan(Setup &setup)
    {
        Programs programs = m_settings.programs;
        programs.hollvan = setup.program;
        startHollvan(setup.server, programs, setup.dir);
        waitUntilListening(setup.server, setup.port);
        setup.client.connectTcp(setup.port, "127.0.0.1");
    }

    // A time-bound load. Clients connect four at a time and hold until all have their first
    // answer. The limit leaves 30 s beyond the load for the ramp and the last answers. A throw
    // anywhere gives an empty result.
    std::optional<PressureResult> pressure()
    {
        progress("queue pressure, " + std::to_string(m_settings.pressureClients) + " clients");
        return attempt<PressureResult>([&] {
            const fs::path dir = folder("pressure");
            Rig rig;
            WorkloadPlan plan;
            plan.sources = addresses(m_settings.pressureClients, false);
            plan.duration = m_settings.pressureTime;
            plan.rampWindow = 4;
            plan.holdUntilRamped = true;
            plan.limit = m_settings.pressureTime + 30s;
            startThroughHollvan(rig, dir, plan);
            PressureResult result;
            result.load = runWorkload(plan);
            rig.stop();
            // The gaps come from the device's timing file, limited to the workload's window.
            result.gapsUs = deviceIdleGaps(dir, result.load);
            return result;
        });
    }

    // One round of one side at one line rate, in a folder named after the side, the rate and the
    // round number (counted from 1).
    std::optional<PacedResult> paced(bool direct, unsigned baud, int round)
    {
        const std::string rate = std::to_string(baud);
        progress(rate + " baud line, " + (direct ? "direct" : "hollvan") + ", round "
                 + std::to_string(round + 1));
        return attempt<PacedResult>([&] {
            const fs::path dir = folder((direct ? "paced-direct-" : "paced-hollvan-") + rate + "-"
                                        + std::to_string(round + 1));
            Rig rig;
            WorkloadPlan plan;
            plan.duration = m_settings.pacedTime;
            plan.limit = m_settings.pacedTime + 30s;
            plan.holdUntilRamped = true;
            const std::vector<std::string> pacing = {"--baud", rate};
            // The direct side drives the paced device's terminal through the plan's ptyPath with a
            // single client. The Hollvan side uses pacedClients clients through the relay.
            if (direct) {
                plan.ptyPath = startDevice(rig.device, m_settings.programs, dir / "zmt",
                                           dir / "timing", dir / "zmt-sim.log", pacing, true);
            } else {
                plan.sources = addresses(m_settings.pacedClients, false);
                plan.rampWindow = 4;
                startThroughHollvan(rig, dir, plan, pacing);
            }
            PacedResult result;
            result.load = runWorkload(plan);
            rig.stop();
            // Elapsed time between the first and last answers.
            const double seconds
                = double(result.load.lastAnswerAt - result.load.firstAnswerAt) / 1e9;
            // With no span between answers, lineShare stays 0. Otherwise, for example, 1800 bytes
            // in 2.0 s at 9600 baud gives 1800 × 10 / 9600 / 2 = 0.9375.
            if (seconds > 0)
                result.lineShare
                    = double(result.load.bytesAfterFirstAnswer) * 10.0 / double(baud) / seconds;
            result.gapsUs = deviceIdleGaps(dir, result.load);
            return result;
        });
    }

    // A count-bound load (scaleRequests per client) from addresses spread over the loopback
    // network, with a fixed limit of 120 s.
    std::optional<ScaleResult> scale()
    {
        progress("scale, " + std::to_string(m_settings.scaleClients) + " clients");
        return attempt<ScaleResult>([&] {
            Rig rig;
            WorkloadPlan plan;
            plan.sources = addresses(m_settings.scaleClients, true);
            plan.requestsPerClient = m_settings.scaleRequests;
            plan.rampWindow = 4;
            plan.holdUntilRamped = true;
            plan.limit = 120s;
            startThroughHollvan(rig, folder("scale"), plan);
            ScaleResult result;
            // The server's pid is taken before the load starts, for the readings made while all
            // connections are open.
            const pid_t pid = rig.server.pid();
            // The callback runs once every client has finished, while their connections are still
            // open. The server-side connection count and memory therefore show the full load.
            result.load = runWorkload(plan, [&] {
                result.serverConnections = establishedServerConnections(plan.port);
                result.rssKb = processStatusKb(pid, "VmRSS");
                // VmHWM is the peak resident size that Linux reports in the process status, as
                // opposed to the current VmRSS.
                result.peakRssKb = processStatusKb(pid, "VmHWM");
                result.openFilesLimit = processOpenFilesLimit(pid);
            });
            rig.stop();
            return result;
        });
    }

private:
    // The device of one phase and the relay on it; the relay stops first.
    struct Rig
    {
        // Both children are stopped by stop(), the server before the device.
        Child device;
        Child server;
        void stop()
        {
            server.stop();
            device.stop();
        }
    };

    // The set-up of every phase through Hollvan: its folder `dir`, admitting
    // the plan's sources on a free port (into `plan`), the simulated device
    // behind its dev/COM1 (paced in real time by `pacing` when given), and
    // the program listening.
    void startThroughHollvan(Rig &rig, const fs::path &dir, WorkloadPlan &plan,
                             const std::vector<std::string> &pacing = {})
    {
        // Writes the port into the plan, so runWorkload connects to it. The plan's sources become
        // the folder's admitted addresses.
        plan.port = freePort();
        const std::string link = prepareHollvanFolder(dir, plan.port, plan.sources);
        // The device is paced only when a pacing is given. The final flag follows from that.
        startDevice(rig.device, m_settings.programs, link, dir / "timing", dir / "zmt-sim.log",
                    pacing, !pacing.empty());
        startHollvan(rig.server, m_settings.programs, dir);
        // Returns only once the server is listening, so the clients' first connects are not
        // refused.
        waitUntilListening(rig.server, plan.port);
    }

    // The device's idle gaps within the workload's measuring window.
    static std::vector<double> deviceIdleGaps(const fs::path &dir, const WorkloadResult &load)
    {
        // Gaps outside windowStart–windowEnd are left out, so the ramp and the wind-down do not
        // count.
        return deviceIdleGapsUs(readTimingFile(dir / "timing"), load.windowStart, load.windowEnd);
    }

    // Runs one phase; a phase that fails says why and gives nothing.
    template<typename Result, typename Run> static std::optional<Result> attempt(Run run)
    {
        // Only std::exception is caught. The phase then prints its reason and gives an empty
        // result, which the printers report as "failed".
        try {
            return run();
        } catch (const std::exception &e) {
            progress(std::string("  failed: ") + e.what());
            return std::nullopt;
        }
    }

    // Every character that is not a letter or digit becomes '-'. For example, "ser2net-tuned"
    // stays as it is, and "a_b" becomes "a-b".
    static std::string slug(const std::string &name)
    {
        std::string s;
        for (char c : name)
            s += (std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
        return s;
    }

    // Creates the folder with any missing parents. std::filesystem throws when that fails, and the
    // caller's try turns the throw into a phase failure.
    fs::path folder(const std::string &name) const
    {
        const fs::path dir = fs::path(m_root) / name;
        fs::create_directories(dir);
        return dir;
    }

    // A reference, so main's Settings must outlive the Bench.
    const Settings &m_settings;
    const std::string m_root;
};

// Microseconds to milliseconds with three decimals. For example, 250 µs gives "0.250".
std::string ms(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
    return text;
}

// Printed after each target in the "Targets" section.
const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

// Help goes to stdout with status 0, and errors go to stderr. The status is returned so that
// callers can pass it straight on.
int usage(const char *program, int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "Usage: %s --hollvan PATH --zmt-sim PATH [--socat PATH] [--ser2net PATH]\n"
                 "          [--keep] [--quick] [--only single|pressure|paced|scale]\n"
                 "          [--relays direct,socat,ser2net,ser2net-tuned,hollvan]\n"
                 "          [--compare OTHER-HOLLVAN]\n"
                 "Runs the relay benchmark and prints its table. --keep leaves the working\n"
                 "folders (logs, timing files) in place; --quick runs shorter phases; --only\n"
                 "runs one phase; --compare measures another build of Hollvan beside it\n"
                 "in the single-client phase.\n",
                 program);
    return status;
}

// Reads the options into `settings`; an exit status when the run ends here
// (help, a wrong option, a missing program), else -1.
int parseArguments(int argc, char **argv, Settings &settings)
{
    // Bare names as defaults for the optional relays. Hollvan and zmt-sim have no default and must
    // be given.
    settings.programs.socat = "socat";
    settings.programs.ser2net = "ser2net";
    // The short option string passed below is empty, so only long options are accepted. --help
    // maps to '?', the same value getopt_long returns for an unknown option, which is why the
    // default case checks the text.
    const option longOptions[] = {
        {"hollvan", required_argument, nullptr, 'h'},
        {"zmt-sim", required_argument, nullptr, 'z'},
        {"socat", required_argument, nullptr, 's'},
        {"ser2net", required_argument, nullptr, 'n'},
        {"keep", no_argument, nullptr, 'k'},
        {"quick", no_argument, nullptr, 'q'},
        {"only", required_argument, nullptr, 'o'},
        {"relays", required_argument, nullptr, 'r'},
        {"compare", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, '?'},
        {nullptr, 0, nullptr, 0},
    };
    // Reads options until getopt_long reports none left.
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            settings.programs.hollvan = optarg;
            break;
        case 'z':
            settings.programs.zmtSim = optarg;
            break;
        case 's':
            settings.programs.socat = optarg;
            break;
        case 'n':
            settings.programs.ser2net = optarg;
            break;
        case 'k':
            settings.keep = true;
            break;
        case 'o':
            settings.only = optarg;
            break;
        case 'r':
            // Wrapped in commas for the whole-name search in singlePhase.
            settings.relays = "," + std::string(optarg) + ",";
            break;
        case 'c':
            // Made absolute here, as the two required paths are below.
            settings.compare = fs::absolute(optarg).string();
            break;
        // Shortens the phases only. Client counts and round counts stay as they are.
        case 'q':
            settings.singleRequests = 500;
            settings.singleWarmup = 50;
            settings.pressureTime = 2000ms;
            settings.pacedTime = 1000ms;
            settings.scaleRequests = 3;
            break;
        default:
            // argv[optind - 1] is the option just read. Only "--help" gives status 0; an unknown
            // option gives 2.
            return usage(argv[0], std::strcmp(argv[optind - 1], "--help") == 0 ? 0 : 2);
        }
    }
    // Both programs are required. Without either, the usage text is shown with status 2.
    if (settings.programs.hollvan.empty() || settings.programs.zmtSim.empty())
        return usage(argv[0], 2);
    // Checked for existence before being made absolute, so the error message names the path as it
    // was given.
    for (std::string *path : {&settings.programs.hollvan, &settings.programs.zmtSim}) {
        if (!fs::exists(*path)) {
            std::fprintf(stderr, "hollvan-bench: %s does not exist\n", path->c_str());
            return 2;
        }
        *path = fs::absolute(*path).string();
    }
    // -1 tells main that the run goes on.
    return -1;
}

// Readies the machine for the run: no other copy of Hollvan, children stopped
// on a signal, a watchdog, enough open files (else fewer clients to scale).
bool prepareMachine(Settings &settings)
{
    // Hollvan runs one copy per machine, so a copy already running would keep the one under test
    // from starting.
    if (hollvanInstanceRunning()) {
        std::fprintf(stderr,
                     "hollvan-bench: another copy of Hollvan is running on this machine (one copy "
                     "per machine), so the program under test could not start; stop it first "
                     "(systemctl stop hollvan, or close its window)\n");
        return false;
    }
    stopChildrenOnSignals();
    // Armed before any phase starts, so a hang in any phase still ends the run.
    armWatchdog(600);
    // A negative result skips the check below.
    const long openFiles = raiseOpenFilesLimit();
    // Keeps 64 files of headroom above the client count. For example, a limit of 1024 is under
    // 1000 + 64, so scaleClients becomes 960.
    if (openFiles >= 0 && openFiles < settings.scaleClients + 64) {
        std::fprintf(stderr, "hollvan-bench: only %ld open files allowed; scale reduced\n",
                     openFiles);
        settings.scaleClients = int(openFiles) - 64;
    }
    return true;
}

// What the phases measured. `single` has a row for every relay of the table,
// in its order ("not run" for those left out).
struct Results
{
    // Always six rows, in the order of singleRelays.
    std::vector<SingleRow> single;
    std::optional<PressureResult> pressure;
    std::vector<PacedPair> paced;
    std::optional<ScaleResult> scale;
    // Phases only, from the first phase to the end of the last.
    double totalSeconds = 0;
};

// Must keep the order of SingleIndex, which the printers and ratios() use as row indexes.
const char *const singleRelays[]
    = {"direct", "socat", "ser2net", "ser2net-tuned", "hollvan", "compare"};
enum SingleIndex { Direct, Socat, Ser2net, Ser2netTuned, Hollvan, Compare };

// "compare" is never chosen through --relays. It is added only when --compare is given.
std::vector<SingleRow> singlePhase(Bench &bench, const Settings &settings)
{
    std::vector<std::string> relays;
    for (const char *relay : {"direct", "socat", "ser2net", "ser2net-tuned", "hollvan"}) {
        if (settings.relays.empty()
            || settings.relays.find("," + std::string(relay) + ",") != std::string::npos)
            relays.push_back(relay);
    }
    if (!settings.compare.empty())
        relays.push_back("compare");
    // Stays empty when the single phase is not wanted, so every row below becomes "not run".
    std::vector<SingleRow> measured;
    if (settings.wanted("single"))
        measured = bench.singles(relays);
    std::vector<SingleRow> rows;
    for (const char *relay : singleRelays) {
        // A placeholder row, replaced by the measured row of the same name when there is one.
        SingleRow row {relay, std::nullopt, "not run"};
        for (const SingleRow &m : measured) {
            if (m.relay == relay)
                row = m;
        }
        rows.push_back(row);
    }
    return rows;
}

// A pair per line rate is made even when the paced phase is not wanted. Its empty sides then print
// as "not run".
std::vector<PacedPair> pacedPhase(Bench &bench, const Settings &settings)
{
    std::vector<PacedPair> paced;
    for (unsigned baud : settings.pacedBauds) {
        PacedPair pair;
        pair.baud = baud;
        for (int round = 0; settings.wanted("paced") && round < settings.pacedRounds; ++round) {
            // Kept as its own statement because C++ leaves the order of evaluating function
            // arguments unspecified. This way the direct side always runs before Hollvan's side
            // within a round.
            const std::optional<PacedResult> direct = bench.paced(true, baud, round);
            pair.add(direct, bench.paced(false, baud, round));
        }
        paced.push_back(pair);
    }
    return paced;
}

// Ratios are taken to socat's p50 and p99 and show 0.00 when socat has no result. The labels are
// indexed by row and follow singleRelays.
void printSingle(const Settings &settings, const std::vector<SingleRow> &rows)
{
    std::printf("Single client, sequential requests (%d measured after %d warm-up)\n",
                settings.singleRequests, settings.singleWarmup);
    const double socatP50 = rows[Socat].p50();
    const double socatP99 = rows[Socat].p99();
    std::printf("  %-30s %10s %10s %9s %9s %10s %10s %6s\n", "relay", "p50 ms", "p99 ms",
                "p50/socat", "p99/socat", "answered", "misrouted", "lost");
    const char *labels[]
        = {"direct to the terminal (floor)", "socat",   "ser2net 4 (defaults)",
           "ser2net 4 (chardelay off)",      "hollvan", "hollvan (compared build)"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const SingleRow &row = rows[i];
        // The compare row appears only when a compare build was given.
        if (row.relay == "compare" && settings.compare.empty())
            continue;
        if (!row.result) {
            // "not run" is printed as it stands, and any other text gets the "failed: " prefix.
            std::printf("  %-30s %s%s\n", labels[i],
                        row.failure == "not run" ? "" : "failed: ", row.failure.c_str());
            continue;
        }
        std::printf(
            "  %-30s %10s %10s %9.2f %9.2f %10llu %10llu %6llu\n", labels[i], ms(row.p50()).c_str(),
            ms(row.p99()).c_str(), socatP50 > 0 ? row.p50() / socatP50 : 0.0,
            socatP99 > 0 ? row.p99() / socatP99 : 0.0, (unsigned long long)row.result->answered,
            (unsigned long long)row.result->misrouted, (unsigned long long)row.result->lost);
    }
}

// Throughput counts only the answers inside the measuring window. For example, 40000 answers in a
// 5 s window print as 8000 requests/s.
void printPressure(const Settings &settings, const std::optional<PressureResult> &pressure)
{
    std::printf("\nQueue pressure: %d clients with distinct addresses, one request each "
                "outstanding, %.1f s\n",
                settings.pressureClients, settings.pressureTime.count() / 1000.0);
    if (!pressure) {
        std::printf("  %s\n", settings.wanted("pressure") ? "failed" : "not run");
        return;
    }
    const WorkloadResult &l = pressure->load;
    const double seconds = double(l.windowEnd - l.windowStart) / 1e9;
    std::printf("  hollvan: %.0f requests/s; device idle gap answer->next request p50 %s ms, "
                "p99 %s ms (%zu gaps); misrouted %llu, lost %llu\n",
                seconds > 0 ? double(l.answeredInWindow) / seconds : 0.0,
                ms(percentile(pressure->gapsUs, 50)).c_str(),
                ms(percentile(pressure->gapsUs, 99)).c_str(), pressure->gapsUs.size(),
                (unsigned long long)l.misrouted, (unsigned long long)l.lost);
}

// Each line rate prints its direct side, then its Hollvan side, then their paired ratio.
void printPaced(const Settings &settings, const std::vector<PacedPair> &paced)
{
    std::printf("\nPaced device (answers at 10 bits a byte, the simulator in real time), "
                "%d rounds of %.1f s in turns; share of the line rate: the median round\n",
                settings.pacedRounds, settings.pacedTime.count() / 1000.0);
    for (const PacedPair &pair : paced) {
        // Pairs of a label and a pointer to the side's optional, so the loop reads the pair's
        // results without copying them.
        for (const auto &[label, result] :
             {std::pair {std::string("direct, 1 client"), &pair.direct},
              std::pair {"hollvan, " + std::to_string(settings.pacedClients) + " clients",
                         &pair.hollvan}}) {
            const std::string title = std::to_string(pair.baud) + " baud, " + label;
            if (!*result) {
                std::printf("  %-32s %s\n", title.c_str(),
                            settings.wanted("paced") ? "failed" : "not run");
                continue;
            }
            const PacedResult &r = **result;
            std::printf("  %-32s %.1f %% of the line rate (%llu answers); idle gap p50 %s ms, "
                        "p99 %s ms; misrouted %llu, lost %llu\n",
                        title.c_str(), r.lineShare * 100.0, (unsigned long long)r.load.answered,
                        ms(percentile(r.gapsUs, 50)).c_str(), ms(percentile(r.gapsUs, 99)).c_str(),
                        (unsigned long long)r.load.misrouted, (unsigned long long)r.load.lost);
        }
        // The comparison line appears only when both sides have at least one successful round.
        if (pair.direct && pair.hollvan)
            std::printf("  %-32s hollvan at %.1f %% of direct\n",
                        (std::to_string(pair.baud) + " baud").c_str(), pair.ofDirect() * 100);
    }
}

// Memory sizes in kB are divided by 1024 to print MB, so a value left at -1 prints as negative.
void printScale(const Settings &settings, const std::optional<ScaleResult> &scale)
{
    std::printf("\nScale: %d clients from distinct addresses (127.0.x.y), %d requests each\n",
                settings.scaleClients, settings.scaleRequests);
    if (!scale) {
        std::printf("  %s\n", settings.wanted("scale") ? "failed" : "not run");
        return;
    }
    const WorkloadResult &l = scale->load;
    std::printf("  connected %d (server side %d, connect failures %d, closed by server %d); "
                "answered %llu of %llu; round trip p50 %s ms, p99 %s ms\n",
                l.connected, scale->serverConnections, l.connectFailures, l.closedByPeer,
                (unsigned long long)l.answered, (unsigned long long)l.sent,
                ms(percentile(l.roundTripUs, 50)).c_str(),
                ms(percentile(l.roundTripUs, 99)).c_str());
    std::printf("  hollvan VmRSS %.1f MB (peak %.1f MB), its open-files limit %ld; "
                "misrouted %llu, lost %llu\n",
                scale->rssKb / 1024.0, scale->peakRssKb / 1024.0, scale->openFilesLimit,
                (unsigned long long)l.misrouted, (unsigned long long)l.lost);
}

// Hollvan against the other relays with one client, and its misrouted and
// lost answers over every phase.
struct Ratios
{
    double toSocat = 0;
    double toSocatP99 = 0;
    double toSer2net = 0;
    double ser2netP50 = 0; // the faster ser2net's
    uint64_t misrouted = 0;
    uint64_t lost = 0;
};

// The Hollvan row is used here, not the compare row. A side without a result gives a p50 of 0, and
// that turns its ratio into 0.
Ratios ratios(const Results &results)
{
    const std::vector<SingleRow> &rows = results.single;
    Ratios r;
    // The lower p50 of the two ser2net set-ups that have results. For example, 1.1 ms and 0.9 ms
    // give 0.9.
    for (size_t i : {size_t(Ser2net), size_t(Ser2netTuned)}) {
        if (rows[i].result && (r.ser2netP50 == 0 || rows[i].p50() < r.ser2netP50))
            r.ser2netP50 = rows[i].p50();
    }
    const double socatP50 = rows[Socat].p50();
    const double socatP99 = rows[Socat].p99();
    // For example, Hollvan at 0.9 ms and socat at 0.8 ms give 1.125.
    r.toSocat = socatP50 > 0 ? rows[Hollvan].p50() / socatP50 : 0;
    r.toSocatP99 = socatP99 > 0 ? rows[Hollvan].p99() / socatP99 : 0;
    r.toSer2net = r.ser2netP50 > 0 ? rows[Hollvan].p50() / r.ser2netP50 : 0;
    // Sums misrouted and lost answers over every Hollvan measurement that ran: the single row,
    // pressure, each paced Hollvan side and scale.
    auto add = [&](const WorkloadResult &l) {
        r.misrouted += l.misrouted;
        r.lost += l.lost;
    };
    if (rows[Hollvan].result)
        add(*rows[Hollvan].result);
    if (results.pressure)
        add(results.pressure->load);
    for (const PacedPair &pair : results.paced) {
        if (pair.hollvan)
            add(pair.hollvan->load);
    }
    if (results.scale)
        add(results.scale->load);
    return r;
}

// Each target is printed only for the phases that ran. An unmet target is reported but does not
// change the exit status.
void printTargets(const Settings &settings, const Results &results, const Ratios &r)
{
    const std::vector<SingleRow> &rows = results.single;
    std::printf("\nTargets\n");
    if (settings.wanted("single")) {
        // Required for both socat targets, since a missing side gives a ratio of 0, which would
        // otherwise pass.
        const bool both = rows[Hollvan].result && rows[Socat].result;
        std::printf("  single-client p50 within 1.15x socat: %.2fx  %s\n", r.toSocat,
                    verdict(both && r.toSocat <= 1.15));
        std::printf("  single-client p99 within 2x socat: %.2fx  %s\n", r.toSocatP99,
                    verdict(both && r.toSocatP99 <= 2.0));
        std::printf("  single-client p50 no slower than ser2net (faster setup): %.2fx  %s\n",
                    r.toSer2net,
                    verdict(rows[Hollvan].result && r.ser2netP50 > 0 && r.toSer2net <= 1.0));
    }
    // An if with an initializer, binding a reference to the optional, so the line appears only
    // when the pressure phase gave a result.
    if (const std::optional<PressureResult> &pressure = results.pressure) {
        const double gap = percentile(pressure->gapsUs, 50);
        // 200 µs is the 0.2 ms target. An empty gap list is NOT MET, whatever its percentile
        // returns.
        std::printf("  device idle gap p50 under 0.2 ms under pressure: %s ms  %s\n",
                    ms(gap).c_str(), verdict(!pressure->gapsUs.empty() && gap < 200));
    }
    for (const PacedPair &pair : results.paced) {
        if (!pair.direct || !pair.hollvan)
            continue;
        // With requests waiting the relay has the next one at the device when
        // an answer ends, which a direct client cannot: on the fast line,
        // where the gap between answers weighs most, it is to beat the floor
        // and keep the line busy.
        const bool fast = pair.baud >= 115200;
        // The slow line must reach 99.8 % of the floor. For example, 0.999 is met at 9600 baud,
        // but the same value is not met at 115200.
        const double target = fast ? 1.0 : 0.998;
        std::printf("  %u baud, %d clients: at least %.1f %% of direct: %.1f %%  %s\n", pair.baud,
                    settings.pacedClients, target * 100, pair.ofDirect() * 100,
                    verdict(pair.ofDirect() >= target));
        if (fast) {
            std::printf("  %u baud, %d clients: line busy at least 96 %%: %.1f %%  %s\n", pair.baud,
                        settings.pacedClients, pair.hollvan->lineShare * 100,
                        verdict(pair.hollvan->lineShare >= 0.96));
        }
    }
    if (const std::optional<ScaleResult> &scale = results.scale) {
        // Both sides must count every client: those connected as the clients see it, and the
        // established connections as the server holds them.
        const bool allThere = scale->load.connected == settings.scaleClients
            && scale->serverConnections == settings.scaleClients;
        // Every request sent must have an answer, and none may be misrouted or lost.
        const bool clean = scale->load.misrouted == 0 && scale->load.lost == 0
            && scale->load.answered == scale->load.sent;
        // 100 MB is taken as 100 × 1024 kB, matching the units of VmRSS.
        std::printf("  %d clients, none misrouted or lost, under 100 MB: %d connected, %.1f MB  "
                    "%s\n",
                    settings.scaleClients, scale->serverConnections, scale->rssKb / 1024.0,
                    verdict(allThere && clean && scale->rssKb >= 0 && scale->rssKb < 100 * 1024));
    }
}

// The last three lines, which other tools read: keep their form.
void printSummary(const Results &results, const Ratios &r)
{
    // Gives 0 when no pair exists for that rate, or when the pair has no round in which both sides
    // succeeded.
    const auto ofDirect = [&](unsigned baud) {
        for (const PacedPair &pair : results.paced) {
            if (pair.baud == baud)
                return pair.ofDirect() * 100;
        }
        return 0.0;
    };
    // Hollvan's share of the line rate in the paced phases (its median round).
    const auto lineBusy = [&](unsigned baud) {
        for (const PacedPair &pair : results.paced) {
            if (pair.baud == baud && pair.hollvan)
                return pair.hollvan->lineShare * 100;
        }
        return 0.0;
    };
    // The rates 9600 and 115200 are fixed here, whatever pacedBauds holds.
    std::printf("line busy 9600 %.1f %%, line busy 115200 %.1f %%\n", lineBusy(9600),
                lineBusy(115200));
    std::printf("paced 9600 %.1f %% of direct, paced 115200 %.1f %% of direct, p99 hollvan/socat "
                "%.2f\n",
                ofDirect(9600), ofDirect(115200), r.toSocatP99);
    std::printf("hollvan/socat p50 %.2f, hollvan/ser2net p50 %.2f, misrouted %llu, lost %llu\n",
                r.toSocat, r.toSer2net, (unsigned long long)r.misrouted,
                (unsigned long long)r.lost);
}

// The sections are printed in phase order. Ratios are computed once and shared by the targets and
// the summary.
void printReport(const Settings &settings, const Results &results, const std::string &root)
{
    std::printf("\nHollvan relay benchmark on %s\n", machineDescription().c_str());
    // A fixed description of the traffic's shape. It prints the same whatever padding the phases
    // use.
    std::printf("Requests \"C#####S######\\r\" (14 bytes), answers \"ANS:...\\n\" (18 bytes); "
                "every answer checked against its request.\n\n");
    printSingle(settings, results.single);
    printPressure(settings, results.pressure);
    printPaced(settings, results.paced);
    printScale(settings, results.scale);
    const Ratios r = ratios(results);
    printTargets(settings, results, r);
    std::printf("  (whole run %.0f s; working folders %s)\n\n", results.totalSeconds,
                settings.keep ? root.c_str() : "removed");
    printSummary(results, r);
    // Flushed before main removes the folders and returns, so the report is out even if those
    // steps are slow.
    std::fflush(stdout);
}

// Unmet targets are results; a phase that could not run is a failure.
int exitStatus(const Settings &settings, const Results &results)
{
    // Pressure and scale fail only when they were wanted and gave no result.
    bool failed = (settings.wanted("pressure") && !results.pressure)
        || (settings.wanted("scale") && !results.scale);
    // A paced pair fails when either of its sides has no successful round, but only when the paced
    // phase was wanted.
    for (const PacedPair &pair : results.paced)
        failed = failed || (settings.wanted("paced") && (!pair.direct || !pair.hollvan));
    // Single rows count as failed only with a failure text other than "not run".
    for (const SingleRow &row : results.single)
        failed = failed || (!row.result && row.failure != "not run");
    return failed ? 1 : 0;
}

} // namespace

// Order of the run: parse the options, prepare the machine, make the temporary root, run the
// phases, print the report, remove the root unless --keep was given, then return the exit status.
int main(int argc, char **argv)
{
    Settings settings;
    // A status of 0 or above means the run ends here: help, a wrong option, or a missing program.
    if (const int status = parseArguments(argc, argv, settings); status >= 0)
        return status;
    if (!prepareMachine(settings))
        return 2;
    // A writable array, because mkdtemp replaces the XXXXXX in place with the name it creates.
    char rootTemplate[] = "/tmp/hollvan-bench.XXXXXX";
    if (!::mkdtemp(rootTemplate)) {
        std::perror("hollvan-bench: mkdtemp");
        return 1;
    }
    const std::string root = rootTemplate;
    Bench bench(settings, root);
    // Taken after set-up, so totalSeconds covers only the phases.
    const int64_t started = monotonicNs();

    Results results;
    // Always called, even when the single phase is not wanted, so the table still gets its six
    // rows.
    results.single = singlePhase(bench, settings);
    if (settings.wanted("pressure"))
        results.pressure = bench.pressure();
    results.paced = pacedPhase(bench, settings);
    if (settings.wanted("scale"))
        results.scale = bench.scale();
    results.totalSeconds = double(monotonicNs() - started) / 1e9;

    printReport(settings, results, root);
    if (!settings.keep) {
        std::error_code ignored;
        // Uses the error_code overload, so a failed removal does not throw and the exit status
        // still reflects the phases.
        fs::remove_all(root, ignored);
    }
    return exitStatus(settings, results);
}
