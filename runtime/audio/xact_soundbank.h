// XACT sound banks: images that begin with "SDBK" (versions 9 to 11), read
// in place. A cue names an entry (or chooses one among several); an entry
// names up to 8 waves of wave banks, by a wave-bank name index and a wave
// index, directly, through a wave variation table or through tracks of
// events; it also carries its volume, its 3D parameters and, in version 11,
// parameter controls with volume curves.
//
// Image layout (little-endian, offsets from its start): "SDBK", u16 version,
// -, name table offset at 8, 3D table offset at 16, control table offset at
// 20, u16 entry count at 28, cue count at 30, control count at 32, name count
// at 34; from 56 the cues (20 bytes each), then the entries (20 bytes each).
// Every record is read only once it is known to lie inside the image; the
// sums of offsets are taken in 64 bits so that no file value wraps them.
//
// Not locked here: the engine calls everything under the audio lock, which
// also guards the shared random state.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    XACT_CUE_WAVES = 8,             // waves of one cue, at most
    XACT_CUE_PROPERTY_SLOTS = 25,   // 100 bytes
    XACT_CONTROL_NAME = 16,
};

struct xact_sound_bank {
    const uint8_t* image;
    size_t size;
    uint32_t cue_count, entry_count, name_count;
    uint32_t name_table, table_3d;
    uint32_t control_table;     // 0 with control_count 0: no controls
    uint32_t control_count;
    int32_t controls_sorted;    // entry indices never decrease
};

struct xact_cue_wave {
    uint32_t name_index;        // of the wave bank, in the name table
    uint32_t wave_index;
    int32_t loops;              // -1 endless
};

struct xact_cue_resolution {
    int32_t wave_count;
    xact_cue_wave waves[XACT_CUE_WAVES];
    int32_t volume;             // hundredths of a decibel
    int32_t entry_byte9;        // 255 when the cue was not resolved
    uint32_t entry;
    int32_t is_3d;
    float min_distance, max_distance;
};

struct xact_cue_control_info {
    char name[XACT_CONTROL_NAME + 1];
    uint32_t curve_count;
    uint32_t curve_offset;
};

struct xact_curve {
    uint16_t type;              // only type 0 is applied
    uint16_t x[4];              // in 1/65536 of the control's value
    int16_t y[4];               // hundredths of a decibel
};

// 0, or -1 with the message in the buffer.
int xact_parse_sound_bank(const uint8_t* image, size_t size, xact_sound_bank* bank, char* error, size_t error_size);

// One choice among n (n >= 1) of the random state shared by all sound banks
// (1 at start): state = state * 1103515245 + 12345, then (state >> 16) mod n.
uint32_t xact_random_choice(uint32_t* state, uint32_t n);
// Resolves a cue to its entry and at most 8 waves. 0, or -1 when the cue,
// its entry or the entry's wave table cannot be had.
int xact_pick_waves(const xact_sound_bank* bank, uint32_t cue, uint32_t* random_state, xact_cue_resolution* out);

// The parameter-control records of an entry: how many, and the first.
uint32_t xact_find_cue_controls(const xact_sound_bank* bank, uint32_t entry, uint32_t* first);
// -1 when the record is out of range.
int xact_cue_control(const xact_sound_bank* bank, uint32_t record, xact_cue_control_info* out);
// -1 when the index is out of range or the curve does not lie in the image.
int xact_control_curve(const xact_sound_bank* bank, const xact_cue_control_info* control, uint32_t index, xact_curve* out);
// The curve's volume offset at a control value.
int16_t xact_eval_curve(const xact_curve* curve, float value);

// The 16-character name (zero-terminated in out), "" for an index out of range.
void xact_wave_bank_name(const xact_sound_bank* bank, uint32_t index, char out[17]);

// A wave's length in milliseconds, or -1 when it cannot be had.
typedef int32_t (*xact_wave_length_fn)(void* user, uint32_t name_index, uint32_t wave_index);
// The 25 slots the game reads; 0, or -1 (all slots 0) for an unknown cue.
int xact_cue_properties(const xact_sound_bank* bank, uint32_t cue, xact_wave_length_fn length, void* user,
                        int32_t out[XACT_CUE_PROPERTY_SLOTS]);
