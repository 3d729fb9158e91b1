// runtime.cpp - what the 486 host has instead of a C library: system calls, output, its start,
// the stdcall thunk, and the traps that serve IN and OUT and name an instruction the processor lacks.
#include "host.h"

int32_t sys(int32_t n, int32_t a, int32_t b, int32_t c, int32_t d)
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

void put_hex(uint32_t value, int width)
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


// Calls fn with argc arguments as a stdcall host does, callee-saved registers set to marks; see below.
extern "C" void kestro_486_restorer();
extern "C" void kestro_486_start(uint32_t *stack);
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

static void trap(int signal, void (*handler)(int, void *, void *))
{
    // The kernel's own sigaction: handler, flags, restorer, an 8-byte mask.
    const uint32_t action[5] = {uint32_t(handler), 0x04000004 /* SA_RESTORER | SA_SIGINFO */,
                                uint32_t(&kestro_486_restorer), 0, 0};
    if (sys(SYS_RT_SIGACTION, signal, int32_t(action), 0, 8) != 0)
        refuse("the signal handlers cannot be set");
}


void trap_signals()
{
    trap(11, on_segv);
    trap(4, on_ill);
}
