// The runtime log and the host services every component reaches the system through.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <pthread.h>
#include <time.h>
#include <signal.h>

// ---- log ----
// Lines reach the descriptors with write() at once: there is no stdio buffer
// to flush, and stdio (with its stream locks) is never used for output, so
// crash paths and signal handlers may print safely.
extern int log_verbose;            // --trace
extern int log_file_handle;        // descriptor of movra.log, -1 when none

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
void krnl_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The kernel trace lock keeps a multi-line report together.
void krnl_trace_lock(void);
void krnl_trace_unlock(void);
// Flushes what is pending and ends the process at once (no exit handlers).
[[noreturn]] void log_exit_now(int code);

// ---- host services ----
void* host_alloc_executable(size_t size);
void* host_load_library(const char* name);
void* host_library_symbol(void* module, const char* name);
const char* host_library_error(void);
const char* host_program_dir(void);     // with a trailing '/', or ""
void host_sleep_until(const struct timespec* deadline);   // CLOCK_MONOTONIC
[[noreturn]] void host_sleep_forever(void);
void host_cond_init(pthread_cond_t* cond);                // on CLOCK_MONOTONIC
int host_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);
int64_t host_fd_read_at(int fd, void* buffer, size_t size, int64_t offset);
int64_t host_fd_write_at(int fd, const void* buffer, size_t size, int64_t offset);
int host_mkdir(const char* path);
int host_open_directory(const char* path);
int host_disk_free(const char* path, uint64_t* total, uint64_t* free_bytes);
uint32_t host_current_thread_handle(void);   // the kernel thread id (for tgkill)
void host_pre_exit_hook(void);
void host_memory_report(const char* text);
void host_describe_address(uint32_t address, char* text, size_t size);
static inline uint32_t host_allocation_granularity(void) { return 0x10000; }
static inline uint32_t host_min_guest_stack(void) { return 0x100000; }
void host_now(struct timespec* now);          // CLOCK_MONOTONIC

// Where an address lies, for reports: the runtime library, the game program,
// "guest" (guest windows and stub memory) or "?" (offset = the address).
const char* host_module_of(uint32_t address, uint32_t* offset);
// Reads one line of /proc/self/maps about an address without the heap.
// Returns 1 when mapped (fills start, end, prot as PROT_* bits, and the path
// or "" into path when given), 0 when free.
int host_maps_query(uint32_t address, uint32_t* start, uint32_t* end, int* prot, char* path, size_t path_size);
// Whether [address, address+size) can be read, asked of the kernel (never a touch).
int host_probe_readable(uint32_t address, uint32_t size);
// Stack words that point into executable memory, for crash reports.
void host_print_caller_candidates(uint32_t esp);
// The reporter of last resort for a fault signal nobody else handled: prints
// the unhandled-exception report and ends the process with 128 + signal.
[[noreturn]] void host_unhandled_fault(int sig, siginfo_t* info, void* ucontext);
// Windows-style exception code and its parameters for a fault signal.
uint32_t host_exception_code(int sig, const siginfo_t* info, const void* ucontext);

// MOVRA_MEMTRACE
int host_memtrace_wants(uint32_t lo, uint32_t hi);
void host_memtrace_region(const char* what, uint32_t lo, uint32_t hi);
void host_memtrace_ok(uint32_t lo, uint32_t hi);
void host_memtrace_thread_stack(uint32_t tid, uint32_t lo, uint32_t hi);
