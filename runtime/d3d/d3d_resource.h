// The device and its resources as Xbox resource objects in guest memory:
// the game's code reads and writes their fields directly, and their pixel
// data lies in the contiguous window. The device's buffers, textures, their
// level surfaces and index buffers are made here; the game's queries on
// them are answered here; the registry of the game's render targets is kept
// here; and guest surfaces are cleared on the CPU here. Nothing of a
// resource is ever freed.
//
// Every object the game hands in is read only after d3d_guest_range_readable
// accepted it: an unreadable one is taken as null. Pixels are written or
// read only when their whole span lies inside the mapped contiguous window,
// whatever the (game-writable) size and format words say.
//
// No lock: the game creates and changes its resources from one thread at a
// time; reference counts change without atomics, as in the game's library.
#pragma once
#include <stdint.h>

#include "core/gate.h"

// ---- the guest resource object ----

enum : uint32_t {
    D3D_COMMON_TEXTURE = 0x01040001,
    D3D_COMMON_SURFACE = 0x01050001,
    D3D_COMMON_INDEX_BUFFER = 0x01010001,
    D3D_COMMON_REFCOUNT = 0xFFFF,         // bits 0-15; 0xFFFF: not counted
    D3D_FORMAT_CUBE = 0x4,                // format word: cube map
    D3D_FORMAT_VOLUME = 0x10,             // format word: dimensionality 3 (with the base's 2)
    D3D_FORMAT_BASE = 0x21,               // format word: DMA context 1, dimensionality 2
    D3D_OBJECT_BYTES = 32,                // textures and surfaces
    D3D_TEXTURE_WORDS_BYTES = 20,         // what a draw and the movie quad read of a stage's texture
    D3D_INDEX_BUFFER_HEADER = 12,         // then the indices
    D3D_PHYSICAL = 0x80000000u,           // data word OR this: the pixels' address
    D3D_REGISTER_MASK = 0x0FFFFFFF,
};

enum {
    D3D_TYPE_VERTEX_BUFFER = 0,
    D3D_TYPE_INDEX_BUFFER = 1,
    D3D_TYPE_PUSH_BUFFER = 2,
    D3D_TYPE_PALETTE = 3,
    D3D_TYPE_TEXTURE = 4,
    D3D_TYPE_SURFACE = 5,
};

// The words of a texture or surface object (32 bytes, the rest zero).
struct d3d_resource {
    uint32_t common;   // reference count, type (bits 16-18), bit 24: made by the runtime
    uint32_t data;     // textures and surfaces: physical address; index buffers: guest address
    uint32_t lock;
    uint32_t format;   // 0x21 | cube | volume | format << 8 | levels << 16 | log2 w, h, d << 20, 24, 28
    uint32_t size;     // linear: (w - 1) | (h - 1) << 12 | (pitch / 64 - 1) << 24; else 0
    uint32_t parent;   // a texture level's surface: the texture
};
static_assert(sizeof(d3d_resource) == 24, "the six words the runtime reads");

// The object's words when all six can be read, else null.
const d3d_resource* d3d_resource_at(uint32_t object);
static inline uint32_t d3d_resource_type(uint32_t common) { return (common >> 16) & 7; }
// The Xbox format code of a format word (bits 8-15).
static inline uint32_t d3d_format_code(uint32_t format_word) { return (format_word >> 8) & 0xFF; }

// ---- the render-target registry ----

enum { D3D_TARGETS = 32 };

struct d3d_render_target {
    uint32_t address;      // data word AND 0x0FFFFFFF
    uint32_t depth_kind;   // 0 colour; 1 or 2 by the depth format
    uint32_t width, height;
};

// Entry 1 to 32 (the index a frame op carries); null outside the entries made.
const d3d_render_target* d3d_target_entry(uint32_t index);
uint32_t d3d_target_count(void);
// 0 colour, else the depth kind of a depth format (0x2A-0x31).
uint32_t d3d_depth_kind(uint32_t format);

// ---- the device's buffers and targets ----

struct d3d_device_buffers {
    uint32_t width, height;            // the device size
    uint32_t back_buffer, front_buffer, back_buffer2, depth_surface;
    uint32_t push_buffer;              // start of the 1 MB push-buffer area
    uint32_t colour_target, depth_target;   // guest objects, 0 none
    uint32_t colour_index, depth_index;     // their registry indices, 0 for the back buffer's
};
extern d3d_device_buffers d3d_buffers;

// ---- helpers ----

struct d3d_dimensions {
    uint32_t width, height, pitch;
};
// Width, height and pitch from the size word when it is non-zero, else from
// the format word (1 << log2 fields, pitch by texfmt_pitch). 0 with all 0
// when the object cannot be read.
int d3d_surface_dimensions(uint32_t surface, d3d_dimensions* out);
// The same from the two words.
void d3d_dimensions_of(uint32_t format, uint32_t size, d3d_dimensions* out);

// The 32-bit pixels of a surface: 1 when its format has 32 bits per pixel,
// its data word is set and its rows (height - 1 rows of pitch bytes, then
// width pixels) lie in the mapped contiguous window; else 0.
struct d3d_pixels32 {
    uint32_t* pixels;
    uint32_t width, height, pitch;
};
int d3d_surface_pixels32(uint32_t surface, d3d_pixels32* out);

// A device surface: object from the D3D arena, pixels from the texture
// pools; 0 when memory runs out.
uint32_t d3d_create_surface(uint32_t height, uint32_t width, uint32_t format);

struct d3d_level {
    uint32_t offset;   // bytes from the texture's data to the level
    uint32_t width, height, pitch;
};
// Mip level n of a texture (cube faces and volume slices not counted); 0
// when the texture cannot be read.
int d3d_texture_level_offset(uint32_t texture, uint32_t level, d3d_level* out);

// The surface's registry index (1 to 32): an equal entry, or a new one; 0
// for null, a zero data word or a full registry.
uint32_t d3d_target_register(uint32_t surface);

// pixel = (colour AND mask) OR (pixel AND NOT mask) over the rectangle
// [x1, x2) x [y1, y2) clamped to the surface; only 32-bit surfaces.
void d3d_clear_surface_cpu(uint32_t surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                           uint32_t mask);

// Reference counting: an added reference leaves a count of 0xFFFF alone;
// a release returns the new count (a level surface's last release also
// releases its texture).
void d3d_resource_add_ref(uint32_t object);
uint32_t d3d_resource_release(uint32_t object);

// Test seam: forgets the device (buffers, targets, registry); the memory stays.
void d3d_resource_reset(void);

// ---- the replacements (Direct3D hook records): frame and guest stack arguments ----

// adapter, device type, window, behaviour flags, presentation parameters, out device
uint32_t Direct3D_CreateDevice(gate_frame* frame, uint32_t* args);
uint32_t D3D_GetDeviceCount(gate_frame* frame, uint32_t* args);        // 1
uint32_t D3D_GetAdapterModeCount(gate_frame* frame, uint32_t* args);   // adapter: 1
uint32_t D3D_EnumAdapterModes(gate_frame* frame, uint32_t* args);      // adapter, mode, out mode
// width, height, depth, levels, usage, format, resource type (3 texture, 4 volume, 5 cube): the object or 0
uint32_t D3DDevice_CreateTexture2(gate_frame* frame, uint32_t* args);
uint32_t D3DTexture_GetSurfaceLevel2(gate_frame* frame, uint32_t* args);   // texture, level: the surface or 0
// texture, level, out locked rectangle {pitch, bits}, rectangle or null, flags
uint32_t D3DTexture_LockRect(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_CreateIndexBuffer2(gate_frame* frame, uint32_t* args);   // length: the object or 0
uint32_t D3DVertexBuffer_Lock2(gate_frame* frame, uint32_t* args);          // buffer, flags: its data
uint32_t D3DResource_Register(gate_frame* frame, uint32_t* args);           // resource, base
uint32_t D3DResource_GetType(gate_frame* frame, uint32_t* args);            // resource
uint32_t D3DResource_Release(gate_frame* frame, uint32_t* args);            // resource: the new count
uint32_t D3DDevice_GetBackBuffer2(gate_frame* frame, uint32_t* args);       // index (-1 front, 0 back)
uint32_t D3DDevice_GetRenderTarget2(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_GetDepthStencilSurface2(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetRenderTarget(gate_frame* frame, uint32_t* args);      // colour target, depth target
uint32_t D3DSurface_GetDesc(gate_frame* frame, uint32_t* args);             // surface, out description
