// Vertex input layouts: which vertex register (0-15) comes from which stream,
// at which byte offset, in which Xbox vertex data type; and the fetch of one
// attribute as four floats.
#pragma once
#include <stdint.h>

enum {
    VP_LAYOUT_ENTRIES = 16,
    VP_STREAMS = 4,
    // Xbox vertex data types with a form of their own; the others are a
    // component count in bits 4-7 and a kind in bits 0-3.
    VP_TYPE_NONE = 0x02,
    VP_TYPE_NORMPACKED3 = 0x16,
    VP_TYPE_COLOUR = 0x40,
    VP_TYPE_FLOAT2H = 0x72,
    VP_KIND_NORMSHORT = 1,
    VP_KIND_FLOAT = 2,
    VP_KIND_NORMBYTE = 4,
    VP_KIND_SHORT = 5,
};

struct vp_layout_entry {
    uint8_t reg;       // vertex register; 9-12 are texture coordinates 0-3
    uint8_t stream;    // 0-3
    uint8_t type;      // Xbox vertex data type
    uint8_t zero;
    uint16_t offset;   // byte offset within the stream's vertex
};

struct vp_input_layout {
    vp_layout_entry entries[VP_LAYOUT_ENTRIES];
    uint32_t count;
    uint16_t stream_offset[VP_STREAMS];   // running offset; the stride once complete
};

// Bytes of one attribute of the type, or -1 for an invalid type.
int vp_type_size(uint32_t type);
// The register's entry, or null.
const vp_layout_entry* vp_layout_find_register(const vp_input_layout* layout, uint32_t reg);
// The attribute at source as four floats, from (0, 0, 0, 1) for what the
// type does not give. The type must be valid.
void vp_fetch_attribute(uint32_t type, const uint8_t* source, float out[4]);
// Bytes of a stream that n vertices read: stride x (n - 1) plus the largest
// offset + size of the stream's entries for registers below 16; 0 when no
// such entry or n is 0. The readable range a draw needs and what a queued
// job copies.
uint64_t vp_layout_stream_extent(const vp_input_layout* layout, uint32_t stream, uint32_t stride, uint32_t n);
