// The game program for titles that count frames, until D3DDevice_Swap is
// built: the runtime linked in, started as TheVantrels starts it, with one
// stand-in. D3DDevice_Swap's record gets a handler that does only what the
// input emulation needs of a swap: it counts the swap and steps the input
// script with the count, on the calling (rendering) thread, and returns it.
// Everything else is the runtime's own: the start sequence, the options,
// the installers, the gates and the script.
//
//   input_xapi_host default.xbe disc [options...]
//
// It leaves the guest windows to the runtime (nothing else of this small
// process lies in them); the runtime claims them itself.
#include "core/log.h"
#include "d3d/d3d_hooks.h"
#include "input/script.h"
#include "start/start.h"

static uint32_t host_swaps;

static uint32_t host_swap(gate_frame*, uint32_t*) {
    uint32_t n = __atomic_add_fetch(&host_swaps, 1, __ATOMIC_RELAXED);
    input_script_on_frame(n);
    return n;
}

int main(int argc, char** argv) {
    d3d_hook_set_handler(D3D_HOOK_SWAP, host_swap);
    log_exit(movra_main(argc, argv));
}
