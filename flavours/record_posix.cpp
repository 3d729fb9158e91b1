// record_posix.cpp - the recorder's clock, environment, file and voice on Linux.
#include "record_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

uint64_t record_clock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds, with the seconds widened to 64 bits before the multiplication, which would
    // overflow a 32-bit type.
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint32_t record_microseconds(uint64_t from, uint64_t to)
{
    // Adding 500 rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2.
    return uint32_t((to - from + 500) / 1000);
}

RecordName record_path(char *path, unsigned size)
{
    const char *value = std::getenv("KESTRO_RECORD");
    if (value == nullptr || *value == '\0')
        return RECORD_UNSET;
    // strlen leaves out the NUL, so a value of exactly `size` characters is refused too.
    if (std::strlen(value) >= size)
        return RECORD_UNFIT;
    std::strcpy(path, value);
    return RECORD_NAMED;
}

bool record_beside(char *path, unsigned size)
{
    // The file this function lies in, as it was loaded: a name without a folder is the working one.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&record_beside), &info) == 0 || info.dli_fname == nullptr)
        return false;
    const char *slash = std::strrchr(info.dli_fname, '/');
    const std::size_t folder = slash == nullptr ? 0 : std::size_t(slash - info.dli_fname) + 1;
    const char name[] = "Kestro.device";
    // sizeof name is 14, its NUL included, so the second memcpy also terminates the path.
    if (folder + sizeof name > size)
        return false;
    std::memcpy(path, info.dli_fname, folder);
    std::memcpy(path + folder, name, sizeof name);
    return true;
}

unsigned record_read_head(const char *path, char *head, unsigned size)
{
    const int fd = open(path, O_RDONLY);
    // The same 0 as for an empty file, on which is_recording_or_new lets the append be tried.
    if (fd < 0)
        return 0;
    const ssize_t got = read(fd, head, size);
    close(fd);
    return got < 0 ? 0 : unsigned(got);
}

namespace {
int g_append_error = 0; // errno of the last failed append, kept past the close
}

bool record_append(const char *path, const char *text, unsigned head_length, unsigned entry_length)
{
    // With O_APPEND the kernel moves to the end as part of the write, so another process's entry
    // is not overwritten.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
        g_append_error = errno;
        return false;
    }
    struct stat info;
    const bool empty = fstat(fd, &info) == 0 && info.st_size == 0;
    // The head lies directly before the entry: with lengths 60 and 300, an empty file gets 360
    // bytes from text, any other 300 from text + 60.
    const char *from = empty ? text : text + head_length;
    const unsigned length = entry_length + (empty ? head_length : 0);
    const ssize_t wrote = write(fd, from, length);
    g_append_error = wrote < 0 ? errno : ENOSPC; // a short write: the disk is full
    const bool written = wrote == ssize_t(length);
    // close can report a write error that came late; after a write that already failed, the
    // earlier reason is kept.
    if (close(fd) != 0 && written) {
        g_append_error = errno;
        return false;
    }
    return written;
}

void record_reason(char *text, unsigned size)
{
    const char *reason = strerror(g_append_error);
    unsigned i = 0;
    // One byte stays free for the NUL, so `size` must be at least 1; a longer reason is cut.
    for (; i + 1 < size && reason[i] != '\0'; ++i)
        text[i] = reason[i];
    text[i] = '\0';
}

void record_say(const char *line, unsigned length)
{
    (void)!write(STDERR_FILENO, line, length);
}
