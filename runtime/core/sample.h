// Thread sampling for the watchdog: another thread's registers, read while it
// is held still, and the sample report.
#pragma once
#include <stdint.h>

// What the fault handler and the sampler pass to their reports.
struct fault_info {
    uint32_t eip, esp, ebp, eax, ebx, ecx, edx, esi, edi;
    uint32_t fault_address;
    uint32_t exception_code;
    uint32_t access_kind;
    const char* exception_name;
    int privileged;
    uint32_t thread_id;   // guest thread id, 0 for a host thread
};

// The real-time signal that stops a thread for a sample.
int host_sample_signal(void);
// Samples one host thread (its kernel id): a signal holds it still in its
// handler while diag_sample_handler reports its registers, then lets it go.
// Nothing happens when the thread does not answer in time. Returns 0 when
// the sample was taken.
int host_sample_thread(uint32_t handle, uint32_t thread_id);
// The sample report: "--- sample t%u ---", EIP, code, registers, backtrace
// and code-like stack values.
void diag_sample_handler(const fault_info* info);
