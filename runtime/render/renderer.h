// The Vulkan renderer: one small immediate-mode interface for the present step.
//
// All operations run on the host main thread (there are no locks). Failures
// return -1 (or a 0 handle) with the reason in renderer_last_error(); the
// renderer logs nothing itself. Frames: renderer_begin_frame, then the
// collection calls, then renderer_end_frame (read-back into host memory as
// 0x00RRGGBB pixels, top row first) or renderer_present (swapchain).
#pragma once
#include <stdint.h>

// ---- option block (handed over once, before renderer_init) ----
typedef int32_t (*renderer_create_surface_fn)(void* instance, uint64_t* surface);
typedef void (*renderer_drawable_size_fn)(int32_t* width, int32_t* height);

struct renderer_options {
    int32_t width;                       // output size; <= 0: the back-buffer size
    int32_t height;
    int32_t samples;                     // requested MSAA count (at least 1)
    int32_t anisotropy;                  // below 2: off
    const char* const* extension_names;  // instance extensions the window needs, or null
    uint32_t extension_count;
    renderer_create_surface_fn create_surface;   // null: no window surface
    renderer_drawable_size_fn drawable_size;
    int32_t present_mode;                // 0 auto, 1 fifo, 2 mailbox, 3 immediate
    int32_t glass;                       // 1: the HUD glass pass can run
    int32_t frames_in_flight;            // 1-3, 0 unset
    int32_t supersample;                 // 1, 2 or 4, 0 unset
    int32_t shadow_scale;                // 1-4, 0 unset
    int32_t shadow_soft;
    int32_t sharpen;                     // 0-100, 0 off
};

// A transformed vertex of a recorded draw, as the draw vertex shader reads it.
struct frame_vertex {
    float position[4];       // clip space
    uint32_t diffuse;        // B8G8R8A8 (0xAARRGGBB as a word)
    uint32_t specular;
    float tex[4][4];
    float fog;
};
static_assert(sizeof(frame_vertex) == 92, "frame_vertex is 92 bytes");

// ---- combiner program and render state ----
// 56 words; the fragment shader reads the same layout as its struct Ps.
struct combiner_program {
    uint32_t combiners;      // bits 0-7 stage count, bit 8 mux on R0 alpha's MSB
    uint32_t rgb_in[8];      // A 24-31, B 16-23, C 8-15, D 0-7
    uint32_t alpha_in[8];
    uint32_t rgb_out[8];     // CD 0-3, AB 4-7, sum 8-11, dots 12/13, mux 14, map 15-17, blue-to-alpha 18/19
    uint32_t alpha_out[8];   // CD 0-3, AB 4-7, sum 8-11, mux 14, map 15-17
    uint32_t c0[8];          // packed colours (A R G B from the top byte)
    uint32_t c1[8];
    uint32_t final_abcd;
    uint32_t final_efg;      // E 24-31, F 16-23, G 8-15; 0x80 clamp sum, 0x40 invert V1, 0x20 invert R0
    uint32_t final_c0;
    uint32_t final_c1;
    uint32_t tex_modes;      // 5 bits per stage
    uint32_t fog;
    uint32_t shadow_func;    // 0-7
};
static_assert(sizeof(combiner_program) == 224, "combiner_program is 56 words");

// Nine words of GL-style enumerations, as the game's Direct3D state has them.
struct render_state {
    uint32_t blend_enable;
    uint32_t src_factor;
    uint32_t dst_factor;
    uint32_t blend_equation;
    uint32_t blend_colour;   // packed
    uint32_t write_mask;     // byte 0 blue, 1 green, 2 red, 3 alpha
    uint32_t depth_write;
    uint32_t depth_func;
    uint32_t cull_mode;
};
static_assert(sizeof(render_state) == 36, "render_state is nine words");

// The 37 specialisation constants of the combiner fragment shader.
enum { RENDERER_SPEC_WORDS = 37 };

uint32_t renderer_pack_colour(float r, float g, float b, float a);
void renderer_program_default(combiner_program* out);
// definition: the guest's 240-byte pixel-shader record (60 words); constants:
// the 16 pixel-shader constants as packed colours. Returns fog.
uint32_t renderer_program_from_shader(const uint32_t* definition, const uint32_t* constants, uint32_t fog,
                                      combiner_program* out);
uint32_t renderer_program_texture_mode(const combiner_program* program, int stage);
void render_state_defaults(render_state* out);
// The pipeline key of a state (without the target kind).
uint32_t renderer_state_to_vulkan(const render_state* state, int uses_depth);

// ---- lifecycle ----
void renderer_set_options(const renderer_options* options);
int renderer_init(int32_t width, int32_t height);
void renderer_shutdown(void);

// ---- one frame ----
// pixels: the guest back buffer (32-bit, width x height, rows pitch bytes
// apart) or null. Its picture covers the back buffer given to renderer_init;
// a buffer of another size gives what overlaps that size, the rest zero.
void renderer_begin_frame(const void* pixels, int32_t width, int32_t height, uint32_t pitch);
void renderer_set_state(const render_state* state);
int renderer_set_program(const combiner_program* program);
void renderer_set_alpha_test(uint32_t function, uint32_t reference);
void renderer_bind_texture(int stage, uint32_t handle);
void renderer_set_target(uint32_t colour, uint32_t depth);
// An indexed triangle list; indices are relative to the draw's first vertex.
// A triangle with an index not below vertex_count is left out.
void renderer_draw(const float* viewport, int uses_depth, const frame_vertex* vertices, uint32_t vertex_count,
                   const uint32_t* indices, uint32_t index_count);
void renderer_clear(uint32_t flags, uint32_t colour, float depth);
// A HUD glass panel (eight words): the rectangle in guest pixels of the
// frame, the blur and corner radii, the tint and rim colours (ARGB). The
// picture under it is blurred, tinted and lined with the rim.
struct renderer_panel {
    float x0, y0, x1, y1;
    float blur;
    float corner;
    uint32_t tint;
    uint32_t rim;
};
static_assert(sizeof(renderer_panel) == 32, "a glass panel is eight words");
// Queued only while no offscreen target is set and when x1 > x0, y1 > y0.
void renderer_draw_quad(const renderer_panel* panel);
int renderer_end_frame(uint32_t* out, uint32_t pitch);
// Records, submits and presents the frame through the window's swapchain.
int renderer_present(void);
// Destroys the swapchain and the window surface (frames are read back from
// then on), so that the window they belong to can be replaced.
void renderer_drop_swapchain(void);

// ---- texture cache ----
// Handles are 1-based slot numbers (0: none). Every handle becomes invalid
// when the cache is dropped at a frame start; look keys up again then.
uint32_t renderer_texture_find(uint64_t key);
// format: 0 B8G8R8A8, 1-3 BC1-3 blocks (DXT1, DXT3, DXT5; only while
// renderer_bc_textures()). data holds the levels back to back from level 0,
// renderer_texture_data_bytes() bytes of them: a caller that passes guest
// memory checks that range readable first. The level count is held to
// floor(log2(max side)) + 1. Returns 0 on failure (the reason in
// renderer_last_error(); the cache is dropped at the next frame start).
uint32_t renderer_texture_create(uint64_t key, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                 const void* data, const char* name);
uint64_t renderer_texture_data_bytes(uint32_t format, uint32_t width, uint32_t height, uint32_t levels);
// 0 sets the default, 512 MB. On a CPU device the budget in effect is held
// to 256 MB (its textures live in this 32-bit process).
void renderer_set_texture_budget(uint64_t bytes);
bool renderer_bc_textures(void);
uint32_t renderer_texture_slot_count(void);
void renderer_texture_cache_clear(void);

// ---- offscreen surfaces ----
// kind: 0 colour, 1 16-bit depth, 2 24-bit depth (the shadow-map format).
// The same key, kind and guest size give the same surface; at most 64 are
// made, each sized guest size x shadow scale x (internal / back-buffer
// height) and cleared (colour 0, depth 1.0). Returns the handle (bit 15
// set), or 0 with the reason in renderer_last_error().
uint32_t renderer_offscreen_create(uint32_t key_low, uint32_t key_high, uint32_t kind, int32_t guest_width,
                                   int32_t guest_height);
void renderer_offscreen_size(uint32_t handle, uint32_t* width, uint32_t* height);
uint32_t renderer_offscreen_count(void);

// ---- frame-local program table and persistent specialisation blocks ----
uint32_t renderer_program_index(const combiner_program* program);
uint32_t renderer_program_variant(const combiner_program* program, uint32_t shadow);
uint32_t renderer_program_count(void);

// ---- accessors ----
const char* renderer_last_error(void);
const char* renderer_device_name(void);
void renderer_output_size(int32_t* width, int32_t* height);
int32_t renderer_supersample(void);
int32_t renderer_samples(void);
float renderer_anisotropy(void);
int32_t renderer_sharpen_level(void);
int32_t renderer_frames_in_flight(void);
bool renderer_has_swapchain(void);
const char* renderer_present_mode_name(void);
// Glass panels the last recorded frame drew (diagnostics).
uint32_t renderer_glass_panel_count(void);
void renderer_frame_timings(float* out4);
double renderer_time_ms(void);
