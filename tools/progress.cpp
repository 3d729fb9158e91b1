// progress.cpp - the progress line: carriage return and blanks, which every console understands.
#include "progress.h"

#include <cstdio>

Progress::Progress(bool on, const sim::Device *device) : on_(on), device_(device)
{
    if (on_)
        ticker_ = start_ticker(this, &stop_);
}

Progress::~Progress()
{
    if (!on_)
        return;
    stop_.store(true);
    stop_ticker(ticker_);
    hold();
    busy_.clear();
}

void Progress::hold()
{
    if (!on_)
        return;
    while (busy_.test_and_set())
        ;
    clear_line();
}

void Progress::release()
{
    if (on_)
        busy_.clear();
}

void Progress::set_run(const std::string &line)
{
    if (!on_)
        return;
    while (busy_.test_and_set())
        ;
    run_ = line;
    busy_.clear();
}

void Progress::call_started(unsigned long call)
{
    if (!on_)
        return;
    while (busy_.test_and_set())
        ;
    call_ = call;
    in_call_ = true;
    call_start_ = std::chrono::steady_clock::now();
    busy_.clear();
}

void Progress::call_ended()
{
    if (!on_)
        return;
    while (busy_.test_and_set())
        ;
    in_call_ = false;
    busy_.clear();
}

void Progress::clear_line()
{
    if (shown_ != 0)
        std::fprintf(stderr, "\r%*s\r", int(shown_), "");
    std::fflush(stderr);
    shown_ = 0;
}

void Progress::tick()
{
    if (busy_.test_and_set())
        return; // a line on stdout is being written; the next tick comes soon
    show(std::chrono::duration<double>(std::chrono::steady_clock::now() - call_start_).count());
}

void Progress::draw(double in_call)
{
    if (!on_)
        return;
    while (busy_.test_and_set())
        ;
    show(in_call);
}

void Progress::show(double in_call)
{
    std::string line = run_;
    if (in_call_ && in_call > 1.0) {
        char text[96];
        if (device_ != nullptr)
            std::snprintf(text, sizeof text, "call %lu: wait %u, %u status reads", call_, device_->live_wait(),
                          device_->live_reads());
        else
            std::snprintf(text, sizeof text, "call %lu: %.1f s", call_, in_call);
        line += (line.empty() ? "" : "; ") + std::string(text);
    }
    const std::size_t blanks = shown_ > line.size() ? shown_ - line.size() : 0;
    if (!line.empty())
        shown_ = line.size();
    busy_.clear();
    // Written with the lock let go: where stderr blocks (a full pipe, a paused terminal), the run
    // goes on, and only this thread waits.
    if (!line.empty()) {
        std::fprintf(stderr, "\r%s%*s", line.c_str(), int(blanks), "");
        std::fflush(stderr);
    }
}
