// Prints the plant list of a test title from the runtime's own Direct3D
// hook table (tests/common/hook_plant.h).
//
//   d3d_hook_plant OUT [--decoy INDEX SENTINEL]
#include "d3d/d3d_hooks.h"
#include "hook_plant.h"

int main(int argc, char** argv) {
    hook_plant_options o;
    if (!hook_plant_parse(argc, argv, "d3d_hook_plant", true, false, false, &o)) return 2;
    std::vector<hook_plant_record> records;
    for (int i = 0; i < d3d_hook_count(); i++)
        records.push_back({d3d_hook_name(i), d3d_hook_guest_address(i), d3d_hook_arg_bytes(i), d3d_hook_entry_bytes(i)});
    return hook_plant_write(o, "The Direct3D hook table's entries", records);
}
