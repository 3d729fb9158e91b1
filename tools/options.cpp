// options.cpp - kestro's command line, read with getopt_long, which glibc and MinGW-w64 both carry.
#include "options.h"

#include "version.h"

#include <getopt.h>
#include <string>

namespace {

// Returns 0 to 15 for a hex digit of either case, or -1, which the callers test with < 0. 'A'
// gives 65 - 65 + 10 = 10.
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
    // An empty text is refused too, so an empty argument fails here instead of counting as a
    // request of no bytes.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The shift binds tighter than the or: "4A" gives 4 << 4 | 10 = 0x4A. Bytes go into out as
        // they are read, so after a false return out may hold the pairs before the bad one: "410G"
        // leaves 0x41 behind. Callers must drop out then, as parse_options does with its local
        // Options.
        out.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// What reading the command line gathers besides the options themselves.
struct Reading {
    // Both flags are looked at after the whole option loop, not when their option is met, so a bad
    // option after --help is still refused.
    bool help = false, version = false;
};

// --progress and --no-progress: either, once or more, but not both.
std::string set_progress(Options &o, Options::Progress wanted)
{
    // Auto stands for nothing said yet, so the first of the two options is taken whichever it is,
    // and a repeat of the same one passes.
    if (o.progress != Options::Progress::Auto && o.progress != wanted)
        return "--progress and --no-progress exclude each other";
    o.progress = wanted;
    return "";
}

// A count in its bounds: --repeat N, --before K.
std::string count_of(const sim::Bounds &bounds, const char *note, const std::string &n, unsigned long &out)
{
    // The order of the tests matters: std::stoull throws on text with no digits or on overflow, so
    // length and digits are checked first. Ten digits reach at most 9999999999, which an unsigned
    // long long holds. Leading zeros count towards the ten, so "00000000003" is refused. An empty
    // n would pass both tests and make stoull throw; parse_options refuses empty values before any
    // row's action runs.
    if (n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos || std::stoull(n) > bounds.high)
        return std::string(bounds.what) + " takes " + bounds.text() + note + ", found '" + n + "'";
    // The bound was compared on the unsigned long long, before this narrowing, so a number past
    // bounds.high is refused and not cut down to a smaller one. On refusal out is left as it was.
    out = (unsigned long)std::stoull(n);
    return "";
}

// Reads through a local count because o.repeat is a long and count_of writes an unsigned long.
std::string set_repeat(Options &o, const std::string &n)
{
    unsigned long count = 0;
    std::string refused = count_of(REPEATS, " (0: until interrupted)", n, count);
    // On refusal count is still 0, which would mean "until interrupted", so the old value is kept
    // instead.
    o.repeat = refused.empty() ? long(count) : o.repeat;
    return refused;
}

// The rows' actions that only set what they name.
template <std::string Options::*field>
std::string set(Options &o, Reading &, const std::string &value)
{
    // The field is a template argument, so each instantiation is an ordinary function of the type
    // Row::take points to. The rows' lambdas capture nothing and convert to the same pointer type.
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

// One row an option: what the user sees and its rules, and what it sets; "" where the value is
// taken, else the line that refuses it. A value is never empty and given once (checked for all).
struct Row {
    // info is the part that option_rows hands out; take stays in this file. A row with FILE_VALUE
    // or BUS must have info.file set, because check_together reads the option's value through that
    // pointer.
    OptionRow info;
    std::string (*take)(Options &o, Reading &r, const std::string &value);
};

// Rows that write a file combine this with their further rules, so check_together's '-' test and
// the exit status 73 text cover them without a list of names.
constexpr unsigned WRITTEN = FILE_VALUE | OUTPUT;
constexpr int CANTCREAT = 73; // an output that cannot be written

// The one table from which the parser, the usage, the man page, the completion and the option
// table are made. A row's position serves as its index in parse_options' seen values and, with
// FIRST_ROW added, as its getopt_long value. Rows may be moved or added freely, since those
// numbers are worked out from the table; the order shows in every listing.
const std::vector<Row> &rows()
{
    using namespace sim;
    // Built on the first call, since the help texts are put together at run time from the bounds'
    // text(), and kept for the whole process, so pointers and references into it stay valid.
    static const std::vector<Row> table = {
        {{"help", 'h', nullptr, 0, nullptr, nullptr, 0, "print the usage and the options on stdout"}, asked<&Reading::help>},
        {{"version", 'v', nullptr, 0, nullptr, nullptr, 0, "print kestro's version"}, asked<&Reading::version>},
        {{"hardware", 0, nullptr, 0, nullptr, nullptr, 0,
          "drive the real ports 0x278-0x27A instead of the simulated device"},
         turn_on<&Options::hardware>},
        {{"scenario", 0, "NAME", 0, nullptr, nullptr, 0,
          "the simulated device's behaviour (default echo): echo, silent, absent,\n"
          "bad-checksum, length-mismatch, long-reply[:L2] (" + LONG_REPLY.text() + "),\n"
          "stall-request:K (" + STALL_REQUEST.text() + ": frame byte K, or the wait after the frame),\n"
          "stall-reply:K (" + STALL_REPLY.text() + "), slow:K (" + SLOW.text() + " status reads)"},
         set<&Options::scenario>},
        {{"device", 0, "FILE", FILE_VALUE | INPUT, &Options::device, "the device script", 0,
          "the simulated device answers as the device script FILE says"},
         set<&Options::device>},
        {{"record", 0, "FILE", WRITTEN | RECORDING, &Options::record, "the recording", CANTCREAT,
          "add the exchange to FILE, a recording or a new file, as a device script that\n"
          "replays it (loads the recorder library, recorder/ beside kestro, unless\n"
          "--library names one)"},
         set<&Options::record>},
        {{"library", 0, "PATH", FILE_VALUE | INPUT, &Options::library, "the library", 0,
          "the library to load (default: the one beside kestro)"},
         set<&Options::library>},
        {{"vcd", 0, "FILE", WRITTEN | SAVE_FILE | REPLACED | BUS, &Options::vcd, "the dump", CANTCREAT,
          "also write what crossed the simulated bus to FILE as a Value Change Dump, and\n"
          "beside it a GTKWave save file that shows it ready to read: FILE with its\n"
          "extension replaced by .gtkw (bus.vcd: bus.gtkw)"},
         set<&Options::vcd>},
        {{"failed-record", 0, "FILE", WRITTEN | RECORDING, &Options::failed_record, "the recording", CANTCREAT,
          "also write a recording of the failing calls alone, each with the calls before\n"
          "it (--before); a comment marks each gap"},
         set<&Options::failed_record>},
        {{"failed-vcd", 0, "FILE", WRITTEN | SAVE_FILE | REPLACED | BUS, &Options::failed_vcd, "the dump", CANTCREAT,
          "also write a dump, and its save file, of the failing calls alone, each with the\n"
          "calls before it (--before)"},
         set<&Options::failed_vcd>},
        {{"before", 0, "K", 0, nullptr, nullptr, 0,
          "the calls --failed-record and --failed-vcd keep before each failing one\n(" + BEFORE.text() +
              ", default 3)"},
         [](Options &o, Reading &, const std::string &k) { return count_of(BEFORE, "", k, o.before); }},
        {{"repeat", 0, "N", 0, nullptr, nullptr, 0,
          "make the exchange N times (" + REPEATS.text() + "; 0: until interrupted, or\n"
          "to the end of a recording), the device's rules and recordings moving on call by\n"
          "call; a line for each failing call, then the results, a histogram of the waits\n"
          "and calls per second"},
         [](Options &o, Reading &, const std::string &n) { return set_repeat(o, n); }},
        {{"json", 0, nullptr, 0, nullptr, nullptr, 0,
          "one JSON object a call on stdout (JSON Lines), then one with the summary"},
         turn_on<&Options::json>},
        {{"progress", 0, nullptr, 0, nullptr, nullptr, 0,
          "a progress line on stderr during long work (default: only on a terminal)"},
         [](Options &o, Reading &, const std::string &) { return set_progress(o, Options::Progress::On); }},
        {{"no-progress", 0, nullptr, 0, nullptr, nullptr, 0, "never a progress line"},
         [](Options &o, Reading &, const std::string &) { return set_progress(o, Options::Progress::Off); }},
    };
    return table;
}

// Keeps long options apart from characters: --scenario, row 3, comes back as 259, while 'h', '?'
// and ':' are all below 256 and give a negative row when FIRST_ROW is taken off.
constexpr int FIRST_ROW = 256; // getopt_long's value for row 0, past every short option

// The table as getopt_long takes it.
const option *long_options()
{
    static std::vector<option> table;
    if (table.empty()) {
        // The null flag pointer makes getopt_long return the last field, the row's number, instead
        // of storing it somewhere. The test for an empty table fills it once, so the pointer
        // handed out stays good.
        for (std::size_t i = 0; i < rows().size(); ++i)
            table.push_back({rows()[i].info.name, rows()[i].info.value ? required_argument : no_argument, nullptr,
                             FIRST_ROW + int(i)});
        // The all-zero entry ends the table: getopt_long stops at it, and so do the loops in
        // option_of and candidates, which look for a null name.
        table.push_back({});
    }
    return table.data();
}

// getopt_long's short options: ":hv", each a row's.
const char *short_options()
{
    // The leading ':' makes getopt_long return ':' for a missing value; parse_options sends that
    // and '?' alike to refusal. Letters are added without a ':' of their own, so a row with both a
    // short name and a value would need one added here.
    static std::string text = ":";
    if (text == ":")
        for (const Row &row : rows())
            if (row.info.short_name != 0)
                text += row.info.short_name;
    return text.c_str();
}

// Finds a long option by its getopt_long value. A short option's letter or 0 matches nothing and
// gives nullptr, which is how refusal tells a known option used wrongly from an unknown one.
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
    // Takes the name between the dashes and any '=': in "--re=5" the '=' is at 4, so 2 characters
    // are kept, "re", which gives "--record or --repeat". The text must start with "--", which
    // refusal checks before calling.
    const std::string name = written.substr(2, written.find('=') == std::string::npos ? std::string::npos
                                                                                       : written.find('=') - 2);
    std::string out;
    int count = 0;
    for (const option *o = long_options(); o->name != nullptr; ++o)
        if (std::string(o->name).compare(0, name.size(), name) == 0) {
            out += std::string(count == 0 ? "" : " or ") + "--" + o->name;
            ++count;
        }
    // A single match is no ambiguity, so one or none gives "", and refusal goes on to call the
    // option unknown.
    return count > 1 ? out : "";
}

// A byte argument's first bad pair, in the script reader's words; "" where it is hex bytes.
std::string bad_hex(const std::string &text)
{
    // An odd length leaves a last pair of one character, and the size test comes first so that
    // pair[1] is not read for it. "410G" gives "'0G' in '410G' is not a hex byte"; an argument of
    // one or two characters is not quoted a second time.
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
    // For a known long option used wrongly, optopt holds the option's value from the table. An
    // option that needs a value can only have lacked it, and one that takes none was given one, as
    // in --json=1, so has_arg alone picks the message.
    const option *known = option_of(optopt);
    const std::string written = argv[optind - 1];
    if (known != nullptr)
        return std::string("--") + known->name + (known->has_arg ? " needs a value" : " takes no value");
    if (optopt == 0 && written.compare(0, 2, "--") == 0 && !candidates(written).empty())
        return "option '" + written + "' is ambiguous: " + candidates(written);
    // An unknown short option is named by its letter, because in a cluster such as -hx the
    // argument as written would not show which letter failed. An unknown long option leaves no
    // letter in optopt and is quoted as written.
    return "unknown option '" + std::string(optopt > 0 && optopt < 256 ? std::string("-") + char(optopt) : written) + "'";
}

// What the options leave wrong together, once all are read; "" where nothing.
std::string check_together(const Options &o, const std::vector<std::string> &seen)
{
    // '-' is a file's name only by accident here: standard output holds the report, and no input
    // is read from standard input.
    for (const Row &row : rows())
        if ((row.info.rules & FILE_VALUE) && o.*row.info.file == "-")
            return std::string("--") + row.info.name + " -: " + row.info.noun +
                   (row.info.rules & OUTPUT ? " goes to a file, since the report is on standard output"
                                            : " is read from a file, not from standard input") +
                   ": name a file";
    // The sum counts how many of the three were given, each test adding 0 or 1, so the default of
    // none passes and any two are refused.
    if (o.hardware + !o.scenario.empty() + !o.device.empty() > 1)
        return "--scenario, --device and --hardware exclude each other";
    // With --hardware there are no simulated bus events to dump, so a file given to a row marked
    // BUS is refused instead of being left unwritten.
    if (o.hardware)
        for (const Row &row : rows())
            if ((row.info.rules & BUS) && !(o.*row.info.file).empty())
                return std::string("--") + row.info.name + " needs the simulated bus; --hardware has none";
    // Comes after the conflicts between options, so those are reported first even when the code is
    // missing as well.
    if (o.request.empty()) {
        // "--scenario 41": the code went to the option before it as its value.
        std::vector<uint8_t> bytes;
        // Looks for a value that reads as hex bytes, in table order, not command line order. Plain
        // numbers count too: "--repeat 10" with no code is told that '10' went to --repeat. bytes
        // is scratch space and its contents are not used.
        for (std::size_t i = 0; i < rows().size(); ++i)
            if (!seen[i].empty() && parse_hex(seen[i], bytes))
                return "no command code given ('" + seen[i] + "' went to --" + rows()[i].info.name + " as its value)";
        return "no command code given";
    }
    // Counts the bytes of all the arguments together; exactly MOST_REQUEST_BYTES is still
    // accepted.
    if (o.request.size() > MOST_REQUEST_BYTES)
        return "the request has " + std::to_string(o.request.size()) + " bytes; at most " +
               std::to_string(MOST_REQUEST_BYTES) + " fit";
    return "";
}

} // namespace

// Reads the options, then the request bytes, then checks them together. Only Parsed::Run writes
// out; with Help, Version or Bad it is untouched. With Bad, error holds the reason.
Parsed parse_options(int argc, char **argv, Options &out, std::string &error)
{
    Options o;
    Reading reading;
    opterr = 0; // errors are said here, in kestro's words
    optind = 1;
    std::vector<std::string> seen(rows().size()); // each valued option's value, to refuse a second one
    for (int c; (c = getopt_long(argc, argv, short_options(), long_options(), nullptr)) != -1;) {
        // A long option gives its row directly. A short one goes negative, 'h' being 104 - 256 =
        // -152, and the loop finds its row by letter. '?' and ':' match no letter and stay
        // negative, so the range test below sends them to refusal.
        int row = c - FIRST_ROW;
        for (std::size_t i = 0; i < rows().size(); ++i)
            if (c > 0 && c < FIRST_ROW && rows()[i].info.short_name == c)
                row = int(i);
        if (row < 0 || row >= int(rows().size())) {
            error = refusal(argv);
            return Parsed::Bad;
        }
        // A value that is empty would be dropped in silence (--device "" with an unset variable).
        const char *name = rows()[row].info.name;
        // optarg is null for an option that takes no value, so --json or --help may be repeated.
        // For the others a non-empty seen[row] means already given, which works only because empty
        // values are refused first. The value is noted in seen and handed to the row's action in
        // the same step.
        if (optarg != nullptr && *optarg == '\0')
            error = std::string("--") + name + " needs a value, and was given an empty one";
        else if (optarg != nullptr && !seen[row].empty())
            error = std::string("--") + name + " is given twice ('" + seen[row] + "', then '" + optarg + "'): give it once";
        else
            error = rows()[row].take(o, reading, optarg == nullptr ? "" : (seen[row] = optarg));
        if (!error.empty())
            return Parsed::Bad;
    }
    // Comes before the request is read, so --help and --version work without a command code or
    // beside a bad one. Help wins when both are given.
    if (reading.help)
        return Parsed::Help;
    if (reading.version)
        return Parsed::Version;
    // What is left from optind on is the request; getopt_long normally moves such arguments behind
    // the options, so "41 --json 05" works. Each argument is read by itself and appended: "41 05"
    // and "4105" give the same two bytes, while "4 105" is refused for its odd lengths.
    for (int i = optind; i < argc; ++i)
        if (!parse_hex(argv[i], o.request)) {
            // bad_hex finds no bad pair in an empty text and would return an empty reason, so this
            // case has its own message.
            error = *argv[i] == '\0' ? "argument " + std::to_string(i) + " is empty, where the request's hex bytes go"
                                     : bad_hex(argv[i]);
            return Parsed::Bad;
        }
    if (!(error = check_together(o, seen)).empty())
        return Parsed::Bad;
    out = o;
    return Parsed::Run;
}

const std::vector<OptionRow> &option_rows()
{
    // A copy of the rows without their actions, in the same order, made on the first call and then
    // reused, so the reference stays valid.
    static std::vector<OptionRow> table;
    if (table.empty())
        for (const Row &row : rows())
            table.push_back(row.info);
    return table;
}

namespace {

// "--record, --vcd, --failed-record and --failed-vcd": the rows with every rule of `rules`.
std::string options_with(unsigned rules)
{
    std::vector<std::string> names;
    for (const OptionRow &row : option_rows())
        if ((row.rules & rules) == rules)
            names.push_back(std::string("--") + row.name);
    std::string out;
    // With OUTPUT this gives "--record, --vcd, --failed-record or --failed-vcd". The first name is
    // tested for before the last, so a single name gets no joining word.
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

// "-h, --help" or "--record": how a row is written.
std::string label(const OptionRow &row)
{
    return (row.short_name != 0 ? std::string("-") + row.short_name + ", " : std::string()) + "--" + row.name;
}

// The text as lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrapped(const std::string &text, std::size_t width)
{
    // Starts with one empty line so that back() is valid from the first word; an empty text
    // therefore gives one empty line, not none.
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space that would join the word to the line. A word longer than width is not
        // split: it gets a line of its own and overruns it. The test for an empty line keeps such
        // a word from leaving a blank line before it.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
            lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        at = end + 1;
    }
    return lines;
}

// The environment the libraries read, as --help and the man page give it.
const std::vector<std::pair<const char *, const char *>> ENVIRONMENT = {
    {"KESTRO_DEVICE", "the device script the simulator library answers from (where it is not set, "
                      "Kestro.device in the library's own folder)"},
    {"KESTRO_RECORD", "the file the recorder library adds each call to (where it is not set, Kestro.device in "
                      "the library's own folder: the file the simulator, put in its place, replays)"},
};

} // namespace

// Used by both usage and man_page. The first entry has a special part in usage, which needs it to
// stay first and to have a " (" in its meaning. The output options are named from the table, so a
// new row with OUTPUT shows up here by itself.
std::vector<ExitStatus> exit_statuses()
{
    return {
        {"0 to 8", "the library's result code (with --repeat, the first failing call's, or 0 when every call gave 0)"},
        {"64", "the command line or a device script is refused, or a file is named where it may not go"},
        {"69", "the library or the ports cannot be had"},
        {"73", "the " + options_with(OUTPUT) + " file cannot be written"},
        {"74", "this report cannot be written"},
        {"130", "interrupted (Ctrl-C: the call under way ends and every file is kept)"},
    };
}

// The synopsis lines at the top are written by hand and must be changed along with the table; the
// option list, the environment and the exit statuses below come from their tables.
std::string usage()
{
    std::string text =
        "usage: kestro [--scenario NAME | --device FILE | --hardware] [--record FILE] [--library PATH]\n"
        "              [--vcd FILE] [--failed-record FILE] [--failed-vcd FILE] [--before K] [--repeat N]\n"
        "              [--json] [--progress | --no-progress] [--] CODE [PARAM...]\n"
        "  CODE, PARAM     the request as hex bytes, e.g. 41 05 or 4105 (at most " +
        std::to_string(MOST_REQUEST_BYTES) + " bytes)\n";
    for (const OptionRow &row : option_rows()) {
        const std::string written = label(row);
        std::string help = row.help;
        // Indents continuation lines to the help column. The newline at `at` is kept and followed
        // by 18 spaces, so adding 18 steps past it to the last space; without the step the search
        // would find the same newline for ever.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 18)
            help.replace(at, 1, "\n" + std::string(18, ' '));
        // The help starts in column 18: two spaces, then the label padded to 16. "-h, --help" has
        // 10 characters and gets 6 spaces. A label of 16 or more leaves no gap, so its help moves
        // to the next line.
        text += "  " + written + std::string(written.size() < 16 ? 16 - written.size() : 0, ' ') +
                (written.size() < 16 ? "" : "\n" + std::string(18, ' ')) + help + "\n";
    }
    std::string trailer = "Environment:";
    for (const auto &[name, meaning] : ENVIRONMENT)
        trailer += std::string(name == ENVIRONMENT[0].first ? " " : "; ") + name + ", " + meaning;
    trailer += ". The device script syntax is written in docs/scripts.md in the source, in every kit's "
               "README, and in short in kestro(1). The exit status is";
    const std::vector<ExitStatus> statuses = exit_statuses();
    // The first status reads differently: its number goes in before the bracket, giving "the
    // library's result code, 0 to 8 (with --repeat, ...". Without a " (" the position would be
    // npos and replace would throw. The others read ", 64 when ..." and the last begins with ",
    // and".
    for (std::size_t i = 0; i < statuses.size(); ++i)
        trailer += std::string(i == 0 ? " " : i + 1 == statuses.size() ? ", and " : ", ") +
                   (i == 0 ? std::string(statuses[0].meaning).replace(statuses[0].meaning.find(" ("), 0,
                                                                         std::string(", ") + statuses[0].status)
                           : statuses[i].status + std::string(" when ") + statuses[i].meaning);
    for (const std::string &line : wrapped(trailer + ".", 98))
        text += line + "\n";
    return text;
}

namespace {

// Text as roff takes it: backslashes and minus signs escaped, no line starting with a control
// character.
std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // A backslash starts a roff escape, so a literal one is written as \e. A plain '-' may be
        // set as a hyphen, while \- gives the minus sign that option names need to be copied from
        // the page.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Tested after the character is appended, so the one before it is at size - 2, and a size
        // of 1 means the start of the text. A line starting with '.' or a quote would be read as a
        // request and vanish; \& has no width and shields it: ".gtkw" becomes "\&.gtkw".
        if ((c == '.' || c == '\'') && (out.size() == 1 || out[out.size() - 2] == '\n'))
            out.insert(out.size() - 1, "\\&");
    }
    return out;
}

// A row's help as one paragraph: its lines joined.
std::string paragraph(const std::string &help)
{
    // The line breaks in the help suit the columns of usage; the man page is filled to the
    // reader's width, so they become spaces.
    std::string out = help;
    for (char &c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

} // namespace

namespace {

// The scenarios as kestro(1) gives them, each written as --scenario takes it.
std::vector<std::pair<std::string, std::string>> scenarios()
{
    using namespace sim;
    // bash_completion reads this notation: a ':' straight after '[' marks a number that may be
    // left out, and a bare ':' one that must be given. A new scenario has to be written the same
    // way to complete properly.
    return {
        {"echo", "answers every request with its own bytes (the default)"},
        {"silent", "the status port always reads 0x00: the device never takes a byte"},
        {"absent", "every read gives 0xFF: no device on the port"},
        {"bad-checksum", "the reply's checksum is wrong"},
        {"length-mismatch", "the reply's two length bytes differ"},
        {"long-reply[:L2]", "the reply declares more bytes than the host keeps (" + LONG_REPLY.text() + ")"},
        {"stall-request:K", "never ready for request frame byte K (" + STALL_REQUEST.text() +
                                ": frame byte K, or the wait after the frame)"},
        {"stall-reply:K", "never ready for reply frame byte K (" + STALL_REPLY.text() + ")"},
        {"slow:K", "ready only after K status reads (" + SLOW.text() + ")"},
    };
}

} // namespace

// Text from the tables goes through roff(), while the fixed parts here are roff already, with
// their minus signs escaped by hand. Passing those through roff() would turn their font changes
// into printed backslashes.
std::string man_page()
{
    using namespace sim;
    std::string page = ".TH KESTRO 1 \"\" \"Kestro " KESTRO_VERSION "\" \"User Commands\"\n"
                       ".SH NAME\nkestro \\- exchange one request with the Kestro device, or rehearse it with a "
                       "simulated one\n"
                       ".SH SYNOPSIS\n.B kestro\n[\\fIOPTION\\fR...] [\\fB\\-\\-\\fR] \\fICODE\\fR [\\fIPARAM\\fR...]\n"
                       ".SH DESCRIPTION\n"
                       "kestro sends the request \\fICODE\\fR \\fIPARAM\\fR..., written as hex bytes (41 05 or 4105, at "
                       "most " + std::to_string(MOST_REQUEST_BYTES) + " bytes), through the Kestro library to a device "
                       "at I/O port base 0x278, the real one or a simulated one, and reports what crossed the bus, "
                       "the result and the buffer the library left. Options follow GNU conventions: "
                       "\\fB\\-\\-name\\fR \\fIVALUE\\fR or \\fB\\-\\-name=\\fR\\fIVALUE\\fR, an unambiguous "
                       "abbreviation, and \\fB\\-\\-\\fR ends them.\n"
                       ".SH OPTIONS\n";
    for (const OptionRow &row : option_rows()) {
        page += ".TP\n";
        if (row.short_name != 0)
            page += std::string("\\fB\\-") + row.short_name + "\\fR, ";
        // The font codes stay outside the roff() call for that reason. After .TP the first line is
        // the tag and the next the indented text, so the "\n" between them must stay.
        page += "\\fB" + roff(std::string("--") + row.name) + "\\fR" +
                (row.value != nullptr ? std::string(" \\fI") + row.value + "\\fR" : "") + "\n" +
                roff(paragraph(row.help)) + "\n";
    }
    page += ".SH SCENARIOS\nThe simulated device's behaviour, named by \\fB\\-\\-scenario\\fR:\n";
    for (const auto &[name, meaning] : scenarios())
        page += ".TP\n\\fB" + roff(name) + "\\fR\n" + roff(meaning) + "\n";
    // This section is written by hand, not made from a table, so a change in the script syntax or
    // its answers has to be carried over here.
    page += ".SH DEVICE SCRIPTS\n"
            "A device script, named by \\fB\\-\\-device\\fR or \\fBKESTRO_DEVICE\\fR, tells the simulated device "
            "how to answer, one rule a line; \\fB#\\fR begins a comment:\n"
            ".PP\n.nf\n.RS\n"
            "# REQUEST \\-> ANSWER[, ANSWER...]\n"
            "41 05                 \\-> reply 41 05\n"
            "72 ?? ?? ?? ?? ?? ??  \\-> reply 72 00\n"
            "41 *                  \\-> reply 00, stall\\-reply:3\n"
            "61                    \\-> frame 02 02 AA BB\n"
            "default               \\-> echo\n"
            ".RE\n.fi\n.PP\n"
            "A request is hex bytes, \\fB??\\fR for any byte and \\fB*\\fR for any rest. Rules are tried in "
            "order; a rule that has given each of its answers steps aside for a later one that matches. An "
            "answer is \\fBecho\\fR, \\fBreply\\fR [\\fBl1=\\fR\\fIHH\\fR] \\fIBYTES\\fR (the device frames "
            "the payload), \\fBframe\\fR \\fIBYTES\\fR (the exact bytes sent back), or one of the scenarios "
            "above, optionally followed by \\fBwaits\\fR \\fIW\\fR:\\fIR\\fR (wait W takes R status reads). "
            "A file whose first line is \\fBrecording\\fR, as \\fB\\-\\-record\\fR writes it, replays its "
            "calls in turn.\n"
            ".SH ENVIRONMENT\n";
    for (const auto &[name, meaning] : ENVIRONMENT)
        page += ".TP\n.B " + std::string(name) + "\n" + roff(meaning) + "\n";
    page += ".SH EXIT STATUS\n";
    for (const ExitStatus &status : exit_statuses())
        page += ".TP\n.B " + roff(status.status) + "\n" + roff(status.meaning) + "\n";
    page += ".SH FILES\n"
            ".TP\n.I libKestro.so\nthe library kestro loads, beside the program (lib/ of the installed tree)\n"
            ".TP\n.I recorder/libKestro.so\nthe recorder library, which \\fB\\-\\-record\\fR loads\n"
            ".TP\n.I simulator/libKestro.so\nthe simulator library, which answers from a device script\n"
            ".TP\n.I FILE.gtkw\nthe GTKWave save file that \\fB\\-\\-vcd\\fR \\fIFILE.vcd\\fR writes beside the "
            "dump\n"
            ".SH EXAMPLES\n.nf\n.RS\nkestro 41 05\nkestro \\-\\-scenario stall\\-reply:3 41 05\n"
            "kestro \\-\\-record call.device 41 05\nkestro \\-\\-device call.device \\-\\-vcd bus.vcd 41 05\n"
            ".RE\n.fi\n"
            ".SH SEE ALSO\n.BR gtkwave (1),\n.BR sigrok\\-cli (1)\n";
    return page;
}

// Sorts the options by what follows them: file names, a scenario name, or a number, for which
// nothing is offered. files and others become case patterns joined by '|', so each needs at least
// one option, because bash refuses an empty pattern.
std::string bash_completion()
{
    std::string files, others, words;
    for (const OptionRow &row : option_rows()) {
        const std::string name = std::string("--") + row.name;
        words += (words.empty() ? "" : " ") + (row.short_name != 0 ? std::string("-") + row.short_name + " " : "") + name;
        if (row.rules & FILE_VALUE)
            files += (files.empty() ? "" : "|") + name;
        else if (row.value != nullptr && name != "--scenario")
            others += (others.empty() ? "" : "|") + name;
    }
    // A scenario that takes a number completes to its colon, where the number goes.
    std::string names, numbered;
    for (const auto &[written, meaning] : scenarios()) {
        const std::size_t colon = written.find(':');
        // "stall-request:K" goes to numbered as "stall-request:"; "long-reply[:L2]" has '[' before
        // its colon and goes to names as "long-reply". In the script a first match ending in ':'
        // turns off the space bash would add, so the number can be typed straight after the colon.
        std::string &list = colon != std::string::npos && written[colon - 1] != '[' ? numbered : names;
        list += (list.empty() ? "" : " ") + written.substr(0, written.find_first_of("[:")) +
                (&list == &numbered ? ":" : "");
    }
    return "# bash completion for kestro, written from kestro's option table at build time\n"
           "_kestro()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n"
           "    --scenario)\n"
           "        COMPREPLY=($(compgen -W '" + names + "' -- \"$cur\") $(compgen -W '" + numbered + "' -- \"$cur\"))\n"
           "        [[ ${COMPREPLY[0]-} == *: ]] && compopt -o nospace 2>/dev/null\n"
           "        return ;;\n"
           "    " + files + ")\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "        return ;;\n"
           "    " + others + ")\n"
           "        return ;; # a number\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" + words + "' -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _kestro kestro\n";
}

// One line an option, with five columns parted by tabs: name, value, rules, exit status when its
// file cannot be written, and short name. For --record that is FILE, then file,output,recording,
// then 73, then '-'. The '-' for nothing keeps each column filled, so splitting on tabs is simple.
std::string option_table()
{
    // Rules are listed in this order, whatever their bit values. A Rule added to the options needs
    // a name here too, or it is left out of the table without notice.
    static const std::pair<Rule, const char *> NAMES[] = {{FILE_VALUE, "file"},       {OUTPUT, "output"},
                                                          {INPUT, "input"},           {RECORDING, "recording"},
                                                          {SAVE_FILE, "save-file"},   {REPLACED, "replaced"},
                                                          {BUS, "bus"}};
    std::string out;
    for (const OptionRow &row : option_rows()) {
        std::string rules;
        for (const auto &[rule, name] : NAMES)
            if (row.rules & rule)
                rules += (rules.empty() ? "" : ",") + std::string(name);
        out += std::string("--") + row.name + "\t" + (row.value != nullptr ? row.value : "-") + "\t" +
               (rules.empty() ? "-" : rules) + "\t" + std::to_string(row.unwritable) + "\t" +
               (row.short_name != 0 ? std::string("-") + row.short_name : "-") + "\n";
    }
    return out;
}
