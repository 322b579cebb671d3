// The runtime log: whole lines to the console and movra.log under the log
// lock, the heap-free formatter of the crash paths, the kernel trace lock and
// the exits.
#include "core/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/host.h"
#include "core/memory.h"

// Sends every report line with plain write() to the console and, once it is open, the log file.
// Ordinary lines are formatted by vsnprintf in log_vprintf and wait for the log lock; crash lines
// go through a small formatter that uses neither heap nor stdio, and try for the lock only for a
// limited time. Both routes meet in log_write_unlocked. Until log_init has opened the file, lines
// reach the console alone. The exits run the registered work first, so that work can still log.
int log_verbose;
int log_file_handle = -1;

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t log_trace_mutex = PTHREAD_MUTEX_INITIALIZER;
// A console stream that reported EPIPE or EBADF is treated as invalid from then on.
static volatile int log_stream_ok[2] = {1, 1};

// Loops because write() may take only part of the bytes. An interrupted call is repeated; any
// other error drops the rest of this line. A null ok, as passed for the log file, means the
// descriptor is tried again for every line.
static void log_write_fd(int fd, const char* p, size_t n, volatile int* ok) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            // EPIPE can show up here only because the signal set-up ignores SIGPIPE, which would
            // otherwise end the process. Other errors leave the stream in use for the next line.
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
    // Callers may log between a failing call and their own look at errno, so it must come back
    // unchanged.
    int saved = errno;
    pthread_mutex_lock(&log_lock);
    log_write_unlocked(to_stderr, bytes, count);
    pthread_mutex_unlock(&log_lock);
    errno = saved;
}

int log_open_file(const char* path, int append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // The new file is opened before the old one is closed: when the open fails, logging goes on
    // into the old file.
    int fd = open(path, flags, 0644);
    if (fd < 0) return -1;
    if (log_file_handle >= 0) close(log_file_handle);
    log_file_handle = fd;
    return 0;
}

int log_vprintf(FILE* stream, const char* format, va_list args) {
    // Other streams go through stdio and reach neither the log lock nor the log file.
    if (stream != stdout && stream != stderr) return vfprintf(stream, format, args);
    int saved = errno;
    char buffer[2048];
    va_list copy;
    // The first vsnprintf uses up args; a second pass into the heap buffer needs its own copy.
    va_copy(copy, args);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n <= 0) {
        va_end(copy);
        errno = saved;
        return n < 0 ? n : 0;
    }
    int to_stderr = stream == stderr;
    // n leaves out the terminator: 2047 characters still fit, 2048 take the heap.
    if ((size_t)n < sizeof buffer) {
        log_write(to_stderr, buffer, (size_t)n);
    } else {
        char* big = (char*)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, format, copy);
            log_write(to_stderr, big, (size_t)n);
            free(big);
        } else {
            // Without heap the line is cut to its first 2047 bytes, yet the return value stays the
            // full length.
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
    // Characters asked for, stored or not, so a caller can detect a cut text.
    int n;
};

// Holds back one byte for the terminator: with size 4, "abcdef" stores "abc" and n becomes 6.
static void crash_put(crash_out* o, char c) {
    if (o->left > 1) {
        *o->p++ = c;
        o->left--;
    }
    o->n++;
}

// Spaces go before the prefix, zeros between prefix and digits: 0x2a under %#06x has two digits, a
// two-character prefix and a fill of 2, giving 0x002a. The last loop finds fill left only when
// aligning left, so '-' overrides '0'. Text longer than the width is never cut.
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
        // h adds nothing because short arguments arrive as int; nor does z, since size_t is as
        // wide as unsigned int with the 32-bit addresses used here.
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
                // Negated as unsigned, because the lowest long long has no positive counterpart.
                if (s < 0) { negative = 1; v = 0ull - (unsigned long long)s; } else v = (unsigned long long)s;
            } else {
                v = longs >= 2 ? va_arg(args, unsigned long long) : longs == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
            }
            unsigned base = (*f == 'x' || *f == 'X' || *f == 'p') ? 16 : *f == 'o' ? 8 : 10;
            const char* digits = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char tmp[32];
            int t = 0;
            // Digits come out lowest first and are reversed below; do-while makes 0 print as "0".
            // Precision adds zeros (%.4d of 7 gives 0007), held to 30 digits so that both 32-byte
            // arrays suffice.
            do { tmp[t++] = digits[v % base]; v /= base; } while (v);
            while (t < precision && t < 30) tmp[t++] = '0';
            for (int i = 0; i < t; i++) num[i] = tmp[t - 1 - i];
            len = t;
            const char* prefix = negative ? "-" : plus && (*f == 'd' || *f == 'i') ? "+" : 0;
            if (*f == 'p' || (alt && base == 16 && !(len == 1 && num[0] == '0'))) prefix = *f == 'X' ? "0X" : "0x";
            crash_field(&o, num, len, width, left_align, precision >= 0 ? ' ' : pad, prefix);
            break;
        }
        // The format ended after a '%': stepping back lets the loop's own increment land on the
        // terminator instead of beyond it.
        case 0: f--; break;
        // An unknown conversion is printed without its flags and width, and its argument stays
        // unread, so later conversions would take the wrong ones.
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

// Up to 200 tries with 1 ms sleeps, about 0.2 s in all. On 0 the caller does not own the lock and
// must not release it.
static int log_lock_bounded(void) {
    for (int i = 0; i < (log_lock_stuck ? 1 : 200); i++) {
        if (pthread_mutex_trylock(&log_lock) == 0) return 1;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, 0);
    }
    log_lock_stuck = 1;
    return 0;
}

void log_crash_write(const char* bytes, size_t count) {
    int saved = errno;
    int locked = log_lock_bounded();
    // Written even without the lock: the line may mix with another thread's output, but it is not
    // lost.
    log_write_unlocked(1, bytes, count);
    if (locked) pthread_mutex_unlock(&log_lock);
    errno = saved;
}

int log_crash_printf(const char* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    int n = log_crash_vformat(buffer, sizeof buffer, format, ap);
    va_end(ap);
    log_crash_write(buffer, n < (int)sizeof buffer ? (size_t)n : sizeof buffer - 1);
    return n;
}

// Example: size 16, len 10 and a piece of 9 characters store 5 of them and return 15, the
// terminator's index. Further calls then add nothing.
size_t log_crash_append(char* text, size_t len, size_t size, const char* format, ...) {
    if (len >= size) return size ? size - 1 : 0;
    va_list ap;
    va_start(ap, format);
    int n = log_crash_vformat(text + len, size - len, format, ap);
    va_end(ap);
    if (n > 0) len += (size_t)n;
    return len < size ? len : size - 1;
}

void krnl_trace_lock(void) { pthread_mutex_lock(&log_trace_mutex); }
void krnl_trace_unlock(void) { pthread_mutex_unlock(&log_trace_mutex); }

// The trace lock is not recursive: a thread already holding it through krnl_trace_lock must print
// with log_printf instead.
void krnl_trace_printf(const char* format, ...) {
    krnl_trace_lock();
    va_list ap;
    va_start(ap, format);
    log_vprintf(stdout, format, ap);
    va_end(ap);
    krnl_trace_unlock();
}

// ---- the exits ----

enum { LOG_EXIT_WORK_MAX = 8 };
static void (*log_exit_work[LOG_EXIT_WORK_MAX])(void);
static int log_exit_work_count;
static volatile int log_exit_started;

void log_at_exit(void (*fn)(void)) {
    if (log_exit_work_count < LOG_EXIT_WORK_MAX) log_exit_work[log_exit_work_count++] = fn;
}

// The registered work, newest first, once: a second exit (another thread,
// or one from inside the work) goes straight on.
static void log_run_exit_work(void) {
    // Only the first caller sees 0. A later one does not wait for the work to finish, and
    // functions registered while it runs are not called, as the count is read once.
    if (__sync_fetch_and_add(&log_exit_started, 1) != 0) return;
    for (int i = log_exit_work_count; i-- > 0;) log_exit_work[i]();
}

// Every line reaches the system through write(), so there is no stdio
// buffer to flush; not touching stdio also keeps this safe in signal handlers.
void log_exit_now(int code) {
    log_run_exit_work();
    // _exit does not wait for the disk, so the file's data is forced out here, after the exit work
    // has written its lines.
    if (log_file_handle >= 0) fdatasync(log_file_handle);
    host_pre_exit_hook();
    _exit(code);
}

void log_exit(int code) {
    log_run_exit_work();
    exit(code);
}

void log_init(const char* name) {
    // Adoption accepts only ranges that are still wholly inaccessible, so it must precede any
    // commit of guest memory there.
    mem_mark_loader_reservations();
    host_install_signal_handlers();
    // The runtime's threads are all made after this: they inherit it.
    host_precise_timers();

    char path[4200];
    snprintf(path, sizeof path, "%s%s.log", host_program_dir(), name);
    // The variable's mere presence selects appending, whatever its value. A failed open is not
    // fatal: the run continues with console output alone.
    int ok = log_open_file(path, getenv("MOVRA_LOG_APPEND") != 0) == 0;
    log_printf("[start] %s: output also in %s\n", name, ok ? path : "(log file not writable)");

    struct stat st;
    unsigned long type = 0;
    // 1 is a regular file, 2 a character device, 3 a pipe or socket, 0 anything else or a failed
    // fstat.
    if (fstat(1, &st) == 0) type = S_ISREG(st.st_mode) ? 1 : S_ISCHR(st.st_mode) ? 2 : (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? 3 : 0;
    log_printf("[start] stdout handle %p type %lu console %d\n", (void*)(uintptr_t)1, type, isatty(1) ? 1 : 0);
}

