// Direct3D from a title: the addresses of the game's Direct3D functions in
// the supported build, as runtime/d3d/d3d_hooks.cpp replaces them. Each
// comment gives the argument bytes the callee pops and the arguments
// ("none" for no stack arguments; ECX and EDX carry the register arguments
// of the Fast functions). A title that calls them plants the Direct3D hook
// table's entry bytes (add_test_title with CODE_AT 0x400000 and PLANT the
// d3d_hook_plant list, see tests/d3d/CMakeLists.txt) so that the calls
// reach the runtime's replacements.
//
//   CHECK_EQ(CALL_STDCALL(D3D_CREATE_DEVICE, 6, 0, 1, 0, 0, (uint32_t)params, 0), 0);
//   CHECK_EQ(CALL_FASTCALL(D3D_SET_RENDER_STATE_SIMPLE, method, value, 0), 0);
#pragma once

enum {
    D3D_SET_PS_TEXTURE_MODES = 0x35CF00,        // 4: modes
    D3D_SET_RENDER_STATE_SIMPLE = 0x35CF30,     // ECX method, EDX value
    D3D_SET_SHADOW_FUNC = 0x35D7F0,             // 4: value
    D3D_SET_FOG_COLOR = 0x35D830,               // 4: colour
    D3D_SET_CULL_MODE = 0x35D880,               // 4: value
    D3D_SET_NORMALIZE_NORMALS = 0x35D930,       // 4: value
    D3D_SET_TEXCOORD_INDEX = 0x35DD20,          // 8: stage, value
    D3D_SET_BUMP_ENV = 0x35DE30,                // 12: stage, type, value
    D3D_SET_BORDER_COLOR = 0x35DEA0,            // 8: stage, colour
    D3D_SET_Z_ENABLE = 0x35E850,                // 4: value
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
    D3D_BLOCK_UNTIL_IDLE = 0x361600,            // none
    D3D_INSERT_FENCE = 0x3619E0,                // none
    D3D_SET_RENDER_TARGET = 0x362120,           // 8: colour, depth
    D3D_GET_BACK_BUFFER = 0x3624C0,             // 4: index
    D3D_GET_DEPTH_STENCIL = 0x362C00,           // none
    D3D_SET_VIEWPORT = 0x362C20,                // 4: viewport
    D3D_SET_LIGHT = 0x362E50,                   // 8: index, light
    D3D_LIGHT_ENABLE = 0x363110,                // 8: index, enable
    D3D_SET_TEXTURE = 0x3632A0,                 // 8: stage, texture
    D3D_SET_TILE = 0x363B00,                    // 8: index, tile
    D3D_RELEASE = 0x3648C0,                     // 4: resource
    D3D_GET_TYPE = 0x364910,                    // 4: resource
    D3D_IS_BUSY = 0x3649A0,                     // 4: resource
    D3D_REGISTER = 0x364A50,                    // 8: resource, base
    D3D_CREATE_INDEX_BUFFER = 0x364CB0,         // 4: bytes
    D3D_VERTEX_BUFFER_LOCK = 0x364DC0,          // 8: vertex buffer, flags
    D3D_CLEAR = 0x364F50,                       // 24: count, rectangles, flags, colour, depth, stencil
    D3D_SWAP = 0x366050,                        // 4: flags
    D3D_ENUM_ADAPTER_MODES = 0x3663F0,          // 12: adapter, mode, out mode
    D3D_SET_PUSH_BUFFER_SIZE = 0x366820,        // 8: push-buffer size, kickoff size
    D3D_CREATE_DEVICE = 0x366840,               // 24: adapter, type, window, flags, parameters, out device
    D3D_CREATE_TEXTURE = 0x366940,              // 28: width, height, depth, levels, usage, format, type
    D3D_GET_SURFACE_LEVEL = 0x366A10,           // 8: texture, level
    D3D_LOCK_RECT = 0x366A60,                   // 20: texture, level, out locked, rectangle, flags
    D3D_CREATE_PIXEL_SHADER = 0x366B70,         // 8: definition, out handle
    D3D_SET_PIXEL_SHADER_PROGRAM = 0x366BE0,    // 4: definition
    D3D_SET_PIXEL_SHADER = 0x367020,            // 4: handle
    D3D_SET_PS_CONSTANT = 0x367220,             // 12: first register, data, count
    D3D_GET_DESC = 0x3676E0,                    // 8: surface, out description
};
