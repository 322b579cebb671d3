/*
 * Builds tables that say where each vertex register lies in the streams, and turns raw attribute
 * bytes into four floats. Both builders, for FVF codes and for declaration tokens, clear the
 * layout and append entries through one helper that advances a running offset per stream. Validity
 * of a type is decided by vp_type_size, which the append, the choice of fetch function and the
 * extent calculation all consult, so a new type has to be added there as well as to the fetches.
 */
#include "d3d/vp_layout.h"

#include <string.h>

int vp_type_size(uint32_t type) {
    // These four must be matched before the split into count and kind, which would reject them:
    // 0x40 would read as four components of kind 0.
    switch (type) {
    case VP_TYPE_NONE: return 0;
    case VP_TYPE_NORMPACKED3: return 4;
    case VP_TYPE_COLOUR: return 4;
    case VP_TYPE_FLOAT2H: return 12;
    }
    // For example 0x32 is three components of kind 2, floats, so 12 bytes.
    uint32_t count = type >> 4 & 15, kind = type & 15;
    if (type > 0xFF || count < 1 || count > 4) return -1;
    switch (kind) {
    case VP_KIND_NORMSHORT:
    case VP_KIND_SHORT: return (int)count * 2;
    case VP_KIND_FLOAT: return (int)count * 4;
    case VP_KIND_NORMBYTE: return (int)count;
    }
    return -1;
}

const vp_layout_entry* vp_layout_find_register(const vp_input_layout* layout, uint32_t reg) {
    // The clamp keeps the search inside entries whatever count says. Of several entries for one
    // register the first is returned.
    uint32_t n = layout->count < VP_LAYOUT_ENTRIES ? layout->count : (uint32_t)VP_LAYOUT_ENTRIES;
    for (uint32_t i = 0; i < n; i++)
        if (layout->entries[i].reg == reg) return &layout->entries[i];
    return 0;
}

// ---- FVF codes and declarations ----

// Appends a register at the stream's running offset; -1 for an invalid type
// or a 17th entry.
static int vp_layout_append(vp_input_layout* layout, uint32_t reg, uint32_t stream, uint32_t type) {
    // VP_TYPE_NONE has size 0, so it takes an entry but leaves the running offset where it was.
    int size = vp_type_size(type);
    if (size < 0 || layout->count >= VP_LAYOUT_ENTRIES) return -1;
    layout->entries[layout->count++] = {(uint8_t)reg, (uint8_t)stream, (uint8_t)type, 0, layout->stream_offset[stream]};
    layout->stream_offset[stream] = (uint16_t)(layout->stream_offset[stream] + size);
    return 0;
}

// Float types of 1 to 4 components.
static uint32_t vp_float_type(uint32_t components) { return components << 4 | VP_KIND_FLOAT; }

int vp_layout_from_fvf(uint32_t fvf, vp_input_layout* out, uint32_t* pretransformed) {
    memset(out, 0, sizeof *out);
    uint32_t position = fvf & 0x0E;
    *pretransformed = position == 0x004;
    // The appends' results are not checked: an FVF code makes at most nine entries, all of valid
    // types, in a table just cleared.
    switch (position) {
    case 0x000: break;
    case 0x002: vp_layout_append(out, VP_REG_POSITION, 0, vp_float_type(3)); break;
    case 0x004: vp_layout_append(out, VP_REG_POSITION, 0, vp_float_type(4)); break;
    case 0x006:
    case 0x008:
    case 0x00A:
    case 0x00C:
        vp_layout_append(out, VP_REG_POSITION, 0, vp_float_type(3));
        // 0x006 to 0x00C stand for one to four weights: (0x00A - 0x004) / 2 = 3.
        vp_layout_append(out, VP_REG_BLEND_WEIGHTS, 0, vp_float_type((position - 0x004) / 2));
        break;
    default: return -1;
    }
    if (fvf & 0x010) vp_layout_append(out, VP_REG_NORMAL, 0, vp_float_type(3));
    if (fvf & 0x040) vp_layout_append(out, VP_REG_DIFFUSE, 0, VP_TYPE_COLOUR);
    if (fvf & 0x080) vp_layout_append(out, VP_REG_SPECULAR, 0, VP_TYPE_COLOUR);
    uint32_t sets = fvf >> 8 & 15;
    if (sets > 4) sets = 4;
    // Indexed by the two bits each set has from bit 16 up; 0 means the usual two floats, and 3 a
    // single one.
    static const uint8_t set_components[4] = {2, 3, 4, 1};
    for (uint32_t k = 0; k < sets; k++)
        vp_layout_append(out, VP_REG_TEXCOORD0 + k, 0, vp_float_type(set_components[fvf >> (16 + 2 * k) & 3]));
    // For example 0x112 gives position 12, normal 12 and one set 8, a stride of 32.
    return out->stream_offset[0];
}

int vp_parse_declaration(const uint32_t* tokens, uint32_t count, vp_input_layout* out) {
    memset(out, 0, sizeof *out);
    uint32_t stream = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t t = tokens[i];
        // The top three bits are the token's kind: 1 selects the stream for the tokens after it, 2
        // adds a register or a gap.
        switch (t >> 29) {
        case 1:
            stream = t & 15;
            if (stream >= VP_STREAMS) return -1;
            break;
        case 2:
            if (t & 1u << 28) {
                uint32_t skip = t >> 16 & 0xFF;
                // The gap counts bytes with bit 27 set, else 32-bit words: a skip of 3 moves the
                // offset by 3 or by 12.
                out->stream_offset[stream] = (uint16_t)(out->stream_offset[stream] + (t & 1u << 27 ? skip : 4 * skip));
            } else if (vp_layout_append(out, t & 31, stream, t >> 16 & 0xFF) != 0) {
                return -1;
            }
            break;
        // A count that runs past the last token ends the loop, and so the parse with -1.
        case 4: i += 4 * (t >> 25 & 15); break;   // the constants' data that follows
        case 6: return -1;
        case 7: return 0;
        default: break;   // 0, 3, 5
        }
    }
    return -1;
}

// ---- fetches ----

static void vp_fetch_none(const uint8_t*, float out[4]) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
}

// Sign-extends a field of a packed word.
static float vp_packed_field(uint32_t word, unsigned shift, unsigned bits) {
    // The left shift puts the field's sign bit at bit 31 and the arithmetic right shift copies it
    // down: 0x7FF in 11 bits becomes -1.
    int32_t v = (int32_t)(word << (32 - shift - bits)) >> (32 - bits);
    return (float)v;
}

static void vp_fetch_packed(const uint8_t* src, float out[4]) {
    uint32_t w;
    // The attribute may lie at any byte offset, so it is copied out and not read through a cast
    // pointer.
    memcpy(&w, src, 4);
    // The most negative field, -1024, gives slightly less than -1; it is not clamped.
    out[0] = vp_packed_field(w, 0, 11) / 1023.0f;
    out[1] = vp_packed_field(w, 11, 11) / 1023.0f;
    out[2] = vp_packed_field(w, 22, 10) / 511.0f;
    out[3] = 1.0f;
}

static void vp_fetch_colour(const uint8_t* src, float out[4]) {
    // Memory holds blue, green, red, alpha; the register gets red first.
    out[0] = src[2] / 255.0f;
    out[1] = src[1] / 255.0f;
    out[2] = src[0] / 255.0f;
    out[3] = src[3] / 255.0f;
}

static void vp_fetch_float2h(const uint8_t* src, float out[4]) {
    // The three stored floats are x, y and w; z is not in the stream.
    memcpy(&out[0], src, 8);
    out[2] = 0.0f;
    memcpy(&out[3], src + 8, 4);
}

// count components of one kind, the rest from (0, 0, 0, 1).
template <uint32_t kind, uint32_t count>
static void vp_fetch_components(const uint8_t* src, float out[4]) {
    // The defaults go in first, so components past count keep them.
    vp_fetch_none(src, out);
    for (uint32_t i = 0; i < count; i++) {
        int16_t s;
        switch (kind) {
        case VP_KIND_NORMSHORT:
            memcpy(&s, src + 2 * i, 2);
            out[i] = s / 32767.0f;
            break;
        case VP_KIND_SHORT:
            memcpy(&s, src + 2 * i, 2);
            out[i] = (float)s;
            break;
        case VP_KIND_FLOAT: memcpy(&out[i], src + 4 * i, 4); break;
        case VP_KIND_NORMBYTE: out[i] = src[i] / 255.0f; break;
        }
    }
}

#define VP_FETCH_KIND(kind) \
    {vp_fetch_components<kind, 1>, vp_fetch_components<kind, 2>, vp_fetch_components<kind, 3>, vp_fetch_components<kind, 4>}

vp_fetch_fn vp_fetch_function(uint32_t type) {
    // Indexed by kind, then by count - 1. The empty rows 0 and 3 are not reached, as vp_type_size
    // rejects those kinds.
    static const vp_fetch_fn by_kind[6][4] = {
        {}, VP_FETCH_KIND(VP_KIND_NORMSHORT), VP_FETCH_KIND(VP_KIND_FLOAT), {}, VP_FETCH_KIND(VP_KIND_NORMBYTE),
        VP_FETCH_KIND(VP_KIND_SHORT),
    };
    switch (type) {
    case VP_TYPE_NONE: return vp_fetch_none;
    case VP_TYPE_NORMPACKED3: return vp_fetch_packed;
    case VP_TYPE_COLOUR: return vp_fetch_colour;
    case VP_TYPE_FLOAT2H: return vp_fetch_float2h;
    }
    if (vp_type_size(type) < 0) return 0;
    return by_kind[type & 15][(type >> 4 & 15) - 1];
}

void vp_fetch_attribute(uint32_t type, const uint8_t* src, float out[4]) {
    vp_fetch_fn fetch = vp_fetch_function(type);
    (fetch ? fetch : vp_fetch_none)(src, out);
}

uint64_t vp_layout_stream_extent(const vp_input_layout* layout, uint32_t stream, uint32_t stride, uint32_t n) {
    uint32_t reach = 0;
    uint32_t count = layout->count < VP_LAYOUT_ENTRIES ? layout->count : (uint32_t)VP_LAYOUT_ENTRIES;
    for (uint32_t i = 0; i < count; i++) {
        const vp_layout_entry* e = &layout->entries[i];
        int size = vp_type_size(e->type);
        if (e->stream != stream || e->reg >= 16 || size <= 0) continue;
        // The last vertex counts only up to its last attribute byte: stride 32, 10 vertices and a
        // reach of 20 give 32 x 9 + 20 = 308, not 320.
        if ((uint32_t)e->offset + (uint32_t)size > reach) reach = (uint32_t)e->offset + (uint32_t)size;
    }
    if (reach == 0 || n == 0) return 0;
    return (uint64_t)stride * (n - 1) + reach;
}
