// Xbox texture formats: the format and size words of a guest resource, pitches
// and level sizes, texel conversion to 32-bit ARGB (blue in the low byte), DXT1/3/5
// blocks, unswizzling, the content key of a texture and the CPU path of the
// game's YUV movie quad.
//
// Every function is a pure computation on the memory it is given: no state, no
// locks, no log; safe on any thread. Sizes are 64-bit so that no level or
// texture size can wrap in this 32-bit process.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
    TEXFMT_L8 = 0x00,
    TEXFMT_AL8 = 0x01,
    TEXFMT_A1R5G5B5 = 0x02,
    TEXFMT_X1R5G5B5 = 0x03,
    TEXFMT_A4R4G4B4 = 0x04,
    TEXFMT_R5G6B5 = 0x05,
    TEXFMT_A8R8G8B8 = 0x06,
    TEXFMT_X8R8G8B8 = 0x07,
    TEXFMT_P8 = 0x0B,
    TEXFMT_DXT1 = 0x0C,
    TEXFMT_DXT3 = 0x0E,
    TEXFMT_DXT5 = 0x0F,
    TEXFMT_LIN_A1R5G5B5 = 0x10,
    TEXFMT_LIN_R5G6B5 = 0x11,
    TEXFMT_LIN_A8R8G8B8 = 0x12,
    TEXFMT_LIN_L8 = 0x13,
    TEXFMT_A8 = 0x19,
    TEXFMT_A8L8 = 0x1A,
    TEXFMT_LIN_AL8 = 0x1B,
    TEXFMT_LIN_X1R5G5B5 = 0x1C,
    TEXFMT_LIN_A4R4G4B4 = 0x1D,
    TEXFMT_LIN_X8R8G8B8 = 0x1E,
    TEXFMT_LIN_A8 = 0x1F,
    TEXFMT_LIN_A8L8 = 0x20,
    TEXFMT_A8B8G8R8 = 0x3A,
    TEXFMT_B8G8R8A8 = 0x3B,
    TEXFMT_R8G8B8A8 = 0x3C,
    TEXFMT_LIN_A8B8G8R8 = 0x3F,
    TEXFMT_LIN_B8G8R8A8 = 0x40,
    TEXFMT_LIN_R8G8B8A8 = 0x41,

    // The GPU's largest side; log2 fields reach 15, which would overflow sizes.
    TEXFMT_MAX_SIDE = 4096,
    TEXFMT_MAX_LOG2_SIDE = 12,
};

// A guest texture as its format and size words describe it.
struct texture_desc {
    uint32_t format;      // format code, bits 8-15 of the format word
    uint32_t width;
    uint32_t height;
    uint32_t levels;      // 1 .. 1 + log2 of the larger side
    uint32_t pitch;       // bytes per row of texels (of 4-texel block rows for DXT), level 0
    uint32_t linear;      // 1 when the resource has a size word
    uint32_t compressed;  // 1 for DXT1/3/5
};

// One 8-bit plane of the movie quad: texels, and the texture coordinates (in
// texels) at the quad's first and opposite corner.
struct texfmt_movie_plane {
    const uint8_t* data;
    uint32_t width, height, pitch;
    float u0, v0, u1, v1;
};

// 0, or -1 for a texture this layer does not handle: not 2-D, a cube map, an
// undecodable format, a side above 4096, or a size word whose pitch is shorter
// than a row.
int texfmt_describe(uint32_t format_word, uint32_t size_word, texture_desc* out);

bool texfmt_is_linear(uint32_t format);
uint32_t texfmt_bits_per_pixel(uint32_t format);
// 1, 2 or 4 for the decodable uncompressed formats, else 0.
uint32_t texfmt_bytes_per_pixel(uint32_t format);
// Bytes per row of texels (of block rows for DXT); linear formats pad to 64.
uint64_t texfmt_pitch(uint32_t format, uint32_t width);
uint64_t texfmt_level_size(uint32_t format, uint32_t width, uint32_t height);

uint32_t texfmt_level_width(const texture_desc* desc, uint32_t level);
uint32_t texfmt_level_height(const texture_desc* desc, uint32_t level);
uint64_t texfmt_level_bytes(const texture_desc* desc, uint32_t level);
// Bytes of levels 0 to n-1, which is also where level n starts.
uint64_t texfmt_total_bytes(const texture_desc* desc, uint32_t n);
uint64_t texfmt_texture_bytes(const texture_desc* desc);

// Byte offset / bytes-per-texel of texel (x, y) in a swizzled w x h level:
// x and y bits alternate from bit 0, x first, the longer side's extra bits last.
uint32_t texfmt_swizzle_index(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// One texel of an uncompressed format (1, 2 or 4 little-endian bytes); 0, or
// -1 for a format without a conversion.
int texfmt_decode_texel(uint32_t format, const void* texel, uint32_t* out);
// 16 texels, row by row, of one DXT1 (8 bytes) or DXT3/DXT5 (16 bytes) block;
// 0, or -1 for another format.
int texfmt_decode_dxt_block(uint32_t format, const void* block, uint32_t* out);
// The colour half of a DXT block; four_colour is set for DXT3 and DXT5.
void texfmt_decode_dxt_colour(bool four_colour, const void* block, uint32_t* out);
// Decodes a level into width x height pixels (the level's own size, rows of
// its width). data is level 0 of the texture, all texfmt_texture_bytes of it
// readable. 0, or -1 for an undecodable format or a level past the last.
int texfmt_decode_level(const texture_desc* desc, uint32_t level, const void* data, uint32_t* out);
// Unswizzles a w x h level of bpt-byte texels into rows dst_pitch bytes apart.
void texfmt_swizzle_copy(const void* src, void* dst, uint32_t width, uint32_t height, uint32_t bpt,
                         uint32_t dst_pitch);

// FNV-1a 64 over bytes bytes, going on from h (TEXFMT_FNV_BASIS to start).
enum : uint64_t { TEXFMT_FNV_BASIS = 0xCBF29CE484222325ull };
uint64_t texfmt_fnv1a(uint64_t h, const void* data, size_t bytes);

// The texture key: FNV-1a 64 over the address, format and size words and a
// sample of the bytes (the first and last 16, and 64 words spread over the
// rest when there are 256 or more).
uint64_t texfmt_hash_texture(uint32_t address, uint32_t format_word, uint32_t size_word, const void* data,
                             uint64_t bytes);

// Whether the 240-byte pixel-shader definition (60 words) is the game's YUV
// movie shader; on a match the conversion: offsets (0-2), then the red, green
// and blue rows (3-5, 6-8, 9-11).
bool texfmt_movie_match(const uint32_t* definition, float* out);
// Draws the quad (x0, y0)-(x1, y1) from the Y, U and V planes into 32-bit
// 0x00RRGGBB pixels (pitch in bytes), clipped to clip_width x clip_height.
void texfmt_movie_draw_cpu(void* dst, uint32_t dst_pitch, int clip_width, int clip_height, int x0, int y0,
                           int x1, int y1, const texfmt_movie_plane* planes, const float* m);
