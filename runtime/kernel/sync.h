// Dispatcher objects in their Xbox layout and the kernel's one wait.
#pragma once
#include <stdint.h>
#include <time.h>
#include "kernel/handle.h"
#include "kernel/kernel.h"

enum krnl_object_type {
    KOBJ_NOTIFICATION_EVENT = 0,
    KOBJ_SYNCHRONIZATION_EVENT = 1,
    KOBJ_MUTANT = 2,
    KOBJ_SEMAPHORE = 5,
    KOBJ_THREAD = 6,
    KOBJ_NOTIFICATION_TIMER = 8,
    KOBJ_SYNCHRONIZATION_TIMER = 9,
};

enum { KRNL_MAXIMUM_WAIT_OBJECTS = 64 };

// First 16 bytes of every waitable object. Guest pointers are plain u32.
struct krnl_dispatcher_header {
    uint8_t type;
    uint8_t absolute;
    uint8_t size;       // in dwords
    uint8_t inserted;
    int32_t signal_state;
    uint32_t wait_list_flink, wait_list_blink;   // point at themselves; unused
};
static_assert(sizeof(krnl_dispatcher_header) == 16, "dispatcher header layout");

struct krnl_semaphore {
    krnl_dispatcher_header header;   // signal state = count
    int32_t limit;
};
static_assert(sizeof(krnl_semaphore) == 20, "semaphore layout");

struct krnl_mutant {
    krnl_dispatcher_header header;   // 1 free, 0 or less owned (recursion)
    uint32_t list_flink, list_blink;
    uint32_t owner;                  // ETHREAD address
    uint8_t abandoned;
    uint8_t pad[3];
};
static_assert(sizeof(krnl_mutant) == 32, "mutant layout");

struct krnl_critical_section {
    krnl_dispatcher_header header;
    int32_t lock_count;      // -1 when free
    int32_t recursion_count;
    uint32_t owning_thread;  // ETHREAD address, 0 when free
};
static_assert(sizeof(krnl_critical_section) == 28, "critical section layout");

// Under krnl_lock, which it lets go while it sleeps: waits until krnl_wake
// names one of keys (dispatcher objects, critical sections, thread records)
// or the monotonic deadline passes (null: none). 0 when woken, else ETIMEDOUT.
int krnl_wait_change(const void* const* keys, uint32_t count, const struct timespec* deadline);
// Under krnl_lock: wakes every thread that waits on key, once the lock is
// let go with krnl_unlock.
void krnl_wake(const void* key);

void krnl_object_header_init(krnl_dispatcher_header* header, uint8_t type, uint8_t size, int32_t signal_state);

// Waits on 1-64 objects. timeout: null = none, negative = relative (100 ns),
// positive = absolute system time. Returns the satisfied index (wait any), 0
// (wait all) or 0x102.
uint32_t krnl_wait_for_objects(krnl_dispatcher_header** objects, uint32_t count, int wait_all, const int64_t* timeout);
// The same wait on behalf of a given caller ETHREAD (mutant ownership).
uint32_t krnl_wait_for_objects_as(uint32_t caller, krnl_dispatcher_header** objects, uint32_t count, int wait_all,
                                  const int64_t* timeout);
// The caller's ETHREAD address, 0 on a host thread that is no guest thread.
uint32_t krnl_caller_ethread(void);

// Mutant release for a given caller; the status of NtReleaseMutant.
uint32_t krnl_mutant_release(krnl_mutant* mutant, uint32_t caller, int32_t* previous);

// Handlers (the kernel exports of this family).
uint64_t NtCreateEvent(gate_frame* frame, uint32_t* args);
uint64_t NtSetEvent(gate_frame* frame, uint32_t* args);
uint64_t NtClearEvent(gate_frame* frame, uint32_t* args);
uint64_t NtPulseEvent(gate_frame* frame, uint32_t* args);
uint64_t KeSetEvent(gate_frame* frame, uint32_t* args);
uint64_t NtCreateSemaphore(gate_frame* frame, uint32_t* args);
uint64_t NtReleaseSemaphore(gate_frame* frame, uint32_t* args);
uint64_t NtCreateMutant(gate_frame* frame, uint32_t* args);
uint64_t NtReleaseMutant(gate_frame* frame, uint32_t* args);
uint64_t KeWaitForSingleObject(gate_frame* frame, uint32_t* args);
uint64_t NtWaitForSingleObject(gate_frame* frame, uint32_t* args);
uint64_t NtWaitForSingleObjectEx(gate_frame* frame, uint32_t* args);
uint64_t NtWaitForMultipleObjectsEx(gate_frame* frame, uint32_t* args);
uint64_t NtSignalAndWaitForSingleObjectEx(gate_frame* frame, uint32_t* args);
uint64_t RtlInitializeCriticalSection(gate_frame* frame, uint32_t* args);
uint64_t RtlEnterCriticalSection(gate_frame* frame, uint32_t* args);
uint64_t RtlLeaveCriticalSection(gate_frame* frame, uint32_t* args);
uint64_t KfRaiseIrql(gate_frame* frame, uint32_t* args);
uint64_t KfLowerIrql(gate_frame* frame, uint32_t* args);
uint64_t KeRaiseIrqlToDpcLevel(gate_frame* frame, uint32_t* args);
