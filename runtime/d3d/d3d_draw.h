// Draw recording: the game's draws become draw ops of the frame being
// recorded (frame_ops_recording, d3d/d3d_frame.h), complete: their vertices
// read from guest memory and transformed on the CPU (fixed function, or NV2A
// vertex programs through the job queue), their primitives expanded into a
// triangle list, and the textures, alpha test, render state, combiner
// program and targets the renderer needs. Points and lines are not recorded.
// Draws of the game's HUD bar are restyled on the way (patches/hud.h).
//
// Every reason not to record a draw is counted (another render target,
// unsupported: vertex format, shader or memory) or silent (no triangles, no
// memory for the arrays); the game never sees a failure. Guest memory is
// read only after d3d_guest_range_readable accepted the whole range it
// reads (index arrays, every stream's extent, textures, pixel shaders), so a
// bad pointer skips the draw instead of faulting.
//
// Runs on the game's rendering thread without a lock; the recording list is
// its own until D3DDevice_Swap moves it. Vertex-program jobs write into the
// list's vertex array from worker threads; it never moves while they run.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "render/renderer.h"

enum { D3D_FORMATS = 256, D3D_HUD_DRAW_VERTICES = 1024 };

// The recording counters, process-wide (the summary report prints them).
struct d3d_draw_counts {
    uint32_t recorded;          // draw ops recorded
    uint32_t other_target;      // skipped: another render target
    uint32_t unsupported;       // skipped: vertex format, shader or memory
    uint32_t up_not_recorded;   // D3DDevice_DrawVerticesUP calls that recorded nothing
    uint32_t hud_restyled;      // draws of the HUD bar restyled
    uint32_t format_recorded[D3D_FORMATS];   // stage-0 textures by Xbox format
    uint32_t format_refused[D3D_FORMATS];
};
void d3d_draw_counts_get(d3d_draw_counts* out);

// The replacements (Direct3D hook records); all return 0.
// primitive type, vertex count, vertex data, stride
uint32_t D3DDevice_DrawVerticesUP(gate_frame* frame, uint32_t* args);
// primitive type, index count, indices (u16), vertex data, stride
uint32_t D3DDevice_DrawIndexedVerticesUP(gate_frame* frame, uint32_t* args);
// primitive type, index count, indices (u16); the streams bound
uint32_t D3DDevice_DrawIndexedVertices(gate_frame* frame, uint32_t* args);

// A draw of count vertices (or indices, with an index array) of the
// primitive type: indices the guest address of u16 indices or 0; data the
// guest address of stream 0's vertices for a user-pointer draw (stride
// bytes apart) or 0 for the bound streams. 1 when a draw op was recorded.
// d3d_draw_timed times it with --stats; d3d_record_draw is the recorder.
int d3d_draw_timed(uint32_t count, uint32_t type, uint32_t indices, uint32_t data, uint32_t stride);
int d3d_record_draw(uint32_t count, uint32_t type, uint32_t indices, uint32_t data, uint32_t stride);

// The glass panels of the HUD bars of the draw just written at the end of
// the recording list (vertex_count vertices, index_count indices): the bars
// right of the viewport's centre, faded by the glass opacity, each one
// glass-panel op.
void d3d_hud_glass_panels(frame_vertex* vertices, uint32_t vertex_count, uint32_t index_count);

// ---- diagnostics ----

// Completes the vertex-program work, then the last draw op of the recording
// list: its vertices, their count and its first index (null and 0 when there
// is none). Returns the list's draw count.
uint32_t d3d_last_draw(const frame_vertex** vertices, uint32_t* vertex_count, uint32_t* first_index);

struct d3d_draw_surfaces {
    uint32_t colour, depth;        // registry addresses of its targets, 0 for the back buffer's
    uint32_t sampled[4];           // of the render targets its stages sample, 0 for none
    uint32_t tex_modes, shadow_func;   // of its program; 0 without one
    uint32_t viewport_width, viewport_height;
};
// The last draw op's surfaces: 1, or 0 when the list has no draw.
int d3d_last_draw_surfaces(d3d_draw_surfaces* out);

// Test seams: the counters set as given (null: all 0), the scratch buffers
// and the restyle note forgotten.
void d3d_draw_set_counts(const d3d_draw_counts* counts);
void d3d_draw_reset(void);
