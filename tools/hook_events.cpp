// hook_events.cpp - kestro_hooked, a test build: KESTRO_TEST_EVENTS lands events at chosen points,
// so that a test interrupts a run where it says, however fast or busy the machine is.
//
//   KESTRO_TEST_EVENTS="POINT=EVENT ..."
//   POINT: C (before call C), C:W (the first status read of call C's wait W), summary
//   EVENT: what the platform's handlers get (INT, TERM, HUP on Linux; C, BREAK, CLOSE on Windows),
//          KILL (the process dies there), TICK (the progress line drawn as a second into the call),
//          HARDWARE (from here on a second interrupt acts as on the real ports, where nothing
//          can cut a call short: it ends the run at once), or PULL (the folder KESTRO_TEST_PULL
//          names is moved away, to that name and .pulled, as a drive taken out mid-run: the files
//          in it can no longer be written)
// Several events at one point land in their order. A name it does not know ends the run (exit 70).
#include "hook.h"

#include "interrupt.h"
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace hook {

namespace {

struct Event {
    std::string point, name;
};

Progress *g_progress = nullptr;

const std::vector<Event> &events()
{
    static const std::vector<Event> parsed = [] {
        std::vector<Event> out;
        const char *text = std::getenv("KESTRO_TEST_EVENTS");
        std::istringstream words(text == nullptr ? "" : text);
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "kestro_hooked: %s: no POINT=EVENT\n", word.c_str());
                std::exit(70);
            }
            out.push_back({word.substr(0, equals), word.substr(equals + 1)});
        }
        return out;
    }();
    return parsed;
}

void land(const std::string &point)
{
    if (events().empty())
        return;
    for (const Event &e : events()) {
        if (e.point != point)
            continue;
        if (e.name == "TICK") {
            if (g_progress != nullptr)
                g_progress->draw(1.5);
        } else if (e.name == "HARDWARE") {
            interrupt::plan.unplug = nullptr;
        } else if (e.name == "PULL") {
            const char *folder = std::getenv("KESTRO_TEST_PULL");
            if (folder == nullptr || std::rename(folder, (std::string(folder) + ".pulled").c_str()) != 0) {
                std::fprintf(stderr, "kestro_hooked: PULL: KESTRO_TEST_PULL names no folder to move\n");
                std::exit(70);
            }
        } else if (!interrupt::deliver(e.name.c_str())) {
            std::fprintf(stderr, "kestro_hooked: %s: no such event here\n", e.name.c_str());
            std::exit(70);
        }
    }
}

} // namespace

void watch(Progress *progress)
{
    g_progress = progress;
}

void before_call(unsigned long call)
{
    land(std::to_string(call));
}

void at_wait(unsigned long call, unsigned wait)
{
    land(std::to_string(call) + ":" + std::to_string(wait));
}

void at_summary()
{
    land("summary");
}

} // namespace hook
