#include "d3d/d3d_shaders.h"

#include <string.h>

#include "core/guest.h"
#include "core/xstatus.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_state.h"
#include "render/renderer.h"

static d3d_vertex_shader d3d_vertex_shaders[D3D_VERTEX_SHADERS];
static uint32_t d3d_vertex_shader_total;

// The tokens of a declaration that can be read, at most 64: the game's
// pointer is read only as far as it is mapped. 256 bytes span at most two
// pages, so the first and last bytes of a range tell.
static uint32_t d3d_declaration_tokens(uint32_t address) {
    if (d3d_guest_range_readable(address, 4 * D3D_DECLARATION_TOKENS)) return D3D_DECLARATION_TOKENS;
    if (!d3d_guest_range_readable(address, 4)) return 0;
    return (GUEST_PAGE - (address & (GUEST_PAGE - 1))) / 4;
}

// ---- vertex shaders ----

uint32_t d3d_vertex_shader_count(void) { return d3d_vertex_shader_total; }

void d3d_vertex_shader_reset(void) {
    memset(d3d_vertex_shaders, 0, sizeof d3d_vertex_shaders);
    d3d_vertex_shader_total = 0;
}

const d3d_vertex_shader* d3d_vertex_shader_lookup(uint32_t handle) {
    if (!(handle & 1)) return 0;
    uint32_t block = handle & ~1u;
    if (!d3d_guest_range_readable(block, 8) || guest_read32(block) != D3D_VSH_MAGIC) return 0;
    uint32_t index = guest_read32(block + 4);
    if (index >= d3d_vertex_shader_total || !d3d_vertex_shaders[index].declaration_valid) return 0;
    return &d3d_vertex_shaders[index];
}

// The program when the microcode's header, and the 4 words of each of its
// instructions, can be read and decode. A count the decoder refuses is
// refused before anything past the header is looked at (and what is looked
// at then spans at most two pages).
static uint32_t d3d_decode_microcode(uint32_t microcode, vp_program* out) {
    if (!d3d_guest_range_readable(microcode, 4)) return 0;
    uint32_t count = guest_read32(microcode) >> 16;
    if (count < 1 || count > VP_MAX_INSTRUCTIONS || !d3d_guest_range_readable(microcode, 16 * count + 4)) return 0;
    return vp_decode_program((const uint32_t*)guest_ptr(microcode), count * 4 + 1, out) == 0;
}

uint32_t D3DDevice_CreateVertexShader(gate_frame*, uint32_t* args) {
    uint32_t declaration = args[0], microcode = args[1], out_handle = args[2];
    uint32_t block = d3d_arena_alloc(D3D_VSH_BLOCK_BYTES);
    if (!block) return XRESULT_OUT_OF_MEMORY;
    if (d3d_vertex_shader_total < D3D_VERTEX_SHADERS && declaration) {
        uint32_t n = d3d_vertex_shader_total;
        d3d_vertex_shader* s = &d3d_vertex_shaders[n];
        memset(s, 0, sizeof *s);
        // Only the tokens that can be read: running out of them before the
        // end token makes the declaration invalid.
        uint32_t tokens = d3d_declaration_tokens(declaration);
        s->declaration_valid = vp_parse_declaration((const uint32_t*)guest_ptr(declaration), tokens, &s->layout) == 0;
        const vp_layout_entry* weights = vp_layout_find_register(&s->layout, 4);
        s->skinned = s->declaration_valid && microcode && weights && weights->stream == 1 &&
                     vp_layout_find_register(&s->layout, 5);
        s->program_valid = microcode && d3d_decode_microcode(microcode, &s->program);
        guest_write32(block, D3D_VSH_MAGIC);
        guest_write32(block + 4, n);
        d3d_vertex_shader_total = n + 1;
    }
    guest_write32(out_handle, block | 1);
    return 0;
}

// (ECX: register, EDX: 4 floats)
uint32_t D3DDevice_SetVertexShaderConstant1Fast(gate_frame* frame, uint32_t*) {
    uint32_t reg = frame->ecx;
    if (reg < D3D_VS_CONSTANTS && d3d_guest_range_readable(frame->edx, 16))
        memcpy(d3d_device.vs_constants[reg], guest_ptr(frame->edx), 16);
    return 0;
}

// (ECX: first register, EDX: data, stack: count of words); what runs past
// register 191 is cut off.
uint32_t D3DDevice_SetVertexShaderConstantNotInlineFast(gate_frame* frame, uint32_t* args) {
    uint32_t reg = frame->ecx, count = args[0];
    if (reg >= D3D_VS_CONSTANTS) return 0;
    uint32_t room = 4 * (D3D_VS_CONSTANTS - reg), words = count < room ? count : room;
    if (words && d3d_guest_range_readable(frame->edx, 4 * words))
        memcpy(d3d_device.vs_constants[reg], guest_ptr(frame->edx), 4 * (size_t)words);
    return 0;
}

// ---- pixel shaders ----

uint32_t D3DDevice_CreatePixelShader(gate_frame*, uint32_t* args) {
    uint32_t definition = args[0], out_handle = args[1];
    uint32_t object = d3d_arena_alloc(D3D_PS_OBJECT_BYTES);
    if (!object) return XRESULT_OUT_OF_MEMORY;
    guest_write32(object, 1);
    guest_write32(object + 4, 1);
    guest_write32(object + 8, object + D3D_PS_COPY_OFFSET);
    // A definition that cannot be read whole is not copied: the object's
    // copy stays zero.
    if (d3d_guest_range_readable(definition, D3D_PS_DEFINITION_BYTES))
        memcpy(guest_ptr(object + D3D_PS_COPY_OFFSET), guest_ptr(definition), D3D_PS_DEFINITION_BYTES);
    guest_write32(out_handle, object);
    return 0;
}

// (definition)
uint32_t D3DDevice_SetPixelShaderProgram(gate_frame*, uint32_t* args) {
    d3d_device.pixel_shader = args[0];
    return 0;
}

// (handle: a pixel-shader object, or null)
uint32_t D3DDevice_SetPixelShader(gate_frame*, uint32_t* args) {
    uint32_t object = args[0];
    d3d_device.pixel_shader = d3d_guest_range_readable(object, D3D_PS_COPY_OFFSET) ? guest_read32(object + 8) : 0;
    return 0;
}

// (first register, data: 4 floats a register, count); registers from 16 on
// are cut off, each register's floats are read only when mapped.
uint32_t D3DDevice_SetPixelShaderConstant(gate_frame*, uint32_t* args) {
    uint32_t first = args[0], data = args[1], count = args[2];
    for (uint32_t i = 0; i < count && first < D3D_PS_CONSTANTS && i < D3D_PS_CONSTANTS - first; i++) {
        uint32_t at = data + 16 * i;
        if (!d3d_guest_range_readable(at, 16)) continue;
        float v[4];
        memcpy(v, guest_ptr(at), 16);
        d3d_device.ps_constants[first + i] = renderer_pack_colour(v[0], v[1], v[2], v[3]);
    }
    return 0;
}
