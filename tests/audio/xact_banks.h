// Builders of XACT banks for the tests, written from the bank formats: wave
// banks ("WBND": header, bank block, entry table, wave data) and sound banks
// ("SDBK": header, cues, entries, then the tables they point at), and an
// encoder of 16-bit samples into Xbox ADPCM blocks. Used by the unit tests,
// the fuzzer's seeds and the tool that writes the banks a title ships.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// Assembles bank images as byte vectors that grow on demand: the put helpers extend the vector
// with zeros before writing, so a field nobody sets reads as 0. Numbers are copied in the host's
// byte order. A caller fills a `bank_image` or `sound_bank_image` and calls `build()`, which
// leaves the description unchanged and returns a fresh image. `tone` makes samples, and
// `pcm16_bytes` or `adpcm_encode_mono` turns them into the bytes `add_wave` takes. A sound bank
// refers to waves only by bank and wave index, and nothing here checks that they exist.
inline void put8(std::vector<uint8_t>& v, size_t at, uint8_t x) {
    if (v.size() < at + 1) v.resize(at + 1);
    v[at] = x;
}
inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    if (v.size() < at + 2) v.resize(at + 2);
    memcpy(&v[at], &x, 2);
}
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (v.size() < at + 4) v.resize(at + 4);
    memcpy(&v[at], &x, 4);
}
// Reading past the end gives 0 rather than an error, so a 0 may also mean the image is too short.
inline uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    uint32_t x = 0;
    if (at + 4 <= v.size()) memcpy(&x, &v[at], 4);
    return x;
}
inline void putf(std::vector<uint8_t>& v, size_t at, float x) {
    uint32_t bits;
    memcpy(&bits, &x, 4);
    put32(v, at, bits);
}

// ---- wave banks ----

inline uint32_t format_word(int format, int channels, uint32_t rate, bool bits16) {
    // Format sits in bits 0-1, channels from bit 2, rate from bit 5, the 16-bit flag in bit 31.
    // Nothing is masked, so a format above 3 would spill into the channels. PCM, mono, 48000 Hz,
    // 16 bits: 4 | 0x177000 | 0x80000000 = 0x80177004.
    return (uint32_t)format | (uint32_t)channels << 2 | rate << 5 | (bits16 ? 0x80000000u : 0);
}

// `play_offset` counts from the start of the wave data, not of the image, so it stays right when
// the entry table grows.
struct wave_spec {
    uint32_t word;
    uint32_t play_offset, play_length, loop_start, loop_length;
};

// A well-formed image: header, bank block at `block`, entry table at
// `table` with `stride`, the wave data behind it.
struct bank_image {
    uint32_t version = 2, block = 40, table = 80, stride = 24, flags = 0x00C0FFEE;
    char name[16] = {'T', 'e', 's', 't', 'B', 'a', 'n', 'k'};
    std::vector<wave_spec> waves;
    std::vector<uint8_t> data;

    uint32_t table_size() const { return (uint32_t)waves.size() * stride; }
    // The data begin after whichever ends last, entry table or bank block, rounded up to 16. With
    // the defaults one wave ends the table at 104, so the data start at 112.
    uint32_t data_offset() const {
        uint32_t end = table + table_size() > block + 40 ? table + table_size() : block + 40;
        return (end + 15) & ~15u;
    }
    // Appends a wave whose data are `bytes`, its play region all of them.
    int add_wave(uint32_t word, const std::vector<uint8_t>& bytes, uint32_t loop_start = 0, uint32_t loop_length = 0) {
        // The entry is pushed before the data grow, so `data.size()` is still this wave's start.
        // The padding that follows is not part of `play_length`: after a 6-byte wave at 0 the next
        // one starts at 8.
        waves.push_back({word, (uint32_t)data.size(), (uint32_t)bytes.size(), loop_start, loop_length});
        data.insert(data.end(), bytes.begin(), bytes.end());
        while (data.size() % 4) data.push_back(0);
        return (int)waves.size() - 1;
    }
    void set_name(const char* text) {
        memset(name, 0, sizeof name);
        // A name of 16 characters or more fills the field and leaves no terminating zero.
        memcpy(name, text, strlen(text) < 16 ? strlen(text) : 16);
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> v(data_offset());
        memcpy(&v[0], "WBND", 4);
        put32(v, 4, version);
        put32(v, 8, block);
        put32(v, 16, table);
        put32(v, 20, table_size());
        put32(v, 32, data_offset());
        put32(v, block, flags);
        put32(v, block + 4, (uint32_t)waves.size());
        memcpy(&v[block + 8], name, 16);
        put32(v, block + 24, stride);
        for (size_t k = 0; k < waves.size(); k++) {
            // Entries are `stride` apart but 24 bytes are written for each, so with a smaller
            // stride the next entry overwrites the tail of the one before.
            size_t at = table + k * stride;
            put32(v, at, 0xDDDDDDDD);
            put32(v, at + 4, waves[k].word);
            put32(v, at + 8, waves[k].play_offset);
            put32(v, at + 12, waves[k].play_length);
            put32(v, at + 16, waves[k].loop_start);
            put32(v, at + 20, waves[k].loop_length);
        }
        // With a small stride the last entry can grow the image past `data_offset()`. Cutting it
        // back keeps the wave data at the offset the header states.
        v.resize(data_offset());
        v.insert(v.end(), data.begin(), data.end());
        return v;
    }
};

inline std::vector<uint8_t> pcm16_bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> v(samples.size() * 2);
    // An empty vector may hand out a null pointer, which memcpy must not get even for 0 bytes.
    if (!samples.empty()) memcpy(v.data(), samples.data(), v.size());
    return v;
}

// A tone of `frames` mono samples at `rate` that starts away from zero.
inline std::vector<int16_t> tone(int frames, double hz, uint32_t rate, double amplitude, double phase = 0.7) {
    std::vector<int16_t> s((size_t)frames);
    // The product is already a double when divided by `rate`, so no integer division occurs.
    // Amplitude 20000 at the default phase starts at 20000 * sin(0.7), about 12884. An amplitude
    // above 32767 would not fit the sample.
    for (int i = 0; i < frames; i++) s[(size_t)i] = (int16_t)lrint(amplitude * sin(phase + 2 * M_PI * hz * i / rate));
    return s;
}

// Xbox ADPCM, mono: blocks of 36 bytes, each a header (first sample, step
// index) and 63 nibbles chosen greedily, each the one whose decoded sample
// (IMA steps, the difference summed from shifted steps) is nearest.
inline std::vector<uint8_t> adpcm_encode_mono(const std::vector<int16_t>& samples) {
    static const int16_t steps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    // Indexed by the nibble without its sign bit: small differences shrink the step slowly, large
    // ones raise it fast.
    static const int moves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    std::vector<uint8_t> out;
    // The step index carries over from block to block, while the prediction restarts from each
    // block's own first sample.
    int index = 0;
    // Samples that do not fill a block of 64 are dropped: 9600 give 150 blocks, 100 give one block
    // and lose 36.
    for (size_t at = 0; at + 64 <= samples.size(); at += 64) {
        uint8_t block[36] = {};
        int predicted = samples[at];
        memcpy(block, &samples[at], 2);
        block[2] = (uint8_t)index;
        for (int k = 0; k < 63; k++) {
            const int want = samples[at + 1 + (size_t)k];
            int best = 0, best_sample = 0, best_error = 1 << 30;
            for (int n = 0; n < 16; n++) {
                const int step = steps[index];
                // Each shifted part is truncated on its own, as in the decoder being matched. For
                // step 7 and nibble 7 the sum is 0 + 7 + 3 + 1 = 11, where 7 * 15 / 8 would give
                // 13.
                int diff = step >> 3;
                if (n & 4) diff += step;
                if (n & 2) diff += step >> 1;
                if (n & 1) diff += step >> 2;
                int s = n & 8 ? predicted - diff : predicted + diff;
                s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
                // Strictly less, so on a tie the lowest nibble wins. The starting error exceeds
                // any possible difference, so nibble 0 is always accepted first.
                if (abs(s - want) < best_error) {
                    best = n;
                    best_sample = s;
                    best_error = abs(s - want);
                }
            }
            // Continues from the decoded sample, not the wanted one, so that the encoder stays in
            // step with a decoder and errors do not pile up.
            predicted = best_sample;
            index += moves[best & 7];
            index = index < 0 ? 0 : index > 88 ? 88 : index;
            // The low nibble of a byte comes first. k = 0 and 1 share byte 4, and k = 62 lands in
            // the low half of byte 35, whose high half stays 0.
            block[4 + k / 8 * 4 + (k % 8) / 2] |= (uint8_t)(k % 2 ? best << 4 : best);
        }
        out.insert(out.end(), block, block + 36);
    }
    return out;
}

// ---- sound banks ----

struct sb_wave {
    // Bank comes first here but the image stores the wave first, so {0, 1} means wave 1 of bank 0.
    uint16_t bank, wave;    // wave-bank name index, wave index
};

struct sb_event {
    uint8_t type = 0;       // 0 and 1 play a wave
    uint8_t extra = 4;      // the next event begins extra + 8 bytes on
    uint16_t loops = 0;
    sb_wave wave = {0, 0};
    std::vector<sb_wave> variations;   // given: the wave comes from this table
    uint32_t current = 0;              // the table's current record
};

// `x` and `y` have no defaults, so all four points must be set before `build()`.
struct sb_curve {
    uint16_t type = 0;
    uint16_t x[4];
    int16_t y[4];
};

struct sb_control {
    std::string name;
    std::vector<sb_curve> curves;
};

// `kind` decides which of `single`, `variations` and `tracks` is written; the other two are
// ignored. The distances count only when `is_3d` is set.
struct sb_entry {
    enum { TRACKS, SINGLE, VARIATIONS } kind = SINGLE;
    sb_wave single = {0, 0};
    std::vector<sb_wave> variations;
    uint32_t current = 0;
    std::vector<std::vector<sb_event>> tracks;
    uint16_t attenuation = 0;          // bits 0-8 a, bits 9-15 b
    bool is_3d = false;
    float min_distance = 0, max_distance = 0;
    uint8_t bytes[20] = {};            // the bytes reported only (6, 9, 10, 14-19); the rest are set here
    std::vector<sb_control> controls;  // version 11
};

struct sb_cue {
    uint16_t entry = 0;
    std::vector<uint16_t> choices;     // given: the cue chooses among these entries
};

// Header, cues, entries, the name table, the 3D table, the control table,
// then every other table in the order met.
struct sound_bank_image {
    uint16_t version = 11;
    std::vector<std::string> names = {"TestBank"};
    std::vector<sb_cue> cues;
    std::vector<sb_entry> entries;

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> v(56);
        memcpy(&v[0], "SDBK", 4);
        put16(v, 4, version);
        put16(v, 28, (uint16_t)entries.size());
        put16(v, 30, (uint16_t)cues.size());
        put16(v, 34, (uint16_t)names.size());
        // Cues and entries have fixed sizes, so their places are known before any table is. Three
        // cues and three entries put the entries at 116 and the name table at 176.
        const size_t cue_at = 56, entry_at = cue_at + 20 * cues.size();
        size_t at = entry_at + 20 * entries.size();
        v.resize(at);
        put32(v, 8, (uint32_t)at);
        for (size_t i = 0; i < names.size(); i++) {
            v.resize(at + 16);
            memcpy(&v[at], names[i].data(), names[i].size() < 16 ? names[i].size() : 16);
            at += 16;
        }
        put32(v, 16, (uint32_t)at);
        for (const sb_entry& e : entries) {
            if (!e.is_3d) continue;
            v.resize(at + 40);
            put16(v, at, 0x1111);
            put16(v, at + 2, 0x2222);
            put16(v, at + 4, 0xFFFE);
            putf(v, at + 8, e.min_distance);
            putf(v, at + 12, e.max_distance);
            put32(v, at + 16, 0x16);
            put32(v, at + 20, 0x20);
            put32(v, at + 24, 0x24);
            put8(v, at + 28, 0x28);
            at += 40;
        }
        size_t controls = 0;
        for (const sb_entry& e : entries) controls += e.controls.size();
        // Offset 0 stands for no control table.
        put32(v, 20, controls ? (uint32_t)at : 0);
        put16(v, 32, (uint16_t)controls);
        const size_t control_at = at;
        at += 24 * controls;
        // All control records are reserved here because their curves are appended later, at the
        // end of the image.
        v.resize(at);
        uint16_t k3d = 0;
        size_t kc = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            const sb_entry& e = entries[i];
            const size_t p = entry_at + 20 * i;
            // Must come first: the writes below replace parts of these 20 bytes, and copying later
            // would wipe them out.
            memcpy(&v[p], e.bytes, 20);
            put16(v, p + 4, e.attenuation);
            uint8_t flags = e.is_3d ? 1 : 0;
            // Numbers the 3D entries in the order their records were written above, skipping the
            // flat ones.
            if (e.is_3d) put16(v, p + 12, k3d++);
            if (e.kind == sb_entry::SINGLE) {
                flags |= 8;
                put16(v, p, e.single.wave);
                put16(v, p + 2, e.single.bank);
            } else if (e.kind == sb_entry::VARIATIONS) {
                flags |= 16;
                put32(v, p, (uint32_t)append_variations(v, e.variations, e.current));
            } else {
                put8(v, p + 8, (uint8_t)e.tracks.size());
                // The track table is reserved before any events are appended. Each word packs the
                // events' offset above an 8-bit count: one event at 212 (0xD4) gives 0xD401. More
                // than 255 events would run into the offset.
                const size_t table = v.size();
                v.resize(table + 4 * e.tracks.size());
                put32(v, p, (uint32_t)table);
                for (size_t t = 0; t < e.tracks.size(); t++)
                    put32(v, table + 4 * t, (uint32_t)(append_events(v, e.tracks[t]) << 8 | e.tracks[t].size()));
            }
            put8(v, p + 11, flags);
            for (const sb_control& c : e.controls) {
                // `kc` runs on across entries; the entry index in the record ties a control to its
                // entry.
                const size_t r = control_at + 24 * kc++;
                put16(v, r, (uint16_t)i);
                put8(v, r + 3, (uint8_t)c.curves.size());
                memcpy(&v[r + 8], c.name.data(), c.name.size() < 16 ? c.name.size() : 16);
                const size_t curves = v.size();
                put32(v, r + 4, (uint32_t)curves);
                for (size_t k = 0; k < c.curves.size(); k++) {
                    const size_t q = curves + 24 * k;
                    v.resize(q + 24);
                    put16(v, q + 2, c.curves[k].type);
                    for (int j = 0; j < 4; j++) {
                        put16(v, q + 4 + 4 * j, c.curves[k].x[j]);
                        put16(v, q + 6 + 4 * j, (uint16_t)c.curves[k].y[j]);
                    }
                }
            }
        }
        for (size_t i = 0; i < cues.size(); i++) {
            const sb_cue& c = cues[i];
            const size_t p = cue_at + 20 * i;
            if (c.choices.empty()) {
                put16(v, p + 2, c.entry);
                continue;
            }
            // Takes the place of the entry index, so a plain cue's `entry` has to differ from
            // 0x8000 to be told apart.
            put16(v, p + 2, 0x8000);
            const size_t table = v.size();
            v.resize(table + 4 + 8 * c.choices.size());
            put8(v, table, (uint8_t)c.choices.size());
            for (size_t k = 0; k < c.choices.size(); k++) put16(v, table + 4 + 8 * k, c.choices[k]);
            put32(v, p + 8, (uint32_t)table);
        }
        return v;
    }

    static size_t append_variations(std::vector<uint8_t>& v, const std::vector<sb_wave>& waves, uint32_t current) {
        const size_t table = v.size();
        v.resize(table + 4 + 8 * waves.size());
        // The count fills the low bits and the current record starts at bit 17: three waves with
        // record 1 current give 0x20003.
        put32(v, table, (uint32_t)waves.size() | current << 17);
        for (size_t k = 0; k < waves.size(); k++) {
            put16(v, table + 4 + 8 * k, waves[k].wave);
            put16(v, table + 6 + 8 * k, waves[k].bank);
        }
        return table;
    }

    static size_t append_events(std::vector<uint8_t>& v, const std::vector<sb_event>& events) {
        // 0 can mean "no table" because the header occupies the start of the image. The tables are
        // written before the first event, since events must follow one another without gaps.
        std::vector<size_t> variation_at(events.size(), 0);
        for (size_t k = 0; k < events.size(); k++)
            if (!events[k].variations.empty())
                variation_at[k] = append_variations(v, events[k].variations, events[k].current);
        const size_t first = v.size();
        size_t at = first;
        for (size_t k = 0; k < events.size(); k++) {
            const sb_event& e = events[k];
            v.resize(at + 8 + e.extra);
            put8(v, at, e.type);
            put8(v, at + 4, e.extra);
            put16(v, at + 6, e.loops);
            if (variation_at[k]) {
                put8(v, at + 5, 4);
                // The offset takes the place of the inline wave and bank; the 4 in byte 5 marks
                // the difference.
                put32(v, at + 8, (uint32_t)variation_at[k]);
            } else if (e.extra >= 4) {
                // These four bytes need `extra` of at least 4; with less they would reach into the
                // next event, so the wave is left out.
                put16(v, at + 8, e.wave.wave);
                put16(v, at + 10, e.wave.bank);
            }
            at += 8 + e.extra;
        }
        return first;
    }
};
