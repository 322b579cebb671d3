// The demo title's view of the game: the addresses of the replaced XACT
// functions in the supported build (argument bytes in the comments; the
// Direct3D ones are in d3d_guest.h), the game's own Direct3D words that its
// library writes inline, and the scene's constants.
// tests/titles/demo/demo_reference.py transcribes the scene for the pictures
// it computes; keep the two in step.
#pragma once
#include <stdint.h>
#include "d3d_guest.h"

enum {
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
