// kestro_cli.cpp - the kestro command-line program: one exchange through the Kestro library, with a
// simulated device or the real ports, and a report of what crossed and what the library kept.
#include "bus.h"
#include "device.h"
#include "hook.h"
#include "interrupt.h"
#include "kestro.h"
#include "loader.h"
#include "options.h"
#include "ports.h"
#include "recording.h"
#include "report.h"
#include "progress.h"
#include "script.h"
#include "soak.h"
#include "vcd.h"
#include "version.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr int EXIT_USAGE = 64;     // bad command line
constexpr int EXIT_CANTCREAT = 73; // the --vcd or --record file cannot be written
constexpr int EXIT_IOERR = 74;     // the report cannot be written

// The exit status, unless the report on stdout was lost: then 74 and one line on stderr.
int report_written(int status, const char *what = "the report")
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    std::fprintf(stderr, "kestro: cannot write %s: %s\n", what, std::strerror(errno != 0 ? errno : EIO));
    return EXIT_IOERR;
}

// A bad command line: one line on stderr says what is wrong, and where to read more.
int usage_error(const std::string &message)
{
    std::fprintf(stderr, "kestro: %s\ntry 'kestro --help'\n", message.c_str());
    return EXIT_USAGE;
}

// A refusal before any exchange: one line on stderr.
int refuse(const std::string &message, int status)
{
    std::fprintf(stderr, "kestro: %s\n", message.c_str());
    return status;
}

// A file the exchange should have left that cannot be written: said after the exchange's own lines.
int cannot_write(const std::string &path, int32_t result)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: cannot write %s (the exchange gave result %d)\n", path.c_str(), result);
    return EXIT_CANTCREAT;
}

// Writes a file through body; false where it cannot be opened or closed whole.
template <typename Body>
bool write_file(const std::string &path, const Body &body)
{
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    body(out);
    return std::fclose(out) == 0;
}

// A file's size in bytes; -1 where there is none.
long file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

// Cuts a file back to `size` bytes, or removes it where it was not there (size -1).
void cut_back(const std::string &path, long size)
{
    if (size < 0) {
        std::remove(path.c_str());
        return;
    }
    std::string head;
    if (sim::read_head(path, std::size_t(size), head) && head.size() == std::size_t(size))
        write_file(path, [&](std::FILE *out) { std::fwrite(head.data(), 1, head.size(), out); });
}

// The simulated device as the options set it up, and the words that name it.
struct Rehearsal {
    sim::Script script;    // echoes every request
    std::string name = "echo";
    std::string script_name; // --device, "" otherwise
};

// --scenario: "" where it is set up, else what is wrong with it.
std::string set_scenario(const Options &o, Rehearsal &r)
{
    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(o.scenario, scenario, error)) {
        if (!error.empty())
            return "--scenario " + o.scenario + ": " + error;
        const std::string near = sim::nearest_keyword(o.scenario.substr(0, o.scenario.find(':')), sim::SCENARIO_NAMES);
        return "unknown scenario '" + o.scenario + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?");
    }
    // The request is known: a stall must find its place in its exchange.
    if (!sim::stall_fits(scenario, expected_frame(o.request).size() - 2, error))
        return "--scenario " + o.scenario + " would never act: " + error;
    r.script = sim::Script::answering_all(scenario);
    r.name = o.scenario;
    return "";
}

// --device: "" where the script is read, else the line that refuses it whole, before anything runs.
std::string set_script(const Options &o, Rehearsal &r)
{
    std::string error;
    if (!sim::load_script(o.device, r.script, error))
        return error;
    r.name = "script " + o.device;
    r.script_name = o.device;
    return "";
}

// Where OPTION's file is to be written: "" where it may be, a regular file or a new one in a folder
// that is there; else why not, said before the exchange rather than after it.
std::string check_place(const char *option, const std::string &path, const char *why_regular)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? "" : std::string(option) + " " + path + ": not a regular file; " + why_regular;
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string(option) + " " + path + ": there is no folder " + folder + " to write it in";
    return "";
}

// --record adds to a recording or starts a new file; a hand-written script would shadow what it adds.
std::string check_record(const std::string &path)
{
    if (std::string refused = check_place("--record", path, "a recording is a file of its own"); !refused.empty())
        return refused;
    std::string text;
    if (!sim::read_head(path, sim::LARGEST_SCRIPT + 1, text) || text.empty() || sim::is_recording(text))
        return "";
    return path + " is not a recording (its first line is not 'recording'), and --record would add to it "
                  "behind its rules: name a new file";
}

// Which of the script's answers the latest exchange got.
std::string answered(const Rehearsal &r, const sim::Device &device)
{
    if (r.script_name.empty())
        return r.name;
    const sim::Script &s = r.script;
    const std::size_t rule = device.answered_rule();
    std::string said = "script " + r.script_name;
    if (device.answered_recorded())
        return said + ", recorded call " + std::to_string(rule + 1) + " of " + std::to_string(s.rules.size());
    if (rule < s.rules.size())
        return said + ", line " + std::to_string(s.rules[rule].line) + ": " + s.rules[rule].text;
    if (s.fallback_line != 0)
        return said + ", line " + std::to_string(s.fallback_line) + ": " + s.fallback_text;
    return said + ": no rule matched, so the built-in echo";
}

// A recording replays, in kestro's one call, the entry recorded for this request.
void pick_recorded_call(const Rehearsal &r, const std::vector<uint8_t> &request, sim::Device &device)
{
    const std::vector<uint8_t> frame = expected_frame(request);
    for (size_t entry = 0; entry < r.script.rules.size(); ++entry)
        if (r.script.rules[entry].pattern.could_match(frame)) {
            device.replay_from(entry);
            return;
        }
}

constexpr char GTKW_HEAD[] = "[*] the Kestro bus as kestro --vcd wrote it";

// The GTKWave save file beside a dump: its name with the last extension replaced by .gtkw
// (bus.vcd: bus.gtkw), or .gtkw added where it has none.
std::string gtkw_of(const std::string &vcd)
{
    const size_t dot = vcd.rfind('.'), slash = vcd.find_last_of("/\\");
    return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? vcd.substr(0, dot) : vcd) +
           ".gtkw";
}

// --vcd: "" where the dump and its save file may be written, else why not. Neither may be anything
// but a regular file, the save file never the dump, and never a file kestro did not write.
std::string check_vcd(const std::string &vcd)
{
    struct stat info;
    const std::string gtkw = gtkw_of(vcd);
    if (std::string refused = check_place("--vcd", vcd, "the dump goes to a file of its own"); !refused.empty())
        return refused;
    if (gtkw == vcd)
        return "--vcd " + vcd + ": its GTKWave save file would be the dump itself: name the dump FILE.vcd";
    if (stat(gtkw.c_str(), &info) == 0) {
        std::string head;
        if (!S_ISREG(info.st_mode) || !sim::read_head(gtkw, sizeof GTKW_HEAD - 1, head) || head != GTKW_HEAD)
            return "--vcd " + vcd + ": its GTKWave save file " + gtkw +
                   " is there and was not written by kestro, which would overwrite it: move it, or name another dump";
    }
    return "";
}

// The dump, and beside it a GTKWave save file that opens it ready to read: bus.vcd, bus.gtkw.
int write_dump(const std::string &vcd, const std::vector<sim::BusEvent> &trace, int32_t result)
{
    const std::string gtkw = gtkw_of(vcd);
    uint64_t end = 0;
    if (!write_file(vcd, [&](std::FILE *out) { end = sim::write_vcd(out, trace); }))
        return cannot_write(vcd, result);
    if (!write_file(gtkw, [&](std::FILE *out) { sim::write_gtkw(out, vcd, end); }))
        return cannot_write(gtkw, result);
    return result;
}

// The recorder adds each call it makes; where nothing came, say why after the outcome.
int check_recorded(const std::string &record, long size_before, const std::string &library, int32_t result)
{
    if (file_size(record) > size_before)
        return result;
    std::FILE *probe = std::fopen(record.c_str(), "ab");
    if (probe == nullptr)
        return cannot_write(record, result);
    std::fclose(probe);
    if (size_before < 0)
        std::remove(record.c_str()); // made by the probe alone
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: %s recorded nothing in %s: --record needs the recorder library\n", library.c_str(),
                 record.c_str());
    return EXIT_USAGE;
}

// --progress, --no-progress, or where stderr is a terminal.
bool show_progress(const Options &o)
{
    return o.progress == Options::Progress::On ||
           (o.progress == Options::Progress::Auto && interrupt::stderr_is_terminal());
}

// One call of the library, against the simulated device or the real one, and its report.
struct Exchange {
    int32_t result = -1;
    unsigned long cut = 0; // the call a second interrupt cut short and dropped; 0 for none
    bool bus_seen = false; // a call went over the simulated bus
    std::vector<sim::BusEvent> trace; // empty with --hardware, or a library with a device of its own
};

Exchange exchange(const Options &o, const Rehearsal &rehearsal, fm_kestro_fn fm_kestro)
{
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {};
    buffer[0] = uint8_t(o.request.size());
    std::memcpy(buffer + 1, o.request.data(), o.request.size());
    Exchange out;
    if (o.hardware) {
        {
            Progress progress(show_progress(o), nullptr); // the real ports: how long the call has run
            progress.call_started(1);
            out.result = fm_kestro(buffer);
        }
        // After the call: where the ports cannot be had, the process ends in it, with one line.
        std::printf("%-9s hardware at 0x278\n", "device");
        print_length_wrap(o.request);
        print_outcome(out.result, buffer, o.request, {}, false);
        return out;
    }
    sim::Device device(rehearsal.script);
    device.on_notice = [](const std::string &line) { std::fprintf(stderr, "kestro: %s\n", line.c_str()); };
    device.on_wait = [](unsigned wait) { hook::at_wait(1, wait); };
    if (rehearsal.script.recording)
        pick_recorded_call(rehearsal, o.request, device);
    hook::before_call(1);
    sim::Bus bus(device);
    {
        Progress progress(show_progress(o), &device); // shown once the call has waited over a second
        hook::watch(&progress);
        progress.call_started(1);
        out.result = fm_kestro(buffer);
    }
    const bool bus_seen = bus.accesses() != 0;
    out.bus_seen = bus_seen;
    if (!bus_seen) // a library that answers from a device of its own: no bus was seen
        std::printf("%-9s the library's own (%s)\n", "device", o.library.c_str());
    else
        std::printf("%-9s simulated, %s\n", "device", answered(rehearsal, device).c_str());
    print_length_wrap(o.request);
    if (bus_seen)
        print_trace(bus);
    out.trace = bus.trace();
    print_outcome(out.result, buffer, o.request, bus.read(), bus_seen);
    return out;
}


// --repeat and --json: the exchange call after call on one device, whose rules and recordings move
// on call by call; a line for each failing call (or a JSON object for each call), then the summary.
// Ctrl-C ends the run after the call under way; a second one pulls the device from the bus, and
// that call, cut short, is dropped.
Exchange soak(const Options &o, const Rehearsal &rehearsal, fm_kestro_fn fm_kestro)
{
    sim::Device device(rehearsal.script);
    device.on_notice = [](const std::string &line) { std::fprintf(stderr, "kestro: %s\n", line.c_str()); };
    if (rehearsal.script.recording && o.repeat < 0) // one call: the entry recorded for its request
        pick_recorded_call(rehearsal, o.request, device);
    Progress progress(show_progress(o), o.hardware ? nullptr : &device);
    hook::watch(&progress);
    unsigned long current = 0;
    device.on_wait = [&current](unsigned wait) { hook::at_wait(current, wait); };
    interrupt::plan.unplug = o.hardware ? nullptr : &device.unplugged;
    Soak soak;
    Exchange out;
    const auto run_start = std::chrono::steady_clock::now();
    const auto seconds_since = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t - run_start).count();
    };
    const unsigned long total = o.repeat < 0 ? 1 : (unsigned long)o.repeat;
    for (unsigned long k = 1; total == 0 || k <= total; ++k) {
        hook::before_call(current = k);
        if (interrupt::interrupted())
            break;
        CallRecord call;
        call.call = k;
        call.request = o.request;
        call.buffer.assign(KESTRO_BUFFER_SIZE, 0);
        call.buffer[0] = uint8_t(o.request.size());
        std::memcpy(call.buffer.data() + 1, o.request.data(), o.request.size());
        if (!o.record.empty())
            interrupt::plan.record_whole.store(file_size(o.record));
        progress.call_started(k);
        const auto start = std::chrono::steady_clock::now();
        std::vector<sim::BusEvent> trace;
        {
            std::unique_ptr<sim::Bus> bus(o.hardware ? nullptr : new sim::Bus(device));
            call.result = fm_kestro(call.buffer.data());
            if (bus) {
                call.bus_seen = bus->accesses() != 0;
                out.bus_seen = out.bus_seen || call.bus_seen;
                call.sent = bus->written();
                call.received = bus->read();
                trace = bus->trace();
            }
        }
        progress.call_ended();
        call.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        call.start_s = seconds_since(start);
        call.waits = device.take_waits();
        if (device.unplugged.load()) { // cut short by a second interrupt: not a call the device answered
            if (!o.record.empty() && file_size(o.record) != interrupt::plan.record_whole.load())
                cut_back(o.record, interrupt::plan.record_whole.load());
            out.cut = k;
            break;
        }
        call.answered = o.hardware ? "hardware at 0x278"
                        : call.bus_seen ? answered(rehearsal, device)
                                        : "the library's own device, " + o.library;
        soak.add(call);
        out.trace.insert(out.trace.end(), trace.begin(), trace.end());
        interrupt::plan.writing.store(true);
        progress.hold();
        if (o.json)
            std::printf("%s\n", call_json(call).c_str());
        else if (call.result != KESTRO_OK)
            std::printf("call %lu: result %d: %s (%s)\n", k, int(call.result), result_meaning(call.result),
                        call.answered.c_str());
        std::fflush(stdout);
        progress.release();
        interrupt::write_done();
        progress.set_run(soak.progress(long(total)));
    }
    const bool interrupted = interrupt::interrupted();
    const double seconds = seconds_since(std::chrono::steady_clock::now());
    interrupt::plan.writing.store(true);
    hook::at_summary();
    progress.hold();
    if (o.json)
        std::printf("%s\n", soak.json(seconds, interrupted).c_str());
    else
        soak.print(stdout, seconds, interrupted);
    progress.release();
    interrupt::plan.unplug = nullptr;
    out.result = soak.exit_status();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string error;
    switch (parse_options(argc, argv, o, error)) {
    case Parsed::Help: std::fputs(usage().c_str(), stdout); return report_written(0, "the help");
    case Parsed::Version: std::printf("kestro %s\n", KESTRO_VERSION); return report_written(0, "the version");
    case Parsed::Bad: return usage_error(error);
    case Parsed::Run: break;
    }

    // With --hardware the ports come first; under sudo kestro then goes back to the invoking user
    // before it loads the library or opens any file.
    if (o.hardware && !open_device_ports(error))
        return refuse(error, EXIT_UNAVAILABLE);
    Rehearsal rehearsal;
    if (!o.scenario.empty() && !(error = set_scenario(o, rehearsal)).empty())
        return usage_error(error);
    if (!o.device.empty() && !(error = set_script(o, rehearsal)).empty())
        return refuse(error, EXIT_USAGE);
    if (!o.vcd.empty() && !(error = check_vcd(o.vcd)).empty())
        return refuse(error, EXIT_USAGE);
    if (!o.record.empty()) {
        if (const std::string refused = check_record(o.record); !refused.empty())
            return refuse(refused, EXIT_USAGE);
        set_environment("KESTRO_RECORD", o.record); // read by the recorder library
        if (o.library.empty())
            o.library = default_library_path("recorder");
    }
    if (o.library.empty())
        o.library = default_library_path("");
    if (!o.hardware && !(error = sim::trap_missing()).empty())
        return refuse(error, EXIT_UNAVAILABLE);
    const fm_kestro_fn fm_kestro = load_kestro(o.library, error);
    if (fm_kestro == nullptr)
        return refuse("cannot load the library: " + error, EXIT_UNAVAILABLE);

    const long record_size = o.record.empty() ? -1 : file_size(o.record);
    interrupt::plan.record = o.record.empty() ? nullptr : o.record.c_str();
    interrupt::install();
    const Exchange done = o.repeat >= 0 || o.json ? soak(o, rehearsal, fm_kestro) : exchange(o, rehearsal, fm_kestro);
    const bool interrupted = interrupt::interrupted();
    interrupt::plan.writing.store(true); // a second interrupt from here on waits for the files
    // A library with a device of its own (the simulator) never touched the simulated bus: what was
    // asked of that bus did nothing, and is said rather than dropped.
    if (!o.hardware && !done.bus_seen && (!o.scenario.empty() || !o.device.empty() || !o.vcd.empty())) {
        std::fflush(stdout);
        const std::string unused = !o.scenario.empty() ? "--scenario " + o.scenario
                                   : !o.device.empty() ? "--device " + o.device
                                                       : "--vcd " + o.vcd;
        std::fprintf(stderr, "kestro: %s did nothing: %s answered from a device of its own, not the simulated bus%s\n",
                     unused.c_str(), o.library.c_str(), o.vcd.empty() ? "" : ", and no dump was written");
        return report_written(EXIT_USAGE);
    }
    if (!o.record.empty()) {
        if (const int status = check_recorded(o.record, record_size, o.library, done.result); status != done.result)
            return report_written(status);
    }
    int status = done.result;
    if (!o.vcd.empty())
        status = write_dump(o.vcd, done.trace, done.result);
    if (interrupted && status == done.result) {
        std::fflush(stdout);
        std::string kept = o.vcd.empty() ? "" : "the dump " + o.vcd;
        if (!o.record.empty())
            kept += (kept.empty() ? "" : " and ") + std::string("the recording ") + o.record;
        const std::string how = done.cut == 0 ? "after the call under way"
                                              : "twice: call " + std::to_string(done.cut) + ", cut short, is dropped";
        std::fprintf(stderr, "kestro: interrupted %s; kept %s\n", how.c_str(), kept.empty() ? "the report" : kept.c_str());
        status = interrupt::EXIT_INTERRUPTED;
    }
    return report_written(status);
}
