// What the present step's two sources share (present.cpp: the step, its
// bring-up, statistics and exit; present_replay.cpp: the replay of a frame's
// ops with its texture resolution), and the seams of its tests.
//
// Main thread only. d3d_lock is taken only to take a frame, to keep the
// shown image, to read the Direct3D statistics and to count a presented
// frame, never across a renderer or backend call; the texpack lock only
// while the request slots are scanned.
#pragma once
#include <stdint.h>
#include <time.h>

#include "d3d/d3d_frame.h"
#include "render/texfmt.h"

struct present_state {
    bool brought_up;            // the first frame's bring-up ran, whatever its outcome
    bool renderer_active;       // renderer_init succeeded
    bool swapchain_presenting;  // frames go to the swapchain
    bool surface_given;         // the renderer was given the window's surface callbacks
    bool clear_parity_done;
    int32_t output_width, output_height;
    uint32_t* readback;         // output width x height, made at the first read-back
    frame_taken current;        // the frame taken last; its ops are frame_ops_replay
    struct timespec last_poll;
    float timings[4];           // command recording, GPU wait, read-back, swapchain (ms)
    uint32_t renderer_problems; // failed frames and uncomposited movie quads logged so far
};
extern present_state present;

// The host's monotonic clock in milliseconds.
double present_now_ms(void);

// Replays the current frame's ops into the renderer, then reads it back into
// readback (output width x 4 bytes a row) or, with null, presents it through
// the swapchain. 0, or -1 after its line.
int present_replay_frame(const uint32_t* pixels, uint32_t width, uint32_t* readback);

// Texture dump and pack state that the exit report reads (present_replay.cpp
// sets it).
extern bool present_dumping, present_packs_active;
extern const char* present_dump_dir;
extern uint32_t present_pack_replaced, present_pack_threads;
extern double present_pack_upload_ms;

// The frame dump name of --dump-every: "%s.%05u.bmp" of the --dump-frame
// path and the frame number. 0, or -1 when it would not fit in size bytes
// (out is then empty: a cut name is never written).
int present_dump_name(char* out, uint32_t size, const char* path, uint32_t frame_number);

// ---- texture packs: the request slots ----

enum : uint32_t {
    PRESENT_PACK_TAKES_PER_SWAP = 2,
    // A done slot whose texture was not asked for in this many swaps is
    // freed, so that replacements of textures the game stopped drawing do
    // not hold slots (and their pixels) for good.
    PRESENT_PACK_SLOT_EXPIRY_SWAPS = 120,
};
// What the slot search gave for hash: 1 taken (pixels, possibly null for a
// failed load, with their size moved out of the slot), 0 nothing this time
// (queued, loading, or done but over this swap's take limit).
struct present_pack_taken {
    uint32_t* pixels;
    uint32_t width, height, levels;
};
int present_pack_request(uint64_t hash, uint32_t swap, present_pack_taken* out);
// Test seam: the per-swap take count back to its start.
void present_pack_reset(void);

// Level 0 of a guest texture decoded into a heap buffer (free it), or null.
uint32_t* present_decode_base_level(const texture_desc* desc, const void* data);

// ---- the button icons of keyboard and mouse (present_keycaps.cpp) ----

// Whether the glyph table holds rects for --button-icons kbm or auto: then
// textures are hashed so that the icon atlas is recognised.
bool present_keycaps_table(void);
// For the texture of content hash hash under key (its description and
// guest data, which may be null when unreadable), while key caps are
// wanted: the handle of the atlas with the caps painted (painted and kept
// at the first call, from the pack's replacement when packs are on and hold
// one), or 0 when the texture is no icon atlas, caps are not wanted now, or
// the painted copy cannot be had; the caller then resolves key as usual.
uint32_t present_keycap_texture(uint64_t key, const texture_desc* desc, const void* data, uint64_t hash, bool packs);
