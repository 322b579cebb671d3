// What the Direct3D unit tests share: the game's Direct3D code and data
// range mapped in the test process, the independent transcription of the
// hook table (d3d_hooks.csv), gate frames built by hand (the forms every
// hook family's tests use: hook_tables.h) and calls made with them.
#pragma once
#include <stdint.h>

#include <vector>

#include "d3d/d3d_hooks.h"
#include "hook_tables.h"

// The replaced functions' entries and the game's Direct3D words of the
// supported build lie in [0x35C000, 0x381000).
enum : uint32_t { D3D_TEST_RANGE = 0x35C000, D3D_TEST_RANGE_END = 0x381000 };
inline bool d3d_test_map_game_range() { return test_map_code_range(D3D_TEST_RANGE, D3D_TEST_RANGE_END); }

typedef test_hook_row d3d_test_hook;

// The rows of d3d_hooks.csv (D3D_HOOKS_CSV is its path); empty when it
// cannot be read or a row is malformed.
inline std::vector<d3d_test_hook> d3d_test_csv() { return test_hook_csv(D3D_HOOKS_CSV); }

// The transcription's entry bytes at every record's address, then traps.
inline void d3d_test_plant_entries() { test_plant_entries(d3d_test_csv()); }

// A gate frame as the gate builds it (hook_tables.h).
typedef test_gate_frame d3d_test_frame;
inline d3d_test_frame d3d_test_make_frame(uint32_t index, std::vector<uint32_t> args, uint32_t ecx = 0,
                                          uint32_t edx = 0, uint32_t caller = 0x401234) {
    return test_make_frame(index, args, ecx, edx, caller);
}

// Calls a replacement directly, as the dispatcher would, with these stack
// arguments (and ECX, EDX): its result.
inline uint32_t d3d_test_call(d3d_handler handler, std::vector<uint32_t> args, uint32_t ecx = 0, uint32_t edx = 0) {
    d3d_test_frame fr = d3d_test_make_frame(0, args, ecx, edx);
    return handler(fr.f(), fr.f()->args);
}

// Calls record index through the dispatcher, as its stub does (so that the
// record's counts and the call log see it): the EAX it left.
inline uint32_t d3d_test_dispatch(int index, std::vector<uint32_t> args = {}, uint32_t ecx = 0, uint32_t edx = 0) {
    d3d_test_frame fr = d3d_test_make_frame((uint32_t)index, args, ecx, edx);
    d3d_hook_dispatch(fr.f());
    return fr.f()->eax;
}
