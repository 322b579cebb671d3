// D3DDevice_Clear and the movie quad (see d3d_clear.h).
#include "d3d/d3d_clear.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/options.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_shaders.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_swap.h"

// Clears the current colour target and draws planar video quads on the CPU, in the guest memory
// behind d3d_buffers.colour_target. A clear takes two paths: ops appended to frame_ops_recording,
// and direct writes into the surface. d3d_movie_quad tests a draw step by step, gets one plane per
// stage from d3d_movie_plane and draws only after the last test, so a result of 0 leaves the
// target untouched. Swizzled planes go through per-stage buffers that stay allocated between quads
// until d3d_clear_reset. The quad counter is atomic, but the buffers and the logged flag are
// plain, so the drawing must stay on one thread.
enum : uint32_t {
    D3D_CLEAR_RECT_BYTES = 16,
    D3D_MOVIE_PLANES = 3,
    D3D_MOVIE_TEXCOORD0 = 20,     // bytes into a vertex: set 0, then set 1
    D3D_MOVIE_TEXCOORD1 = 28,
};

static uint32_t d3d_movie_quads;        // atomic: the report reads it
// Nonzero once a quad's details have been logged, which keeps the log to one line until the reset.
static uint32_t d3d_movie_logged;
struct d3d_plane_buffer {
    uint8_t* bytes;
    size_t size;
};
// One buffer per stage, because all three unswizzled planes must exist together when the quad is
// drawn.
static d3d_plane_buffer d3d_plane_buffers[D3D_MOVIE_PLANES];

uint32_t d3d_movie_quad_count(void) { return __atomic_load_n(&d3d_movie_quads, __ATOMIC_RELAXED); }

void d3d_clear_reset(void) {
    __atomic_store_n(&d3d_movie_quads, 0, __ATOMIC_RELAXED);
    d3d_movie_logged = 0;
    for (d3d_plane_buffer& b : d3d_plane_buffers) {
        free(b.bytes);
        // The null pointer and zero size make the next request allocate afresh instead of reusing
        // the freed block.
        b = {};
    }
}

// ---- clears ----

// A clear op; one that cannot be appended is skipped.
static void d3d_clear_op(uint32_t mask, uint32_t colour, float depth, uint32_t colour_index, uint32_t depth_index) {
    frame_op* op = frame_ops_append(&frame_ops_recording);
    if (!op) return;
    // Bit 1 of the mask clears colour, bit 2 depth. Target indices are the registry's, counted
    // from 1; the back buffer's ops pass 0 for both.
    op->kind = FRAME_OP_CLEAR;
    op->clear_mask = mask;
    op->clear_colour = colour;
    op->clear_depth = depth;
    op->colour_target = (uint8_t)colour_index;
    op->depth_target = (uint8_t)depth_index;
}

// (rectangle count, rectangles, flags, colour, depth, stencil)
uint32_t D3DDevice_Clear(gate_frame*, uint32_t* args) {
    const uint32_t count = args[0], rects = args[1], flags = args[2], colour = args[3];
    float depth;
    // The argument word holds the float's bits, so they are copied, not converted from an integer.
    memcpy(&depth, &args[4], 4);
    const d3d_device_buffers* b = &d3d_buffers;
    if (!b->colour_target) return 0;
    const bool back = b->colour_target == b->back_buffer;
    const bool colour_flags = flags & D3D_CLEAR_COLOUR, depth_flag = flags & D3D_CLEAR_DEPTH;

    // An off-screen clear needs at least one registered surface: with both indices 0 its op would
    // look like one for the back buffer.
    if (!back && !options_get()->no_render_targets && (b->colour_index || b->depth_index) &&
        (colour_flags || depth_flag))
        d3d_clear_op((colour_flags ? 1 : 0) | (depth_flag ? 2 : 0), colour, depth, b->colour_index, b->depth_index);

    // A depth-only clear ends here: it records an op at most and writes no guest memory.
    if (!colour_flags) {
        if (back && depth_flag) d3d_clear_op(2, 0, depth, 0, 0);
        return 0;
    }
    d3d_set_clear_colour(colour);
    if (back) d3d_clear_op(depth_flag ? 3 : 1, colour, depth, 0, 0);
    // One byte of the mask per channel flag: flags 0x70 (red, green, blue) give 0x00FFFFFF, which
    // leaves alpha out.
    const uint32_t mask = (flags & D3D_CLEAR_RED ? 0x00FF0000u : 0) | (flags & D3D_CLEAR_GREEN ? 0x0000FF00u : 0) |
                          (flags & D3D_CLEAR_BLUE ? 0x000000FFu : 0) | (flags & D3D_CLEAR_ALPHA ? 0xFF000000u : 0);
    if (!count || !rects) {
        d3d_clear_surface_cpu(b->colour_target, 0, 0, INT32_MAX, INT32_MAX, colour, mask);
        return 0;
    }
    // Rectangles that cannot all be read clear nothing.
    const uint64_t bytes = (uint64_t)count * D3D_CLEAR_RECT_BYTES;
    // The product is 64-bit because 0x10000000 rectangles make 0x100000000 bytes, which 32 bits
    // would turn into 0.
    if (bytes > 0xFFFFFFFFull || !d3d_guest_range_readable(rects, (uint32_t)bytes)) return 0;
    for (uint32_t i = 0; i < count; i++) {
        int32_t r[4];
        memcpy(r, guest_ptr(rects + i * D3D_CLEAR_RECT_BYTES), sizeof r);
        d3d_clear_surface_cpu(b->colour_target, r[0], r[1], r[2], r[3], colour, mask);
    }
    return 0;
}

// ---- the movie quad ----

static float d3d_vertex_float(const uint8_t* vertex, uint32_t offset) {
    float v;
    memcpy(&v, vertex + offset, 4);
    return v;
}

// The nearest integer (ties to even); false for what is not a screen coordinate.
static bool d3d_round(float v, int* out) {
    // Written as a negated range test so that NaN fails too; the bound also keeps the result
    // within an int.
    if (!(v > -1e9f && v < 1e9f)) return false;
    *out = (int)lrintf(v);
    return true;
}

// Grows the stage's buffer and never shrinks it. The array keeps ownership, and a returned pointer
// holds until a larger request for the same stage or the reset. When realloc fails, the old block
// and its size stay valid.
static uint8_t* d3d_plane_buffer_for(int stage, size_t size) {
    d3d_plane_buffer* b = &d3d_plane_buffers[stage];
    if (b->size >= size) return b->bytes;
    uint8_t* p = (uint8_t*)realloc(b->bytes, size);
    if (!p) return 0;
    b->bytes = p;
    b->size = size;
    return p;
}

static bool d3d_power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

int d3d_movie_plane(int stage, int set, const uint8_t* top_left, const uint8_t* bottom_right,
                    texfmt_movie_plane* out) {
    // Cleared first, so a refused stage leaves an all-zero plane.
    memset(out, 0, sizeof *out);
    if (stage < 0 || stage >= (int)D3D_MOVIE_PLANES) return 0;
    const uint32_t tex = d3d_device.textures[stage];
    if (!tex || !d3d_guest_range_readable(tex, D3D_TEXTURE_WORDS_BYTES)) return 0;
    const uint32_t* w = (const uint32_t*)guest_ptr(tex);
    const uint32_t data = w[1], format = w[3], size = w[4], code = d3d_format_code(format);
    if (d3d_resource_type(w[0]) != D3D_TYPE_TEXTURE || !data) return 0;
    const bool swizzled = code == TEXFMT_L8, linear = code == TEXFMT_LIN_L8;
    if (!swizzled && !linear) return 0;
    d3d_dimensions d;
    d3d_dimensions_of(format, size, &d);
    if (d.width > TEXFMT_MAX_SIDE || d.height > TEXFMT_MAX_SIDE) return 0;
    // Swizzling interleaves the bits of x and y, which needs power-of-two sides.
    if (swizzled && !(d3d_power_of_two(d.width) && d3d_power_of_two(d.height))) return 0;
    const uint32_t address = data | D3D_PHYSICAL;
    // The last linear row counts only its visible bytes: 640x480 at pitch 704 needs 704 * 479 +
    // 640 = 337856. Padding after it need not be mapped.
    const uint64_t bytes = swizzled ? (uint64_t)d.width * d.height : (uint64_t)d.pitch * (d.height - 1) + d.width;
    // At most 4096 x 4096 bytes: the check's own wrap test covers the range.
    if (!d3d_guest_range_readable(address, (uint32_t)bytes)) return 0;

    const uint32_t at = set ? D3D_MOVIE_TEXCOORD1 : D3D_MOVIE_TEXCOORD0;
    float u0 = d3d_vertex_float(top_left, at), v0 = d3d_vertex_float(top_left, at + 4);
    float u1 = d3d_vertex_float(bottom_right, at), v1 = d3d_vertex_float(bottom_right, at + 4);
    if (swizzled) {
        uint8_t* linear_copy = d3d_plane_buffer_for(stage, bytes);
        if (!linear_copy) return 0;
        texfmt_swizzle_copy(guest_ptr(address), linear_copy, d.width, d.height, 1, d.width);
        *out = {linear_copy, d.width, d.height, d.width, 0, 0, 0, 0};
        // Normalised coordinates into texels, centres at whole numbers.
        out->u0 = u0 * (float)d.width - 0.5f, out->u1 = u1 * (float)d.width - 0.5f;
        // With a height of 256, v 0 becomes -0.5 and v 1 becomes 255.5, half a texel beyond the
        // first and last centres. Linear planes below keep their coordinates as given.
        out->v0 = v0 * (float)d.height - 0.5f, out->v1 = v1 * (float)d.height - 0.5f;
    } else {
        *out = {(const uint8_t*)guest_ptr(address), d.width, d.height, d.pitch, u0, v0, u1, v1};
    }
    return 1;
}

static void d3d_movie_log(int x0, int y0, int x1, int y1, const texfmt_movie_plane* planes, const float* m) {
    char line[1024];
    size_t n = 0;
    auto add = [&](int written) {
        if (written > 0) n += (size_t)written;
        // snprintf returns the length it wanted, so after truncation n is held at 1023 and later
        // calls have room only for the terminator.
        if (n >= sizeof line) n = sizeof line - 1;
    };
    add(snprintf(line, sizeof line, "[d3d] movie quad (%d,%d)-(%d,%d): planes", x0, y0, x1, y1));
    for (uint32_t p = 0; p < D3D_MOVIE_PLANES; p++) {
        const texfmt_movie_plane* q = &planes[p];
        // Offset 12 is the format word, w[3] in d3d_movie_plane, which has already found these
        // textures readable.
        uint32_t format = d3d_format_code(guest_read32(d3d_device.textures[p] + 12));
        add(snprintf(line + n, sizeof line - n, " %ux%u fmt %02x pitch %u uv %.1f,%.1f-%.1f,%.1f;", q->width,
                     q->height, format, q->pitch, q->u0, q->v0, q->u1, q->v1));
    }
    add(snprintf(line + n, sizeof line - n,
                 " shader %08x: off %.4f %.4f %.4f, R %.4f %.4f %.4f, G %.4f %.4f %.4f, B %.4f %.4f %.4f\n",
                 d3d_device.pixel_shader, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]));
    log_printf("%s", line);
}

int d3d_movie_quad(uint32_t type, uint32_t count, uint32_t data, uint32_t stride) {
    // The cheap argument tests come first, since ordinary draws pass through here as well.
    if (type != 8 || count != 4 || stride != D3D_MOVIE_STRIDE || !data) return 0;
    const uint32_t ps = d3d_device.pixel_shader;
    if (d3d_device.vertex_shader != D3D_MOVIE_FVF || !ps || !d3d_buffers.colour_target) return 0;
    float m[12];
    if (!d3d_guest_range_readable(ps, D3D_PS_DEFINITION_BYTES) || !texfmt_movie_match((const uint32_t*)guest_ptr(ps), m))
        return 0;
    if (!d3d_guest_range_readable(data, 4 * D3D_MOVIE_STRIDE)) return 0;

    // The corners: the smallest and the largest x + y (ties to the earlier vertex).
    const uint8_t* vertices = (const uint8_t*)guest_ptr(data);
    const uint8_t *top_left = vertices, *bottom_right = vertices;
    // Corners are found by position, not by vertex order: (0,0), (640,0), (640,480), (0,480) sum
    // to 0, 640, 1120 and 480, which picks the first and third.
    float least = d3d_vertex_float(vertices, 0) + d3d_vertex_float(vertices, 4), most = least;
    for (uint32_t v = 1; v < 4; v++) {
        const uint8_t* at = vertices + v * D3D_MOVIE_STRIDE;
        float sum = d3d_vertex_float(at, 0) + d3d_vertex_float(at, 4);
        if (sum < least) least = sum, top_left = at;
        if (sum > most) most = sum, bottom_right = at;
    }
    texfmt_movie_plane planes[D3D_MOVIE_PLANES];
    // Plane 0 uses coordinate set 0, planes 1 and 2 share set 1. One unusable plane turns the
    // whole quad down.
    for (int p = 0; p < (int)D3D_MOVIE_PLANES; p++)
        if (!d3d_movie_plane(p, p == 0 ? 0 : 1, top_left, bottom_right, &planes[p])) return 0;
    d3d_pixels32 target;
    int x0, y0, x1, y1;
    if (!d3d_surface_pixels32(d3d_buffers.colour_target, &target) ||
        !d3d_round(d3d_vertex_float(top_left, 0), &x0) || !d3d_round(d3d_vertex_float(top_left, 4), &y0) ||
        !d3d_round(d3d_vertex_float(bottom_right, 0), &x1) || !d3d_round(d3d_vertex_float(bottom_right, 4), &y1))
        return 0;
    texfmt_movie_draw_cpu(target.pixels, target.pitch, (int)target.width, (int)target.height, x0, y0, x1, y1, planes,
                          m);
    if (!d3d_movie_logged) {
        d3d_movie_logged = 1;
        d3d_movie_log(x0, y0, x1, y1, planes, m);
    }

    __atomic_add_fetch(&d3d_movie_quads, 1, __ATOMIC_RELAXED);
    frame_ops* list = &frame_ops_recording;
    list->movie_quads++;
    // Counts separately the quads that arrive when the frame being recorded already holds draws.
    if (list->draw_count) list->movie_quads_after_draws++;
    return 1;
}
