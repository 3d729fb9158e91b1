// kestro_486.cpp - a freestanding i386 Linux program that loads a 32-bit Kestro DLL, serves its port
// instructions from a device of its own and checks every call. Built for the 486 with no C library
// and no libgcc, it runs under qemu-i386 -cpu 486, where anything a 486 lacks is SIGILL:
//   kestro_486 product DLL [SEED [CASES]]   fixed cases for every result, then seeded random ones
//   kestro_486 recorder DLL HEX...          every answer once to the request HEX; the recording goes
//                                           where KESTRO_RECORD says, each call is printed
// --move before the mode maps the image away from its base, so that its relocations are applied;
// --plant KIND (result, buffer, guard, frame, waits, stray, unready) spoils what the first call
// left, as a faulty DLL would, to show that its check fails.
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// The kernel, through int 0x80. At most five arguments: EBP is never an operand.

namespace {

enum : int32_t {
    SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, SYS_OPEN = 5, SYS_CLOSE = 6, SYS_LSEEK = 19,
    SYS_MMAP_OLD = 90, SYS_RT_SIGACTION = 174,
};

int32_t sys(int32_t n, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0)
{
    int32_t r;
    asm volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
    return r;
}

[[noreturn]] void quit(int status)
{
    for (;;)
        sys(SYS_EXIT, status);
}

// ---------------------------------------------------------------------------------------------
// Output: one line at a time into a buffer, written whole to stdout.

char out_line[4096];
uint32_t out_used;

void flush()
{
    for (uint32_t done = 0; done < out_used;) {
        const int32_t n = sys(SYS_WRITE, 1, int32_t(out_line + done), int32_t(out_used - done));
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    out_used = 0;
}

void put(const char *text)
{
    for (; *text != '\0'; ++text) {
        if (out_used == sizeof out_line)
            flush();
        out_line[out_used++] = *text;
    }
}

void put_dec(uint32_t value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[12];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    put(text);
}

void put_hex(uint32_t value, int width = 1)
{
    char text[12];
    int n = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t nibble = (value >> shift) & 0xF;
        if (nibble != 0 || n != 0 || shift < 4 * width)
            text[n++] = "0123456789abcdef"[nibble];
    }
    text[n] = '\0';
    put(text);
}

bool same(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_nocase(const char *a, const char *b)
{
    while (*a != '\0' && lower(*a) == lower(*b))
        ++a, ++b;
    return *a == *b;
}

uint32_t length(const char *text)
{
    uint32_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

uint32_t number(const char *text)
{
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + uint32_t(*text - '0');
    return value;
}

char **environment;

const char *getenv(const char *name)
{
    for (char **e = environment; *e != nullptr; ++e) {
        const char *at = *e, *n = name;
        while (*n != '\0' && *at == *n)
            ++at, ++n;
        if (*n == '\0' && *at == '=')
            return at + 1;
    }
    return nullptr;
}

unsigned failures;

void fail(const char *what)
{
    ++failures;
    put("FAILED: ");
    put(what);
}

// ---------------------------------------------------------------------------------------------
// The DLL's image, laid out as the Windows loader lays it out.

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

[[noreturn]] void refuse(const char *why, const char *name = nullptr)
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

// ---------------------------------------------------------------------------------------------
// The simulated device at 0x278: its answer is set for each call; it keeps what it saw and every
// rule the library broke.

constexpr uint16_t DATA = 0x278, STATUS = 0x27A;
constexpr uint8_t WRITE_READY = 0x80, READ_READY = 0x20;
constexpr uint32_t GIVES_UP = 5152; // status reads of a wait that times out: 1 + 51 bursts of 101
constexpr uint32_t MOST_ACCESSES = 4000000;

enum Line : uint8_t { NORMAL, SILENT, ABSENT };

struct Answer {
    Line line;
    uint8_t noise;           // other status bits shown all along
    uint32_t ready_after;    // status reads after each data access that show nothing ready
    uint32_t stall_request;  // request frame position never made ready (1-based; N+4: after the checksum)
    uint32_t stall_reply;    // reply frame position never delivered (1-based)
    uint8_t reply[400];      // the whole reply frame; past its end nothing is delivered
    uint32_t reply_size;
};

struct Device {
    Answer answer;
    uint8_t written[400];
    uint32_t n_written, total; // request frame bytes in, and its length once L2 is in
    uint32_t sent;             // reply bytes the host has read
    uint32_t polls;            // status reads since the last data access
    uint8_t shown;             // the last status read since the last data access; 0 after it
    uint32_t accesses, strays, broken;
    const char *first_broken;
    uint32_t waits[600], n_waits, wait_reads;
    bool want_read; // the host's waits look for READ_READY from the first reply byte on
};

Device device;

void begin(const Answer &answer)
{
    Device &d = device;
    d.answer = answer;
    d.n_written = d.total = d.sent = d.polls = 0;
    d.shown = 0;
    d.accesses = d.strays = d.broken = 0;
    d.first_broken = nullptr;
    d.n_waits = d.wait_reads = 0;
    d.want_read = false;
}

void broke(const char *rule)
{
    if (device.broken++ == 0)
        device.first_broken = rule;
}

bool request_in()
{
    return device.n_written >= 2 && device.n_written == device.total;
}

uint8_t ready_bits()
{
    const Device &d = device;
    const Answer &a = d.answer;
    if (!request_in())
        return a.stall_request == d.n_written + 1 ? 0 : WRITE_READY;
    if (a.stall_request == d.total + 1)
        return 0; // it never takes the checksum in
    uint8_t bits = d.sent == 0 ? WRITE_READY : 0;
    if (d.sent < a.reply_size && a.stall_reply != d.sent + 1)
        bits |= READ_READY;
    return bits;
}

uint8_t read_status()
{
    Device &d = device;
    ++d.polls;
    uint8_t s = 0xFF;
    if (d.answer.line == SILENT)
        s = 0;
    else if (d.answer.line == NORMAL)
        s = uint8_t((d.answer.noise & ~(WRITE_READY | READ_READY)) | (d.polls > d.answer.ready_after ? ready_bits() : 0));
    d.shown = s;
    // The host's waits as it makes them: a first read it ignores, then until its bit shows or it gives up.
    ++d.wait_reads;
    const uint8_t want = d.want_read ? READ_READY : WRITE_READY;
    if ((d.wait_reads >= 2 && (s & want)) || d.wait_reads == GIVES_UP) {
        if (d.n_waits < sizeof d.waits / sizeof d.waits[0])
            d.waits[d.n_waits++] = d.wait_reads;
        d.wait_reads = 0;
        if (!d.want_read && request_in())
            d.want_read = true; // that was the wait after the checksum
    }
    return s;
}

void write_data(uint8_t value)
{
    Device &d = device;
    if (!(d.shown & WRITE_READY))
        broke("a byte written with no status read showing the device ready for it");
    if (d.n_written < sizeof d.written)
        d.written[d.n_written] = value;
    ++d.n_written;
    if (d.n_written == 2)
        d.total = uint32_t(value) + 1 + 3;
    if (d.n_written > 2 && d.n_written > d.total)
        broke("a byte written after the request's checksum");
    d.polls = 0;
    d.shown = 0;
}

uint8_t read_data()
{
    Device &d = device;
    if (d.answer.line == ABSENT)
        return 0xFF;
    if (!(d.shown & READ_READY))
        broke("a data read with no status read showing a byte there");
    d.polls = 0;
    d.shown = 0;
    if (d.answer.line == SILENT || d.sent >= d.answer.reply_size)
        return 0;
    return d.answer.reply[d.sent++];
}

bool port_in(uint16_t port, uint8_t &value)
{
    if (++device.accesses > MOST_ACCESSES)
        return false;
    if (port == STATUS)
        value = read_status();
    else if (port == DATA)
        value = read_data();
    else
        ++device.strays, value = 0xFF;
    return true;
}

bool port_out(uint16_t port, uint8_t value)
{
    if (++device.accesses > MOST_ACCESSES)
        return false;
    if (port == DATA)
        write_data(value);
    else
        ++device.strays;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The traps: IN and OUT at user level arrive as SIGSEGV with si_code SI_KERNEL and EIP at the
// instruction (the context's trapno is -1 under qemu, so the opcode decides); SIGILL is an
// instruction this processor lacks.

enum { REG_EDX = 9, REG_EAX = 11, REG_EIP = 14 }; // in the context's registers, after 20 bytes of ucontext

[[noreturn]] void stop_at(const char *what, uint32_t eip)
{
    put("FAILED: ");
    put(what);
    put(" at EIP 0x");
    put_hex(eip);
    const uint32_t rva = eip - uint32_t(image);
    if (image != nullptr && rva < image_size) {
        put(", ");
        put(dll_path);
        put(" RVA 0x");
        put_hex(rva);
        if (rva - text_rva < text_size) {
            put(" (.text+0x");
            put_hex(rva - text_rva);
            put(")");
        }
        put(", bytes");
        for (uint32_t i = 0; i < 8 && rva + i < image_size; ++i) {
            put(" ");
            put_hex(image[rva + i], 2);
        }
    }
    put("\n");
    flush();
    quit(3);
}

void on_segv(int, void *info, void *context)
{
    uint32_t *regs = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(context) + 20);
    const uint32_t eip = regs[REG_EIP];
    const int32_t code = static_cast<int32_t *>(info)[2];
    const uint8_t *at = reinterpret_cast<const uint8_t *>(eip);
    if (code != 128 /* SI_KERNEL */ || uint32_t(eip - uint32_t(image)) >= image_size)
        stop_at("a memory fault", eip);
    const uint32_t port_dx = regs[REG_EDX] & 0xFFFF;
    uint8_t value = 0;
    bool within = true;
    switch (at[0]) {
    case 0xEC: // IN AL,DX
        within = port_in(uint16_t(port_dx), value);
        regs[REG_EAX] = (regs[REG_EAX] & ~0xFFu) | value;
        regs[REG_EIP] = eip + 1;
        break;
    case 0xEE: // OUT DX,AL
        within = port_out(uint16_t(port_dx), uint8_t(regs[REG_EAX]));
        regs[REG_EIP] = eip + 1;
        break;
    case 0xE4: // IN AL,imm8
        within = port_in(at[1], value);
        regs[REG_EAX] = (regs[REG_EAX] & ~0xFFu) | value;
        regs[REG_EIP] = eip + 2;
        break;
    case 0xE6: // OUT imm8,AL
        within = port_out(at[1], uint8_t(regs[REG_EAX]));
        regs[REG_EIP] = eip + 2;
        break;
    case 0x66: case 0xE5: case 0xE7: case 0xED: case 0xEF:
        stop_at("a port access wider than 8 bits", eip);
    default:
        stop_at("a privileged instruction that is no port access", eip);
    }
    if (!within)
        stop_at("more port accesses in one call than any exchange makes", eip);
}

void on_ill(int, void *, void *context)
{
    stop_at("an instruction this processor lacks (SIGILL)", reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(context) + 20)[REG_EIP]);
}

} // namespace

extern "C" void kestro_486_restorer();
extern "C" void kestro_486_start(uint32_t *stack);
// Calls fn with argc arguments as a stdcall host does, callee-saved registers set to marks; see below.
extern "C" uint32_t kestro_486_call(uint32_t fn, uint32_t argc, const uint32_t *args);
extern "C" uint32_t kestro_486_esp_before, kestro_486_esp_after, kestro_486_kept[4];
uint32_t kestro_486_esp_before, kestro_486_esp_after, kestro_486_kept[4];

asm(R"(
    .text
    .globl _start
_start:
    xorl %ebp, %ebp
    movl %esp, %eax
    andl $-16, %esp
    subl $12, %esp
    pushl %eax
    call kestro_486_start
    hlt
kestro_486_restorer:
    movl $173, %eax
    int $0x80
    .globl kestro_486_call
kestro_486_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl 28(%esp), %edx
    movl %esp, kestro_486_esp_before
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl $0x0B0B0B0B, %ebx
    movl $0x5151A5A5, %esi
    movl $0xD1D15A5A, %edi
    movl $0xB9B9C3C3, %ebp
    cld
    call *%eax
    movl %esp, kestro_486_esp_after
    movl %ebx, kestro_486_kept
    movl %esi, kestro_486_kept+4
    movl %edi, kestro_486_kept+8
    movl %ebp, kestro_486_kept+12
    movl kestro_486_esp_before, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// What gcc may call for a copy or a clearing, even freestanding.
extern "C" void *memcpy(void *to, const void *from, uint32_t n)
{
    uint8_t *t = static_cast<uint8_t *>(to);
    const uint8_t *f = static_cast<const uint8_t *>(from);
    while (n-- != 0)
        *t++ = *f++;
    return to;
}

extern "C" void *memset(void *to, int value, uint32_t n)
{
    uint8_t *t = static_cast<uint8_t *>(to);
    while (n-- != 0)
        *t++ = uint8_t(value);
    return to;
}

namespace {

const uint32_t MARKS[4] = {0x0B0B0B0B, 0x5151A5A5, 0xD1D15A5A, 0xB9B9C3C3};
const char *const MARKED[4] = {"EBX", "ESI", "EDI", "EBP"};

// A stdcall call, checked: ESP back where it was before the arguments, EBX, ESI, EDI and EBP kept.
uint32_t call_checked(uint32_t fn, uint32_t argc, const uint32_t *args, const char *what)
{
    const uint32_t result = kestro_486_call(fn, argc, args);
    if (kestro_486_esp_after != kestro_486_esp_before) {
        fail(what);
        put(": ESP moved by ");
        put_dec(kestro_486_esp_after - kestro_486_esp_before);
        put(" bytes (stdcall pops its arguments)\n");
    }
    for (int r = 0; r < 4; ++r)
        if (kestro_486_kept[r] != MARKS[r]) {
            fail(what);
            put(": ");
            put(MARKED[r]);
            put(" not kept\n");
        }
    return result;
}

// ---------------------------------------------------------------------------------------------
// KERNEL32 as the DLLs import it. The product may import GetLocalTime alone.

uint16_t local_time[8] = {2031, 7, 5, 4, 9, 15, 0, 0}; // SYSTEMTIME: year, month, weekday, day, h, m, s, ms
uint32_t local_time_calls;

#define WINAPI __attribute__((stdcall))

void WINAPI GetLocalTime(uint16_t *into)
{
    for (int i = 0; i < 8; ++i)
        into[i] = local_time[i];
    ++local_time_calls;
}

constexpr uint32_t STDERR_HANDLE = 0x10, FIRST_HANDLE = 0x100, INVALID = 0xFFFFFFFF;
int32_t files[16]; // file descriptors by handle - FIRST_HANDLE; 0 for a free slot (+1 to keep 0 free)
uint32_t said;     // bytes the recorder wrote to its standard error and debugger

int32_t fd_of(uint32_t handle)
{
    return handle >= FIRST_HANDLE && handle - FIRST_HANDLE < 16 ? files[handle - FIRST_HANDLE] - 1 : -1;
}

// A clock that runs 1,234,567 us (at 1 MHz) a reading, so that each call's time has all its digits.
uint32_t counter_low, counter_high;

int32_t WINAPI QueryPerformanceCounter(uint32_t *into)
{
    const uint32_t low = counter_low + 1234567;
    counter_high += low < counter_low;
    counter_low = low;
    into[0] = counter_low;
    into[1] = counter_high;
    return 1;
}

int32_t WINAPI QueryPerformanceFrequency(uint32_t *into)
{
    into[0] = 1000000;
    into[1] = 0;
    return 1;
}

uint32_t WINAPI GetEnvironmentVariableA(const char *name, char *into, uint32_t size)
{
    const char *value = getenv(name);
    if (value == nullptr)
        return 0;
    const uint32_t n = length(value);
    if (n >= size)
        return n + 1; // the size it needs
    for (uint32_t i = 0; i <= n; ++i)
        into[i] = value[i];
    return n;
}

uint32_t WINAPI CreateFileA(const char *name, uint32_t access, uint32_t, void *, uint32_t disposition, uint32_t, void *)
{
    if (disposition != 3 /* OPEN_EXISTING */ && disposition != 4 /* OPEN_ALWAYS */) {
        fail("CreateFileA asked for a disposition the recorder never uses\n");
        return INVALID;
    }
    const int32_t flags = (access & 0x40000000 ? 1 /* O_WRONLY */ : 0) | (disposition == 4 ? 0100 /* O_CREAT */ : 0);
    for (uint32_t slot = 0; slot < 16; ++slot)
        if (files[slot] == 0) {
            const int32_t fd = sys(SYS_OPEN, int32_t(name), flags, 0666);
            if (fd < 0)
                return INVALID;
            files[slot] = fd + 1;
            return FIRST_HANDLE + slot;
        }
    fail("the recorder keeps more than 16 files open\n");
    return INVALID;
}

int32_t WINAPI ReadFile(uint32_t handle, void *into, uint32_t count, uint32_t *done, void *)
{
    const int32_t n = fd_of(handle) < 0 ? -1 : sys(SYS_READ, fd_of(handle), int32_t(into), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    return n >= 0;
}

int32_t WINAPI WriteFile(uint32_t handle, const void *from, uint32_t count, uint32_t *done, void *)
{
    int32_t n = -1;
    if (handle == STDERR_HANDLE)
        n = sys(SYS_WRITE, 2, int32_t(from), int32_t(count)), said += count;
    else if (fd_of(handle) >= 0)
        n = sys(SYS_WRITE, fd_of(handle), int32_t(from), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    return n >= 0;
}

uint32_t WINAPI SetFilePointer(uint32_t handle, int32_t distance, int32_t *high, uint32_t method)
{
    if (fd_of(handle) < 0 || method > 2 || (high != nullptr && *high != (distance < 0 ? -1 : 0)))
        return INVALID;
    const int32_t at = sys(SYS_LSEEK, fd_of(handle), distance, int32_t(method));
    if (high != nullptr)
        *high = 0;
    return at < 0 ? INVALID : uint32_t(at);
}

uint32_t WINAPI GetFileSize(uint32_t handle, uint32_t *high)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0)
        return INVALID;
    const int32_t here = sys(SYS_LSEEK, fd, 0, 1), end = sys(SYS_LSEEK, fd, 0, 2);
    sys(SYS_LSEEK, fd, here, 0);
    if (high != nullptr)
        *high = 0;
    return here < 0 || end < 0 ? INVALID : uint32_t(end);
}

int32_t WINAPI CloseHandle(uint32_t handle)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0)
        return handle == STDERR_HANDLE;
    sys(SYS_CLOSE, fd);
    files[handle - FIRST_HANDLE] = 0;
    return 1;
}

uint32_t WINAPI GetStdHandle(uint32_t which)
{
    return which == uint32_t(-12) ? STDERR_HANDLE : INVALID;
}

void WINAPI OutputDebugStringA(const char *text)
{
    said += length(text);
    sys(SYS_WRITE, 2, int32_t("debugger: "), 10);
    sys(SYS_WRITE, 2, int32_t(text), int32_t(length(text)));
}

uint32_t WINAPI GetModuleFileNameA(uint32_t module, char *into, uint32_t size)
{
    if (module != uint32_t(image) || size == 0)
        return 0;
    const uint32_t n = length(dll_path);
    const uint32_t kept = n < size ? n : size - 1;
    for (uint32_t i = 0; i < kept; ++i)
        into[i] = dll_path[i];
    into[kept] = '\0';
    return n < size ? n : size; // Windows XP's answer where it does not fit: the size, cut
}

struct Import {
    const char *name;
    void *stub;
};
const Import ANSWERED[] = {
    {"GetLocalTime", reinterpret_cast<void *>(&GetLocalTime)},
    {"QueryPerformanceCounter", reinterpret_cast<void *>(&QueryPerformanceCounter)},
    {"QueryPerformanceFrequency", reinterpret_cast<void *>(&QueryPerformanceFrequency)},
    {"GetEnvironmentVariableA", reinterpret_cast<void *>(&GetEnvironmentVariableA)},
    {"CreateFileA", reinterpret_cast<void *>(&CreateFileA)},
    {"ReadFile", reinterpret_cast<void *>(&ReadFile)},
    {"WriteFile", reinterpret_cast<void *>(&WriteFile)},
    {"SetFilePointer", reinterpret_cast<void *>(&SetFilePointer)},
    {"GetFileSize", reinterpret_cast<void *>(&GetFileSize)},
    {"CloseHandle", reinterpret_cast<void *>(&CloseHandle)},
    {"GetStdHandle", reinterpret_cast<void *>(&GetStdHandle)},
    {"OutputDebugStringA", reinterpret_cast<void *>(&OutputDebugStringA)},
    {"GetModuleFileNameA", reinterpret_cast<void *>(&GetModuleFileNameA)},
};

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
            uint32_t k = 0;
            const uint32_t answered = recorder ? sizeof ANSWERED / sizeof ANSWERED[0] : 1;
            while (k < answered && !same(fn, ANSWERED[k].name))
                ++k;
            if (k == answered)
                refuse(recorder ? "it imports what no Kestro DLL may: KERNEL32!"
                                : "it imports what the product may not (GetLocalTime alone): KERNEL32!",
                       fn);
            const uint32_t stub = uint32_t(ANSWERED[k].stub);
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

// ---------------------------------------------------------------------------------------------
// The rules: what a call must leave, given the request, the clock and the device's answer.

constexpr uint32_t GUARD = 64, BUFFER = 256;
constexpr uint8_t GUARD_BYTE = 0xA5;

struct Expected {
    int32_t result;
    uint8_t buffer[BUFFER];
    uint8_t frame[300]; // the request frame the device must see, up to where it stalled
    uint32_t frame_size, reads, waits[600], n_waits;
};

uint32_t stamp_place(uint8_t code)
{
    return code == 0x22 || code == 0x70 || code == 0x71 ? 3 : code == 0x72 ? 2 : 0;
}

void expect(const uint8_t *request, const Answer &a, Expected &e)
{
    for (uint32_t i = 0; i < BUFFER; ++i)
        e.buffer[i] = request[i];
    uint8_t *b = e.buffer;
    if (const uint32_t at = stamp_place(b[1])) {
        const uint8_t stamp[6] = {uint8_t(local_time[5]), uint8_t(local_time[4]), uint8_t(local_time[3]),
                                  uint8_t(local_time[1]), uint8_t(local_time[0]), uint8_t(local_time[0] >> 8)};
        b[0] = uint8_t(b[0] + 6);
        for (int i = 0; i < 6; ++i)
            b[at + i] = stamp[i];
    }
    const uint32_t n = b[0];
    e.frame_size = 0;
    e.frame[e.frame_size++] = uint8_t(n - 1);
    e.frame[e.frame_size++] = uint8_t(n - 1);
    uint8_t sum = uint8_t(2 * (n - 1));
    for (uint32_t i = 1; i <= n; ++i)
        e.frame[e.frame_size++] = b[i], sum = uint8_t(sum + b[i]);
    e.frame[e.frame_size++] = sum;
    e.reads = 0;
    e.n_waits = 0;
    const uint32_t quick = a.ready_after + 1 < 2 ? 2 : a.ready_after + 1; // a wait's reads
    const uint32_t stall_request = a.line == SILENT ? 1 : a.line == ABSENT ? 0 : a.stall_request;
    for (uint32_t p = 1; p <= n + 4; ++p) {
        if (p == stall_request) {
            e.frame_size = p - 1 < e.frame_size ? p - 1 : e.frame_size;
            e.waits[e.n_waits++] = GIVES_UP;
            b[0] = 0;
            b[1] = 1;
            e.result = p <= 2 ? int32_t(p) : p <= n + 2 ? 3 : p == n + 3 ? 4 : 5;
            return;
        }
        e.waits[e.n_waits++] = a.line == ABSENT ? 2 : quick;
    }
    // The reply: what the device has, up to where it stalls.
    uint8_t reply[400];
    uint32_t have = 400;
    for (uint32_t q = 0; q < 400; ++q)
        reply[q] = a.line == ABSENT ? 0xFF : q < a.reply_size ? a.reply[q] : 0;
    if (a.line != ABSENT) {
        have = a.reply_size;
        if (a.stall_reply != 0 && a.stall_reply - 1 < have)
            have = a.stall_reply - 1;
    }
    const auto arrives = [&](uint32_t q) { // frame position q, 1-based
        const bool there = q <= have;
        e.waits[e.n_waits++] = !there ? GIVES_UP : q == 1 || a.line == ABSENT ? 2 : quick;
        e.reads += there;
        return there;
    };
    if (!arrives(1) || !arrives(2)) {
        b[0] = 0, b[1] = 2, b[2] = 1;
        e.result = 6;
        return;
    }
    uint32_t m = reply[1] + 1u;
    if (m > 120)
        m = 100;
    sum = uint8_t(reply[0] + reply[1]);
    b[0] = uint8_t(m);
    b[1] = 0;
    for (uint32_t k = 0; k < m; ++k) {
        if (!arrives(3 + k)) {
            b[0] = 0, b[1] = 2, b[2] = 2;
            e.result = 7;
            return;
        }
        b[2 + k] = reply[2 + k];
        sum = uint8_t(sum + reply[2 + k]);
    }
    if (!arrives(m + 3)) {
        b[0] = 0, b[1] = 2, b[2] = 3;
        e.result = 8;
    } else if (reply[m + 2] != sum) {
        b[0] = 0, b[1] = 4;
        e.result = 8;
    } else {
        e.result = 0;
    }
}

uint32_t fm_kestro;
uint8_t region[GUARD + BUFFER + GUARD];
// --plant KIND: a slip planted in the host's own side of the first call, which its check must name.
const char *plant = "";

void put_bytes(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        put(i == 0 ? "" : " ");
        put_hex(bytes[i], 2);
    }
}

// One call of fm_kestro with the request (a whole buffer) and the answer; every rule checked.
// Returns the result; what went wrong is printed under the case's name.
int32_t exchange(const char *name, const uint8_t *request, const Answer &answer)
{
    Expected e;
    expect(request, answer, e);
    for (uint32_t i = 0; i < sizeof region; ++i)
        region[i] = i < GUARD || i >= GUARD + BUFFER ? GUARD_BYTE : request[i - GUARD];
    begin(answer);
    const uint32_t argument = uint32_t(region + GUARD);
    const unsigned before = failures;
    int32_t result = int32_t(call_checked(fm_kestro, 1, &argument, name));
    if (same(plant, "result"))
        result ^= 1;
    else if (same(plant, "buffer"))
        region[GUARD + 3] ^= 1;
    else if (same(plant, "guard"))
        region[GUARD + BUFFER] ^= 1;
    else if (same(plant, "frame"))
        device.written[2] ^= 1;
    else if (same(plant, "waits"))
        ++device.waits[0];
    else if (same(plant, "stray"))
        ++device.strays;
    else if (same(plant, "unready"))
        broke("a byte written with no status read showing the device ready for it");
    const Device &d = device;
    const auto wrong = [&](const char *what) {
        fail(name);
        put(": ");
        put(what);
    };
    if (result != e.result) {
        wrong("result ");
        put_dec(uint32_t(result));
        put(", where its answer gives ");
        put_dec(uint32_t(e.result));
        put("\n");
    }
    for (uint32_t i = 0; i < sizeof region; ++i)
        if (i < GUARD || i >= GUARD + BUFFER ? region[i] != GUARD_BYTE : region[i] != e.buffer[i - GUARD]) {
            wrong(i < GUARD || i >= GUARD + BUFFER ? "a guard byte changed at buffer[" : "buffer[");
            if (i < GUARD)
                put("-"), put_dec(GUARD - i);
            else
                put_dec(i - GUARD);
            put("]\n  buffer   ");
            put_bytes(region + GUARD, 24);
            put("\n  expected ");
            put_bytes(e.buffer, 24);
            put("\n");
            break;
        }
    bool frame_ok = answer.line == ABSENT || d.n_written == e.frame_size;
    for (uint32_t i = 0; frame_ok && answer.line != ABSENT && i < e.frame_size; ++i)
        frame_ok = d.written[i] == e.frame[i];
    if (!frame_ok) {
        wrong("the device saw the request frame ");
        put_bytes(d.written, d.n_written < 40 ? d.n_written : 40);
        put("\n  expected ");
        put_bytes(e.frame, e.frame_size < 40 ? e.frame_size : 40);
        put("\n");
    }
    if (answer.line == NORMAL && d.sent != e.reads) {
        wrong("the host read ");
        put_dec(d.sent);
        put(" reply bytes, where it takes ");
        put_dec(e.reads);
        put("\n");
    }
    bool waits_ok = d.n_waits == e.n_waits && d.wait_reads == 0;
    for (uint32_t w = 0; waits_ok && w < e.n_waits; ++w)
        waits_ok = d.waits[w] == e.waits[w];
    if (!waits_ok) {
        wrong("the waits' status reads were");
        for (uint32_t w = 0; w < d.n_waits && w < 30; ++w)
            put(" "), put_dec(d.waits[w]);
        put(d.wait_reads != 0 ? " and a wait left open\n  expected" : "\n  expected");
        for (uint32_t w = 0; w < e.n_waits && w < 30; ++w)
            put(" "), put_dec(e.waits[w]);
        put("\n");
    }
    if (d.strays != 0)
        wrong("it touched a port other than the data and status ports\n");
    if (d.broken != 0) {
        wrong(d.first_broken);
        put("\n");
    }
    if (failures == before) {
        put("ok ");
        put(name);
        put(": result ");
        put_dec(uint32_t(result));
        put("\n");
    }
    flush();
    return result;
}

// ---------------------------------------------------------------------------------------------
// The answers: echo, bad checksum, a payload, a cut frame.

void frame_reply(Answer &a, const uint8_t *payload, uint32_t n, uint8_t l1, int bad)
{
    a.reply[0] = l1;
    a.reply[1] = uint8_t(n - 1);
    uint8_t sum = uint8_t(l1 + a.reply[1]);
    for (uint32_t i = 0; i < n; ++i)
        a.reply[2 + i] = payload[i], sum = uint8_t(sum + payload[i]);
    a.reply[2 + n] = uint8_t(sum + bad);
    a.reply_size = n + 3;
}

// A reply that declares l2 but is cut to 100 bytes by the host: its checksum is the 101st byte.
void long_reply(Answer &a, uint8_t l2)
{
    a.reply[0] = a.reply[1] = l2;
    uint8_t sum = uint8_t(2 * l2);
    for (uint32_t i = 0; i < 100; ++i)
        a.reply[2 + i] = uint8_t(i * 7 + 1), sum = uint8_t(sum + a.reply[2 + i]);
    a.reply[102] = sum;
    a.reply_size = uint32_t(l2) + 4; // what the device would send whole; the host stops at 103
}

uint8_t request[BUFFER];

void set_request(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < BUFFER; ++i)
        request[i] = uint8_t(0xC0 + i); // the bytes past the request, which only a stamp may change
    request[0] = uint8_t(n);
    for (uint32_t i = 0; i < n; ++i)
        request[1 + i] = bytes[i];
}

// The echo of the request as it goes out, stamp included.
void echo(Answer &a, int bad = 0)
{
    Answer quick = a;
    quick.stall_request = 0;
    Expected e;
    expect(request, quick, e);
    frame_reply(a, e.frame + 2, e.frame_size - 3, e.frame[0], bad);
}

Answer answer;

void reset_answer()
{
    answer = Answer{};
}

// Every result code, each boundary of the frames, the stamp of each dated command.
void fixed_cases()
{
    const uint8_t plain[] = {0x41, 0x05};
    set_request(plain, 2);
    reset_answer(); echo(answer); exchange("echo", request, answer);
    reset_answer(); answer.line = SILENT; exchange("silent device (1)", request, answer);
    reset_answer(); answer.stall_request = 1; exchange("stall at L1 (1)", request, answer);
    reset_answer(); answer.stall_request = 2; exchange("stall at L2 (2)", request, answer);
    reset_answer(); answer.stall_request = 3; exchange("stall at the first request byte (3)", request, answer);
    reset_answer(); answer.stall_request = 4; exchange("stall at the last request byte (3)", request, answer);
    reset_answer(); answer.stall_request = 5; exchange("stall at the checksum (4)", request, answer);
    reset_answer(); answer.stall_request = 6; exchange("stall after the checksum (5)", request, answer);
    reset_answer(); echo(answer); answer.stall_reply = 1; exchange("no reply L1 (6)", request, answer);
    reset_answer(); echo(answer); answer.stall_reply = 2; exchange("no reply L2 (6)", request, answer);
    reset_answer(); echo(answer); answer.stall_reply = 3; exchange("no first reply byte (7)", request, answer);
    reset_answer(); echo(answer); answer.stall_reply = 4; exchange("no last reply byte (7)", request, answer);
    reset_answer(); echo(answer); answer.stall_reply = 5; exchange("no reply checksum (8, status 2)", request, answer);
    reset_answer(); echo(answer, 1); exchange("bad reply checksum (8, status 4)", request, answer);
    reset_answer(); answer.line = ABSENT; exchange("absent device (8)", request, answer);
    reset_answer(); echo(answer); answer.ready_after = 150; exchange("slow device", request, answer);
    reset_answer(); echo(answer); answer.noise = 0x5F; exchange("other status bits set", request, answer);
    reset_answer(); long_reply(answer, 130); exchange("declared 131 bytes, cut to 100", request, answer);
    reset_answer();
    {
        uint8_t payload[120];
        for (uint32_t i = 0; i < 120; ++i)
            payload[i] = uint8_t(255 - i);
        frame_reply(answer, payload, 120, 119, 0);
    }
    exchange("a reply of 120 bytes, the longest taken whole", request, answer);
    // length mismatch: L1 counts in the sum, L2 alone in the length.
    reset_answer(); echo(answer); answer.reply[0] = uint8_t(answer.reply[0] + 1);
    exchange("L1 other than L2 (8, status 4)", request, answer);
    const uint8_t dated[][9] = {{0x22, 0x05}, {0x70, 0x05, 6, 7, 8, 9, 10, 11, 12}, {0x71}, {0x72, 0x10}};
    const uint32_t sizes[] = {2, 9, 1, 2};
    const char *names[] = {"dated 22", "dated 70", "dated 71", "dated 72"};
    for (int k = 0; k < 4; ++k) {
        set_request(dated[k], sizes[k]);
        reset_answer(); echo(answer); exchange(names[k], request, answer);
    }
    set_request(dated[0], 2);
    reset_answer(); answer.stall_request = 4; exchange("dated 22, stall in the stamp (3)", request, answer);
}

uint32_t state;

uint32_t next()
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t below(uint32_t n)
{
    return next() % n;
}

// Seeded random exchanges: requests plain and dated, any clock, every answer at random places.
void random_cases(uint32_t seed, uint32_t cases)
{
    put("random: seed ");
    put_dec(seed);
    put(" (replay with KESTRO_SEED=");
    put_dec(seed);
    put("), ");
    put_dec(cases);
    put(" exchanges\n");
    state = seed * 2654435761u + 1;
    if (state == 0)
        state = 1;
    for (uint32_t c = 0; c < cases; ++c) {
        uint8_t bytes[60];
        const uint32_t n = 1 + below(below(4) == 0 ? 60 : 8);
        for (uint32_t i = 0; i < n; ++i)
            bytes[i] = uint8_t(next());
        const uint8_t codes[] = {0x22, 0x70, 0x71, 0x72};
        if (below(3) == 0)
            bytes[0] = codes[below(4)];
        set_request(bytes, n);
        const uint16_t clock[8] = {uint16_t(1601 + below(30827 - 1601 + 1)), uint16_t(1 + below(12)), uint16_t(below(7)),
                                   uint16_t(1 + below(31)), uint16_t(below(24)), uint16_t(below(60)),
                                   uint16_t(below(60)), uint16_t(below(1000))};
        for (int i = 0; i < 8; ++i)
            local_time[i] = clock[i];
        reset_answer();
        const uint32_t kind = below(10);
        if (kind == 0) {
            answer.line = below(2) == 0 ? SILENT : ABSENT;
        } else if (kind <= 4) {
            echo(answer, kind == 4 ? int(1 + below(255)) : 0);
        } else if (kind <= 7) {
            uint8_t payload[256];
            const uint32_t m = 1 + below(256);
            for (uint32_t i = 0; i < m; ++i)
                payload[i] = uint8_t(next());
            if (m > 120)
                long_reply(answer, uint8_t(m - 1));
            else
                frame_reply(answer, payload, m, uint8_t(m - 1), kind == 7 ? int(below(2)) : 0);
        } else {
            echo(answer);
            answer.reply_size = below(answer.reply_size); // a frame cut short
        }
        const uint32_t out = request[0] + (stamp_place(request[1]) != 0 ? 6 : 0);
        if (below(5) == 0)
            answer.stall_request = 1 + below(out + 4);
        else if (below(5) == 0)
            answer.stall_reply = 1 + below(answer.reply_size + 1);
        if (below(3) == 0)
            answer.ready_after = below(4) == 0 ? below(300) : below(4);
        if (below(4) == 0)
            answer.noise = uint8_t(next());
        char name[32] = "random ";
        uint32_t at = 7;
        for (uint32_t v = c + 1, div = 1000; div != 0; div /= 10)
            if (v >= div || div == 1)
                name[at++] = char('0' + v / div % 10);
        name[at] = '\0';
        exchange(name, request, answer);
    }
}

// The recorder's series: every answer once, to one request; each call's result and waits printed
// as kestro --json gives them, for the replay to be held to.
void recorder_series(const uint8_t *bytes, uint32_t n)
{
    set_request(bytes, n);
    for (int k = 0; k < 17; ++k) {
        reset_answer();
        const char *name = "";
        switch (k) {
        case 0: name = "echo"; echo(answer); break;
        case 1: name = "slow:1"; echo(answer); answer.ready_after = 1; break;
        case 2: name = "slow:2"; echo(answer); answer.ready_after = 2; break;
        case 3: name = "slow:3"; echo(answer); answer.ready_after = 3; break;
        case 4: name = "slow:150"; echo(answer); answer.ready_after = 150; break;
        case 5: name = "silent"; answer.line = SILENT; break;
        case 6: name = "absent"; answer.line = ABSENT; break;
        case 7: name = "bad-checksum"; echo(answer, 1); break;
        case 8: name = "length-mismatch"; echo(answer); answer.reply[0] = uint8_t(answer.reply[0] + 1); break;
        case 9: name = "stall-request:1"; answer.stall_request = 1; break;
        case 10: name = "stall-request:4"; answer.stall_request = 4; break;
        case 11: name = "stall-reply:1"; echo(answer); answer.stall_reply = 1; break;
        case 12: name = "stall-reply:3"; echo(answer); answer.stall_reply = 3; break;
        case 13: name = "frame 01"; answer.reply[0] = 1; answer.reply_size = 1; break;
        case 14: name = "frame 01 01 41"; answer.reply[0] = answer.reply[1] = 1; answer.reply[2] = 0x41; answer.reply_size = 3; break;
        case 15: name = "long-reply:130"; long_reply(answer, 130); break;
        case 16: name = "slow:1200"; echo(answer); answer.ready_after = 1200; break;
        }
        const int32_t result = exchange(name, request, answer);
        put("call ");
        put_dec(uint32_t(k + 1));
        put(" result ");
        put_dec(uint32_t(result));
        put(" waits ");
        for (uint32_t w = 0; w < device.n_waits; ++w) {
            put(w == 0 ? "" : ",");
            put_dec(device.waits[w]);
        }
        put("\n");
        flush();
    }
}

uint8_t hex_byte(const char *text)
{
    uint32_t v = 0;
    for (; *text != '\0'; ++text)
        v = v * 16 + uint32_t(*text <= '9' ? *text - '0' : (*text | 0x20) - 'a' + 10);
    return uint8_t(v);
}

void trap(int signal, void (*handler)(int, void *, void *))
{
    // The kernel's own sigaction: handler, flags, restorer, an 8-byte mask.
    const uint32_t action[5] = {uint32_t(handler), 0x04000004 /* SA_RESTORER | SA_SIGINFO */,
                                uint32_t(&kestro_486_restorer), 0, 0};
    if (sys(SYS_RT_SIGACTION, signal, int32_t(action), 0, 8) != 0)
        refuse("the signal handlers cannot be set");
}

} // namespace

extern "C" void kestro_486_start(uint32_t *stack)
{
    const uint32_t argc = stack[0];
    char **argv = reinterpret_cast<char **>(stack + 1);
    environment = argv + argc + 1;
    uint32_t a = 1;
    const bool move = a < argc && same(argv[a], "--move");
    a += move;
    if (a + 1 < argc && same(argv[a], "--plant"))
        plant = argv[a + 1], a += 2;
    if (argc < a + 2) {
        put("usage: kestro_486 [--move] [--plant KIND] product DLL [SEED [CASES]] | recorder DLL HEX...\n");
        flush();
        quit(64);
    }
    const bool recorder = same(argv[a], "recorder");
    dll_path = argv[a + 1];
    const int32_t fd = sys(SYS_OPEN, int32_t(dll_path), 0);
    if (fd < 0)
        refuse("cannot be opened");
    for (int32_t n; (n = sys(SYS_READ, fd, int32_t(file + file_size), int32_t(sizeof file - file_size))) > 0;)
        file_size += uint32_t(n);
    sys(SYS_CLOSE, fd);
    trap(11, on_segv);
    trap(4, on_ill);
    const uint32_t pe = map_image(move);
    bind_imports(pe, recorder);
    fm_kestro = find_fm_kestro(pe);

    // DllMain(instance, DLL_PROCESS_ATTACH, 0) as the loader calls it: TRUE back.
    const uint32_t attach[3] = {uint32_t(image), 1, 0};
    if (call_checked(uint32_t(image) + file_word(pe + 24 + 16, 4), 3, attach, "DllMain") != 1)
        fail("DllMain did not return TRUE\n");
    if (recorder) {
        uint8_t bytes[64];
        uint32_t n = 0;
        for (uint32_t i = a + 2; i < argc && n < sizeof bytes; ++i)
            bytes[n++] = hex_byte(argv[i]);
        recorder_series(bytes, n);
        if (said != 0 && getenv("KESTRO_RECORD") != nullptr)
            fail("the recorder said something, with KESTRO_RECORD set\n");
    } else if (*plant != '\0') {
        const uint8_t plain[] = {0x41, 0x05};
        set_request(plain, 2);
        reset_answer();
        echo(answer);
        exchange("echo, with a slip planted", request, answer);
    } else {
        fixed_cases();
        const uint32_t before = local_time_calls;
        if (before != 5) {
            fail("GetLocalTime called ");
            put_dec(before);
            put(" times by the 5 dated calls\n");
        }
        if (a + 2 < argc)
            random_cases(number(argv[a + 2]), a + 3 < argc ? number(argv[a + 3]) : 60);
    }
    put(failures == 0 ? "passed\n" : "FAILED\n");
    flush();
    quit(failures == 0 ? 0 : 1);
}
