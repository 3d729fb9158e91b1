// console_win32.cpp - Ctrl-C, Ctrl-Break and the console's close, the terminal test and the progress ticker on Windows.
#include "interrupt.h"

#include "files.h"

#include <windows.h>

#include <io.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace interrupt {

namespace {
DWORD g_main_thread = 0;
HANDLE g_handled = nullptr; // set each time the handler has taken an event, for deliver to wait on

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    on_interrupt();
    SetEvent(g_handled);
    // Windows ends the process as soon as the handler of a close returns: the console's thread
    // waits here instead, while the run ends its call and its files, and ends the process itself.
    if (event == CTRL_CLOSE_EVENT && GetCurrentThreadId() != g_main_thread)
        Sleep(INFINITE);
    return TRUE;
}
} // namespace

void install()
{
    g_main_thread = GetCurrentThreadId();
    g_handled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_control, TRUE);
}

// Ctrl-C and Ctrl-Break are sent to this console as a keypress would send them, so that the handler
// runs on the console's own thread, as on Windows; this thread waits until it has run, so that the
// event lands where the test put it. An event the console will not send (Wine 8 sends Ctrl-C only,
// and only where the process has a console) and the close, which no program can send to its own
// console, are handed to the handler by a direct call, and said so on stderr.
bool deliver(const char *event)
{
    static const struct {
        const char *name;
        DWORD event;
        bool sendable;
    } events[] = {{"C", CTRL_C_EVENT, true}, {"BREAK", CTRL_BREAK_EVENT, true}, {"CLOSE", CTRL_CLOSE_EVENT, false}};
    for (const auto &e : events) {
        if (std::strcmp(event, e.name) != 0)
            continue;
        if (e.sendable && GenerateConsoleCtrlEvent(e.event, 0)) {
            // A bound, not a pace: the handler runs at once where the console sends at all.
            if (WaitForSingleObject(g_handled, 60000) == WAIT_OBJECT_0)
                return true;
            std::fprintf(stderr, "kestro_hooked: %s: sent to the console, and no handler ran\n", e.name);
            std::exit(70);
        }
        std::fprintf(stderr, "kestro_hooked: %s: %s, so handed to the handler directly\n", e.name,
                     e.sendable ? "the console would not send it" : "no program can send it");
        return on_control(e.event) == TRUE;
    }
    if (std::strcmp(event, "KILL") == 0)
        TerminateProcess(GetCurrentProcess(), 9);
    return false;
}

void end_now()
{
    const long whole = plan.record_whole.load();
    if (plan.record != nullptr) {
        if (whole < 0)
            DeleteFileA(plan.record); // made by the call under way
        else
            files::truncate_to(plan.record, whole);
    }
    ExitProcess(EXIT_INTERRUPTED);
}

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

} // namespace interrupt

// The progress ticker, a Win32 thread: MinGW's win32 thread model has no std::thread.
#include "progress.h"

namespace {
struct Ticker {
    Progress *progress;
    std::atomic<bool> *stop;
    HANDLE thread;
};

DWORD WINAPI tick_on(LPVOID arg)
{
    Ticker &t = *static_cast<Ticker *>(arg);
    while (!t.stop->load()) {
        Sleep(250);
        if (!t.stop->load())
            t.progress->tick();
    }
    return 0;
}
} // namespace

void *start_ticker(Progress *progress, std::atomic<bool> *stop)
{
    auto *t = new Ticker{progress, stop, nullptr};
    DWORD id;
    t->thread = CreateThread(nullptr, 0, tick_on, t, 0, &id);
    return t;
}

void stop_ticker(void *ticker)
{
    auto *t = static_cast<Ticker *>(ticker);
    if (t->thread != nullptr) {
        WaitForSingleObject(t->thread, INFINITE);
        CloseHandle(t->thread);
    }
    delete t;
}
