// What the Direct3D unit tests share: the game's Direct3D code and data
// range mapped in the test process, the independent transcription of the
// hook table (d3d_hooks.csv) and gate frames built by hand.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "core/gate.h"
#include "core/guest.h"
#include "test_files.h"

// The replaced functions' entries and the game's Direct3D words of the
// supported build lie in [0x35C000, 0x381000): mapped once, zero-filled,
// readable, writable and executable, as the game's image is.
enum : uint32_t { D3D_TEST_RANGE = 0x35C000, D3D_TEST_RANGE_END = 0x381000 };
inline bool d3d_test_map_game_range() {
    static bool mapped = false;
    if (mapped) return true;
    void* p = mmap(guest_ptr(D3D_TEST_RANGE), D3D_TEST_RANGE_END - D3D_TEST_RANGE,
                   PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mapped = p == guest_ptr(D3D_TEST_RANGE);
    return mapped;
}

struct d3d_test_hook {
    int index;
    std::string name;
    uint32_t address;
    uint32_t arg_bytes;
    bool ignore;          // the shared do-nothing handler
    uint8_t entry[5];
};

// The rows of d3d_hooks.csv (D3D_HOOKS_CSV is its path); empty when it
// cannot be read or a row is malformed.
inline std::vector<d3d_test_hook> d3d_test_csv() {
    std::vector<std::string> lines;
    std::vector<d3d_test_hook> rows;
    if (!test_table_lines(D3D_HOOKS_CSV, &lines)) return rows;
    for (const std::string& line : lines) {
        d3d_test_hook h;
        char name[128], handler[16];
        unsigned a, b, e[5];
        if (sscanf(line.c_str(), "%d,%127[^,],%x,%u,%15[^,],%x %x %x %x %x", &h.index, name, &a, &b, handler, &e[0],
                   &e[1], &e[2], &e[3], &e[4]) != 10)
            return {};
        h.name = name;
        h.address = a;
        h.arg_bytes = b;
        h.ignore = !strcmp(handler, "ignore");
        for (int i = 0; i < 5; i++) h.entry[i] = (uint8_t)e[i];
        rows.push_back(h);
    }
    return rows;
}

// The transcription's entry bytes at every record's address, then traps.
inline void d3d_test_plant_entries() {
    for (const d3d_test_hook& h : d3d_test_csv()) {
        memset(guest_ptr(h.address), 0xCC, 16);
        memcpy(guest_ptr(h.address), h.entry, 5);
    }
}

// A gate frame as the gate builds it, with room for eight stack arguments.
struct d3d_test_frame {
    uint32_t words[11 + 8] = {};
    gate_frame* f() { return (gate_frame*)words; }
};
inline d3d_test_frame d3d_test_make_frame(uint32_t index, std::vector<uint32_t> args, uint32_t ecx = 0,
                                          uint32_t edx = 0, uint32_t caller = 0x401234) {
    d3d_test_frame fr;
    gate_frame* g = fr.f();
    g->number = index;
    g->caller = caller;
    g->ecx = ecx;
    g->edx = edx;
    for (size_t i = 0; i < args.size() && i < 8; i++) fr.words[11 + i] = args[i];
    return fr;
}
