// emulated_recorder.cpp - the shipped 32-bit recorder, run where no kernel runs it: DllMain as the
// loader calls it, its KERNEL32 calls answered against this machine's files, and a seeded series
// of devices (quick, slow, stalled, cut short, silent) whose recording must be, byte for byte, the
// one the Linux recorder writes of the same device, and must replay to the same results. Run as
// kestro_emulated --recorder PATH/recorder/Kestro.dll; kestro, beside this program, makes the
// Linux recording (through its own recorder library) and the replay.
#include "emulated_host.h"

#include "device.h"
#include "kestro.h"
#include "recording.h"
#include "script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t INSTANT = 1940922900; // 2031-07-04 09:15:00 UTC, where both recorders' clocks start

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A recording without what a real clock gives: each call's date and milliseconds. (The Linux run's
// clock starts at the instant and runs on; the emulated one stands still at it.)
std::string without_times(const std::string &recording)
{
    return std::regex_replace(recording, std::regex("\n# [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}, [0-9]+\\.[0-9]{3} ms: "),
                              "\n# DATE, T ms: ");
}

// A seeded device: a rule of one answer a call, and the request the calls send. Every answer comes
// once, in a shuffled order (so that a slip at any of them fails every run), then a few more.
struct Series {
    std::string script, request;
    unsigned calls;
};

Series series(std::mt19937 &random)
{
    std::vector<std::string> answers = {"echo",           "slow:1",         "slow:2",        "slow:3",
                                        "slow:150",       "silent",         "absent",        "bad-checksum",
                                        "length-mismatch", "stall-request:1", "stall-request:4", "stall-reply:1",
                                        "stall-reply:3",  "frame 01",       "frame 01 01 41", "long-reply:130"};
    const char *requests[] = {"41 05", "72", "22 05", "70 05 06 07 08 09 0A 0B"};
    Series s;
    s.request = requests[random() % 4];
    std::shuffle(answers.begin(), answers.end(), random);
    for (unsigned extra = random() % 5, k = 0; k < extra; ++k)
        answers.push_back(answers[random() % answers.size()]);
    s.calls = unsigned(answers.size());
    s.script = "* ->";
    for (unsigned k = 0; k < s.calls; ++k)
        s.script += (k == 0 ? " " : ", ") + answers[k];
    s.script += "\n";
    return s;
}

std::vector<uint8_t> bytes_of(const std::string &hex)
{
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    for (std::string byte; in >> byte;)
        out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
    return out;
}

// What kestro --json told of each call: its result and its waits' status reads.
struct Told {
    int result;
    std::string waits;
    bool operator==(const Told &other) const { return result == other.result && waits == other.waits; }
};

std::ostream &operator<<(std::ostream &out, const Told &t)
{
    return out << "result " << t.result << " waits [" << t.waits << "]";
}

std::vector<Told> told(const std::string &json_lines)
{
    std::vector<Told> calls;
    std::istringstream lines(json_lines);
    const std::regex result("\"result\":(-?[0-9]+)"), waits("\"waits\":\\[([0-9,]*)\\]");
    std::smatch r, w;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("{\"summary\"", 0) != 0 && std::regex_search(line, r, result) && std::regex_search(line, w, waits))
            calls.push_back({std::stoi(r[1]), w[1]});
    return calls;
}

// kestro beside this program, at the recorders' instant; its exit status.
int kestro(const std::string &arguments)
{
    const std::string folder = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path(self, n > 0 ? size_t(n) : 0);
        return path.substr(0, path.rfind('/') + 1);
    }();
    const std::string command = "TZ=UTC " KESTRO_FIXED_CLOCK " " + folder + "kestro " + arguments;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Recorder, AttachesAsWindowsLoadsIt)
{
    const EmulatedCall attached = shipped_dll().attach();
    EXPECT_EQ(attached.error, "");
    EXPECT_EQ(attached.result, 1) << "DllMain must return TRUE";
    EXPECT_EQ(attached.esp_moved, 0) << "DllMain is stdcall: it pops its three arguments";
    EXPECT_EQ(attached.clobbered, "");
}

TEST(Recorder, WritesWhatTheLinuxRecorderWrites)
{
    const char *given = std::getenv("KESTRO_SEED");
    const unsigned first = given != nullptr ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device()();
    const unsigned seeds = given != nullptr ? 1 : 2;
    char folder[] = "/tmp/kestro-recorder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    setenv("TZ", "UTC", 1);
    EmulatedDll &dll = shipped_dll();
    ASSERT_EQ(dll.attach().result, 1);
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        std::printf("recorder: seed %u (replay with KESTRO_SEED=%u)\n", seed, seed);
        std::mt19937 random(seed);
        const Series s = series(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + s.script + " request " + s.request);
        const std::string script = dir + "/device", linux_recording = dir + "/linux.device",
                          emulated_recording = dir + "/emulated.device";
        std::ofstream(script) << s.script;
        std::remove(linux_recording.c_str());
        std::remove(emulated_recording.c_str());
        const std::string original = dir + "/original", replayed = dir + "/replayed";
        kestro("--json --repeat " + std::to_string(s.calls) + " --device " + script + " --record " + linux_recording +
               " " + s.request + " >" + original + " 2>" + original + ".err");

        // The same device behind the emulated recorder, at the same instant.
        sim::Script device_script;
        std::string error;
        ASSERT_TRUE(sim::parse_script(s.script, script, device_script, error)) << error;
        sim::Device device(device_script);
        sim::Bus bus(device);
        dll.now = [] { return INSTANT; };
        dll.environment = {{"KESTRO_RECORD", emulated_recording}};
        std::string fm_error;
        const uint32_t fm = dll.fm_kestro(fm_error);
        std::vector<int32_t> results;
        const std::vector<uint8_t> request = bytes_of(s.request);
        for (unsigned k = 0; k < s.calls; ++k) {
            std::vector<uint8_t> buffer(KESTRO_BUFFER_SIZE);
            buffer[0] = uint8_t(request.size());
            std::copy(request.begin(), request.end(), buffer.begin() + 1);
            dll.set_bus(&bus);
            const EmulatedCall call = dll.call(fm, buffer.data(), buffer.size(), 0);
            ASSERT_EQ(call.error, "") << "call " << k + 1;
            results.push_back(call.result);
        }
        const std::string emulated = read_text(emulated_recording);
        EXPECT_FALSE(emulated.empty());
        EXPECT_EQ(without_times(emulated), without_times(read_text(linux_recording)));
        // Its dates are GetLocalTime's, and its milliseconds QueryPerformanceCounter's, which stands still.
        const std::string fixed = "\n# 2031-07-04 09:15:00, 0.000 ms: ";
        EXPECT_EQ(std::regex_replace(emulated, std::regex("\n# [^\n]* ms: "), fixed), emulated)
            << "each call's date and time, as the emulated clock gave them";

        // The recording replays, call by call, to the results it was made with and to the device's
        // own waits: a wait the recorder dropped, or put at the wrong W, shows here even where the
        // Linux recorder, which shares its formatter, made the same slip.
        kestro("--json --repeat " + std::to_string(s.calls) + " --device " + emulated_recording + " " + s.request +
               " >" + replayed + " 2>" + replayed + ".err");
        const std::vector<Told> by_device = told(read_text(original)), again = told(read_text(replayed));
        ASSERT_EQ(by_device.size(), results.size()) << "kestro said: " << read_text(original + ".err");
        ASSERT_EQ(again.size(), results.size()) << "kestro replaying said: " << read_text(replayed + ".err");
        for (size_t k = 0; k < results.size(); ++k)
            EXPECT_EQ(by_device[k].result, results[k]) << "call " << k + 1 << ": the emulated recorder's result";
        EXPECT_EQ(again, by_device) << "the replay, call by call: result, then each wait's status reads";
    }
    EXPECT_EQ(dll.stderr_text, "") << "the recorder said something with KESTRO_RECORD set";
    for (const char *name : {"/device", "/linux.device", "/emulated.device", "/original", "/replayed", "/original.err",
                             "/replayed.err"})
        std::remove((dir + name).c_str());
    rmdir(folder);
}

// Neither KESTRO_RECORD nor a file name of its own (GetModuleFileNameA answers 0): nothing to add to.
TEST(Recorder, SaysOnceThatNoFileIsNamed)
{
    EmulatedDll &dll = shipped_dll();
    dll.environment.clear();
    dll.module_path.clear();
    dll.stderr_text.clear();
    dll.debug_text.clear();
    sim::Device device;
    sim::Bus bus(device);
    dll.set_bus(&bus);
    std::string fm_error;
    const uint32_t fm = dll.fm_kestro(fm_error);
    for (int k = 0; k < 3; ++k) {
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
        EXPECT_EQ(dll.call(fm, buffer, sizeof buffer, 0).result, 0);
    }
    const std::string said = "Kestro: recorder: KESTRO_RECORD names no file; the exchanges are not recorded\n";
    EXPECT_EQ(dll.stderr_text, said);
    EXPECT_EQ(dll.debug_text, said) << "and through OutputDebugString, where a GUI host's developer sees it";
}

// KESTRO_RECORD at the edge of the recorder's 1,024-byte buffer: a name of 1,023 characters fits
// with its NUL and is written, one of 1,024 does not and is never cut to fit. Both edges rest on
// GetEnvironmentVariableA's answer as Windows gives it, the length without the NUL where it fits.
TEST(Recorder, TakesTheLongestNameThatFits)
{
    char folder[] = "/tmp/kestro-recorder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    std::vector<std::string> made;
    while (dir.size() < 900) { // folders of 100 characters, each name under the file system's 255
        dir += "/" + std::string(99, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        made.push_back(dir);
    }
    EmulatedDll &dll = shipped_dll();
    sim::Device device;
    sim::Bus bus(device);
    std::string fm_error;
    const uint32_t fm = dll.fm_kestro(fm_error);
    for (const size_t length : {size_t(1023), size_t(1024)}) {
        const std::string path = dir + "/" + std::string(length - dir.size() - 1, 'r');
        ASSERT_EQ(path.size(), length);
        dll.environment = {{"KESTRO_RECORD", path}};
        dll.module_path = dir + "/Kestro.dll"; // a name that does not fit is no reason to record elsewhere
        dll.set_bus(&bus);
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
        EXPECT_EQ(dll.call(fm, buffer, sizeof buffer, 0).result, 0);
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, length == 1023) << "a name of " << length << " characters";
        EXPECT_NE(access((dir + "/Kestro.device").c_str(), F_OK), 0) << "a name of " << length << " characters";
        std::remove(path.c_str());
    }
    for (auto d = made.rbegin(); d != made.rend(); ++d)
        rmdir(d->c_str());
    rmdir(folder);
}

namespace {

// Three quick calls of 41 05 through the shipped recorder, with the environment and file name given.
void three_calls(EmulatedDll &dll, const std::vector<std::pair<std::string, std::string>> &environment,
                 const std::string &module_path)
{
    ASSERT_EQ(dll.attach().result, 1); // DllMain is where the recorder learns its own instance
    dll.environment = environment;
    dll.module_path = module_path;
    dll.stderr_text.clear();
    sim::Device device;
    sim::Bus bus(device);
    std::string fm_error;
    const uint32_t fm = dll.fm_kestro(fm_error);
    for (int k = 0; k < 3; ++k) {
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
        dll.set_bus(&bus);
        const EmulatedCall call = dll.call(fm, buffer, sizeof buffer, 0);
        ASSERT_EQ(call.error, "");
        EXPECT_EQ(call.result, 0);
    }
}

std::string temporary_folder()
{
    char folder[] = "/tmp/kestro-recorder-XXXXXX";
    return mkdtemp(folder) != nullptr ? folder : "";
}

} // namespace

// With nothing set, the recorder adds to Kestro.device in its own DLL's folder, which it finds by
// the instance DllMain was given (a null module would name the program instead); KESTRO_RECORD,
// where set, wins, and leaves that file alone.
TEST(Recorder, AddsToKestroDeviceBesideItselfWithNothingSet)
{
    const std::string dir = temporary_folder();
    ASSERT_NE(dir, "");
    EmulatedDll &dll = shipped_dll();
    const std::string beside = dir + "/Kestro.device", named = dir + "/named.device";
    three_calls(dll, {}, dir + "/Kestro.dll");
    const std::string recorded = read_text(beside);
    EXPECT_TRUE(sim::is_recording(recorded)) << recorded;
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '>'), 3) << recorded;
    EXPECT_EQ(dll.stderr_text, "");
    three_calls(dll, {{"KESTRO_RECORD", named}}, dir + "/Kestro.dll");
    EXPECT_EQ(read_text(beside), recorded) << "KESTRO_RECORD set, yet the file beside the recorder grew";
    EXPECT_EQ(without_times(read_text(named)), without_times(recorded)) << "the same calls, the same recording";
    std::remove(beside.c_str());
    std::remove(named.c_str());
    rmdir(dir.c_str());
}

// A hand-written script of that name is left as it is; a folder where it cannot be written (here
// a folder of that name) gives no recording. Each is said once, however many calls.
TEST(Recorder, LeavesAScriptBesideItAloneAndSaysOnce)
{
    const std::string dir = temporary_folder();
    ASSERT_NE(dir, "");
    EmulatedDll &dll = shipped_dll();
    const std::string script = "# the bench's own device\n41 05 -> reply 41 05\n";
    std::ofstream(dir + "/Kestro.device") << script;
    three_calls(dll, {}, dir + "/Kestro.dll");
    EXPECT_EQ(read_text(dir + "/Kestro.device"), script);
    EXPECT_EQ(dll.stderr_text, "Kestro: recorder: " + dir + "/Kestro.device is not a recording (its first line is "
                               "not 'recording'); the exchanges are not recorded: name a new file in KESTRO_RECORD\n");
    std::remove((dir + "/Kestro.device").c_str());

    ASSERT_EQ(mkdir((dir + "/Kestro.device").c_str(), 0700), 0);
    three_calls(dll, {}, dir + "/Kestro.dll");
    EXPECT_EQ(dll.stderr_text, "Kestro: recorder: cannot append to " + dir +
                                   "/Kestro.device: Access is denied; the exchanges are not recorded\n");
    rmdir((dir + "/Kestro.device").c_str());
    rmdir(dir.c_str());
}

// A file that cannot be added to is said with Windows' own reason, kept from the call that failed
// (a later call, here the close, leaves an error of its own), or its number where Windows has no
// words for it.
TEST(Recorder, SaysWhyItCannotAppend)
{
    const std::string dir = temporary_folder();
    ASSERT_NE(dir, "");
    ASSERT_EQ(mkdir((dir + "/folder.device").c_str(), 0700), 0);
    std::ofstream(dir + "/full.device") << "recording\n";
    const struct {
        const char *name;    // the file KESTRO_RECORD names, in the folder
        bool full, no_words; // the disk is full; FormatMessageA has no text
        const char *reason;
    } cases[] = {
        {"/missing/x.device", false, false, "The system cannot find the path specified"},
        {"/folder.device", false, false, "Access is denied"},
        {"/full.device", true, false, "There is not enough space on the disk"},
        {"/folder.device", false, true, "Windows error 5"},
        {"/missing/x.device", false, true, "Windows error 3"},
    };
    for (const auto &c : cases) {
        const std::string path = dir + c.name;
        SCOPED_TRACE(path);
        // The recorder says each notice once a process: a process of its own for each case.
        std::string error;
        const std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(shipped_file(), error, EmulatedDll::Imports::Recorder);
        ASSERT_TRUE(dll) << error;
        dll->disk_full = c.full;
        if (c.no_words)
            dll->messages.clear();
        three_calls(*dll, {{"KESTRO_RECORD", path}}, dir + "/Kestro.dll");
        EXPECT_EQ(dll->stderr_text, "Kestro: recorder: cannot append to " + path + ": " + c.reason +
                                       "; the exchanges are not recorded\n");
    }
    EXPECT_EQ(read_text(dir + "/full.device"), "recording\n") << "a full disk, yet the file changed";
    std::remove((dir + "/full.device").c_str());
    rmdir((dir + "/folder.device").c_str());
    rmdir(dir.c_str());
}
