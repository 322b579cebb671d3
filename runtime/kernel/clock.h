// The kernel clock, timers, DPCs and the main thread's service loop.
#pragma once
#include <stdint.h>
#include <time.h>
#include "kernel/kernel.h"
#include "kernel/sync.h"

// Guest KTIMER (Xbox layout).
struct krnl_ktimer {
    krnl_dispatcher_header header;   // type 8 or 9, size 10
    uint64_t due_time;
    uint32_t list_flink, list_blink;
    uint32_t dpc;                    // KDPC address
    int32_t period;                  // milliseconds
};
static_assert(sizeof(krnl_ktimer) == 40, "KTIMER layout");

// Guest KDPC (Xbox layout).
struct krnl_kdpc {
    uint16_t type;      // 19
    uint8_t inserted;
    uint8_t pad;
    uint32_t list_flink, list_blink;
    uint32_t deferred_routine;
    uint32_t deferred_context;
    uint32_t system_argument1;
    uint32_t system_argument2;
};
static_assert(sizeof(krnl_kdpc) == 28, "KDPC layout");

enum { KRNL_TIMER_SLOTS = 256, KRNL_DPC_QUEUE = 256, KRNL_DPC_TYPE = 19 };

struct krnl_timer_slot {
    krnl_ktimer* timer;   // null = free
    uint64_t due;         // interrupt time
};

extern struct timespec krnl_clock_origin;
extern krnl_timer_slot krnl_timer_slots[KRNL_TIMER_SLOTS];
extern krnl_kdpc* krnl_dpc_queue[KRNL_DPC_QUEUE];
extern uint32_t krnl_dpc_count;
extern volatile uint32_t krnl_tick_count;        // KeTickCount
extern uint32_t krnl_time_increment;             // KeTimeIncrement

// 100 ns units since the clock origin; wall-clock 100 ns units since 1601.
uint64_t krnl_interrupt_time(void);
uint64_t krnl_system_time(void);
// An Xbox timeout value (negative relative, positive absolute system time)
// as the 100 ns interval left from now (0 when past).
uint64_t krnl_timeout_interval(int64_t value);
// Monotonic now + interval (100 ns units, at most a century).
void krnl_deadline_after(uint64_t interval, struct timespec* deadline);

// A taken DPC: its routine's arguments as they were when it was taken (once
// its inserted flag is clear, the game may queue it again with others).
struct krnl_dpc_call {
    uint32_t routine;
    uint32_t arguments[4];   // DPC address, context, system arguments 1 and 2
};

// Timer and DPC steps of the service loop, under krnl_lock: fires the slots
// due at `now`, then takes the queued DPCs into `taken` (returns how many).
void krnl_fire_timers(uint64_t now);
uint32_t krnl_take_dpcs(krnl_dpc_call* taken);

// Binds the DPC record (t2) to the calling main thread; krnl_service_loop
// does it itself when nothing did before.
void krnl_service_prepare(void);

uint64_t KeQueryInterruptTime(gate_frame* frame, uint32_t* args);
uint64_t KeQuerySystemTime(gate_frame* frame, uint32_t* args);
uint64_t KeDelayExecutionThread(gate_frame* frame, uint32_t* args);
uint64_t KeStallExecutionProcessor(gate_frame* frame, uint32_t* args);
uint64_t KeInitializeTimerEx(gate_frame* frame, uint32_t* args);
uint64_t KeSetTimer(gate_frame* frame, uint32_t* args);
uint64_t KeCancelTimer(gate_frame* frame, uint32_t* args);
uint64_t KeInitializeDpc(gate_frame* frame, uint32_t* args);
uint64_t KeInsertQueueDpc(gate_frame* frame, uint32_t* args);
uint64_t KeRemoveQueueDpc(gate_frame* frame, uint32_t* args);
