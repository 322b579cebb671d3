// The runtime log: every report is one whole line on the console and in
// movra.log; every caller puts its bracketed tag first. Also the process's
// exits: every end of the process the runtime makes goes through them.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Lines reach the descriptors with write() at once: there is no stdio buffer
// to flush, and stdio (with its stream locks) is never used for output, so
// crash paths and signal handlers may print safely.
extern int log_verbose;            // --trace
extern int log_file_handle;        // descriptor of movra.log, -1 when none

// Marks the game program's reservations as the runtime's own, installs the
// crash reporters and opens movra.log beside the program.
void log_init(const char* name);
int log_open_file(const char* path, int append);
void log_write(int to_stderr, const char* bytes, size_t count);
int log_vprintf(FILE* stream, const char* format, va_list args);
int log_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_perror(const char* text);
// For crash reporters and signal handlers: formats without the heap (a small
// formatter of its own: %d %i %u %x %X %p %c %s %%, flags - 0 # +, width,
// precision, l/ll/h/z prefixes) and never blocks on the log lock for long.
int log_crash_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_crash_vformat(char* out, size_t size, const char* format, va_list args);
// The same at text + len of a text of size bytes: the new length, held below
// size (the text stays terminated), for reports built a piece at a time.
size_t log_crash_append(char* text, size_t len, size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A line formatted already, of any length, written as log_crash_printf writes.
void log_crash_write(const char* bytes, size_t count);
void krnl_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The kernel trace lock keeps a multi-line report together.
void krnl_trace_lock(void);
void krnl_trace_unlock(void);

// The exits. Both first run the work registered with log_at_exit (newest
// first, once per process), for components that must write something when
// the process ends (dumps, reports).
// At once: no exit handlers of the C library (fatal stops, faults, the
// watchdog, reach probes, a presented-frame limit).
[[noreturn]] void log_exit_now(int code);
// Orderly: exit() (start-up failures).
[[noreturn]] void log_exit(int code);
// Up to 8 functions; later ones are not kept.
void log_at_exit(void (*fn)(void));
