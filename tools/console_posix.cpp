// console_posix.cpp - SIGINT, SIGTERM and SIGHUP, the terminal test and the progress ticker on Linux.
#include "interrupt.h"

#include "files.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace interrupt {

namespace {
void on_signal(int)
{
    on_interrupt();
}
} // namespace

void install()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed stdout is an error of the write (EPIPE), which ends the run after its call whole.
    signal(SIGPIPE, SIG_IGN);
}

bool deliver(const char *event)
{
    static const struct {
        const char *name;
        int signal;
    } events[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"KILL", SIGKILL}};
    for (const auto &e : events)
        if (std::strcmp(event, e.name) == 0)
            return raise(e.signal) == 0;
    return false;
}

void end_now()
{
    const long whole = plan.record_whole.load();
    if (plan.record != nullptr) {
        if (whole < 0)
            unlink(plan.record); // made by the call under way
        else
            files::truncate_to(plan.record, whole);
    }
    _exit(EXIT_INTERRUPTED);
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

} // namespace interrupt

// The progress ticker, a thread of its own.
#include "progress.h"

#include <thread>

void *start_ticker(Progress *progress, std::atomic<bool> *stop)
{
    return new std::thread([progress, stop] {
        while (!stop->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (!stop->load())
                progress->tick();
        }
    });
}

void stop_ticker(void *ticker)
{
    auto *thread = static_cast<std::thread *>(ticker);
    thread->join();
    delete thread;
}
