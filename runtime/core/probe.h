// Rate probe (snapshots of guest memory per step of game time) and pokes
// (bytes written into the game at start).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum {
    RATEPROBE_MAX_OPTION_RANGES = 47,   // --rate-probe-range values
    RATEPROBE_MAX_RANGES = 48,          // with the XBE's .data section ahead of them
    POKE_MAX = 64,
    POKE_MAX_BYTES = 32,
    RATEPROBE_PATH_MAX = 511,
};

struct rateprobe_range {
    uint32_t address;   // for a pointer range: where the pointer is
    uint32_t size;
    uint32_t pointer;   // 0 or 1
    uint32_t offset;    // added to the pointer's value
};

struct poke_record {
    uint32_t address;
    uint32_t count;     // 1-32
    uint8_t bytes[POKE_MAX_BYTES];
    uint8_t expect[POKE_MAX_BYTES];
    uint32_t has_expect;
};

// What --rate-probe, --rate-probe-range and --poke ask for.
struct rateprobe_config {
    char file[RATEPROBE_PATH_MAX + 1];   // empty: no probe
    uint32_t interval;                   // ms of game time, 1-60000
    rateprobe_range ranges[RATEPROBE_MAX_OPTION_RANGES];
    int range_count;
    poke_record pokes[POKE_MAX];
    int poke_count;
};

void rateprobe_config_reset(rateprobe_config* config);
// 0 for a word that is not its own; -1 for a missing or malformed value or a
// limit exceeded; 1 when it took the value (*index then names the value).
int rateprobe_parse_option(int argc, char** argv, int* index, rateprobe_config* config);
int rateprobe_parse_range(const char* text, rateprobe_range* out);   // 0 or -1
int poke_parse(const char* text, poke_record* out);                  // 0 or -1
