// The rate probe: snapshots of guest memory ranges at steps of the game's own
// time, written as full, delta or absent entries; and the pokes of the start.
#include "core/probe.h"

#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/patch.h"
#include "core/xbe.h"

// One open probe file and what it needs to write the next snapshot. Slot i of ranges, last_data,
// last_address and unreadable_logged belongs to the same range. last_data[i] holds the bytes last
// recorded for it and last_address[i] where they came from, with 0 meaning there is no copy to
// compare against.
struct rateprobe_writer {
    FILE* file;
    uint32_t interval;
    uint64_t next_boundary;           // past 2^32 in the last step of the clock
    uint32_t last_time;
    int written;                      // a snapshot exists
    int range_count;
    rateprobe_range ranges[RATEPROBE_MAX_RANGES];
    uint8_t* last_data[RATEPROBE_MAX_RANGES];
    uint32_t last_address[RATEPROBE_MAX_RANGES];
    int unreadable_logged[RATEPROBE_MAX_RANGES];
    uint32_t* delta;                  // {offset, dword} pairs
    uint32_t snapshots;
    uint64_t bytes;
};

// Set by probe_start and null while the probe is off; rateprobe_on_swap and rateprobe_counts
// accept null, so callers need no check of their own.
rateprobe_writer* rateprobe_active;

static int rateprobe_write(rateprobe_writer* w, const void* data, size_t size) {
    if (size && fwrite(data, 1, size, w->file) != size) return -1;
    w->bytes += size;
    return 0;
}

// Splits the value by shifts, so the file is little-endian: 0x12345678 goes out as 78 56 34 12.
static int rateprobe_write_u32(rateprobe_writer* w, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return rateprobe_write(w, b, 4);
}

// Also frees a half-built writer: calloc left the unset pointers null. The FILE is not closed
// here.
static void rateprobe_free(rateprobe_writer* w) {
    for (int i = 0; i < RATEPROBE_MAX_RANGES; i++) free(w->last_data[i]);
    free(w->delta);
    free(w);
}

rateprobe_writer* rateprobe_open(FILE* file, uint32_t interval, int sim60, const rateprobe_range* ranges, int count) {
    if (!file || interval == 0 || count < 0 || count > RATEPROBE_MAX_RANGES) return 0;
    rateprobe_writer* w = (rateprobe_writer*)calloc(1, sizeof *w);
    if (!w) return 0;
    w->file = file;
    w->interval = interval;
    w->range_count = count;
    uint32_t largest = 0;
    for (int i = 0; i < count; i++) {
        w->ranges[i] = ranges[i];
        // A zero-size range still gets one byte, because malloc(0) may return null and would look
        // like a failure.
        w->last_data[i] = (uint8_t*)malloc(ranges[i].size ? ranges[i].size : 1);
        if (!w->last_data[i]) {
            rateprobe_free(w);
            return 0;
        }
        if (ranges[i].size > largest) largest = ranges[i].size;
    }
    // An entry stores up to size / 8 + 1 pairs of 8 bytes, which is at most size + 8 bytes, so one
    // buffer sized for the largest range serves them all.
    w->delta = (uint32_t*)malloc((size_t)largest * 2 + 8);
    // The header is 20 bytes, followed by 16 for each range: with two ranges the first snapshot
    // starts at offset 52. The chain stops at the first failed write.
    int bad = !w->delta || rateprobe_write(w, "RPRB", 4) || rateprobe_write_u32(w, 1) ||
              rateprobe_write_u32(w, interval) || rateprobe_write_u32(w, sim60 ? 1 : 0) ||
              rateprobe_write_u32(w, (uint32_t)count);
    for (int i = 0; i < count && !bad; i++)
        bad = rateprobe_write_u32(w, ranges[i].address) || rateprobe_write_u32(w, ranges[i].size) ||
              rateprobe_write_u32(w, ranges[i].pointer) || rateprobe_write_u32(w, ranges[i].offset);
    if (bad || fflush(file) != 0) {
        fclose(file);
        rateprobe_free(w);
        return 0;
    }
    return w;
}

// An absent entry keeps the three-word head of the others (address, kind, length), all zero. Kind
// 1 is followed by that many bytes, kind 2 by that many pairs.
static int rateprobe_absent(rateprobe_writer* w) {
    return rateprobe_write_u32(w, 0) || rateprobe_write_u32(w, 0) || rateprobe_write_u32(w, 0);
}

// One range entry of a snapshot.
static int rateprobe_entry(rateprobe_writer* w, int i, rateprobe_read_fn read, void* user) {
    const rateprobe_range* r = &w->ranges[i];
    uint32_t address = r->address;
    // For a pointer range, address names the cell that holds the pointer. The cell is read again
    // at each snapshot, so the range follows its object: a cell holding 0x00100000 with offset
    // 0x40 gives 0x00100040.
    if (r->pointer) {
        const void* p = read(r->address, 4, user);
        uint32_t target = 0;
        if (p) memcpy(&target, p, 4);
        // A null pointer and an unreadable cell end the same way, with no message. The kept copy
        // stays, so a return to the same address can still be written as a delta.
        if (!target) return rateprobe_absent(w);
        address = target + r->offset;
    }
    const uint8_t* data = (const uint8_t*)read(address, r->size, user);
    if (!data) {
        if (!w->unreadable_logged[i]) {
            w->unreadable_logged[i] = 1;
            log_printf("[rateprobe] range %d at %08x+%x not readable: written as absent\n", i, address, r->size);
        }
        // Dropping the address makes the next readable snapshot of this range a full one.
        w->last_address[i] = 0;
        return rateprobe_absent(w);
    }
    uint8_t* last = w->last_data[i];
    if (w->last_address[i] == address && address != 0) {
        // One pass over the guest dwords: the kept copy becomes this
        // snapshot whatever kind of entry is written.
        uint32_t limit = r->size / 8, k = 0;
        for (uint32_t off = 0; off < r->size; off += 4) {
            uint32_t now, before;
            memcpy(&now, data + off, 4);
            memcpy(&before, last + off, 4);
            if (now == before) continue;
            memcpy(last + off, &now, 4);
            if (k <= limit) {
                w->delta[2 * k] = off;
                w->delta[2 * k + 1] = now;
            }
            // Counts past the limit too, since k then tells that the pairs are incomplete and a
            // full entry is due.
            k++;
        }
        // A delta is used only when its pairs take less room than the data. For 64 bytes, 7
        // changed dwords (56 bytes) make a delta and 8 make a full entry; no change at all gives a
        // delta with no pairs.
        if (k <= limit && 8 * k < r->size) {
            if (rateprobe_write_u32(w, address) || rateprobe_write_u32(w, 2) || rateprobe_write_u32(w, k)) return -1;
            for (uint32_t j = 0; j < 2 * k; j++)
                if (rateprobe_write_u32(w, w->delta[j])) return -1;
            return 0;
        }
    } else {
        memcpy(last, data, r->size);
        w->last_address[i] = address;
    }
    if (rateprobe_write_u32(w, address) || rateprobe_write_u32(w, 1) || rateprobe_write_u32(w, r->size)) return -1;
    return rateprobe_write(w, last, r->size);
}

// Returns 1 when a snapshot was written, 0 when none was due, -1 on a write error. One is due on
// the first call, on reaching the boundary, or when game time runs backwards.
int rateprobe_on_swap(rateprobe_writer* w, uint32_t swap, uint32_t game_time, rateprobe_read_fn read, void* user) {
    if (!w) return 0;
    if (w->written && w->last_time <= game_time && game_time < w->next_boundary) {
        w->last_time = game_time;
        return 0;
    }
    // The next multiple of the interval strictly after game_time: with interval 100, time 250
    // gives 300, so 299 is skipped and 300 is written. Steps jumped over are not made up for.
    w->next_boundary = (uint64_t)w->interval * (game_time / w->interval + 1);
    w->last_time = game_time;
    w->written = 1;
    if (rateprobe_write(w, "SNAP", 4) || rateprobe_write_u32(w, swap) || rateprobe_write_u32(w, game_time) ||
        rateprobe_write_u32(w, (uint32_t)w->range_count))
        return -1;
    for (int i = 0; i < w->range_count; i++)
        if (rateprobe_entry(w, i, read, user)) return -1;
    // Flushed each time, so a finished snapshot does not wait in the stdio buffer if the process
    // dies.
    if (fflush(w->file) != 0) return -1;
    w->snapshots++;
    return 1;
}

void rateprobe_counts(const rateprobe_writer* w, uint32_t* snapshots, uint64_t* bytes) {
    *snapshots = w ? w->snapshots : 0;
    *bytes = w ? w->bytes : 0;
}

// The reader for live guest memory. Length 0 is refused first, as address + length - 1 would
// otherwise name the byte before the range.
const void* rateprobe_guest_read(uint32_t address, uint32_t length, void*) {
    if (length == 0 || !guest_range_fits(address, length)) return 0;
    if (!mem_is_guest_address(address) || !mem_is_guest_address(address + length - 1)) return 0;
    if (!host_probe_readable(address, length)) return 0;
    return (const void*)(uintptr_t)address;
}

// Returns 0 when the probe is off or started, 2 when its file cannot be opened or written. The
// options must be set before this runs.
int probe_start(const load_xbe* xbe, int sim60_on) {
    const rateprobe_config* c = &options_get()->rate_probe;
    if (!c->file[0]) return 0;
    rateprobe_range ranges[RATEPROBE_MAX_RANGES];
    int n = 0;
    for (uint32_t i = 0; i < xbe->section_count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        if (strcmp(s->name, ".data") == 0 && s->virtual_address % 4 == 0 && s->virtual_size >= 4) {
            // The size is rounded down to whole dwords, which the delta pass steps by: 0x1237
            // becomes 0x1234. This range comes ahead of the configured ones.
            ranges[n++] = rateprobe_range{s->virtual_address, s->virtual_size & ~3u, 0, 0};
            break;
        }
    }
    for (int i = 0; i < c->range_count; i++) ranges[n++] = c->ranges[i];
    FILE* f = fopen(c->file, "wbe");
    if (!f) {
        log_perror(c->file);
        return 2;
    }
    rateprobe_active = rateprobe_open(f, c->interval, sim60_on, ranges, n);
    if (!rateprobe_active) {
        log_fprintf(stderr, "--rate-probe: cannot write %s\n", c->file);
        return 2;
    }
    // An item takes at most 29 characters (three 8-digit numbers and 5 of punctuation), so 32 per
    // range is enough.
    char list[RATEPROBE_MAX_RANGES * 32 + 1] = "";
    size_t len = 0;
    for (int i = 0; i < n; i++) {
        const rateprobe_range* r = &ranges[i];
        len += (size_t)(r->pointer ? snprintf(list + len, sizeof list - len, " [%08x]+%x+%x", r->address, r->offset, r->size)
                                   : snprintf(list + len, sizeof list - len, " %08x+%x", r->address, r->size));
    }
    log_printf("[rateprobe] %s: every %u ms of game time, %d ranges:%s%s\n", c->file, c->interval, n, list,
               sim60_on ? " (sim60)" : "");
    return 0;
}

// The target is passed apart from the record's own address, so the bytes can go to another buffer.
// Without expected bytes, null turns the comparison off.
int poke_apply(const poke_record* r, uint8_t* at) {
    return patch_replace((uintptr_t)at, r->has_expect ? r->expect : 0, r->bytes, r->count);
}

// Applies the pokes in order and stops with 2 at the first that fails; those before it stay in
// place.
int poke_apply_all(void) {
    const rateprobe_config* c = &options_get()->rate_probe;
    for (int i = 0; i < c->poke_count; i++) {
        const poke_record* r = &c->pokes[i];
        // Has to come before poke_apply, which copies without asking whether the target is mapped
        // or writable.
        if (!patch_writable(r->address, r->count)) {
            log_printf("[poke] %08x+%u %s\n", r->address, r->count, "NOT applied: not in writable guest memory");
            return 2;
        }
        int rc = poke_apply(r, (uint8_t*)(uintptr_t)r->address);
        log_printf("[poke] %08x+%u %s\n", r->address, r->count, rc == 0 ? "applied" : "NOT applied: original bytes differ");
        if (rc != 0) return 2;
    }
    return 0;
}
