// host.h - the parts of the 486 host: a freestanding i386 Linux program (no C library, no C++
// runtime, no libgcc) that loads a 32-bit Kestro DLL, serves its port instructions from a device of
// its own and checks every call.
#ifndef KESTRO_486_HOST_H
#define KESTRO_486_HOST_H

#include <stdint.h>

// runtime.cpp: the kernel through int 0x80 (at most five arguments: EBP is never an operand),
// output a line at a time, text helpers, the stdcall call and the traps.
enum : int32_t {
    SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, SYS_OPEN = 5, SYS_CLOSE = 6, SYS_LSEEK = 19,
    SYS_MMAP_OLD = 90, SYS_RT_SIGACTION = 174,
};
int32_t sys(int32_t n, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
[[noreturn]] void quit(int status);
void flush();
void put(const char *text);
void put_dec(uint32_t value);
void put_hex(uint32_t value, int width = 1);
bool same(const char *a, const char *b);
bool same_nocase(const char *a, const char *b);
uint32_t length(const char *text);
uint32_t number(const char *text);
uint8_t hex_byte(const char *text);
extern char **environment;
const char *getenv(const char *name);
extern unsigned failures;
void fail(const char *what); // counts a failure and starts its line
// A stdcall call, checked: ESP back where it was before the arguments, EBX, ESI, EDI and EBP kept.
uint32_t call_checked(uint32_t fn, uint32_t argc, const uint32_t *args, const char *what);
// SIGSEGV serves IN and OUT from the device; SIGILL stops the run naming the instruction's place.
void trap_signals();

// image.cpp: the DLL's file and its image where it is mapped.
extern uint8_t file[1 << 20];
extern uint32_t file_size;
extern uint8_t *image;
extern uint32_t image_base, image_size, text_rva, text_size;
extern const char *dll_path;
uint32_t file_word(uint32_t at, int size);
[[noreturn]] void refuse(const char *why, const char *name = nullptr);
uint32_t map_image(bool move); // the PE header's offset
void bind_imports(uint32_t pe, bool recorder);
uint32_t find_fm_kestro(uint32_t pe);

// kernel32.cpp: the answers to the imports.
extern uint16_t local_time[8]; // SYSTEMTIME: year, month, weekday, day, hour, minute, second, ms
extern uint32_t local_time_calls;
extern uint32_t said; // bytes the recorder wrote to its standard error and debugger
// --refuse IMPORT: that one import answers as it does where it fails (a full disk, a pipe, no
// counter), so that the recorder's paths for each failure run; "" answers every call soundly.
extern const char *refused;
extern uint32_t clock_step; // microseconds a performance counter reading runs on (--clock-step)
#define WINAPI __attribute__((stdcall))
const void *kernel32_answer(const char *name, bool recorder); // nullptr where it is not answered

// device.cpp: the device at 0x278; its answer is set for each call.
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

extern Device device;
void begin(const Answer &answer);
void broke(const char *rule);
bool port_in(uint16_t port, uint8_t &value); // false past the most accesses a call can make
bool port_out(uint16_t port, uint8_t value);

// rules.cpp: one call made and held to the rules; the answers the cases build.
constexpr uint32_t BUFFER = 256;
extern uint32_t fm_kestro;
extern const char *plant;
extern uint8_t request[BUFFER];
extern Answer answer;
int32_t exchange(const char *name, const uint8_t *request, const Answer &answer);
uint32_t stamp_place(uint8_t code);
void frame_reply(Answer &a, const uint8_t *payload, uint32_t n, uint8_t l1, int bad);
void long_reply(Answer &a, uint8_t l2);
void set_request(const uint8_t *bytes, uint32_t n);
void echo(Answer &a, int bad = 0);
void reset_answer();

#endif
