// Clears and the movie quad: the two operations that write the game's
// guest surfaces on the CPU as well as (for clears) recording for the
// renderer. A clear records clear ops and clears the colour target's
// memory, so that the back buffer the swap copies, and a frame's base
// image, show it. The game's video frames arrive as one full-screen quad of
// D3DDevice_DrawVerticesUP whose three textures are the Y, U and V planes
// and whose pixel shader converts them; that quad is drawn into the colour
// target on the CPU instead of being recorded.
//
// The rectangles, the texture objects and planes and the target pixels are
// read or written only after their whole ranges were found mapped.
//
// Both run on the game's rendering thread; only the clear colour is shared
// (with the swap and the report), under d3d_lock.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "render/texfmt.h"

enum : uint32_t {
    D3D_CLEAR_DEPTH = 0x01,
    D3D_CLEAR_RED = 0x10,
    D3D_CLEAR_GREEN = 0x20,
    D3D_CLEAR_BLUE = 0x40,
    D3D_CLEAR_ALPHA = 0x80,
    D3D_CLEAR_COLOUR = 0xF0,
    D3D_MOVIE_FVF = 0x244,        // pre-transformed position, diffuse, two sets of two floats
    D3D_MOVIE_STRIDE = 36,
};

// (rectangle count, rectangles {x1, y1, x2, y2} or null, flags, colour, depth, stencil) -> 0
uint32_t D3DDevice_Clear(gate_frame* frame, uint32_t* args);

// The movie test of D3DDevice_DrawVerticesUP (its arguments): 1 when the
// draw was the movie quad and has been drawn into the colour target, 0 when
// it is to be recorded as an ordinary draw.
int d3d_movie_quad(uint32_t type, uint32_t count, uint32_t data, uint32_t stride);
// Stage 0-2's plane for the quad with these corner vertices (36 bytes each,
// host-readable), its coordinates taken from texture-coordinate set 0 or 1:
// 1 when the stage holds a usable plane (a swizzled one is unswizzled into a
// buffer of the stage's, kept for the next quad), else 0.
int d3d_movie_plane(int stage, int set, const uint8_t* top_left, const uint8_t* bottom_right,
                    texfmt_movie_plane* out);
// Movie quads drawn, process-wide.
uint32_t d3d_movie_quad_count(void);

// Test seam: the count and the first-quad note back to 0, the plane buffers freed.
void d3d_clear_reset(void);
