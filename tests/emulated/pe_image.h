// pe_image.h - a 32-bit Windows DLL read from its file: the image as the loader lays it out, its exports and imports.
#ifndef KESTRO_TEST_PE_IMAGE_H
#define KESTRO_TEST_PE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct PeExport {
    uint32_t ordinal;
    uint32_t rva;
    std::string name; // empty for an export by ordinal alone
};

struct PeImport {
    std::string dll, name;
    uint32_t slot_rva; // its import address table entry, which the loader fills
};

struct PeSection {
    uint32_t rva, file_offset, size;
};

struct PeImage {
    uint32_t base = 0;          // the preferred address, where it is mapped: no relocation is applied
    uint32_t entry_rva = 0;     // DllMain
    std::vector<uint8_t> image; // headers and sections at their addresses, zero-filled between
    std::vector<PeExport> exports;
    std::vector<PeImport> imports;
    std::vector<PeSection> sections;

    uint32_t u32(uint32_t rva) const;
    // Where the byte at rva stands in the file; 0 where no section holds it.
    uint32_t file_offset(uint32_t rva) const;
};

// Reads an i386 PE DLL. Anything it does not handle (another machine, a section alignment below a
// page, imports by ordinal, forwarded exports, tables outside the image) is refused with one line.
bool read_pe(const std::vector<uint8_t> &file, PeImage &out, std::string &error);

// An address, port or flag word as the refusals name it: 0x and upper-case digits.
std::string hex(uint32_t value);

#endif
