// Kernel import dispatch: the tables behind the stubs, the call ring and the
// per-ordinal counts (the registration interface is in kernel/kernel.h).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "kernel/kernel.h"

enum { KRNL_STUB_SIZE = 16, KRNL_CALL_RING = 64, KRNL_MAX_ARGS = 16 };   // stubs: core/patch.h

// Word 0: the --log-limit value; word ordinal+1: that ordinal's handler.
extern uintptr_t krnl_handler_table[KRNL_EXPORT_COUNT + 1];
// Guest-visible address of each provided data export, 0 otherwise.
extern uint32_t krnl_data_export_table[KRNL_EXPORT_COUNT];

// 379 stubs of 16 bytes in executable memory (null before they are built).
extern uint8_t* krnl_import_stubs;

struct krnl_call_record {
    uint32_t ordinal;
    uint32_t caller;
    uint32_t args[4];    // the first four argument dwords, 0 past the export's
    uint64_t stamp;      // when the call was made (below)
};
static_assert(sizeof(krnl_call_record) == 32, "call ring record");

// The call ring and the per-ordinal counts of one thread: each thread writes
// only its own, so a kernel call writes nothing that another core holds. The
// fatal report merges the rings in call order by their stamps and the counts
// are the sums over all logs. Logs are never freed.
//
// A stamp is the processor's time-stamp counter (in step on every core here)
// read during the call. Reading it costs as much as the rest of a cheap call,
// so a thread that calls alone (the service loop sees no other thread call
// between two of its passes: krnl_calls_review) is made the solo caller: its
// calls share one stamp taken at its first call after that, and their own
// order is the ring's. Any other thread's call ends the solo turn; from then
// on every call reads the counter again.
struct alignas(64) krnl_call_log {
    uint32_t total;                       // calls entered by this thread
    uint32_t thread;                      // guest thread id, 0 for a host thread
    uint32_t solo_turn;                   // the solo turn solo_stamp belongs to
    uint64_t solo_stamp;
    krnl_call_log* next;                  // every log, newest first
    krnl_call_record ring[KRNL_CALL_RING];
    uint32_t counts[KRNL_EXPORT_COUNT];
    alignas(64) uint32_t reviewed_total;  // total at the service loop's last look (its own line)
};

// A new log for a guest thread (listed for the report); null when memory runs out.
krnl_call_log* krnl_call_log_new(uint32_t thread);
// The calling host thread's log from now on (krnl_thread_bind).
void krnl_call_log_bind(krnl_call_log* log);
// The calling thread's log, made for a host thread that had none.
krnl_call_log* krnl_call_log_here(void);
// Over every thread: the calls entered, and those of one ordinal.
uint32_t krnl_calls_total(void);
uint32_t krnl_calls_of(uint32_t ordinal);
// Empties every log and ends a solo turn (tests).
void krnl_calls_reset(void);
// The service loop's look at every log on each pass: when exactly one thread
// made kernel calls since the last look and none is the solo caller, that
// thread becomes it.
void krnl_calls_review(void);

// What gate_kernel calls with every kernel call's frame.
extern "C" void krnl_dispatch(gate_frame* frame);

// Builds the stubs alone (krnl_build_import_stubs also registers the families).
void krnl_make_import_stubs(void);
// Bytes the stub of an ordinal's return pops.
uint16_t krnl_stub_pop_bytes(uint32_t ordinal);

// Each family registers its handlers and data exports; called by
// krnl_build_import_stubs in this order.
void mem_register_exports(void);          // memory
void krnl_register_thread_exports(void);  // threads and handles
void krnl_register_sync_exports(void);    // synchronisation
void krnl_register_clock_exports(void);   // time, timers, DPCs (the loop's condition, clock origin)
void file_register_exports(void);         // files
void misc_register_exports(void);         // miscellaneous and data exports
void xc_register_exports(void);           // crypto

// Guest buffers that an export copies with lengths the guest gives are tested
// before anything is copied (mem_buffer_ok): an export with a failure status
// returns it. One whose Xbox function has none (it returns nothing, or a
// count) calls this instead: a buffer that cannot be read, or written, all
// through is a fatal stop that names the export and the buffer.
void krnl_require_buffer(gate_frame* frame, uint32_t address, uint32_t size, bool write);

// The handlers of exports whose call changes nothing here.
uint64_t krnl_return_zero(gate_frame* frame, uint32_t* args);
uint64_t krnl_return_true(gate_frame* frame, uint32_t* args);

// Word 0 of the handler table (--log-limit); krnl_build_import_stubs sets it
// from the options.
void krnl_set_log_limit(int limit);
// The --trace line of a call (n arguments shown at most); returns its length.
int krnl_trace_format(char* text, size_t size, uint32_t tid, uint32_t ordinal, uint32_t n, const uint32_t* args,
                      uint32_t eax, uint32_t caller);
