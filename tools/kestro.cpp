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

namespace {

constexpr int EXIT_USAGE = 64;     // bad command line
constexpr int EXIT_CANTCREAT = 73; // the --vcd file cannot be written

const char USAGE[] =
    "usage: kestro [--scenario NAME | --device FILE | --hardware] [--record FILE] [--library PATH] [--vcd FILE]\n"
    "              CODE [PARAM...]\n"
    "  CODE, PARAM    the request as hex bytes, e.g. 41 05 or 4105 (at most 255 bytes)\n"
    "  --scenario     the simulated device's behaviour (default echo): %s\n"
    "  --device       the simulated device answers as the device script FILE says\n"
    "  --hardware     drive the real ports 0x278-0x27A instead of the simulated device\n"
    "  --record       append each exchange to FILE as a device script that replays it (loads the\n"
    "                 recorder library, recorder/ beside kestro, unless --library names one)\n"
    "  --library      the library to load (default: the one beside kestro)\n"
    "  --vcd          also write what crossed the simulated bus to FILE as a Value Change Dump\n"
    "The exit status is the library's result code, 0 to 8; 64 for a bad command line, 69 when the\n"
    "library or the ports cannot be had, 73 when the --vcd file cannot be written.\n";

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

// One line on stderr says what is wrong; the usage follows on stdout.
int usage_error(const std::string &message)
{
    std::fprintf(stderr, "kestro: %s\n", message.c_str());
    std::printf(USAGE, sim::SCENARIO_NAMES);
    return EXIT_USAGE;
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

// The date stamp the library put in a request, as it went out in the frame.
void print_stamp(const std::vector<uint8_t> &frame)
{
    if (frame.size() < 3)
        return;
    size_t at; // frame index of the stamp: two length bytes, then buffer[1] onwards
    switch (frame[2]) {
    case 0x22: case 0x70: case 0x71: at = 2 + 2; break;
    case 0x72: at = 2 + 1; break;
    default: return;
    }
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
    std::printf("%-9s", "polls");
    for (uint32_t run : bus.status_runs())
        std::printf(" %u", run);
    std::printf("  (status reads between data bytes)\n");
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
            std::printf(USAGE, sim::SCENARIO_NAMES);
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
                if (!sim::parse_scenario(value, scenario))
                    return usage_error("unknown scenario '" + value + "'");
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
    if (!device_path.empty() && !sim::load_script(device_path, script, error))
        return usage_error(error); // refused whole: nothing has run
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
        sim::Bus bus(device);
        result = fm_kestro(buffer);
        std::printf("%-9s simulated, %s\n", "device", device_name.c_str());
        print_trace(bus);
        trace = bus.trace();
    }
    print_outcome(result, buffer);

    // The exchange has happened: a dump that cannot be written is said, with an exit status of its own.
    if (!vcd.empty()) {
        std::FILE *out = std::fopen(vcd.c_str(), "w");
        bool written = out != nullptr;
        if (written) {
            sim::write_vcd(out, trace);
            written = std::fclose(out) == 0;
        }
        if (!written) {
            std::fflush(stdout); // the exchange's lines first
            std::fprintf(stderr, "kestro: cannot write %s (the exchange gave result %d)\n", vcd.c_str(), result);
            return EXIT_CANTCREAT;
        }
    }
    return result;
}
