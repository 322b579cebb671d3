// The Direct3D device state, kept in the runtime rather than in the game:
// the state-setting replacements store what the game sets, and the draw
// recorder reads it. Much of the game's render state never passes through a
// replaced function (its library writes its own words inline), so a few of
// the game's Direct3D words at fixed guest addresses of the supported build
// are read at each draw, and some are written by the replacements.
//
// One device per process. The state is written by the game's threads without
// a lock and read by the draw recorder on the game's rendering thread: the
// game orders its own Direct3D calls. Only the fence counter is atomic.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "d3d/vp_fixed.h"
#include "render/renderer.h"

// (D3D_LIGHTS, d3d_light and d3d_material: d3d/vp_fixed.h.)
enum {
    D3D_STREAMS = 4,
    D3D_STAGES = 4,
    D3D_PS_CONSTANTS = 16,
    D3D_VS_CONSTANTS = 192,
};

// ---- the game's Direct3D words (all 32-bit) ----

enum : uint32_t {
    // Written by D3DDevice_Swap: bits 0xFF1000 set at each swap whose flags are 0 or hold 4.
    D3D_GAME_SWAP_FLAGS = 0x37D4D8,
    // Read at each draw.
    D3D_GAME_FOG_ENABLE = 0x37D850,       // non-zero = on
    D3D_GAME_FOG_TABLE_MODE = 0x37D854,   // 0 vertex fog, 1 EXP, 2 EXP2, 3 LINEAR
    D3D_GAME_FOG_START = 0x37D858,        // f32
    D3D_GAME_FOG_END = 0x37D85C,          // f32
    D3D_GAME_FOG_DENSITY = 0x37D860,      // f32
    D3D_GAME_RANGE_FOG = 0x37D864,        // non-zero: distance instead of depth
    D3D_GAME_LIGHTING = 0x37D878,         // 0 turns fixed-function lighting off
    D3D_GAME_SPECULAR_ENABLE = 0x37D87C,  // the three lighting switches, each taken as 0 or 1
    D3D_GAME_LOCAL_VIEWER = 0x37D880,
    D3D_GAME_COLOUR_VERTEX = 0x37D884,
    D3D_GAME_SPECULAR_SOURCE = 0x37D898,  // the four material-source words
    D3D_GAME_DIFFUSE_SOURCE = 0x37D89C,
    D3D_GAME_AMBIENT_SOURCE = 0x37D8A0,
    D3D_GAME_EMISSIVE_SOURCE = 0x37D8A4,
    D3D_GAME_AMBIENT = 0x37D8AC,          // ambient light colour, ARGB
    // Written by Direct3D_CreateDevice (the device pointer, the push-buffer
    // write pointer and limit, a 1, the targets and the device's buffers),
    // D3DDevice_SetRenderTarget (the targets) and D3DDevice_Swap (the
    // push-buffer pointer, compared and rewritten, and the swap count).
    D3D_GAME_DEVICE = 0x37D978,           // holds D3D_GAME_PUSH_POINTER
    D3D_GAME_PUSH_POINTER = 0x37D980,
    D3D_GAME_PUSH_LIMIT = 0x37D984,       // the push-buffer start plus 0xFF000
    D3D_GAME_DEVICE_READY = 0x37E2B8,     // 1
    D3D_GAME_COLOUR_TARGET = 0x37F384,
    D3D_GAME_DEPTH_TARGET = 0x37F388,
    D3D_GAME_BACK_BUFFER = 0x37F394,
    D3D_GAME_FRONT_BUFFER = 0x37F398,
    D3D_GAME_BACK_BUFFER2 = 0x37F39C,
    D3D_GAME_SWAP_COUNT = 0x37FDF8,       // when a back buffer exists
    // Written by Direct3D_SetPushBufferSize?: its second and first argument.
    D3D_GAME_KICKOFF_SIZE = 0x38013C,
    D3D_GAME_PUSH_BUFFER_SIZE = 0x380140,
};

// The words read at each draw, as they stood.
struct d3d_game_draw_words {
    vp_fog_state fog;
    uint32_t lighting;
    uint32_t specular_enable, local_viewer, colour_vertex;   // 0 or 1
    uint32_t specular_source, diffuse_source, ambient_source, emissive_source;
    uint32_t ambient;
};
// Fills the words from guest memory: 1, or 0 with all of them 0 when the
// game's words cannot be read.
int d3d_read_game_draw_words(d3d_game_draw_words* out);

// ---- the device state ----

struct d3d_viewport {
    float x, y, width, height, min_z, max_z;
};

struct d3d_stream {
    uint32_t buffer;   // guest vertex-buffer resource, 0 none
    uint32_t stride;
};

struct d3d_device_state {
    render_state render;                  // blend, write masks, depth function, cull mode
    uint32_t alpha_test_enable, alpha_func, alpha_ref;
    uint32_t depth_enable;                // the ZEnable value
    uint32_t shadow_func;                 // 3 bits
    uint32_t ps_constants[D3D_PS_CONSTANTS];   // packed ARGB
    uint32_t fog_colour;                  // ARGB, right after the pixel-shader constants
    float vs_constants[D3D_VS_CONSTANTS][4];
    d3d_stream streams[D3D_STREAMS];
    uint32_t vertex_shader;               // a handle with bit 0 set, or an FVF code
    uint32_t pixel_shader;                // guest 240-byte pixel-shader definition, 0 none
    uint32_t textures[D3D_STAGES];        // guest texture resources, 0 none
    float view[16], projection[16], world[16];   // row-vector convention
    d3d_material material;
    d3d_light lights[D3D_LIGHTS];
    uint32_t light_enable[D3D_LIGHTS];    // 0 or 1
    d3d_viewport viewport;
    uint32_t fence;                       // atomic
};
static_assert(__builtin_offsetof(d3d_device_state, fog_colour) ==
                  __builtin_offsetof(d3d_device_state, ps_constants) + 4 * D3D_PS_CONSTANTS,
              "the fog colour follows the pixel-shader constants");

extern d3d_device_state d3d_device;

// The current render state at its defaults (the hook installer calls it).
void d3d_state_reset_render(void);
// A copy of the current render state, for diagnostics.
void d3d_render_state_snapshot(render_state* out);
// Whether the game's range [address, address + size) can be read: both
// non-zero, no wrap round the top, and every page of it readable. Every
// guest block read on the game's behalf is tested with it first. Inside a
// timed draw (--stats) it counts and times itself.
bool d3d_guest_range_readable(uint32_t address, uint32_t size);

// ---- the replacements that set it (frame, guest stack arguments) ----

uint32_t D3DDevice_SetRenderState_Simple(gate_frame* frame, uint32_t* args);   // ECX method, EDX value
uint32_t D3DDevice_SetRenderState_ShadowFunc(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetRenderState_FogColor(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetRenderState_CullMode(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetRenderState_ZEnable(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetStreamSource(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetVertexShader(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetTransform(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetMaterial(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetLight(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_LightEnable(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetViewport(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_SetTexture(gate_frame* frame, uint32_t* args);
uint32_t D3DDevice_InsertFence(gate_frame* frame, uint32_t* args);   // the new fence value
uint32_t Direct3D_SetPushBufferSize(gate_frame* frame, uint32_t* args);
