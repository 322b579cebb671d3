// Runs the guest support library natively in a host process: a fake kernel
// fills the thunk slots (DbgPrint collects the text, HalReturnToFirmware
// judges it and exits), test_done is hooked with a 5-byte jump as a reach
// probe would, and title_main below drives the checks and checked calls.
//
//   guest_selftest fail   every kind of failure is reported with its line
//   guest_selftest pass   only passing checks: test_done is reached
#define _GNU_SOURCE
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "guest.h"

// Control runs from main, which installs the fakes and hooks, through guest_entry to title_main,
// and ends in fake_HalReturnToFirmware, which exits the process. On the way the library's messages
// gather in st_log and the hooks count how often each end point is reached. title_main also
// records the line of each check meant to fail, and the firmware fake compares those lines, the
// totals and the message texts with the log.
void guest_entry(void);

// Declared without parameters because only their addresses are used here: arguments, registers and
// results pass through the checked call, whatever a function really takes or pops.
uint32_t st_good_stdcall2(void), st_short_pop(void), st_long_pop(void), st_pushes_more(void), st_cdecl3(void),
    st_fastcall3(void), st_clobber_ebx(void), st_clobber_esi(void), st_clobber_edi(void), st_clobber_ebp(void),
    st_clobber_all(void), st_clobber_ecx_edx(void), st_saves_and_restores(void), st_ret64(void), st_eax_plus_one(void), st_sets_df(void);

static int st_mode_fail;
static char st_log[65536];
static size_t st_log_len;
static int st_done_hits, st_failed_hits;
static int st_fail_lines[64];
static int st_fail_line_count;
static int st_errors;

#define EXPECT_FAIL_NEXT_LINE() (st_fail_lines[st_fail_line_count++] = __LINE__ + 1)

static void st_error(const char* what) {
    fprintf(stderr, "selftest: %s\n", what);
    st_errors++;
}

// Argument dwords a printf format takes (enough for the library's formats).
static int st_format_dwords(const char* f) {
    // Example: "%s:%d: %016llx" gives 1 + 1 + 2 = 4, since a 64-bit value takes two dwords.
    int n = 0;
    for (; *f; f++) {
        if (*f != '%') continue;
        f++;
        // A literal "%%" takes no argument; the loop's own f++ steps past its second sign.
        if (*f == '%') continue;
        while (*f && strchr("-+ #0123456789.", *f)) f++;
        if (f[0] == 'l' && f[1] == 'l') n++;
        n++;
        while (*f && !strchr("diouxXcsp", *f)) f++;
        // The format ended inside a conversion, and the loop's f++ would step beyond the NUL.
        if (!*f) break;
    }
    return n;
}

static uint32_t fake_DbgPrint(const char* format, ...) {
    // The runtime's DbgPrint reads the format and 7 more dwords.
    if (st_format_dwords(format) > 7) {
        fprintf(stderr, "selftest: DbgPrint format takes more than 7 dwords: %s", format);
        st_errors++;
    }
    va_list ap;
    va_start(ap, format);
    // Each message is appended at the end of the earlier ones, so one pattern search covers the
    // whole run.
    int n = vsnprintf(st_log + st_log_len, sizeof st_log - st_log_len, format, ap);
    va_end(ap);
    if (n > 0) st_log_len += (size_t)n;
    return 0;
}

static void st_test_done_hit(void) { st_done_hits++; }
static void st_test_failed_done_hit(void) { st_failed_hits++; }

// What a reach probe does: a 5-byte jump over the function's entry.
static void st_hook(void (*target)(void), void (*to)(void)) {
    // Rounds down to the 4096-byte page. Two pages are unlocked because the five bytes may
    // straddle a boundary, as they do for an entry at offset 4094.
    uintptr_t page = (uintptr_t)target & ~(uintptr_t)4095;
    if (mprotect((void*)page, 8192, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        perror("mprotect");
        exit(1);
    }
    uint8_t* p = (uint8_t*)target;
    // The jump's displacement counts from the end of its five bytes: from 0x1000 to 0x1100 it is
    // 0xFB. A jump pushes nothing, so the replacement returns straight to the target's caller.
    int32_t rel = (int32_t)((uintptr_t)to - ((uintptr_t)p + 5));
    p[0] = 0xE9;
    memcpy(p + 1, &rel, 4);
}

// Counts matches that don't overlap. REG_NEWLINE lets ^ and $ match at each line of the log, and a
// pattern must match at least one character so that the search moves on.
static int st_count(const char* pattern) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NEWLINE) != 0) {
        st_error("bad pattern");
        return -1;
    }
    int n = 0;
    const char* p = st_log;
    regmatch_t m;
    while (regexec(&re, p, 1, &m, 0) == 0) {
        n++;
        p += m.rm_eo;
    }
    regfree(&re);
    return n;
}

static void st_expect(const char* pattern, int times) {
    int n = st_count(pattern);
    if (n != times) {
        fprintf(stderr, "selftest: /%s/ seen %d times, want %d\n", pattern, n, times);
        st_errors++;
    }
}

// stdcall, so that it has the calling convention of the kernel export it replaces. It never
// returns: the exit code carries the verdict.
static __attribute__((stdcall)) void fake_HalReturnToFirmware(uint32_t routine) {
    fputs(st_log, stdout);
    if (routine != 0) st_error("HalReturnToFirmware routine is not 0");
    if (st_mode_fail) {
        st_expect("^16 passed, 13 failed$", 1);
        if (st_done_hits != 0 || st_failed_hits != 1) st_error("test_failed_done not reached exactly once");
        // Together with the loop below this ties failures to lines one to one: 13 in all, and
        // exactly one for each recorded line.
        st_expect("^FAIL ", 13);
        // Every failure names this file and the line of its check.
        for (int i = 0; i < st_fail_line_count; i++) {
            char pattern[80];
            snprintf(pattern, sizeof pattern, "^FAIL selftest_host\\.c:%d: ", st_fail_lines[i]);
            st_expect(pattern, 1);
        }
        st_expect("^FAIL selftest_host\\.c:[0-9]+: 0$", 1);
        st_expect(": 3 == 4 \\(got 3, want 4\\)$", 1);
        st_expect(": x64 == 0x100000002ull \\(got 0000000100000001, want 0000000100000002\\)$", 1);
        st_expect(": call [0-9a-f]{8} popped 4 bytes \\(want 8\\), clobbered none$", 1);
        st_expect(": call [0-9a-f]{8} popped 12 bytes \\(want 8\\), clobbered none$", 1);
        // Negative because the callee returns with 4 more bytes on the stack than it was given.
        st_expect(": call [0-9a-f]{8} popped -4 bytes \\(want 0\\), clobbered none$", 1);
        st_expect(": call [0-9a-f]{8} popped 0 bytes \\(want 0\\), clobbered EBX$", 1);
        st_expect(": call [0-9a-f]{8} popped 0 bytes \\(want 0\\), clobbered ESI$", 1);
        st_expect(": call [0-9a-f]{8} popped 0 bytes \\(want 0\\), clobbered EDI$", 1);
        st_expect(": call [0-9a-f]{8} popped 0 bytes \\(want 0\\), clobbered EBP$", 1);
        st_expect(": call [0-9a-f]{8} popped 16 bytes \\(want 4\\), clobbered EBX ESI EDI EBP$", 1);
        st_expect(": checked call with too many arguments$", 1);
        // Only the call that keeps all registers reports these two; the ordinary checked calls let
        // a callee change ECX and EDX.
        st_expect(": call [0-9a-f]{8} popped 0 bytes \\(want 0\\), clobbered ECX EDX$", 1);
    } else {
        st_expect("^13 passed, 0 failed$", 1);
        st_expect("FAIL", 0);
        if (st_done_hits != 1 || st_failed_hits != 0) st_error("test_done not reached exactly once");
    }
    printf("selftest: %s\n", st_errors ? "FAILED" : "ok");
    exit(st_errors ? 1 : 0);
}

// Tests the call record without the macros, so the deliberate failure in here adds nothing to the
// passed and failed totals.
static void st_direct_calls(void) {
    // guest_call_checked itself: results, register inputs, popped bytes.
    struct guest_call c;
    // Zeroing before each case makes unset inputs 0, including nargs and expect_pop, and keeps
    // results of the previous call out of the next one.
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_eax_plus_one;
    c.eax = 41;
    if (!guest_call_checked(&c) || c.out_eax != 42 || c.popped != 0 || c.clobbered) st_error("EAX input");
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_ret64;
    if (!guest_call_checked(&c) || c.out_eax != 0x11223344 || c.out_edx != 0x55667788) st_error("EDX:EAX result");
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_fastcall3;
    c.ecx = 100;
    c.edx = 20;
    c.nargs = 1;
    c.args[0] = 3;
    c.expect_pop = 4;
    // 100 + 20 + 3 = 123: two arguments in registers and one on the stack, which the callee pops
    // itself, hence expect_pop 4.
    if (!guest_call_checked(&c) || c.out_eax != 123 || c.out_ecx != 100 || c.out_edx != 20) st_error("ECX and EDX out");
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_clobber_all;
    c.nargs = 1;
    c.expect_pop = 4;
    // This call must report failure, and the fields must still say why: 16 bytes popped instead of
    // 4, and all four preserved registers changed.
    if (guest_call_checked(&c) || c.popped != 16 || c.clobbered != (GC_EBX | GC_ESI | GC_EDI | GC_EBP))
        st_error("clobber_all fields");
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_good_stdcall2;
    c.nargs = 2;
    c.args[0] = 5;
    c.args[1] = 6;
    c.expect_pop = 8;
    if (!guest_call_checked(&c) || c.out_eax != 11 || c.popped != 8) st_error("stdcall fields");
    // The direction flag is cleared again after the callee.
    memset(&c, 0, sizeof c);
    c.fn = (uint32_t)st_sets_df;
    guest_call_checked(&c);
    uint32_t flags;
    // Bit 0x400 of the flags is the direction flag; compiled code expects it clear, or its string
    // instructions would run backwards.
    __asm__ volatile("pushf; pop %0" : "=r"(flags));
    if (flags & 0x400) st_error("direction flag left set");
}

void title_main(void) {
    st_direct_calls();
    CHECK(1 + 1 == 2);
    CHECK_EQ(7, 7);
    CHECK_EQ64(0x100000001ull, 0x100000001ull);
    // A checked call counts as a check of its own, so this line adds two passes: 8 checks and 5
    // calls make the 13.
    CHECK_EQ(CALL_STDCALL(st_good_stdcall2, 2, 30, 12), 42);
    CHECK_EQ(CALL_CDECL(st_cdecl3, 3, 1, 2, 3), 6);
    CHECK_EQ(CALL_FASTCALL(st_fastcall3, 100, 20, 1, 3), 123);
    CHECK_EQ(CALL_STDCALL(st_saves_and_restores, 1, 9), 9);
    CHECK_EQ(CALL_STDCALL_KEEPING_ALL(st_saves_and_restores, 1, 9), 9);
    // The pass run counts the 13 checks above.
    if (!st_mode_fail) return;

    CHECK(1);
    EXPECT_FAIL_NEXT_LINE();
    CHECK(0);
    EXPECT_FAIL_NEXT_LINE();
    CHECK_EQ(3, 4);
    uint64_t x64 = 0x100000001ull;
    EXPECT_FAIL_NEXT_LINE();
    // The variable's name appears in the expected message, so renaming it means changing the
    // pattern too.
    CHECK_EQ64(x64, 0x100000002ull);
    EXPECT_FAIL_NEXT_LINE();
    CALL_STDCALL(st_short_pop, 2, 1, 2);
    EXPECT_FAIL_NEXT_LINE();
    CALL_STDCALL(st_long_pop, 2, 1, 2);
    EXPECT_FAIL_NEXT_LINE();
    CALL_CDECL(st_pushes_more, 0);
    EXPECT_FAIL_NEXT_LINE();
    CALL_CDECL(st_clobber_ebx, 0);
    EXPECT_FAIL_NEXT_LINE();
    CALL_CDECL(st_clobber_esi, 0);
    EXPECT_FAIL_NEXT_LINE();
    CALL_CDECL(st_clobber_edi, 0);
    EXPECT_FAIL_NEXT_LINE();
    CALL_CDECL(st_clobber_ebp, 0);
    EXPECT_FAIL_NEXT_LINE();
    CALL_STDCALL(st_clobber_all, 1, 0);
    EXPECT_FAIL_NEXT_LINE();
    // The 17 arguments are refused with a message of their own, not with a report on popped bytes.
    CALL_CHECKED(st_cdecl3, 0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
    EXPECT_FAIL_NEXT_LINE();
    CALL_STDCALL_KEEPING_ALL(st_clobber_ecx_edx, 0);
    // Calls after the broken ones still work: the trampoline recovered.
    CHECK_EQ(CALL_STDCALL(st_good_stdcall2, 2, 1, 2), 3);
}

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "pass") && strcmp(argv[1], "fail"))) {
        fprintf(stderr, "usage: guest_selftest pass|fail\n");
        return 2;
    }
    st_mode_fail = !strcmp(argv[1], "fail");
    // The slots and hooks must be in place before guest_entry, because the run reports and ends
    // through them.
    kthunk_DbgPrint = fake_DbgPrint;
    kthunk_HalReturnToFirmware = fake_HalReturnToFirmware;
    st_hook(test_done, st_test_done_hit);
    st_hook(test_failed_done, st_test_failed_done_hit);
    guest_entry();
    // Reached only if guest_entry returns without the firmware fake having ended the process,
    // which counts as a failure.
    return 1;
}
