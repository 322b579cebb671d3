// Resources in guest memory: textures, their level surfaces, index and
// vertex buffers, the queries on them and the CPU clear (see d3d_resource.h).
// Sizes are worked out in 64 bits: a request whose size does not fit gets
// null, never a block smaller than it asked for.
#include "d3d/d3d_resource.h"

#include <string.h>

#include "core/guest.h"
#include "core/xstatus.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_state.h"
#include "render/texfmt.h"

// No side this long fits the contiguous window even at 4 bits a texel; it
// is refused before its sizes are worked out, so that they cannot overflow.
enum : uint32_t { D3D_LONGEST_SIDE = 1u << 27 };

// A chain of parents deeper than this was made by the game's writes, not by
// the runtime (whose level surfaces have a texture as their only parent).
enum { D3D_RELEASE_MAX_CHAIN = 8 };

const d3d_resource* d3d_resource_at(uint32_t object) {
    return d3d_guest_range_readable(object, sizeof(d3d_resource)) ? (const d3d_resource*)guest_ptr(object) : 0;
}

static d3d_resource* d3d_resource_mut(uint32_t object) { return (d3d_resource*)d3d_resource_at(object); }

// max(v >> n, 1), for any n.
static uint32_t d3d_halved(uint32_t v, uint32_t n) { return n < 32 && v >> n ? v >> n : 1; }

// ceil(log2(v)) for v >= 1.
static uint32_t d3d_log2_ceil(uint64_t v) {
    uint32_t n = 0;
    while ((1ull << n) < v) n++;
    return n;
}

static uint32_t d3d_linear_size_word(uint32_t width, uint32_t height, uint64_t pitch) {
    return (width - 1) | (height - 1) << 12 | (uint32_t)(pitch / 64 - 1) << 24;
}

static uint64_t d3d_saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// ---- dimensions and pixels ----

void d3d_dimensions_of(uint32_t format, uint32_t size, d3d_dimensions* out) {
    if (size) {
        out->width = (size & 0xFFF) + 1;
        out->height = ((size >> 12) & 0xFFF) + 1;
        out->pitch = ((size >> 24) + 1) * 64;
    } else {
        out->width = 1u << ((format >> 20) & 15);
        out->height = 1u << ((format >> 24) & 15);
        out->pitch = (uint32_t)texfmt_pitch(d3d_format_code(format), out->width);
    }
}

int d3d_surface_dimensions(uint32_t surface, d3d_dimensions* out) {
    *out = {};
    const d3d_resource* r = d3d_resource_at(surface);
    if (!r) return 0;
    d3d_dimensions_of(r->format, r->size, out);
    return 1;
}

int d3d_surface_pixels32(uint32_t surface, d3d_pixels32* out) {
    *out = {};
    const d3d_resource* r = d3d_resource_at(surface);
    d3d_dimensions d;
    if (!r || !r->data || texfmt_bits_per_pixel(d3d_format_code(r->format)) != 32) return 0;
    d3d_dimensions_of(r->format, r->size, &d);
    uint32_t base = r->data | D3D_PHYSICAL;
    uint64_t span = (uint64_t)(d.height - 1) * d.pitch + 4ull * d.width;
    if (base < GUEST_WINDOW_BASE || (uint64_t)base + span > GUEST_WINDOW_END ||
        !d3d_guest_range_readable(base, (uint32_t)span))
        return 0;
    *out = {(uint32_t*)guest_ptr(base), d.width, d.height, d.pitch};
    return 1;
}

void d3d_clear_surface_cpu(uint32_t surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                           uint32_t mask) {
    d3d_pixels32 p;
    if (!d3d_surface_pixels32(surface, &p)) return;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if ((int64_t)x2 > (int64_t)p.width) x2 = (int32_t)p.width;
    if ((int64_t)y2 > (int64_t)p.height) y2 = (int32_t)p.height;
    uint32_t set = colour & mask;
    for (int32_t y = y1; y < y2; y++) {
        uint32_t* row = (uint32_t*)((uint8_t*)p.pixels + (size_t)y * p.pitch);
        for (int32_t x = x1; x < x2; x++) row[x] = set | (row[x] & ~mask);
    }
}

// ---- surfaces and textures ----

// A 32-byte object from the D3D arena with bytes of pixels from the pools:
// its common and data words set; 0 when either runs out.
static uint32_t d3d_new_object(uint32_t common, uint64_t bytes) {
    uint32_t object = d3d_arena_alloc(D3D_OBJECT_BYTES);
    uint32_t data = object ? d3d_pool_alloc(bytes) : 0;
    if (!data) return 0;
    d3d_resource* r = (d3d_resource*)guest_ptr(object);
    r->common = common;
    r->data = data - D3D_PHYSICAL;
    return object;
}

uint32_t d3d_create_surface(uint32_t height, uint32_t width, uint32_t format) {
    if (width > D3D_LONGEST_SIDE || height > D3D_LONGEST_SIDE) return 0;
    uint64_t pitch = texfmt_pitch(format, width);
    uint64_t bytes = guest_round_up((uint64_t)height * pitch, D3D_POOL_ROUNDING);
    uint32_t object = d3d_new_object(D3D_COMMON_SURFACE, bytes);
    if (!object) return 0;
    d3d_resource* r = (d3d_resource*)guest_ptr(object);
    r->format = format << 8 | 0x10000 | D3D_FORMAT_BASE;
    r->size = d3d_linear_size_word(width, height, pitch);
    return object;
}

int d3d_texture_level_offset(uint32_t texture, uint32_t level, d3d_level* out) {
    *out = {};
    const d3d_resource* r = d3d_resource_at(texture);
    d3d_dimensions d;
    if (!r) return 0;
    d3d_dimensions_of(r->format, r->size, &d);
    uint32_t format = d3d_format_code(r->format);
    uint64_t offset = 0;
    uint32_t w = d.width, h = d.height, n = 0;
    for (; n < level && (w > 1 || h > 1); n++) {
        offset += texfmt_level_size(format, w, h);
        w = w > 1 ? w >> 1 : 1;
        h = h > 1 ? h >> 1 : 1;
    }
    // Past 1 x 1 every level has the same size: no loop over a huge level number.
    offset += (uint64_t)(level - n) * texfmt_level_size(format, 1, 1);
    out->offset = (uint32_t)offset;
    out->width = w;
    out->height = h;
    out->pitch = r->size ? d.pitch : (uint32_t)texfmt_pitch(format, w);
    return 1;
}

// (width, height, depth, levels, usage, format, resource type)
uint32_t D3DDevice_CreateTexture2(gate_frame*, uint32_t* args) {
    uint32_t width = args[0] ? args[0] : 1, height = args[1] ? args[1] : 1, depth = args[2] ? args[2] : 1;
    uint32_t requested = args[3], format = args[5] & 0xFF, type = args[6];
    bool volume = type == 4, cube = type == 5, linear = texfmt_is_linear(format);
    uint32_t full = d3d_log2_ceil(width > height ? width : height) + 1;
    uint32_t levels = linear ? 1 : requested >= 1 && requested <= full ? requested : full;
    if (width > D3D_LONGEST_SIDE || height > D3D_LONGEST_SIDE || depth > D3D_LONGEST_SIDE) return 0;

    uint64_t bytes = 0;
    for (uint32_t i = 0; i < levels; i++) {
        uint64_t level = texfmt_level_size(format, d3d_halved(width, i), d3d_halved(height, i));
        if (volume) level = d3d_saturating_mul(level, d3d_halved(depth, i));
        bytes = level > UINT64_MAX - bytes ? UINT64_MAX : bytes + level;
    }
    if (bytes > GUEST_WINDOW_SIZE) return 0;
    bytes = guest_round_up(bytes, D3D_POOL_ROUNDING);
    if (cube) bytes *= 6;

    uint32_t object = d3d_new_object(D3D_COMMON_TEXTURE, bytes);
    if (!object) return 0;
    d3d_resource* r = (d3d_resource*)guest_ptr(object);
    r->format = format << 8 | levels << 16 | D3D_FORMAT_BASE;
    if (volume) r->format |= D3D_FORMAT_VOLUME;
    if (cube) r->format |= D3D_FORMAT_CUBE;
    if (linear) {
        r->size = d3d_linear_size_word(width, height, texfmt_pitch(format, width));
    } else {
        r->format |= d3d_log2_ceil(width) << 20 | d3d_log2_ceil(height) << 24;
        if (volume) r->format |= d3d_log2_ceil(depth) << 28;
    }
    return object;
}

// (texture, level)
uint32_t D3DTexture_GetSurfaceLevel2(gate_frame*, uint32_t* args) {
    uint32_t texture = args[0];
    d3d_level l;
    if (!d3d_texture_level_offset(texture, args[1], &l)) return 0;
    uint32_t object = d3d_arena_alloc(D3D_OBJECT_BYTES);
    if (!object) return 0;
    const d3d_resource* t = d3d_resource_at(texture);
    d3d_resource* r = (d3d_resource*)guest_ptr(object);
    bool linear = t->size != 0;
    r->common = D3D_COMMON_SURFACE;
    r->data = t->data + l.offset;
    r->format = (t->format & ~(0xFFFF0000u | D3D_FORMAT_CUBE)) | 0x10000;
    if (linear)
        r->size = d3d_linear_size_word(l.width, l.height, l.pitch);
    else
        r->format |= d3d_log2_ceil(l.width) << 20 | d3d_log2_ceil(l.height) << 24;
    r->parent = texture;
    d3d_resource_add_ref(texture);
    return object;
}

// (texture, level, out locked rectangle {pitch, bits}, rectangle {left, top, right, bottom} or null, flags)
uint32_t D3DTexture_LockRect(gate_frame*, uint32_t* args) {
    uint32_t texture = args[0], out = args[2], rect = args[3];
    const d3d_resource* r = d3d_resource_at(texture);
    d3d_level l;
    if (!r || !d3d_guest_range_readable(out, 8) || !d3d_texture_level_offset(texture, args[1], &l))
        return XRESULT_INVALID_CALL;
    uint32_t format = d3d_format_code(r->format);
    uint32_t bits = (r->data | D3D_PHYSICAL) + l.offset;
    if (texfmt_is_linear(format) && d3d_guest_range_readable(rect, 16)) {
        uint32_t left = guest_read32(rect), top = guest_read32(rect + 4);
        bits += top * l.pitch + left * texfmt_bits_per_pixel(format) / 8;
    }
    guest_write32(out, l.pitch);
    guest_write32(out + 4, bits);
    return 0;
}

// ---- buffers ----

// (length in bytes)
uint32_t D3DDevice_CreateIndexBuffer2(gate_frame*, uint32_t* args) {
    uint64_t bytes = ((uint64_t)args[0] + 27) & ~15ull;
    if (bytes > 0xFFFFFFFFull) return 0;
    uint32_t object = d3d_arena_alloc((uint32_t)bytes);
    if (!object) return 0;
    guest_write32(object, D3D_COMMON_INDEX_BUFFER);
    guest_write32(object + 4, object + D3D_INDEX_BUFFER_HEADER);
    return object;
}

// (vertex buffer, flags)
uint32_t D3DVertexBuffer_Lock2(gate_frame*, uint32_t* args) {
    const d3d_resource* r = d3d_resource_at(args[0]);
    return r ? r->data | D3D_PHYSICAL : 0;
}

// ---- the common queries ----

// (resource, base)
uint32_t D3DResource_Register(gate_frame*, uint32_t* args) {
    d3d_resource* r = d3d_resource_mut(args[0]);
    if (!r) return 0;
    uint32_t data = r->data + args[1];
    r->data = d3d_resource_type(r->common) == D3D_TYPE_PUSH_BUFFER ? data : data & D3D_REGISTER_MASK;
    return 0;
}

// (resource)
uint32_t D3DResource_GetType(gate_frame*, uint32_t* args) {
    const d3d_resource* r = d3d_resource_at(args[0]);
    if (!r) return 0;
    bool more_than_2d = ((r->format >> 4) & 15) > 2;
    switch (d3d_resource_type(r->common)) {
    case D3D_TYPE_VERTEX_BUFFER: return 6;
    case D3D_TYPE_INDEX_BUFFER: return 7;
    case D3D_TYPE_PUSH_BUFFER: return 8;
    case D3D_TYPE_PALETTE: return 9;
    case D3D_TYPE_TEXTURE: return r->format & D3D_FORMAT_CUBE ? 5 : more_than_2d ? 4 : 3;
    case D3D_TYPE_SURFACE: return more_than_2d ? 2 : 1;
    default: return 10;
    }
}

void d3d_resource_add_ref(uint32_t object) {
    d3d_resource* r = d3d_resource_mut(object);
    if (r && (r->common & D3D_COMMON_REFCOUNT) != D3D_COMMON_REFCOUNT) r->common++;
}

uint32_t d3d_resource_release(uint32_t object) {
    d3d_resource* r = d3d_resource_mut(object);
    if (!r) return 0;
    uint32_t count = r->common & D3D_COMMON_REFCOUNT;
    if (count > 1) {
        r->common--;
        return count - 1;
    }
    // The last reference: a level surface releases its parent first. The
    // chain is walked rather than recursed, and cut off where the game's
    // writes made it longer than any the runtime builds (or a circle).
    d3d_resource* chain[D3D_RELEASE_MAX_CHAIN];
    uint32_t n = 0;
    for (d3d_resource* a = r; a && n < D3D_RELEASE_MAX_CHAIN;) {
        chain[n++] = a;
        if (d3d_resource_type(a->common) != D3D_TYPE_SURFACE || !a->parent) break;
        d3d_resource* parent = d3d_resource_mut(a->parent);
        if (parent && (parent->common & D3D_COMMON_REFCOUNT) > 1) {
            parent->common--;
            break;
        }
        a = parent;
    }
    for (uint32_t i = n; i-- > 0;) chain[i]->common &= ~D3D_COMMON_REFCOUNT;
    return 0;
}

// (resource)
uint32_t D3DResource_Release(gate_frame*, uint32_t* args) { return d3d_resource_release(args[0]); }

// (surface, out description {format, type, usage, size, multisample type, width, height})
uint32_t D3DSurface_GetDesc(gate_frame*, uint32_t* args) {
    uint32_t surface = args[0], out = args[1];
    const d3d_resource* r = d3d_resource_at(surface);
    d3d_dimensions d;
    if (!r || !d3d_guest_range_readable(out, 28)) return XRESULT_INVALID_CALL;
    d3d_dimensions_of(r->format, r->size, &d);
    uint32_t format = d3d_format_code(r->format);
    uint32_t usage = format >= 0x2A && format <= 0x31 ? 2 : r->parent ? 0 : 1;
    const uint32_t desc[7] = {format, 1, usage, (uint32_t)texfmt_level_size(format, d.width, d.height), 0x11, d.width,
                              d.height};
    memcpy(guest_ptr(out), desc, sizeof desc);
    return 0;
}
