// Prints the plant list of a test title from the runtime's own audio hook
// table (tests/common/hook_plant.h).
//
//   audio_hook_plant OUT [--wrong INDEX]
#include "audio/audio_hooks.h"
#include "hook_plant.h"

int main(int argc, char** argv) {
    hook_plant_options o;
    if (!hook_plant_parse(argc, argv, "audio_hook_plant", false, true, false, &o)) return 2;
    std::vector<hook_plant_record> records;
    for (int i = 0; i < audio_hook_count(); i++) {
        const audio_hook* h = audio_hook_record(i);
        records.push_back({audio_hook_name(i), h->guest_address, h->arg_bytes, h->entry_bytes});
    }
    return hook_plant_write(o, "The audio hook table's entries", records);
}
