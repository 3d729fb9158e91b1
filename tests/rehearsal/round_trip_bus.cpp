// round_trip_bus.cpp - runs examples/host.c with a scripted device behind the trapping port bus
// in its process, so that the library it loads meets a device on the ports.
//   round_trip_bus DEVICE_SCRIPT [HOST ARGS...]
#include "bus.h"
#include "script.h"

#include <cstdio>

extern "C" int host_main(int argc, char **argv); // examples/host.c's main

int main(int argc, char **argv)
{
    sim::Script script;
    std::string error;
    if (argc < 2 || !sim::load_script(argv[1], script, error)) {
        std::fprintf(stderr, "round_trip_bus: %s\n", argc < 2 ? "usage: round_trip_bus DEVICE_SCRIPT" : error.c_str());
        return 64;
    }
    sim::Device device(script);
    sim::Bus bus(device);
    return host_main(argc - 1, argv + 1);
}
