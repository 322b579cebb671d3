// Vertex input layouts: which vertex register (0-15) comes from which stream,
// at which byte offset, in which Xbox vertex data type; made from an FVF code
// or from a vertex shader's declaration. And the fetch of one attribute as
// four floats, through a function per type that a draw resolves once.
//
// FVF layouts put everything in stream 0 with the registers 0 position,
// 1 blend weights, 2 normal, 3 diffuse, 4 specular, 9-12 texture coordinates.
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
    // Registers of the FVF layout.
    VP_REG_POSITION = 0,
    VP_REG_BLEND_WEIGHTS = 1,
    VP_REG_NORMAL = 2,
    VP_REG_DIFFUSE = 3,
    VP_REG_SPECULAR = 4,
    VP_REG_TEXCOORD0 = 9,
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
// The layout of an FVF code; the stride, or -1 for an invalid position
// format (FVF AND 0x0E = 0x0E). *pretransformed is 1 exactly for four-float
// positions (0x004).
int vp_layout_from_fvf(uint32_t fvf, vp_input_layout* out, uint32_t* pretransformed);
// The layout of a vertex-shader declaration of at most count tokens; 0 when
// its end token was reached, -1 for a bad token (a stream above 3, an
// invalid type, a 17th register, token kind 6) or none left before the end.
int vp_parse_declaration(const uint32_t* tokens, uint32_t count, vp_input_layout* out);
// The register's entry, or null.
const vp_layout_entry* vp_layout_find_register(const vp_input_layout* layout, uint32_t reg);
// The attribute at source as four floats, from (0, 0, 0, 1) for what the
// type does not give (all of it for an invalid type).
void vp_fetch_attribute(uint32_t type, const uint8_t* source, float out[4]);
// The same as one function per type, for a draw to resolve once and call per
// vertex; null for an invalid type.
typedef void (*vp_fetch_fn)(const uint8_t* source, float out[4]);
vp_fetch_fn vp_fetch_function(uint32_t type);
// Bytes of a stream that n vertices read: stride x (n - 1) plus the largest
// offset + size of the stream's entries for registers below 16; 0 when no
// such entry or n is 0. The readable range a draw needs and what a queued
// job copies.
uint64_t vp_layout_stream_extent(const vp_input_layout* layout, uint32_t stream, uint32_t stride, uint32_t n);
