// The vertex-program job queue and its worker pool. A draw on the
// vertex-program path is cut into 32-vertex blocks that worker threads run
// while the game's rendering thread goes on recording; each block writes its
// own slice of the frame's vertex array, and the frame is complete once the
// queue is drained.
//
// One submitter: vp_jobs_submit and vp_jobs_drain are called by one thread at
// a time (the game's rendering thread). Lock: the job mutex only guards the
// sleep of idle workers; no lock is taken under it (core/locks.h).
#pragma once
#include <stdint.h>

#include "render/renderer.h"
#include "d3d/vp_fixed.h"
#include "d3d/vp_layout.h"
#include "d3d/vp_program.h"

// One draw's vertex work, made by the recorder (19 words). A queued copy
// points at copies of everything below that it reads, and its first vertex
// is 0 (its stream data starts there).
struct vp_job {
    const vp_program* program;
    const vp_input_layout* layout;
    uint32_t register_mask;               // bit r: the layout provides input register r
    uint32_t first_vertex;                // of the draw's range in its streams
    uint32_t vertex_count;
    const uint8_t* stream_base[VP_STREAMS];   // host-readable; 0 for streams without data
    uint32_t stream_stride[VP_STREAMS];
    const float* constants;               // 192 registers of 4 floats
    frame_vertex* output;                 // the draw's first vertex in the frame
    uint32_t colour_from_program;         // diffuse from o3, else the fallback colour
    const vp_layout_entry* normal_entry;  // the layout's normal register, or null
    const vp_fog_state* fog;
    const float* texcoord_scale;          // 4 stages of (u, v)
};
static_assert(sizeof(vp_job) == 19 * 4, "vp_job is 19 words on i386");

// The pool starts at the first submission with --vp-threads workers (0 or
// more), else one less than the processors (at most 8).
//
// Queues the draw's blocks, or runs them here when there are no workers or
// the draw is too large for the queue; returns without waiting for queued
// blocks.
void vp_jobs_submit(const vp_job* job);
// Completes every queued block on the calling thread and starts a new,
// empty generation. Nothing to do without workers or with an empty queue.
void vp_jobs_drain(void);
// A worker's endless loop.
void* vp_worker_thread(void*);

// Diagnostics: worker threads (-1 before the pool started), and the blocks
// published and finished in the current generation.
int vp_jobs_worker_count(void);
void vp_jobs_progress(uint32_t* published, uint32_t* finished);
