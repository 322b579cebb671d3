// Guest support library: entry point, checks, the closing line and the
// freestanding basics.
#include "guest.h"

// Every check funnels into one of two shared totals, updated atomically so that checks on several
// threads are not lost, and a failure also prints a line through DbgPrint. Control enters at
// guest_entry, runs the title and then goes to test_finish, which reads the totals and passes the
// hook point of the outcome. The checked-call wrappers gather variadic dwords into a guest_call,
// run it and judge the result as a single check. The byte and string routines at the end supply
// what freestanding code lacks.
static volatile int test_passed_total;
static volatile int test_failed_total;

int test_passed_count(void) { return __atomic_load_n(&test_passed_total, __ATOMIC_SEQ_CST); }
int test_failed_count(void) { return __atomic_load_n(&test_failed_total, __ATOMIC_SEQ_CST); }

static void test_count(int ok) {
    __atomic_add_fetch(ok ? &test_passed_total : &test_failed_total, 1, __ATOMIC_SEQ_CST);
}

void test_check(int ok, const char* file, int line, const char* text) {
    test_count(ok);
    if (!ok) t_print("FAIL %s:%d: %s\n", file, line, text);
}

void test_check_eq(uint32_t got, uint32_t want, const char* file, int line, const char* text) {
    int ok = got == want;
    test_count(ok);
    if (!ok) t_print("FAIL %s:%d: %s (got %x, want %x)\n", file, line, text, got, want);
}

void test_check_eq64(uint64_t got, uint64_t want, const char* file, int line, const char* text) {
    int ok = got == want;
    test_count(ok);
    // The values go out as 32-bit halves, high half first: file, line, text and four halves make
    // exactly the 7 dwords DbgPrint accepts.
    if (!ok)
        t_print("FAIL %s:%d: %s (got %08x%08x, want %08x%08x)\n", file, line, text, (uint32_t)(got >> 32),
                (uint32_t)got, (uint32_t)(want >> 32), (uint32_t)want);
}

static char* strcpy_guest(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

// A checked call that counts as a check; keep_all also wants ECX and EDX
// back as they went in.
static uint32_t test_call_v(const char* file, int line, uint32_t fn, uint32_t ecx, uint32_t edx,
                            uint32_t expect_pop, int keep_all, int nargs, va_list ap) {
    struct guest_call c;
    memset(&c, 0, sizeof c);
    c.fn = fn;
    c.ecx = ecx;
    c.edx = edx;
    c.expect_pop = expect_pop;
    // Checked before the copy below, which would otherwise run past args. The call is then not
    // made, one failure is counted and the result is 0.
    if (nargs < 0 || nargs > GC_MAX_ARGS) {
        test_check(0, file, line, "checked call with too many arguments");
        return 0;
    }
    c.nargs = (uint32_t)nargs;
    for (int i = 0; i < nargs; i++) c.args[i] = va_arg(ap, uint32_t);
    int ok = guest_call_checked(&c);
    // guest_call_checked reports only EBX, ESI, EDI and EBP in clobbered, so the other two are
    // compared here and ok is worked out again.
    if (keep_all) {
        if (c.out_ecx != ecx) c.clobbered |= GC_ECX;
        if (c.out_edx != edx) c.clobbered |= GC_EDX;
        ok = ok && !(c.clobbered & (GC_ECX | GC_EDX));
    }
    test_count(ok);
    if (!ok) {
        // The kernel's DbgPrint reads the format and at most 7 more dwords.
        char regs[32];
        // Six names of 4 characters plus the terminator take 25 bytes, so regs holds even the
        // worst case.
        char* p = regs;
        static const char* const names[6] = {" EBX", " ESI", " EDI", " EBP", " ECX", " EDX"};
        // names follows the bit order of the GC_ values: clobbered 5 gives " EBX EDI". Each step
        // leaves p on the terminator, which the next name overwrites.
        for (int i = 0; i < 6; i++)
            if (c.clobbered & (1u << i)) p += strlen(strcpy_guest(p, names[i]));
        // Nothing was appended, as when only the popped byte count is wrong.
        if (p == regs) strcpy_guest(p, " none");
        t_print("FAIL %s:%d: call %08x popped %d bytes (want %d), clobbered%s\n", file, line, fn, (int)c.popped,
                (int)expect_pop, regs);
    }
    return c.out_eax;
}

uint32_t test_call(const char* file, int line, uint32_t fn, uint32_t ecx, uint32_t edx, uint32_t expect_pop,
                   int nargs, ...) {
    va_list ap;
    va_start(ap, nargs);
    uint32_t eax = test_call_v(file, line, fn, ecx, edx, expect_pop, 0, nargs, ap);
    va_end(ap);
    return eax;
}

uint32_t test_call_keeping_all(const char* file, int line, uint32_t fn, uint32_t expect_pop, int nargs, ...) {
    va_list ap;
    va_start(ap, nargs);
    uint32_t eax = test_call_v(file, line, fn, GC_SENTINEL_ECX, GC_SENTINEL_EDX, expect_pop, 1, nargs, ap);
    va_end(ap);
    return eax;
}

// Prints the counts; the failed count.
static int test_summary(void) {
    int passed = test_passed_count(), failed = test_failed_count();
    t_print("%d passed, %d failed\n", passed, failed);
    return failed;
}

// The totals are not reset, so a later summary includes these checks again.
int test_checkpoint(void) {
    int failed = test_summary();
    if (failed == 0) test_done();
    else test_failed_done();
    return failed;
}

// The hook points are passed from here, so that a probe names test_finish.
__attribute__((noreturn)) void test_finish(void) {
    if (test_summary() == 0) test_done();
    else test_failed_done();
    kthunk_HalReturnToFirmware(0);
    for (;;) __asm__ volatile("hlt");
}

// The XBE entry point: the runtime calls it with no arguments on the entry
// thread; it must not return (a returning entry point only ends its thread).
__attribute__((noreturn, used, section(".text.entry"))) void guest_entry(void) {
    title_main();
    test_finish();
}

void* memcpy(void* dst, const void* src, size_t n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    // With overlapping ranges the direction matters: for dst = src + 1 and n = 3, the backward
    // loop copies bytes 2, 1, 0, reading each before it is overwritten.
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    uint8_t* d = (uint8_t*)dst;
    while (n--) *d++ = (uint8_t)c;
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// Testing only a for its end is enough, since a shorter b stops the loop as a mismatch.
int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}
