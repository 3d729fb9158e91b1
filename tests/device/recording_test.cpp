// recording_test.cpp - which texts are a recording, the one kind of file --record and the recorder
// add to: the first line with anything but blanks and a comment must be the word 'recording'.
#include "recording.h"

#include <gtest/gtest.h>

namespace {

TEST(Recording, FirstWordIsRecording)
{
    const struct {
        const char *name, *text;
        bool recording;
    } cases[] = {
        {"as the recorder writes it", "recording\n41 05 -> frame 01 01 41 05 48\n", true},
        {"after a byte-order mark", "\xEF\xBB\xBFrecording\n", true},
        {"with blanks around the word", " \trecording \r\n", true},
        {"after comment lines and blank ones", "# my notes\n\n   # more\nrecording # kept by kestro\n", true},
        {"with a Windows line end", "recording\r\n41 -> reply 41\r\n", true},
        {"a script", "41 05 -> reply 01\n", false},
        {"a word as long, spelt otherwise", "recordinG\n", false},
        {"a word that starts so", "recordings\n", false},
        {"the word later on its line", "recording 41\n", false},
        {"the word only in a comment", "# recording\n41 -> reply 41\n", false},
        {"comments alone", "# recording\n# nothing else\n", false},
        {"empty", "", false},
        {"a mark alone", "\xEF\xBB\xBF", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::is_recording(c.text), c.recording) << c.name;
}

} // namespace
