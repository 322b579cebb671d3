// Drives the rate-probe writer over a fake guest memory and records, for an
// outside decoder, every call with the whole memory as it was at that call.
//
//   probe_driver OUT.rprb TRUTH.bin
//
// TRUTH: "TRTH", interval, sim60, range count, the ranges {address, size,
// pointer, offset}, memory base, memory size, call count; then per call:
// swap, game time, result (i32), unreadable window [lo, hi), the memory.
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include "core/probe.h"

namespace {

const uint32_t BASE = 0x100000, SIZE = 0x4000;
uint8_t memory[SIZE];
uint32_t unreadable_lo, unreadable_hi;   // reads touching this window fail
uint32_t seed = 12345;

uint32_t next_random() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

const void* fake_read(uint32_t address, uint32_t length, void*) {
    uint64_t end = (uint64_t)address + length;
    if (address < BASE || end > BASE + SIZE) return nullptr;
    if (address < unreadable_hi && end > unreadable_lo) return nullptr;
    return memory + (address - BASE);
}

void put32(uint32_t address, uint32_t v) { memcpy(memory + (address - BASE), &v, 4); }

void w32(FILE* f, uint32_t v) { fwrite(&v, 4, 1, f); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const rateprobe_range ranges[] = {
        {BASE + 0x000, 256, 0, 0},    // a few dwords change: deltas
        {BASE + 0x400, 64, 0, 0},     // never changes: deltas with no entries
        {BASE + 0x800, 32, 1, 8},     // behind a pointer that moves and becomes null
        {BASE + SIZE - 16, 32, 0, 0}, // runs off the end: always absent
        {BASE + 0x3000, 16, 0, 0},    // most of it changes: full entries
        {BASE + 0x3100, 4, 0, 0},     // one dword
        {BASE + 0x2000, 64, 0, 0},    // made unreadable for a while
    };
    const int count = sizeof ranges / sizeof ranges[0];
    const uint32_t interval = 50;
    for (uint32_t i = 0; i < SIZE; i++) memory[i] = (uint8_t)next_random();
    put32(BASE + 0x800, BASE + 0x1000);

    FILE* out = fopen(argv[1], "wb");
    FILE* truth = fopen(argv[2], "wb");
    if (!out || !truth) return 2;
    rateprobe_writer* w = rateprobe_open(out, interval, 1, ranges, count);
    if (!w) return 3;

    // Game time: mostly forward in steps below and above the interval, with
    // repeats, two jumps back (new levels) and a stretch of equal times.
    const int calls = 160;
    fwrite("TRTH", 4, 1, truth);
    w32(truth, interval);
    w32(truth, 1);
    w32(truth, count);
    for (const auto& r : ranges) {
        w32(truth, r.address);
        w32(truth, r.size);
        w32(truth, r.pointer);
        w32(truth, r.offset);
    }
    w32(truth, BASE);
    w32(truth, SIZE);
    w32(truth, calls);
    uint32_t time = 1000;
    for (int call = 0; call < calls; call++) {
        if (call == 60) time = 200;            // back: a new level
        else if (call == 100) time -= 1;       // back by one millisecond
        else if (call >= 120 && call < 125) {} // the same time again
        else time += next_random() % 40;
        // Changes: a few dwords of range 0, most of range 4, the pointer.
        for (int k = next_random() % 3; k > 0; k--) put32(BASE + 4 * (next_random() % 64), next_random());
        if (call % 3 == 0)
            for (int k = 0; k < 4; k++)
                if (next_random() % 4) put32(BASE + 0x3000 + 4 * k, next_random());
        if (call % 7 == 0) memory[0x3100 + next_random() % 4] ^= 0x5A;
        if (call == 30) put32(BASE + 0x800, BASE + 0x2800);
        if (call == 40) put32(BASE + 0x800, 0);
        if (call == 50) put32(BASE + 0x800, BASE + 0x1000);
        if (call % 5 == 0) put32(BASE + 0x1000 + 8 + 4 * (next_random() % 8), next_random());
        if (call % 4 == 0) put32(BASE + 0x2000 + 4 * (next_random() % 16), next_random());
        unreadable_lo = unreadable_hi = 0;
        if (call >= 70 && call < 90) {
            unreadable_lo = BASE + 0x2000 + 60;
            unreadable_hi = BASE + 0x2000 + 61;
        }
        int result = rateprobe_on_swap(w, (uint32_t)call + 1, time, fake_read, nullptr);
        w32(truth, (uint32_t)call + 1);
        w32(truth, time);
        w32(truth, (uint32_t)result);
        w32(truth, unreadable_lo);
        w32(truth, unreadable_hi);
        fwrite(memory, 1, SIZE, truth);
    }
    uint32_t snapshots;
    uint64_t bytes;
    rateprobe_counts(w, &snapshots, &bytes);
    printf("%u snapshots, %llu bytes\n", snapshots, (unsigned long long)bytes);
    fclose(truth);
    return fclose(out) == 0 ? 0 : 4;
}
