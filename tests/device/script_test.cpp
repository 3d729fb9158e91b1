// script_test.cpp - device scripts: which answer each call gets, call after call, through the bus.
#include "harness.h"

#include "script.h"

namespace {

// Feeds small device scripts to the script reader and plays host requests against the device they
// describe. Script text goes through parse_script into a Script, a Device is built on it, and
// exchange() carries a request through that device and hands back the host's result and the reply
// it read. Texts that must be refused stop at the reader, where the whole error message is
// compared. A Device keeps state between calls, such as whose turn it is among a rule's answers
// and the number of the call, so the steps of a case depend on their order. Messages the device
// raises while it runs arrive through on_notice and are collected in a vector.
struct Step {
    const char *start;    // N, then the request
    // The result tells how far the exchange came. 0 is a good reply; 1 and 2 are a stall at the
    // first or second length byte, 3 at a request byte, 4 at the checksum, 5 at the wait after it.
    // 6 means a reply length byte did not come, 7 that reply data ran short, and 8 that the
    // reply's checksum was wrong or missing.
    int32_t result;
    // Bytes that arrived before a failure are kept here too. A whole frame is the length less one,
    // sent twice, then the data, then the sum of all bytes before it: the echo of 41 06 is 01 01
    // 41 06 49, as 01 + 01 + 41 + 06 = 49 in hex.
    std::string received; // the reply frame as the host read it
};

// What the host reads from an absent device: L1, L2, 100 bytes and a checksum, all 0xFF.
std::string all_ff()
{
    // 103 is 2 length bytes + 100 data bytes + 1 checksum. The step that uses it expects result 8,
    // the one a bad checksum gives, and not a time-out, because bytes do arrive.
    return hex(std::vector<uint8_t>(103, 0xFF));
}

// The calls of one case share one device, so a step sees whatever turn the steps before it left.
// Moving or adding a step changes what the later ones must expect.
struct Case {
    const char *name, *script;
    std::vector<Step> calls;
};

TEST(Script, EachCallGetsItsAnswer)
{
    // A request that no rule matches is echoed when the script has no default. A rule gives its
    // answers in turn; once they are used up, a later rule that matches takes over, and without
    // one the last answer repeats. So "41 -> reply 01, reply 02" gives 01, 02, 02, and so do two
    // rules for 41 with one reply each. The default keeps a turn of its own: 42 takes 0D, 41 goes
    // to its rule, and 43 then takes 0E.
    const Case cases[] = {
        {"exact bytes, and echo for the rest", "41 05 -> reply 99\n",
         {{"02 41 05", 0, "00 00 99 99"}, {"02 41 06", 0, "01 01 41 06 49"}, {"01 41", 0, "00 00 41 41"}}},
        {"?? is one byte, * any rest, also none", "41 ?? -> reply 01\n42 * -> reply 02\n",
         {{"02 41 77", 0, "00 00 01 01"}, {"03 41 77 77", 0, "02 02 41 77 77 33"}, {"01 42", 0, "00 00 02 02"},
          {"04 42 01 02 03", 0, "00 00 02 02"}}},
        {"'*' needs the bytes before it", "41 ?? * -> reply 01\n",
         {{"01 41", 0, "00 00 41 41"}, {"02 41 07", 0, "00 00 01 01"}, {"03 41 07 08", 0, "00 00 01 01"}}},
        {"answers in turn, the last repeats", "41 -> reply 01, reply 02\n",
         {{"01 41", 0, "00 00 01 01"}, {"01 41", 0, "00 00 02 02"}, {"01 41", 0, "00 00 02 02"}}},
        {"a spent rule steps aside for a later one", "41 -> reply 01\n41 -> reply 02\n",
         {{"01 41", 0, "00 00 01 01"}, {"01 41", 0, "00 00 02 02"}, {"01 41", 0, "00 00 02 02"}}},
        {"the default", "41 -> reply 01\ndefault -> reply 0D, reply 0E\n",
         {{"01 42", 0, "00 00 0D 0D"}, {"01 41", 0, "00 00 01 01"}, {"01 43", 0, "00 00 0E 0E"}}},
        {"faults, and a new request after each time-out", "41 -> stall-request:4, stall-reply:2, frame 02 02 AA BB, bad-checksum, echo\n",
         {{"01 41", 4, ""}, {"01 41", 6, "00"}, {"01 41", 7, "02 02 AA BB"}, {"01 41", 8, "00 00 41 42"},
          {"01 41", 0, "00 00 41 41"}}},
        // A fault is taken only by the request its rule matches.
        {"a stall after the deciding byte", "62 -> stall-request:4\ndefault -> echo\n",
         {{"01 50", 0, "00 00 50 50"}, {"01 62", 4, ""}, {"01 50", 0, "00 00 50 50"}}},
        {"'*' goes silent for any request", "* -> silent, echo\n", {{"01 50", 1, ""}, {"01 42", 0, "00 00 42 42"}}},
        // The device ends an exchange where the host gives up, whatever rule waits next: here the
        // wait after the checksum and the first reply wait run into each other.
        {"an empty frame, then a stall for the next request", "37 5A -> frame\n* -> stall-request:1\n",
         {{"02 37 5A", 6, ""}, {"01 41", 1, ""}, {"01 41", 1, ""}}},
        {"a stall on N = 0, then other requests", "none -> stall-request:2\n73 -> frame 00 00 20 20\n",
         {{"00", 2, ""}, {"01 73", 0, "00 00 20 20"}, {"01 41", 0, "00 00 41 41"}}},
        // A recording answers call k with entry k, whatever fault it holds.
        {"a recording, call by call", "recording\nnone -> stall-request:2\n72 ?? ?? ?? ?? ?? ?? 55 0E -> stall-request:1\n"
         "73 -> frame 00 00 20 20\n",
         {{"00", 2, ""}, {"03 72 55 0E", 1, ""}, {"01 73", 0, "00 00 20 20"}}},
        {"a recording of faults at every place", "recording\n41 -> silent\n41 -> absent\n41 -> stall-request:1\n"
         "41 -> frame\n41 -> frame 00\n41 -> frame 00 00 41\n41 -> echo\n",
         {{"01 41", 1, ""}, {"01 41", 8, all_ff()}, {"01 41", 1, ""}, {"01 41", 6, ""},
          {"01 41", 6, "00"}, {"01 41", 8, "00 00 41"}, {"01 41", 0, "00 00 41 41"}}},
        {"a reply whose L1 differs", "41 -> reply l1=20 01 02\n", {{"01 41", 0, "20 01 01 02 24"}}},
        {"comments, blanks and CR LF", "# a device\r\n\r\n  41 -> reply 01 # one byte\r\n",
         {{"01 41", 0, "00 00 01 01"}}},
    };
    for (const Case &c : cases) {
        // Both traces, this one and the one for the call below, are needed to find a failure,
        // since many cases send the same request, such as 01 41.
        SCOPED_TRACE(c.name);
        sim::Script script;
        std::string error;
        // A fatal check: if the script is not read there is nothing meaningful to build a device
        // on, so the test ends here and prints the reader's error.
        ASSERT_TRUE(sim::parse_script(c.script, "test.device", script, error)) << error;
        // Built once per case, outside the loop over calls. A device made anew for each call would
        // start every rule at its first answer, and the cases about turns and recordings would
        // fail.
        sim::Device device(script);
        for (const Step &call : c.calls) {
            SCOPED_TRACE(call.start);
            const Outcome out = exchange(bytes(call.start), device);
            EXPECT_EQ(out.result, call.result);
            // Compared on failed exchanges as well, which pins down where a fault struck: after
            // stall-reply:2 the host holds just "00", the first byte of the reply.
            EXPECT_EQ(out.received, call.received);
        }
    }
}

// A script, and the one line that refuses it; "" where it is read.
struct Reading {
    const char *script, *error;
};

// Uses checks that do not stop the test, so one wrong message does not hide the rest of a table.
void expect_reading(const Reading &c)
{
    SCOPED_TRACE(c.script);
    sim::Script script;
    std::string error;
    // An empty expected error means the text must be read, any other that it must be refused. The
    // return value is held to that first, so a reader that fills in a message yet returns true is
    // caught.
    EXPECT_EQ(sim::parse_script(c.script, "t.device", script, error), *c.error == '\0');
    // The whole message is compared, with file, line and column. For a text that is read, this
    // also requires that the error string is left empty.
    EXPECT_EQ(error, c.error);
}

// A rule whose answer would act before the bytes that tell its request apart have arrived would
// answer other requests too: the reader refuses it, and says how to write it instead.
TEST(Script, RefusesAnAnswerThatActsBeforeItsRequestIsKnown)
{
    const Reading cases[] = {
        {"42 -> silent\ndefault -> echo\n",
         "t.device:1:7: silent acts before frame byte 1 has been taken, but this rule's request is known only from "
         "frame byte 3 on: use stall-request:4 or later, '*' as the request, or a recording"},
        {"41 05 -> echo, absent\n", "t.device:1:16: absent acts before frame byte 1 has been taken, but this rule's "
                                      "request is known only from frame byte 4 on: use stall-request:5 or later, '*' as "
                                      "the request, or a recording"},
        {"41 -> slow:3\n", "t.device:1:7: slow:3 acts from the first wait, before this rule's request is known (from "
                            "frame byte 3 on): write '* -> slow:3' to slow every request, or record the exchange"},
        {"72 ?? ?? ?? ?? ?? ?? 55 0E -> stall-request:11\n", "t.device:1:31: stall-request:11 acts before frame byte "
                                                              "11 has been taken, but this rule's request is known only "
                                                              "from frame byte 11 on: use stall-request:12 or later, '*' "
                                                              "as the request, or a recording"},
        {"none -> stall-request:1\n", "t.device:1:9: stall-request:1 acts before frame byte 1 has been taken, but this "
                                       "rule's request is known only from frame byte 1 on: use stall-request:2 or later, "
                                       "'*' as the request, or a recording"},
        {"72 ?? ?? ?? ?? ?? ?? 55 0E -> stall-request:12\n", ""},
        {"none -> stall-request:2\n?? -> stall-request:2\n41 * -> stall-request:4\n", ""},
        {"* -> silent\ndefault -> absent, slow:3, stall-request:1\n", ""},
        {"recording\n42 -> silent\n41 05 -> stall-request:1\n", ""},
        {"41 -> echo\nrecording\n", "t.device:2:1: expected a rule ('recording' only heads a script), found 'recording'"},
    };
    for (const Reading &c : cases)
        expect_reading(c);
}

// Where a rule fixes its request's length, a stall past that exchange could never act: refused,
// with the range that fits. Other mistakes are named for what they are, where they stand.
TEST(Script, SaysWhatIsWrongWhereItStands)
{
    const Reading cases[] = {
        {"41 05 -> stall-request:6, stall-reply:5\n", ""},
        {"41 05 -> stall-request:7\n", "t.device:1:10: stall-request:7 would never act: a request of 2 bytes takes "
                                       "stall-request:K with K from 1 to 6 (its 5 frame bytes and the wait after them)"},
        {"41 05 -> echo, stall-reply:6\n", "t.device:1:16: stall-reply:6 would never act: a request of 2 bytes takes "
                                           "stall-reply:K with K from 1 to 5 (the 5 bytes of the reply frame)"},
        {"none -> stall-request:4, stall-reply:4\n", ""}, // the empty request is refused with one byte
        {"none -> stall-request:5\n", "t.device:1:9: stall-request:5 would never act: a request of 0 bytes takes "
                                      "stall-request:K with K from 1 to 4 (its 3 frame bytes and the wait after them)"},
        {"none -> stall-reply:5\n", "t.device:1:9: stall-reply:5 would never act: a request of 0 bytes takes "
                                    "stall-reply:K with K from 1 to 4 (the 4 bytes of the reply frame)"},
        {"41 ?? ?? -> stall-request:7, stall-request:4\n", ""}, // its length is fixed, not its bytes
        {"41 * -> stall-request:200, stall-reply:100\ndefault -> stall-reply:123\n", ""}, // known at run time
        {"recording\n41 -> stall-request:9\n", "t.device:2:7: stall-request:9 would never act: a request of 1 byte "
                                                "takes stall-request:K with K from 1 to 5 (its 4 frame bytes and the "
                                                "wait after them)"},
        {"41 05 -> reply 41 0G\n", "t.device:1:19: '0G' is not a hex byte (two hex digits, 00 to FF)"},
        {"41 -> frame 00 00 4\n", "t.device:1:19: '4' is not a hex byte (two hex digits, 00 to FF)"},
        {"defualt -> echo\n", "t.device:1:1: expected a request byte (two hex digits), '?" "?' for any byte or '*' for "
                               "any rest, found 'defualt'; did you mean 'default'?"},
        {"41 -> stal-reply:3\n", "t.device:1:7: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, "
                                  "absent, bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, "
                                  "slow:K, found 'stal-reply:3'; did you mean 'stall-reply'?"},
        {"41 -> bogus\n", "t.device:1:7: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, "
                           "bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K, found "
                           "'bogus'"},
        {"41 -> stall-reply\n", "t.device:1:7: stall-reply:K needs K from 1 to 123, found 'stall-reply'"},
        {"none -> slow:3\n", "t.device:1:9: slow:3 acts from the first wait, before this rule's request is known (from "
                              "frame byte 1 on): write '* -> slow:3' to slow every request, or record the exchange"},
        {"* -> slow:x\n", "t.device:1:6: slow:K needs K from 0 to 5152, found 'slow:x'"},
        {"41->echo\n", "t.device:1:1: expected a request byte (two hex digits), '?" "?' for any byte or '*' for any "
                       "rest, found '41->echo'; '->' needs a blank on each side"},
        {"41 ->echo\n", "t.device:1:4: expected a request byte (two hex digits), '?" "?' for any byte or '*' for any "
                        "rest, found '->echo'; '->' needs a blank on each side"},
        {"41 echo\n", "t.device:1:4: expected a request byte (two hex digits), '?" "?' for any byte or '*' for any "
                      "rest, found 'echo'; is '->' missing before the answer?"},
        {"41 05 stall-reply:3\n", "t.device:1:7: expected a request byte (two hex digits), '?" "?' for any byte or '*' "
                                  "for any rest, found 'stall-reply:3'; is '->' missing before the answer?"},
    };
    for (const Reading &c : cases)
        expect_reading(c);
}

// A recording's timing: each wait W:R or W:timeout, in order and in range, refused where it stands.
TEST(Script, ReadsARecordingsTiming)
{
    // Waits are counted through the whole exchange. For 41 with echo there are 4 for the request
    // frame, 1 after it and 4 for the reply, so 9:3 fits and 10:3 does not. With stall-reply:2 the
    // stalled wait is 5 + 2 = 7, which may be written as a time-out but not as ready. The limits
    // are tried on both sides: R at 2, 5152 and 5153, W at 0, 382 and 383. 4294967299 is 2^32 + 3,
    // which would pass as 3 if the number were cut to 32 bits.
    const Reading cases[] = {
        {"recording\n41 -> frame 00 00 41 41 waits 1:3 4:5152 9:timeout\n", ""},
        {"recording\n41 * -> echo waits 382:3, stall-request:2 waits 2:timeout\n", ""}, // open: told at run time
        {"recording\n41 -> echo waits 9:3\n", ""}, // L, L, 41, the sum, the wait after it, then the echo's 4 bytes
        {"recording\n41 -> echo waits 10:3\n", "t.device:2:18: wait 10 would never act: this rule's exchange has 9 "
                                                 "waits (W from 1 to 9)"},
        {"recording\n41 -> stall-reply:2 waits 7:3\n", "t.device:2:27: wait 7 would never act: stall-reply:2 never "
                                                        "ends it, and the host gives up on it (write 7:timeout, or "
                                                        "leave it out)"},
        {"recording\n41 -> echo waits 3:timeout 4:3\n", "t.device:2:28: wait 4 would never act: wait 3 times out, and "
                                                         "that ends the exchange"},
        {"* -> echo waits 1:200\n", ""}, // known from the first wait: any request
        {"recording\n41 -> echo waits\n", "t.device:2:17: expected W:R (wait W from 1 to 382 shows ready on status "
                                            "read R from 3 to 5152) or W:timeout, found the end of the line"},
        {"recording\n41 -> echo waits 0:3\n", "t.device:2:18: wait 0 is not one of the 382 waits an exchange can have "
                                                "(W from 1 to 382)"},
        {"recording\n41 -> echo waits 383:3\n", "t.device:2:18: wait 383 is not one of the 382 waits an exchange can have "
                                                  "(W from 1 to 382)"},
        {"recording\n41 -> echo waits 4:2\n", "t.device:2:20: a wait shows ready on status read R from 3 to 5152 (2 "
                                                "is the quick answer, left out); found 2"},
        {"recording\n41 -> echo waits 4:5153\n", "t.device:2:20: a wait shows ready on status read R from 3 to 5152 "
                                                   "(2 is the quick answer, left out); found 5153"},
        {"recording\n41 -> echo waits 4:4294967299\n", "t.device:2:18: '4:4294967299' is not W:R (wait W from 1 to "
                                                         "382 shows ready on status read R from 3 to 5152) or W:timeout"},
        {"recording\n41 -> echo waits 5:3 3:3\n", "t.device:2:22: wait 3 comes after wait 5: the waits go in order"},
        {"recording\n41 -> echo waits 5:slow\n", "t.device:2:18: '5:slow' is not W:R (wait W from 1 to 382 shows "
                                                   "ready on status read R from 3 to 5152) or W:timeout"},
        {"41 -> echo waits 1:300\n", "t.device:1:7: echo acts before frame byte 1 has been taken, but this rule's "
                                      "request is known only from frame byte 3 on: use stall-request:4 or later, '*' as "
                                      "the request, or a recording"},
    };
    for (const Reading &c : cases)
        expect_reading(c);
    // A reply of 257 bytes is refused at its 257th byte.
    std::string reply = "41 -> reply";
    // The start of the line has 11 characters and each byte adds 3. The 257th byte therefore has
    // its blank at column 11 + 256 * 3 + 1 = 780 and its first digit at 781, the column the
    // message must name.
    for (int i = 0; i < 257; ++i)
        reply += " 00";
    sim::Script script;
    std::string error;
    EXPECT_FALSE(sim::parse_script(reply, "t.device", script, error));
    EXPECT_EQ(error, "t.device:1:781: a reply holds at most 256 bytes; this is byte 257");
}

// The device names what answered each call, and says when a stall found no place in its exchange.
TEST(Script, SaysWhatAnsweredAndAStallThatNeverActed)
{
    sim::Script script;
    std::string error;
    ASSERT_TRUE(sim::parse_script("# a device\n41 05 -> reply 99\n41 * -> stall-request:9   # past short ones\n"
                                  "none -> reply 77, bad-checksum\ndefault -> stall-reply:6\n",
                                  "t.device", script, error))
        << error;
    EXPECT_EQ(script.rules[1].line, 3u);
    // The kept text ends with the answer: the comment after it and the blanks before that comment
    // are dropped.
    EXPECT_EQ(script.rules[1].text, "41 * -> stall-request:9");
    // The default is held apart from script.rules, which is why it has a line and a text of its
    // own.
    EXPECT_EQ(script.fallback_line, 5u);
    EXPECT_EQ(script.fallback_text, "default -> stall-reply:6");
    sim::Device device(script);
    std::vector<std::string> notices;
    // The callback holds a reference to notices, so the vector must live as long as exchanges run
    // on this device.
    device.on_notice = [&](const std::string &line) { notices.push_back(line); };
    // 41 01 02 makes a frame of 6 bytes plus one wait, 7 places, so a stall at 9 has none and the
    // echo goes through with result 0. Six request bytes make a frame of 9, and the same stall now
    // hits the checksum: result 4. For the default, four bytes echo as 7, where byte 6 is the last
    // data byte (result 7), while one byte echoes as 4 and leaves no place for 6. Rule 3 in the
    // table is the default, one past the last of the three rules.
    const struct {
        const char *start;
        int32_t result;
        std::size_t rule;
        const char *notice; // "" for none
    } calls[] = {
        {"02 41 05", 0, 0, ""},
        {"03 41 01 02", 0, 1, "call 2: stall-request:9 found no place in a request frame of 6 bytes and the wait after "
                              "them, so it did not act"},
        {"06 41 01 02 03 04 05", 4, 1, ""}, // frame byte 9 is its checksum
        {"00", 0, 2, ""}, // the rule's reply, not the device's refusal of an empty request
        {"00", 8, 2, ""}, // a reply fault alters the refusal too
        {"04 50 51 52 53", 7, 3, ""},
        {"01 50", 0, 3, "call 7: stall-reply:6 found no place in a reply frame of 4 bytes, so it did not act"},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.start);
        // Cleared before each exchange so that a notice is charged to the call that raised it. The
        // call number inside the text still counts from the first exchange: the last step is call
        // 7.
        notices.clear();
        const Outcome out = exchange(bytes(call.start), device);
        EXPECT_EQ(out.result, call.result);
        EXPECT_EQ(device.answered_rule(), call.rule);
        // The whole list is compared, so a step that expects no notice also fails on an unexpected
        // one.
        EXPECT_EQ(notices, *call.notice ? std::vector<std::string>{call.notice} : std::vector<std::string>{});
    }
}

// Where the host's request leaves the recorded one, the device says so once and the rules answer.
TEST(Script, ARecordingSaysWhereARequestLeavesIt)
{
    sim::Script script;
    std::string error;
    ASSERT_TRUE(sim::parse_script("recording\n41 05 -> frame 00 00 99 99\n41 -> stall-request:1\n", "t.device", script,
                                  error))
        << error;
    sim::Device device(script);
    std::vector<std::string> notices;
    device.on_notice = [&](const std::string &line) { notices.push_back(line); };
    // Call 1 leaves the recording at its second byte, and as neither rule fits 41 07 it is echoed.
    // Call 2 is still measured against the second entry and matches it, so the slip in call 1 does
    // not shift the recording. Call 3 comes after the last entry, and no rule fits 50, so it is
    // echoed too.
    const Step calls[] = {{"02 41 07", 0, "01 01 41 07 4A"}, {"01 41", 1, ""}, {"01 50", 0, "00 00 50 50"}};
    for (const Step &call : calls) {
        SCOPED_TRACE(call.start);
        const Outcome out = exchange(bytes(call.start), device);
        EXPECT_EQ(out.result, call.result);
        EXPECT_EQ(out.received, call.received);
    }
    // Two notices for three calls: call 2 followed the recording and must add none.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "call 1 differs from the recording: request byte 1 (buffer index 2) is 07; the "
                           "recording has 05; the script's rules answer it",
                           "the recording holds 2 calls; the script's rules answer the rest"}));
}

// Each way a request can leave its recorded one is said with its own numbers: the length the host
// sent against the recorded one, either way, and the first byte that differs and where it stands.
TEST(Script, ARecordingSaysEachWayARequestLeavesIt)
{
    // The notices give two positions because the host's buffer starts with N: request byte i
    // stands at buffer index i + 1. The pair 40 and 41 differs at the first byte, FF and 05 at the
    // last.
    const struct {
        const char *start, *notice;
    } cases[] = {
        {"03 41 05 06", "call 1 differs from the recording: its length: N = 3, where the recording has N = 2; the "
                        "script's rules answer it"},
        {"01 41", "call 1 differs from the recording: its length: N = 1, where the recording has N = 2; the script's "
                  "rules answer it"},
        {"02 40 05", "call 1 differs from the recording: request byte 0 (buffer index 1) is 40; the recording has 41; "
                     "the script's rules answer it"},
        {"02 41 FF", "call 1 differs from the recording: request byte 1 (buffer index 2) is FF; the recording has 05; "
                     "the script's rules answer it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        sim::Script script;
        std::string error;
        ASSERT_TRUE(sim::parse_script("recording\n41 05 -> frame 00 00 99 99\n", "t.device", script, error)) << error;
        // A new device for each case, so every request is call 1 and is held against the first and
        // only recorded entry.
        sim::Device device(script);
        std::vector<std::string> notices;
        device.on_notice = [&](const std::string &line) { notices.push_back(line); };
        // The outcome is dropped on purpose, as the notice is what this test is about.
        exchange(bytes(c.start), device);
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    }
}

// A recorded wait that a stall held to its time-out never acted, and the device says which and why.
TEST(Script, SaysAWaitAStallHeldToItsTimeOut)
{
    sim::Script script;
    std::string error;
    // The stall and the recorded wait both name place 3. The stall wins, so the wait never becomes
    // ready on read 5. The reader lets this through because '*' leaves the length of the request
    // open.
    ASSERT_TRUE(sim::parse_script("* -> stall-request:3 waits 3:5\n", "t.device", script, error)) << error;
    sim::Device device(script);
    std::vector<std::string> notices;
    device.on_notice = [&](const std::string &line) { notices.push_back(line); };
    // Frame byte 3 is the first request byte, 41, so the host gives up while sending data: result
    // 3.
    EXPECT_EQ(exchange(bytes("02 41 05"), device).result, 3);
    EXPECT_EQ(notices, std::vector<std::string>{"call 1: waits 3:5 did not act: stall-request:3 never ended that "
                                                "wait, and the host gave up on it"});
}

// The shipped example answers each request by its own rule; a fault rule takes no other request.
TEST(Script, TheRehearsalExample)
{
    sim::Script script;
    std::string error;
    // KESTRO_EXAMPLES has to be a string literal, since it is joined to the file name at compile
    // time. Unlike the other tests, this one reads its script from disk, so a change to the
    // example can break the steps below.
    ASSERT_TRUE(sim::load_script(KESTRO_EXAMPLES "/rehearsal.device", script, error)) << error;
    sim::Device device(script);
    // The order matters: 02 41 01 is sent twice and gets a good reply first and a cut one second.
    // The 01 50 calls in between must come back as plain echoes, which shows that the faults
    // around them did not spill over. Short replies show what the host had when it gave up: 02 02
    // announces three data bytes but two follow (result 7), and 00 00 66 lacks its checksum
    // (result 8).
    const Step calls[] = {{"01 60", 0, "20 01 01 02 24"}, {"01 61", 7, "02 02 AA BB"}, {"02 41 01", 0, "00 00 00 00"},
                          {"02 41 01", 7, "01 01"},           {"01 50", 0, "00 00 50 50"}, {"01 50", 0, "00 00 50 50"},
                          {"01 62", 4, ""},                   {"01 50", 0, "00 00 50 50"}, {"00", 2, ""},
                          {"01 65", 5, ""},                   {"01 63", 6, ""},            {"01 66", 8, "00 00 66"},
                          {"01 50", 0, "00 00 50 50"}};
    for (const Step &call : calls) {
        SCOPED_TRACE(call.start);
        const Outcome out = exchange(bytes(call.start), device);
        EXPECT_EQ(out.result, call.result);
        EXPECT_EQ(out.received, call.received);
    }
}

} // namespace
