// Prints the plant list of a test title from the runtime's own XAPI input
// hook table (hook_plant.h).
//
//   xapi_hook_plant OUT [--wrong INDEX] [--swap]
//
// --wrong changes one entry byte of record INDEX, so the installer must skip
// it; --swap also plants D3DDevice_Swap from the Direct3D table, for titles
// that count frames.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d_hooks.h"
#include "hook_plant.h"
#include "input/xapi_hooks.h"

int main(int argc, char** argv) {
    int wrong = -1;
    bool swap = false;
    bool ok = argc >= 2;
    for (int i = 2; i < argc && ok; i++) {
        if (!strcmp(argv[i], "--wrong") && i + 1 < argc)
            wrong = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--swap"))
            swap = true;
        else
            ok = false;
    }
    if (!ok) {
        fprintf(stderr, "usage: xapi_hook_plant OUT [--wrong INDEX] [--swap]\n");
        return 2;
    }
    FILE* out = hook_plant_open(argv[1], "The XAPI input hook table's entries");
    if (!out) return 1;
    for (int i = 0; i < XAPI_HOOK_COUNT; i++) {
        const xapi_hook* h = xapi_hook_record(i);
        // XInputClose and XInputGetCapabilities begin 12 bytes apart.
        hook_plant_line(out, h->name, h->guest_address, h->entry_bytes, h->arg_bytes,
                        i == wrong ? HOOK_PLANT_WRONG : HOOK_PLANT_ENTRY, 0, 8);
    }
    if (swap) {
        const d3d_hook* h = d3d_hook_record(D3D_HOOK_SWAP);
        hook_plant_line(out, h->name, h->guest_address, h->entry_bytes, h->arg_bytes);
    }
    return fclose(out) == 0 ? 0 : 1;
}
