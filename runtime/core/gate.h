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
