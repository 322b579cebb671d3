// The records that cross from the game's rendering thread to the present
// step on the host main thread, and the one-slot mailbox between them.
//
// The game's draws and clears are recorded, already transformed, into the
// op list of the frame being recorded (frame_ops_recording). D3DDevice_Swap
// posts the list, with a copy of the guest back buffer, into the mailbox's
// one slot and waits until the present step has taken it; the present step
// replays it and recycles it into a pool of two lists, from which the next
// frame's list is taken. A list thus passes: recording -> slot (posted) ->
// replay (taken) -> pool (recycled at the next take, or when dropped).
// Pending moves 0 -> 1 at a post and 1 -> 0 at a take or a drop.
//
// Locks: d3d_lock (d3d/d3d_hooks.h) guards the slot and its counters,
// frame_spare_pixels, the pool, the back-buffer copy, the shown image, the
// clear colour and the swap count; d3d_frame_cond (on the monotonic clock)
// is waited on by the swap and signalled by each take. The recording list is
// touched only by the game's rendering thread, without a lock, and moved into
// the slot under d3d_lock. Nothing but the log lock is taken under d3d_lock.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "d3d/d3d_hooks.h"
#include "render/renderer.h"

// ---- one recorded operation ----

enum { FRAME_OP_CLEAR = 0, FRAME_OP_DRAW = 1, FRAME_OP_GLASS = 2 };

// Zero-filled before its fields are set: fields a kind does not use are 0.
struct frame_op {
    uint32_t kind;
    uint32_t clear_mask;          // clears: bit 0 colour, bit 1 depth
    uint32_t clear_colour;        // clears: ARGB
    float clear_depth;
    float viewport[6];            // draws: x, y, width, height, min z, max z
    uint32_t depth_test;          // draws: the depth-enable render state is non-zero
    uint32_t first_vertex, vertex_count;   // draws: in the frame's vertex array
    uint32_t first_index, index_count;     // draws: a triangle list, relative to first vertex
    uint32_t texture_address[4];  // per stage: data word with bit 31 set, 0 none
    uint32_t texture_format[4];   // per stage: the format word as the game wrote it
    uint32_t texture_size[4];     // per stage: the size word
    uint32_t alpha_func;          // 1-8 (NEVER to ALWAYS) when alpha testing is on, else 0
    uint32_t alpha_ref;
    render_state state;
    uint64_t texture_key[4];      // 0 none; 1 a render target; else the content key (bit 0 set)
    uint8_t target_texture[4];    // per stage: registry index of a sampled render target
    uint8_t colour_target;        // registry index drawn into, 0 the back buffer
    uint8_t depth_target;         // registry index, 0 the back buffer's depth
    uint32_t has_program;         // draws: the combiner program was built from a pixel shader
    combiner_program program;
    float glass[8];               // glass panels: x0, y0, x1, y1, then four style words
};

// ---- one frame's op list ----

enum : uint32_t {
    FRAME_OPS_FIRST_OPS = 64,
    FRAME_OPS_FIRST_VERTICES = 4096,
    FRAME_OPS_FIRST_INDICES = 4096,
    FRAME_OPS_VERTEX_RESERVE = 128,   // free beyond a draw's vertices (the HUD restyle adds some)
    FRAME_OPS_INDEX_RESERVE = 192,
};

// Moved whole (by value) between the recorder, the slot and the present
// step; its heap arrays are owned by the list that holds them. The base and
// the spare image keep a capacity each: a list can hold both at once.
struct frame_ops {
    frame_op* ops;
    uint32_t op_count, op_capacity;
    frame_vertex* vertices;
    uint32_t vertex_count, vertex_capacity;
    uint32_t* indices;
    uint32_t index_count, index_capacity;
    uint32_t* base_image;            // the back buffer at the first draw (its width x height), or null
    uint32_t* spare_image;           // kept for reuse as the next base image
    uint32_t base_capacity, spare_capacity;   // bytes
    uint32_t first_draw;             // op index of the first draw
    uint32_t draw_count;
    uint32_t movie_quads;            // drawn on the CPU into the colour target this frame
    uint32_t movie_quads_after_draws;
};
static_assert(sizeof(frame_ops) == 17 * 4, "sixteen words and the spare image's own capacity");

// The list of the frame being recorded (the game's rendering thread only).
extern frame_ops frame_ops_recording;

// Room for vertices more vertices and indices more indices beyond the
// counts, plus the reserves; arrays start at 4096 and double. Outstanding
// vertex-program jobs are completed before the vertex array moves (they
// write into it). 0, or -1 when an allocation failed (the list unchanged).
int frame_ops_reserve(frame_ops* list, uint32_t vertices, uint32_t indices);
// The growth of every array of the recording: *array of *capacity items of
// item bytes made to hold need items, the capacity starting at first and
// doubling. False, the array unchanged, when that would pass 1 GB or the
// allocation fails.
bool frame_grow(void** array, uint32_t* capacity, uint64_t need, uint32_t first, uint32_t item);
// A new op at the end, zero-filled (the array starts at 64 and doubles); null
// when the array cannot grow. The caller fills it and counts its draws.
frame_op* frame_ops_append(frame_ops* list);
// The device's back buffer as it is now into the list's base image (the
// spare image is reused when large enough). 0, or -1 when the back buffer
// cannot be read (its words describe rows outside the window) or no buffer
// can be had; then the list keeps no base image.
int frame_ops_capture_base(frame_ops* list);
// Releases a list into frame_ops_pool (2 lists), keeping its arrays and one
// image as its spare, or frees them when the pool is full; the list is then
// zero. Under d3d_lock.
void frame_ops_recycle(frame_ops* list);

// ---- the mailbox ----

// What the present step holds of the frame it took last.
struct frame_taken {
    uint32_t* pixels;       // the back buffer's copy: width x height, rows top to bottom
    uint32_t bytes;
    uint32_t width, height;
    uint32_t frame_number;  // the copied-frame counter
    frame_ops ops;          // frame_ops_replay
    double pad_read;        // host ms of the frame's first pad read, 0 none
    double pad_age;         // age of the pad sample at that read, ms
    double swap_time;       // host ms at which the swap began, 0 without --stats
};

// The consumer's take, with d3d_lock held by the caller: when a frame is
// pending, the caller's previous frame is released (its pixels become
// frame_spare_pixels, its list is recycled), the slot moves into *current,
// the slot is emptied and d3d_frame_cond signalled: 1. Else 0, nothing changed.
int frame_mailbox_take(frame_taken* current);
// The present step showed a frame (with d3d_lock held).
void frame_mailbox_count_presented(void);
// Presented and dropped so far (takes d3d_lock).
void d3d_frame_mailbox_counts(uint32_t* presented, uint32_t* dropped);
// The same with d3d_lock held, or by a report that cannot wait for it.
void frame_mailbox_counts_locked(uint32_t* presented, uint32_t* dropped);
// The slot's pending count (0 or 1), for tests and diagnostics (takes d3d_lock).
uint32_t frame_mailbox_pending(void);

// ---- the back-buffer copy and the shown image ----

// With d3d_lock held: copies the image the present step showed (through the
// backend) as the last image, for --dump-frame, with its frame number.
void d3d_keep_shown_image(const uint32_t* image, uint32_t width, uint32_t height, uint32_t frame_number);
// A new heap copy (the caller frees it) of the last shown image when its
// frame number equals the copied-frame counter, else of the back-buffer
// copy; null when there is no back-buffer copy or no memory. Takes d3d_lock.
uint32_t* d3d_last_frame_copy(uint32_t* width, uint32_t* height);

// A new heap copy (the caller frees it) of the last shown image whenever
// there is one, else of the back-buffer copy, with its frame number (the
// swap count for the back-buffer copy); null when there is neither or no
// memory. The exit's dump: what the window showed last, draws included.
// Takes d3d_lock.
uint32_t* d3d_shown_image_copy(uint32_t* width, uint32_t* height, uint32_t* frame_number);

// ---- the producer's side (D3DDevice_Swap, under d3d_lock) ----

// The back buffer into d3d_back_buffer_copy, counted as a copied frame:
// its rows (width 32-bit pixels each, pitch bytes apart), or with rows null
// the clear colour. 1, or 0 for no copy (a size of 0, or no memory).
int frame_copy_back_buffer(uint32_t width, uint32_t height, const uint32_t* rows, uint32_t pitch,
                           uint32_t clear_colour);
// Drops a frame still pending at the deadline, posts the copy with the
// recorded list (moved) and waits for the take until the deadline. A slot
// buffer that cannot be had drops the new frame.
void frame_mailbox_post(frame_ops* recorded, const struct timespec* deadline, double pad_read, double pad_age,
                        double swap_time);
// The next frame's list: the pool's last list, else a zeroed one.
void frame_ops_start(frame_ops* list);

// ---- the clock of the hand-over ----

// The host's CLOCK_MONOTONIC functions unless a test injects its own; a wait
// returns 0 when signalled, ETIMEDOUT at the deadline.
struct d3d_frame_clock {
    void (*now)(struct timespec* out);
    void (*sleep_until)(const struct timespec* deadline);
    int (*wait_until)(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);
};
const d3d_frame_clock* d3d_frame_clock_get(void);
// Test seam: another clock (null: the host's).
void d3d_frame_set_clock(const d3d_frame_clock* clock);
// Test seam: empties the slot, the pool, the counters, the copies and the
// recording list (with d3d_lock free).
void d3d_frame_reset(void);
