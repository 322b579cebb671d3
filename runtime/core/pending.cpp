// Weak placeholders for what the start sequence and the host layer call in
// components that are not built yet. A component's real definition overrides
// its placeholder; remove the placeholder when the component lands.
#include "core/gate.h"
#include "kernel/kernel.h"

// library dispatchers, entered from their gates
#define MOVRA_WEAK_HIDDEN extern "C" __attribute__((weak, visibility("hidden")))
MOVRA_WEAK_HIDDEN void d3d_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no Direct3D dispatcher (hook %u)", f->number); }
MOVRA_WEAK_HIDDEN void audio_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no audio dispatcher (hook %u)", f->number); }
MOVRA_WEAK_HIDDEN void xapi_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no input dispatcher (hook %u)", f->number); }

