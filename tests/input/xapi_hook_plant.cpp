// Prints the plant list of a test title from the runtime's own XAPI input
// hook table (tests/common/hook_plant.h); --swap adds D3DDevice_Swap from
// the Direct3D table, for titles that count frames.
//
//   xapi_hook_plant OUT [--wrong INDEX] [--swap]
#include "d3d/d3d_hooks.h"
#include "hook_plant.h"
#include "input/xapi_hooks.h"

int main(int argc, char** argv) {
    hook_plant_options o;
    if (!hook_plant_parse(argc, argv, "xapi_hook_plant", false, true, true, &o)) return 2;
    std::vector<hook_plant_record> records;
    for (int i = 0; i < XAPI_HOOK_COUNT; i++) {
        const xapi_hook* h = xapi_hook_record(i);
        records.push_back({h->name, h->guest_address, h->arg_bytes, h->entry_bytes});
    }
    if (o.swap) {
        const d3d_hook* h = d3d_hook_record(D3D_HOOK_SWAP);
        records.push_back({h->name, h->guest_address, h->arg_bytes, h->entry_bytes});
    }
    return hook_plant_write(o, "The XAPI input hook table's entries", records);
}
