// Guest support library for test titles: freestanding 32-bit code that runs
// inside the runtime as an Xbox title would.
//
// A title defines `void title_main(void)`. The library's entry point calls it,
// then `test_finish`, which prints the closing "N passed, N failed" line and
// calls `test_done` when no check failed (`test_failed_done` otherwise). Run a
// title with `--symbols NAME.sym --hook test_done`: the probe ends the process
// with exit code 0 exactly when every check passed. When nothing hooks those
// functions the title asks for the dashboard (HalReturnToFirmware), which the
// runtime ends as a fatal stop (exit code 3); should that ever return, it
// executes HLT, a privileged instruction, which the runtime reports as a fault.
// The library also holds XAPILIB__XInitDevices (stdcall, 8 argument bytes,
// returns 1 until skipped), the symbol that the runtime's default skip looks
// up whenever --symbols is given.
//
// Kernel imports: each is one dword slot in the section .kthunk, labelled
// kthunk_<export name>; mkxbe writes 0x80000000 | ordinal into it and the
// runtime replaces that with the address of its stub, so a call goes through
// the thunk table as in real titles (`call [slot]`). Declare an import once
// per source file that uses it (repeating a declaration is harmless; the slot
// exists once per title):
//
//   KSTDCALL(uint32_t, KeQuerySystemTime, uint64_t* time);
//   KFASTCALL(int32_t, InterlockedIncrement, volatile int32_t* addend);
//   KCDECL(uint32_t, DbgPrint, const char* format, ...);
//   KDATA(uint32_t, KeTickCount);   // kthunk_KeTickCount points at the data
//
// and call it as kthunk_KeQuerySystemTime(&t), *kthunk_KeTickCount.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define GUEST_STDCALL __attribute__((stdcall))
#define GUEST_FASTCALL __attribute__((fastcall))
#define GUEST_CDECL __attribute__((cdecl))

// The slot lives in a COMDAT group of its own so that every source file of a
// title can declare the same import and the linker keeps one slot.
#define KIMPORT_SLOT(name)                                                          \
    __asm__(".pushsection .kthunk." #name ",\"awG\",@progbits,kthunk_" #name ",comdat\n" \
            ".globl kthunk_" #name "\n"                                             \
            ".type kthunk_" #name ",@object\n"                                      \
            ".p2align 2\n"                                                          \
            "kthunk_" #name ":\n"                                                   \
            ".long 0\n"                                                             \
            ".size kthunk_" #name ",4\n"                                            \
            ".popsection\n")

#define KSTDCALL(ret, name, ...) \
    KIMPORT_SLOT(name);          \
    extern ret(GUEST_STDCALL* kthunk_##name)(__VA_ARGS__)
#define KFASTCALL(ret, name, ...) \
    KIMPORT_SLOT(name);           \
    extern ret(GUEST_FASTCALL* kthunk_##name)(__VA_ARGS__)
#define KCDECL(ret, name, ...) \
    KIMPORT_SLOT(name);        \
    extern ret(GUEST_CDECL* kthunk_##name)(__VA_ARGS__)
#define KDATA(type, name) \
    KIMPORT_SLOT(name);   \
    extern type* kthunk_##name

KCDECL(uint32_t, DbgPrint, const char* format, ...);
KSTDCALL(void, HalReturnToFirmware, uint32_t routine);

// Printing goes through the kernel's DbgPrint: at most 511 characters, and
// at most 7 argument dwords after the format (a 64-bit value takes two).
#define t_print(...) kthunk_DbgPrint(__VA_ARGS__)

// ---- checks ----
// Every check counts as passed or failed; a failure prints
// "FAIL file:line: text" (with both values for the _EQ forms).
void test_check(int ok, const char* file, int line, const char* text);
void test_check_eq(uint32_t got, uint32_t want, const char* file, int line, const char* text);
void test_check_eq64(uint64_t got, uint64_t want, const char* file, int line, const char* text);
#define CHECK(cond) test_check((cond) != 0, __FILE_NAME__, __LINE__, #cond)
#define CHECK_EQ(got, want) test_check_eq((uint32_t)(got), (uint32_t)(want), __FILE_NAME__, __LINE__, #got " == " #want)
#define CHECK_EQ64(got, want) \
    test_check_eq64((uint64_t)(got), (uint64_t)(want), __FILE_NAME__, __LINE__, #got " == " #want)

int test_passed_count(void);
int test_failed_count(void);
// Prints "N passed, N failed" and ends the title (see the top of this file).
__attribute__((noreturn)) void test_finish(void);
// Prints "N passed, N failed" and passes the hook point of the outcome
// (test_done or test_failed_done) without ending, for a title that goes on
// after its checks; returns the failed count.
int test_checkpoint(void);
// The hook points. Each is at least 16 bytes long so that a 5-byte jump
// written over its entry stays inside it.
void test_done(void);
void test_failed_done(void);

// A kind selector: `int name(void)`, 16 bytes that return 0, for a title
// whose run picks another kind with --skip name:0:N (which makes it return
// N at once; its 16 bytes keep the skip's patch inside it).
#define GUEST_KIND_SELECTOR(name)              \
    int name(void);                            \
    __asm__(".text\n"                          \
            ".globl " #name "\n"               \
            ".type " #name ", @function\n"     \
            ".p2align 4\n" #name ":\n"         \
            "    xor %eax, %eax\n"             \
            "    ret\n"                        \
            "    .fill 13, 1, 0x90\n"          \
            ".size " #name ", . - " #name "\n")

// The title's own code, called on the entry thread.
void title_main(void);

// ---- checked calls ----
// Calls fn with register inputs and stack arguments, and checks that the
// callee popped exactly expect_pop argument bytes and left EBX, ESI, EDI and
// EBP as they were. One checked call runs at a time (a spin lock serialises
// threads); a callee must not make a checked call itself.
enum { GC_EBX = 1, GC_ESI = 2, GC_EDI = 4, GC_EBP = 8, GC_ECX = 16, GC_EDX = 32, GC_MAX_ARGS = 16 };
struct guest_call {
    uint32_t fn;
    uint32_t eax, ecx, edx;   // register inputs
    uint32_t nargs;           // stack argument dwords, args[0] at the lowest address
    uint32_t args[GC_MAX_ARGS];
    uint32_t expect_pop;      // argument bytes the callee must pop
    uint32_t out_eax, out_edx;
    uint32_t popped;          // argument bytes the callee popped
    uint32_t clobbered;       // GC_ bits of the registers it changed (EBX, ESI, EDI, EBP)
    uint32_t out_ecx;
};
// 1 when popped == expect_pop and clobbered == 0. Does not count as a check.
int guest_call_checked(struct guest_call* call);

// Checked call that counts as a check and reports a failure with its line;
// returns EAX.
uint32_t test_call(const char* file, int line, uint32_t fn, uint32_t ecx, uint32_t edx, uint32_t expect_pop,
                   int nargs, ...);
#define CALL_STDCALL(fn, nargs, ...) \
    test_call(__FILE_NAME__, __LINE__, (uint32_t)(fn), 0, 0, 4 * (nargs), (nargs), ##__VA_ARGS__)
#define CALL_CDECL(fn, nargs, ...) test_call(__FILE_NAME__, __LINE__, (uint32_t)(fn), 0, 0, 0, (nargs), ##__VA_ARGS__)
// ecx and edx carry the first two arguments; nstack more on the stack.
#define CALL_FASTCALL(fn, ecx, edx, nstack, ...)                                                           \
    test_call(__FILE_NAME__, __LINE__, (uint32_t)(fn), (uint32_t)(ecx), (uint32_t)(edx), 4 * (nstack), \
              (nstack), ##__VA_ARGS__)
#define CALL_CHECKED(fn, expect_pop, nargs, ...) \
    test_call(__FILE_NAME__, __LINE__, (uint32_t)(fn), 0, 0, (expect_pop), (nargs), ##__VA_ARGS__)

// A stdcall call that must also leave ECX and EDX as they were, as a replaced
// library function does (its gate restores every register but EAX); the
// callee finds GC_SENTINEL_ECX and GC_SENTINEL_EDX in them.
enum { GC_SENTINEL_ECX = 0xC1C1C1C1, GC_SENTINEL_EDX = 0xD2D2D2D2 };
uint32_t test_call_keeping_all(const char* file, int line, uint32_t fn, uint32_t expect_pop, int nargs, ...);
#define CALL_STDCALL_KEEPING_ALL(fn, nargs, ...) \
    test_call_keeping_all(__FILE_NAME__, __LINE__, (uint32_t)(fn), 4 * (nargs), (nargs), ##__VA_ARGS__)

// ---- freestanding basics (the compiler may call these itself) ----
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);

// The bits of a float, as a dword argument carries one (a clear's depth).
static inline uint32_t guest_float_bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}
