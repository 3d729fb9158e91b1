// tiny_pe_test.cpp - the emulated run's own checks, against small DLLs made here byte by byte: a
// sound one loads and runs, and each with one flaw is refused with its reason.
#include "emulated_dll.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One section at RVA 0x1000 (file offset 0x200) holds the code, the export table and the imports.
struct TinyPe {
    bool dll = true;                         // the DLL flag in the characteristics
    uint32_t base = 0x10000000;              // the image base
    uint32_t by_name = 0x1000;               // where fm_kestro's name points
    uint32_t by_ordinal = 0x1000;            // where ordinal 2 points
    std::string import_dll = "KERNEL32.dll"; // "" for no import
    std::string import_name = "GetLocalTime";

    std::vector<uint8_t> file() const
    {
        std::vector<uint8_t> f(0x600, 0);
        const auto put = [&](size_t at, uint32_t value, int size) {
            for (int i = 0; i < size; ++i)
                f[at + size_t(i)] = uint8_t(value >> (8 * i));
        };
        const auto text = [&](size_t at, const std::string &s) { std::memcpy(&f[at], s.c_str(), s.size() + 1); };
        const size_t pe = 0x40, opt = pe + 24, section = opt + 224, raw = 0x200;
        const auto file_of = [&](uint32_t rva) { return raw + (rva - 0x1000); };
        put(0, 0x5A4D, 2);                                // MZ
        put(0x3C, pe, 4);
        put(pe, 0x4550, 4);                               // PE\0\0
        put(pe + 4, 0x14C, 2);                            // i386
        put(pe + 6, 1, 2);                                // one section
        put(pe + 20, 224, 2);                             // the PE32 optional header's size
        put(pe + 22, 0x0102 | (dll ? 0x2000 : 0), 2);     // executable, 32-bit, and a DLL
        put(opt, 0x10B, 2);                               // PE32
        put(opt + 16, 0x1000, 4);                         // entry
        put(opt + 28, base, 4);                           // image base
        put(opt + 32, 0x1000, 4);                         // section alignment
        put(opt + 36, 0x200, 4);                          // file alignment
        put(opt + 56, 0x2000, 4);                         // image size
        put(opt + 60, 0x200, 4);                          // headers
        put(opt + 92, 16, 4);                             // directories
        put(opt + 96, 0x1100, 4);                         // exports at 0x1100
        put(opt + 100, 0x60, 4);
        put(opt + 104, import_dll.empty() ? 0 : 0x1200, 4); // imports at 0x1200
        text(section, ".text");
        put(section + 8, 0x1000, 4);                      // virtual size
        put(section + 12, 0x1000, 4);                     // RVA
        put(section + 16, 0x400, 4);                      // raw size
        put(section + 20, raw, 4);                        // raw offset
        // Code at 0x1000 and 0x1010: xor eax,eax; ret 4 (stdcall, result 0).
        const uint8_t code[] = {0x31, 0xC0, 0xC2, 0x04, 0x00};
        std::memcpy(&f[file_of(0x1000)], code, sizeof code);
        std::memcpy(&f[file_of(0x1010)], code, sizeof code);
        // Exports: base 2; ordinal 2 (index 0) and, where they differ, ordinal 3 (index 1) named fm_kestro.
        const bool apart = by_name != by_ordinal;
        const size_t ex = file_of(0x1100);
        put(ex + 12, 0x1150, 4);                          // the DLL's name
        put(ex + 16, 2, 4);                               // ordinal base
        put(ex + 20, apart ? 2 : 1, 4);                   // functions
        put(ex + 24, 1, 4);                               // names
        put(ex + 28, 0x1130, 4);                          // address table
        put(ex + 32, 0x1138, 4);                          // name table
        put(ex + 36, 0x113C, 4);                          // ordinal table
        put(file_of(0x1130), by_ordinal, 4);
        if (apart)
            put(file_of(0x1134), by_name, 4);
        put(file_of(0x1138), 0x1140, 4);
        put(file_of(0x113C), apart ? 1 : 0, 2);
        text(file_of(0x1140), "fm_kestro");
        text(file_of(0x1150), "Kestro.dll");
        if (!import_dll.empty()) {
            const size_t im = file_of(0x1200);            // one descriptor, then the empty one
            put(im, 0x1240, 4);                           // lookup table
            put(im + 12, 0x1260, 4);                      // the DLL's name
            put(im + 16, 0x1250, 4);                      // address table
            put(file_of(0x1240), 0x1280, 4);
            put(file_of(0x1250), 0x1280, 4);
            text(file_of(0x1260), import_dll);
            text(file_of(0x1282), import_name);           // after the 2-byte hint
        }
        return f;
    }
};

TEST(TinyPe, TheEmulatedRunRefusesWhatItMust)
{
    struct Case {
        const char *name;
        TinyPe pe;
        const char *says; // "" where it loads, exports fm_kestro and its call returns 0
    } cases[] = {
        {"a sound DLL", {}, ""},
        {"no import at all", [] { TinyPe p; p.import_dll = ""; return p; }(), ""},
        {"an image without the DLL flag", [] { TinyPe p; p.dll = false; return p; }(), "not a DLL"},
        // The emulated host's own pages stay its own: the stack (mapped first), the stubs, the buffer.
        {"an image over the stack", [] { TinyPe p; p.base = 0x00200000; return p; }(),
         "the image at 0x200000 overlaps the emulated host's own pages"},
        {"an image over the import stubs", [] { TinyPe p; p.base = 0x00010000; return p; }(),
         "the image at 0x10000 overlaps the emulated host's own pages"},
        {"an image over the caller's buffer", [] { TinyPe p; p.base = 0x00600000; return p; }(),
         "the image at 0x600000 overlaps the emulated host's own pages"},
        {"fm_kestro by name and ordinal 2 apart", [] { TinyPe p; p.by_name = 0x1010; return p; }(),
         "fm_kestro by name (RVA 0x1010) and by ordinal 2 (RVA 0x1000) are two addresses"},
        {"an import from an unexpected module", [] { TinyPe p; p.import_dll = "USER32.dll"; return p; }(),
         "it imports USER32.dll!GetLocalTime, which is not KERNEL32.dll!GetLocalTime, the one call the product may "
         "import"},
        {"another import than the product's", [] { TinyPe p; p.import_name = "GetTickCount"; return p; }(),
         "it imports KERNEL32.dll!GetTickCount, which is not KERNEL32.dll!GetLocalTime, the one call the product "
         "may import"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(c.pe.file(), why);
        const uint32_t fn = dll ? dll->fm_kestro(why) : 0;
        if (fn != 0) {
            uint8_t buffer[256] = {1, 0x41};
            const EmulatedCall call = dll->call(fn, buffer, sizeof buffer, 0);
            EXPECT_EQ(call.error, "");
            EXPECT_EQ(call.result, 0);
            EXPECT_EQ(call.esp_moved, 0);
        }
        EXPECT_EQ(why, c.says);
    }
}

// What the recorder may import, the product may not: each of the recorder's calls is refused for it.
TEST(TinyPe, TheProductImportsGetLocalTimeAlone)
{
    for (const char *name : {"QueryPerformanceCounter", "QueryPerformanceFrequency", "GetEnvironmentVariableA",
                             "CreateFileA", "ReadFile", "WriteFile", "SetFilePointer", "GetFileSize", "CloseHandle",
                             "GetStdHandle", "OutputDebugStringA", "GetModuleFileNameA", "GetLastError",
                             "FormatMessageA"}) {
        SCOPED_TRACE(name);
        TinyPe pe;
        pe.import_name = name;
        std::string why;
        EXPECT_EQ(EmulatedDll::load(pe.file(), why), nullptr);
        EXPECT_EQ(why, "it imports KERNEL32.dll!" + std::string(name) +
                           ", which is not KERNEL32.dll!GetLocalTime, the one call the product may import");
    }
}

// The recorder may import more than the product, but only what the emulator answers.
TEST(TinyPe, TheRecordersImportsAreTheAnsweredOnes)
{
    const struct {
        const char *dll, *name, *says;
    } cases[] = {
        {"KERNEL32.dll", "GetLocalTime", ""},
        {"KERNEL32.dll", "WriteFile", ""},
        {"KERNEL32.dll", "Sleep", "it imports KERNEL32.dll!Sleep, which no Kestro DLL may import"},
        {"USER32.dll", "WriteFile", "it imports USER32.dll!WriteFile, which no Kestro DLL may import"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dll) + "!" + c.name);
        TinyPe pe;
        pe.import_dll = c.dll;
        pe.import_name = c.name;
        std::string why;
        EXPECT_EQ(EmulatedDll::load(pe.file(), why, EmulatedDll::Imports::Recorder) != nullptr, *c.says == '\0');
        EXPECT_EQ(why, c.says);
    }
}

} // namespace
