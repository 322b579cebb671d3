// What the hook-table tests of the library families share: the game's code
// range of a family mapped in the test process, the independent
// transcription of a table (a CSV file typed apart from the runtime's
// table), its entry bytes planted where the installer looks, the stub an
// applied entry jumps to, and gate frames built by hand.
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
#include "core/memory.h"
#include "test_files.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// [lo, hi) mapped once, zero-filled, readable, writable and executable, as
// the game's image is. True when it is mapped (now or by an earlier call).
inline bool test_map_code_range(uint32_t lo, uint32_t hi) {
    static std::vector<uint32_t> mapped;
    for (uint32_t m : mapped)
        if (m == lo) return true;
    // Mapped by the runtime itself (a benchmark that wants the runtime's
    // map to know these pages, as it knows the game's image): used as it is.
    if (mem_mapped_bit(lo) && mem_mapped_bit(hi - 1)) {
        mapped.push_back(lo);
        return true;
    }
    void* p = mmap(guest_ptr(lo), hi - lo, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != guest_ptr(lo)) return false;
    mapped.push_back(lo);
    return true;
}

// One row of a transcription: index,name,address,arg_bytes,handler,entry_bytes
// (handler: "ignore" for the shared do-nothing handler, "own" for a
// replacement bearing the record's name).
struct test_hook_row {
    int index;
    std::string name;
    uint32_t address;
    uint32_t arg_bytes;
    std::string handler;
    uint8_t entry[5];
};

// The rows of the CSV file at path; empty when it cannot be read or a row
// is malformed.
inline std::vector<test_hook_row> test_hook_csv(const char* path) {
    std::vector<std::string> lines;
    std::vector<test_hook_row> rows;
    if (!test_table_lines(path, &lines)) return rows;
    for (const std::string& line : lines) {
        test_hook_row h;
        char name[128], handler[16];
        unsigned a, b, e[5];
        if (sscanf(line.c_str(), "%d,%127[^,],%x,%u,%15[^,],%x %x %x %x %x", &h.index, name, &a, &b, handler, &e[0],
                   &e[1], &e[2], &e[3], &e[4]) != 10)
            return {};
        h.name = name;
        h.address = a;
        h.arg_bytes = b;
        h.handler = handler;
        for (int i = 0; i < 5; i++) h.entry[i] = (uint8_t)e[i];
        rows.push_back(h);
    }
    return rows;
}

// The transcription's entry bytes at every record's address, then three
// traps (records may begin 10 bytes apart). Rows of any transcription with
// an address and its entry bytes.
template <class Row>
inline void test_plant_entries(const std::vector<Row>& rows) {
    for (const Row& h : rows) {
        memset(guest_ptr(h.address), 0xCC, 8);
        memcpy(guest_ptr(h.address), h.entry, 5);
    }
}

// The stub an applied record's entry jumps to; null when the entry is no jump.
inline const uint8_t* test_stub_of(uint32_t address) {
    const uint8_t* p = (const uint8_t*)guest_ptr(address);
    if (p[0] != 0xE9) return nullptr;
    return (const uint8_t*)guest_ptr(address + 5 + bytes_get32(p + 1));
}

// Whether stub holds record index's 16 bytes: push index; call gate;
// add esp, 4; ret pop.
inline bool test_stub_is(const uint8_t* stub, uint32_t index, void (*gate)(void), uint16_t pop) {
    uint8_t want[16] = {0x68, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0xC2, 0, 0};
    bytes_put32(want + 1, index);
    bytes_put32(want + 6, guest_address_of((const void*)gate) - (guest_address_of(stub) + 10));
    bytes_put16(want + 14, pop);
    return memcmp(stub, want, sizeof want) == 0;
}

// A gate frame as the gate builds it, with room for eight stack arguments.
struct test_gate_frame {
    uint32_t words[11 + 8] = {};
    gate_frame* f() { return (gate_frame*)words; }
};
inline test_gate_frame test_make_frame(uint32_t index, std::vector<uint32_t> args, uint32_t ecx = 0, uint32_t edx = 0,
                                       uint32_t caller = 0x401234) {
    test_gate_frame fr;
    gate_frame* g = fr.f();
    g->number = index;
    g->caller = caller;
    g->ecx = ecx;
    g->edx = edx;
    for (size_t i = 0; i < args.size() && i < 8; i++) fr.words[11 + i] = args[i];
    return fr;
}
