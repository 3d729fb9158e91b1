// progress.h - one line on stderr that a ticker rewrites four times a second during long work: the
// run's calls and results so far, and, within a call that has waited over a second, its wait and reads.
#ifndef KESTRO_PROGRESS_H
#define KESTRO_PROGRESS_H

#include "device.h"

#include <atomic>
#include <chrono>
#include <string>

class Progress {
public:
    // Off: nothing at all. device: the simulated one whose waits are shown, or nullptr.
    Progress(bool on, const sim::Device *device);
    ~Progress(); // stops the ticker and clears the line
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void set_run(const std::string &line); // the run so far, between calls
    void call_started(unsigned long call);
    void call_ended();
    // Around a line on stdout: the progress line steps aside, and comes back at the next tick.
    void hold();
    void release();

    void tick(); // the ticker's work; public for the platform's thread
    // The line as a tick `in_call` seconds into the call under way draws it; waits its turn.
    void draw(double in_call);

private:
    void clear_line();
    void show(double in_call); // with the lock held; lets it go
    bool on_;
    const sim::Device *device_;
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT; // a spin lock: MinGW's win32 threads have no std::mutex
    std::atomic<bool> stop_{false};
    std::string run_;
    unsigned long call_ = 0;
    bool in_call_ = false;
    std::chrono::steady_clock::time_point call_start_;
    std::size_t shown_ = 0; // characters on the line now
    void *ticker_ = nullptr;
};

// The platform's ticker: calls progress->tick() every 250 ms until stop is set; stop_ticker joins it.
void *start_ticker(Progress *progress, std::atomic<bool> *stop);
void stop_ticker(void *ticker);

#endif
