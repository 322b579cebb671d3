#include "d3d/vp_layout.h"

#include <string.h>

int vp_type_size(uint32_t type) {
    switch (type) {
    case VP_TYPE_NONE: return 0;
    case VP_TYPE_NORMPACKED3: return 4;
    case VP_TYPE_COLOUR: return 4;
    case VP_TYPE_FLOAT2H: return 12;
    }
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
    uint32_t n = layout->count < VP_LAYOUT_ENTRIES ? layout->count : (uint32_t)VP_LAYOUT_ENTRIES;
    for (uint32_t i = 0; i < n; i++)
        if (layout->entries[i].reg == reg) return &layout->entries[i];
    return 0;
}

// Sign-extends the low bits of a packed field.
static float vp_packed_field(uint32_t word, unsigned shift, unsigned bits) {
    int32_t v = (int32_t)(word << (32 - shift - bits)) >> (32 - bits);
    return (float)v;
}

void vp_fetch_attribute(uint32_t type, const uint8_t* src, float out[4]) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (type) {
    case VP_TYPE_NONE: return;
    case VP_TYPE_NORMPACKED3: {
        uint32_t w;
        memcpy(&w, src, 4);
        out[0] = vp_packed_field(w, 0, 11) / 1023.0f;
        out[1] = vp_packed_field(w, 11, 11) / 1023.0f;
        out[2] = vp_packed_field(w, 22, 10) / 511.0f;
        return;
    }
    case VP_TYPE_COLOUR:
        out[0] = src[2] / 255.0f;
        out[1] = src[1] / 255.0f;
        out[2] = src[0] / 255.0f;
        out[3] = src[3] / 255.0f;
        return;
    case VP_TYPE_FLOAT2H:
        memcpy(&out[0], src, 8);
        memcpy(&out[3], src + 8, 4);
        return;
    }
    uint32_t count = type >> 4 & 15;
    for (uint32_t i = 0; i < count && i < 4; i++) {
        switch (type & 15) {
        case VP_KIND_NORMSHORT: {
            int16_t s;
            memcpy(&s, src + 2 * i, 2);
            out[i] = s / 32767.0f;
            break;
        }
        case VP_KIND_SHORT: {
            int16_t s;
            memcpy(&s, src + 2 * i, 2);
            out[i] = (float)s;
            break;
        }
        case VP_KIND_FLOAT: memcpy(&out[i], src + 4 * i, 4); break;
        case VP_KIND_NORMBYTE: out[i] = src[i] / 255.0f; break;
        }
    }
}

uint64_t vp_layout_stream_extent(const vp_input_layout* layout, uint32_t stream, uint32_t stride, uint32_t n) {
    uint32_t reach = 0;
    uint32_t count = layout->count < VP_LAYOUT_ENTRIES ? layout->count : (uint32_t)VP_LAYOUT_ENTRIES;
    for (uint32_t i = 0; i < count; i++) {
        const vp_layout_entry* e = &layout->entries[i];
        int size = vp_type_size(e->type);
        if (e->stream != stream || e->reg >= 16 || size <= 0) continue;
        if ((uint32_t)e->offset + (uint32_t)size > reach) reach = (uint32_t)e->offset + (uint32_t)size;
    }
    if (reach == 0 || n == 0) return 0;
    return (uint64_t)stride * (n - 1) + reach;
}
