// outputs.cpp - the recording cut back by size, the dump replaced whole.
#include "outputs.h"

#include "files.h"
#include "interrupt.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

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
    interrupt::plan.record = path_.c_str();
    interrupt::plan.record_whole.store(whole_);
}

void RecordingFile::call_begins()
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

std::string DumpFile::close()
{
    const uint64_t end = writer_->finish();
    const bool whole = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!whole || !files::replace(partial_, vcd_)) {
        std::remove(partial_.c_str());
        return vcd_;
    }
    const std::string gtkw = gtkw_of(vcd_), gtkw_partial = gtkw + ".partial";
    std::FILE *out = std::fopen(gtkw_partial.c_str(), "w");
    if (out != nullptr)
        sim::write_gtkw(out, vcd_, end);
    if (out == nullptr || std::fclose(out) != 0 || !files::replace(gtkw_partial, gtkw)) {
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
