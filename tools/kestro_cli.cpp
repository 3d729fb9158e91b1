// kestro_cli.cpp - the kestro command-line program: one exchange through the Kestro library, with a
// simulated device or the real ports, and a report of what crossed and what the library kept.
#include "bus.h"
#include "device.h"
#include "entry.h"
#include "files.h"
#include "hook.h"
#include "interrupt.h"
#include "kestro.h"
#include "loader.h"
#include "options.h"
#include "outputs.h"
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

// The system's words for the failure just met; errno is cleared before each try.
std::string reason_now()
{
    return errno != 0 ? std::strerror(errno) : "the system gave no reason";
}

// A file the exchange should have left that cannot be written: said after the exchange's own lines,
// with the system's reason.
int cannot_write(const std::string &path, const std::string &reason, int32_t result)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: cannot write %s: %s (the exchange gave result %d)\n", path.c_str(), reason.c_str(),
                 result);
    return EXIT_CANTCREAT;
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

// --record adds to a recording or starts a new file; a hand-written script would shadow what it adds.
std::string check_record(const char *option, const std::string &path)
{
    std::string text;
    if (!sim::read_head(path, sim::LARGEST_SCRIPT + 1, text) || text.empty() || sim::is_recording(text))
        return "";
    return path + " is not a recording (its first line is not 'recording'), and " + option + " would add to it "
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

// --vcd: "" where the dump and its save file may be written, else why not. Neither may be anything
// but a regular file, the save file never the dump, and never a file kestro did not write.
std::string check_vcd(const char *option, const std::string &vcd)
{
    struct stat info;
    const std::string gtkw = gtkw_of(vcd);
    if (gtkw == vcd)
        return option + (" " + vcd) + ": its GTKWave save file would be the dump itself: name the dump FILE.vcd";
    if (stat(gtkw.c_str(), &info) == 0) {
        std::string head;
        if (!S_ISREG(info.st_mode) || !sim::read_head(gtkw, sizeof GTKW_HEAD - 1, head) || head != GTKW_HEAD)
            return option + (" " + vcd) + ": its GTKWave save file " + gtkw +
                   " is there and was not written by kestro, which would overwrite it: move it, or name another dump";
    }
    return "";
}

// --progress, --no-progress, or where stderr is a terminal.
bool show_progress(const Options &o)
{
    return o.progress == Options::Progress::On ||
           (o.progress == Options::Progress::Auto && interrupt::stderr_is_terminal());
}

// No output may replace an input or another output: "" where none does, else the line naming both.
std::string check_collisions(const Options &o)
{
    struct Named {
        std::string what, path;
        bool output;
    };
    std::vector<Named> named;
    // The outputs first, so that a line names what would be written before what it would replace.
    for (const bool outputs : {true, false}) {
        for (const OptionRow &row : option_rows()) {
            if (!(row.rules & FILE_VALUE) || (o.*row.file).empty() || ((row.rules & OUTPUT) != 0) != outputs)
                continue;
            const std::string &path = o.*row.file;
            const std::string what = (std::string(row.name) == "library" && !o.library_given
                                          ? std::string("the library ")
                                          : std::string("--") + row.name + " ") + path;
            named.push_back({what, path, (row.rules & OUTPUT) != 0});
            if (row.rules & SAVE_FILE)
                named.push_back({what + " (its save file " + gtkw_of(path) + ")", gtkw_of(path), true});
        }
    }
    for (std::size_t i = 0; i < named.size(); ++i)
        for (std::size_t j = i + 1; j < named.size(); ++j)
            if ((named[i].output || named[j].output) && files::identify(named[i].path) == files::identify(named[j].path))
                return named[i].what + " and " + named[j].what + " name one file, which kestro would " +
                       (named[i].output && named[j].output ? "write twice over" : "write while it reads it") +
                       ": name another file";
    return "";
}

// What a run made, for main's last words.
struct Run {
    int32_t result = -1;
    unsigned long calls = 0; // whole calls, answered and kept
    unsigned long cut = 0;   // the call a second interrupt cut short and dropped; 0 for none
    bool bus_seen = false;   // a call went over the simulated bus
    bool stdout_lost = false;
};

// The calls' entries of --failed-record alone, on the simulated bus with the library kestro picks:
// written by kestro from what it saw, by the recorder's own formatter, with no recorder library and
// no scratch recording read back call by call. With the real ports only the recorder sees the
// calls; beside --record its file holds the entries already; a library named may be any.
bool entries_in_kestro(const Options &o)
{
    return !o.hardware && o.record.empty() && !o.failed_record.empty() && !o.library_given;
}

// The request at the call's first port access (the device's first wait), for the entry kestro writes.
struct FirstAccess {
    const uint8_t *buffer = nullptr; // the call's, while it waits to be taken
    std::vector<uint8_t> request;

    void expect(const uint8_t *call_buffer) { buffer = call_buffer; }
    void at_wait()
    {
        if (buffer != nullptr)
            request = request_in(buffer);
        buffer = nullptr;
    }
};

// The files that take each call as it ends.
struct Outputs {
    RecordingFile record; // --record's, or where the recorder alone sees --failed-record's calls, a scratch one
    DumpFile dump;
    FailedCalls failed;
    bool scratch = false;
    bool in_kestro = false; // the failing calls' entries written by kestro (entries_in_kestro)

    // What the entry of a call needs, where kestro writes it: only then is it gathered.
    bool wants_seen() const { return in_kestro && failed.wanted(); }

    // Call k has ended whole: the dump and the failing calls' files take it.
    void call_ended(unsigned long k, int32_t result, std::vector<sim::BusEvent> trace, SeenCall seen)
    {
        dump.add(trace);
        if (failed.wanted()) {
            const std::string entry = record.path().empty() ? "" : record.call_entry();
            if (scratch)
                record.forget_call();
            failed.call_ended(k, result != KESTRO_OK, entry, std::move(seen), std::move(trace));
        }
        if (!record.path().empty())
            record.mark_whole(); // the call's entry is whole: an end between calls keeps it
    }
};

// A call's entry as kestro writes it: what crossed, the waits the device saw, the buffer's head.
SeenCall seen_call(int32_t result, const uint8_t *buffer, FirstAccess &first, std::vector<uint8_t> sent,
                   std::vector<uint8_t> received, std::vector<sim::Wait> waits, double duration_ms)
{
    SeenCall seen;
    seen.known = true;
    seen.request = std::move(first.request);
    seen.sent = std::move(sent);
    seen.received = std::move(received);
    seen.waits = std::move(waits);
    seen.result = result;
    std::memcpy(seen.buffer, buffer, sizeof seen.buffer);
    seen.us = uint32_t(duration_ms * 1000 + 0.5);
    note_end_time(seen);
    return seen;
}

// The options, resolved once into what the run and each of its sinks need.
struct RunPlan {
    std::vector<uint8_t> request;
    unsigned long total = 1;  // calls to make; with `endless`, until interrupted
    bool endless = false;
    bool hardware = false;
    bool progress = false;     // the progress line on stderr
    bool pick_recorded = false; // one call over a recording: the entry recorded for its request
    bool report = false;       // the full report of one call: one call without --repeat or --json
    bool json = false;         // a JSON object a call, and the summary as one
    bool soak = false;         // a line for each failing call (or each call's JSON object), the summary
    std::string library;       // as named in the words about a call
    std::string replayed;      // --repeat 0 over this recording: said when its calls are all replayed
};

RunPlan resolve(const Options &o, const Rehearsal &r)
{
    RunPlan plan;
    plan.request = o.request;
    plan.hardware = o.hardware;
    plan.progress = show_progress(o);
    plan.report = o.repeat < 0 && !o.json;
    plan.soak = !plan.report;
    plan.json = o.json;
    plan.library = o.library;
    // One call without --repeat, else N; --repeat 0 over a recording replays its entries, and
    // otherwise runs until interrupted.
    plan.endless = o.repeat == 0 && !r.script.recording;
    plan.total = o.repeat < 0 ? 1 : o.repeat == 0 ? r.script.rules.size() : (unsigned long)o.repeat;
    plan.pick_recorded = r.script.recording && o.repeat < 0;
    if (o.repeat == 0 && !plan.endless)
        plan.replayed = o.device;
    return plan;
}

// One call as it ended, handed to each sink: its record, what crossed the bus, its entry's makings.
struct EndedCall {
    CallRecord record;
    const sim::Bus *bus = nullptr; // the call's own, still there; nullptr on the real ports
    std::vector<sim::BusEvent> trace;
    SeenCall seen;
};

// The single call's full report: the device, the bytes each way as the bus saw them, the outcome.
void report_call(const RunPlan &plan, const EndedCall &ended)
{
    const CallRecord &call = ended.record;
    if (plan.hardware)
        std::printf("%-9s hardware at 0x278\n", "device");
    else if (!call.bus_seen) // a library that answers from a device of its own: no bus was seen
        std::printf("%-9s the library's own (%s)\n", "device", plan.library.c_str());
    else
        std::printf("%-9s simulated, %s\n", "device", call.answered.c_str());
    print_length_wrap(plan.request);
    if (call.bus_seen)
        print_trace(*ended.bus);
    print_outcome(call.result, call.buffer.data(), plan.request, call.received, call.bus_seen);
}

// A soak's line for a call: its JSON object, or the text line of a failing call. False where stdout is gone.
bool print_call(const RunPlan &plan, const CallRecord &call)
{
    if (plan.json)
        std::printf("%s\n", call_json(call).c_str());
    else if (call.result != KESTRO_OK)
        std::printf("call %lu: result %d: %s (%s)\n", call.call, int(call.result), result_meaning(call.result),
                    call.answered.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The soak's summary, text or JSON, the progress line stepping aside; a second interrupt waits for it.
void print_summary(const RunPlan &plan, const Soak &soak, double seconds, Progress &progress)
{
    interrupt::plan.writing.store(true);
    hook::at_summary();
    progress.hold();
    if (plan.json)
        std::printf("%s\n", soak.json(seconds, interrupt::interrupted()).c_str());
    else
        soak.print(stdout, seconds, interrupt::interrupted());
    progress.release();
}

// A run: the exchange call after call on one device, whose rules and recordings move on call by
// call, one call or a million. Each call ends as one record that each sink the plan asks for takes:
// the files (the recording, the dump, the failing calls'), the single call's report, a soak's line
// for it and its summary. Ctrl-C ends the run after the call under way; a second one pulls the
// device from the bus, and that call, cut short, is dropped. A closed stdout ends it after the call
// under way too.
Run run(const RunPlan &plan, const Rehearsal &rehearsal, fm_kestro_fn fm_kestro, Outputs &outputs)
{
    sim::Device device(rehearsal.script);
    device.on_notice = [](const std::string &line) { std::fprintf(stderr, "kestro: %s\n", line.c_str()); };
    if (plan.pick_recorded)
        pick_recorded_call(rehearsal, plan.request, device);
    Progress progress(plan.progress, plan.hardware ? nullptr : &device);
    hook::watch(&progress);
    unsigned long k = 0;
    FirstAccess first;
    device.on_wait = [&k, &first](unsigned wait) {
        first.at_wait();
        hook::at_wait(k, wait);
    };
    interrupt::plan.unplug = plan.hardware ? nullptr : &device.unplugged;
    Soak soak;
    Run out;
    const auto run_start = std::chrono::steady_clock::now();
    const auto seconds_since = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t - run_start).count();
    };
    for (k = 1; (plan.endless || k <= plan.total) && !out.stdout_lost; ++k) {
        hook::before_call(k);
        if (plan.soak && interrupt::interrupted()) // one call without --repeat is made, and reported
            break;
        EndedCall ended;
        CallRecord &call = ended.record;
        call.call = k;
        call.request = plan.request;
        call.buffer.assign(KESTRO_BUFFER_SIZE, 0);
        call.buffer[0] = uint8_t(plan.request.size());
        std::memcpy(call.buffer.data() + 1, plan.request.data(), plan.request.size());
        std::unique_ptr<sim::Bus> bus(plan.hardware ? nullptr : new sim::Bus(device));
        ended.bus = bus.get();
        progress.call_started(k);
        if (outputs.wants_seen())
            first.expect(call.buffer.data());
        const auto start = std::chrono::steady_clock::now();
        call.result = fm_kestro(call.buffer.data());
        call.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (bus) {
            call.bus_seen = bus->accesses() != 0;
            call.sent = bus->written();
            call.received = bus->read();
            ended.trace = bus->trace();
        }
        call.waits = device.take_waits();
        progress.call_ended();
        call.start_s = seconds_since(start);
        if (device.unplugged.load()) { // cut short by a second interrupt: not a call the device answered
            outputs.record.drop_cut_call();
            out.cut = k;
            break;
        }
        call.answered = plan.hardware ? "hardware at 0x278"
                        : call.bus_seen ? answered(rehearsal, device)
                                        : "the library's own device, " + plan.library;
        out.bus_seen = out.bus_seen || call.bus_seen;
        out.calls = k;
        out.result = call.result;
        if (outputs.wants_seen() && call.bus_seen)
            ended.seen = seen_call(call.result, call.buffer.data(), first, call.sent, call.received, call.waits,
                                   call.duration_ms);
        // The sinks, each taking the call as it ended.
        if (plan.soak)
            soak.add(call);
        outputs.call_ended(k, call.result, std::move(ended.trace), std::move(ended.seen));
        if (plan.report) {
            progress.hold(); // the report goes where the progress line was
            report_call(plan, ended);
            progress.release();
        }
        if (plan.soak) {
            interrupt::plan.writing.store(true);
            progress.hold();
            out.stdout_lost = !print_call(plan, call);
            progress.release();
            interrupt::write_done();
            progress.set_run(soak.progress(plan.endless ? 0 : long(plan.total)));
        }
    }
    if (plan.soak) {
        print_summary(plan, soak, seconds_since(std::chrono::steady_clock::now()), progress);
        out.result = soak.exit_status();
    }
    hook::watch(nullptr);
    interrupt::plan.unplug = nullptr;
    if (!plan.replayed.empty() && plan.total == 0)
        std::fprintf(stderr, "kestro: --repeat 0 made no call: the recording %s holds none\n", plan.replayed.c_str());
    else if (!plan.replayed.empty() && out.calls == plan.total)
        std::fprintf(stderr, "kestro: --repeat 0 ended with the recording %s: its %lu call%s replayed\n",
                     plan.replayed.c_str(), plan.total, plan.total == 1 ? "" : "s");
    return out;
}

// The file the recorder adds each call to: --record's, or a scratch one beside --failed-record's
// where kestro does not write the entries itself.
std::string recording_path(const Options &o)
{
    return !o.record.empty() || o.failed_record.empty() || entries_in_kestro(o) ? o.record
                                                                                : o.failed_record + ".partial";
}

// Everything checked before the exchange: the device, the files, the library. 0 where the run may
// go ahead, else the exit status, its line said.
int prepare(Options &o, Rehearsal &rehearsal, fm_kestro_fn &fm_kestro)
{
    std::string error;
    // With --hardware the ports come first; under sudo kestro then goes back to the invoking user
    // before it loads the library or opens any file.
    if (o.hardware && !open_device_ports(error))
        return refuse(error, EXIT_UNAVAILABLE);
    if (!o.scenario.empty() && !(error = set_scenario(o, rehearsal)).empty())
        return usage_error(error);
    if (!o.device.empty() && !(error = set_script(o, rehearsal)).empty())
        return refuse(error, EXIT_USAGE);
    // Every output by its row's rules, all before anything is sent: where it may go, that no two
    // files are one and what it may add to (64), then that it can be written (its row's status).
    for (const OptionRow &row : option_rows()) {
        if (!(row.rules & OUTPUT) || (o.*row.file).empty())
            continue;
        const std::string &path = o.*row.file, option = std::string("--") + row.name;
        const std::string kind = std::string(row.noun) + " goes to a file of its own";
        if (!(error = files::check_place(option.c_str(), path, kind.c_str())).empty() ||
            ((row.rules & SAVE_FILE) && !(error = check_vcd(option.c_str(), path)).empty()))
            return refuse(error, EXIT_USAGE);
    }
    o.library_given = !o.library.empty();
    if (o.library.empty())
        o.library = default_library_path(recording_path(o).empty() ? "" : "recorder");
    if (!(error = check_collisions(o)).empty())
        return refuse(error, EXIT_USAGE);
    for (const OptionRow &row : option_rows())
        if ((row.rules & RECORDING) && !(o.*row.file).empty() &&
            !(error = check_record((std::string("--") + row.name).c_str(), o.*row.file)).empty())
            return refuse(error, EXIT_USAGE);
    for (const OptionRow &row : option_rows()) {
        if ((row.rules & OUTPUT) && !(o.*row.file).empty() &&
            !(error = files::check_writable(o.*row.file, (row.rules & REPLACED) != 0)).empty())
            return refuse("cannot write " + error, row.unwritable);
    }
    if (!recording_path(o).empty())
        set_environment("KESTRO_RECORD", recording_path(o)); // read by the recorder library
    if (!o.hardware && !(error = sim::trap_missing()).empty())
        return refuse(error, EXIT_UNAVAILABLE);
    fm_kestro = load_kestro(o.library, error);
    if (fm_kestro == nullptr)
        return refuse("cannot load the library: " + error, EXIT_UNAVAILABLE);
    return 0;
}

// After the run: what was asked and not done, the files put in place, an interrupt said; the exit status.
int conclude(const Options &o, const Run &done, Outputs &outputs)
{
    std::fflush(stdout);
    // A library with a device of its own (the simulator) never touched the simulated bus: what was
    // asked of that bus did nothing, and is said rather than dropped.
    if (!o.hardware && done.calls != 0 && !done.bus_seen && (!o.scenario.empty() || !o.device.empty() || !o.vcd.empty())) {
        const std::string unused = !o.scenario.empty() ? "--scenario " + o.scenario
                                   : !o.device.empty() ? "--device " + o.device
                                                       : "--vcd " + o.vcd;
        outputs.dump.discard();
        std::fprintf(stderr, "kestro: %s did nothing: %s answered from a device of its own, not the simulated bus%s\n",
                     unused.c_str(), o.library.c_str(), o.vcd.empty() ? "" : ", and no dump was written");
        return report_written(EXIT_USAGE);
    }
    // The recorder adds each call it makes; where a whole call added nothing, the file cannot be
    // written, or the library is another.
    const std::string recording = recording_path(o);
    if (outputs.scratch)
        std::remove(recording.c_str());
    if (!recording.empty() && done.calls != 0 && !outputs.record.grew() && !outputs.scratch) {
        errno = 0;
        if (!outputs.record.writable())
            return cannot_write(recording, reason_now(), done.result);
        std::fprintf(stderr, "kestro: %s recorded nothing in %s: --record needs the recorder library\n",
                     o.library.c_str(), recording.c_str());
        return report_written(EXIT_USAGE);
    }
    if (outputs.dump.is_open())
        if (const std::string failed = outputs.dump.close(); !failed.empty())
            return cannot_write(failed, outputs.dump.reason(), done.result);
    if (const std::string failed = outputs.failed.close(done.calls); !failed.empty())
        return cannot_write(failed, outputs.failed.reason(), done.result);
    if (done.stdout_lost)
        return report_written(done.result);
    if (!interrupt::interrupted())
        return report_written(done.result);
    std::string kept = o.vcd.empty() ? "" : "the dump " + o.vcd;
    if (!o.record.empty() && files::identify(o.record).exists)
        kept += (kept.empty() ? "" : " and ") + std::string("the recording ") + o.record;
    const std::string how = done.cut == 0 ? "after the call under way"
                                          : "twice: call " + std::to_string(done.cut) + ", cut short, is dropped";
    std::fprintf(stderr, "kestro: interrupted %s; kept %s\n", how.c_str(), kept.empty() ? "the report" : kept.c_str());
    return report_written(interrupt::EXIT_INTERRUPTED);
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
    Rehearsal rehearsal;
    fm_kestro_fn fm_kestro = nullptr;
    if (const int refused = prepare(o, rehearsal, fm_kestro); refused != 0)
        return refused;
    Outputs outputs;
    if (!recording_path(o).empty())
        outputs.record.start(recording_path(o));
    outputs.scratch = o.record.empty() && !recording_path(o).empty();
    outputs.in_kestro = entries_in_kestro(o);
    std::string unwritable = !o.vcd.empty() && !outputs.dump.open(o.vcd) ? o.vcd : "";
    if (unwritable.empty())
        unwritable = outputs.failed.open(o.failed_record, o.failed_vcd, unsigned(o.before));
    if (!unwritable.empty())
        return refuse("cannot write " + unwritable + ": " + std::strerror(errno) + " (for " + unwritable +
                          ".partial, where the dump grows until it is whole)", EXIT_CANTCREAT);
    interrupt::install();
    const Run done = run(resolve(o, rehearsal), rehearsal, fm_kestro, outputs);
    interrupt::plan.writing.store(true); // a second interrupt from here on waits for the files
    return conclude(o, done, outputs);
}
