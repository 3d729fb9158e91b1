// recording.h - whether a device script's text is a recording, which the recorder may add to: its
// first line that holds anything but blanks and a comment is 'recording', as the recorder writes it.
#ifndef KESTRO_SIM_RECORDING_H
#define KESTRO_SIM_RECORDING_H

#include <cstddef>
#include <string>

namespace sim {

inline bool is_recording(const std::string &text)
{
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a byte-order mark
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            return line.substr(first, line.find_last_not_of(" \t\r") + 1 - first) == "recording";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

} // namespace sim

#endif
