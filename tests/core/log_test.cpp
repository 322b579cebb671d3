// The log: the crash formatter, the log file, whole lines from many threads,
// and the crash reporters log_init installs.
#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <regex>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/host.h"
#include "core/log.h"
#include "test_support.h"


static std::string crash_format(const char* fmt, ...) {
    char out[256];
    va_list ap;
    va_start(ap, fmt);
    log_crash_vformat(out, sizeof out, fmt, ap);
    va_end(ap);
    return out;
}

static std::string libc_format(const char* fmt, ...) {
    char out[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, sizeof out, fmt, ap);
    va_end(ap);
    return out;
}

// The heap-free formatter must agree with the C library on what it supports.
TEST(Log, CrashFormatterMatchesLibc) {
#define SAME(...) EXPECT_EQ(crash_format(__VA_ARGS__), libc_format(__VA_ARGS__))
    SAME("%08x|%x|%X|%#lx|%#x", 0xbeefu, 0u, 0xABCDu, 0x1234ul, 0u);
    SAME("%d|%i|%u|%ld|%lld|%llu", -5, 2147483647, 4294967295u, -7l, -9000000000ll, 18446744073709551615ull);
    SAME("[%5d][%-5d][%05d][%+d][%.3d]", 42, 42, -42, 3, 7);
    SAME("[%s][%10s][%-6s][%.2s][%c][%%]", "abc", "right", "left", "cut", 'z');
    SAME("%03x %lu %p", 0x1fu, 77ul, (void*)0x1234);
    SAME("  [esp+%03x] %08x  %s+0x%x\n", 12u, 0x8048000u, "guest", 0x10u);
#undef SAME
}

TEST(Log, CrashFormatterTruncatesSafely) {
    char out[8];
    char big[64];
    memset(big, 'a', sizeof big - 1);
    big[63] = 0;
    va_list dummy;
    (void)dummy;
    int n = [&](const char* f, ...) {
        va_list ap;
        va_start(ap, f);
        int r = log_crash_vformat(out, sizeof out, f, ap);
        va_end(ap);
        return r;
    }("%s", big);
    EXPECT_EQ(n, 63);
    EXPECT_EQ(std::string(out), "aaaaaaa");
}

class LogFile : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override { path = std::string(host_program_dir()) + "logtest.log"; }
};

TEST_F(LogFile, AppendsWithEmptyEnvironmentValueAndKeepsLongLinesWhole) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("earlier run\n", f);
    fclose(f);
    setenv("MOVRA_LOG_APPEND", "", 1);
    log_init("logtest");
    std::string big(3000, 'x');
    log_printf("[test] %s|\n", big.c_str());
    log_perror("");
    std::string text = test_read_file(path);
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u) << "log was replaced instead of appended";
    EXPECT_NE(text.find("[start] logtest: output also in " + path + "\n"), std::string::npos);
    EXPECT_NE(text.find("[test] " + big + "|\n"), std::string::npos);
    // log_perror with an empty text prints only the system message.
    errno = ENOENT;
    log_perror("");
    text = test_read_file(path);
    EXPECT_NE(text.find("\nNo such file or directory\n"), std::string::npos);
    EXPECT_EQ(text.find(": No such file or directory"), std::string::npos);
}


static void* log_flood(void*) {
    // Blocks inside log_write, holding the log lock, because nobody reads stdout.
    static char big[1 << 20];
    memset(big, 'y', sizeof big - 2);
    big[sizeof big - 2] = '\n';
    log_printf("%s", big);
    return 0;
}

// A crash while another thread holds the log lock must still be reported.
TEST(Log, AbortReportDoesNotWaitForAHeldLogLock) {
    std::string path = std::string(host_program_dir()) + "aborttest.log";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        unsetenv("MOVRA_LOG_APPEND");
        log_init("aborttest");
        pthread_t t;
        pthread_create(&t, 0, log_flood, 0);
        usleep(200 * 1000);
        raise(SIGABRT);
        _exit(99);
    }
    close(out[1]);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(out[0]);
        FAIL() << "abort report hung";
    }
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 134);
    std::string text = test_read_file(path);
    EXPECT_NE(text.find("=== abort() (signal 6, thread "), std::string::npos);
}


// Runs fn in a child with only the log's crash reporters installed; returns
// the wait status and what the child wrote to standard error.
static int crash_child(void (*fn)(void), std::string* err) {
    int pipe_err[2];
    if (pipe(pipe_err) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_err[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        unsetenv("MOVRA_LOG_APPEND");
        log_init("crashtest");
        fn();
        _exit(99);
    }
    close(pipe_err[1]);
    char b[4096];
    ssize_t n;
    while ((n = read(pipe_err[0], b, sizeof b)) > 0) err->append(b, (size_t)n);
    close(pipe_err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

static uint8_t* crash_page(int prot, std::initializer_list<uint8_t> bytes) {
    uint8_t* p = (uint8_t*)mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(p, 0xC3, 4096);
    size_t i = 0;
    for (uint8_t b : bytes) p[i++] = b;
    mprotect(p, 4096, prot);
    return p;
}

static uint8_t* crash_target;
static void crash_read_unmapped(void) { (void)*(volatile uint32_t*)0x1000; }
static void crash_write_readonly(void) { *(volatile uint32_t*)crash_target = 1; }
static void crash_call_target(void) { ((void (*)(void))crash_target)(); }
static void crash_trap(void) { __builtin_trap(); }
static void crash_read_target(void) { (void)*(volatile uint32_t*)crash_target; }

// A page of a file that is shorter than the mapping: reading it is a bus error.
static uint8_t* crash_file_page(void) {
    char name[] = "/tmp/movra-bus-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    void* p = mmap(0, 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? 0 : (uint8_t*)p;
}

static std::string hex8(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// The report of last resort: the exception code, the access kind and address
// of an access violation, then only caller-scan lines; 128 + signal.
TEST(Log, UnhandledExceptionReports) {
    struct crash_case {
        const char* name;
        void (*fn)(void);
        int prot;                          // of the target page, 0 for none, -1 a file page
        std::initializer_list<uint8_t> code;
        const char* exception;
        const char* parameters;            // "" when none; "@" is the target page
        int exit_code;
    };
    const crash_case cases[] = {
        {"read of a free page", crash_read_unmapped, 0, {}, "c0000005", "00000000 00001000", 139},
        {"write to a read-only page", crash_write_readonly, PROT_READ, {}, "c0000005", "00000001 @", 139},
        {"execution of a data page", crash_call_target, PROT_READ | PROT_WRITE, {}, "c0000005", "00000008 @", 139},
        {"general protection (int 0x10)", crash_call_target, PROT_READ | PROT_EXEC, {0xCD, 0x10}, "c0000005", "00000000 ffffffff", 139},
        {"illegal instruction", crash_trap, 0, {}, "c000001d", "", 132},
        {"read past the end of a mapped file", crash_read_target, -1, {}, "c0000006", "00000000 @", 135},
    };
    for (const crash_case& c : cases) {
        crash_target = c.prot < 0 ? crash_file_page() : c.prot ? crash_page(c.prot, c.code) : 0;
        if (c.prot < 0) {
            ASSERT_TRUE(crash_target);
        }
        std::string err;
        int status = crash_child(c.fn, &err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << c.name << ": status " << status << "\n" << err;
        std::string parameters = c.parameters;
        size_t at = parameters.find('@');
        if (at != std::string::npos) parameters.replace(at, 1, hex8((uint32_t)(uintptr_t)crash_target));
        std::string want = std::string("^\n=== unhandled exception ") + c.exception +
                           " at [0-9a-f]{8} \\([^ ()]+\\+0x[0-9a-f]+\\), thread [0-9]+ ===\n" +
                           (parameters.empty() ? "" : "parameters " + parameters + "\n") +
                           "(  \\[esp\\+[0-9a-f]{3}\\] [0-9a-f]{8}  [^ ]+\\+0x[0-9a-f]+\n)*$";
        EXPECT_TRUE(std::regex_search(err, std::regex(want))) << c.name << ":\n" << err;
        if (crash_target) munmap(crash_target, 4096);
    }
}

static void* log_lines_of_one_thread(void* arg) {
    int t = (int)(intptr_t)arg;
    std::string body;
    for (int i = 0; i < 400; i++) {
        body.assign((size_t)(10 + (i * 37 + t * 101) % 3000), (char)('a' + t));
        log_printf("[t%d] %s|\n", t, body.c_str());
    }
    return 0;
}

// Lines from different threads never interleave, short or long.
TEST_F(LogFile, LinesOfManyThreadsStayWhole) {
    unsetenv("MOVRA_LOG_APPEND");
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    log_init("logtest");
    pthread_t threads[8];
    for (int t = 0; t < 8; t++) pthread_create(&threads[t], 0, log_lines_of_one_thread, (void*)(intptr_t)t);
    for (int t = 0; t < 8; t++) pthread_join(threads[t], 0);
    dup2(saved, 1);
    close(saved);
    close(null);
    std::string text = test_read_file(path);
    int counts[8] = {};
    size_t at = 0, bad = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("[start]", 0) == 0) continue;
        int t = line.size() > 4 && line[0] == '[' && line[1] == 't' ? line[2] - '0' : -1;
        bool whole = t >= 0 && t < 8 && line.compare(3, 2, "] ") == 0 && line.back() == '|' &&
                     line.find_first_not_of((char)('a' + t), 5) == line.size() - 1;
        if (whole) counts[t]++;
        else bad++;
    }
    EXPECT_EQ(bad, 0u);
    for (int t = 0; t < 8; t++) EXPECT_EQ(counts[t], 400) << t;
}
