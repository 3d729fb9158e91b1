// kestro.cpp - run one exchange through the Kestro library, with a simulated device or the real ports.
#include "bus.h"
#include "device.h"
#include "kestro.h"
#include "loader.h"
#include "ports.h"
#include "script.h"
#include "vcd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr int EXIT_USAGE = 64;     // bad command line
constexpr int EXIT_CANTCREAT = 73; // the --vcd or --record file cannot be written

const char USAGE[] =
    "usage: kestro [--scenario NAME | --device FILE | --hardware] [--record FILE] [--library PATH]\n"
    "              [--vcd FILE] CODE [PARAM...]\n"
    "  CODE, PARAM    the request as hex bytes, e.g. 41 05 or 4105 (at most 255 bytes)\n"
    "  --scenario     the simulated device's behaviour (default echo): echo, silent, absent,\n"
    "                 bad-checksum, length-mismatch, long-reply[:L2] (L2 from 120 to 255),\n"
    "                 stall-request:K (K from 1 to 259: frame byte K, or the wait after the frame),\n"
    "                 stall-reply:K (K from 1 to 123), slow:K (K from 0 to 5152 status reads)\n"
    "  --device       the simulated device answers as the device script FILE says\n"
    "  --hardware     drive the real ports 0x278-0x27A instead of the simulated device\n"
    "  --record       append each exchange to FILE as a device script that replays it (loads the\n"
    "                 recorder library, recorder/ beside kestro, unless --library names one)\n"
    "  --library      the library to load (default: the one beside kestro)\n"
    "  --vcd          also write what crossed the simulated bus to FILE as a Value Change Dump, and\n"
    "                 beside it a GTKWave save file (FILE.gtkw) that shows it ready to read\n"
    "The exit status is the library's result code, 0 to 8; 64 for a bad command line, 69 when the\n"
    "library or the ports cannot be had, 73 when the --vcd or --record file cannot be written.\n";

const char *const RESULTS[] = {
    "reply received, checksum agrees",
    "device not ready for the first length byte",
    "device not ready for the second length byte",
    "device not ready for a request byte",
    "device not ready for the checksum byte",
    "device not ready again after the checksum byte",
    "a reply length byte did not come",
    "a reply byte did not come",
    "the reply checksum byte did not come, or is wrong",
};

const char *status_meaning(uint8_t status)
{
    switch (status) {
    case KESTRO_STATUS_SEND_TIMEOUT: return "the device did not take a byte of the request in time";
    case KESTRO_STATUS_RECV_TIMEOUT: return "a byte of the reply did not come in time";
    case KESTRO_STATUS_BAD_CHECKSUM: return "the reply's checksum is wrong";
    default: return "unknown";
    }
}

const char *phase_meaning(uint8_t phase)
{
    switch (phase) {
    case KESTRO_PHASE_LENGTH: return "length bytes";
    case KESTRO_PHASE_BYTES: return "reply bytes";
    case KESTRO_PHASE_CHECKSUM: return "checksum byte";
    default: return "unknown";
    }
}

// A bad command line: one line on stderr says what is wrong, and where to read more.
int usage_error(const std::string &message)
{
    std::fprintf(stderr, "kestro: %s\ntry 'kestro --help'\n", message.c_str());
    return EXIT_USAGE;
}

// A file the exchange should have left that cannot be written: said after the exchange's own lines.
int cannot_write(const std::string &path, int32_t result)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: cannot write %s (the exchange gave result %d)\n", path.c_str(), result);
    return EXIT_CANTCREAT;
}

// Writes a file through body; false where it cannot be opened or closed whole.
template <typename Body>
bool write_file(const std::string &path, const Body &body)
{
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    body(out);
    return std::fclose(out) == 0;
}

// A file's size in bytes; -1 where there is none.
long file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes of one hex argument; false when it is not an even run of hex digits.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// A row of bytes; longer ones as a hex dump, 16 bytes a line behind their offset.
void print_bytes(const char *label, const uint8_t *bytes, size_t count)
{
    constexpr size_t WIDTH = 16;
    if (count <= WIDTH) {
        std::printf("%-9s", label);
        for (size_t i = 0; i < count; ++i)
            std::printf(" %02X", bytes[i]);
        std::printf("%s\n", count == 0 ? " (none)" : "");
        return;
    }
    for (size_t row = 0; row < count; row += WIDTH) {
        std::printf("%-9s %04X ", row == 0 ? label : "", unsigned(row));
        for (size_t i = row; i < count && i < row + WIDTH; ++i)
            std::printf(" %02X", bytes[i]);
        std::printf("\n");
    }
}

// Where the library stamps a request with this command code: the index of the stamp's first byte
// in the request, command code at 0; 0 for a request that carries none.
size_t stamp_offset(uint8_t code)
{
    switch (code) {
    case 0x22: case 0x70: case 0x71: return 2;
    case 0x72: return 1;
    default: return 0;
    }
}

// The request frame as the library will send it, with zeros for the stamp.
std::vector<uint8_t> expected_frame(const std::vector<uint8_t> &request)
{
    const size_t stamp = stamp_offset(request[0]);
    const uint8_t n = uint8_t(request.size() + (stamp != 0 ? 6 : 0));
    std::vector<uint8_t> frame{uint8_t(n - 1), uint8_t(n - 1)};
    for (size_t i = 0; i < n; ++i)
        frame.push_back(stamp != 0 && i >= stamp && i < stamp + 6 ? 0 : i < request.size() ? request[i] : 0);
    return frame;
}

// The date stamp the library put in a request, as it went out in the frame.
void print_stamp(const std::vector<uint8_t> &frame)
{
    if (frame.size() < 3 || stamp_offset(frame[2]) == 0)
        return;
    const size_t at = 2 + stamp_offset(frame[2]); // two length bytes, then the request
    if (frame.size() < at + 6 + 1) {
        std::printf("%-9s not wholly in the frame\n", "stamp");
        return;
    }
    const uint8_t *s = frame.data() + at;
    std::printf("%-9s %04u-%02u-%02u %02u:%02u local%s\n", "stamp", s[4] | s[5] << 8, s[3], s[2], s[1], s[0],
                s[2] == 0 ? " (no date: the library could not read the clock)" : "");
}

void print_trace(const sim::Bus &bus)
{
    const std::vector<uint8_t> sent = bus.written(), got = bus.read();
    print_bytes("request", sent.data(), sent.size());
    print_stamp(sent);
    print_bytes("reply", got.data(), got.size());
    // The status reads between data bytes: on one line where it fits, else 16 a row like the bytes.
    const std::vector<uint32_t> runs = bus.status_runs();
    std::string line;
    for (uint32_t run : runs)
        line += " " + std::to_string(run);
    const char note[] = "  (status reads between data bytes)";
    if (9 + line.size() + sizeof note - 1 <= 100) {
        std::printf("%-9s%s%s\n", "polls", line.c_str(), note);
        return;
    }
    for (size_t row = 0; row < runs.size(); row += 16) {
        std::printf("%-9s %04X ", row == 0 ? "polls" : "", unsigned(row));
        for (size_t i = row; i < runs.size() && i < row + 16; ++i)
            std::printf(" %4u", runs[i]);
        std::printf("\n");
    }
    std::printf("%-9s%s\n", "", note);
}

void print_outcome(int32_t result, const uint8_t *buffer)
{
    std::printf("%-9s %d: %s\n", "result", result,
                result >= 0 && result <= 8 ? RESULTS[result] : "not a result code");
    if (result == KESTRO_OK) {
        print_bytes("buffer", buffer, 2);
        print_bytes("data", buffer + 2, buffer[0]);
        return;
    }
    print_bytes("buffer", buffer, buffer[1] == KESTRO_STATUS_RECV_TIMEOUT ? 3 : 2);
    std::printf("%-9s %u: %s", "status", buffer[1], status_meaning(buffer[1]));
    if (buffer[1] == KESTRO_STATUS_RECV_TIMEOUT)
        std::printf(", in phase %u (%s)", buffer[2], phase_meaning(buffer[2]));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    sim::Script script; // echoes every request
    std::string device_name = "echo";
    std::string library, device_path, record, vcd;
    bool hardware = false;
    int devices_given = 0; // --scenario and --device
    std::vector<uint8_t> request;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--hardware") {
            hardware = true;
        } else if (arg == "--scenario" || arg == "--device" || arg == "--record" || arg == "--library" ||
                   arg == "--vcd") {
            if (i + 1 == argc)
                return usage_error(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--library") {
                library = value;
            } else if (arg == "--vcd") {
                vcd = value;
            } else if (arg == "--record") {
                record = value;
            } else if (arg == "--device") {
                device_path = value;
                device_name = "script " + value;
                ++devices_given;
            } else {
                sim::Scenario scenario;
                std::string range;
                if (!sim::parse_scenario(value, scenario, range))
                    return usage_error(range.empty() ? "unknown scenario '" + value + "'"
                                                     : "--scenario " + value + ": " + range);
                script = sim::Script{{}, {scenario}};
                device_name = value;
                ++devices_given;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (!parse_hex(arg, request)) {
            return usage_error("'" + arg + "' is not a whole number of hex bytes");
        }
    }
    if (hardware + devices_given > 1)
        return usage_error("--scenario, --device and --hardware exclude each other");
    if (hardware && !vcd.empty())
        return usage_error("--vcd needs the simulated bus; --hardware has none");
    if (request.empty())
        return usage_error("no command code given");
    if (request.size() > 255)
        return usage_error("the request has " + std::to_string(request.size()) + " bytes; at most 255 fit");

    // With --hardware the ports come first; under sudo kestro then goes back to the invoking user
    // before it loads the library or opens any file.
    std::string error;
    if (hardware && !open_device_ports(error)) {
        std::fprintf(stderr, "kestro: %s\n", error.c_str());
        return EXIT_UNAVAILABLE;
    }
    if (!device_path.empty() && !sim::load_script(device_path, script, error)) {
        std::fprintf(stderr, "kestro: %s\n", error.c_str()); // refused whole: nothing has run
        return EXIT_USAGE;
    }
    if (!record.empty()) {
        set_environment("KESTRO_RECORD", record); // read by the recorder library
        if (library.empty())
            library = default_library_path("recorder");
    }
    if (library.empty())
        library = default_library_path("");
    const fm_kestro_fn fm_kestro = load_kestro(library, error);
    if (fm_kestro == nullptr) {
        std::fprintf(stderr, "kestro: cannot load the library: %s\n", error.c_str());
        return EXIT_UNAVAILABLE;
    }

    const long record_size = record.empty() ? -1 : file_size(record);
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {};
    buffer[0] = uint8_t(request.size());
    std::memcpy(buffer + 1, request.data(), request.size());

    int32_t result;
    std::vector<sim::BusEvent> trace;
    if (hardware) {
        std::printf("%-9s hardware at 0x278\n", "device");
        result = fm_kestro(buffer);
    } else {
        sim::Device device(script);
        device.on_notice = [](const std::string &line) { std::fprintf(stderr, "kestro: %s\n", line.c_str()); };
        if (script.recording) { // one call: the one recorded for this request
            const std::vector<uint8_t> frame = expected_frame(request);
            size_t entry = 0;
            while (entry < script.rules.size() && !script.rules[entry].pattern.could_match(frame))
                ++entry;
            if (entry < script.rules.size()) {
                device.replay_from(entry);
                device_name += ", recorded call " + std::to_string(entry + 1) + " of " +
                               std::to_string(script.rules.size());
            }
        }
        sim::Bus bus(device);
        result = fm_kestro(buffer);
        if (bus.accesses() == 0) { // a library that answers from a device of its own: no bus was seen
            std::printf("%-9s the library's own (%s)\n", "device", library.c_str());
        } else {
            std::printf("%-9s simulated, %s\n", "device", device_name.c_str());
            print_trace(bus);
        }
        trace = bus.trace();
    }
    print_outcome(result, buffer);

    // The recorder appends each call it makes; where nothing came, say why after the outcome.
    if (!record.empty() && file_size(record) <= record_size) {
        std::FILE *probe = std::fopen(record.c_str(), "ab");
        if (probe == nullptr)
            return cannot_write(record, result);
        std::fclose(probe);
        if (record_size < 0)
            std::remove(record.c_str()); // made by the probe alone
        std::fflush(stdout);
        std::fprintf(stderr, "kestro: %s recorded nothing in %s: --record needs the recorder library\n",
                     library.c_str(), record.c_str());
        return EXIT_USAGE;
    }

    // The dump, and beside it a GTKWave save file that opens it ready to read: bus.vcd, bus.gtkw.
    if (!vcd.empty()) {
        const size_t dot = vcd.rfind('.'), slash = vcd.find_last_of("/\\");
        const std::string gtkw =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? vcd.substr(0, dot) : vcd) + ".gtkw";
        uint64_t end_ns = 0;
        if (!write_file(vcd, [&](std::FILE *out) { end_ns = sim::write_vcd(out, trace); }))
            return cannot_write(vcd, result);
        if (!write_file(gtkw, [&](std::FILE *out) { sim::write_gtkw(out, vcd, end_ns); }))
            return cannot_write(gtkw, result);
    }
    return result;
}
