// outputs.h - the files a run leaves, each taking every call as it ends and kept whole: the
// recording, which the recorder library adds to and kestro cuts back to whole calls, and the dump
// with its GTKWave save file, written beside and put in place whole.
#ifndef KESTRO_OUTPUTS_H
#define KESTRO_OUTPUTS_H

#include "bus.h"
#include "entry.h"
#include "vcd.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// --record's file: never removed where it was there before the run, never cut below its size then.
class RecordingFile {
public:
    void start(const std::string &path); // before the first call; also tells the interrupt plan
    void mark_whole();                   // its size now holds whole calls only: each call's entry
                                         // is in (start() marks the size before the first)
    void drop_cut_call();                // back to that size: the call under way was cut short
    bool grew() const;                   // a whole call was added since the start
    bool writable() const;               // it can be added to (a file made to find out is removed)
    std::string call_entry() const;      // what the call just ended added: its entry
    void forget_call();                  // back to the size before it: a scratch recording stays small
    const std::string &path() const { return path_; }

private:
    std::string path_;
    long at_start_ = -1, whole_ = -1; // sizes; -1 where it was not there
};

// --vcd's dump, written call by call to FILE.partial beside it, then put in place with its save file.
class DumpFile {
public:
    ~DumpFile();          // a dump not closed is dropped: FILE.vcd keeps what it held
    bool open(const std::string &vcd);
    void add(const std::vector<sim::BusEvent> &call);
    // A call of a run kept apart from its other calls (sim::VcdWriter): marked with its number, and
    // the calls not kept before it, and after the last, told.
    void add(const std::vector<sim::BusEvent> &call, unsigned long number);
    void gap(const std::string &what);
    void note(const std::string &what);
    // The closing pulse, then FILE.vcd and FILE.gtkw put in place; "" or the file that failed.
    std::string close();
    void discard();
    bool is_open() const { return file_ != nullptr; }
    std::string reason() const; // the system's words for why close() failed

private:
    std::string vcd_, partial_;
    int error_ = 0;
    std::FILE *file_ = nullptr;
    std::unique_ptr<sim::VcdWriter> writer_;
};

// --failed-record and --failed-vcd: only the failing calls, each with up to `before` calls before
// it, as a logic analyser's pre-trigger keeps them; a comment line marks each gap in the recording,
// the one after the last kept call too.
// Each file grows by whole calls and replays or decodes as it is.
class FailedCalls {
public:
    // "" where each file asked for may be written, else the file that cannot.
    std::string open(const std::string &record, const std::string &vcd, unsigned before);
    bool wanted() const { return !record_.empty() || dump_.is_open(); }
    // Call `call` has ended: its recording entry ("" without a recording), or what kestro saw of it
    // to write one from should it be kept, and what crossed the bus.
    void call_ended(unsigned long call, bool failed, const std::string &entry, SeenCall seen,
                    std::vector<sim::BusEvent> trace);
    // The run has ended after `calls` whole calls: the gap after the last kept call is marked.
    std::string close(unsigned long calls); // "" or the file that failed
    std::string reason() const; // the system's words for why that file failed
    void discard() { dump_.discard(); }

private:
    struct Call {
        unsigned long number;
        std::string entry;
        SeenCall seen; // formatted into its entry only when the call is kept
        std::vector<sim::BusEvent> trace;
    };
    std::string head() const;                      // the recording's first line, where the file is new
    std::string gap(unsigned long last_left) const; // the comment on the calls after written_, to last_left
    std::string record_;
    DumpFile dump_;
    unsigned before_ = 0;
    std::deque<Call> ring_;
    unsigned long written_ = 0; // the last call written
    bool record_failed_ = false;
    unsigned long ended_ = 0;     // the last call that ended, kept or not
    uint64_t run_start_ns_ = 0;   // the run's first port access, on the bus's clock
    bool run_started_ = false;
    int record_error_ = 0;
};

// The GTKWave save file beside a dump: its name with the last extension replaced by .gtkw
// (bus.vcd: bus.gtkw), or .gtkw added where it has none.
std::string gtkw_of(const std::string &vcd);
constexpr char GTKW_HEAD[] = "[*] the Kestro bus as kestro --vcd wrote it";

#endif
