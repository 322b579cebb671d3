// Cost of one kernel call from a host thread (no service loop, so every call
// reads the time-stamp counter: kernel/dispatch.h): stub, gate_kernel,
// krnl_dispatch and a handler that does nothing, beside a plain call; the
// floating-point check of the library gates weighed on the kernel gate (and
// a gate that always loads the host's control); the GS check against a gate
// without it, and a guest that zeroed GS. The title dispatch_bench measures
// a guest thread's calls in the game program.
// Usage: dispatch_bench [calls] (default 1000000).
#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "core/patch.h"
#include "core/host.h"
#include "core/log.h"
#include "kernel/dispatch.h"

extern "C" void bench_loop(uint32_t target, uint32_t count, uint32_t gs);
extern "C" void bench_plain(void);
extern "C" void bench_gate_fpcheck(void);
extern "C" void bench_gate_always(void);
extern "C" void bench_gate_nogs(void);

enum : uint32_t { KEEP_GS = 0xFFFF };

enum { ORD_QUERY_INTERRUPT_TIME = 125 };

static uint64_t bench_handler(gate_frame*, uint32_t*) { return 0x12345678ull; }

static double bench_ns(uint32_t target, uint32_t count, uint16_t fpucw, uint32_t gs = KEEP_GS) {
    uint16_t host_cw;
    asm volatile("fnstcw %0" : "=m"(host_cw));
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        struct timespec a, b;
        asm volatile("fldcw %0" ::"m"(fpucw));
        clock_gettime(CLOCK_MONOTONIC, &a);
        bench_loop(target, count, gs);
        clock_gettime(CLOCK_MONOTONIC, &b);
        asm volatile("fldcw %0" ::"m"(host_cw));
        double ns = ((double)(b.tv_sec - a.tv_sec) * 1e9 + (double)(b.tv_nsec - a.tv_nsec)) / count;
        if (ns < best) best = ns;
    }
    return best;
}

int main(int argc, char** argv) {
    uint32_t count = argc > 1 ? (uint32_t)strtoul(argv[1], 0, 0) : 1000000;
    if (count == 0) count = 1;
    krnl_make_import_stubs();
    krnl_register_handler(ORD_QUERY_INTERRUPT_TIME, bench_handler);
    uint8_t* variants = (uint8_t*)host_alloc_executable(3 * KRNL_STUB_SIZE);
    if (!variants) return 1;
    patch_stub(variants, ORD_QUERY_INTERRUPT_TIME, bench_gate_fpcheck, 0);
    patch_stub(variants + KRNL_STUB_SIZE, ORD_QUERY_INTERRUPT_TIME, bench_gate_always, 0);
    patch_stub(variants + 2 * KRNL_STUB_SIZE, ORD_QUERY_INTERRUPT_TIME, bench_gate_nogs, 0);
    uint32_t stub = (uint32_t)(uintptr_t)(krnl_import_stubs + (uint32_t)ORD_QUERY_INTERRUPT_TIME * KRNL_STUB_SIZE);
    uint32_t fpcheck = (uint32_t)(uintptr_t)variants;
    uint32_t always = fpcheck + KRNL_STUB_SIZE;
    uint32_t nogs = fpcheck + 2 * KRNL_STUB_SIZE;
    uint32_t plain = (uint32_t)(uintptr_t)bench_plain;

    printf("[bench] %u calls of ordinal 125 (stdcall, no arguments) with an empty handler, best of 5\n", count);
    double base = bench_ns(plain, count, 0x037F), ours = bench_ns(stub, count, 0x037F);
    printf("[bench] gate_kernel: %.1f ns per call | plain call: %.1f ns | ratio %.2fx\n", ours, base, ours / base);
    // The floating-point check the library gates make, weighed on the kernel gate.
    for (uint16_t cw : {(uint16_t)0x037F, (uint16_t)0x027F}) {
        const char* guest = cw == 0x037F ? "host FP control" : "53-bit x87 precision";
        double without = bench_ns(stub, count, cw), check = bench_ns(fpcheck, count, cw),
               load = bench_ns(always, count, cw);
        printf("[bench] guest with %s: gate_kernel (no FP check) %.1f ns | with the FP check %.1f ns (ratio %.2fx) | "
               "always loading FP control %.1f ns (ratio %.2fx)\n",
               guest, without, check, check / without, load, load / without);
    }
    double with_gs = bench_ns(stub, count, 0x037F), without_gs = bench_ns(nogs, count, 0x037F);
    printf("[bench] gate_kernel: %.1f ns per call; the same gate without its GS check: %.1f ns (ratio %.2f)\n", with_gs,
           without_gs, with_gs / without_gs);
    printf("[bench] gate_kernel, guest with GS 0: %.1f ns per call\n", bench_ns(stub, count, 0x037F, 0));
    log_verbose = 1;
    krnl_set_log_limit(1);
    bench_loop(stub, 1, KEEP_GS);  // the one traced call
    printf("[bench] gate_kernel with --trace --log-limit 1 past the limit: %.1f ns per call\n", bench_ns(stub, count, 0x037F));
    return 0;
}
