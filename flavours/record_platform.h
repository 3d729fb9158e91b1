// record_platform.h - what the recorder needs of the platform, in plain buffers: on Windows from
// KERNEL32 alone, functions that Windows 95 and NT 4 both export.
#ifndef KESTRO_RECORD_PLATFORM_H
#define KESTRO_RECORD_PLATFORM_H

#include <cstdint>

// A steady clock, and the microseconds between two of its readings.
uint64_t record_clock();
uint32_t record_microseconds(uint64_t from, uint64_t to);

// KESTRO_RECORD into path: RECORD_NAMED; RECORD_UNSET where it is not set or is empty;
// RECORD_UNFIT where it does not fit, which is never cut to fit.
enum RecordName { RECORD_NAMED, RECORD_UNSET, RECORD_UNFIT };
RecordName record_path(char *path, unsigned size);

// Kestro.device in the folder the recorder library was loaded from, the name the simulator reads
// beside itself; false where that folder cannot be told or the name does not fit.
bool record_beside(char *path, unsigned size);

// Up to `size` bytes from the head of the file; 0 where it is not there or is empty.
unsigned record_read_head(const char *path, char *head, unsigned size);

// Appends the entry at text + head_length (entry_length bytes) to the file, made where it is not
// there; where the file is empty, the head (the first head_length bytes of text) goes before it.
// One write either way, so that a reader, an interrupt or a crash meets whole entries only.
bool record_append(const char *path, const char *text, unsigned head_length, unsigned entry_length);

// The system's words for why the last record_append failed ("Permission denied"), in `text`.
void record_reason(char *text, unsigned size);

// A line on stderr, and on Windows through OutputDebugString, where a GUI host's developer sees it.
void record_say(const char *line, unsigned length);

#endif
