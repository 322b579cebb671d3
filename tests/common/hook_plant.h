// Plant lists of test titles (cmake/TestTitle.cmake, PLANT) made from the
// runtime's own hook tables: at a record's guest address its 5 expected
// entry bytes, then traps, so the installer finds what it looks for. Two
// variants show what the installer must leave alone: a decoy (a function
// of other bytes: mov eax, SENTINEL; ret ARG_BYTES) and a wrong entry (the
// expected bytes with one of them changed: the low bit of the fifth).
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum hook_plant_kind { HOOK_PLANT_ENTRY, HOOK_PLANT_DECOY, HOOK_PLANT_WRONG };
enum { HOOK_PLANT_BYTES = 16 };

// The file with its heading line, or null after perror.
inline FILE* hook_plant_open(const char* path, const char* what) {
    FILE* out = fopen(path, "w");
    if (!out) {
        perror(path);
        return nullptr;
    }
    fprintf(out, "# %s (generated from the runtime's table)\n", what);
    return out;
}

// length: the bytes planted, 8 (a decoy's size) to HOOK_PLANT_BYTES; less
// than the distance to the next record.
inline void hook_plant_line(FILE* out, const char* name, uint32_t address, const uint8_t* entry, uint32_t arg_bytes,
                            hook_plant_kind kind = HOOK_PLANT_ENTRY, uint32_t sentinel = 0,
                            size_t length = HOOK_PLANT_BYTES) {
    uint8_t bytes[HOOK_PLANT_BYTES];
    memset(bytes, 0xCC, sizeof bytes);
    if (kind == HOOK_PLANT_DECOY) {
        const uint8_t code[8] = {0xB8, (uint8_t)sentinel, (uint8_t)(sentinel >> 8), (uint8_t)(sentinel >> 16),
                                 (uint8_t)(sentinel >> 24), 0xC2, (uint8_t)arg_bytes, (uint8_t)(arg_bytes >> 8)};
        memcpy(bytes, code, sizeof code);
    } else {
        memcpy(bytes, entry, 5);
        if (kind == HOOK_PLANT_WRONG) bytes[4] ^= 1;
    }
    fprintf(out, "0x%06X", address);
    for (size_t i = 0; i < length && i < sizeof bytes; i++) fprintf(out, " %02X", bytes[i]);
    fprintf(out, "  # %s\n", name);
}
