// outputs.cpp - the recording cut back by size, the dump replaced whole.
#include "outputs.h"

#include "files.h"
#include "interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// "call 7 is not kept here", "calls 3 to 9 are not kept here"
std::string not_kept(unsigned long first, unsigned long last)
{
    return first == last ? "call " + std::to_string(first) + " is not kept here"
                         : "calls " + std::to_string(first) + " to " + std::to_string(last) + " are not kept here";
}

// -1 stands for no file, which keeps a missing recording apart from an empty one of size 0; the
// code below relies on that difference.
long file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

} // namespace

void RecordingFile::start(const std::string &path)
{
    path_ = path;
    at_start_ = whole_ = file_size(path);
    // The plan keeps a pointer into path_, not a copy, so path_ must stay unchanged and alive for
    // as long as the plan may be used.
    interrupt::plan.record = path_.c_str();
    interrupt::plan.record_whole.store(whole_);
}

// Moves the cut-back point to the file's present end, so what was added up to now survives
// drop_cut_call and forget_call. at_start_ stays put, as grew() measures the whole run.
void RecordingFile::mark_whole()
{
    whole_ = file_size(path_);
    interrupt::plan.record_whole.store(whole_);
}

void RecordingFile::drop_cut_call()
{
    if (path_.empty() || file_size(path_) == whole_)
        return;
    if (whole_ < 0) // made by the call cut short: as it was, not there
        std::remove(path_.c_str());
    else
        files::truncate_to(path_.c_str(), whole_);
}

bool RecordingFile::grew() const
{
    return file_size(path_) > at_start_;
}

// Reads what the file gained since the last mark, so it has to run before mark_whole moves whole_
// to the end; after that it would return nothing.
std::string RecordingFile::call_entry() const
{
    std::string text;
    std::FILE *file = std::fopen(path_.c_str(), "rb");
    const long from = whole_ < 0 ? 0 : whole_;
    if (file != nullptr && std::fseek(file, from, SEEK_SET) == 0) {
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
            text.append(block, n);
    }
    if (file != nullptr)
        std::fclose(file);
    if (text.compare(0, 9, "recording") == 0) // a new file's first line, not the call's
        text.erase(0, text.find('\n') + 1);
    return text;
}

// Unlike drop_cut_call, this leaves a file in place that did not exist at the last mark.
void RecordingFile::forget_call()
{
    if (file_size(path_) > whole_ && whole_ >= 0)
        files::truncate_to(path_.c_str(), whole_);
}

// Append mode tests for writing without touching what is there, but it creates a missing file.
// That one is removed again only if it was absent at start() and is still empty.
bool RecordingFile::writable() const
{
    std::FILE *probe = std::fopen(path_.c_str(), "ab");
    if (probe == nullptr)
        return false;
    std::fclose(probe);
    if (at_start_ < 0 && file_size(path_) == 0)
        std::remove(path_.c_str()); // made by the probe alone
    return true;
}

// Only a dot after the last slash counts as an extension: "a/run.vcd" gives "a/run.gtkw", while
// "out.d/run" gives "out.d/run.gtkw".
std::string gtkw_of(const std::string &vcd)
{
    const size_t dot = vcd.rfind('.'), slash = vcd.find_last_of("/\\");
    return (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? vcd.substr(0, dot) : vcd) +
           ".gtkw";
}

DumpFile::~DumpFile()
{
    discard();
}

bool DumpFile::open(const std::string &vcd)
{
    vcd_ = vcd;
    partial_ = vcd + ".partial";
    file_ = std::fopen(partial_.c_str(), "w");
    if (file_ != nullptr)
        writer_.reset(new sim::VcdWriter(file_));
    return file_ != nullptr;
}

void DumpFile::add(const std::vector<sim::BusEvent> &call)
{
    if (file_ != nullptr)
        writer_->add(call);
}

void DumpFile::add(const std::vector<sim::BusEvent> &call, unsigned long number)
{
    if (file_ != nullptr)
        writer_->add(call, number);
}

void DumpFile::gap(const std::string &what)
{
    if (file_ != nullptr)
        writer_->gap(what);
}

void DumpFile::note(const std::string &what)
{
    if (file_ != nullptr)
        writer_->note(what);
}

namespace {

// The system's words for an errno kept at a failure; 0 where the system set none (Windows' own
// calls set no errno).
std::string reason_of(int error)
{
    return error != 0 ? std::strerror(error) : "the system gave no reason";
}

} // namespace

std::string DumpFile::reason() const
{
    return reason_of(error_);
}

// Needs a dump that is open. Returns "" on success, else the path of the file that failed, with
// its errno kept for reason(). When only the save file fails, the finished dump is already in
// place and stays.
std::string DumpFile::close()
{
    const uint64_t end = writer_->finish();
    errno = 0;
    const bool whole = std::fclose(file_) == 0;
    // fclose releases the stream even when it fails, so the pointer is cleared at once; discard()
    // would otherwise close it a second time.
    file_ = nullptr;
    if (!whole || !files::replace(partial_, vcd_)) {
        // Taken before std::remove, which may set errno itself.
        error_ = errno;
        std::remove(partial_.c_str());
        return vcd_;
    }
    const std::string gtkw = gtkw_of(vcd_), gtkw_partial = gtkw + ".partial";
    errno = 0;
    std::FILE *out = std::fopen(gtkw_partial.c_str(), "w");
    if (out != nullptr)
        sim::write_gtkw(out, vcd_, end);
    if (out == nullptr || std::fclose(out) != 0 || !files::replace(gtkw_partial, gtkw)) {
        error_ = errno;
        std::remove(gtkw_partial.c_str());
        return gtkw;
    }
    return "";
}

void DumpFile::discard()
{
    if (file_ == nullptr)
        return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(partial_.c_str());
}

// Returns the path that could not be opened, or "". With no vcd the dump stays closed, and add,
// gap and note then do nothing.
std::string FailedCalls::open(const std::string &record, const std::string &vcd, unsigned before)
{
    record_ = record;
    before_ = before;
    if (!vcd.empty() && !dump_.open(vcd))
        return vcd;
    return "";
}

void FailedCalls::call_ended(unsigned long call, bool failed, const std::string &entry, SeenCall seen,
                             std::vector<sim::BusEvent> trace)
{
    ended_ = call;
    // The run's zero time comes from the first call that has a trace, kept or not, since that call
    // may have left the ring by the time one fails.
    if (!run_started_ && !trace.empty()) {
        run_start_ns_ = trace.front().first_ns;
        run_started_ = true;
    }
    ring_.push_back({call, entry, std::move(seen), std::move(trace)});
    if (!failed) {
        // One call enters at a time, so one pop is enough to hold the ring at before_ passing
        // calls. With before_ at 0 a passing call is dropped at once.
        if (ring_.size() > before_)
            ring_.pop_front();
        return;
    }
    // With before_ 3 and call 7 the first to fail, the ring holds 4 to 7, so calls 1 to 3 are left
    // out. If call 8 fails next, first_left is 8 and last_left 7: no gap.
    const unsigned long first_left = written_ + 1, last_left = ring_.front().number - 1;
    std::string text = head() + gap(last_left);
    if (last_left >= first_left && !ring_.front().trace.empty()) {
        char began[80];
        std::snprintf(began, sizeof began, "; call %lu began %.6f s after the run's first port access",
                      ring_.front().number, double(ring_.front().trace.front().first_ns - run_start_ns_) / 1e9);
        dump_.gap(not_kept(first_left, last_left) + began);
    }
    for (Call &kept : ring_) {
        text += "# call " + std::to_string(kept.number) + "\n" + (kept.seen.known ? entry_of(kept.seen) : kept.entry);
        dump_.add(kept.trace, kept.number);
    }
    // The calls as one write: a reader, an interrupt or a crash meets whole calls only.
    errno = 0;
    // Only the first failed append sets the error that reason() reports; later failing calls still
    // try to append.
    if (!record_.empty() && !files::append(record_, text) && !record_failed_) {
        record_failed_ = true;
        record_error_ = errno;
    }
    // Moving written_ up and emptying the ring together keeps a call from being written twice when
    // failures come close to each other.
    written_ = call;
    ring_.clear();
}

// The recording's error goes first, in the same order in which close() picks the path it returns.
std::string FailedCalls::reason() const
{
    return record_failed_ ? reason_of(record_error_) : dump_.reason();
}

// Looks at the disk each time, so the header goes only into a file that is not there yet; it must
// be asked before the append that creates it.
std::string FailedCalls::head() const
{
    return record_.empty() || files::identify(record_).exists
               ? ""
               : "recording  # the failing calls, each with the calls before it\n";
}

// Gives "" when nothing lies between the last written call and last_left, so callers can add it
// without a test.
std::string FailedCalls::gap(unsigned long last_left) const
{
    const unsigned long first_left = written_ + 1;
    if (last_left == first_left)
        return "# call " + std::to_string(first_left) + " is not kept here\n";
    if (last_left > first_left)
        return "# calls " + std::to_string(first_left) + " to " + std::to_string(last_left) + " are not kept here\n";
    return "";
}

std::string FailedCalls::close(unsigned long calls)
{
    // The calls after the last kept one are a gap too; a run with no failing call says so, and its
    // file replays to nothing.
    if (!record_.empty() && !record_failed_) {
        std::string text = head();
        // Zero calls need their own line: gap(0) is empty, and substr(2) on it would throw. For 5
        // passing calls, substr(2) drops the inner "# " and leaves "# no call failed: calls 1 to 5
        // are not kept here".
        if (written_ == 0 && calls == 0)
            text += "# no call was made, so none is kept here\n";
        else if (written_ == 0)
            text += "# no call failed: " + gap(calls).substr(2);
        else
            text += gap(calls);
        errno = 0;
        if (!text.empty() && !files::append(record_, text)) {
            record_failed_ = true;
            record_error_ = errno;
        }
    }
    // Leaves before the dump is closed, so after a failed recording no dump is put in place under
    // its final name here.
    if (record_failed_)
        return record_;
    if (written_ == 0)
        dump_.note("no call of the run's " + std::to_string(calls) + " failed: none is kept here");
    else if (written_ < calls)
        dump_.gap(not_kept(written_ + 1, calls) + ": the run ended with call " + std::to_string(calls));
    return dump_.is_open() ? dump_.close() : "";
}
