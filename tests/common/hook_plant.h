// Plant lists of test titles (cmake/TestTitle.cmake, PLANT) made from the
// runtime's own hook tables by each family's plant tool: at every record's
// guest address its 5 expected entry bytes, then traps up to 16 bytes or
// the next record's entry, so the installer finds what it looks for.
//
//   TOOL OUT [--decoy INDEX SENTINEL] [--wrong INDEX] [--swap]
//
// --decoy puts a function of other bytes at record INDEX (mov eax, SENTINEL;
// ret ARG_BYTES), --wrong changes the last compared entry byte of record
// INDEX: the installer must leave both alone. --swap (the input tool) also
// plants D3DDevice_Swap, for titles that count frames.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

enum hook_plant_kind { HOOK_PLANT_ENTRY, HOOK_PLANT_DECOY, HOOK_PLANT_WRONG };
enum { HOOK_PLANT_BYTES = 16 };

struct hook_plant_record {
    const char* name;
    uint32_t address;
    uint32_t arg_bytes;
    const uint8_t* entry_bytes;
};

struct hook_plant_options {
    const char* out = nullptr;
    hook_plant_kind kind = HOOK_PLANT_ENTRY;
    int index = -1;         // the record of --decoy or --wrong
    uint32_t sentinel = 0;
    bool swap = false;
};

// The command line; false (after the usage line) on anything the tool
// does not take.
inline bool hook_plant_parse(int argc, char** argv, const char* tool, bool takes_decoy, bool takes_wrong,
                             bool takes_swap, hook_plant_options* o) {
    bool ok = argc >= 2;
    if (ok) o->out = argv[1];
    for (int i = 2; i < argc && ok; i++) {
        if (takes_decoy && !strcmp(argv[i], "--decoy") && i + 2 < argc) {
            o->kind = HOOK_PLANT_DECOY;
            o->index = atoi(argv[i + 1]);
            o->sentinel = (uint32_t)strtoul(argv[i + 2], 0, 16);
            i += 2;
        } else if (takes_wrong && !strcmp(argv[i], "--wrong") && i + 1 < argc) {
            o->kind = HOOK_PLANT_WRONG;
            o->index = atoi(argv[++i]);
        } else if (takes_swap && !strcmp(argv[i], "--swap")) {
            o->swap = true;
        } else {
            ok = false;
        }
    }
    if (!ok)
        fprintf(stderr, "usage: %s OUT%s%s%s\n", tool, takes_decoy ? " [--decoy INDEX SENTINEL]" : "",
                takes_wrong ? " [--wrong INDEX]" : "", takes_swap ? " [--swap]" : "");
    return ok;
}

// Writes the list; the process's exit code (0, or 1 after perror).
inline int hook_plant_write(const hook_plant_options& o, const char* what,
                            const std::vector<hook_plant_record>& records) {
    FILE* out = fopen(o.out, "w");
    if (!out) {
        perror(o.out);
        return 1;
    }
    fprintf(out, "# %s (generated from the runtime's table)\n", what);
    for (size_t i = 0; i < records.size(); i++) {
        const hook_plant_record& r = records[i];
        uint32_t room = HOOK_PLANT_BYTES;
        for (const hook_plant_record& other : records)
            if (other.address > r.address && other.address - r.address < room) room = other.address - r.address;
        uint8_t bytes[HOOK_PLANT_BYTES];
        memset(bytes, 0xCC, sizeof bytes);
        if ((int)i == o.index && o.kind == HOOK_PLANT_DECOY) {
            const uint32_t s = o.sentinel, pop = r.arg_bytes;
            const uint8_t code[8] = {0xB8, (uint8_t)s, (uint8_t)(s >> 8), (uint8_t)(s >> 16), (uint8_t)(s >> 24),
                                     0xC2, (uint8_t)pop, (uint8_t)(pop >> 8)};
            memcpy(bytes, code, sizeof code);
        } else {
            memcpy(bytes, r.entry_bytes, 5);
            if ((int)i == o.index && o.kind == HOOK_PLANT_WRONG) bytes[4] ^= 0xFF;
        }
        fprintf(out, "0x%06X", r.address);
        for (uint32_t k = 0; k < room; k++) fprintf(out, " %02X", bytes[k]);
        fprintf(out, "  # %s\n", r.name);
    }
    return fclose(out) == 0 ? 0 : 1;
}
