// Guest threads: records, their KPCR and ETHREAD in guest memory, start,
// suspension and termination.
#pragma once
#include <stdint.h>

#include "kernel/kernel.h"

// KPCR page (Xbox layout).
enum : uint32_t {
    KPCR_EXCEPTION_LIST = 0x00,
    KPCR_STACK_BASE = 0x04,
    KPCR_STACK_LIMIT = 0x08,
    KPCR_SELF = 0x18,
    KPCR_SELF_PCR = 0x1C,
    KPCR_PRCB = 0x20,
    KPCR_IRQL = 0x24,           // byte
    KPCR_CURRENT_THREAD = 0x28, // first word of the Prcb
    KPCR_PAGE_SIZE = 4096,
};

// ETHREAD block (Xbox layout).
enum : uint32_t {
    ETHREAD_TYPE = 0x00,        // byte: 6
    ETHREAD_SIZE = 0x02,        // byte: 68
    ETHREAD_SIGNAL_STATE = 0x04,
    ETHREAD_WAIT_LIST = 0x08,
    ETHREAD_STACK_BASE = 0x1C,
    ETHREAD_STACK_LIMIT = 0x20,
    ETHREAD_TLS_DATA = 0x28,
    ETHREAD_EXIT_STATUS = 0x120,
    ETHREAD_THREAD_ID = 0x12C,
    ETHREAD_START_ADDRESS = 0x130,
    ETHREAD_BLOCK_SIZE = 4096,  // plus the extension
};

struct guest_thread {
    uint32_t kpcr;            // guest address of the KPCR page
    uint32_t ethread;         // guest address of the ETHREAD block
    uint32_t stack_top, stack_bottom;
    uint32_t initial_esp;
    uint32_t id;
    uint32_t start_routine, start_context, system_routine;
    uint32_t suspend_count;   // under krnl_lock
    uint32_t host_thread;     // kernel thread id of its host thread, 0 before it runs
    struct krnl_call_log* calls;   // its kernel calls (kernel/dispatch.h)
    guest_thread* next;
};

// Every record, newest first (records are never freed).
extern guest_thread* krnl_thread_list;

// A record with its KPCR, ETHREAD and stack in guest memory, filled, with the
// next thread id; not linked. Null when guest memory runs out or the sizes
// cannot be met.
guest_thread* krnl_thread_create(uint32_t stack_size, uint32_t tls_size, uint32_t extension_size);
void krnl_thread_link(guest_thread* t);
// Makes t the calling host thread's guest thread: its KPCR behind fs (or the
// rewritten accesses), krnl_current_thread, an alternate signal stack.
void krnl_thread_bind(guest_thread* t, bool set_stack_bounds);
// The record bound to the calling host thread: one thread-pointer-relative
// load, inline (null on a host thread that is no guest thread).
extern __thread guest_thread* krnl_self __attribute__((tls_model("initial-exec")));
static inline guest_thread* krnl_current_thread(void) { return krnl_self; }
static inline uint32_t krnl_current_kpcr(void) { return krnl_self ? krnl_self->kpcr : 0; }
// The record whose ETHREAD is at that address, or null.
guest_thread* krnl_thread_by_ethread(uint32_t ethread);
// A detached host thread with a 1 MB stack running the guest thread.
// Exit code 1 when it cannot be created.
void krnl_start_host_thread(guest_thread* t, bool entry_form);
// Ends the calling guest thread with that exit status (signals its ETHREAD)
// and returns to the end of its host thread function.
[[noreturn]] void krnl_thread_terminate(uint32_t status);

void krnl_register_handle_exports(void);

// Export handlers (registered by krnl_register_thread_exports).
struct gate_frame;
uint64_t PsCreateSystemThreadEx(gate_frame* frame, uint32_t* args);
uint64_t PsTerminateSystemThread(gate_frame* frame, uint32_t* args);
uint64_t NtResumeThread(gate_frame* frame, uint32_t* args);
uint64_t NtSuspendThread(gate_frame* frame, uint32_t* args);
uint64_t NtYieldExecution(gate_frame* frame, uint32_t* args);
uint64_t NtClose(gate_frame* frame, uint32_t* args);
uint64_t NtDuplicateObject(gate_frame* frame, uint32_t* args);
uint64_t ObReferenceObjectByHandle(gate_frame* frame, uint32_t* args);
