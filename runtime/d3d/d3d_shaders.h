// Vertex shaders and pixel shaders as the game creates and sets them.
//
// A vertex shader is a record of a process-wide table of 64: the input
// layout parsed from its declaration and its NV2A microcode decoded once.
// The game holds a handle: the guest address of a 16-byte block of the D3D
// arena that starts with the magic "VSH1" and the record's index, with bit 0
// set (a value without bit 0 is an FVF code). A shader made without a
// declaration, or beyond the 64th, gets a block without the magic; draws
// with such a handle are unsupported.
//
// A pixel shader stays the game's 240-byte definition, turned into a
// combiner program per draw; the object the game holds (272 bytes of the D3D
// arena) is two words of 1, a pointer to the copy that follows, and a copy of
// the definition.
//
// The constants and the current pixel shader live in the device state. No
// lock: the game creates and sets shaders from its rendering thread.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "d3d/vp_layout.h"
#include "d3d/vp_program.h"

enum : uint32_t {
    D3D_VERTEX_SHADERS = 64,
    D3D_VSH_MAGIC = 0x31485356,    // "VSH1"
    D3D_VSH_BLOCK_BYTES = 16,
    D3D_DECLARATION_TOKENS = 64,   // what a declaration is read to at most
    D3D_PS_DEFINITION_BYTES = 240,
    D3D_PS_OBJECT_BYTES = 272,
    D3D_PS_COPY_OFFSET = 12,       // the definition's copy in a pixel-shader object
};

struct d3d_vertex_shader {
    vp_input_layout layout;
    uint32_t declaration_valid;   // the declaration parsed to its end token
    uint32_t skinned;             // blend weights in register 4 from stream 1, matrix indices in 5
    uint32_t program_valid;       // the microcode decoded
    vp_program program;
};

// The record of a handle whose block holds the magic and an index below the
// count, and whose declaration is valid; else null (an FVF code, another or
// unreadable block, an invalid declaration).
const d3d_vertex_shader* d3d_vertex_shader_lookup(uint32_t handle);
uint32_t d3d_vertex_shader_count(void);
// Test seam: forgets every vertex shader.
void d3d_vertex_shader_reset(void);

// The replacements (Direct3D hook records): frame and guest stack arguments.
// Each returns 0 unless said; guest blocks are read only when mapped.
// declaration, microcode, out handle, usage; 0x8007000E without arena memory
uint32_t D3DDevice_CreateVertexShader(gate_frame* frame, uint32_t* args);
// ECX: register, EDX: 4 floats
uint32_t D3DDevice_SetVertexShaderConstant1Fast(gate_frame* frame, uint32_t* args);
// ECX: first register, EDX: data, stack: count of 32-bit words
uint32_t D3DDevice_SetVertexShaderConstantNotInlineFast(gate_frame* frame, uint32_t* args);
// definition, out handle; 0x8007000E without arena memory
uint32_t D3DDevice_CreatePixelShader(gate_frame* frame, uint32_t* args);
// definition
uint32_t D3DDevice_SetPixelShaderProgram(gate_frame* frame, uint32_t* args);
// pixel-shader object or null
uint32_t D3DDevice_SetPixelShader(gate_frame* frame, uint32_t* args);
// first register, data (4 floats a register), count
uint32_t D3DDevice_SetPixelShaderConstant(gate_frame* frame, uint32_t* args);
