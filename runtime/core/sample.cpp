// Thread sampling. A sampled thread gets a real-time signal (tgkill); its
// handler copies the interrupted registers and holds the thread still until
// the sampler has written its report, for a bounded time on both sides, so a
// thread that never answers cannot hang the sampler and a sampler that gives
// up cannot park the thread for good.
#include "core/sample.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/log.h"
#include "kernel/memory.h"

enum {
    SAMPLE_IDLE = 0,
    SAMPLE_REQUESTED = 1,
    SAMPLE_COPYING = 2,
    SAMPLE_TAKEN = 3,
    SAMPLE_RELEASED = 4,
};
enum { SAMPLE_ANSWER_MS = 500, SAMPLE_HOLD_MS = 2000, SAMPLE_STACK_WORDS = 512 };

static volatile int sample_state;
static fault_info sample_info;
static int sample_installed;

int host_sample_signal(void) { return SIGRTMIN + 4; }

static void sample_nap(void) {
    struct timespec t = {0, 100000};
    nanosleep(&t, 0);
}

// Waits (napping) while the state equals `state`, at most ms milliseconds;
// async-signal-safe.
static void sample_wait_while(int state, int ms) {
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (long)(ms % 1000) * 1000000;
    if (end.tv_nsec >= 1000000000) end.tv_sec++, end.tv_nsec -= 1000000000;
    while (__atomic_load_n(&sample_state, __ATOMIC_ACQUIRE) == state) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return;
        sample_nap();
    }
}

static void sample_signal_handler(int, siginfo_t*, void* context) {
    int expected = SAMPLE_REQUESTED;
    if (!__atomic_compare_exchange_n(&sample_state, &expected, SAMPLE_COPYING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;   // a late signal whose sampler already gave up
    int saved_errno = errno;
    const greg_t* r = ((const ucontext_t*)context)->uc_mcontext.gregs;
    sample_info.eip = (uint32_t)r[REG_EIP];
    sample_info.esp = (uint32_t)r[REG_ESP];
    sample_info.ebp = (uint32_t)r[REG_EBP];
    sample_info.eax = (uint32_t)r[REG_EAX];
    sample_info.ebx = (uint32_t)r[REG_EBX];
    sample_info.ecx = (uint32_t)r[REG_ECX];
    sample_info.edx = (uint32_t)r[REG_EDX];
    sample_info.esi = (uint32_t)r[REG_ESI];
    sample_info.edi = (uint32_t)r[REG_EDI];
    __atomic_store_n(&sample_state, (int)SAMPLE_TAKEN, __ATOMIC_RELEASE);
    sample_wait_while(SAMPLE_TAKEN, SAMPLE_HOLD_MS);
    errno = saved_errno;
}

static void sample_install(void) {
    if (sample_installed) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = sample_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(host_sample_signal(), &sa, 0);
    sample_installed = 1;
}

int host_sample_thread(uint32_t handle, uint32_t thread_id) {
    sample_install();
    memset(&sample_info, 0, sizeof sample_info);
    __atomic_store_n(&sample_state, (int)SAMPLE_REQUESTED, __ATOMIC_RELEASE);
    if (syscall(SYS_tgkill, getpid(), (pid_t)handle, host_sample_signal()) != 0) {
        __atomic_store_n(&sample_state, (int)SAMPLE_IDLE, __ATOMIC_RELEASE);
        return -1;
    }
    sample_wait_while(SAMPLE_REQUESTED, SAMPLE_ANSWER_MS);
    int expected = SAMPLE_REQUESTED;
    if (__atomic_compare_exchange_n(&sample_state, &expected, SAMPLE_IDLE, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return -1;   // no answer in time
    while (__atomic_load_n(&sample_state, __ATOMIC_ACQUIRE) != SAMPLE_TAKEN) {}   // a few stores away
    fault_info info = sample_info;
    info.thread_id = thread_id;
    diag_sample_handler(&info);
    __atomic_store_n(&sample_state, (int)SAMPLE_RELEASED, __ATOMIC_RELEASE);
    return 0;
}

// ---- the report ----

// The symbol at or below an address within 0xFFFF, or null.
static const char* sample_symbol(uint32_t address, uint32_t* offset) {
    uint32_t base = 0;
    const char* name = diag_symbol_at(address, &base);
    if (!name || address - base > 0xFFFF) return 0;
    *offset = address - base;
    return name;
}

void diag_sample_handler(const fault_info* info) {
    log_printf("--- sample t%u ---\n", info->thread_id);
    uint32_t base = 0;
    const char* name = diag_symbol_at(info->eip, &base);
    log_printf("%s %08x  %s+0x%x\n", "EIP  ", info->eip, name ? name : "?", name ? info->eip - base : 0);
    if (mem_range_readable(info->eip, 16)) {
        char line[16 * 3 + 16];
        int n = snprintf(line, sizeof line, "code at EIP:");
        for (int i = 0; i < 16; i++) n += snprintf(line + n, sizeof line - n, " %02x", ((const uint8_t*)(uintptr_t)info->eip)[i]);
        log_printf("%s\n", line);
    }
    log_printf("eax=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\n", info->eax, info->ecx, info->edx, info->esi, info->edi);
    diag_backtrace(info->ebp);
    if (info->eip <= 0x5FFFFFFF) {
        log_printf("code-like stack values:\n");
        for (uint32_t i = 0; i < SAMPLE_STACK_WORDS; i++) {
            uint32_t at = info->esp + i * 4;
            if (!mem_range_readable(at, 4)) break;
            uint32_t v = *(const uint32_t*)(uintptr_t)at;
            if (v < 0x11000 || v > 0x40CFFF) continue;
            uint32_t off;
            const char* sym = sample_symbol(v, &off);
            if (sym) log_printf("  [esp+%03x] %08x  %s+0x%x\n", i * 4, v, sym, off);
        }
    }
}
