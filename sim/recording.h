// recording.h - whether a device script's text is a recording, which the recorder may add to: its
// first line that holds anything but blanks and a comment is 'recording', as the recorder writes it.
#ifndef KESTRO_SIM_RECORDING_H
#define KESTRO_SIM_RECORDING_H

#include <cstddef>
#include <string>

namespace sim {

// The text as bytes, with no runtime call: the recorder reads it so on Windows 95.
inline bool is_recording(const char *text, std::size_t size)
{
    std::size_t at = size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF' ? 3 : 0; // a byte-order mark
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (at < size) {
        std::size_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '#')
            ++end;
        std::size_t first = at, last = end;
        while (first < last && blank(text[first]))
            ++first;
        while (last > first && blank(text[last - 1]))
            --last;
        if (first < last) {
            const char word[] = "recording";
            if (last - first != sizeof word - 1)
                return false;
            for (std::size_t i = 0; i < sizeof word - 1; ++i)
                if (text[first + i] != word[i])
                    return false;
            return true;
        }
        while (end < size && text[end] != '\n') // past a comment
            ++end;
        at = end + 1;
    }
    return false;
}

inline bool is_recording(const std::string &text)
{
    return is_recording(text.data(), text.size());
}

} // namespace sim

#endif
