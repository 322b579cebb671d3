// The demo title's view of the game: the addresses of the replaced Direct3D
// and XACT functions in the supported build (argument bytes in the comments;
// "ECX, EDX" for the register arguments of the Fast functions), the game's
// own Direct3D words that its library writes inline, and the scene's
// constants. tests/titles/demo/demo_reference.py transcribes the scene for
// the pictures it computes; keep the two in step.
#pragma once
#include <stdint.h>

enum {
    D3D_SET_RENDER_STATE_SIMPLE = 0x35CF30,     // ECX method, EDX value
    D3D_SET_CULL_MODE = 0x35D880,               // 4: value
    D3D_SET_NORMALIZE_NORMALS = 0x35D930,       // 4: value
    D3D_SET_Z_ENABLE = 0x35E850,                // 4: value
    D3D_SET_TEXCOORD_INDEX = 0x35DD20,          // 8: stage, value
    D3D_SET_BORDER_COLOR = 0x35DEA0,            // 8: stage, colour
    D3D_DRAW_VERTICES_UP = 0x35EFE0,            // 16: type, vertex count, data, stride
    D3D_DRAW_INDEXED_VERTICES_UP = 0x35F150,    // 20: type, index count, indices, data, stride
    D3D_DRAW_INDEXED_VERTICES = 0x35F330,       // 12: type, index count, indices
    D3D_CREATE_VERTEX_SHADER = 0x35FE00,        // 16: declaration, microcode, out handle, usage
    D3D_SET_VS_CONSTANT_1 = 0x35FFC0,           // ECX register, EDX four floats
    D3D_SET_VS_CONSTANTS = 0x3600C0,            // ECX first register, EDX data; 4: words
    D3D_SET_STREAM_SOURCE = 0x360450,           // 12: stream, vertex buffer, stride
    D3D_SET_SHADER_CONSTANT_MODE = 0x360740,    // 4: mode
    D3D_SET_VERTEX_SHADER = 0x3609B0,           // 4: handle or FVF
    D3D_SET_TRANSFORM = 0x361230,               // 8: state, matrix
    D3D_SET_MATERIAL = 0x361420,                // 4: material
    D3D_INSERT_FENCE = 0x3619E0,                // none
    D3D_SET_RENDER_TARGET = 0x362120,           // 8: colour, depth
    D3D_GET_BACK_BUFFER = 0x3624C0,             // 4: index
    D3D_GET_DEPTH_STENCIL = 0x362C00,           // none
    D3D_SET_VIEWPORT = 0x362C20,                // 4: viewport
    D3D_SET_LIGHT = 0x362E50,                   // 8: index, light
    D3D_LIGHT_ENABLE = 0x363110,                // 8: index, enable
    D3D_SET_TEXTURE = 0x3632A0,                 // 8: stage, texture
    D3D_RELEASE = 0x3648C0,                     // 4: resource
    D3D_GET_TYPE = 0x364910,                    // 4: resource
    D3D_REGISTER = 0x364A50,                    // 8: resource, base
    D3D_CREATE_INDEX_BUFFER = 0x364CB0,         // 4: bytes
    D3D_VERTEX_BUFFER_LOCK = 0x364DC0,          // 8: vertex buffer, flags
    D3D_CLEAR = 0x364F50,                       // 24: count, rectangles, flags, colour, depth, stencil
    D3D_SWAP = 0x366050,                        // 4: flags
    D3D_CREATE_DEVICE = 0x366840,               // 24: adapter, type, window, flags, parameters, out device
    D3D_CREATE_TEXTURE = 0x366940,              // 28: width, height, depth, levels, usage, format, type
    D3D_GET_SURFACE_LEVEL = 0x366A10,           // 8: texture, level
    D3D_LOCK_RECT = 0x366A60,                   // 20: texture, level, out locked, rectangle, flags
    D3D_CREATE_PIXEL_SHADER = 0x366B70,         // 8: definition, out handle
    D3D_SET_PIXEL_SHADER = 0x367020,            // 4: handle
    D3D_SET_PS_CONSTANT = 0x367220,             // 12: first register, data, count
    D3D_GET_DESC = 0x3676E0,                    // 8: surface, out description

    XACT_ENGINE_CREATE = 0x3D01EC,              // 8: parameters, out engine
    XACT_DO_WORK = 0x3D01BA,                    // none
    XACT_CREATE_SOUND_BANK = 0x3CDB71,          // 16: engine, data, bytes, out bank
    XACT_REGISTER_WAVE_BANK = 0x3CDBB4,         // 16: engine, data, bytes, out bank
    XACT_PLAY_EX = 0x3CE1A4,                    // 12: sound bank, play parameters, out cue

    // The game's Direct3D words.
    GAME_LIGHTING = 0x37D878,          // lighting on
    GAME_SPECULAR = 0x37D87C,          // specular enable
    GAME_LOCAL_VIEWER = 0x37D880,
    GAME_COLOUR_VERTEX = 0x37D884,
    GAME_AMBIENT = 0x37D8AC,           // ambient light, ARGB
    GAME_BACK_BUFFER = 0x37F394,
};

// Render-state methods of D3DDevice_SetRenderState_Simple and their values.
enum {
    NV_ALPHA_TEST = 0x300,
    NV_BLEND_ENABLE = 0x304,
    NV_ALPHA_FUNC = 0x33C,
    NV_ALPHA_REF = 0x340,
    NV_BLEND_SRC = 0x344,
    NV_BLEND_DST = 0x348,
    NV_BLEND_EQUATION = 0x350,
    NV_DEPTH_FUNC = 0x354,
    NV_COLOUR_MASK = 0x358,
    NV_DEPTH_MASK = 0x35C,
    GL_SRC_ALPHA = 0x302,
    GL_ONE_MINUS_SRC_ALPHA = 0x303,
    GL_FUNC_ADD = 0x8006,
    GL_GREATER = 0x204,
    GL_LEQUAL = 0x203,
    CULL_CCW = 0x901,   // the back faces of clockwise meshes
};

enum {
    PRIM_TRIANGLE_LIST = 5,
    PRIM_QUAD_LIST = 8,
    FVF_XYZ_NORMAL = 0x012,
    FVF_SCREEN_DIFFUSE = 0x044,
    FVF_SCREEN_DIFFUSE_TEX1 = 0x144,
    CLEAR_TARGET = 0xF0,   // all four colour channels
    CLEAR_ZBUFFER = 0x01,
};

// The scene (640 x 480). Frame n is the picture drawn before the n-th swap.
enum {
    SCREEN_W = 640,
    SCREEN_H = 480,
    BACKGROUND = 0xFF1C2433,
    FLOOR = 0xFF2E3B33,        // the band from FLOOR_Y down
    FLOOR_Y = 432,
    COUNTER_BIT = 0xFFE8E8E8,  // frame number bit i set: a square at (16 + 18 i, 446), 12 x 12
    COUNTER_BITS = 16,
    STRIP_X = 32,              // five 64 x 64 textured quads, 80 apart, at y 32 + bob(n)
    STRIP_Y = 32,
    STRIP_STEP = 80,
    TEXTURE_SIZE = 64,
    TARGET_X = 480,            // the quad that shows the render target, 1:1
    TARGET_Y = 32,
    TARGET_CLEAR = 0xFF2850A0,
    TARGET_QUAD = 0xFFF0C040,  // 24 x 24 at (8 + n % 32, 20) in the target
    GLASS_COLOUR = 0x80FF7020, // the alpha-blended quad, 160 x 48 at (24 + 3 n % 420, 72)
    GLASS_W = 160,
    GLASS_H = 48,
    STICK_MAX = 200,           // the scene moves at most this far (x; y at 120)
};
