// Kernel imports and Xbox object layouts the synchronisation titles use.
#pragma once
#include "guest.h"

typedef uint32_t NTSTATUS;
typedef uint32_t HANDLE;

// 16 bytes at the head of each waitable object here. The links are 32-bit guest addresses kept as
// integers, and size counts 4-byte words: 4 for an event, 10 for the 40-byte timer.
struct kdispatcher_header {
    uint8_t type, absolute, size, inserted;
    int32_t signal_state;
    uint32_t flink, blink;
};
struct kevent {
    struct kdispatcher_header header;
};
struct ktimer {
    struct kdispatcher_header header;
    uint64_t due_time;
    uint32_t flink, blink;
    uint32_t dpc;
    // Milliseconds between firings. KeSetTimer has no parameter for it, so a title writes the
    // field itself after arming the timer, as timers() does with 5.
    int32_t period;
};
struct kdpc {
    uint16_t type;
    uint8_t inserted, pad;
    uint32_t flink, blink;
    uint32_t routine, context, argument1, argument2;
};
struct critical_section {
    struct kdispatcher_header header;
    // A free section has lock_count -1, recursion_count 0 and owner 0. The owner may enter again,
    // and must leave once for each entry.
    int32_t lock_count, recursion_count;
    uint32_t owner;
};

typedef void(GUEST_STDCALL* kdpc_routine)(struct kdpc* dpc, void* context, uint32_t argument1, uint32_t argument2);
typedef void(GUEST_STDCALL* kstart_routine)(void* context);

// Type 0 is a notification event, which stays set until cleared; type 1 is a synchronization
// event, which a satisfied wait resets.
KSTDCALL(NTSTATUS, NtCreateEvent, HANDLE* handle, void* attributes, uint32_t type, uint32_t initial_state);
KSTDCALL(NTSTATUS, NtSetEvent, HANDLE handle, int32_t* previous);
KSTDCALL(NTSTATUS, NtClearEvent, HANDLE handle);
KSTDCALL(NTSTATUS, NtPulseEvent, HANDLE handle, int32_t* previous);
KSTDCALL(int32_t, KeSetEvent, struct kevent* event, int32_t increment, uint32_t wait);
KSTDCALL(NTSTATUS, NtCreateSemaphore, HANDLE* handle, void* attributes, int32_t initial, int32_t maximum);
// A release past the maximum fails and leaves the count alone, yet still writes previous: with
// count 1 and maximum 2, releasing 2 fails and previous is 1.
KSTDCALL(NTSTATUS, NtReleaseSemaphore, HANDLE handle, int32_t count, int32_t* previous);
KSTDCALL(NTSTATUS, NtCreateMutant, HANDLE* handle, void* attributes, uint32_t initial_owner);
KSTDCALL(NTSTATUS, NtReleaseMutant, HANDLE handle, int32_t* previous);
KSTDCALL(NTSTATUS, KeWaitForSingleObject, void* object, uint32_t reason, uint32_t mode, uint32_t alertable,
         int64_t* timeout);
// A null timeout waits without limit, zero polls, a negative value is relative and a positive one
// is an absolute system time, in 100 ns units.
KSTDCALL(NTSTATUS, NtWaitForSingleObject, HANDLE handle, uint32_t alertable, int64_t* timeout);
KSTDCALL(NTSTATUS, NtWaitForSingleObjectEx, HANDLE handle, uint32_t mode, uint32_t alertable, int64_t* timeout);
// wait_type 0 waits for all the handles and takes none until it can take them together; 1 waits
// for any and returns the index of the one that satisfied it.
KSTDCALL(NTSTATUS, NtWaitForMultipleObjectsEx, uint32_t count, HANDLE* handles, uint32_t wait_type, uint32_t mode,
         uint32_t alertable, int64_t* timeout);
KSTDCALL(NTSTATUS, NtSignalAndWaitForSingleObjectEx, HANDLE signal, HANDLE wait, uint32_t mode, uint32_t alertable,
         int64_t* timeout);
KSTDCALL(void, RtlInitializeCriticalSection, struct critical_section* cs);
KSTDCALL(void, RtlEnterCriticalSection, struct critical_section* cs);
KSTDCALL(void, RtlLeaveCriticalSection, struct critical_section* cs);
KFASTCALL(uint8_t, KfRaiseIrql, uint8_t irql);
KFASTCALL(void, KfLowerIrql, uint8_t irql);
KSTDCALL(uint8_t, KeRaiseIrqlToDpcLevel, void);
KSTDCALL(uint64_t, KeQueryInterruptTime, void);
KSTDCALL(void, KeQuerySystemTime, uint64_t* time);
KSTDCALL(NTSTATUS, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);
KSTDCALL(void, KeStallExecutionProcessor, uint32_t microseconds);
KSTDCALL(void, KeInitializeTimerEx, struct ktimer* timer, uint32_t type);
// due is passed by value and fills two 32-bit argument slots, so a raw call passes four arguments.
// The result is 1 if the timer was already armed, else 0.
KSTDCALL(uint32_t, KeSetTimer, struct ktimer* timer, int64_t due, struct kdpc* dpc);
KSTDCALL(uint32_t, KeCancelTimer, struct ktimer* timer);
KSTDCALL(void, KeInitializeDpc, struct kdpc* dpc, kdpc_routine routine, void* context);
KSTDCALL(uint32_t, KeInsertQueueDpc, struct kdpc* dpc, uint32_t argument1, uint32_t argument2);
KSTDCALL(uint32_t, KeRemoveQueueDpc, struct kdpc* dpc);
KSTDCALL(NTSTATUS, PsCreateSystemThreadEx, HANDLE* handle, uint32_t extension, uint32_t stack, uint32_t tls,
         uint32_t* thread_id, kstart_routine start, void* context, uint32_t suspended, uint32_t debugger,
         void* system_routine);
KSTDCALL(void, PsTerminateSystemThread, NTSTATUS status);
KSTDCALL(NTSTATUS, NtClose, HANDLE handle);
KDATA(volatile uint32_t, KeTickCount);
KDATA(uint32_t, KeTimeIncrement);

enum {
    STATUS_TIMEOUT = 0x102,
    STATUS_INVALID_HANDLE = 0xC0000008,
    STATUS_INVALID_PARAMETER = 0xC000000D,
    STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024,
    STATUS_MUTANT_NOT_OWNED = 0xC0000046,
    STATUS_SEMAPHORE_LIMIT_EXCEEDED = 0xC0000047,
};

// Interrupt time in microseconds.
static inline uint32_t now_us(void) { return (uint32_t)(kthunk_KeQueryInterruptTime() / 10); }

// The thread starts at once, since suspended is 0, so whatever start reads must be set up before
// this call. The caller owns the returned handle, which is signalled when the thread ends.
static inline HANDLE start_thread(kstart_routine start, void* context) {
    HANDLE h = 0;
    uint32_t id = 0;
    kthunk_PsCreateSystemThreadEx(&h, 0, 0x10000, 0, &id, start, context, 0, 0, 0);
    return h;
}

static inline void sleep_ms(uint32_t ms) {
    // Widening before the negation keeps the result negative, hence relative: 20 ms becomes
    // -200000. Negating the unsigned value would wrap to a large positive number, an absolute
    // time.
    int64_t interval = -(int64_t)ms * 10000;
    kthunk_KeDelayExecutionThread(0, 0, &interval);
}
