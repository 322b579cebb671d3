// The host layer (see core/host.h): Linux facilities in place of the
// Windows ones the runtime was described with.
#include "core/host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"

// Provides the runtime's system services on Linux: executable memory, libraries, timing, file
// calls, memory reports, fault handling and thread sampling. host_install_signal_handlers notes
// the module ranges, then registers the entries that lead to the host_on_ functions. A fault
// becomes a fault_info, is offered to the registered handler when it is in scope, and otherwise
// ends in host_unhandled_fault. The address reports share one walker over /proc/self/maps that
// works from a stack buffer, so the fault path can use it too. Sampling passes registers between
// two threads through one global state word.
static uint32_t host_tid(void) { return (uint32_t)syscall(SYS_gettid); }

static uint16_t host_read_gs(void) {
    uint16_t selector;
    __asm__("movw %%gs, %0" : "=r"(selector));
    return selector;
}

// Read on the loading thread, before any guest code can have run.
uint16_t host_gs_selector = host_read_gs();

// The signals' entries (core/host_entry.S): each loads the host's GS, then
// goes on to its handler below.
extern "C" {
void host_signal_fault(int sig, siginfo_t* si, void* context);
void host_signal_abort(int sig, siginfo_t* si, void* context);
void host_signal_sample(int sig, siginfo_t* si, void* context);
void host_signal_quit(int sig, siginfo_t* si, void* context);
void host_on_fault(int sig, siginfo_t* si, void* context);
void host_on_abort(int sig, siginfo_t* si, void* context);
void host_on_sample(int sig, siginfo_t* si, void* context);
void host_on_quit(int sig, siginfo_t* si, void* context);
}

// ---- module ranges, noted at start ----

struct host_module {
    // Half-open range; both ends are 0 until host_note_modules has run, and such a range matches
    // no address.
    uint32_t lo, hi;
    const char* name;
};
static host_module host_runtime_module = {0, 0, "libmovra-core.so"};
static host_module host_program_module = {0, 0, "TheVantrels"};

enum { HOST_STUB_RANGES = 256 };
static uint32_t host_stub_lo[HOST_STUB_RANGES], host_stub_hi[HOST_STUB_RANGES];
// Counts blocks handed out, not slots filled, so it can pass HOST_STUB_RANGES; readers bound their
// loop by both.
static volatile int host_stub_count;

// Called by dl_iterate_phdr for each loaded object; returning 0 keeps the walk going. An object's
// range runs from its lowest to its highest PT_LOAD address. The object that contains this very
// function is the runtime. The program is known by its empty name, and just the first such object
// is taken, as the walk starts with the program.
static int host_note_module(struct dl_phdr_info* info, size_t, void*) {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        uint32_t a = (uint32_t)(info->dlpi_addr + ph->p_vaddr);
        if (a < lo) lo = a;
        if (a + ph->p_memsz > hi) hi = (uint32_t)(a + ph->p_memsz);
    }
    uint32_t self = (uint32_t)(uintptr_t)&host_note_module;
    if (self >= lo && self < hi) {
        host_runtime_module.lo = lo;
        host_runtime_module.hi = hi;
    } else if (!info->dlpi_name || !info->dlpi_name[0]) {
        if (!host_program_module.hi) {
            host_program_module.lo = lo;
            host_program_module.hi = hi;
        }
    }
    return 0;
}

static void host_note_modules(void) { dl_iterate_phdr(host_note_module, 0); }

// Tries the two modules, then the recorded executable blocks, then guest memory. The offset is
// relative to the base for a module but the unchanged address otherwise, so guest address 0x11000
// is reported as guest+0x11000.
const char* host_module_of(uint32_t address, uint32_t* offset) {
    if (address >= host_runtime_module.lo && address < host_runtime_module.hi) {
        *offset = address - host_runtime_module.lo;
        return host_runtime_module.name;
    }
    if (address >= host_program_module.lo && address < host_program_module.hi) {
        *offset = address - host_program_module.lo;
        return host_program_module.name;
    }
    int n = host_stub_count;
    for (int i = 0; i < n && i < HOST_STUB_RANGES; i++)
        if (address >= host_stub_lo[i] && address < host_stub_hi[i]) {
            *offset = address;
            return "guest";
        }
    if (mem_is_guest_address(address)) {
        *offset = address;
        return "guest";
    }
    *offset = address;
    return "?";
}

// ---- host services ----

void* host_alloc_executable(size_t size) {
    void* p = mmap(0, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    // The atomic add gives each caller a slot of its own. After 256 blocks the memory is still
    // returned, but its range goes unrecorded and host_module_of has to judge the address by its
    // other tests.
    int i = __sync_fetch_and_add(&host_stub_count, 1);
    if (i < HOST_STUB_RANGES) {
        host_stub_lo[i] = (uint32_t)(uintptr_t)p;
        host_stub_hi[i] = (uint32_t)((uintptr_t)p + size);
    }
    return p;
}

static char host_library_error_text[256];

void* host_load_library(const char* name) {
    void* m = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        // dlerror's text does not outlast later dl calls, so its first line is copied for
        // host_library_error.
        const char* e = dlerror();
        snprintf(host_library_error_text, sizeof host_library_error_text, "%s", e ? e : "unknown error");
        char* nl = strchr(host_library_error_text, '\n');
        if (nl) *nl = 0;
        host_memory_report("LoadLibrary failed");
    }
    return m;
}

void* host_library_symbol(void* module, const char* name) { return module ? dlsym(module, name) : 0; }

// Goes on after a miss, so that all slots are written, with null for an absent symbol. The result
// is the index of the first miss, or -1; a null module with a nonzero count therefore gives 0.
int host_library_symbols(void* module, const char* prefix, const char* const* names, size_t count, void** slots) {
    int first_missing = -1;
    for (size_t i = 0; i < count; i++) {
        char full[96];
        snprintf(full, sizeof full, "%s%s", prefix, names[i]);
        slots[i] = host_library_symbol(module, full);
        if (!slots[i] && first_missing < 0) first_missing = (int)i;
    }
    return first_missing;
}

const char* host_library_error(void) { return host_library_error_text[0] ? host_library_error_text : "unknown error"; }

const char* host_program_dir(void) {
    static char dir[4096];
    // The answer is worked out once and kept, an empty string after a failure included. It ends in
    // a slash: /opt/game/run gives /opt/game/, ready for a file name.
    static int done;
    if (!done) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        dir[0] = 0;
        // A path that filled the buffer may have been cut: no folder then.
        if (n > 0 && (size_t)n < sizeof exe - 1) {
            exe[n] = 0;
            char* slash = strrchr(exe, '/');
            if (slash) {
                slash[1] = 0;
                snprintf(dir, sizeof dir, "%s", exe);
            }
        }
        done = 1;
    }
    return dir;
}

void host_now(struct timespec* now) { clock_gettime(CLOCK_MONOTONIC, now); }

// Cuts the calling thread's timer slack to 1 ns, so the kernel does not delay its wake-ups to
// group them with others. Threads it creates later inherit the value.
void host_precise_timers(void) { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

// Sleeps until HOST_SLEEP_SPIN_NS before the deadline and spins through the rest, spending some
// CPU time on a more exact return. A deadline already past returns at once.
void host_sleep_until(const struct timespec* deadline) {
    const int64_t end = host_timespec_ns(deadline), wake = end - HOST_SLEEP_SPIN_NS;
    struct timespec now;
    host_now(&now);
    if (host_timespec_ns(&now) < wake) {
        struct timespec t = host_timespec_of_ns(wake);
        // The wake time is absolute, so an interrupted sleep can start over without drifting.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, 0) == EINTR) {}
    }
    for (;;) {
        host_now(&now);
        if (host_timespec_ns(&now) >= end) return;
        __builtin_ia32_pause();
    }
}

void host_sleep_forever(void) {
    for (;;) pause();
}

void host_cond_init(pthread_cond_t* cond) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // Condition variables time out on the realtime clock by default; the monotonic one fits
    // deadlines built from host_now and ignores changes of the wall clock.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &a);
    pthread_condattr_destroy(&a);
}

// Returns 0 or an error number such as ETIMEDOUT, not -1 with errno. Wake-ups can be spurious, so
// the caller has to test its condition again. cond must come from host_cond_init for the
// deadline's clock to match.
int host_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
    return pthread_cond_timedwait(cond, mutex, deadline);
}

// EBADF for a descriptor that is not open, EIO for every other failure (the
// call's own EBADF also means a file not open for that direction); asked
// only once a call failed.
static int64_t host_fd_failed(int fd) {
    errno = errno == EBADF && fcntl(fd, F_GETFD) == -1 ? EBADF : EIO;
    return -1;
}

// At least one call, so that a zero count still tells a bad descriptor.
int64_t host_fd_read_at(int fd, void* buffer, size_t size, int64_t offset) {
    size_t done = 0;
    do {
        ssize_t r = pread(fd, (char*)buffer + done, size - done, offset + (int64_t)done);
        if (r < 0) {
            // In a do loop, continue goes to the while test, so the interrupted call is repeated
            // as long as bytes are wanted.
            if (errno == EINTR) continue;
            return host_fd_failed(fd);
        }
        // End of file: a count below size is a normal result. A failure after some bytes returns
        // -1 instead, and the count so far is lost.
        if (r == 0) break;
        done += (size_t)r;
    } while (done < size);
    return (int64_t)done;
}

int64_t host_fd_write_at(int fd, const void* buffer, size_t size, int64_t offset) {
    size_t done = 0;
    do {
        ssize_t w = pwrite(fd, (const char*)buffer + done, size - done, offset + (int64_t)done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return host_fd_failed(fd);
        }
        if (w == 0) break;
        done += (size_t)w;
    } while (done < size);
    return (int64_t)done;
}

int host_mkdir(const char* path) { return mkdir(path, 0777); }

int host_open_directory(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Narrows the reasons to two: a missing path, for instance, reports ENOTDIR instead of
        // ENOENT.
        if (errno != EACCES) errno = ENOTDIR;
        return -1;
    }
    return fd;
}

int host_disk_free(const char* path, uint64_t* total, uint64_t* free_bytes) {
    struct stat st;
    char parent[4200];
    const char* target = path;
    // A path that is not a directory is judged by its parent: /data/save asks about /data, /save
    // about the root, and a bare save about the current directory. It goes up one level only, so a
    // missing parent makes statvfs fail.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        snprintf(parent, sizeof parent, "%s", path);
        char* slash = strrchr(parent, '/');
        if (slash && slash != parent) *slash = 0;
        else if (slash) slash[1] = 0;
        else snprintf(parent, sizeof parent, ".");
        target = parent;
    }
    struct statvfs v;
    if (statvfs(target, &v) != 0) return -1;
    if (total) *total = (uint64_t)v.f_blocks * v.f_frsize;
    // f_bavail leaves out the blocks held back for privileged users, unlike f_bfree.
    if (free_bytes) *free_bytes = (uint64_t)v.f_bavail * v.f_frsize;
    return 0;
}

// The kernel thread id serves as the handle, which is the form host_sample_thread hands to tgkill.
uint32_t host_current_thread_handle(void) { return host_tid(); }

void host_pre_exit_hook(void) {}

// ---- /proc/self/maps without the heap ----

static uint32_t host_parse_hex(const char** p) {
    uint32_t v = 0;
    for (;; (*p)++) {
        char c = **p;
        if (c >= '0' && c <= '9') v = v * 16 + (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + (uint32_t)(c - 'a' + 10);
        else break;
    }
    return v;
}

struct host_map_line {
    uint32_t start, end;
    int prot;
    int shared;
    const char* path;  // points into the line buffer
};

// Calls fn for every line of /proc/self/maps; fn returns 0 to stop.
// -1 when the maps cannot be read.
static int host_maps_walk(int (*fn)(const host_map_line*, void*), void* ctx) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[1024];
    size_t have = 0;
    int stop = 0;
    while (!stop) {
        ssize_t r = read(fd, buf + have, sizeof buf - 1 - have);
        if (r <= 0) break;
        have += (size_t)r;
        buf[have] = 0;
        char* line = buf;
        char* nl;
        while ((nl = (char*)memchr(line, '\n', have - (size_t)(line - buf))) != 0) {
            *nl = 0;
            const char* p = line;
            host_map_line m;
            m.start = host_parse_hex(&p);
            if (*p == '-') p++;
            uint64_t end = host_parse_hex(&p);
            m.end = (uint32_t)end;
            if (*p == ' ') p++;
            m.prot = (p[0] == 'r' ? PROT_READ : 0) | (p[1] == 'w' ? PROT_WRITE : 0) | (p[2] == 'x' ? PROT_EXEC : 0);
            m.shared = p[3] == 's';
            // skip perms, offset, dev, inode
            for (int field = 0; field < 4 && *p; field++) {
                while (*p && *p != ' ') p++;
                while (*p == ' ') p++;
            }
            m.path = p;
            // The line and its path stay in buf only until the next read, so fn must copy what it
            // wants to keep.
            if (!fn(&m, ctx)) {
                stop = 1;
                break;
            }
            line = nl + 1;
        }
        // A read may stop in the middle of a line; the unfinished part moves to the front and the
        // next read completes it.
        size_t rest = have - (size_t)(line - buf);
        if (rest == sizeof buf - 1) rest = 0;  // an over-long line: drop it
        memmove(buf, line, rest);
        have = rest;
    }
    close(fd);
    return 0;
}

struct host_query_ctx {
    uint32_t address, start, end;
    int prot, found;
    char* path;
    size_t path_size;
};

static int host_query_line(const host_map_line* m, void* c) {
    host_query_ctx* q = (host_query_ctx*)c;
    if (q->address >= m->start && (q->address < m->end || m->end == 0)) {
        q->found = 1;
        q->start = m->start;
        q->end = m->end;
        q->prot = m->prot;
        if (q->path && q->path_size) {
            size_t i = 0;
            for (; m->path[i] && i + 1 < q->path_size; i++) q->path[i] = m->path[i];
            q->path[i] = 0;
        }
        return 0;
    }
    // The maps are sorted by address, so the walk can stop at the first mapping that starts above
    // the address.
    return m->start <= q->address;
}

// When no mapping holds the address, or the maps cannot be read, it returns 0 with zeros and an
// empty path in the outputs. Null outputs are skipped.
int host_maps_query(uint32_t address, uint32_t* start, uint32_t* end, int* prot, char* path, size_t path_size) {
    host_query_ctx q = {address, 0, 0, 0, 0, path, path_size};
    if (path && path_size) path[0] = 0;
    host_maps_walk(host_query_line, &q);
    if (start) *start = q.start;
    if (end) *end = q.end;
    if (prot) *prot = q.prot;
    return q.found;
}

struct host_file_base_ctx {
    const char* path;
    uint32_t base;
};

static int host_file_base_line(const host_map_line* m, void* c) {
    host_file_base_ctx* f = (host_file_base_ctx*)c;
    if (strcmp(m->path, f->path) != 0) return 1;
    f->base = m->start;   // the first mapping of the file, the lowest
    return 0;
}

// Returns a constant name or the caller's own buffer, so the result may live no longer than that
// buffer. Other libraries are named by their file: with the lowest mapping at f7a00000, address
// f7a1b234 gives offset 1b234.
const char* host_module_named(uint32_t address, char* name, size_t size, uint32_t* offset) {
    const char* known = host_module_of(address, offset);
    if (known[0] != '?' || size == 0) return known;
    char path[256];
    uint32_t start;
    if (!host_maps_query(address, &start, 0, 0, path, sizeof path) || path[0] != '/') return known;
    // Starts from the mapping that was hit, so a path cut to fit the buffer, which matches no
    // line, still leaves a base to subtract.
    host_file_base_ctx f = {path, start};
    host_maps_walk(host_file_base_line, &f);
    const char* slash = strrchr(path, '/');
    size_t n = strlen(slash + 1);
    if (n >= size) n = size - 1;
    memcpy(name, slash + 1, n);
    name[n] = 0;
    *offset = address - f.base;
    return name;
}

// Has the kernel copy one byte from each page, which turns an unreadable page into an error code
// instead of a fault. Address 0x1FFE with size 4 tests 0x1FFE and then 0x2000. The answer holds
// only while no other thread changes the mapping.
int host_probe_readable(uint32_t address, uint32_t size) {
    if (size == 0) return 1;
    if (!guest_range_fits(address, size)) return 0;
    uint64_t last = (uint64_t)address + size - 1;
    char byte;
    for (uint64_t page = address & ~0xFFFull; page <= last; page += 0x1000) {
        uint64_t a = page < address ? address : page;
        struct iovec local = {&byte, 1};
        struct iovec remote = {(void*)(uintptr_t)a, 1};
        if (syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) == 1) continue;
        // Where a sandbox refuses the call, ask /proc/self/maps instead.
        if (errno != ENOSYS && errno != EPERM) return 0;
        int prot = 0;
        if (!host_maps_query((uint32_t)a, 0, 0, &prot, 0, 0) || !(prot & PROT_READ)) return 0;
    }
    return 1;
}

// ---- memory reports ----

struct host_report_ctx {
    // End of what has been counted; a gap between it and the next mapping is free space.
    uint32_t cursor;
    uint64_t free_total, reserved, committed;
    uint32_t largest[4];
};

static void host_report_free(host_report_ctx* r, uint32_t size) {
    r->free_total += size;
    // Keeps the four largest gaps in falling order: 40 put into 50, 30, 10, 0 gives 50, 40, 30,
    // 10.
    for (int i = 0; i < 4; i++)
        if (size > r->largest[i]) {
            for (int j = 3; j > i; j--) r->largest[j] = r->largest[j - 1];
            r->largest[i] = size;
            break;
        }
}

static int host_report_line(const host_map_line* m, void* c) {
    host_report_ctx* r = (host_report_ctx*)c;
    // The 4 GB limit arrives as 0; the address of the last page stands for it, so that the
    // differences below do not wrap.
    uint32_t end = m->end ? m->end : 0xFFFFF000u;
    if (end <= r->cursor) return 1;
    uint32_t start = m->start < r->cursor ? r->cursor : m->start;
    if (start > r->cursor) host_report_free(r, start - r->cursor);
    if (m->prot == 0) r->reserved += end - start;
    else r->committed += end - start;
    r->cursor = end;
    return 1;
}

// The value is in kilobytes; 0 also stands for a file or key that could not be read.
static uint64_t host_meminfo_kb(const char* key) {
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = strstr(buf, key);
    if (!p) return 0;
    p += strlen(key);
    while (*p == ' ' || *p == ':') p++;
    return strtoull(p, 0, 10);
}

void host_memory_report(const char* text) {
    // Saved first, because the file calls below overwrite errno; it is printed and put back, so
    // the caller can still examine its own failure.
    int err = errno;
    // Counting starts at 0x10000 and the closing gap ends at 0xFFFF0000, so neither edge of the
    // address space is reported as free.
    host_report_ctx r = {0x10000, 0, 0, 0, {0, 0, 0, 0}};
    host_maps_walk(host_report_line, &r);
    if (r.cursor < 0xFFFF0000u) host_report_free(&r, 0xFFFF0000u - r.cursor);
    uint64_t limit = host_meminfo_kb("CommitLimit"), used = host_meminfo_kb("Committed_AS");
    // With overcommit the committed amount can exceed the limit; the test keeps the unsigned
    // difference from wrapping.
    uint64_t avail = limit > used ? limit - used : 0;
    const uint32_t mb = 1024 * 1024;
    log_printf("[mem] %s: last error %lu; address space: free %u MB (largest %u, %u, %u, %u MB), reserved %u MB, committed %u MB; "
               "commit available %u MB of %u MB, virtual available %u MB\n",
               text, (unsigned long)err, (unsigned)(r.free_total / mb), r.largest[0] / mb, r.largest[1] / mb, r.largest[2] / mb,
               r.largest[3] / mb, (unsigned)(r.reserved / mb), (unsigned)(r.committed / mb), (unsigned)(avail / 1024),
               (unsigned)(limit / 1024), (unsigned)(r.free_total / mb));
    errno = err;
}

// Translates to the Windows page-protection values. Those have no write-only page, so PROT_WRITE
// alone gives 0x04, the read-write value; PROT_READ with PROT_EXEC gives 0x20.
static unsigned long host_windows_protect(int prot) {
    if (!(prot & (PROT_READ | PROT_WRITE | PROT_EXEC))) return 0x01;
    if (prot & PROT_EXEC) return (prot & PROT_WRITE) ? 0x40 : (prot & PROT_READ) ? 0x20 : 0x10;
    return (prot & PROT_WRITE) ? 0x04 : 0x02;
}

struct host_describe_ctx {
    uint32_t address;
    int found;
    host_map_line m;
    char path[256];
    uint32_t next_start;  // of the mapping above a free address, 0 for none
};

static int host_describe_line(const host_map_line* m, void* c) {
    host_describe_ctx* d = (host_describe_ctx*)c;
    if (d->address >= m->start && (d->address < m->end || m->end == 0)) {
        d->found = 1;
        d->m = *m;
        // The walker's buffer is gone once the walk returns, so the path is copied and m.path is
        // turned to the copy.
        snprintf(d->path, sizeof d->path, "%s", m->path);
        d->m.path = d->path;
        return 0;
    }
    if (m->end <= d->address) return 1;
    // The first mapping above the address: its start is where the free region ends.
    d->next_start = m->start;
    return 0;
}

// Heap, stack and anonymous memory have no path or one in brackets. A file mapping counts as an
// image unless it is shared.
static const char* host_region_type(const host_map_line* m) {
    if (!m->path[0] || m->path[0] == '[') return "private";
    return m->shared ? "mapped" : "image";
}

void host_describe_address(uint32_t address, char* text, size_t size) {
    host_describe_ctx d = {};
    d.address = address;
    d.next_start = 0;
    int walked = host_maps_walk(host_describe_line, &d);
    int bit = mem_mapped_bit(address);
    if (walked != 0) {
        snprintf(text, size, "VirtualQuery failed; mapped bit %d", bit);
        return;
    }
    // As the system's query has it: the region runs from the address's page
    // to the end of the pages that share its state.
    uint32_t page = address & ~0xFFFu;
    if (!d.found) {
        // Held in 64 bits because a free region with nothing above it ends at 4 GB: page
        // 0xFFFFE000 then has size 0x2000.
        uint64_t end = d.next_start ? d.next_start : 0x100000000ull;
        snprintf(text, size, "free - protect %#lx, allocation %08x, region %08x size %#lx; mapped bit %d", 0x01ul, 0u, page,
                 (unsigned long)(end - page), bit);
        return;
    }
    const char* type = host_region_type(&d.m);
    const char* state = d.m.prot ? "commit" : "reserve";
    // The size is right even for a mapping whose end is 0, as the 32-bit subtraction wraps: 0 -
    // 0xFFFFE000 is 0x2000.
    snprintf(text, size, "%s %s protect %#lx, allocation %08x%s, region %08x size %#lx; mapped bit %d", state, type,
             host_windows_protect(d.m.prot), d.m.start, mem_is_ours(address) ? " (ours)" : " (foreign)", page,
             (unsigned long)(d.m.end - page), bit);
}

// ---- MOVRA_MEMTRACE ----

static int host_memtrace_mode = -1;  // -1 unread, 0 off, 1 all, 2 range
static uint32_t host_memtrace_lo, host_memtrace_hi;

// The variable is read on the first call and the choice kept; text in neither form turns tracing
// off. The range is half open: with 10000000-10010000, a request for 1000F000 to 10020000
// overlaps, and one that begins at 10010000 does not.
int host_memtrace_wants(uint32_t lo, uint32_t hi) {
    if (host_memtrace_mode < 0) {
        const char* v = getenv("MOVRA_MEMTRACE");
        unsigned a, b;
        if (v && strcmp(v, "all") == 0) host_memtrace_mode = 1;
        else if (v && sscanf(v, "%x-%x", &a, &b) == 2) {
            host_memtrace_mode = 2;
            host_memtrace_lo = a;
            host_memtrace_hi = b;
        } else host_memtrace_mode = 0;
    }
    if (host_memtrace_mode == 1) return 1;
    if (host_memtrace_mode == 2) return lo < host_memtrace_hi && hi > host_memtrace_lo;
    return 0;
}

struct host_memtrace_ctx {
    const char* what;
    uint32_t lo, hi;
    int any;
};

static int host_memtrace_line(const host_map_line* m, void* c) {
    host_memtrace_ctx* t = (host_memtrace_ctx*)c;
    if (m->start >= t->hi) return 0;
    if (m->end <= t->lo) return 1;
    t->any = 1;
    const char* type = host_region_type(m);
    int ours = mem_is_ours(m->start);
    // Linux marks the main thread's stack this way, and that thread's id equals the process id,
    // hence getpid below.
    int stack = strcmp(m->path, "[stack]") == 0;
    char extra[160] = "";
    if (!ours && stack)
        snprintf(extra, sizeof extra, " = stack of host thread %lu, reservation %08x-%08x", (unsigned long)getpid(), m->start, m->end);
    log_printf("[memtrace] %s %08x-%08x thread %lu: %s %s protect %#lx allocation %08x%s%s\n", t->what, t->lo, t->hi,
               (unsigned long)host_tid(), m->prot ? "commit" : "reserve", type, host_windows_protect(m->prot), m->start,
               ours ? " (ours)" : " (FOREIGN)", extra);
    return 1;
}

// Logs one line for each mapping that touches the range, or a single free line when none does.
void host_memtrace_region(const char* what, uint32_t lo, uint32_t hi) {
    if (!host_memtrace_wants(lo, hi)) return;
    host_memtrace_ctx t = {what, lo, hi, 0};
    host_maps_walk(host_memtrace_line, &t);
    if (!t.any)
        log_printf("[memtrace] %s %08x-%08x thread %lu: free - protect %#lx allocation %08x\n", what, lo, hi, (unsigned long)host_tid(),
                   0x01ul, 0u);
}

void host_memtrace_ok(uint32_t lo, uint32_t hi) {
    if (host_memtrace_wants(lo, hi)) log_printf("[memtrace] map %08x-%08x thread %lu: ok\n", lo, hi, (unsigned long)host_tid());
}

void host_memtrace_thread_stack(uint32_t tid, uint32_t lo, uint32_t hi) {
    if (host_memtrace_wants(lo, hi)) log_printf("[memtrace] host thread %lu stack reservation %08x-%08x\n", (unsigned long)tid, lo, hi);
}

// ---- crash reporters ----

static int host_is_executable(uint32_t address) {
    int prot = 0;
    if (!host_maps_query(address, 0, 0, &prot, 0, 0)) return 0;
    return (prot & PROT_EXEC) != 0;
}

// Not a frame walk: of the first 512 stack words it prints up to 12 that point into executable
// memory. It needs no intact ebp, but old return addresses can appear among the live ones.
void host_print_caller_candidates(uint32_t esp) {
    int printed = 0;
    // 1 is not a page address, so the first word forces a check. A page is probed before it is
    // read, since a fault here would strike in the middle of a report.
    uint32_t checked_page = 1;
    for (int i = 0; i < 512 && printed < 12; i++) {
        uint32_t a = esp + (uint32_t)i * 4;
        // Ends the scan when the address wraps past 4 GB.
        if (a < esp) break;
        if ((a & ~0xFFFu) != checked_page) {
            if (!host_probe_readable(a & ~0xFFFu, 4)) break;
            checked_page = a & ~0xFFFu;
        }
        uint32_t word = *(const uint32_t*)(uintptr_t)a;
        // The cheap comparison comes first and spares small integers a walk through the maps.
        if (word < 0x10000 || !host_is_executable(word)) continue;
        uint32_t off;
        char library[64];
        const char* mod = host_module_named(word, library, sizeof library, &off);
        log_crash_printf("  [esp+%03x] %08x  %s+0x%x\n", (unsigned)(i * 4), word, mod, off);
        printed++;
    }
}

// The first instruction bytes after the prefixes: is it one that user mode may
// not run (the kernel then raises a general-protection fault)?
static bool host_is_privileged_instruction(uint32_t eip) {
    uint8_t b[4];
    uint32_t p = eip;
    for (int prefixes = 0;; prefixes++) {
        // Allows four prefixes at most, and tests each byte before reading it, since eip may point
        // anywhere.
        if (prefixes > 4 || !host_probe_readable(p, 1)) return false;
        uint8_t c = *(const uint8_t*)(uintptr_t)p;
        if (c == 0x66 || c == 0x67 || c == 0xF2 || c == 0xF3 || c == 0xF0 || c == 0x2E || c == 0x36 || c == 0x3E ||
            c == 0x26 || c == 0x64 || c == 0x65) {
            p++;
            continue;
        }
        break;
    }
    // Near the end of a mapping perhaps only the opcode can be read. Zeros then stand for the
    // rest, and 0F 00 00 has reg 0, which does not count as privileged.
    if (!host_probe_readable(p, 3)) {
        if (!host_probe_readable(p, 1)) return false;
        b[0] = *(const uint8_t*)(uintptr_t)p;
        b[1] = b[2] = 0;
    } else {
        memcpy(b, (const void*)(uintptr_t)p, 3);
    }
    switch (b[0]) {
    case 0xF4:                                  // hlt
    case 0xFA: case 0xFB:                       // cli, sti
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: // in, out imm8
    case 0xEC: case 0xED: case 0xEE: case 0xEF: // in, out dx
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: // ins, outs
        return true;
    case 0x0F:
        switch (b[1]) {
        case 0x06: case 0x08: case 0x09:        // clts, invd, wbinvd
        case 0x20: case 0x21: case 0x22: case 0x23:   // mov to/from control and debug registers
        case 0x30: case 0x32:                   // wrmsr, rdmsr
            return true;
        case 0x00: {                            // lldt, ltr
            // The reg field of ModRM selects the instruction: 0F 00 D0 gives (0xD0 >> 3) & 7 = 2,
            // lldt.
            int reg = (b[2] >> 3) & 7;
            return reg == 2 || reg == 3;
        }
        case 0x01: {                            // lgdt, lidt, lmsw, invlpg
            int reg = (b[2] >> 3) & 7;
            // With mod 3, reg 7 encodes other instructions, among them rdtscp, which user mode can
            // be allowed to run; so just the memory form is taken as invlpg.
            return reg == 2 || reg == 3 || reg == 6 || (reg == 7 && (b[2] >> 6) != 3);
        }
        }
        return false;
    }
    return false;
}

// Windows exception codes of the fault signals. Linux reports a privileged
// instruction as a general-protection fault (SIGSEGV, SI_KERNEL, trap 13):
// the instruction bytes tell it from other such faults.
uint32_t host_exception_code(int sig, const siginfo_t* info, const void* ucontext) {
    const ucontext_t* uc = (const ucontext_t*)ucontext;
    // -1 without a context, so that no comparison with a trap number succeeds.
    int trap = uc ? (int)uc->uc_mcontext.gregs[REG_TRAPNO] : -1;
    int code = info ? info->si_code : 0;
    switch (sig) {
    case SIGSEGV:
        if (code == SI_KERNEL && trap == 13 && uc && host_is_privileged_instruction((uint32_t)uc->uc_mcontext.gregs[REG_EIP]))
            return XSTATUS_PRIVILEGED_INSTRUCTION;
        if (code == SI_KERNEL && trap == 4) return XSTATUS_INTEGER_OVERFLOW;     // into
        if (code == SI_KERNEL && trap == 5) return XSTATUS_ARRAY_BOUNDS_EXCEEDED;   // bound
        return XSTATUS_ACCESS_VIOLATION;
    case SIGBUS:
        if (code == BUS_ADRALN) return XSTATUS_DATATYPE_MISALIGNMENT;
        return XSTATUS_IN_PAGE_ERROR;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return XSTATUS_INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return XSTATUS_INTEGER_OVERFLOW;
        case FPE_FLTDIV: return XSTATUS_FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return XSTATUS_FLOAT_OVERFLOW;
        case FPE_FLTUND: return XSTATUS_FLOAT_UNDERFLOW;
        case FPE_FLTRES: return XSTATUS_FLOAT_INEXACT_RESULT;
        case FPE_FLTINV: return XSTATUS_FLOAT_INVALID_OPERATION;
        default: return XSTATUS_FLOAT_INVALID_OPERATION;
        }
    case SIGILL:
        if (code == ILL_PRVOPC || code == ILL_PRVREG) return XSTATUS_PRIVILEGED_INSTRUCTION;
        return XSTATUS_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
        // Single-stepping raises trap 1, while int3 raises trap 3 and goes on to the next line.
        if (trap == 1 || code == TRAP_TRACE) return XSTATUS_SINGLE_STEP;
        return XSTATUS_BREAKPOINT;   // int3
    default: return XSTATUS_ACCESS_VIOLATION;
    }
}

// ---- the fault path ----

// The one copy of the interrupted registers.
static void host_copy_registers(const ucontext_t* uc, fault_info* info) {
    const greg_t* g = uc->uc_mcontext.gregs;
    info->eip = (uint32_t)g[REG_EIP];
    info->esp = (uint32_t)g[REG_ESP];
    info->ebp = (uint32_t)g[REG_EBP];
    info->eax = (uint32_t)g[REG_EAX];
    info->ebx = (uint32_t)g[REG_EBX];
    info->ecx = (uint32_t)g[REG_ECX];
    info->edx = (uint32_t)g[REG_EDX];
    info->esi = (uint32_t)g[REG_ESI];
    info->edi = (uint32_t)g[REG_EDI];
}

// Registers, exception code, access kind and fault address of a fault signal.
// A page fault's error code tells read, write and execute; a
// general-protection fault names no address.
static void host_fault_from_signal(int sig, const siginfo_t* si, const ucontext_t* uc, fault_info* info) {
    memset(info, 0, sizeof *info);
    host_copy_registers(uc, info);
    info->exception_code = host_exception_code(sig, si, uc);
    // Stands for exceptions that carry no data address; the access faults below replace it.
    info->fault_address = info->eip;
    info->privileged = info->exception_code == XSTATUS_PRIVILEGED_INSTRUCTION;
    if (info->exception_code == XSTATUS_ACCESS_VIOLATION || info->exception_code == XSTATUS_IN_PAGE_ERROR) {
        if ((sig == SIGSEGV || sig == SIGBUS) && uc->uc_mcontext.gregs[REG_TRAPNO] == 14) {
            uint32_t err = (uint32_t)uc->uc_mcontext.gregs[REG_ERR];
            // Bit 4 of the error code marks an instruction fetch and bit 1 a write: 0x14 gives 8,
            // 6 gives 1 and 4 gives 0.
            info->access_kind = (err & 0x10) ? 8 : (err & 2) ? 1 : 0;
            info->fault_address = (uint32_t)(uintptr_t)si->si_addr;
        } else if (sig == SIGBUS) {
            info->fault_address = (uint32_t)(uintptr_t)si->si_addr;
        } else {
            info->fault_address = 0xFFFFFFFFu;
        }
    }
}

static void (*host_unhandled_report)(void);

// Stored atomically because a fault on another thread may read the pointer at the same moment;
// null removes the extra report.
void host_set_unhandled_report(void (*report)(void)) { __atomic_store_n(&host_unhandled_report, report, __ATOMIC_RELEASE); }

void host_unhandled_fault(int sig, siginfo_t* si, void* ucontext) {
    ucontext_t* uc = (ucontext_t*)ucontext;
    fault_info info = {};
    if (uc) host_fault_from_signal(sig, si, uc, &info);
    else info.exception_code = host_exception_code(sig, si, 0);
    uint32_t off;
    char library[64];
    const char* mod = host_module_named(info.eip, library, sizeof library, &off);
    log_crash_printf("\n=== unhandled exception %08lx at %08x (%s+0x%x), thread %lu ===\n", (unsigned long)info.exception_code,
                     info.eip, mod, off, (unsigned long)host_tid());
    if ((info.exception_code == XSTATUS_ACCESS_VIOLATION || info.exception_code == XSTATUS_IN_PAGE_ERROR) && si && uc)
        log_crash_printf("parameters %08x %08x\n", info.access_kind, info.fault_address);
    // esp stays 0 when there was no context, and then there is no stack to scan.
    if (info.esp) host_print_caller_candidates(info.esp);
    void (*report)(void) = __atomic_load_n(&host_unhandled_report, __ATOMIC_ACQUIRE);
    if (report) report();
    // The shell's convention for a death by signal: SIGSEGV, number 11, gives 139.
    log_exit_now(128 + sig);
}

// The registered handlers take faults in the guest image range, in generated
// stubs and other memory outside modules, in the runtime library and in the
// game program; another library's fault is left to the report of last resort.
static bool host_fault_in_scope(uint32_t eip) {
    if (eip >= GUEST_IMAGE_LOW && eip < GUEST_IMAGE_SCOPE_END) return true;
    uint32_t offset;
    if (host_module_of(eip, &offset)[0] != '?') return true;
    char path[64];
    int prot;
    uint32_t start, end;
    // An unmapped eip comes from a jump to a wild address and is in scope. Otherwise the first
    // character of the path decides, so the short buffer is enough.
    if (!host_maps_query(eip, &start, &end, &prot, path, sizeof path)) return true;
    return path[0] != '/';
}

static host_fault_fn host_fault_handler;
static host_sample_fn host_sample_handler;

void host_on_fault(int sig, siginfo_t* si, void* context) {
    ucontext_t* uc = (ucontext_t*)context;
    host_fault_fn handler = __atomic_load_n(&host_fault_handler, __ATOMIC_ACQUIRE);
    if (handler && uc) {
        fault_info info;
        host_fault_from_signal(sig, si, uc, &info);
        // The scope test runs first, so the handler does not see another library's fault. A
        // nonzero answer resumes the thread at info.eip; only eip is written back, and changes to
        // the other registers in info are dropped.
        if (host_fault_in_scope(info.eip) && handler(&info)) {
            uc->uc_mcontext.gregs[REG_EIP] = (greg_t)info.eip;
            return;
        }
    }
    host_unhandled_fault(sig, si, context);
}

void host_on_abort(int sig, siginfo_t*, void* ucontext) {
    ucontext_t* uc = (ucontext_t*)ucontext;
    log_crash_printf("\n=== abort() (signal %d, thread %lu) ===\n", sig, (unsigned long)host_tid());
    // Without a context the scan starts at this handler's own frame.
    host_print_caller_candidates(uc ? (uint32_t)uc->uc_mcontext.gregs[REG_ESP] : (uint32_t)(uintptr_t)&uc);
    log_exit_now(134);
}

// ---- thread sampling ----
//
// A sampled thread gets a real-time signal (tgkill); its handler copies the
// interrupted registers and holds the thread still until the sampler has
// written its report, for a bounded time on both sides, so a thread that
// never answers cannot hang the sampler and a sampler that gives up cannot
// park the thread for good.

enum {
    // The sampler sets REQUESTED, the signal handler goes on to COPYING and TAKEN, and the sampler
    // ends with RELEASED, or with IDLE when it gives up. Once the signal is sent, REQUESTED is
    // left by compare-exchange alone, so the two sides cannot both claim a request.
    SAMPLE_IDLE = 0,
    SAMPLE_REQUESTED = 1,
    SAMPLE_COPYING = 2,
    SAMPLE_TAKEN = 3,
    SAMPLE_RELEASED = 4,
};
enum { SAMPLE_ANSWER_MS = 500, SAMPLE_HOLD_MS = 2000 };

// One state and one register block serve the whole process, so two samples must not run at the
// same time.
static volatile int host_sample_state;
static fault_info host_sample_info;

// A function, not a constant, because glibc's SIGRTMIN is a run-time value.
int host_sample_signal(void) { return SIGRTMIN + 4; }

// Waits (napping) while the state equals `state`, at most ms milliseconds;
// async-signal-safe.
static void host_sample_wait_while(int state, int ms) {
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (long)(ms % 1000) * 1000000;
    // Carries into the seconds: 0.7 s plus 500 ms is stored as one more second and 0.2 s.
    if (end.tv_nsec >= 1000000000) end.tv_sec++, end.tv_nsec -= 1000000000;
    while (__atomic_load_n(&host_sample_state, __ATOMIC_ACQUIRE) == state) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return;
        struct timespec nap = {0, 100000};
        nanosleep(&nap, 0);
    }
}

void host_on_sample(int, siginfo_t*, void* context) {
    int expected = SAMPLE_REQUESTED;
    if (!__atomic_compare_exchange_n(&host_sample_state, &expected, SAMPLE_COPYING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;   // a late signal whose sampler already gave up
    // The interrupted code may be about to read errno, which the nap can change.
    int saved_errno = errno;
    host_copy_registers((const ucontext_t*)context, &host_sample_info);
    // The release order makes the copied registers visible before the sampler can see TAKEN.
    __atomic_store_n(&host_sample_state, (int)SAMPLE_TAKEN, __ATOMIC_RELEASE);
    host_sample_wait_while(SAMPLE_TAKEN, SAMPLE_HOLD_MS);
    errno = saved_errno;
}

int host_sample_thread(uint32_t handle, uint32_t thread_id) {
    host_install_signal_handlers();
    memset(&host_sample_info, 0, sizeof host_sample_info);
    __atomic_store_n(&host_sample_state, (int)SAMPLE_REQUESTED, __ATOMIC_RELEASE);
    if (syscall(SYS_tgkill, getpid(), (pid_t)handle, host_sample_signal()) != 0) {
        // tgkill fails when, for instance, the thread has ended; no handler will run, so the
        // request is withdrawn here.
        __atomic_store_n(&host_sample_state, (int)SAMPLE_IDLE, __ATOMIC_RELEASE);
        return -1;
    }
    host_sample_wait_while(SAMPLE_REQUESTED, SAMPLE_ANSWER_MS);
    int expected = SAMPLE_REQUESTED;
    // Settles the race with a late answer. If the exchange succeeds, the handler will find no
    // request and return; if it fails, the copy has begun and TAKEN follows.
    if (__atomic_compare_exchange_n(&host_sample_state, &expected, SAMPLE_IDLE, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return -1;   // no answer in time
    while (__atomic_load_n(&host_sample_state, __ATOMIC_ACQUIRE) != SAMPLE_TAKEN) {}   // a few stores away
    fault_info info = host_sample_info;
    info.thread_id = thread_id;
    host_sample_fn report = __atomic_load_n(&host_sample_handler, __ATOMIC_ACQUIRE);
    // Runs while the sampled thread is held, so a report that waits for a lock owned by that
    // thread stalls until SAMPLE_HOLD_MS has passed.
    if (report) report(&info);
    __atomic_store_n(&host_sample_state, (int)SAMPLE_RELEASED, __ATOMIC_RELEASE);
    return 0;
}

// ---- an orderly end on SIGINT and SIGTERM ----

static volatile sig_atomic_t host_quit;

void host_on_quit(int sig, siginfo_t*, void*) {
    // Just a flag: the run goes on until its own code asks host_quit_requested.
    host_quit = 1;
    // The next one is not asked twice: a run stuck before its end still stops.
    signal(sig, SIG_DFL);
}

void host_catch_quit_signals(void) {
    struct sigaction sa = {};
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = host_signal_quit;
    sigaction(SIGINT, &sa, 0);
    sigaction(SIGTERM, &sa, 0);
}

int host_quit_requested(void) { return host_quit; }

// ---- the one installer ----

static char host_main_altstack[64 * 1024];
static volatile int host_signals_installed;

void host_install_signal_handlers(void) {
    // The atomic exchange lets the first call through and turns later ones, such as those from
    // host_sample_thread, into no-ops.
    if (__sync_lock_test_and_set(&host_signals_installed, 1)) return;
    // Collected before the handlers exist, because they look addresses up in these ranges and
    // should not walk the loader's list during a fault.
    host_note_modules();
    stack_t ss = {};
    ss.ss_sp = host_main_altstack;
    ss.ss_size = sizeof host_main_altstack;
    sigaltstack(&ss, 0);

    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM keep their default action (the process ends at
    // once) until the present step takes them (host_catch_quit_signals). SDL
    // (the audio output and the video backend load it later) would otherwise
    // take both over, without SA_ONSTACK, on whichever thread they hit, and
    // turn them into a quit event that only the SDL window's poll reads: with
    // SDL sound and no SDL window, or before the first frame, Ctrl+C and a
    // plain kill would do nothing. SDL reads its hint from this variable; one
    // set by the user is left as it is.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    struct sigaction sa = {};
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = host_signal_abort;
    sigaction(SIGABRT, &sa, 0);

    // A fault while a report is written finds its signal blocked: the kernel
    // then ends the process at once instead of entering the handler again.
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
    sa.sa_sigaction = host_signal_fault;
    for (int s : faults) sigaddset(&sa.sa_mask, s);
    for (int s : faults) sigaction(s, &sa, 0);

    // Takes the fault signals out of the mask again: were they blocked here, a fault during a
    // sample would end the process without a report.
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = host_signal_sample;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigaction(host_sample_signal(), &sa, 0);
}

void host_install_fault_handlers(host_fault_fn fault, host_sample_fn sample) {
    // Until the stores below, the handlers run with no function registered, and a fault goes
    // straight to host_unhandled_fault.
    host_install_signal_handlers();
    __atomic_store_n(&host_sample_handler, sample, __ATOMIC_RELEASE);
    __atomic_store_n(&host_fault_handler, fault, __ATOMIC_RELEASE);
}

// ---- the thread probe ----

static void* host_probe_thread(void*) { return 0; }

void host_thread_probe(const char* text) {
    pthread_t t;
    // pthread_create returns its error and does not promise to set errno, so err is what gets
    // logged.
    int err = pthread_create(&t, 0, host_probe_thread, 0);
    if (err == 0) {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 5;
        // After 5 seconds the join is given up; detaching lets the thread's resources be released
        // when it does end.
        if (pthread_clockjoin_np(t, 0, CLOCK_MONOTONIC, &deadline) != 0) pthread_detach(t);
    }
    log_printf("[probe] %s: CreateThread %s (error %lu)\n", text, err == 0 ? "ok" : "FAILED", (unsigned long)err);
}
