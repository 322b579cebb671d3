// The host layer: what stands in for the Windows facilities the runtime uses.
// Executable memory, libraries, the program folder, clocks and sleeps,
// condition variables, positioned file I/O, folders, the address-space
// queries and memory reports, MOVRA_MEMTRACE, and the process's signals: the
// crash reporters, the registered fault and sample handlers, thread sampling.
//
// Signal handlers here format without the heap and never block on a lock the
// interrupted thread may hold. Every failure is a return value.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

// ---- executable memory and libraries ----

// Readable, writable and executable memory anywhere; null on failure. Used
// for every generated stub; never freed.
void* host_alloc_executable(size_t size);
// dlopen; on failure keeps dlerror's text (its first line) for
// host_library_error and writes the memory report.
void* host_load_library(const char* name);
void* host_library_symbol(void* module, const char* name);
// Fills slots[i] with the function prefix + names[i] of the module (null
// when it has none). The index of the first name not found, or -1 when all
// were: the caller reports a missing required function by its name.
int host_library_symbols(void* module, const char* prefix, const char* const* names, size_t count, void** slots);
const char* host_library_error(void);   // "unknown error" when none was kept

// ---- the program, threads and the end of the process ----

const char* host_program_dir(void);   // with a trailing '/', or ""
uint32_t host_current_thread_handle(void);   // the kernel thread id (for tgkill)
// An empty host thread, waited for up to 5 s; logs "[probe] ..." (--win-thread-probe).
void host_thread_probe(const char* text);
// Called right before the runtime ends the process itself; does nothing here.
void host_pre_exit_hook(void);

// ---- clocks, sleeps and condition variables (CLOCK_MONOTONIC) ----

void host_now(struct timespec* now);
// A monotonic time in nanoseconds (or milliseconds) and back. Inline: the
// millisecond forms compute in floating point, which the kernel's code (host
// code under the kernel gate) must not.
static inline int64_t host_timespec_ns(const struct timespec* t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }
static inline double host_timespec_ms(const struct timespec* t) {
    return (double)t->tv_sec * 1000.0 + (double)t->tv_nsec / 1e6;
}
static inline double host_now_ms(void) {
    struct timespec t;
    host_now(&t);
    return host_timespec_ms(&t);
}
static inline struct timespec host_timespec_of_ns(int64_t ns) {
    return {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
}
// Timer slack of 1 ns for the calling thread and the threads it creates
// afterwards (Linux otherwise lets timed waits end up to 50 us late).
void host_precise_timers(void);
// Sleeps to HOST_SLEEP_SPIN_NS before the absolute deadline, then spins. With
// a timer slack of 1 ns clock_nanosleep wakes 13-35 us late at the median and
// 25-90 us at the 90th percentile on the machines measured, busy or not
// (kernel_wait_bench prints the figures): the spin wakes on time for about
// 1-2% of a 2 ms wait in CPU.
enum { HOST_SLEEP_SPIN_NS = 50000 };
void host_sleep_until(const struct timespec* deadline);
[[noreturn]] void host_sleep_forever(void);
void host_cond_init(pthread_cond_t* cond);
int host_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);

// ---- files and folders ----

// Positioned I/O that never moves the file position; end of file is no
// error. -1 with errno EBADF (bad descriptor) or EIO (any other failure).
int64_t host_fd_read_at(int fd, void* buffer, size_t size, int64_t offset);
int64_t host_fd_write_at(int fd, const void* buffer, size_t size, int64_t offset);
int host_mkdir(const char* path);
int host_open_directory(const char* path);   // -1 with ENOTDIR when no folder
int host_disk_free(const char* path, uint64_t* total, uint64_t* free_bytes);

// ---- the address space ----

static inline uint32_t host_allocation_granularity(void) { return 0x10000; }
static inline uint32_t host_min_guest_stack(void) { return 0x100000; }
// One line of /proc/self/maps about an address, without the heap. 1 when
// mapped (fills start, end, prot as PROT_* bits, and the path or "" into
// path when given), 0 when free.
int host_maps_query(uint32_t address, uint32_t* start, uint32_t* end, int* prot, char* path, size_t path_size);
// Whether [address, address+size) can be read, asked of the kernel (never a touch).
int host_probe_readable(uint32_t address, uint32_t size);
// Where an address lies, for reports: the runtime library, the game program,
// "guest" (guest windows and stub memory) or "?" (offset = the address).
const char* host_module_of(uint32_t address, uint32_t* offset);
// The same, and for an address in another library that library's file name
// (into name) with the offset from its first mapping, from /proc/self/maps
// without the heap; "?" and the address itself when nothing is mapped there
// from a file.
const char* host_module_named(uint32_t address, char* name, size_t size, uint32_t* offset);
void host_memory_report(const char* text);
void host_describe_address(uint32_t address, char* text, size_t size);

// MOVRA_MEMTRACE: mappings of guest memory and thread stacks.
int host_memtrace_wants(uint32_t lo, uint32_t hi);
void host_memtrace_region(const char* what, uint32_t lo, uint32_t hi);
void host_memtrace_ok(uint32_t lo, uint32_t hi);
void host_memtrace_thread_stack(uint32_t tid, uint32_t lo, uint32_t hi);

// ---- signals: crash reporters, faults and samples ----

// What the fault path and the sampler hand to their handlers: the
// interrupted registers and, for a fault, what the exception was.
struct fault_info {
    uint32_t eip, esp, ebp, eax, ebx, ecx, edx, esi, edi;
    uint32_t fault_address;
    uint32_t exception_code;
    uint32_t access_kind;        // 0 read, 1 write, 8 execute
    const char* exception_name;  // set by the fault handler; null for a code it does not take
    int privileged;
    uint32_t thread_id;          // guest thread id, 0 for a host thread
};

// The one installer of the process's signal handlers (log_init calls it):
// SIGABRT and the fault signals to the crash reporters, SIGPIPE ignored, the
// sample signal; SIGINT and SIGTERM stay at their default action (SDL is told
// to leave them alone) until host_catch_quit_signals. Installs once; later
// calls do nothing.
void host_install_signal_handlers(void);
// From now on SIGINT and SIGTERM only ask for an orderly end, which the
// caller (the present step's tick) carries out once it sees
// host_quit_requested; a second one ends the process at once, as before.
void host_catch_quit_signals(void);
int host_quit_requested(void);
// A fault handler gets every fault in guest code, generated stubs, the
// runtime library and the game program; nonzero resumes at info->eip, 0
// leaves the fault to the report of last resort. The sample handler writes
// the report of a sampled thread. Installs the signal handlers when needed.
typedef int (*host_fault_fn)(fault_info* info);
typedef void (*host_sample_fn)(const fault_info* info);
void host_install_fault_handlers(host_fault_fn fault, host_sample_fn sample);
// Windows exception code and its parameters for a fault signal.
uint32_t host_exception_code(int sig, const siginfo_t* info, const void* ucontext);
// Stack words that point into executable memory, for crash reports.
void host_print_caller_candidates(uint32_t esp);
// The reporter of last resort: the unhandled-exception report (naming the
// module of the faulting address), what the registered report adds (the
// kernel's recent calls), then exit code 128 + signal.
[[noreturn]] void host_unhandled_fault(int sig, siginfo_t* info, void* ucontext);
void host_set_unhandled_report(void (*report)(void));

// The selector of the host's GS (glibc's thread pointer: one GDT entry, the
// same in every thread), noted when the library is loaded. Guest code may
// load GS with anything; every entry from guest code into host code loads
// this one and gives the guest its own back (core/host_gs.inc).
extern "C" uint16_t host_gs_selector;

// The real-time signal that stops a thread for a sample.
int host_sample_signal(void);
// Samples one host thread (its kernel id): a signal holds it still in its
// handler while the sample handler reports its registers, then lets it go.
// Bounded on both sides: nothing happens when the thread does not answer in
// time. 0 when the sample was taken.
int host_sample_thread(uint32_t handle, uint32_t thread_id);
