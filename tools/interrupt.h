// interrupt.h - Ctrl-C during a run: the first lets the call under way end and every file be kept;
// the second stops at once, leaving each file with whole entries only.
#ifndef KESTRO_INTERRUPT_H
#define KESTRO_INTERRUPT_H

#include <atomic>

namespace interrupt {

// What a second interrupt does, set up by the run. All of it is read from a signal handler (or
// Windows' console-control thread), hence atomics and plain pointers.
struct Plan {
    std::atomic<int> count{0};
    std::atomic<bool> *unplug = nullptr;    // the simulated device's plug: pulled, the call ends soon
    const char *record = nullptr;           // --record's file, cut back to its last whole call...
    std::atomic<long> record_whole{-1};     // ...this many bytes (-1: it was not there)
    std::atomic<bool> writing{false};       // a line or file is being written: the end waits for it
    std::atomic<bool> end_after_write{false};
};
extern Plan plan;

// SIGINT, SIGTERM and SIGHUP, or Ctrl-C, Ctrl-Break and the console's close.
void install();
// A test's event, by name, handed to the same entry the platform's handler is (INT, TERM, HUP on
// Linux; C, BREAK, CLOSE on Windows), or KILL, which ends the process there; false for another name.
bool deliver(const char *event);
bool interrupted();
// After a write that held `writing`: ends the run now where a second interrupt came meanwhile.
void write_done();
bool stderr_is_terminal();

// The platform parts: called from the handler, or by write_done.
void on_interrupt();
[[noreturn]] void end_now(); // cuts the recording back, exit status 130

constexpr int EXIT_INTERRUPTED = 130;

} // namespace interrupt

#endif
