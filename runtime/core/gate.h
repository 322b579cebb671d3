// Call gates: what every gate hands to its family's dispatcher.
#pragma once
#include <stdint.h>

// Laid out as pushad leaves the registers, then what the stub and the guest
// pushed. The dispatcher may change the saved registers; the gate restores
// all of them but ESP.
struct gate_frame {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
    uint32_t stub_return;   // return address into the stub
    uint32_t number;        // hook record index or kernel ordinal
    uint32_t caller;        // the guest caller's return address
    uint32_t args[1];       // the guest's stack arguments, first first
};
static_assert(sizeof(uint32_t) * 11 == __builtin_offsetof(gate_frame, args), "gate_frame layout");

// A kernel handler: frame and the normalised argument dwords (16 of them).
// Low half of the result goes to EAX, high half to EDX.
typedef uint64_t (*krnl_handler)(gate_frame* frame, uint32_t* args);

// The gates (core/gates.S). Stubs call them; they are never called from C.
extern "C" {
void gate_kernel(void);
void gate_d3d(void);
void gate_audio(void);
void gate_xapi(void);
void gate_reach_probe(void);

// What the gates call: the family dispatchers, each with the frame address
// as its only argument, and the reach-probe hit (id, guest caller), which
// never returns. All of them must have hidden visibility.
void krnl_dispatch(gate_frame* frame);
void d3d_hook_dispatch(gate_frame* frame);
void audio_hook_dispatch(gate_frame* frame);
void xapi_hook_dispatch(gate_frame* frame);
[[noreturn]] void diag_reach_probe_hit(uint32_t id, uint32_t caller);
}
