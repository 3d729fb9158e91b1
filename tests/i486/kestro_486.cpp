// kestro_486.cpp - a freestanding i386 Linux program that loads a 32-bit Kestro DLL, serves its port
// instructions from a device of its own and checks every call. Built for the 486 with no C library
// and no libgcc, it runs under qemu-i386 -cpu 486, where anything a 486 lacks is SIGILL:
//   kestro_486 product DLL [SEED [CASES]]   fixed cases for every result, then seeded random ones
//   kestro_486 recorder DLL HEX...          every answer once to the request HEX; the recording goes
//                                           where KESTRO_RECORD says, each call is printed
// --move before the mode maps the image away from its base, so that its relocations are applied;
// --plant KIND (result, buffer, guard, frame, waits, stray, unready) spoils what the first call
// left, as a faulty DLL would, to show that its check fails; --refuse IMPORT has that KERNEL32 call
// fail (WriteFile, WriteFile:short, GetFileSize, SetFilePointer, CloseHandle, GetStdHandle,
// QueryPerformanceFrequency); --notice has the recorder say why it does not record, where it
// otherwise must say nothing; --clock-step N has each performance counter reading (at 1 MHz) run
// N microseconds on; --fixed has the recorder make the product's fixed cases instead of its series,
// then random ones where a SEED [CASES] follows the DLL; --calls N makes only the series' first N
// calls, --calls K-L its calls K to L. The options go in the order the usage line gives.
#include "host.h"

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
    set_request(plain, 0);
    reset_answer(); echo(answer); exchange("empty request: the frame FF FF FE", request, answer);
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
void recorder_series(const uint8_t *bytes, uint32_t n, int first, int last)
{
    set_request(bytes, n);
    for (int k = first - 1; k < last; ++k) {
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
    if (a + 1 < argc && same(argv[a], "--refuse"))
        refused = argv[a + 1], a += 2;
    const bool notice = a < argc && same(argv[a], "--notice");
    a += notice;
    if (a + 1 < argc && same(argv[a], "--clock-step"))
        clock_step = number(argv[a + 1]), a += 2;
    const bool fixed = a < argc && same(argv[a], "--fixed");
    a += fixed;
    uint32_t first = 1, last = 17;
    if (a + 1 < argc && same(argv[a], "--calls")) {
        const char *range = argv[a + 1];
        uint32_t k = 0;
        for (; *range >= '0' && *range <= '9'; ++range)
            k = k * 10 + uint32_t(*range - '0');
        last = k;
        if (*range == '-')
            first = k, last = number(range + 1);
        a += 2;
    }
    if (argc < a + 2) {
        put("usage: kestro_486 [--move] [--plant KIND] [--refuse IMPORT] [--notice] [--clock-step N] [--fixed]\n"
            "                  [--calls N|K-L] product DLL [SEED [CASES]] | recorder DLL HEX...\n");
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
    trap_signals();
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
        if (fixed) {
            fixed_cases();
            if (a + 2 < argc)
                random_cases(number(argv[a + 2]), a + 3 < argc ? number(argv[a + 3]) : 60);
        } else
            recorder_series(bytes, n, first < 1 ? 1 : int(first), last < 17 ? int(last) : 17);
        if (notice && said == 0)
            fail("the recorder did not say why it does not record\n");
        else if (!notice && said != 0 && getenv("KESTRO_RECORD") != nullptr)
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

