// image.cpp - a PE DLL laid out as the Windows loader lays it out: sections at their places,
// relocations where it is not at its base, its imports bound to the host's answers, its one export.
#include "host.h"

uint8_t file[1 << 20]; // the DLL's file; the recorder is some tens of kilobytes
uint32_t file_size;
uint8_t *image;         // where it is mapped
uint32_t image_base, image_size, text_rva, text_size;
const char *dll_path;

uint32_t le(const uint8_t *at, int size)
{
    uint32_t value = 0;
    for (int i = size; i-- > 0;)
        value = value << 8 | at[i];
    return value;
}

// A word of the file, or the run stops: every table must lie inside what was read.
uint32_t file_word(uint32_t at, int size)
{
    if (at > file_size || file_size - at < uint32_t(size)) {
        put("the file's tables point past its ");
        put_dec(file_size);
        put(" bytes\n");
        flush();
        quit(2);
    }
    return le(file + at, size);
}

uint32_t image_word(uint32_t rva, int size)
{
    if (rva > image_size || image_size - rva < uint32_t(size)) {
        put("the image's tables point past its ");
        put_hex(image_size);
        put(" bytes\n");
        flush();
        quit(2);
    }
    return le(image + rva, size);
}

const char *image_text(uint32_t rva)
{
    for (uint32_t i = rva; i < image_size; ++i)
        if (image[i] == 0)
            return reinterpret_cast<const char *>(image + rva);
    put("a name runs past the image\n");
    flush();
    quit(2);
}

[[noreturn]] void refuse(const char *why, const char *name)
{
    put(dll_path);
    put(": ");
    put(why);
    if (name != nullptr)
        put(name);
    put("\n");
    flush();
    quit(2);
}

// Maps the image: headers and sections at their places, zero between, then the relocations where
// it is not at its base. Returns the PE header's offset.
uint32_t map_image(bool move)
{
    if (file_word(0, 2) != 0x5A4D)
        refuse("no MZ header");
    const uint32_t pe = file_word(0x3C, 4);
    if (file_word(pe, 4) != 0x4550 || file_word(pe + 4, 2) != 0x14C || !(file_word(pe + 22, 2) & 0x2000))
        refuse("not an i386 DLL");
    const uint32_t opt = pe + 24;
    if (file_word(opt, 2) != 0x10B)
        refuse("not a PE32 image");
    image_base = file_word(opt + 28, 4);
    image_size = file_word(opt + 56, 4);
    if (image_size == 0 || image_size > (16u << 20))
        refuse("an image size no DLL has");
    // The old mmap takes its six arguments in memory: address, length, prot, flags, fd, offset.
    const uint32_t wanted = move ? image_base + 0x01230000 : image_base;
    uint32_t args[6] = {wanted, image_size, 7 /* read, write, execute */, 0x22 /* private, anonymous */,
                        uint32_t(-1), 0};
    const int32_t at = sys(SYS_MMAP_OLD, int32_t(args));
    if (at < 0 && at > -4096)
        refuse("no memory for the image");
    image = reinterpret_cast<uint8_t *>(at);
    const uint32_t headers = file_word(opt + 60, 4);
    for (uint32_t i = 0; i < headers && i < file_size && i < image_size; ++i)
        image[i] = file[i];
    const uint32_t sections = file_word(pe + 6, 2);
    const uint32_t table = opt + file_word(pe + 20, 2);
    for (uint32_t s = 0; s < sections; ++s) {
        const uint32_t h = table + 40 * s;
        const uint32_t virtual_size = file_word(h + 8, 4), rva = file_word(h + 12, 4);
        const uint32_t raw_size = file_word(h + 16, 4), raw_at = file_word(h + 20, 4);
        const uint32_t size = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
        if (rva > image_size || image_size - rva < size || raw_at > file_size || file_size - raw_at < size)
            refuse("a section lies outside the image or the file");
        for (uint32_t i = 0; i < size; ++i)
            image[rva + i] = file[raw_at + i];
        if (same(reinterpret_cast<const char *>(file + h), ".text"))
            text_rva = rva, text_size = virtual_size;
    }
    const uint32_t delta = uint32_t(at) - image_base;
    if (delta != 0) {
        const uint32_t rva = file_word(opt + 96 + 5 * 8, 4), size = file_word(opt + 100 + 5 * 8, 4);
        if (rva == 0)
            refuse("not at its base, and it has no relocations");
        for (uint32_t block = rva; block + 8 <= rva + size;) {
            const uint32_t page = image_word(block, 4), bytes = image_word(block + 4, 4);
            if (bytes < 8)
                refuse("a relocation block shorter than its header");
            for (uint32_t e = block + 8; e + 2 <= block + bytes; e += 2) {
                const uint32_t entry = image_word(e, 2);
                if (entry >> 12 == 0)
                    continue; // padding
                if (entry >> 12 != 3)
                    refuse("a relocation other than HIGHLOW");
                const uint32_t where = page + (entry & 0xFFF);
                const uint32_t value = image_word(where, 4) + delta;
                for (int b = 0; b < 4; ++b)
                    image[where + b] = uint8_t(value >> (8 * b));
            }
            block += bytes;
        }
    }
    put("mapped ");
    put(dll_path);
    put(" at 0x");
    put_hex(uint32_t(at));
    put(delta != 0 ? ", relocated from its base 0x" : ", its base 0x");
    put_hex(image_base);
    put(", .text at RVA 0x");
    put_hex(text_rva);
    put(", 0x");
    put_hex(text_size);
    put(" bytes\n");
    return pe;
}

// Binds every import to its answer here, or refuses the DLL naming the first that has none.
void bind_imports(uint32_t pe, bool recorder)
{
    const uint32_t rva = file_word(pe + 24 + 104, 4);
    for (uint32_t d = rva; rva != 0; d += 20) {
        const uint32_t lookup = image_word(d, 4), name = image_word(d + 12, 4), slots = image_word(d + 16, 4);
        if (lookup == 0 && name == 0 && slots == 0)
            break;
        if (!same_nocase(image_text(name), "kernel32.dll"))
            refuse("it imports from a DLL other than KERNEL32: ", image_text(name));
        for (uint32_t i = 0;; ++i) {
            const uint32_t entry = image_word((lookup != 0 ? lookup : slots) + 4 * i, 4);
            if (entry == 0)
                break;
            if (entry & 0x80000000u)
                refuse("it imports by ordinal");
            const char *fn = image_text(entry + 2);
            const void *answer = kernel32_answer(fn, recorder);
            if (answer == nullptr)
                refuse(recorder ? "it imports what no Kestro DLL may: KERNEL32!"
                                : "it imports what the product may not (GetLocalTime alone): KERNEL32!",
                       fn);
            const uint32_t stub = uint32_t(answer);
            for (int b = 0; b < 4; ++b)
                image[slots + 4 * i + b] = uint8_t(stub >> (8 * b));
        }
    }
}

// fm_kestro's address: the one export, by name and as ordinal 2.
uint32_t find_fm_kestro(uint32_t pe)
{
    const uint32_t rva = file_word(pe + 24 + 96, 4);
    if (rva == 0)
        refuse("no export table");
    const uint32_t base = image_word(rva + 16, 4), functions = image_word(rva + 20, 4), names = image_word(rva + 24, 4);
    if (functions != 1 || names != 1)
        refuse("it exports more or less than fm_kestro alone");
    const uint32_t ordinal = base + image_word(image_word(rva + 36, 4), 2);
    if (!same(image_text(image_word(image_word(rva + 32, 4), 4)), "fm_kestro") || ordinal != 2)
        refuse("its one export is not fm_kestro at ordinal 2");
    return uint32_t(image) + image_word(image_word(rva + 28, 4), 4);
}

