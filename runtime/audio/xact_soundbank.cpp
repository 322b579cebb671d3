// XACT sound banks (see xact_soundbank.h).
//
// Every read goes through sdbk_fits first: an offset taken from the file,
// plus whatever is added to it, is summed in 64 bits and compared with the
// image's size, so a record that would wrap past 4 GB is outside like any
// other.
#include "audio/xact_soundbank.h"

#include <string.h>

#include "audio/wavebank.h"   // xact_format_error
#include "core/guest.h"

// Turns a sound bank image in memory into checked offsets and counts, then answers queries about
// its cues. Parsing copies nothing, so the image must outlive the bank. Cue records follow the
// header and entry records follow the cues; a cue names an entry, and the entry leads to its waves
// directly, through a variation table or through tracks of events. Picking waves draws from the
// caller's random state, while reading properties walks the same records without drawing. Controls
// are found by entry number and lead to curves, which are evaluated separately.
enum : uint32_t {
    SDBK_HEADER = 56,
    SDBK_CUE = 20,
    SDBK_ENTRY = 20,
    SDBK_NAME = 16,
    SDBK_3D = 40,
    SDBK_CONTROL = 24,
    SDBK_CURVE = 24,
    SDBK_EVENT_HEAD = 8,    // what an event must hold to be stepped over
    SDBK_EVENT = 12,        // what a wave event must hold
    SDBK_VARIATION = 8,     // a record of a variation table
    SDBK_FLAG_3D = 1,
    SDBK_FLAG_SINGLE = 8,
    SDBK_FLAG_VARIATIONS = 16,
    SDBK_CUE_CHOOSES = 0x8000,
};

// The first test keeps the subtraction from wrapping. With a size of 100, offset 96 admits 4 bytes
// but not 5, and offset 100 admits only an empty range.
static bool sdbk_fits(const xact_sound_bank* b, uint64_t offset, uint64_t bytes) {
    return offset <= b->size && bytes <= b->size - offset;
}

// These readers check nothing themselves; the range must have been tested before, by sdbk_fits or
// by the parse.
static uint16_t sdbk_u16(const xact_sound_bank* b, uint64_t at) { return bytes_get16(b->image + at); }
static uint32_t sdbk_u32(const xact_sound_bank* b, uint64_t at) { return bytes_get32(b->image + at); }
static float sdbk_f32(const xact_sound_bank* b, uint64_t at) {
    uint32_t v = sdbk_u32(b, at);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

static uint64_t sdbk_cue(uint32_t cue) { return SDBK_HEADER + (uint64_t)SDBK_CUE * cue; }
// Entries begin right after the last cue: with 3 cues, entry 1 lies at 56 + 60 + 20 = 136.
static uint64_t sdbk_entry(const xact_sound_bank* b, uint32_t entry) {
    return SDBK_HEADER + (uint64_t)SDBK_CUE * b->cue_count + (uint64_t)SDBK_ENTRY * entry;
}

int xact_parse_sound_bank(const uint8_t* image, size_t size, xact_sound_bank* bank, char* error, size_t error_size) {
    // Cleared first, so a refused image leaves a null image pointer, which picking and properties
    // both turn down.
    memset(bank, 0, sizeof *bank);
    if (!image || size < SDBK_HEADER || memcmp(image, "SDBK", 4) != 0) {
        xact_format_error(error, error_size, "not a sound bank (no SDBK)");
        return -1;
    }
    const uint32_t version = bytes_get16(image + 4);
    if (version < 9 || version > 11) {
        xact_format_error(error, error_size, "unsupported sound bank version %u", version);
        return -1;
    }
    bank->image = image;
    bank->size = size;
    bank->name_table = bytes_get32(image + 8);
    bank->table_3d = bytes_get32(image + 16);
    bank->entry_count = bytes_get16(image + 28);
    bank->cue_count = bytes_get16(image + 30);
    bank->name_count = bytes_get16(image + 34);
    // The adjacent cue and entry tables are checked as one block. This lets later code read any
    // cue or entry whose index is below its count without another range check. The 3D table is not
    // covered here; its records are checked when used.
    if (!sdbk_fits(bank, SDBK_HEADER, (uint64_t)SDBK_CUE * bank->cue_count + (uint64_t)SDBK_ENTRY * bank->entry_count) ||
        !sdbk_fits(bank, bank->name_table, (uint64_t)SDBK_NAME * bank->name_count)) {
        memset(bank, 0, sizeof *bank);
        xact_format_error(error, error_size, "sound bank tables out of range");
        return -1;
    }
    const uint32_t controls = bytes_get32(image + 20), control_count = bytes_get16(image + 32);
    // Controls are optional: if any of these conditions fails, the count stays 0 and the bank
    // still parses, just without controls.
    if (version == 11 && controls >= SDBK_HEADER && control_count > 0 &&
        sdbk_fits(bank, controls, (uint64_t)SDBK_CONTROL * control_count)) {
        bank->control_table = controls;
        bank->control_count = control_count;
        bank->controls_sorted = 1;
        // Equal neighbours count as sorted, because one entry may own several records. The flag
        // later selects binary or linear search.
        for (uint32_t i = 1; i < control_count && bank->controls_sorted; i++)
            bank->controls_sorted = sdbk_u16(bank, controls + (uint64_t)SDBK_CONTROL * i) >=
                                    sdbk_u16(bank, controls + (uint64_t)SDBK_CONTROL * (i - 1));
    }
    return 0;
}

// The state wraps modulo 2^32 and its upper 16 bits make the choice, so n must not be 0. From
// state 1 the next state is 1103527590, whose upper half is 16838; with n = 5 the choice is 3.
uint32_t xact_random_choice(uint32_t* state, uint32_t n) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) % n;
}

// A variation table of records of 8 bytes from offset + 4 whose count is
// `count`: whether it lies in the image with at least one record.
static bool sdbk_variations_fit(const xact_sound_bank* b, uint64_t table, uint32_t count) {
    // Refusing an empty table also keeps a zero divisor out of xact_random_choice.
    return count >= 1 && sdbk_fits(b, table + 4, (uint64_t)SDBK_VARIATION * count);
}

// A wave variation table at `table`: its record count (bits 0-12 of its
// first word), 0 when the word or the records do not lie in the image.
static uint32_t sdbk_wave_variations(const xact_sound_bank* b, uint64_t table) {
    if (!sdbk_fits(b, table, 4)) return 0;
    uint32_t count = sdbk_u32(b, table) & 0x1FFF;
    return sdbk_variations_fit(b, table, count) ? count : 0;
}

// One wave of a wave variation table chosen at random (count records).
static xact_cue_wave sdbk_chosen_wave(const xact_sound_bank* b, uint64_t table, uint32_t count, uint32_t* state) {
    uint64_t rec = table + 4 + (uint64_t)SDBK_VARIATION * xact_random_choice(state, count);
    // The record stores the wave first and the bank name index second, the reverse of the result's
    // order. The loop count is left 0 for the caller to fill in.
    return {sdbk_u16(b, rec + 2), sdbk_u16(b, rec), 0};
}

// Appends the waves of the entry's tracks: events that cannot be read whole
// or name nothing are passed over; a track ends at an event outside the image.
static void sdbk_track_waves(const xact_sound_bank* b, uint64_t entry, uint32_t* state, xact_cue_resolution* out) {
    const uint64_t tracks = sdbk_u32(b, entry);   // the caller saw the table in the image
    const uint32_t track_count = b->image[entry + 8];
    for (uint32_t t = 0; t < track_count; t++) {
        // The low byte is the event count and the upper 24 bits the offset of the first event:
        // 0x00012C02 means 2 events starting at 300.
        const uint32_t word = sdbk_u32(b, tracks + 4ull * t);
        uint64_t event = word >> 8;
        for (uint32_t k = 0; k < (word & 0xFF); k++) {
            if (!sdbk_fits(b, event, SDBK_EVENT_HEAD)) break;
            const uint8_t* p = b->image + event;
            // The step is at least 8 bytes even when p[4] is 0, so the walk always moves forward.
            const uint64_t next = event + p[4] + SDBK_EVENT_HEAD;
            const bool wave_event = (p[0] == 0 || p[0] == 1) && sdbk_fits(b, event, SDBK_EVENT);
            // Once the output is full, further events are stepped over without drawing from the
            // random state.
            if (wave_event && out->wave_count < XACT_CUE_WAVES) {
                const uint16_t loops = bytes_get16(p + 6);
                xact_cue_wave w = {bytes_get16(p + 10), bytes_get16(p + 8), 0};
                bool have = true;
                // With this bit set, the four bytes at p + 8 are the offset of a variation table,
                // so the wave and name just read from them are replaced. An unusable table drops
                // this event only.
                if (p[5] & 4) {
                    const uint64_t table = bytes_get32(p + 8);
                    const uint32_t count = sdbk_wave_variations(b, table);
                    have = count > 0;
                    if (have) w = sdbk_chosen_wave(b, table, count, state);
                }
                if (have) {
                    // Set after the choice, since a chosen wave comes back with 0 loops. 0xFFFF
                    // becomes -1; other counts are kept.
                    w.loops = loops == 0xFFFF ? -1 : loops;
                    out->waves[out->wave_count++] = w;
                }
            }
            event = next;
        }
    }
}

// Returns -1 when the cue, its entry or a needed table cannot be read; out may by then be partly
// filled, so the result must be tested first. Success can still mean no waves, when the tracks
// yield none.
int xact_pick_waves(const xact_sound_bank* b, uint32_t cue, uint32_t* state, xact_cue_resolution* out) {
    memset(out, 0, sizeof *out);
    out->entry_byte9 = 255;
    if (!b->image || cue >= b->cue_count) return -1;
    uint32_t entry = sdbk_u16(b, sdbk_cue(cue) + 2);
    // The top bit means the cue has no fixed entry: the word at offset 8 of the cue leads to a
    // table from which one is drawn.
    if (entry & SDBK_CUE_CHOOSES) {
        const uint64_t table = sdbk_u32(b, sdbk_cue(cue) + 8);
        if (!sdbk_fits(b, table, 1)) return -1;
        const uint32_t count = b->image[table];
        if (!sdbk_variations_fit(b, table, count)) return -1;
        entry = sdbk_u16(b, table + 4 + (uint64_t)SDBK_VARIATION * xact_random_choice(state, count));
        // A drawn entry may not itself ask for a choice, so the lookup is at most one level deep.
        if (entry & SDBK_CUE_CHOOSES) return -1;
    }
    if (entry >= b->entry_count) return -1;
    const uint64_t e = sdbk_entry(b, entry);
    const uint8_t* p = b->image + e;
    const uint8_t flags = p[11];
    out->entry = entry;
    // The low 9 bits count steps of 16, giving 0 down to -8176; a word of 0x0E05 holds 5 there and
    // gives -80.
    out->volume = -16 * (int32_t)(bytes_get16(p + 4) & 0x1FF);
    out->entry_byte9 = p[9];
    if (flags & SDBK_FLAG_3D) {
        const uint64_t rec = b->table_3d + (uint64_t)SDBK_3D * bytes_get16(p + 12);
        // A 3D record outside the image does not fail the cue; it resolves as not 3D, with both
        // distances 0.
        if (sdbk_fits(b, rec, SDBK_3D)) {
            out->is_3d = 1;
            out->min_distance = sdbk_f32(b, rec + 8);
            out->max_distance = sdbk_f32(b, rec + 12);
        }
    }
    if (flags & SDBK_FLAG_SINGLE) {
        out->waves[0] = {bytes_get16(p + 2), bytes_get16(p), 0};
        out->wave_count = 1;
    } else if (flags & SDBK_FLAG_VARIATIONS) {
        const uint64_t table = bytes_get32(p);
        const uint32_t count = sdbk_wave_variations(b, table);
        if (count == 0) return -1;
        out->waves[0] = sdbk_chosen_wave(b, table, count, state);
        out->wave_count = 1;
    } else {
        // The whole track table is checked here because sdbk_track_waves reads its words
        // unchecked. Three tracks need 12 bytes.
        if (!sdbk_fits(b, bytes_get32(p), 4ull * p[8])) return -1;
        sdbk_track_waves(b, e, state, out);
    }
    return 0;
}

// ---- controls and curves ----

static uint32_t sdbk_control_entry(const xact_sound_bank* b, uint32_t record) {
    return sdbk_u16(b, b->control_table + (uint64_t)SDBK_CONTROL * record);
}

// Returns the length of the run of adjacent records for this entry and puts the run's start in
// first, which may be null. With no match, first is 0, so only the count tells a match at record 0
// from none.
uint32_t xact_find_cue_controls(const xact_sound_bank* b, uint32_t entry, uint32_t* first) {
    if (first) *first = 0;
    if (entry >= 0x10000 || b->control_count == 0) return 0;
    uint32_t at = b->control_count;
    if (b->controls_sorted) {
        uint32_t lo = 0, hi = b->control_count;
        // Finds the first record not below entry, so the whole run of equals is counted
        // afterwards. For keys 2, 5, 5, 9 and entry 5, hi drops to 2 and then 1, lo rises to 1,
        // and the count is 2. A missing entry stops at a larger key or the end and counts 0.
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (sdbk_control_entry(b, mid) < entry) lo = mid + 1;
            else hi = mid;
        }
        at = lo;
    } else {
        for (uint32_t i = 0; i < b->control_count && at == b->control_count; i++)
            if (sdbk_control_entry(b, i) == entry) at = i;
    }
    uint32_t n = 0;
    while (at + n < b->control_count && sdbk_control_entry(b, at + n) == entry) n++;
    if (first && n) *first = at;
    return n;
}

int xact_cue_control(const xact_sound_bank* b, uint32_t record, xact_cue_control_info* out) {
    // This test is enough for reading the record, as the parse accepted the control table as a
    // whole. The curve offset is only copied here; xact_control_curve checks it.
    if (record >= b->control_count) return -1;
    const uint8_t* p = b->image + b->control_table + (uint64_t)SDBK_CONTROL * record;
    memcpy(out->name, p + 8, XACT_CONTROL_NAME);
    // The name may fill its field without a zero, so the terminator is added here.
    out->name[XACT_CONTROL_NAME] = 0;
    out->curve_count = p[3];
    out->curve_offset = bytes_get32(p + 4);
    return 0;
}

int xact_control_curve(const xact_sound_bank* b, const xact_cue_control_info* control, uint32_t index, xact_curve* out) {
    if (index >= control->curve_count) return -1;
    const uint64_t at = control->curve_offset + (uint64_t)SDBK_CURVE * index;
    if (!sdbk_fits(b, at, SDBK_CURVE)) return -1;
    const uint8_t* p = b->image + at;
    out->type = bytes_get16(p + 2);
    for (int i = 0; i < 4; i++) {
        // Four x, y pairs fill bytes 4 to 19 of the record; x is unsigned and y signed.
        out->x[i] = bytes_get16(p + 4 + 4 * i);
        out->y[i] = (int16_t)bytes_get16(p + 6 + 4 * i);
    }
    return 0;
}

int16_t xact_eval_curve(const xact_curve* c, float value) {
    // Puts the value on the scale of the 16-bit x points: 0.5 becomes 32768, while 1.0 becomes
    // 65536, beyond any x, and so gives the last y.
    const float scaled = value * 65536.0f;
    // A magnitude of 2^31 or more (and a NaN) gives -2^31, as the console's
    // truncating conversion does.
    const int64_t v = scaled > -2147483648.0f && scaled < 2147483648.0f ? (int64_t)scaled : INT32_MIN;
    if (v <= c->x[0]) return c->y[0];
    if (v >= c->x[3]) return c->y[3];
    // The tests up to here guarantee xa <= v < xb for the chosen segment, so the divisor is
    // positive even when points coincide. Between (16384, -600) and (32768, 0), v = 24576 gives
    // -600 + 600 * 8192 / 16384 = -300.
    const int s = v < c->x[1] ? 0 : v < c->x[2] ? 1 : 2;
    const int64_t xa = c->x[s], xb = c->x[s + 1], ya = c->y[s], yb = c->y[s + 1];
    return (int16_t)(ya + (yb - ya) * (v - xa) / (xb - xa));
}

// An index out of range gives an empty string. A full 16-byte name still gets its terminator,
// hence the 17 bytes.
void xact_wave_bank_name(const xact_sound_bank* b, uint32_t index, char out[17]) {
    out[0] = 0;
    if (index >= b->name_count) return;
    memcpy(out, b->image + b->name_table + (uint64_t)SDBK_NAME * index, SDBK_NAME);
    out[SDBK_NAME] = 0;
}

// ---- cue properties ----

struct sdbk_wave_list {
    uint32_t name, wave;     // the first wave; wave 0xFFFF: none yet
    bool mixed;
    int32_t longest;
};

static void sdbk_consider(sdbk_wave_list* l, uint32_t name, uint32_t wave, xact_wave_length_fn length, void* user) {
    // 0xFFFF marks a wave that could not be read; it must neither become the first wave nor be
    // asked for its length.
    if (wave == 0xFFFF) return;
    if (l->wave == 0xFFFF) {
        l->name = name;
        l->wave = wave;
    } else if (l->name != name || l->wave != wave) {
        l->mixed = true;
    }
    // Without a length callback the longest stays 0; a length of -1 is ignored.
    if (length) {
        int32_t ms = length(user, name, wave);
        if (ms != -1 && ms > l->longest) l->longest = ms;
    }
}

// The current record of a wave variation table (bits 17-29 of its first
// word), when it lies in the image and, with check_count, below the count.
static bool sdbk_current_wave(const xact_sound_bank* b, uint64_t table, bool check_count, uint32_t* name,
                              uint32_t* wave) {
    if (!sdbk_fits(b, table, 4)) return false;
    const uint32_t word = sdbk_u32(b, table);
    // A first word of 0x00040003 has current record 2 of 3, found at table + 20.
    const uint32_t current = word >> 17 & 0x1FFF;
    const uint64_t rec = table + 4 + (uint64_t)SDBK_VARIATION * current;
    // On failure name and wave keep their old values, so the caller must not use them as a result.
    if ((check_count && current >= (word & 0x1FFF)) || !sdbk_fits(b, rec, SDBK_VARIATION)) return false;
    *wave = sdbk_u16(b, rec);
    *name = sdbk_u16(b, rec + 2);
    return true;
}

int xact_cue_properties(const xact_sound_bank* b, uint32_t cue, xact_wave_length_fn length, void* user,
                        int32_t out[XACT_CUE_PROPERTY_SLOTS]) {
    // Slots that no later step fills stay 0, among them the 3D ones of an entry without a 3D
    // record.
    memset(out, 0, sizeof(int32_t) * XACT_CUE_PROPERTY_SLOTS);
    if (!b->image || cue >= b->cue_count) return -1;
    const uint32_t entry = sdbk_u16(b, sdbk_cue(cue) + 2);
    if (entry >= b->entry_count) return -1;
    const uint64_t e = sdbk_entry(b, entry);
    const uint8_t* p = b->image + e;
    const uint8_t flags = p[11];
    const uint16_t attenuation = bytes_get16(p + 4);
    out[0] = flags & SDBK_FLAG_3D ? 1 : 0;
    out[1] = p[14];
    out[2] = -16 * (attenuation & 0x1FF);
    out[3] = (int16_t)bytes_get16(p + 6);
    out[4] = p[9];
    out[5] = p[10];
    out[6] = (int16_t)bytes_get16(p + 16);
    // One word feeds two slots: 0x001D gives 5 from its low three bits and 3 from the rest.
    out[7] = bytes_get16(p + 18) & 7;
    out[8] = bytes_get16(p + 18) >> 3;
    out[10] = p[8];
    out[11] = (int32_t)entry;
    out[14] = -256 * p[15];
    // The upper 7 bits of the word behind slot 2, in steps of 50: 0x0E05 holds 7 there and gives
    // -350.
    out[15] = -50 * (attenuation >> 9);
    if (flags & SDBK_FLAG_3D) {
        const uint64_t rec = b->table_3d + (uint64_t)SDBK_3D * bytes_get16(p + 12);
        // Slot 0 reports the flag alone; if the record lies outside the image, slots 16 to 24 stay
        // 0.
        if (sdbk_fits(b, rec, SDBK_3D)) {
            const uint8_t* r = b->image + rec;
            out[16] = bytes_get16(r);
            out[17] = bytes_get16(r + 2);
            out[18] = (int16_t)bytes_get16(r + 4);
            out[19] = r[28];
            for (int i = 0; i < 5; i++) out[20 + i] = (int32_t)bytes_get32(r + 8 + 4 * i);
        }
    }

    sdbk_wave_list waves = {0, 0xFFFF, false, 0};
    uint32_t name, wave;
    if (flags & SDBK_FLAG_VARIATIONS) {
        if (sdbk_current_wave(b, bytes_get32(p), true, &name, &wave)) sdbk_consider(&waves, name, wave, length, user);
    } else if (flags & SDBK_FLAG_SINGLE) {
        sdbk_consider(&waves, bytes_get16(p + 2), bytes_get16(p), length, user);
    } else {
        const uint64_t tracks = bytes_get32(p);
        for (uint32_t t = 0; t < p[8]; t++) {
            // Each table word is checked on its own, so an unreadable one skips its track and does
            // not fail the call.
            if (!sdbk_fits(b, tracks + 4ull * t, 4)) continue;
            const uint32_t word = sdbk_u32(b, tracks + 4ull * t);
            uint64_t event = word >> 8;
            for (uint32_t k = 0; k < (word & 0xFF); k++) {
                if (!sdbk_fits(b, event, SDBK_EVENT)) break;
                const uint8_t* ev = b->image + event;
                if (ev[0] != 0 && ev[0] != 1) {
                    event += ev[4] + SDBK_EVENT_HEAD;
                    continue;
                }
                const int32_t loops = bytes_get16(ev + 6);
                // Keeps the highest loop count over the tracks; 0xFFFF is not converted here and
                // counts as 65535.
                if (loops > out[9]) out[9] = loops;
                name = bytes_get16(ev + 10);
                wave = bytes_get16(ev + 8);
                // For a table event, name and wave hold the halves of the table's offset at first.
                // If the current record cannot be read, 0xFFFF makes sdbk_consider ignore them.
                if ((ev[5] & 4) && !sdbk_current_wave(b, bytes_get32(ev + 8), false, &name, &wave)) wave = 0xFFFF;
                sdbk_consider(&waves, name, wave, length, user);
                // Only the first wave event of a track counts, so a track adds at most one wave.
                break;
            }
        }
    }
    // A wave number appears only when all considered waves are the same one; differing waves and
    // no wave at all both give 0xFFFF.
    out[12] = waves.mixed ? 0xFFFF : (int32_t)waves.wave;
    out[13] = waves.longest;
    return 0;
}
