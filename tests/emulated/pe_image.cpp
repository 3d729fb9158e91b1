// pe_image.cpp - lay out a PE32 DLL as the Windows loader would, and read its export and import tables.
#include "pe_image.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Turns the bytes of a DLL file into a PeImage in one pass. read_pe checks the headers, copies
// headers and sections into a zero-filled buffer indexed by RVA, and only then runs read_exports
// and read_imports, because both follow RVAs through that buffer and not through the file. Header
// and table fields are read through le, which throws Refused when they fall outside the bytes;
// read_pe catches it and hands its text back as the error.
constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t MAGIC_PE32 = 0x10B;
constexpr uint16_t CHARACTERISTIC_DLL = 0x2000;
constexpr uint32_t PAGE = 0x1000;
constexpr uint32_t LARGEST_IMAGE = 16u << 20;
constexpr size_t LONGEST_NAME = 256;

// Every read is bounds-checked; a table that points outside its bytes refuses the file.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a little-endian field from its highest byte down, so 4D 5A gives 0x5A4D. Checking at first
// keeps the subtraction from wrapping, and comparing the remainder avoids an at + size that could
// overflow.
uint32_t le(const std::vector<uint8_t> &bytes, size_t at, size_t size, const char *what)
{
    if (at > bytes.size() || bytes.size() - at < size)
        throw Refused(std::string(what) + " lies outside the " + std::to_string(bytes.size()) + " bytes there");
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | bytes[at + i];
    return value;
}

std::string text_at(const std::vector<uint8_t> &image, uint32_t rva, const char *what)
{
    std::string out;
    // A name of 255 characters and its zero passes; at 256 the loop ends before it looks for the
    // zero, and the name is refused.
    for (size_t i = rva; i < image.size() && out.size() < LONGEST_NAME; ++i) {
        if (image[i] == 0)
            return out;
        out += char(image[i]);
    }
    throw Refused(std::string(what) + " at RVA " + hex(rva) + " is not a terminated name");
}

void read_exports(PeImage &pe, uint32_t rva, uint32_t size)
{
    // A zero RVA means there is no such directory: exports stays empty and the DLL is still
    // accepted.
    if (rva == 0)
        return;
    const std::vector<uint8_t> &im = pe.image;
    const uint32_t base = le(im, rva + 16, 4, "the export ordinal base");
    const uint32_t functions = le(im, rva + 20, 4, "the export count");
    const uint32_t names = le(im, rva + 24, 4, "the export name count");
    const uint32_t function_table = le(im, rva + 28, 4, "the export address table");
    const uint32_t name_table = le(im, rva + 32, 4, "the export name table");
    const uint32_t ordinal_table = le(im, rva + 36, 4, "the export ordinal table");
    // Bounds both loops before they start; 0x10000 is as many functions as a 16-bit ordinal table
    // entry can index.
    if (functions > 0x10000 || names > functions)
        throw Refused("the export table claims " + std::to_string(functions) + " functions and " +
                      std::to_string(names) + " names");
    for (uint32_t i = 0; i < functions; ++i) {
        const uint32_t target = le(im, function_table + 4 * i, 4, "an export address");
        if (target == 0)
            continue; // a gap in the ordinals
        // An address inside the export directory is a forwarder string, not code: with the
        // directory at 0x1100 and size 0x60, that is 0x1100 to 0x115F.
        if (target >= rva && target < rva + size)
            throw Refused("export ordinal " + std::to_string(base + i) + " is forwarded to another DLL");
        pe.exports.push_back({base + i, target, ""});
    }
    for (uint32_t i = 0; i < names; ++i) {
        // Entry i of this table belongs to name i and holds an index without the base: with base
        // 2, index 1 names ordinal 3.
        const uint32_t index = le(im, ordinal_table + 2 * i, 2, "an export ordinal");
        const std::string name = text_at(im, le(im, name_table + 4 * i, 4, "an export name"), "an export name");
        bool found = false;
        for (PeExport &e : pe.exports)
            if (e.ordinal == base + index && e.name.empty()) {
                e.name = name;
                found = true;
                break;
            }
        if (!found) // two names for one ordinal, or a name for an empty slot
            pe.exports.push_back({base + index, index < functions ? le(im, function_table + 4 * index, 4, "") : 0, name});
    }
}

void read_imports(PeImage &pe, uint32_t rva)
{
    const std::vector<uint8_t> &im = pe.image;
    // The descriptors carry no count; the array ends at one whose three fields read here are all
    // zero.
    for (uint32_t at = rva; rva != 0; at += 20) {
        const uint32_t lookup = le(im, at, 4, "an import descriptor");
        const uint32_t name = le(im, at + 12, 4, "an import descriptor");
        const uint32_t slots = le(im, at + 16, 4, "an import descriptor");
        if (lookup == 0 && name == 0 && slots == 0)
            return;
        const std::string dll = text_at(im, name, "an imported DLL's name");
        for (uint32_t i = 0;; ++i) {
            // The address table stands in for the lookup table where a descriptor has none.
            const uint32_t entry = le(im, (lookup != 0 ? lookup : slots) + 4 * i, 4, "an import lookup entry");
            if (entry == 0)
                break;
            if (entry & 0x80000000u)
                throw Refused("it imports " + dll + " ordinal " + std::to_string(entry & 0xFFFF) +
                              " by number, which this loader does not handle");
            // The name follows a 2-byte hint, so an entry of 0x1280 has its name at 0x1282. The
            // slot is taken from the address table even when the names came from the lookup table.
            pe.imports.push_back({dll, text_at(im, entry + 2, "an imported function's name"), slots + 4 * i});
        }
    }
}

} // namespace

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

uint32_t PeImage::u32(uint32_t rva) const
{
    return le(image, rva, 4, "a word");
}

uint32_t PeImage::file_offset(uint32_t rva) const
{
    // s.size counts only the bytes copied from the file. For a section at RVA 0x1000, file offset
    // 0x200 and size 0x400, 0x1010 gives 0x210, while 0x1400, in the zero-filled tail, gives 0.
    for (const PeSection &s : sections)
        if (rva >= s.rva && rva - s.rva < s.size)
            return s.file_offset + (rva - s.rva);
    return 0;
}

bool read_pe(const std::vector<uint8_t> &file, PeImage &out, std::string &error)
{
    try {
        // Filled locally and moved to out only after both tables are read, so a refused file
        // leaves out as it was.
        PeImage pe;
        if (le(file, 0, 2, "the MZ header") != 0x5A4D)
            throw Refused("no MZ header: not a Windows executable");
        const uint32_t pe_at = le(file, 0x3C, 4, "the PE header offset");
        if (le(file, pe_at, 4, "the PE signature") != 0x4550)
            throw Refused("no PE signature at " + hex(pe_at));
        const uint32_t machine = le(file, pe_at + 4, 2, "the machine type");
        if (machine != MACHINE_I386)
            throw Refused("machine " + hex(machine) + ", not i386 (0x14C)");
        const uint32_t sections = le(file, pe_at + 6, 2, "the section count");
        const uint32_t optional_size = le(file, pe_at + 20, 2, "the optional header size");
        if (!(le(file, pe_at + 22, 2, "the characteristics") & CHARACTERISTIC_DLL))
            throw Refused("not a DLL");
        // Skips the 4-byte signature and the 20-byte file header.
        const uint32_t opt = pe_at + 24;
        if (le(file, opt, 2, "the optional header") != MAGIC_PE32)
            throw Refused("not a PE32 image (magic " + hex(le(file, opt, 2, "")) + ")");
        pe.entry_rva = le(file, opt + 16, 4, "the entry point");
        pe.base = le(file, opt + 28, 4, "the image base");
        const uint32_t alignment = le(file, opt + 32, 4, "the section alignment");
        const uint32_t image_size = le(file, opt + 56, 4, "the image size");
        const uint32_t headers_size = le(file, opt + 60, 4, "the header size");
        const uint32_t directories = le(file, opt + 92, 4, "the directory count");
        if (alignment % PAGE != 0 || pe.base % PAGE != 0)
            throw Refused("section alignment " + hex(alignment) + " or image base " + hex(pe.base) +
                          " is not page-aligned, which this loader does not handle");
        // The sum is taken in 64 bits because in 32 a base of 0xFFFFF000 plus 0x2000 would wrap to
        // 0x1000 and pass. The size limit also bounds the allocation below.
        if (image_size == 0 || image_size > LARGEST_IMAGE || uint64_t(pe.base) + image_size > 0x80000000u)
            throw Refused("image of " + hex(image_size) + " bytes at " + hex(pe.base) + " is not a user-mode DLL");
        if (directories < 2)
            throw Refused("no export and import directories");

        pe.image.assign(image_size, 0);
        for (uint32_t i = 0; i < headers_size && i < file.size() && i < image_size; ++i)
            pe.image[i] = file[i];
        // The section headers follow the optional header, whose length the file itself states.
        const uint32_t table = opt + optional_size;
        for (uint32_t s = 0; s < sections; ++s) {
            const uint32_t at = table + 40 * s;
            const uint32_t virtual_size = le(file, at + 8, 4, "a section header");
            const uint32_t rva = le(file, at + 12, 4, "a section header");
            const uint32_t raw_size = le(file, at + 16, 4, "a section header");
            const uint32_t raw_at = le(file, at + 20, 4, "a section header");
            // Raw data may be padded beyond the virtual size, and that padding is not copied:
            // virtual 0x123 and raw 0x200 copy 0x123 bytes. Virtual 0x1000 and raw 0x400 copy
            // 0x400, leaving the rest zero.
            const uint32_t size = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
            // The image must hold the larger of the two sizes, the file only the bytes to be
            // copied.
            if (uint64_t(rva) + (virtual_size > raw_size ? virtual_size : raw_size) > image_size ||
                uint64_t(raw_at) + size > file.size())
                throw Refused("section " + std::to_string(s + 1) + " lies outside the image or the file");
            for (uint32_t i = 0; i < size; ++i)
                pe.image[rva + i] = file[raw_at + i];
            pe.sections.push_back({rva, raw_at, size});
        }
        read_exports(pe, le(file, opt + 96, 4, "the export directory"), le(file, opt + 100, 4, "the export directory"));
        read_imports(pe, le(file, opt + 104, 4, "the import directory"));
        out = std::move(pe);
        return true;
    } catch (const Refused &refused) {
        error = refused.what();
        return false;
    }
}
