// What every call gate hands to its family's dispatcher (the gates are
// kernel/gates.S). Plain data: every subsystem that replaces game functions
// reads its arguments from it.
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

// A family's dispatcher: runs on the calling guest thread with the frame.
typedef void (*gate_dispatcher)(gate_frame* frame);
