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

// ---- rate-probe writer ----

// Readable guest bytes at [address, address + length), or null.
typedef const void* (*rateprobe_read_fn)(uint32_t address, uint32_t length, void* user);

struct rateprobe_writer;

// The writer the start sequence made, or null; D3DDevice_Swap feeds it.
extern rateprobe_writer* rateprobe_active;

// Null for more than 48 ranges, an interval of 0 or no file; otherwise writes
// the header. A failed write or flush closes the file and gives null.
rateprobe_writer* rateprobe_open(FILE* file, uint32_t interval, int sim60, const rateprobe_range* ranges, int count);
// 0 when no snapshot was due (or no writer), 1 after one, -1 on a write error.
int rateprobe_on_swap(rateprobe_writer* writer, uint32_t swap, uint32_t game_time, rateprobe_read_fn read, void* user);
void rateprobe_counts(const rateprobe_writer* writer, uint32_t* snapshots, uint64_t* bytes);
// A read function over guest memory that hands out a range only when all of
// it lies in readable guest mappings.
const void* rateprobe_guest_read(uint32_t address, uint32_t length, void* user);

struct load_xbe;
// Start: the XBE's .data section and the option ranges, the file, the header
// and the summary line. 0, or 2 when the file cannot be written.
int probe_start(const load_xbe* xbe, int sim60_on);

// ---- pokes ----

// -1 and nothing written when expected bytes differ from those at `at`;
// else the bytes are copied there: 0.
int poke_apply(const poke_record* record, uint8_t* at);
// Start: every --poke in order, each logged; 2 at the first one not applied.
int poke_apply_all(void);
