/*
 * Checks the log and the host layer beneath it: the crash formatter against the C library, the log
 * file's contents, crash reports, and the host's file, clock, memory and library calls. Code that
 * crashes or blocks system calls runs in a child process, and the parent judges it by exit code,
 * standard error or log file. Log tests share process-wide state, namely standard output,
 * MOVRA_LOG_APPEND and the log file, so each sets the variable as it needs before log_init.
 * Addresses are passed as uint32_t, so the tests count on objects lying below 4 GB.
 */
#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/host.h"
#include "core/log.h"
#include "test_support.h"


// Gives the formatter's va_list interface a variadic front, so that it can be called exactly like
// libc_format. Expected texts have to stay under 256 characters: beyond that both sides are cut
// and a difference in the tail goes unseen.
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
// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define SAME(...) EXPECT_EQ(crash_format(__VA_ARGS__), libc_format(__VA_ARGS__))
    SAME("%08x|%x|%X|%#lx|%#x", 0xbeefu, 0u, 0xABCDu, 0x1234ul, 0u);
    // The two long long values do not fit in 32 bits. A formatter that read them as 32-bit
    // arguments would print them wrongly and take the following argument from the wrong place.
    SAME("%d|%i|%u|%ld|%lld|%llu", -5, 2147483647, 4294967295u, -7l, -9000000000ll, 18446744073709551615ull);
    // Width, sign and precision interact here: %05d of -42 is "-0042", with the sign ahead of the
    // zeros, and %.3d of 7 is "007".
    SAME("[%5d][%-5d][%05d][%+d][%.3d]", 42, 42, -42, 3, 7);
    SAME("[%s][%10s][%-6s][%.2s][%c][%%]", "abc", "right", "left", "cut", 'z');
    SAME("%03x %lu %p", 0x1fu, 77ul, (void*)0x1234);
    // The shape of a caller-scan line in a crash report; 12 prints as "00c".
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
    // A variadic lambda called on the spot, because the formatter needs a va_list and crash_format
    // hides both the buffer size and the return value.
    int n = [&](const char* f, ...) {
        va_list ap;
        va_start(ap, f);
        int r = log_crash_vformat(out, sizeof out, f, ap);
        va_end(ap);
        return r;
    }("%s", big);
    // As with vsnprintf, the result is the full length wanted, 63, and not the 7 characters that
    // fit beside the terminator.
    EXPECT_EQ(n, 63);
    EXPECT_EQ(std::string(out), "aaaaaaa");
}

// path has to name the file that log_init("logtest") opens, which is the program's folder plus the
// name plus ".log". Its tests share that one file, so each decides for itself whether old contents
// stay.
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
    // The variable being set is what makes log_init append; tests that need a fresh file unset it.
    setenv("MOVRA_LOG_APPEND", "", 1);
    log_init("logtest");
    // Long enough to outgrow a modest line buffer. The bar after it marks the end, so a cut line
    // would not match.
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
    // The leading newline in the pattern makes the message start its line; the check after it
    // rules out a separator with nothing before it.
    EXPECT_NE(text.find("\nNo such file or directory\n"), std::string::npos);
    EXPECT_EQ(text.find(": No such file or directory"), std::string::npos);
}

TEST(Host, PositionedIoKeepsTheFilePosition) {
    char name[] = "/tmp/movra-io-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The descriptor keeps the file alive, so nothing is left in /tmp even when a check fails.
    unlink(name);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    // Position 3 is used by none of the calls below, so finding it again at the end shows that
    // neither the reads nor the write moved it.
    lseek(fd, 3, SEEK_SET);
    char b[8] = {};
    EXPECT_EQ(host_fd_read_at(fd, b, 4, 5), 4);
    EXPECT_EQ(std::string(b, 4), "5678");
    // The file has 10 bytes, so a read of 8 at offset 8 gets the last 2.
    EXPECT_EQ(host_fd_read_at(fd, b, 8, 8), 2);  // end of file is no error
    // Starts two bytes past the end: the file grows to 14 bytes.
    EXPECT_EQ(host_fd_write_at(fd, "ab", 2, 12), 2);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
    errno = 0;
    EXPECT_EQ(host_fd_read_at(fd, b, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Host, DiskFreeOfAFileUsesItsFolder) {
    uint64_t total = 0, avail = 0;
    // The file does not exist, so the answer has to come from the folder that would hold it.
    ASSERT_EQ(host_disk_free("/tmp/no-such-file-here", &total, &avail), 0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
    EXPECT_EQ(host_open_directory("/etc/passwd"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    int d = host_open_directory("/tmp");
    EXPECT_GE(d, 0);
    close(d);
}

TEST(Host, TimedWaitUsesTheMonotonicClock) {
    pthread_cond_t c;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    host_cond_init(&c);
    struct timespec start, deadline, end;
    host_now(&start);
    deadline = start;
    // The carry below keeps tv_nsec under one second, as the wait requires: 990,000,000 +
    // 20,000,000 becomes 10,000,000 with one second more.
    deadline.tv_nsec += 20 * 1000000;
    if (deadline.tv_nsec >= 1000000000) { deadline.tv_nsec -= 1000000000; deadline.tv_sec++; }
    pthread_mutex_lock(&m);
    int r;
    // Nobody signals the condition, so a result of 0 is a spurious wake-up and the wait is
    // repeated with the same absolute deadline.
    while ((r = host_cond_wait_until(&c, &m, &deadline)) == 0) {}
    pthread_mutex_unlock(&m);
    host_now(&end);
    EXPECT_EQ(r, ETIMEDOUT);
    long ns = (end.tv_sec - deadline.tv_sec) * 1000000000L + (end.tv_nsec - deadline.tv_nsec);
    // This is what catches a wrong clock. If the condition waited on wall-clock time, a deadline
    // counted on the monotonic clock would lie far in the past, and the wait would time out at
    // once, before the deadline.
    EXPECT_GE(ns, 0);
}

TEST(Host, SleepUntilReturnsAtOnceForAPastDeadline) {
    struct timespec past = {0, 0};
    host_sleep_until(&past);
    struct timespec now, soon;
    host_now(&now);
    soon = now;
    soon.tv_nsec += 2000000;
    if (soon.tv_nsec >= 1000000000) { soon.tv_nsec -= 1000000000; soon.tv_sec++; }
    host_sleep_until(&soon);
    host_now(&now);
    // Seconds decide first and nanoseconds only break a tie. The sleep may end late but not early.
    EXPECT_TRUE(now.tv_sec > soon.tv_sec || (now.tv_sec == soon.tv_sec && now.tv_nsec >= soon.tv_nsec));
}

TEST(Host, ProbeReadableAsksTheKernel) {
    static int value = 5;
    EXPECT_TRUE(host_probe_readable((uint32_t)(uintptr_t)&value, 4));
    EXPECT_FALSE(host_probe_readable(0, 4));
    // The end wraps: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a check that only compared the
    // computed end would be fooled.
    EXPECT_FALSE(host_probe_readable(0xFFFFFFF0u, 0x20));
}

TEST(Host, DescribeAddressNamesStateAndType) {
    char text[256];
    static int value = 3;
    host_describe_address((uint32_t)(uintptr_t)&value, text, sizeof text);
    // rfind with position 0 tests for a prefix; the allocation and region that follow depend on
    // where the program was loaded.
    EXPECT_EQ(std::string(text).rfind("commit image protect 0x4", 0), 0u) << text;
    host_describe_address(0x1000, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("free -", 0), 0u) << text;
}

// The region runs from the address's page to the end of its run of pages;
// the allocation is the mapping the address lies in.
TEST(Host, DescribeAddressRegionStartsAtTheAddressPage) {
    // pages: 0 reserved (keeps neighbours from merging), 1-3 read-write,
    // 4 a hole, 5 reserved, 6 read-only
    uint8_t* q = (uint8_t*)mmap(0, 0x7000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(q, MAP_FAILED);
    // Changing the protection splits the mapping, so pages 1 to 3 become one of their own. That is
    // why the cases expect their allocation at base + 0x1000 and not at base.
    ASSERT_EQ(mprotect(q + 0x1000, 0x3000, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(munmap(q + 0x4000, 0x1000), 0);
    ASSERT_EQ(mprotect(q + 0x6000, 0x1000, PROT_READ), 0);
    uint32_t base = (uint32_t)(uintptr_t)q;
    // For base + 0x2234 the region starts at its page, 0x2000, and runs to the hole at 0x4000, so
    // its size is 0x2000 although the allocation begins a page earlier. The hole has no allocation
    // and ends where page 5 starts; page 5 ends at page 6, whose protection differs.
    struct { uint32_t at; const char* format; uint32_t allocation, region; } cases[] = {
        {base + 0x2234, "commit private protect 0x4, allocation %08x (foreign), region %08x size 0x2000; mapped bit 0",
         base + 0x1000, base + 0x2000},
        {base + 0x1000, "commit private protect 0x4, allocation %08x (foreign), region %08x size 0x3000; mapped bit 0",
         base + 0x1000, base + 0x1000},
        {base + 0x4010, "free - protect 0x1, allocation %08x, region %08x size 0x1000; mapped bit 0", 0, base + 0x4000},
        {base + 0x5ffc, "reserve private protect 0x1, allocation %08x (foreign), region %08x size 0x1000; mapped bit 0",
         base + 0x5000, base + 0x5000},
    };
    for (const auto& c : cases) {
        char text[256], want[256];
        snprintf(want, sizeof want, c.format, c.allocation, c.region);
        host_describe_address(c.at, text, sizeof text);
        EXPECT_STREQ(text, want);
    }
    // Covers the hole as well, which munmap allows.
    munmap(q, 0x7000);
}

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

static void* log_flood(void*) {
    // Blocks inside log_write, holding the log lock, because nobody reads stdout.
    static char big[1 << 20];
    memset(big, 'y', sizeof big - 2);
    // The array is static and so starts zeroed: the byte after this newline is the terminator. One
    // megabyte is far more than a pipe holds by default, so the write cannot finish.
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
        // Gives the other thread time to fill the pipe and block with the lock held. Without the
        // pause the abort could come first and the test would prove nothing.
        usleep(200 * 1000);
        raise(SIGABRT);
        _exit(99);
    }
    close(out[1]);
    int status = 0;
    // Polls for up to 100 * 50 ms = 5 seconds. Once the child has been collected here, the waitpid
    // below returns -1 and not 0, and status keeps the value stored by the loop.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(out[0]);
        FAIL() << "abort report hung";
    }
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 + 6 for SIGABRT. It has to be an ordinary exit with that code, not death by the signal.
    EXPECT_EQ(WEXITSTATUS(status), 134);
    // The report is looked for in the file, since standard output is still blocked by the flood.
    std::string text = test_read_file(path);
    EXPECT_NE(text.find("=== abort() (signal 6, thread "), std::string::npos);
}

#include <regex>
#include <sys/mman.h>
#include <sys/syscall.h>

// Runs fn in a child with only the log's crash reporters installed; returns
// the wait status and what the child wrote to standard error.
static int crash_child(void (*fn)(void), std::string* err) {
    // fn is expected not to return; exit code 99 tells that it did. A result of -1 means that no
    // pipe could be made.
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
    // While the parent held its own write end open, the read loop would never see the end of the
    // stream.
    close(pipe_err[1]);
    char b[4096];
    ssize_t n;
    while ((n = read(pipe_err[0], b, sizeof b)) > 0) err->append(b, (size_t)n);
    close(pipe_err[0]);
    int status = 0;
    // Collected only after the pipe is drained, so a long report cannot block the child while the
    // parent waits for it.
    waitpid(pid, &status, 0);
    return status;
}

// Returns a page that starts with the given bytes and has the protection prot. It is filled while
// still writable, and prot is applied last, since it may forbid writing. The caller unmaps its
// 4096 bytes.
static uint8_t* crash_page(int prot, std::initializer_list<uint8_t> bytes) {
    uint8_t* p = (uint8_t*)mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(p, 0xC3, 4096);
    size_t i = 0;
    for (uint8_t b : bytes) p[i++] = b;
    mprotect(p, 4096, prot);
    return p;
}

// Set in the parent before the fork. The child inherits the mapping at the same address, so the
// parent knows which address the report must name.
static uint8_t* crash_target;
// volatile keeps the compiler from dropping a read whose value is not used.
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
    // The file is empty, so no part of the page has data behind it. The mapping outlives both the
    // name and the descriptor.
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
    // The exit codes are 128 + signal: 139 for SIGSEGV (11), 132 for SIGILL (4), 135 for SIGBUS
    // (7). The first parameter tells the access: 0 a read, 1 a write, 8 an execution. A general
    // protection fault supplies no address, so ffffffff is expected in its place.
    const crash_case cases[] = {
        {"read of a free page", crash_read_unmapped, 0, {}, "c0000005", "00000000 00001000", 139},
        {"write to a read-only page", crash_write_readonly, PROT_READ, {}, "c0000005", "00000001 @", 139},
        {"execution of a data page", crash_call_target, PROT_READ | PROT_WRITE, {}, "c0000005", "00000008 @", 139},
        {"general protection (int 0x10)", crash_call_target, PROT_READ | PROT_EXEC, {0xCD, 0x10}, "c0000005", "00000000 ffffffff", 139},
        {"illegal instruction", crash_trap, 0, {}, "c000001d", "", 132},
        {"read past the end of a mapped file", crash_read_target, -1, {}, "c0000006", "00000000 @", 135},
    };
    for (const crash_case& c : cases) {
        // A protection of 0 means that the case needs no page, so PROT_NONE cannot be asked for in
        // this table.
        crash_target = c.prot < 0 ? crash_file_page() : c.prot ? crash_page(c.prot, c.code) : 0;
        if (c.prot < 0) {
            ASSERT_TRUE(crash_target);
        }
        std::string err;
        int status = crash_child(c.fn, &err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << c.name << ": status " << status << "\n" << err;
        std::string parameters = c.parameters;
        size_t at = parameters.find('@');
        // Fills in the address known only at run time: with the page at f7fc1000, "00000001 @"
        // becomes "00000001 f7fc1000".
        if (at != std::string::npos) parameters.replace(at, 1, hex8((uint32_t)(uintptr_t)crash_target));
        // The scan lines form a repeated group that may be empty, because what lies on the stack
        // differs from run to run; their format is still checked.
        std::string want = std::string("^\n=== unhandled exception ") + c.exception +
                           " at [0-9a-f]{8} \\([^ ()]+\\+0x[0-9a-f]+\\), thread [0-9]+ ===\n" +
                           (parameters.empty() ? "" : "parameters " + parameters + "\n") +
                           "(  \\[esp\\+[0-9a-f]{3}\\] [0-9a-f]{8}  [^ ]+\\+0x[0-9a-f]+\n)*$";
        EXPECT_TRUE(std::regex_search(err, std::regex(want))) << c.name << ":\n" << err;
        if (crash_target) munmap(crash_target, 4096);
    }
}

static void describe_without_maps(void) {
    static int value;
    char text[128];
    // Both calls are denied because the C library may open files through either. Exit code 3 tells
    // a failed set-up apart from a wrong answer.
    if (test_deny_syscall(SYS_openat, EACCES) != 0 || test_deny_syscall(SYS_open, EACCES) != 0) _exit(3);
    host_describe_address((uint32_t)(uintptr_t)&value, text, sizeof text);
    fprintf(stderr, "<%s>\n", text);
    _exit(0);
}

// A failed query is said so, never reported as free memory.
TEST(HostDeath, DescribeAddressWhenTheMapsCannotBeRead) {
    EXPECT_EXIT(describe_without_maps(), testing::ExitedWithCode(0), "<VirtualQuery failed; mapped bit 0>");
}

static std::string memory_report_line(void) {
    testing::internal::CaptureStdout();
    // Set after the capture has started, since that may change errno itself. The report has to
    // show this 7, which parse_memory_report checks.
    errno = 7;
    host_memory_report("probe");
    return testing::internal::GetCapturedStdout();
}

// The numbers of one report line, in whole megabytes; largest holds the biggest free blocks in
// descending order.
struct memory_figures {
    unsigned free_mb, largest[4], reserved_mb, committed_mb, commit_avail_mb, commit_total_mb, virtual_mb;
};

static bool parse_memory_report(const std::string& line, memory_figures* m) {
    unsigned long err = 0;
    int n = sscanf(line.c_str(),
                   "[mem] probe: last error %lu; address space: free %u MB (largest %u, %u, %u, %u MB), reserved %u MB, committed "
                   "%u MB; commit available %u MB of %u MB, virtual available %u MB\n",
                   &err, &m->free_mb, &m->largest[0], &m->largest[1], &m->largest[2], &m->largest[3], &m->reserved_mb,
                   &m->committed_mb, &m->commit_avail_mb, &m->commit_total_mb, &m->virtual_mb);
    // Eleven conversions: the error number and ten figures. sscanf does not tell whether the text
    // after the last number matched, so the caller checks the line's end itself.
    return n == 11 && err == 7;
}

// Reserving and then committing a known range moves whole megabytes from
// free to reserved and from reserved to committed.
TEST(Host, MemoryReportCountsReservedAndCommitted) {
    memory_figures before, reserved, committed;
    std::string line = memory_report_line();
    ASSERT_TRUE(parse_memory_report(line, &before)) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    for (int i = 1; i < 4; i++) EXPECT_LE(before.largest[i], before.largest[i - 1]);
    // The four blocks are rounded one by one and the total once, so their sum may exceed it by up
    // to a megabyte each.
    EXPECT_LE(before.largest[0] + before.largest[1] + before.largest[2] + before.largest[3], before.free_mb + 4);
    EXPECT_EQ(before.virtual_mb, before.free_mb);
    EXPECT_LE(before.commit_avail_mb, before.commit_total_mb);
    EXPECT_GT(before.commit_total_mb, 0u);

    const size_t size = 256u << 20;
    void* p = mmap(0, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    line = memory_report_line();
    ASSERT_TRUE(parse_memory_report(line, &reserved)) << line;
    // Making the first 64 MB accessible turns them from reserved into committed: reserved falls
    // from 256 to 192 MB above the starting figure, and committed rises by 64.
    ASSERT_EQ(mprotect(p, 64u << 20, PROT_READ | PROT_WRITE), 0);
    std::string line2 = memory_report_line();
    ASSERT_TRUE(parse_memory_report(line2, &committed)) << line2;
    munmap(p, size);
    // whole-MB rounding of the totals allows one MB either way
    EXPECT_NEAR((int)reserved.reserved_mb - (int)before.reserved_mb, 256, 1) << line;
    EXPECT_NEAR((int)before.free_mb - (int)reserved.free_mb, 256, 1) << line;
    EXPECT_NEAR((int)reserved.reserved_mb - (int)committed.reserved_mb, 64, 1) << line2;
    EXPECT_NEAR((int)committed.committed_mb - (int)reserved.committed_mb, 64, 1) << line2;
}

static void library_failure(void) {
    // Has to come before the first failed load, as it checks the text given when no error has
    // happened yet.
    if (strcmp(host_library_error(), "unknown error") != 0) _exit(5);
    // The memory report goes to standard output, but EXPECT_EXIT matches only standard error, so
    // the two are joined.
    dup2(2, 1);
    void* m = host_load_library("libmovra-no-such-library.so.9");
    fprintf(stderr, "<%s|%s>\n", m ? "loaded" : "null", host_library_error());
    void* c = host_load_library("libc.so.6");
    fprintf(stderr, "<%s>\n", c && host_library_symbol(c, "getpid") && !host_library_symbol(c, "no_such_function") ? "symbols" : "no");
    _exit(0);
}

// A failed load keeps the loader's text and reports the address space.
TEST(HostDeath, LibraryLoadFailure) {
    EXPECT_EXIT(library_failure(), testing::ExitedWithCode(0),
                "\\[mem\\] LoadLibrary failed: last error [0-9]+; address space: free .*\n"
                "<null\\|libmovra-no-such-library.so.9: cannot open shared object file: No such file or directory>\n"
                "<symbols>\n");
}

// A failure other than a bad descriptor is EIO; a bad descriptor EBADF.
TEST(Host, PositionedIoErrors) {
    char name[] = "/tmp/movra-io-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp opens for reading and writing, so the file is opened again once for each direction,
    // and its name is removed only afterwards.
    int wr = open(name, O_WRONLY), rd = open(name, O_RDONLY), dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    unlink(name);
    ASSERT_TRUE(wr >= 0 && rd >= 0 && dir >= 0);
    char b[4] = {};
    // The kernel answers EBADF also for reading a write-only descriptor or writing a read-only
    // one. Those cases expect EIO, so the host functions must tell a wrong access mode from a
    // descriptor that is not open.
    struct { const char* name; int fd; bool write; int64_t offset; int err; } cases[] = {
        {"read of a write-only file", wr, false, 0, EIO},
        {"write to a read-only file", rd, true, 0, EIO},
        {"read of a folder", dir, false, 0, EIO},
        {"negative offset", rd, false, -1, EIO},
        {"no descriptor", -1, true, 0, EBADF},
        {"closed descriptor", 1000, false, 0, EBADF},
    };
    for (const auto& c : cases) {
        errno = 0;
        int64_t r = c.write ? host_fd_write_at(c.fd, b, 4, c.offset) : host_fd_read_at(c.fd, b, 4, c.offset);
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    close(wr);
    close(rd);
    close(dir);
}

static void* log_lines_of_one_thread(void* arg) {
    // The index travels in the pointer itself; the address of the caller's loop variable would
    // change under the thread.
    int t = (int)(intptr_t)arg;
    std::string body;
    for (int i = 0; i < 400; i++) {
        // Lengths run from 10 to 3009 and differ between threads: thread 1 at i = 2 writes 10 +
        // (74 + 101) % 3000 = 185 letters. Each thread has its own letter, so a mixed line gives
        // itself away.
        body.assign((size_t)(10 + (i * 37 + t * 101) % 3000), (char)('a' + t));
        log_printf("[t%d] %s|\n", t, body.c_str());
    }
    return 0;
}

// Lines from different threads never interleave, short or long.
TEST_F(LogFile, LinesOfManyThreadsStayWhole) {
    unsetenv("MOVRA_LOG_APPEND");
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    // Keeps 3200 long lines out of the test output. It is undone before the checks, as a failed
    // ASSERT leaves the function at once.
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
        // Reads a single digit, enough for the eight threads; a line of another shape gets -1 and
        // counts as bad.
        int t = line.size() > 4 && line[0] == '[' && line[1] == 't' ? line[2] - '0' : -1;
        // In "[t3] ddd|" the body starts at 5, and the first character that is not d has to be the
        // final bar. A piece of another thread's line inside it would be found earlier.
        bool whole = t >= 0 && t < 8 && line.compare(3, 2, "] ") == 0 && line.back() == '|' &&
                     line.find_first_not_of((char)('a' + t), 5) == line.size() - 1;
        if (whole) counts[t]++;
        else bad++;
    }
    EXPECT_EQ(bad, 0u);
    // Lost lines leave bad at 0, so the number from each thread is checked as well.
    for (int t = 0; t < 8; t++) EXPECT_EQ(counts[t], 400) << t;
}
