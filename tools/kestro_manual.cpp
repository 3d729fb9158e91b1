// kestro_manual.cpp - writes kestro(1), the bash completion or the option table, all from the
// option table that makes kestro --help; the build runs it, and the tests read its table.
#include "device.h"
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The scenario names, one a line, as --scenario takes them before any ':K'.
std::string scenario_names()
{
    std::string out;
    for (const std::string &name : sim::SCENARIO_NAMES)
        out += name + "\n";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const char *what = argc == 3 ? argv[1] : "";
    const std::string text = std::strcmp(what, "man") == 0          ? man_page()
                             : std::strcmp(what, "bash") == 0       ? bash_completion()
                             : std::strcmp(what, "table") == 0      ? option_table()
                             : std::strcmp(what, "help") == 0       ? usage()
                             : std::strcmp(what, "scenarios") == 0  ? scenario_names()
                                                                     : std::string();
    if (text.empty()) {
        std::fprintf(stderr, "usage: kestro_manual man|bash|table|help|scenarios OUT ('-': standard output)\n");
        return 64;
    }
    std::FILE *out = std::strcmp(argv[2], "-") == 0 ? stdout : std::fopen(argv[2], "w");
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || (out != stdout && std::fclose(out) != 0) ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kestro_manual: cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 73;
    }
    return 0;
}
