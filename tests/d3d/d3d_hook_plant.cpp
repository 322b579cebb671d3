// Prints the plant list of a test title from the runtime's own Direct3D
// hook table (hook_plant.h).
//
//   d3d_hook_plant OUT [--decoy INDEX SENTINEL]
//
// --decoy puts a function of other bytes at record INDEX instead
// (mov eax, SENTINEL; ret ARG_BYTES), which the installer must leave alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d3d/d3d_hooks.h"
#include "hook_plant.h"

int main(int argc, char** argv) {
    int decoy = -1;
    uint32_t sentinel = 0;
    if (argc == 5 && !strcmp(argv[2], "--decoy")) {
        decoy = atoi(argv[3]);
        sentinel = (uint32_t)strtoul(argv[4], 0, 16);
    } else if (argc != 2) {
        fprintf(stderr, "usage: d3d_hook_plant OUT [--decoy INDEX SENTINEL]\n");
        return 2;
    }
    FILE* out = hook_plant_open(argv[1], "The Direct3D hook table's entries");
    if (!out) return 1;
    for (int i = 0; i < d3d_hook_count(); i++)
        hook_plant_line(out, d3d_hook_name(i), d3d_hook_guest_address(i), d3d_hook_entry_bytes(i),
                        d3d_hook_arg_bytes(i), i == decoy ? HOOK_PLANT_DECOY : HOOK_PLANT_ENTRY, sentinel);
    return fclose(out) == 0 ? 0 : 1;
}
