// bounds_test.cpp - every number a user writes, at its bounds, one past them and past 32 bits:
// taken, or refused with the range --help prints. The bounds come from where the readers take them.
#include "device.h"
#include "options.h"
#include "script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The reader's refusal of VALUE, or "" where it takes it.
using Reader = std::function<std::string(const std::string &value)>;

// Puts the value behind the scenario's own name, as in name:value. A refusal that comes without a
// message is turned into "unknown", so that it can't pass for the empty string that means taken.
std::string scenario(const sim::Bounds &b, const std::string &value)
{
    sim::Scenario s;
    std::string error;
    if (sim::parse_scenario(std::string(b.what) + ":" + value, s, error))
        return "";
    return error.empty() ? "unknown" : error;
}

// The name t.device stands in for a file's path: refusals begin with it, followed by line and
// column.
std::string script(const std::string &text)
{
    sim::Script s;
    std::string error;
    return sim::parse_script(text, "t.device", s, error) ? "" : error;
}

// Takes the arguments by value, since argv points into these very strings and needs them writable.
// The program's name goes in before any pointer is taken: an insert moves the strings and would
// leave earlier pointers dangling.
std::string command_line(std::vector<std::string> args)
{
    args.insert(args.begin(), "kestro");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // The null that ends an argv by C convention. The count passed on is that of args, which
    // leaves it out.
    argv.push_back(nullptr);
    Options o;
    std::string error;
    return parse_options(int(args.size()), argv.data(), o, error) == Parsed::Bad ? error : "";
}

std::string text_of(unsigned long long n) { return std::to_string(n); }

// Pairs each bounds object with the reader that applies it, so the limits tried are the same
// objects the refusals are checked against.
TEST(Bounds, EachNumberAtItsBoundsAndPast32Bits)
{
    const struct {
        const sim::Bounds &bounds;
        Reader read;
    } numbers[] = {
        {sim::STALL_REQUEST, [](const std::string &v) { return scenario(sim::STALL_REQUEST, v); }},
        {sim::STALL_REPLY, [](const std::string &v) { return scenario(sim::STALL_REPLY, v); }},
        {sim::LONG_REPLY, [](const std::string &v) { return scenario(sim::LONG_REPLY, v); }},
        {sim::SLOW, [](const std::string &v) { return scenario(sim::SLOW, v); }},
        {sim::WAIT_NUMBER, // an entry of any request: its exchange's length is open
         [](const std::string &v) { return script("recording\n41 * -> frame 01 01 41 05 48 waits " + v + ":3\n"); }},
        {sim::WAIT_READ,
         [](const std::string &v) { return script("recording\n41 05 -> frame 01 01 41 05 48 waits 1:" + v + "\n"); }},
        {REPEATS, [](const std::string &v) { return command_line({"--repeat", v, "41"}); }},
        {BEFORE, [](const std::string &v) { return command_line({"--before", v, "41"}); }},
    };
    // Adding 2^32 leaves the low 32 bits as they were: a reader that narrowed the number before
    // checking it would see the bound itself and take it.
    const unsigned long long past32 = 1ull << 32;
    for (const auto &n : numbers) {
        const sim::Bounds &b = n.bounds;
        SCOPED_TRACE(std::string(b.what) + ": " + b.text());
        EXPECT_EQ(n.read(text_of(b.low)), "");
        EXPECT_EQ(n.read(text_of(b.high)), "");
        // Below a low bound of 0 the text "-1" is written out, because text_of takes an unsigned
        // number and can't give a minus sign.
        std::vector<std::string> refused = {b.low == 0 ? "-1" : text_of(b.low - 1), text_of(b.high + 1),
                                            text_of(b.low + past32), text_of(b.high + past32)};
        for (const std::string &value : refused) {
            const std::string error = n.read(value);
            // Looks for the range within the message, since the words around it differ from reader
            // to reader.
            EXPECT_NE(error.find(b.text()), std::string::npos) << value << " gave: " << error;
        }
    }
}

TEST(Bounds, CountsOfBytesAndTheScriptsSize)
{
    auto bytes = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "00 ";
        return text;
    };
    // The command code and the rest as one argument of hex digits.
    EXPECT_EQ(command_line({"41", std::string(2 * (MOST_REQUEST_BYTES - 1), '0')}), "");
    // 510 digits make 255 bytes, and the command code 41 makes 256, one past the most. The line
    // before stops at 254 and the code, 255 in all.
    EXPECT_EQ(command_line({"41", std::string(2 * MOST_REQUEST_BYTES, '0')}), "the request has 256 bytes; at most 255 fit");
    // 256 reply bytes declare L2 = FF, the most one byte can say.
    EXPECT_EQ(script("41 -> reply " + bytes(256) + "\n"), "");
    // Column 781 is where byte 257 starts, counted from 1: "41 -> reply " takes 12 characters and
    // the 256 bytes before it take 3 each, 12 + 768 = 780.
    EXPECT_EQ(script("41 -> reply " + bytes(257) + "\n"), "t.device:1:781: a reply holds at most 256 bytes; this is byte 257");

    const std::string path = testing::TempDir() + "bounds.device";
    // The largest size taken and the first one refused.
    for (std::size_t size : {sim::LARGEST_SCRIPT, sim::LARGEST_SCRIPT + 1}) {
        std::string text = "41 -> echo\n#";
        // Pads with spaces after the # on the second line, so the entry on the first is the same
        // at both sizes.
        text.resize(size, ' ');
        // Binary mode, as text mode on Windows would write each newline as two bytes and push the
        // file past the size meant.
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
        sim::Script s;
        std::string error;
        const bool taken = sim::load_script(path, s, error);
        EXPECT_EQ(taken, size == sim::LARGEST_SCRIPT) << size << ": " << error;
        if (!taken) {
            EXPECT_EQ(error, path + ": larger than 1 MiB, which no device script needs");
        }
    }
    std::remove(path.c_str());
}

} // namespace
