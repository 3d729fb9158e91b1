// options.h - kestro's command line: what to send, to which device, and which files to leave.
#ifndef KESTRO_OPTIONS_H
#define KESTRO_OPTIONS_H

#include "device.h"

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    std::vector<uint8_t> request; // command code first, 1 to 255 bytes
    std::string scenario;         // --scenario NAME; "" for none
    std::string device;           // --device FILE
    bool hardware = false;
    std::string record, library, vcd;
    std::string failed_record, failed_vcd; // --failed-record, --failed-vcd: the failing calls alone
    unsigned long before = 3;              // --before K: the calls kept before each failing one
    bool library_given = false; // --library named it; else the default beside kestro
    long repeat = -1; // --repeat N: -1 for one call and its full report; 0 until interrupted
    bool json = false;
    enum class Progress { Auto, On, Off } progress = Progress::Auto; // Auto: where stderr is a terminal
};

inline const sim::Bounds REPEATS{"--repeat", "N", 0, 1000000000}; // 0: until interrupted
inline const sim::Bounds BEFORE{"--before", "K", 0, 1000};         // the failing calls' pre-trigger
constexpr std::size_t MOST_REQUEST_BYTES = 255;                  // N counts them in one byte

enum class Parsed { Run, Help, Version, Bad };

// GNU conventions: --name VALUE and --name=VALUE, -- ends the options. On Bad, error is the one
// line that says what is wrong.
Parsed parse_options(int argc, char **argv, Options &out, std::string &error);

// The --help text, its bounds taken from where the readers take them.
std::string usage();

#endif
