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

// What holds for an option's value. Each row of the table names its rules; the checks before the
// exchange take them from there, and the tests run every rule over every row that names it.
enum Rule : unsigned {
    FILE_VALUE = 1u << 0, // its value is a file: never '-' nor empty, completed as a file name
    OUTPUT = 1u << 1,     // kestro writes it: a regular file or a new one in a folder that is there,
                          // writable before the exchange (else the row's exit status), never a file
                          // that another option names (by file identity, links followed)
    INPUT = 1u << 2,      // kestro reads it: no output may be it
    RECORDING = 1u << 3,  // it adds to a recording or a new file, never to a hand-written script
    SAVE_FILE = 1u << 4,  // a GTKWave save file goes beside it, and is an output as well
    REPLACED = 1u << 5,   // written beside as FILE.partial, then put in place whole
    BUS = 1u << 6,        // it needs the simulated bus: refused with --hardware
};

// One option as the user sees it, and its rules.
struct OptionRow {
    const char *name;             // "record", written --record
    char short_name;              // 'h' for -h, or 0
    const char *value;            // "FILE", or nullptr where it takes no value
    unsigned rules;               // Rule bits
    std::string Options::*file;   // the field that a FILE_VALUE row sets, else nullptr
    const char *noun;             // what its file holds, "the dump"; nullptr where no file
    int unwritable;               // an OUTPUT's exit status when it cannot be written, else 0
    std::string help;             // its --help lines ('\n' between them), bounds filled in
};
const std::vector<OptionRow> &option_rows();

// The exit statuses, each with what it means, as --help and the man page give them.
struct ExitStatus {
    const char *status;
    std::string meaning;
};
std::vector<ExitStatus> exit_statuses();

// GNU conventions: --name VALUE and --name=VALUE, -- ends the options. On Bad, error is the one
// line that says what is wrong.
Parsed parse_options(int argc, char **argv, Options &out, std::string &error);

// The --help text, its bounds taken from where the readers take them, its options from the table.
std::string usage();

// The man page kestro(1), in roff, and the bash completion: from the same table as --help.
std::string man_page();
std::string bash_completion();

// The table as the tests read it: one line a row, "--NAME<TAB>VALUE<TAB>rule,rule<TAB>STATUS".
std::string option_table();

#endif
