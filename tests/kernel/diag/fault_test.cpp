// The fault handler on code in anonymous executable memory (as guest code and
// generated stubs are): reports, exit codes and the WBINVD/INVD patch.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/diag.h"
#include "core/host.h"
#include "core/log.h"

typedef int (*code_fn)(void);

// Guest code lies below 0x60000000 (the cache-instruction patch looks only there).
static code_fn make_code(const std::vector<uint8_t>& bytes) {
    static uint8_t* region;
    static size_t used;
    if (!region) {
        region = (uint8_t*)mmap((void*)0x30000000, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (region == MAP_FAILED) abort();
    }
    if (used + 64 > 0x10000) abort();
    uint8_t* p = region + used;
    used += 64;
    memset(p, 0xCC, 64);
    memcpy(p, bytes.data(), bytes.size());
    return (code_fn)p;
}

static char hex8[16];
static const char* addr8(const void* p) {
    snprintf(hex8, sizeof hex8, "%08x", (uint32_t)(uintptr_t)p);
    return hex8;
}

// In the child: the report (standard output) goes where the death test reads.
static void run_faulting(code_fn f) {
    dup2(2, 1);
    diag_install_handlers();
    f();
    _exit(0);
}

TEST(FaultDeath, DivideByZero) {
    code_fn f = make_code({0x31, 0xC9, 0xF7, 0xF1, 0xC3});   // xor ecx,ecx; div ecx
    std::string want = std::string("=== FAULT: exception -1073741676 \\(integer divide by zero\\) code 0 in guest thread t0 ===\n"
                                   "EIP   ") + addr8((char*)f + 2);
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(136), want);
}

TEST(FaultDeath, Breakpoint) {
    code_fn f = make_code({0x90, 0xCC, 0xC3});   // int3 is reported at its own address
    std::string want = std::string("\\(breakpoint\\) code 0 .*\nEIP   ") + addr8((char*)f + 1);
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(133), want);
}

TEST(FaultDeath, IllegalInstruction) {
    code_fn f = make_code({0x0F, 0x0B});   // ud2
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(132),
                "exception -1073741795 \\(illegal instruction\\).*\nEIP   .*\nfault address .*\n.*\n.*\ncode at EIP: 0f 0b cc");
}

TEST(FaultDeath, NullWrite) {
    code_fn f = make_code({0xC7, 0x05, 0, 0, 0, 0, 1, 0, 0, 0, 0xC3});   // mov dword [0], 1
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(139),
                "=== FAULT: exception -1073741819 \\(access violation\\) code 1 in guest thread t0 ===\n"
                ".*\nfault address 00000000\nfault page: free.*\neax=.*\ncode at EIP: c7 05 00 00.*\nstack from .*\nebp backtrace:");
}

TEST(FaultDeath, ExecuteAccessAndMmioNote) {
    code_fn f = make_code({0xB8, 0x00, 0x10, 0x00, 0xFE, 0xFF, 0xD0});   // mov eax, 0xfe001000; call eax
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(139),
                "\\(access violation\\) code 8 .*\n.*\nfault address fe001000  \\(hardware MMIO range: NV2A 0xFD000000\\+, "
                "APU/ACI/USB 0xFE800000\\+\\)\n");
}

// A file mapping past the file's end: an in-page error, with the access kind
// of the page fault.
static uint32_t page_past_file_end(void) {
    char path[] = "/tmp/diag-inpage-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) abort();
    unlink(path);
    void* p = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);   // the file is empty
    if (p == MAP_FAILED) abort();
    close(fd);
    return (uint32_t)(uintptr_t)p;
}

TEST(FaultDeath, InPageErrorReadAndWrite) {
    const struct {
        uint8_t op[6];
        int length;
        int access;
    } cases[] = {
        {{0x8B, 0x00}, 2, 0},                           // mov eax, [eax]
        {{0xC7, 0x00, 0x01, 0x00, 0x00, 0x00}, 6, 1},   // mov dword [eax], 1
    };
    for (const auto& c : cases) {
        uint32_t page = page_past_file_end();
        std::vector<uint8_t> bytes = {0xB8, (uint8_t)page, (uint8_t)(page >> 8), (uint8_t)(page >> 16), (uint8_t)(page >> 24)};
        bytes.insert(bytes.end(), c.op, c.op + c.length);
        bytes.push_back(0xC3);
        code_fn f = make_code(bytes);
        char want[160];
        snprintf(want, sizeof want, "\\(in-page error\\) code %d .*\nEIP   %s  .*\nfault address %08x\n", c.access,
                 addr8((char*)f + 5), page);
        EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(135), want) << c.access;
    }
}

TEST(FaultDeath, IntegerOverflow) {
    code_fn f = make_code({0xB0, 0x7F, 0x04, 0x01, 0xCE, 0xC3});   // mov al, 7f; add al, 1; into
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(136),
                "=== FAULT: exception -1073741675 \\(integer overflow\\) code 0 in guest thread t0 ===\nEIP   ");
}

TEST(FaultDeath, OtherPrivilegedInstruction) {
    code_fn f = make_code({0xFA, 0xC3});   // cli
    EXPECT_EXIT(run_faulting(f), testing::ExitedWithCode(139), "\\(privileged instruction\\) code 0");
}

static void fault_in_libc(void) {
    dup2(2, 1);
    diag_install_handlers();
    volatile uintptr_t bad = 8;
    size_t n = strlen((const char*)bad);
    printf("%zu\n", n);
    _exit(0);
}

// Another library's fault is left to the report of last resort.
TEST(FaultDeath, ForeignLibraryIsPassedOn) {
    EXPECT_EXIT(fault_in_libc(), testing::ExitedWithCode(139), "=== unhandled exception c0000005 at");
}

TEST(Wbinvd, PatchedOnceAndExecutionGoesOn) {
    diag_install_handlers();
    // wbinvd; invd; mov eax, 42; ret
    code_fn f = make_code({0x0F, 0x09, 0x0F, 0x08, 0xB8, 0x2A, 0, 0, 0, 0xC3});
    testing::internal::CaptureStdout();
    EXPECT_EQ(f(), 42);
    EXPECT_EQ(f(), 42);
    std::string out = testing::internal::GetCapturedStdout();
    std::string a = addr8((char*)f), b = addr8((char*)f + 2);
    EXPECT_NE(out.find("[diag] privileged WBINVD/INVD at " + a + " replaced by a nop (site "), std::string::npos) << out;
    EXPECT_NE(out.find("[diag] privileged WBINVD/INVD at " + b + " replaced by a nop (site "), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    const uint8_t* p = (const uint8_t*)f;
    EXPECT_EQ(memcmp(p, "\x66\x90\x66\x90", 4), 0);
}

struct race_ctx {
    code_fn f;
    pthread_barrier_t* barrier;
    int result;
};

static void* race_thread(void* arg) {
    race_ctx* c = (race_ctx*)arg;
    pthread_barrier_wait(c->barrier);
    c->result = c->f();
    return 0;
}

// Threads that fault on one site at once: one message, every thread goes on.
TEST(Wbinvd, ThreadsRacingOnOneSite) {
    diag_install_handlers();
    testing::internal::CaptureStdout();
    const int rounds = 40, threads = 4;
    for (int r = 0; r < rounds; r++) {
        code_fn f = make_code({0x0F, 0x09, 0xB8, 0x07, 0, 0, 0, 0xC3});
        pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, 0, threads);
        pthread_t t[threads];
        race_ctx c[threads];
        for (int i = 0; i < threads; i++) {
            c[i] = {f, &barrier, 0};
            pthread_create(&t[i], 0, race_thread, &c[i]);
        }
        for (int i = 0; i < threads; i++) {
            pthread_join(t[i], 0);
            EXPECT_EQ(c[i].result, 7);
        }
        pthread_barrier_destroy(&barrier);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), rounds) << out;
}

// A fault while the report is written (here: a broken symbol name) ends the
// process at once instead of entering the handler again.
static void fault_while_reporting(code_fn f) {
    static diag_symbol broken = {0x10000, (char*)8};
    diag_symbols = &broken;
    diag_symbol_count = 1;
    run_faulting(f);
}

TEST(FaultDeath, FaultInsideTheHandlerEndsAtOnce) {
    code_fn f = make_code({0x0F, 0x0B});
    EXPECT_EXIT(fault_while_reporting(f), testing::KilledBySignal(SIGSEGV), "=== FAULT: exception -1073741795");
}
