// Import stubs, the kernel dispatcher, the gates, the thunk-table resolution
// and the fatal stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/patch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/xbe.h"
#include "kernel/dispatch.h"

struct guest_call_ctx {
    uint32_t in_eax, in_ecx, in_edx, in_ebx, in_esi, in_edi, in_ebp;
    uint32_t target, nargs, pad;
    uint32_t args[16];
    uint32_t out_eax, out_ecx, out_edx, out_ebx, out_esi, out_edi, out_ebp;
    uint32_t esp_before, esp_after;
    uint32_t set_df;
    uint32_t stack;
    uint32_t set_gs, gs, gs_after;
};
static_assert(__builtin_offsetof(guest_call_ctx, out_eax) == 104, "ctx");
static_assert(__builtin_offsetof(guest_call_ctx, stack) == 144, "ctx");
static_assert(__builtin_offsetof(guest_call_ctx, gs_after) == 156, "ctx");

extern "C" void guest_call(guest_call_ctx* ctx);
extern "C" uint32_t esp_at_call(void);
extern "C" void guest_stdcall_sub(void);
extern "C" void guest_cdecl_esp(void);
extern "C" void guest_zero_gs(void);

enum {
    ORD_DBGPRINT = 8,
    ORD_BREAK_WITH_STATUS = 6,               // stdcall, 1
    ORD_ALLOC_POOL_WITH_TAG = 15,            // stdcall, 2
    ORD_INTERLOCKED_INCREMENT = 53,          // fastcall, 1
    ORD_INTERLOCKED_CMPXCHG = 51,            // fastcall, 3
    ORD_INTERLOCKED_EXCHANGE = 54,           // fastcall, 2
    ORD_KE_SYSTEM_TIME = 154,                // data
    ORD_KE_TICK_COUNT = 156,                 // data
    ORD_QUERY_INTERRUPT_TIME = 125,          // stdcall, 0
};

// What the test handler saw.
static struct {
    int calls;
    uint32_t args[KRNL_MAX_ARGS];
    uint32_t esp;
    uint32_t eflags;
    uint32_t mxcsr;
    uint16_t fpucw;
    uint16_t gs;
    gate_frame* frame;
    uint32_t number;       // read during the call: a gate's frame is gone afterwards
    uint32_t stack_args;   // address of the frame's first stack argument
} seen;
static uint64_t test_result;

static uint64_t test_handler(gate_frame* frame, uint32_t* args) {
    seen.calls++;
    memcpy(seen.args, args, sizeof seen.args);
    seen.frame = frame;
    seen.number = frame->number;
    seen.stack_args = (uint32_t)(uintptr_t)&frame->args[0];
    seen.esp = esp_at_call();
    asm volatile("pushfl; popl %0" : "=r"(seen.eflags));
    asm volatile("stmxcsr %0" : "=m"(seen.mxcsr));
    asm volatile("fnstcw %0" : "=m"(seen.fpucw));
    asm volatile("movw %%gs, %0" : "=m"(seen.gs));
    return test_result;
}

static void reset_dispatch(void) {
    memset(krnl_handler_table, 0, sizeof krnl_handler_table);
    memset(krnl_data_export_table, 0, sizeof krnl_data_export_table);
    krnl_calls_reset();
    log_verbose = 0;
    memset(&seen, 0, sizeof seen);
    test_result = 0;
    krnl_make_import_stubs();
}

static uint32_t stub_address(uint32_t ordinal) { return (uint32_t)(uintptr_t)(krnl_import_stubs + ordinal * KRNL_STUB_SIZE); }

// Standard output of a piece of the test, through a temporary file.
struct capture {
    int saved = -1;
    FILE* file = 0;
    void begin() {
        fflush(stdout);
        file = tmpfile();
        saved = dup(1);
        dup2(fileno(file), 1);
    }
    std::string end() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::string text;
        char buf[4096];
        rewind(file);
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
        fclose(file);
        return text;
    }
};

// Runs fn in a child process; returns its exit status and its output.
struct child_result {
    int code;
    std::string out, err;
};
static std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    return text;
}
static child_result run_child(void (*fn)(void)) {
    fflush(stdout);
    fflush(stderr);
    char out_name[] = "/tmp/dispatch-out-XXXXXX", err_name[] = "/tmp/dispatch-err-XXXXXX";
    int out = mkstemp(out_name), err = mkstemp(err_name);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        fn();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    child_result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    lseek(out, 0, SEEK_SET);
    lseek(err, 0, SEEK_SET);
    r.out = read_all(out);
    r.err = read_all(err);
    close(out);
    close(err);
    unlink(out_name);
    unlink(err_name);
    return r;
}

// ---- stub bytes, decoded by objdump ----

static std::string objdump_stub(uint32_t ordinal) {
    const uint8_t* stub = krnl_import_stubs + ordinal * KRNL_STUB_SIZE;
    char name[] = "/tmp/dispatch-stub-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_EQ(write(fd, stub, KRNL_STUB_SIZE), KRNL_STUB_SIZE);
    close(fd);
    char cmd[256];
    snprintf(cmd, sizeof cmd, "objdump -D -b binary -mi386 --adjust-vma=0x%x %s", stub_address(ordinal), name);
    FILE* p = popen(cmd, "r");
    std::string text;
    char line[512];
    // Keep "mnemonic operands" of each instruction line.
    while (p && fgets(line, sizeof line, p)) {
        char* tab1 = strchr(line, '\t');
        char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : 0;
        if (!tab2) continue;
        std::string insn(tab2 + 1);
        while (!insn.empty() && (insn.back() == '\n' || insn.back() == ' ')) insn.pop_back();
        size_t sp = insn.find(' ');
        if (sp != std::string::npos) {
            size_t op = insn.find_first_not_of(' ', sp);
            insn = insn.substr(0, sp) + " " + insn.substr(op);
        }
        text += insn + "\n";
    }
    if (p) pclose(p);
    unlink(name);
    return text;
}

TEST(DispatchStubs, DecodeAsPushCallAddRet) {
    reset_dispatch();
    struct {
        uint32_t ordinal;
        const char* ret;
    } cases[] = {
        {ORD_ALLOC_POOL_WITH_TAG, "ret $0x8"},   // stdcall, 2 dwords
        {ORD_INTERLOCKED_INCREMENT, "ret $0x0"}, // fastcall, 1: ECX only
        {ORD_INTERLOCKED_EXCHANGE, "ret $0x0"},  // fastcall, 2: ECX and EDX
        {ORD_INTERLOCKED_CMPXCHG, "ret $0x4"},   // fastcall, 3: one on the stack
        {ORD_DBGPRINT, "ret $0x0"},              // cdecl
        {ORD_KE_TICK_COUNT, "ret $0x0"},         // data
        {0, "ret $0x0"},                         // empty
        {370, "ret $0x0"},                       // empty
        {378, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ordinal);
        char expect[256];
        const char* ret = c.ret;
        char ret378[32];
        if (!ret) {
            snprintf(ret378, sizeof ret378, "ret $0x%x", krnl_stub_pop_bytes(378));
            ret = ret378;
        }
        snprintf(expect, sizeof expect, "push $0x%x\ncall 0x%x\nadd $0x4,%%esp\n%s\n", c.ordinal,
                 (uint32_t)(uintptr_t)gate_kernel, ret);
        EXPECT_EQ(objdump_stub(c.ordinal), expect);
    }
}

TEST(DispatchStubs, PopBytesFollowTheCallingKind) {
    reset_dispatch();
    int stdcall = 0, fastcall = 0, cdecl = 0, data = 0, empty = 0;
    for (uint32_t n = 0; n < KRNL_EXPORT_COUNT; n++) {
        const krnl_export& e = krnl_export_table[n];
        uint16_t pop = krnl_stub_pop_bytes(n);
        const uint8_t* stub = krnl_import_stubs + n * KRNL_STUB_SIZE;
        EXPECT_EQ(stub[14] | stub[15] << 8, pop) << n;
        switch (e.kind) {
        case KRNL_STDCALL: stdcall++; EXPECT_EQ(pop, 4 * e.arg_dwords) << n; break;
        case KRNL_FASTCALL: fastcall++; EXPECT_EQ(pop, e.arg_dwords >= 3 ? 4 * e.arg_dwords - 8 : 0) << n; break;
        case KRNL_CDECL: cdecl++; EXPECT_EQ(pop, 0) << n; break;
        case KRNL_DATA: data++; EXPECT_EQ(pop, 0) << n; break;
        default: empty++; EXPECT_EQ(pop, 0) << n; EXPECT_EQ(e.name, nullptr) << n; break;
        }
    }
    EXPECT_EQ(stdcall, 308);
    EXPECT_EQ(fastcall, 24);
    EXPECT_EQ(cdecl, 5);
    EXPECT_EQ(data, 34);
    EXPECT_EQ(empty, 8);
    EXPECT_STREQ(krnl_export_table[ORD_DBGPRINT].name, "DbgPrint");
    EXPECT_EQ(krnl_export_table[ORD_INTERLOCKED_CMPXCHG].arg_dwords, 3u);
}

// ---- krnl_dispatch on a hand-built frame ----

struct test_frame {
    uint32_t words[11 + 16];
    gate_frame* frame() { return (gate_frame*)words; }
};

static test_frame make_frame(uint32_t ordinal, uint32_t ecx, uint32_t edx, std::initializer_list<uint32_t> stack) {
    test_frame f;
    for (int i = 0; i < 27; i++) f.words[i] = 0xDEAD0000 + i;
    gate_frame* g = f.frame();
    g->ecx = ecx;
    g->edx = edx;
    g->number = ordinal;
    g->caller = 0x00012345;
    int i = 0;
    for (uint32_t v : stack) g->args[i++] = v;
    return f;
}

TEST(Dispatch, NormalisesArgumentsPerCallingKind) {
    reset_dispatch();
    struct {
        uint32_t ordinal;
        std::vector<uint32_t> expect;
    } cases[] = {
        // stdcall: its dwords from the stack.
        {ORD_ALLOC_POOL_WITH_TAG, {0xA0, 0xA1}},
        // fastcall 1: ECX alone.
        {ORD_INTERLOCKED_INCREMENT, {0xC0}},
        // fastcall 2: ECX, EDX.
        {ORD_INTERLOCKED_EXCHANGE, {0xC0, 0xD0}},
        // fastcall 3: ECX, EDX, then the stack.
        {ORD_INTERLOCKED_CMPXCHG, {0xC0, 0xD0, 0xA0}},
        // cdecl: stack dwords up to index 7 for the variadic part.
        {ORD_DBGPRINT, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
        // stdcall with no arguments.
        {ORD_QUERY_INTERRUPT_TIME, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ordinal);
        krnl_register_handler(c.ordinal, test_handler);
        test_frame f = make_frame(c.ordinal, 0xC0, 0xD0, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9});
        seen.calls = 0;
        krnl_dispatch(f.frame());
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.frame, f.frame());
        // A handler reads the dwords its export has; the call ring shows
        // the first four of them and 0 for the others.
        for (uint32_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(seen.args[i], c.expect[i]) << "arg " << i;
        const krnl_call_log* log = krnl_call_log_here();
        const krnl_call_record& r = log->ring[(log->total - 1) % KRNL_CALL_RING];
        for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(r.args[i], i < c.expect.size() ? c.expect[i] : 0) << "ring arg " << i;
    }
}

TEST(Dispatch, ResultGoesToEaxAndEdxAndTheCallIsRecorded) {
    reset_dispatch();
    krnl_register_handler(ORD_ALLOC_POOL_WITH_TAG, test_handler);
    test_result = 0x1122334455667788ull;
    test_frame f = make_frame(ORD_ALLOC_POOL_WITH_TAG, 1, 2, {7, 9});
    krnl_dispatch(f.frame());
    EXPECT_EQ(f.frame()->eax, 0x55667788u);
    EXPECT_EQ(f.frame()->edx, 0x11223344u);
    EXPECT_EQ(f.frame()->ecx, 1u);  // untouched
    EXPECT_EQ(krnl_calls_total(), 1u);
    EXPECT_EQ(krnl_calls_of(ORD_ALLOC_POOL_WITH_TAG), 1u);
    const krnl_call_log* log = krnl_call_log_here();
    const krnl_call_record& r = log->ring[0];
    EXPECT_EQ(r.ordinal, (uint32_t)ORD_ALLOC_POOL_WITH_TAG);
    EXPECT_EQ(r.caller, 0x12345u);
    EXPECT_EQ(log->thread, 0u);
    EXPECT_EQ(r.args[0], 7u);
    EXPECT_EQ(r.args[1], 9u);
    EXPECT_EQ(r.args[2], 0u);
    // The ring wraps at 64.
    for (int i = 0; i < 70; i++) {
        test_frame g = make_frame(ORD_ALLOC_POOL_WITH_TAG, 0, 0, {(uint32_t)i, 0});
        krnl_dispatch(g.frame());
    }
    EXPECT_EQ(krnl_calls_total(), 71u);
    EXPECT_EQ(krnl_calls_of(ORD_ALLOC_POOL_WITH_TAG), 71u);
    EXPECT_EQ(log->ring[70 % 64].args[0], 69u);
}

// A variadic call whose frame ends right below an unreadable page: the
// dwords that exist are copied, the rest are 0.
TEST(Dispatch, CdeclCopyStopsAtTheEndOfTheStack) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    uint8_t* pages = (uint8_t*)mmap(0, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + 0x1000, 0x1000, PROT_NONE), 0);
    for (int present = 1; present <= 8; present++) {
        SCOPED_TRACE(present);
        // The frame's caller word and `present` argument dwords fit below the guard page.
        gate_frame* g = (gate_frame*)(pages + 0x1000 - 44 - 4 * present);
        memset(g, 0, 44);
        g->number = ORD_DBGPRINT;
        g->caller = 0x12345;
        for (int i = 0; i < present; i++) g->args[i] = 0x100 + i;
        krnl_dispatch(g);
        for (int i = 0; i < 8; i++) EXPECT_EQ(seen.args[i], i < present ? 0x100u + i : 0u) << i;
    }
    munmap(pages, 0x2000);
}

TEST(Dispatch, TraceRespectsTheLogLimitPerExport) {
    reset_dispatch();
    krnl_register_handler(ORD_ALLOC_POOL_WITH_TAG, test_handler);
    krnl_register_handler(ORD_INTERLOCKED_CMPXCHG, test_handler);
    log_verbose = 1;
    krnl_set_log_limit(2);
    test_result = 0xBEEF;
    capture cap;
    cap.begin();
    for (int i = 0; i < 3; i++) {
        test_frame f = make_frame(ORD_ALLOC_POOL_WITH_TAG, 0, 0, {0x10u + i, 0x20});
        krnl_dispatch(f.frame());
    }
    test_frame f = make_frame(ORD_INTERLOCKED_CMPXCHG, 0xC, 0xD, {0xE});
    krnl_dispatch(f.frame());
    std::string out = cap.end();
    krnl_set_log_limit(0);
    log_verbose = 0;
    EXPECT_EQ(out,
              "[krnl] t0  15 ExAllocatePoolWithTag(10, 20) -> beef  [from 00012345]\n"
              "[krnl] t0  15 ExAllocatePoolWithTag(11, 20) -> beef  [from 00012345]\n"
              "[krnl] t0  51 InterlockedCompareExchange(c, d, e) -> beef  [from 00012345]\n");
    // Without --trace nothing is printed.
    cap.begin();
    krnl_dispatch(f.frame());
    EXPECT_EQ(cap.end(), "");
}

// Arguments stop once the line, its "[krnl] t.. ord name(" part included,
// has reached 200 characters.
TEST(Dispatch, TraceLineStopsAddingArgumentsAt200Characters) {
    enum { ORD_LONG_NAME = 84 };   // IoSynchronousDeviceIoControlRequest
    struct {
        uint32_t tid, ordinal, n, value;
        const char* head;
        uint32_t shown;
    } cases[] = {
        // 50 characters before the arguments: after 15 of them the line has 198.
        {1, ORD_LONG_NAME, 16, 0xFFFFFFFF, "[krnl] t1  84 IoSynchronousDeviceIoControlRequest(", 16},
        // 59: after 14 it has 197, the 15th takes it to 207 and ends the list.
        {4000000000u, ORD_LONG_NAME, 16, 0xFFFFFFFF, "[krnl] t4000000000  84 IoSynchronousDeviceIoControlRequest(", 15},
        {4000000000u, ORD_LONG_NAME, 16, 0x7, "[krnl] t4000000000  84 IoSynchronousDeviceIoControlRequest(", 16},
        {2, ORD_DBGPRINT, 1, 0xABC, "[krnl] t2   8 DbgPrint(", 1},
        {2, ORD_QUERY_INTERRUPT_TIME, 0, 0, "[krnl] t2 125 KeQueryInterruptTime(", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tid << " " << c.value);
        uint32_t args[KRNL_MAX_ARGS];
        for (uint32_t& a : args) a = c.value;
        std::string expect = c.head;
        char word[16];
        snprintf(word, sizeof word, "%x", c.value);
        for (uint32_t i = 0; i < c.shown; i++) expect += std::string(i ? ", " : "") + word;
        expect += ") -> 2a  [from 00012345]\n";
        char text[512];
        int len = krnl_trace_format(text, sizeof text, c.tid, c.ordinal, c.n, args, 0x2A, 0x12345);
        EXPECT_EQ(std::string(text), expect);
        EXPECT_EQ(len, (int)expect.size());
    }
}

// krnl_build_import_stubs registers exactly the implemented exports: 112
// handlers and 18 data exports.
static void build_and_list(void) {
    reset_dispatch();
    krnl_build_import_stubs();
    for (uint32_t n = 0; n < KRNL_EXPORT_COUNT; n++) {
        if (krnl_handler_table[n + 1]) printf("h %u\n", n);
        if (krnl_data_export_table[n]) printf("d %u\n", n);
    }
    fflush(stdout);
    _exit(0);
}

TEST(Dispatch, BuildRegistersEveryFamily) {
    static const uint32_t handlers[] = {
        15, 17, 23, 165, 166, 167, 168, 171, 172, 173, 175, 176, 178, 179, 180, 181, 182, 184, 199, 204, 217,   // memory
        124, 143, 144, 187, 197, 224, 231, 238, 246, 250, 255, 258,                                            // threads
        145, 159, 160, 161, 129, 186, 189, 192, 193, 205, 221, 222, 225, 230, 233, 234, 235, 277, 291, 294,    // sync
        97, 99, 107, 113, 119, 137, 149, 125, 128, 151,                                                        // clock
        67, 69, 190, 196, 198, 200, 202, 203, 207, 210, 211, 215, 218, 219, 226, 236,                          // files
        1, 2, 3, 4, 5, 8, 24, 35, 37, 44, 46, 47, 49, 95, 98, 100, 109, 139, 142, 153, 268, 269, 270, 279,     // misc
        285, 289, 301, 327, 328,
        335, 336, 337, 340,                                                                                    // crypto
    };
    static const uint32_t data[] = {16, 22, 30, 31, 40, 71, 156, 157, 164, 259, 322, 323, 324, 325, 326, 354, 356, 357};
    ASSERT_EQ(sizeof handlers / sizeof handlers[0], 112u);
    ASSERT_EQ(sizeof data / sizeof data[0], 18u);
    std::vector<std::string> expect;
    for (uint32_t n = 0; n < KRNL_EXPORT_COUNT; n++) {
        for (uint32_t h : handlers)
            if (h == n) expect.push_back("h " + std::to_string(n));
        for (uint32_t d : data)
            if (d == n) expect.push_back("d " + std::to_string(n));
    }
    child_result r = run_child(build_and_list);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> got;
    size_t at = 0, nl;
    while ((nl = r.out.find('\n', at)) != std::string::npos) {
        got.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_EQ(got, expect);
}

TEST(Dispatch, RegistrationAndImplementedFlags) {
    reset_dispatch();
    EXPECT_FALSE(krnl_is_implemented(ORD_DBGPRINT));
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    EXPECT_TRUE(krnl_is_implemented(ORD_DBGPRINT));
    EXPECT_FALSE(krnl_is_implemented(ORD_KE_TICK_COUNT));
    krnl_register_data_export(ORD_KE_TICK_COUNT, 0x1000);
    EXPECT_TRUE(krnl_is_implemented(ORD_KE_TICK_COUNT));
    EXPECT_EQ(krnl_import_address(ORD_KE_TICK_COUNT), 0x1000u);
    EXPECT_EQ(krnl_import_address(ORD_DBGPRINT), stub_address(ORD_DBGPRINT));
    // Out of range is refused, not written past the tables.
    krnl_register_handler(379, test_handler);
    krnl_register_data_export(379, 0x2000);
    EXPECT_FALSE(krnl_is_implemented(379));
    EXPECT_FALSE(krnl_is_implemented(0xFFFFFFFF));
    EXPECT_EQ(krnl_import_address(379), 0u);
}

TEST(Dispatch, UnprovidedDataExportSharesOneZeroPage) {
    reset_dispatch();
    fflush(stderr);
    uint32_t a = krnl_import_address(ORD_KE_SYSTEM_TIME);
    uint32_t b = krnl_import_address(ORD_KE_SYSTEM_TIME);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a & 0xFFF, 0u);
    const uint8_t* page = (const uint8_t*)(uintptr_t)a;
    for (int i = 0; i < 4096; i++) ASSERT_EQ(page[i], 0) << i;
    EXPECT_TRUE(krnl_is_implemented(ORD_KE_SYSTEM_TIME));
}

// ---- real calls through the stubs and gate_kernel ----

TEST(Gate, RealCallsPopTheirBytesAndPreserveRegisters) {
    reset_dispatch();
    struct {
        uint32_t ordinal, nargs;
        uint32_t popped;
        std::vector<uint32_t> expect;
    } cases[] = {
        {ORD_ALLOC_POOL_WITH_TAG, 2, 8, {0xA0, 0xA1}},
        {ORD_INTERLOCKED_INCREMENT, 0, 0, {0xC0C0C0C0}},
        {ORD_INTERLOCKED_EXCHANGE, 0, 0, {0xC0C0C0C0, 0xD0D0D0D0}},
        {ORD_INTERLOCKED_CMPXCHG, 1, 4, {0xC0C0C0C0, 0xD0D0D0D0, 0xA0}},
        // DbgPrint with a format and five arguments: six dwords, none popped.
        {ORD_DBGPRINT, 6, 0, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
        {ORD_QUERY_INTERRUPT_TIME, 0, 0, {}},
    };
    for (auto& c : cases) {
        krnl_register_handler(c.ordinal, test_handler);
        for (uint32_t pad = 0; pad < 4; pad++) {
            SCOPED_TRACE(testing::Message() << "ordinal " << c.ordinal << " pad " << pad);
            guest_call_ctx ctx = {};
            ctx.in_eax = 0xAAAAAAAA;
            ctx.in_ecx = 0xC0C0C0C0;
            ctx.in_edx = 0xD0D0D0D0;
            ctx.in_ebx = 0xBBBBBBBB;
            ctx.in_esi = 0x51515151;
            ctx.in_edi = 0xD1D1D1D1;
            ctx.in_ebp = 0xEBEBEBEB;
            ctx.target = stub_address(c.ordinal);
            ctx.nargs = c.nargs;
            ctx.pad = pad;
            ctx.set_df = 1;
            for (uint32_t i = 0; i < 16; i++) ctx.args[i] = 0xA0 + i;
            test_result = 0x1234567800000000ull | (0x100 + pad);
            seen.calls = 0;
            guest_call(&ctx);
            ASSERT_EQ(seen.calls, 1);
            EXPECT_EQ(ctx.esp_after - ctx.esp_before, c.popped);
            EXPECT_EQ(ctx.out_eax, 0x100 + pad);
            EXPECT_EQ(ctx.out_edx, 0x12345678u);
            EXPECT_EQ(ctx.out_ecx, 0xC0C0C0C0u);
            EXPECT_EQ(ctx.out_ebx, 0xBBBBBBBBu);
            EXPECT_EQ(ctx.out_esi, 0x51515151u);
            EXPECT_EQ(ctx.out_edi, 0xD1D1D1D1u);
            EXPECT_EQ(ctx.out_ebp, 0xEBEBEBEBu);
            // Host code ran on an aligned stack with the direction flag clear.
            EXPECT_EQ(seen.esp % 16, 0u);
            EXPECT_EQ(seen.eflags & 0x400, 0u);
            // The frame the handler got is the guest's own stack.
            EXPECT_EQ(seen.number, c.ordinal);
            EXPECT_EQ(seen.stack_args, ctx.esp_before);
            // The dwords the export has (a handler reads no more).
            for (uint32_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(seen.args[i], c.expect[i]) << i;
        }
    }
}

// The library gates: the same frame, their own dispatchers, and registers
// the dispatcher changed in the frame are what the guest gets back.
static uint32_t library_seen[3];
static uint16_t library_gs[3];
static void library_dispatch(int family, gate_frame* frame) {
    library_seen[family] = frame->number;
    asm volatile("movw %%gs, %0" : "=m"(library_gs[family]));
    frame->eax = frame->args[0] + frame->args[1];
    frame->esi = 0x5E5E0000 + (uint32_t)family;
}
static void fake_d3d_dispatch(gate_frame* frame) { library_dispatch(0, frame); }
static void fake_audio_dispatch(gate_frame* frame) { library_dispatch(1, frame); }
static void fake_xapi_dispatch(gate_frame* frame) { library_dispatch(2, frame); }

// One stub per library family (record number + family, popping 8 bytes),
// each family's dispatcher registered.
static uint8_t* library_stubs(uint32_t number) {
    gate_set_dispatcher(GATE_D3D, fake_d3d_dispatch);
    gate_set_dispatcher(GATE_AUDIO, fake_audio_dispatch);
    gate_set_dispatcher(GATE_XAPI, fake_xapi_dispatch);
    uint8_t* stubs = (uint8_t*)host_alloc_executable(3 * KRNL_STUB_SIZE);
    void (*gates[3])(void) = {gate_d3d, gate_audio, gate_xapi};
    for (uint32_t family = 0; stubs && family < 3; family++)
        patch_stub(stubs + family * KRNL_STUB_SIZE, number + family, gates[family], 8);
    return stubs;
}

TEST(Gate, LibraryGatesReachTheirDispatchers) {
    uint8_t* stubs = library_stubs(40);
    ASSERT_NE(stubs, nullptr);
    for (int family = 0; family < 3; family++) {
        SCOPED_TRACE(family);
        uint8_t* stub = stubs + family * KRNL_STUB_SIZE;
        guest_call_ctx ctx = {};
        ctx.in_ebx = 0xBBBBBBBB;
        ctx.in_esi = 0x51515151;
        ctx.in_edi = 0xD1D1D1D1;
        ctx.in_ebp = 0xEBEBEBEB;
        ctx.target = (uint32_t)(uintptr_t)stub;
        ctx.nargs = 2;
        ctx.args[0] = 30;
        ctx.args[1] = 12;
        ctx.pad = (uint32_t)family;
        guest_call(&ctx);
        EXPECT_EQ(library_seen[family], 40u + family);
        EXPECT_EQ(ctx.out_eax, 42u);
        EXPECT_EQ(ctx.out_esi, 0x5E5E0000u + family);
        EXPECT_EQ(ctx.out_ebx, 0xBBBBBBBBu);
        EXPECT_EQ(ctx.out_edi, 0xD1D1D1D1u);
        EXPECT_EQ(ctx.out_ebp, 0xEBEBEBEBu);
        EXPECT_EQ(ctx.esp_after - ctx.esp_before, 8u);
    }
}

// A replaced library function as the hook installers leave it: its entry
// jumps to the record's stub, the stub calls the family's gate, and the
// game's caller gets the dispatcher's EAX with the argument bytes popped.
TEST(Gate, HookedFunctionReachesItsFamily) {
    gate_set_dispatcher(GATE_AUDIO, fake_audio_dispatch);
    uint8_t* code = (uint8_t*)host_alloc_executable(64 + PATCH_STUB_SIZE);
    ASSERT_NE(code, nullptr);
    uint8_t* stub = code + 64;
    const uint8_t entry[PATCH_ENTRY_BYTES] = {0x56, 0x8B, 0x35, 0x78, 0xD9};
    memcpy(code, entry, sizeof entry);
    code[5] = 0xC3;
    ASSERT_EQ(patch_hook((uint32_t)(uintptr_t)code, entry, stub, 9, gate_audio, 8), 0);
    EXPECT_EQ(code[0], 0xE9);
    guest_call_ctx ctx = {};
    ctx.in_ebx = 0xBBBBBBBB;
    ctx.target = (uint32_t)(uintptr_t)code;
    ctx.nargs = 2;
    ctx.args[0] = 40;
    ctx.args[1] = 2;
    guest_call(&ctx);
    EXPECT_EQ(library_seen[1], 9u);
    EXPECT_EQ(ctx.out_eax, 42u);
    EXPECT_EQ(ctx.out_ebx, 0xBBBBBBBBu);
    EXPECT_EQ(ctx.esp_after - ctx.esp_before, 8u);
    // Bytes that differ from the expected entry leave function and stub alone.
    uint8_t* other = code + 32;
    const uint8_t found[PATCH_ENTRY_BYTES] = {0x56, 0x8B, 0x35, 0x78, 0xDA};
    memcpy(other, found, sizeof found);
    uint8_t* unused = stub;
    memset(unused, 0xAA, PATCH_STUB_SIZE);
    EXPECT_EQ(patch_hook((uint32_t)(uintptr_t)other, entry, unused, 3, gate_audio, 0), -1);
    EXPECT_EQ(memcmp(other, found, sizeof found), 0);
    for (int i = 0; i < PATCH_STUB_SIZE; i++) EXPECT_EQ(unused[i], 0xAA) << i;
}

// The game may run with another precision, rounding or flush-to-zero: a
// library family's dispatcher gets the host's defaults and the guest gets its
// own back. The kernel's handlers compute no floating point: the kernel gate
// leaves the control state as the guest has it (kernel.fp_free.unit).
static uint32_t fp_seen_mxcsr;
static uint16_t fp_seen_fpucw;
static void fp_dispatch(gate_frame*) {
    asm volatile("stmxcsr %0; fnstcw %1" : "=m"(fp_seen_mxcsr), "=m"(fp_seen_fpucw));
}

TEST(Gate, LibraryHandlersRunWithHostFloatingPointControl) {
    reset_dispatch();
    krnl_register_handler(ORD_QUERY_INTERRUPT_TIME, test_handler);
    gate_set_dispatcher(GATE_D3D, fp_dispatch);
    gate_set_dispatcher(GATE_AUDIO, fp_dispatch);
    gate_set_dispatcher(GATE_XAPI, fp_dispatch);
    uint8_t* stubs = (uint8_t*)host_alloc_executable(3 * KRNL_STUB_SIZE);
    ASSERT_NE(stubs, nullptr);
    void (*gates[3])(void) = {gate_d3d, gate_audio, gate_xapi};
    for (int family = 0; family < 3; family++) patch_stub(stubs + family * KRNL_STUB_SIZE, 1, gates[family], 0);
    struct {
        uint32_t mxcsr;
        uint16_t fpucw;
    } cases[] = {
        {0x1F80, 0x037F},   // defaults: nothing to do
        {0x1FA0, 0x037F},   // a sticky precision flag alone is no difference
        {0x9F80, 0x037F},   // flush to zero
        {0x7F80, 0x037F},   // round toward zero
        {0x1F80, 0x027F},   // 53-bit precision
        {0x1F80, 0x007F},   // 24-bit precision
        {0x1F80, 0x0F7F},   // round toward zero (x87)
        {0xFFC0, 0x0C7F},
    };
    for (auto& c : cases) {
        for (int target = 0; target < 4; target++) {   // the three families, then the kernel
            SCOPED_TRACE(testing::Message() << std::hex << c.mxcsr << " " << c.fpucw << " gate " << target);
            guest_call_ctx ctx = {};
            ctx.target = target < 3 ? (uint32_t)(uintptr_t)(stubs + target * KRNL_STUB_SIZE)
                                    : stub_address(ORD_QUERY_INTERRUPT_TIME);
            uint32_t mx = c.mxcsr, host_mx, after_mx;
            uint16_t cw = c.fpucw, host_cw, after_cw;
            asm volatile("stmxcsr %0; fnstcw %1" : "=m"(host_mx), "=m"(host_cw));
            asm volatile("ldmxcsr %0; fldcw %1" ::"m"(mx), "m"(cw));
            guest_call(&ctx);
            asm volatile("stmxcsr %0; fnstcw %1" : "=m"(after_mx), "=m"(after_cw));
            asm volatile("ldmxcsr %0; fldcw %1" ::"m"(host_mx), "m"(host_cw));
            uint32_t in_mx = target < 3 ? fp_seen_mxcsr : seen.mxcsr;
            uint16_t in_cw = target < 3 ? fp_seen_fpucw : seen.fpucw;
            EXPECT_EQ(in_mx & 0xFFC0, target < 3 ? 0x1F80u : c.mxcsr & 0xFFC0);
            EXPECT_EQ(in_cw & 0x0F3F, target < 3 ? 0x033F : c.fpucw & 0x0F3F);
            EXPECT_EQ(after_mx & 0xFFC0, c.mxcsr & 0xFFC0);
            EXPECT_EQ(after_cw & 0x0F3F, c.fpucw & 0x0F3F);
        }
    }
}

// A guest may load GS with anything: every gate runs its dispatcher with the
// host's and gives the guest its own back, also when the guest's is 0.
TEST(Gate, HandlersRunWithTheHostGsAndTheGuestGetsItsOwnBack) {
    reset_dispatch();
    krnl_register_handler(ORD_QUERY_INTERRUPT_TIME, test_handler);
    uint8_t* stubs = library_stubs(1);
    ASSERT_NE(stubs, nullptr);
    uint16_t fs;
    asm volatile("movw %%fs, %0" : "=r"(fs));
    for (uint32_t guest_gs : {0u, (uint32_t)fs, (uint32_t)host_gs_selector}) {
        SCOPED_TRACE(guest_gs);
        guest_call_ctx ctx = {};
        ctx.target = stub_address(ORD_QUERY_INTERRUPT_TIME);
        ctx.set_gs = 1;
        ctx.gs = guest_gs;
        seen.gs = 0xFFFF;
        guest_call(&ctx);
        EXPECT_EQ(seen.gs, host_gs_selector);
        EXPECT_EQ(ctx.gs_after, guest_gs);
        for (int family = 0; family < 3; family++) {
            guest_call_ctx lib = {};
            lib.target = (uint32_t)(uintptr_t)(stubs + family * KRNL_STUB_SIZE);
            lib.nargs = 2;
            lib.set_gs = 1;
            lib.gs = guest_gs;
            library_gs[family] = 0xFFFF;
            guest_call(&lib);
            EXPECT_EQ(library_gs[family], host_gs_selector) << family;
            EXPECT_EQ(lib.gs_after, guest_gs) << family;
            EXPECT_EQ(lib.esp_after - lib.esp_before, 8u) << family;
        }
    }
}

TEST(Gate, CallOnStack) {
    uint32_t args[2] = {50, 8};
    EXPECT_EQ(krnl_call_on_stack((uint32_t)(uintptr_t)guest_stdcall_sub, 0, 2, args), 42u);
    static uint32_t stack[1024] __attribute__((aligned(16)));
    uint32_t top = (uint32_t)(uintptr_t)&stack[1024];
    uint32_t three[3] = {1, 2, 3};
    // cdecl callee on another stack: three arguments and the return address below its top.
    EXPECT_EQ(krnl_call_on_stack((uint32_t)(uintptr_t)guest_cdecl_esp, top, 3, three), top - 16);
    EXPECT_EQ(stack[1021], 1u);
    EXPECT_EQ(stack[1022], 2u);
    EXPECT_EQ(stack[1023], 3u);
    EXPECT_EQ(krnl_call_on_stack((uint32_t)(uintptr_t)guest_stdcall_sub, top, 2, args), 42u);
    // Guest code that leaves GS 0 behind: the host's is back afterwards.
    EXPECT_EQ(krnl_call_on_stack((uint32_t)(uintptr_t)guest_zero_gs, top, 0, args), 7u);
    uint16_t gs;
    asm volatile("movw %%gs, %0" : "=r"(gs));
    EXPECT_EQ(gs, host_gs_selector);
}

// ---- the thunk table ----

struct fake_image {
    uint8_t* base;
    uint32_t size;
    load_xbe xbe;
};
static fake_image make_image(uint32_t size, uint32_t thunk_offset, std::initializer_list<uint32_t> entries) {
    fake_image im;
    // Shared, so a child's writes are seen.
    im.base = (uint8_t*)mmap(0, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    im.size = size;
    memset(&im.xbe, 0, sizeof im.xbe);
    im.xbe.base = (uint32_t)(uintptr_t)im.base;
    im.xbe.size_of_image = size;
    im.xbe.thunk_table = im.xbe.base + thunk_offset;
    uint32_t* t = (uint32_t*)(im.base + thunk_offset);
    for (uint32_t e : entries) *t++ = e;
    return im;
}
static uint32_t thunk(const fake_image& im, uint32_t offset, int i) { return ((uint32_t*)(im.base + offset))[i]; }

TEST(Thunks, SummaryNamesFailLoudImportsAndEntriesAreResolved) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    krnl_register_data_export(ORD_KE_TICK_COUNT, 0x5000);
    fake_image im = make_image(0x1000, 0x100,
                               {0x80000000 | ORD_DBGPRINT, 0x80000000 | ORD_KE_SYSTEM_TIME, 0x80000000 | ORD_BREAK_WITH_STATUS,
                                0x80000000 | ORD_KE_TICK_COUNT, 0x80000000 | ORD_KE_SYSTEM_TIME, 0, 0x80000000 | 3});
    capture cap;
    cap.begin();
    krnl_resolve_thunks(&im.xbe);
    std::string out = cap.end();
    EXPECT_EQ(out, "[load] 5 kernel imports, 2 implemented, 3 fail-loud stubs: KeSystemTime DbgBreakPointWithStatus KeSystemTime\n");
    EXPECT_EQ(thunk(im, 0x100, 0), stub_address(ORD_DBGPRINT));
    uint32_t zero = thunk(im, 0x100, 1);
    EXPECT_NE(zero, 0u);
    EXPECT_EQ(thunk(im, 0x100, 2), stub_address(ORD_BREAK_WITH_STATUS));
    EXPECT_EQ(thunk(im, 0x100, 3), 0x5000u);
    EXPECT_EQ(thunk(im, 0x100, 4), zero);
    EXPECT_EQ(thunk(im, 0x100, 5), 0u);
    EXPECT_EQ(thunk(im, 0x100, 6), 0x80000003u);  // after the terminator: untouched
    munmap(im.base, im.size);
}

TEST(Thunks, ScanStopsAtTheEndOfTheImage) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    // No terminator: the last two dwords of the image are imports.
    fake_image im = make_image(0x1000, 0xFF8, {0x80000000 | ORD_DBGPRINT, 0x80000000 | ORD_DBGPRINT});
    capture cap;
    cap.begin();
    krnl_resolve_thunks(&im.xbe);
    EXPECT_EQ(cap.end(), "[load] 2 kernel imports, 2 implemented, 0 fail-loud stubs:\n");
    EXPECT_EQ(thunk(im, 0xFF8, 1), stub_address(ORD_DBGPRINT));
    munmap(im.base, im.size);
    // A table outside the image has no entries.
    im = make_image(0x1000, 0, {});
    im.xbe.thunk_table = im.xbe.base + 0x1000;
    cap.begin();
    krnl_resolve_thunks(&im.xbe);
    EXPECT_EQ(cap.end(), "[load] 0 kernel imports, 0 implemented, 0 fail-loud stubs:\n");
    munmap(im.base, im.size);
}

static fake_image bad_image;
static void resolve_bad_image(void) { krnl_resolve_thunks(&bad_image.xbe); }

TEST(Thunks, BadOrdinalExitsBeforeAnyEntryIsWritten) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    bad_image = make_image(0x1000, 0x40, {0x80000000 | ORD_DBGPRINT, 0x80000000 | 400, 0});
    child_result r = run_child(resolve_bad_image);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "bad import ordinal 400\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(thunk(bad_image, 0x40, 0), 0x80000000u | ORD_DBGPRINT);
    // 379 is the first ordinal past the table.
    ((uint32_t*)(bad_image.base + 0x40))[1] = 0x80000000 | 379;
    r = run_child(resolve_bad_image);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "bad import ordinal 379\n");
    munmap(bad_image.base, bad_image.size);
}

// ---- the fatal stop ----

static void call_unimplemented(void) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    for (uint32_t i = 0; i < 30; i++) {
        test_frame f = make_frame(ORD_DBGPRINT, 0, 0, {i, 0xB});
        f.frame()->caller = 0x20000 + i;
        krnl_dispatch(f.frame());
    }
    test_frame f = make_frame(ORD_BREAK_WITH_STATUS, 0, 0, {0x77});
    f.frame()->ebp = 0;
    krnl_dispatch(f.frame());
}

TEST(Fatal, UnimplementedImportPrintsTheStopAndExitsWith3) {
    child_result r = run_child(call_unimplemented);
    EXPECT_EQ(r.code, 3);
    const std::string& out = r.out;
    EXPECT_EQ(out.rfind("[fatal] unimplemented kernel import 6 DbgBreakPointWithStatus (stdcall, 1 arg dwords) "
                        "(caller 00012345 ?+0x12345)\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("stack from "), std::string::npos) << out;
    EXPECT_NE(out.find("\n  [esp+00] 00012345\n"), std::string::npos) << out;
    // Exactly 16 words, from the caller's return address up.
    EXPECT_NE(out.find("\n  [esp+3c] "), std::string::npos) << out;
    EXPECT_EQ(out.find("\n  [esp+40] "), std::string::npos) << out;
    EXPECT_NE(out.find("ebp backtrace:\n"), std::string::npos) << out;
    size_t recent = out.find("--- last 24 kernel calls (oldest first) ---\n");
    ASSERT_NE(recent, std::string::npos) << out;
    // 24 most recent: DbgPrint calls 7..29, then the failing call.
    std::string tail = out.substr(recent);
    EXPECT_NE(tail.find("\n  t0 DbgPrint(7, b, dead000d, dead000e) from 00020007\n"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("DbgPrint(6, "), std::string::npos) << tail;
    EXPECT_NE(tail.find("\n  t0 DbgBreakPointWithStatus(77, 0, 0, 0) from 00012345\n"), std::string::npos) << tail;
    int lines = 0;
    for (char ch : tail) lines += ch == '\n';
    EXPECT_EQ(lines, 25);
}

static void fatal_without_frame(void) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    test_frame f = make_frame(ORD_DBGPRINT, 0, 0, {0x31});
    krnl_dispatch(f.frame());
    krnl_fatal(nullptr, "timer table %s", "full");
}

// Without a frame: the line alone, no stack words or backtrace, then the calls.
TEST(Fatal, WithoutAFrameThereIsNoCallerStackOrBacktrace) {
    child_result r = run_child(fatal_without_frame);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out,
              "[fatal] timer table full\n"
              "--- last 1 kernel calls (oldest first) ---\n"
              "  t0 DbgPrint(31, dead000c, dead000d, dead000e) from 00012345\n");
}

static void dump_few(void) {
    reset_dispatch();
    krnl_register_handler(ORD_DBGPRINT, test_handler);
    test_frame f = make_frame(ORD_DBGPRINT, 0, 0, {1, 2, 3, 4, 5});
    krnl_dispatch(f.frame());
    krnl_call_log* log = krnl_call_log_here();
    log->ring[1] = {};
    log->ring[1].ordinal = 400;  // a record that names no export
    log->ring[1].stamp = log->ring[0].stamp + 1;
    log->total = 2;
    krnl_dump_recent_calls(24);
    _exit(0);
}

// The report's lines for ExAllocatePoolWithTag calls tagged first..last.
static std::string pool_calls(const char* head, int first, int last) {
    std::string text = head;
    text += "--- last " + std::to_string(last - first + 1) + " kernel calls (oldest first) ---\n";
    for (int tag = first; tag <= last; tag++) {
        char line[80];
        snprintf(line, sizeof line, "  t0 ExAllocatePoolWithTag(%x, 0, 0, 0) from 00012345\n", tag);
        text += line;
    }
    return text;
}

// Each thread keeps its own ring; the report merges them in call order, and
// the counts are every thread's together.
static void one_call(uint32_t tag) {
    test_frame f = make_frame(ORD_ALLOC_POOL_WITH_TAG, 0, 0, {tag, 0});
    krnl_dispatch(f.frame());
}

static void* call_on_a_thread(void* tag) {
    one_call((uint32_t)(uintptr_t)tag);
    return 0;
}

static void calls_from_three_threads(void) {
    reset_dispatch();
    krnl_register_handler(ORD_ALLOC_POOL_WITH_TAG, test_handler);
    for (uint32_t tag = 1; tag <= 70; tag++) {
        if (tag % 3 == 0) {
            pthread_t t;
            pthread_create(&t, 0, call_on_a_thread, (void*)(uintptr_t)tag);
            pthread_join(t, 0);
        } else {
            one_call(tag);
        }
    }
    printf("%u calls, %u of the export\n", krnl_calls_total(), krnl_calls_of(ORD_ALLOC_POOL_WITH_TAG));
    fflush(stdout);
    krnl_dump_recent_calls(5);
    _exit(0);
}

TEST(Fatal, RecentCallsOfAllThreadsInCallOrder) {
    child_result r = run_child(calls_from_three_threads);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, pool_calls("70 calls, 70 of the export\n", 66, 70));
}

// A thread that calls alone becomes the solo caller (its calls share one
// stamp); another thread's call ends the turn; the report keeps call order
// through both.
static void calls_through_a_solo_turn(void) {
    reset_dispatch();
    krnl_register_handler(ORD_ALLOC_POOL_WITH_TAG, test_handler);
    one_call(1);
    one_call(2);
    krnl_calls_review();   // only this thread called: it is solo from here
    krnl_call_log* mine = krnl_call_log_here();
    one_call(3);
    one_call(4);
    bool shared_stamp = mine->ring[2].stamp == mine->ring[3].stamp;
    pthread_t t;
    pthread_create(&t, 0, call_on_a_thread, (void*)(uintptr_t)5);   // ends the turn
    pthread_join(t, 0);
    one_call(6);
    bool own_stamp = mine->ring[4].stamp > mine->ring[3].stamp;
    krnl_calls_review();   // two threads called since: nobody becomes solo
    one_call(7);
    bool own_again = mine->ring[5].stamp > mine->ring[4].stamp;
    printf("solo stamp shared %d, then own %d, %d\n", shared_stamp, own_stamp, own_again);
    fflush(stdout);
    krnl_dump_recent_calls(7);
    _exit(0);
}

TEST(Fatal, RecentCallsInCallOrderThroughASoloTurn) {
    child_result r = run_child(calls_through_a_solo_turn);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, pool_calls("solo stamp shared 1, then own 1, 1\n", 1, 7));
}

TEST(Fatal, RecentCallsAreAtMostTheCallsMade) {
    child_result r = run_child(dump_few);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "--- last 2 kernel calls (oldest first) ---\n"
              "  t0 DbgPrint(1, 2, 3, 4) from 00012345\n"
              "  t0 ?(0, 0, 0, 0) from 00000000\n");
}
