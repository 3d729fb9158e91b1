// simulate.cpp - the simulator flavour: the library's own transfer, stamp and waits, answered by the
// simulated device of a device script instead of the ports. No port instruction is executed.
#include "platform.h"
#include "port_link.h"
#include "script.h"

#include <cstdlib>

namespace {

// The script named by KESTRO_DEVICE, or Kestro.device beside the library. Without a usable one
// the device is silent, so every call ends as with no device at all (result 1, status 1).
sim::Device &device()
{
    static sim::Device device = [] {
        const char *named = std::getenv("KESTRO_DEVICE");
        const std::string path = named != nullptr && *named != '\0' ? named : library_folder() + "Kestro.device";
        sim::Script script;
        std::string error;
        if (!sim::load_script(path, script, error)) {
            say_once("simulator: " + error + "; the device stays silent (KESTRO_DEVICE names the script)");
            sim::Scenario silent;
            silent.line = sim::Scenario::Line::Silent;
            return sim::Device(silent);
        }
        return sim::Device(script);
    }();
    // A host whose requests leave its recording hears of it, as of every other trouble here.
    static const bool heard = [] {
        device.on_notice = [](const std::string &line) { say_once("simulator: " + line); };
        return true;
    }();
    (void)heard;
    return device;
}

} // namespace

uint8_t read_port(uint16_t port)
{
    if (port == DATA_PORT)
        return device().read_data();
    if (port == STATUS_PORT)
        return device().read_status();
    return 0xFF;
}

void write_port(uint16_t port, uint8_t value)
{
    if (port == DATA_PORT)
        device().write_data(value);
}
