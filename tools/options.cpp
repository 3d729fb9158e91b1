// options.cpp - kestro's command line, read with getopt_long, which glibc and MinGW-w64 both carry.
#include "options.h"

#include <getopt.h>
#include <string>

std::string usage()
{
    using namespace sim;
    return
    "usage: kestro [--scenario NAME | --device FILE | --hardware] [--record FILE] [--library PATH]\n"
    "              [--vcd FILE] [--failed-record FILE] [--failed-vcd FILE] [--before K] [--repeat N]\n"
    "              [--json] [--progress | --no-progress] [--] CODE [PARAM...]\n"
    "  CODE, PARAM    the request as hex bytes, e.g. 41 05 or 4105 (at most " + std::to_string(MOST_REQUEST_BYTES) + " bytes)\n"
    "  --scenario     the simulated device's behaviour (default echo): echo, silent, absent,\n"
    "                 bad-checksum, length-mismatch, long-reply[:L2] (" + LONG_REPLY.text() + "),\n"
    "                 stall-request:K (" + STALL_REQUEST.text() + ": frame byte K, or the wait after the frame),\n"
    "                 stall-reply:K (" + STALL_REPLY.text() + "), slow:K (" + SLOW.text() + " status reads)\n"
    "  --device       the simulated device answers as the device script FILE says\n"
    "  --hardware     drive the real ports 0x278-0x27A instead of the simulated device\n"
    "  --record       add the exchange to FILE, a recording or a new file, as a device script that\n"
    "                 replays it (loads the recorder library, recorder/ beside kestro, unless\n"
    "                 --library names one)\n"
    "  --library      the library to load (default: the one beside kestro)\n"
    "  --vcd          also write what crossed the simulated bus to FILE as a Value Change Dump, and\n"
    "                 beside it a GTKWave save file (FILE.gtkw) that shows it ready to read\n"
    "  --failed-record, --failed-vcd\n"
    "                 also write a recording, a dump, of the failing calls alone, each with the calls\n"
    "                 before it (--before: " + BEFORE.text() + ", default 3); a comment marks each gap\n"
    "  --repeat       make the exchange N times (" + REPEATS.text() + "; 0: until interrupted, or\n"
    "                 to the end of a recording), the device's rules and recordings moving on call by\n"
    "                 call; a line for each failing call, then the results, a histogram of the waits\n"
    "                 and calls per second\n"
    "  --json         one JSON object a call on stdout (JSON Lines), then one with the summary\n"
    "  --progress     a progress line on stderr during long work (default: only on a terminal);\n"
    "                 --no-progress, never\n"
    "  --version      print kestro's version; --help, this text\n"
    "Environment: KESTRO_DEVICE, the device script the simulator library answers from;\n"
    "KESTRO_RECORD, the file the recorder library adds each call to. Where one is not set, its\n"
    "library uses Kestro.device in the library's own folder: the recorder adds to the file that the\n"
    "simulator, put in its place, replays. The device script syntax is written in README.md,\n"
    "under 'Rehearsing without the device', in the source and in every kit.\n"
    "The exit status is the library's result code, 0 to 8 (with --repeat, the first failing call's,\n"
    "or 0 when every call gave 0); 64 for a bad command line, 69 when the library or the ports\n"
    "cannot be had, 73 when the --vcd or --record file cannot be written, 74 when this report cannot\n"
    "be written, 130 when interrupted (Ctrl-C: the call under way ends and every file is kept).\n";
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes of one hex argument; false when it is not an even run of hex digits.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// What reading the command line gathers besides the options themselves.
struct Reading {
    bool help = false, version = false;
};

// --progress and --no-progress: either, once or more, but not both.
std::string set_progress(Options &o, Options::Progress wanted)
{
    if (o.progress != Options::Progress::Auto && o.progress != wanted)
        return "--progress and --no-progress exclude each other";
    o.progress = wanted;
    return "";
}

// A count in its bounds: --repeat N, --before K.
std::string count_of(const sim::Bounds &bounds, const char *note, const std::string &n, unsigned long &out)
{
    if (n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos || std::stoull(n) > bounds.high)
        return std::string(bounds.what) + " takes " + bounds.text() + note + ", found '" + n + "'";
    out = (unsigned long)std::stoull(n);
    return "";
}

std::string set_repeat(Options &o, const std::string &n)
{
    unsigned long count = 0;
    std::string refused = count_of(REPEATS, " (0: until interrupted)", n, count);
    o.repeat = refused.empty() ? long(count) : o.repeat;
    return refused;
}

// One row an option: its name, whether it takes a value, and what it sets; "" where the value is
// taken, else the line that refuses it. A value is never empty and given once (checked for all).
struct Row {
    const char *name;
    int has_arg;
    std::string (*take)(Options &o, Reading &r, const std::string &value);
};

// The rows' actions that only set what they name.
template <std::string Options::*field>
std::string set(Options &o, Reading &, const std::string &value)
{
    o.*field = value;
    return "";
}
template <bool Options::*flag>
std::string turn_on(Options &o, Reading &, const std::string &)
{
    o.*flag = true;
    return "";
}
template <bool Reading::*flag>
std::string asked(Options &, Reading &r, const std::string &)
{
    r.*flag = true;
    return "";
}

const Row ROWS[] = {
    {"help", no_argument, asked<&Reading::help>},
    {"version", no_argument, asked<&Reading::version>},
    {"hardware", no_argument, turn_on<&Options::hardware>},
    {"scenario", required_argument, set<&Options::scenario>},
    {"device", required_argument, set<&Options::device>},
    {"record", required_argument, set<&Options::record>},
    {"library", required_argument, set<&Options::library>},
    {"vcd", required_argument, set<&Options::vcd>},
    {"failed-record", required_argument, set<&Options::failed_record>},
    {"failed-vcd", required_argument, set<&Options::failed_vcd>},
    {"before", required_argument, [](Options &o, Reading &, const std::string &k) { return count_of(BEFORE, "", k, o.before); }},
    {"repeat", required_argument, [](Options &o, Reading &, const std::string &n) { return set_repeat(o, n); }},
    {"json", no_argument, turn_on<&Options::json>},
    {"progress", no_argument, [](Options &o, Reading &, const std::string &) { return set_progress(o, Options::Progress::On); }},
    {"no-progress", no_argument,
     [](Options &o, Reading &, const std::string &) { return set_progress(o, Options::Progress::Off); }},
};
constexpr int ROW_COUNT = sizeof ROWS / sizeof ROWS[0];
constexpr int FIRST_ROW = 256; // getopt_long's value for row 0, past every short option

// The table as getopt_long takes it.
const option *long_options()
{
    static option table[ROW_COUNT + 1] = {};
    for (int i = 0; i < ROW_COUNT; ++i)
        table[i] = {ROWS[i].name, ROWS[i].has_arg, nullptr, FIRST_ROW + i};
    return table;
}

const option *option_of(int value)
{
    for (const option *o = long_options(); o->name != nullptr; ++o)
        if (o->val == value)
            return o;
    return nullptr;
}

// The long options a written prefix could mean, e.g. "--v": "--version or --vcd".
std::string candidates(const std::string &written)
{
    const std::string name = written.substr(2, written.find('=') == std::string::npos ? std::string::npos
                                                                                       : written.find('=') - 2);
    std::string out;
    int count = 0;
    for (const option *o = long_options(); o->name != nullptr; ++o)
        if (std::string(o->name).compare(0, name.size(), name) == 0) {
            out += std::string(count == 0 ? "" : " or ") + "--" + o->name;
            ++count;
        }
    return count > 1 ? out : "";
}

// A byte argument's first bad pair, in the script reader's words; "" where it is hex bytes.
std::string bad_hex(const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        if (pair.size() != 2 || hex_digit(pair[0]) < 0 || hex_digit(pair[1]) < 0) {
            const std::string where = text.size() <= 2 ? "" : " in '" + text + "'";
            return "'" + pair + "'" + where + " is not a hex byte (two hex digits, 00 to FF)";
        }
    }
    return "";
}

// A value missing or given to an option that takes none (which glibc and MinGW-w64 report
// differently), or an unknown option, in kestro's words.
std::string refusal(char **argv)
{
    const option *known = option_of(optopt);
    const std::string written = argv[optind - 1];
    if (known != nullptr)
        return std::string("--") + known->name + (known->has_arg ? " needs a value" : " takes no value");
    if (optopt == 0 && written.compare(0, 2, "--") == 0 && !candidates(written).empty())
        return "option '" + written + "' is ambiguous: " + candidates(written);
    return "unknown option '" + std::string(optopt > 0 && optopt < 256 ? std::string("-") + char(optopt) : written) + "'";
}

// What the options leave wrong together, once all are read; "" where nothing.
std::string check_together(const Options &o, const std::string *seen)
{
    if (o.vcd == "-")
        return "--vcd -: the dump goes to a file, since the report is on standard output: name a file";
    if (o.hardware + !o.scenario.empty() + !o.device.empty() > 1)
        return "--scenario, --device and --hardware exclude each other";
    if (o.hardware && (!o.vcd.empty() || !o.failed_vcd.empty()))
        return std::string(o.vcd.empty() ? "--failed-vcd" : "--vcd") + " needs the simulated bus; --hardware has none";
    if (o.failed_vcd == "-")
        return "--failed-vcd -: the dump goes to a file, since the report is on standard output: name a file";
    if (o.request.empty()) {
        // "--scenario 41": the code went to the option before it as its value.
        std::vector<uint8_t> bytes;
        for (int i = 0; i < ROW_COUNT; ++i)
            if (!seen[i].empty() && parse_hex(seen[i], bytes))
                return "no command code given ('" + seen[i] + "' went to --" + ROWS[i].name + " as its value)";
        return "no command code given";
    }
    if (o.request.size() > MOST_REQUEST_BYTES)
        return "the request has " + std::to_string(o.request.size()) + " bytes; at most " +
               std::to_string(MOST_REQUEST_BYTES) + " fit";
    return "";
}

} // namespace

Parsed parse_options(int argc, char **argv, Options &out, std::string &error)
{
    Options o;
    Reading reading;
    opterr = 0; // errors are said here, in kestro's words
    optind = 1;
    std::string seen[ROW_COUNT]; // each valued option's value, to refuse a second one
    for (int c; (c = getopt_long(argc, argv, ":h", long_options(), nullptr)) != -1;) {
        const int row = c == 'h' ? 0 : c - FIRST_ROW;
        if (row < 0 || row >= ROW_COUNT) {
            error = refusal(argv);
            return Parsed::Bad;
        }
        // A value that is empty would be dropped in silence (--device "" with an unset variable).
        const char *name = ROWS[row].name;
        if (optarg != nullptr && *optarg == '\0')
            error = std::string("--") + name + " needs a value, and was given an empty one";
        else if (optarg != nullptr && !seen[row].empty())
            error = std::string("--") + name + " is given twice ('" + seen[row] + "', then '" + optarg + "'): give it once";
        else
            error = ROWS[row].take(o, reading, optarg == nullptr ? "" : (seen[row] = optarg));
        if (!error.empty())
            return Parsed::Bad;
    }
    if (reading.help)
        return Parsed::Help;
    if (reading.version)
        return Parsed::Version;
    for (int i = optind; i < argc; ++i)
        if (!parse_hex(argv[i], o.request)) {
            error = *argv[i] == '\0' ? "argument " + std::to_string(i) + " is empty, where the request's hex bytes go"
                                     : bad_hex(argv[i]);
            return Parsed::Bad;
        }
    if (!(error = check_together(o, seen)).empty())
        return Parsed::Bad;
    out = o;
    return Parsed::Run;
}
