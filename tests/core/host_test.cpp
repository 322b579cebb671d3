// The host layer: positioned I/O, folders, clocks and waits, the address
// space queries and reports, library loading.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/host.h"
#include "core/log.h"
#include "test_support.h"

TEST(Host, PositionedIoKeepsTheFilePosition) {
    char name[] = "/tmp/movra-io-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    lseek(fd, 3, SEEK_SET);
    char b[8] = {};
    EXPECT_EQ(host_fd_read_at(fd, b, 4, 5), 4);
    EXPECT_EQ(std::string(b, 4), "5678");
    EXPECT_EQ(host_fd_read_at(fd, b, 8, 8), 2);  // end of file is no error
    EXPECT_EQ(host_fd_write_at(fd, "ab", 2, 12), 2);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
    errno = 0;
    EXPECT_EQ(host_fd_read_at(fd, b, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Host, DiskFreeOfAFileUsesItsFolder) {
    uint64_t total = 0, avail = 0;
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
    deadline.tv_nsec += 20 * 1000000;
    if (deadline.tv_nsec >= 1000000000) { deadline.tv_nsec -= 1000000000; deadline.tv_sec++; }
    pthread_mutex_lock(&m);
    int r;
    while ((r = host_cond_wait_until(&c, &m, &deadline)) == 0) {}
    pthread_mutex_unlock(&m);
    host_now(&end);
    EXPECT_EQ(r, ETIMEDOUT);
    long ns = (end.tv_sec - deadline.tv_sec) * 1000000000L + (end.tv_nsec - deadline.tv_nsec);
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
    EXPECT_TRUE(now.tv_sec > soon.tv_sec || (now.tv_sec == soon.tv_sec && now.tv_nsec >= soon.tv_nsec));
}

// Timed waits of the runtime's threads end within microseconds of their
// deadline: the calling thread's timer slack is 1 ns, and so is that of the
// threads it starts afterwards.
TEST(Host, PreciseTimersForTheThreadAndItsChildren) {
    unsigned long before = (unsigned long)prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    host_precise_timers();
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    pthread_t t;
    static int child_slack;
    pthread_create(
        &t, 0,
        [](void*) -> void* {
            child_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            return 0;
        },
        0);
    pthread_join(t, 0);
    EXPECT_EQ(child_slack, 1);
    prctl(PR_SET_TIMERSLACK, before, 0, 0, 0);
}

TEST(Host, ProbeReadableAsksTheKernel) {
    static int value = 5;
    EXPECT_TRUE(host_probe_readable((uint32_t)(uintptr_t)&value, 4));
    EXPECT_FALSE(host_probe_readable(0, 4));
    EXPECT_FALSE(host_probe_readable(0xFFFFFFF0u, 0x20));
}

TEST(Host, DescribeAddressNamesStateAndType) {
    char text[256];
    static int value = 3;
    host_describe_address((uint32_t)(uintptr_t)&value, text, sizeof text);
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
    ASSERT_EQ(mprotect(q + 0x1000, 0x3000, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(munmap(q + 0x4000, 0x1000), 0);
    ASSERT_EQ(mprotect(q + 0x6000, 0x1000, PROT_READ), 0);
    uint32_t base = (uint32_t)(uintptr_t)q;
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
    munmap(q, 0x7000);
}

static void describe_without_maps(void) {
    static int value;
    char text[128];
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
    errno = 7;
    host_memory_report("probe");
    return testing::internal::GetCapturedStdout();
}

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
    EXPECT_LE(before.largest[0] + before.largest[1] + before.largest[2] + before.largest[3], before.free_mb + 4);
    EXPECT_EQ(before.virtual_mb, before.free_mb);
    EXPECT_LE(before.commit_avail_mb, before.commit_total_mb);
    EXPECT_GT(before.commit_total_mb, 0u);

    const size_t size = 256u << 20;
    void* p = mmap(0, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    line = memory_report_line();
    ASSERT_TRUE(parse_memory_report(line, &reserved)) << line;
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
    if (strcmp(host_library_error(), "unknown error") != 0) _exit(5);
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
    int wr = open(name, O_WRONLY), rd = open(name, O_RDONLY), dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    unlink(name);
    ASSERT_TRUE(wr >= 0 && rd >= 0 && dir >= 0);
    char b[4] = {};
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
