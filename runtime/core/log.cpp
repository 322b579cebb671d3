// The runtime log, the crash reporters and the host services.
#include "core/log.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "kernel/memory.h"

int log_verbose;
int log_file_handle = -1;

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t log_trace_mutex = PTHREAD_MUTEX_INITIALIZER;
// A console stream that reported EPIPE or EBADF is treated as invalid from then on.
static volatile int log_stream_ok[2] = {1, 1};

static uint32_t log_tid(void) { return (uint32_t)syscall(SYS_gettid); }

static void log_write_fd(int fd, const char* p, size_t n, volatile int* ok) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (ok && (errno == EPIPE || errno == EBADF)) *ok = 0;
            return;
        }
        p += w;
        n -= (size_t)w;
    }
}

static void log_write_unlocked(int to_stderr, const char* bytes, size_t count) {
    int idx = to_stderr ? 1 : 0;
    if (log_stream_ok[idx]) log_write_fd(to_stderr ? 2 : 1, bytes, count, &log_stream_ok[idx]);
    if (log_file_handle >= 0) log_write_fd(log_file_handle, bytes, count, 0);
}

void log_write(int to_stderr, const char* bytes, size_t count) {
    int saved = errno;
    pthread_mutex_lock(&log_lock);
    log_write_unlocked(to_stderr, bytes, count);
    pthread_mutex_unlock(&log_lock);
    errno = saved;
}

int log_open_file(const char* path, int append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0644);
    if (fd < 0) return -1;
    if (log_file_handle >= 0) close(log_file_handle);
    log_file_handle = fd;
    return 0;
}

int log_vprintf(FILE* stream, const char* format, va_list args) {
    if (stream != stdout && stream != stderr) return vfprintf(stream, format, args);
    int saved = errno;
    char buffer[2048];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n <= 0) {
        va_end(copy);
        errno = saved;
        return n < 0 ? n : 0;
    }
    int to_stderr = stream == stderr;
    if ((size_t)n < sizeof buffer) {
        log_write(to_stderr, buffer, (size_t)n);
    } else {
        char* big = (char*)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, format, copy);
            log_write(to_stderr, big, (size_t)n);
            free(big);
        } else {
            log_write(to_stderr, buffer, sizeof buffer - 1);
        }
    }
    va_end(copy);
    errno = saved;
    return n;
}

int log_fprintf(FILE* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = log_vprintf(stream, format, ap);
    va_end(ap);
    return n;
}

int log_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = log_vprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

void log_perror(const char* text) {
    int err = errno;
    char msg[256];
    const char* m = strerror_r(err, msg, sizeof msg);
    if (text && *text)
        log_fprintf(stderr, "%s%s%s\n", text, ": ", m);
    else
        log_fprintf(stderr, "%s\n", m);
    errno = err;
}

// ---- heap-free formatter for crash paths ----

struct crash_out {
    char* p;
    size_t left;  // room including the terminator
    int n;
};

static void crash_put(crash_out* o, char c) {
    if (o->left > 1) {
        *o->p++ = c;
        o->left--;
    }
    o->n++;
}

static void crash_field(crash_out* o, const char* s, int len, int width, int left_align, char pad, const char* prefix) {
    int plen = prefix ? (int)strlen(prefix) : 0;
    int fill = width - len - plen;
    if (!left_align && pad == ' ')
        for (; fill > 0; fill--) crash_put(o, ' ');
    for (int i = 0; i < plen; i++) crash_put(o, prefix[i]);
    if (!left_align && pad == '0')
        for (; fill > 0; fill--) crash_put(o, '0');
    for (int i = 0; i < len; i++) crash_put(o, s[i]);
    for (; fill > 0; fill--) crash_put(o, ' ');
}

int log_crash_vformat(char* out, size_t size, const char* format, va_list args) {
    crash_out o = {out, size, 0};
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            crash_put(&o, *f);
            continue;
        }
        f++;
        int left_align = 0, alt = 0, plus = 0;
        char pad = ' ';
        for (;; f++) {
            if (*f == '-') left_align = 1;
            else if (*f == '0') pad = '0';
            else if (*f == '#') alt = 1;
            else if (*f == '+') plus = 1;
            else if (*f == ' ') {}
            else break;
        }
        int width = 0;
        if (*f == '*') { width = va_arg(args, int); f++; }
        else while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            if (*f == '*') { precision = va_arg(args, int); f++; }
            else while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        int longs = 0;
        while (*f == 'l' || *f == 'h' || *f == 'z' || *f == 'j' || *f == 't') {
            if (*f == 'l' || *f == 'j') longs++;
            f++;
        }
        char num[32];
        int len = 0;
        switch (*f) {
        case '%': crash_put(&o, '%'); break;
        case 'c': { num[0] = (char)va_arg(args, int); crash_field(&o, num, 1, width, left_align, ' ', 0); break; }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            int l = 0;
            while (s[l] && (precision < 0 || l < precision)) l++;
            crash_field(&o, s, l, width, left_align, ' ', 0);
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'p': case 'o': {
            unsigned long long v;
            int negative = 0;
            if (*f == 'p') v = (uintptr_t)va_arg(args, void*);
            else if (*f == 'd' || *f == 'i') {
                long long s = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
                if (s < 0) { negative = 1; v = 0ull - (unsigned long long)s; } else v = (unsigned long long)s;
            } else {
                v = longs >= 2 ? va_arg(args, unsigned long long) : longs == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
            }
            unsigned base = (*f == 'x' || *f == 'X' || *f == 'p') ? 16 : *f == 'o' ? 8 : 10;
            const char* digits = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char tmp[32];
            int t = 0;
            do { tmp[t++] = digits[v % base]; v /= base; } while (v);
            while (t < precision && t < 30) tmp[t++] = '0';
            for (int i = 0; i < t; i++) num[i] = tmp[t - 1 - i];
            len = t;
            const char* prefix = negative ? "-" : plus && (*f == 'd' || *f == 'i') ? "+" : 0;
            if (*f == 'p' || (alt && base == 16 && !(len == 1 && num[0] == '0'))) prefix = *f == 'X' ? "0X" : "0x";
            crash_field(&o, num, len, width, left_align, precision >= 0 ? ' ' : pad, prefix);
            break;
        }
        case 0: f--; break;
        default: crash_put(&o, '%'); crash_put(&o, *f); break;
        }
    }
    if (size) *o.p = 0;
    return o.n;
}

// Takes the log lock with a bounded try: a crash while the lock is held must
// still be reported.
// After one bounded try has failed, later crash lines try only once.
static volatile int log_lock_stuck;

static int log_lock_bounded(void) {
    for (int i = 0; i < (log_lock_stuck ? 1 : 200); i++) {
        if (pthread_mutex_trylock(&log_lock) == 0) return 1;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, 0);
    }
    log_lock_stuck = 1;
    return 0;
}

int log_crash_printf(const char* format, ...) {
    int saved = errno;
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    int n = log_crash_vformat(buffer, sizeof buffer, format, ap);
    va_end(ap);
    size_t len = n < (int)sizeof buffer ? (size_t)n : sizeof buffer - 1;
    int locked = log_lock_bounded();
    log_write_unlocked(1, buffer, len);
    if (locked) pthread_mutex_unlock(&log_lock);
    errno = saved;
    return n;
}

void krnl_trace_lock(void) { pthread_mutex_lock(&log_trace_mutex); }
void krnl_trace_unlock(void) { pthread_mutex_unlock(&log_trace_mutex); }

void krnl_trace_printf(const char* format, ...) {
    krnl_trace_lock();
    va_list ap;
    va_start(ap, format);
    log_vprintf(stdout, format, ap);
    va_end(ap);
    krnl_trace_unlock();
}

// Every line reaches the system through write(), so there is no stdio
// buffer to flush; not touching stdio also keeps this safe in signal handlers.
void log_exit_now(int code) {
    if (log_file_handle >= 0) fdatasync(log_file_handle);
    host_pre_exit_hook();
    _exit(code);
}

// ---- module ranges, noted at start ----

struct host_module {
    uint32_t lo, hi;
    const char* name;
};
static host_module host_runtime_module = {0, 0, "libmovra-core.so"};
static host_module host_program_module = {0, 0, "TheVantrels"};

enum { HOST_STUB_RANGES = 256 };
static uint32_t host_stub_lo[HOST_STUB_RANGES], host_stub_hi[HOST_STUB_RANGES];
static volatile int host_stub_count;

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
            if (!fn(&m, ctx)) {
                stop = 1;
                break;
            }
            line = nl + 1;
        }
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
    return m->start <= q->address;
}

int host_maps_query(uint32_t address, uint32_t* start, uint32_t* end, int* prot, char* path, size_t path_size) {
    host_query_ctx q = {address, 0, 0, 0, 0, path, path_size};
    if (path && path_size) path[0] = 0;
    host_maps_walk(host_query_line, &q);
    if (start) *start = q.start;
    if (end) *end = q.end;
    if (prot) *prot = q.prot;
    return q.found;
}

int host_probe_readable(uint32_t address, uint32_t size) {
    if (size == 0) return 1;
    uint64_t last = (uint64_t)address + size - 1;
    if (last > 0xFFFFFFFFull) return 0;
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

// ---- crash reporters ----

static int host_is_executable(uint32_t address) {
    int prot = 0;
    uint32_t off;
    const char* mod = host_module_of(address, &off);
    if (mod[0] == '?' && !host_maps_query(address, 0, 0, &prot, 0, 0)) return 0;
    if (!host_maps_query(address, 0, 0, &prot, 0, 0)) return 0;
    return (prot & PROT_EXEC) != 0;
}

void host_print_caller_candidates(uint32_t esp) {
    int printed = 0;
    uint32_t checked_page = 1;
    for (int i = 0; i < 512 && printed < 12; i++) {
        uint32_t a = esp + (uint32_t)i * 4;
        if (a < esp) break;
        if ((a & ~0xFFFu) != checked_page) {
            if (!host_probe_readable(a & ~0xFFFu, 4)) break;
            checked_page = a & ~0xFFFu;
        }
        uint32_t word = *(const uint32_t*)(uintptr_t)a;
        if (word < 0x10000 || !host_is_executable(word)) continue;
        uint32_t off;
        const char* mod = host_module_of(word, &off);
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
        if (prefixes > 4 || !host_probe_readable(p, 1)) return false;
        uint8_t c = *(const uint8_t*)(uintptr_t)p;
        if (c == 0x66 || c == 0x67 || c == 0xF2 || c == 0xF3 || c == 0xF0 || c == 0x2E || c == 0x36 || c == 0x3E ||
            c == 0x26 || c == 0x64 || c == 0x65) {
            p++;
            continue;
        }
        break;
    }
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
            int reg = (b[2] >> 3) & 7;
            return reg == 2 || reg == 3;
        }
        case 0x01: {                            // lgdt, lidt, lmsw, invlpg
            int reg = (b[2] >> 3) & 7;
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
    int trap = uc ? (int)uc->uc_mcontext.gregs[REG_TRAPNO] : -1;
    int code = info ? info->si_code : 0;
    switch (sig) {
    case SIGSEGV:
        if (code == SI_KERNEL && trap == 13 && uc && host_is_privileged_instruction((uint32_t)uc->uc_mcontext.gregs[REG_EIP]))
            return 0xC0000096;                       // privileged instruction
        if (code == SI_KERNEL && trap == 4) return 0xC0000095;   // into: integer overflow
        if (code == SI_KERNEL && trap == 5) return 0xC000008C;   // bound: array bounds exceeded
        return 0xC0000005;                           // access violation
    case SIGBUS:
        if (code == BUS_ADRALN) return 0x80000002;   // datatype misalignment
        return 0xC0000006;                           // in-page error
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        default: return 0xC0000090;
        }
    case SIGILL:
        if (code == ILL_PRVOPC || code == ILL_PRVREG) return 0xC0000096;
        return 0xC000001D;                           // illegal instruction
    case SIGTRAP:
        if (trap == 1 || code == TRAP_TRACE) return 0x80000004;   // single step
        return 0x80000003;                           // breakpoint (int3)
    default: return 0xC0000005;
    }
}

static volatile int host_fault_depth;

void host_unhandled_fault(int sig, siginfo_t* info, void* ucontext) {
    if (__sync_fetch_and_add(&host_fault_depth, 1) > 0) _exit(128 + sig);
    ucontext_t* uc = (ucontext_t*)ucontext;
    uint32_t eip = uc ? (uint32_t)uc->uc_mcontext.gregs[REG_EIP] : 0;
    uint32_t esp = uc ? (uint32_t)uc->uc_mcontext.gregs[REG_ESP] : 0;
    uint32_t code = host_exception_code(sig, info, ucontext);
    uint32_t off;
    const char* mod = host_module_of(eip, &off);
    log_crash_printf("\n=== unhandled exception %08lx at %08x (%s+0x%x), thread %lu ===\n", (unsigned long)code, eip, mod,
                     off, (unsigned long)log_tid());
    if ((code == 0xC0000005 || code == 0xC0000006) && info && uc) {
        // The access kind (0 read, 1 write, 8 execute) and the address come
        // from a page fault; a general-protection fault names no address.
        uint32_t kind = 0, address = 0xFFFFFFFFu;
        if (uc->uc_mcontext.gregs[REG_TRAPNO] == 14) {
            uint32_t err = (uint32_t)uc->uc_mcontext.gregs[REG_ERR];
            kind = (err & 0x10) ? 8 : (err & 2) ? 1 : 0;
            address = (uint32_t)(uintptr_t)info->si_addr;
        }
        log_crash_printf("parameters %08x %08x\n", kind, address);
    }
    if (esp) host_print_caller_candidates(esp);
    log_exit_now(128 + sig);
}

static void host_on_abort(int sig, siginfo_t*, void* ucontext) {
    ucontext_t* uc = (ucontext_t*)ucontext;
    log_crash_printf("\n=== abort() (signal %d, thread %lu) ===\n", sig, (unsigned long)log_tid());
    host_print_caller_candidates(uc ? (uint32_t)uc->uc_mcontext.gregs[REG_ESP] : (uint32_t)(uintptr_t)&uc);
    log_exit_now(134);
}

static void host_on_fault(int sig, siginfo_t* info, void* ucontext) { host_unhandled_fault(sig, info, ucontext); }

static char host_main_altstack[64 * 1024];

static void host_install_crash_reporters(void) {
    stack_t ss = {};
    ss.ss_sp = host_main_altstack;
    ss.ss_size = sizeof host_main_altstack;
    sigaltstack(&ss, 0);

    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = host_on_abort;
    sigaction(SIGABRT, &sa, 0);
    sa.sa_sigaction = host_on_fault;
    sa.sa_flags |= SA_NODEFER;
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
    for (int s : faults) sigaction(s, &sa, 0);
}

void log_init(const char* name) {
    mem_mark_loader_reservations();
    host_note_modules();
    host_install_crash_reporters();

    char path[4200];
    snprintf(path, sizeof path, "%s%s.log", host_program_dir(), name);
    int ok = log_open_file(path, getenv("MOVRA_LOG_APPEND") != 0) == 0;
    log_printf("[start] %s: output also in %s\n", name, ok ? path : "(log file not writable)");

    struct stat st;
    unsigned long type = 0;
    if (fstat(1, &st) == 0) type = S_ISREG(st.st_mode) ? 1 : S_ISCHR(st.st_mode) ? 2 : (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? 3 : 0;
    log_printf("[start] stdout handle %p type %lu console %d\n", (void*)(uintptr_t)1, type, isatty(1) ? 1 : 0);
}

// ---- host services ----

void* host_alloc_executable(size_t size) {
    void* p = mmap(0, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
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
        const char* e = dlerror();
        snprintf(host_library_error_text, sizeof host_library_error_text, "%s", e ? e : "unknown error");
        char* nl = strchr(host_library_error_text, '\n');
        if (nl) *nl = 0;
        host_memory_report("LoadLibrary failed");
    }
    return m;
}

void* host_library_symbol(void* module, const char* name) { return module ? dlsym(module, name) : 0; }

const char* host_library_error(void) { return host_library_error_text[0] ? host_library_error_text : "unknown error"; }

const char* host_program_dir(void) {
    static char dir[4096];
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

static int64_t host_ns_until(const struct timespec* deadline) {
    struct timespec now;
    host_now(&now);
    return (int64_t)(deadline->tv_sec - now.tv_sec) * 1000000000 + (deadline->tv_nsec - now.tv_nsec);
}

void host_sleep_until(const struct timespec* deadline) {
    for (;;) {
        int64_t left = host_ns_until(deadline);
        if (left <= 0) return;
        if (left > 700000) {
            // Sleep to 0.5 ms before the deadline, then yield for the rest.
            int64_t target_ns = (int64_t)deadline->tv_sec * 1000000000 + deadline->tv_nsec - 500000;
            struct timespec t = {(time_t)(target_ns / 1000000000), (long)(target_ns % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, 0) == EINTR) {}
        } else {
            sched_yield();
        }
    }
}

void host_sleep_forever(void) {
    for (;;) pause();
}

void host_cond_init(pthread_cond_t* cond) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &a);
    pthread_condattr_destroy(&a);
}

int host_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
    return pthread_cond_timedwait(cond, mutex, deadline);
}

static int host_fd_valid(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int64_t host_fd_read_at(int fd, void* buffer, size_t size, int64_t offset) {
    if (!host_fd_valid(fd)) {
        errno = EBADF;
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t r = pread(fd, (char*)buffer + done, size - done, offset + (int64_t)done);
        if (r < 0) {
            if (errno == EINTR) continue;
            errno = EIO;
            return -1;
        }
        if (r == 0) break;
        done += (size_t)r;
    }
    return (int64_t)done;
}

int64_t host_fd_write_at(int fd, const void* buffer, size_t size, int64_t offset) {
    if (!host_fd_valid(fd)) {
        errno = EBADF;
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t w = pwrite(fd, (const char*)buffer + done, size - done, offset + (int64_t)done);
        if (w < 0) {
            if (errno == EINTR) continue;
            errno = EIO;
            return -1;
        }
        done += (size_t)w;
    }
    return (int64_t)done;
}

int host_mkdir(const char* path) { return mkdir(path, 0777); }

int host_open_directory(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES) errno = ENOTDIR;
        return -1;
    }
    return fd;
}

int host_disk_free(const char* path, uint64_t* total, uint64_t* free_bytes) {
    struct stat st;
    char parent[4200];
    const char* target = path;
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
    if (free_bytes) *free_bytes = (uint64_t)v.f_bavail * v.f_frsize;
    return 0;
}

uint32_t host_current_thread_handle(void) { return log_tid(); }

void host_pre_exit_hook(void) {}

// ---- memory reports ----

struct host_report_ctx {
    uint32_t cursor;
    uint64_t free_total, reserved, committed;
    uint32_t largest[4];
};

static void host_report_free(host_report_ctx* r, uint32_t size) {
    r->free_total += size;
    for (int i = 0; i < 4; i++)
        if (size > r->largest[i]) {
            for (int j = 3; j > i; j--) r->largest[j] = r->largest[j - 1];
            r->largest[i] = size;
            break;
        }
}

static int host_report_line(const host_map_line* m, void* c) {
    host_report_ctx* r = (host_report_ctx*)c;
    uint32_t end = m->end ? m->end : 0xFFFFF000u;
    if (end <= r->cursor) return 1;
    uint32_t start = m->start < r->cursor ? r->cursor : m->start;
    if (start > r->cursor) host_report_free(r, start - r->cursor);
    if (m->prot == 0) r->reserved += end - start;
    else r->committed += end - start;
    r->cursor = end;
    return 1;
}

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
    int err = errno;
    host_report_ctx r = {0x10000, 0, 0, 0, {0, 0, 0, 0}};
    host_maps_walk(host_report_line, &r);
    if (r.cursor < 0xFFFF0000u) host_report_free(&r, 0xFFFF0000u - r.cursor);
    uint64_t limit = host_meminfo_kb("CommitLimit"), used = host_meminfo_kb("Committed_AS");
    uint64_t avail = limit > used ? limit - used : 0;
    const uint32_t mb = 1024 * 1024;
    log_printf("[mem] %s: last error %lu; address space: free %u MB (largest %u, %u, %u, %u MB), reserved %u MB, committed %u MB; "
               "commit available %u MB of %u MB, virtual available %u MB\n",
               text, (unsigned long)err, (unsigned)(r.free_total / mb), r.largest[0] / mb, r.largest[1] / mb, r.largest[2] / mb,
               r.largest[3] / mb, (unsigned)(r.reserved / mb), (unsigned)(r.committed / mb), (unsigned)(avail / 1024),
               (unsigned)(limit / 1024), (unsigned)(r.free_total / mb));
    errno = err;
}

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
        snprintf(d->path, sizeof d->path, "%s", m->path);
        d->m.path = d->path;
        return 0;
    }
    if (m->end <= d->address) return 1;
    d->next_start = m->start;
    return 0;
}

static const char* host_region_type(const host_map_line* m, int* shared_file) {
    *shared_file = 0;
    if (!m->path[0] || m->path[0] == '[') return "private";
    if (m->shared) {
        *shared_file = 1;
        return "mapped";
    }
    return "image";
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
        uint64_t end = d.next_start ? d.next_start : 0x100000000ull;
        snprintf(text, size, "free - protect %#lx, allocation %08x, region %08x size %#lx; mapped bit %d", 0x01ul, 0u, page,
                 (unsigned long)(end - page), bit);
        return;
    }
    int shared_file;
    const char* type = host_region_type(&d.m, &shared_file);
    const char* state = d.m.prot ? "commit" : "reserve";
    snprintf(text, size, "%s %s protect %#lx, allocation %08x%s, region %08x size %#lx; mapped bit %d", state, type,
             host_windows_protect(d.m.prot), d.m.start, mem_is_ours(address) ? " (ours)" : " (foreign)", page,
             (unsigned long)(d.m.end - page), bit);
}

// ---- MOVRA_MEMTRACE ----

static int host_memtrace_mode = -1;  // -1 unread, 0 off, 1 all, 2 range
static uint32_t host_memtrace_lo, host_memtrace_hi;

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
    int shared_file;
    const char* type = host_region_type(m, &shared_file);
    int ours = mem_is_ours(m->start);
    int stack = strcmp(m->path, "[stack]") == 0;
    char extra[160] = "";
    if (!ours && stack)
        snprintf(extra, sizeof extra, " = stack of host thread %lu, reservation %08x-%08x", (unsigned long)getpid(), m->start, m->end);
    log_printf("[memtrace] %s %08x-%08x thread %lu: %s %s protect %#lx allocation %08x%s%s\n", t->what, t->lo, t->hi,
               (unsigned long)log_tid(), m->prot ? "commit" : "reserve", type, host_windows_protect(m->prot), m->start,
               ours ? " (ours)" : " (FOREIGN)", extra);
    return 1;
}

void host_memtrace_region(const char* what, uint32_t lo, uint32_t hi) {
    if (!host_memtrace_wants(lo, hi)) return;
    host_memtrace_ctx t = {what, lo, hi, 0};
    host_maps_walk(host_memtrace_line, &t);
    if (!t.any)
        log_printf("[memtrace] %s %08x-%08x thread %lu: free - protect %#lx allocation %08x\n", what, lo, hi, (unsigned long)log_tid(),
                   0x01ul, 0u);
}

void host_memtrace_ok(uint32_t lo, uint32_t hi) {
    if (host_memtrace_wants(lo, hi)) log_printf("[memtrace] map %08x-%08x thread %lu: ok\n", lo, hi, (unsigned long)log_tid());
}

void host_memtrace_thread_stack(uint32_t tid, uint32_t lo, uint32_t hi) {
    if (host_memtrace_wants(lo, hi)) log_printf("[memtrace] host thread %lu stack reservation %08x-%08x\n", (unsigned long)tid, lo, hi);
}
