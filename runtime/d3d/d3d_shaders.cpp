#include "d3d/d3d_shaders.h"

#include <string.h>

#include "core/guest.h"
#include "core/memory.h"
#include "d3d/d3d_arena.h"

static d3d_vertex_shader d3d_vertex_shaders[D3D_VERTEX_SHADERS];
static uint32_t d3d_vertex_shader_total;

// How many of the size bytes from address can be read, page by page: the
// game's pointers are read only as far as they are mapped.
static uint32_t d3d_readable_prefix(uint32_t address, uint32_t size) {
    if (!guest_range_fits(address, size)) size = (uint32_t)(0x100000000ull - address);
    uint32_t done = 0;
    while (done < size) {
        uint32_t at = address + done;
        if (!mem_is_readable(at)) break;
        uint32_t page_left = GUEST_PAGE - (at & (GUEST_PAGE - 1));
        done += page_left < size - done ? page_left : size - done;
    }
    return done;
}

static bool d3d_readable(uint32_t address, uint32_t size) {
    return address && size && d3d_readable_prefix(address, size) == size;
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
    if (!d3d_readable(block, 8) || guest_read32(block) != D3D_VSH_MAGIC) return 0;
    uint32_t index = guest_read32(block + 4);
    if (index >= d3d_vertex_shader_total || !d3d_vertex_shaders[index].declaration_valid) return 0;
    return &d3d_vertex_shaders[index];
}

// The program when the microcode's header, and the 4 words of each of its
// instructions, can be read and decode.
static uint32_t d3d_decode_microcode(uint32_t microcode, vp_program* out) {
    if (!d3d_readable(microcode, 4)) return 0;
    uint32_t count = guest_read32(microcode) >> 16;
    if (count < 1 || !d3d_readable(microcode, 16 * count + 4)) return 0;
    return vp_decode_program((const uint32_t*)guest_ptr(microcode), count * 4 + 1, out) == 0;
}

uint32_t D3DDevice_CreateVertexShader(gate_frame*, uint32_t* args) {
    uint32_t declaration = args[0], microcode = args[1], out_handle = args[2];
    uint32_t block = d3d_arena_alloc(D3D_VSH_BLOCK_BYTES);
    if (!block) return D3D_E_OUTOFMEMORY;
    if (d3d_vertex_shader_total < D3D_VERTEX_SHADERS && declaration) {
        uint32_t n = d3d_vertex_shader_total;
        d3d_vertex_shader* s = &d3d_vertex_shaders[n];
        memset(s, 0, sizeof *s);
        // Only the tokens that can be read: running out of them before the
        // end token makes the declaration invalid.
        uint32_t tokens = d3d_readable_prefix(declaration, 4 * D3D_DECLARATION_TOKENS) / 4;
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

// ---- pixel shaders ----

uint32_t D3DDevice_CreatePixelShader(gate_frame*, uint32_t* args) {
    uint32_t definition = args[0], out_handle = args[1];
    uint32_t object = d3d_arena_alloc(D3D_PS_OBJECT_BYTES);
    if (!object) return D3D_E_OUTOFMEMORY;
    guest_write32(object, 1);
    guest_write32(object + 4, 1);
    guest_write32(object + 8, object + D3D_PS_COPY_OFFSET);
    // A definition that cannot be read whole is not copied: the object's
    // copy stays zero.
    if (d3d_readable(definition, D3D_PS_DEFINITION_BYTES))
        memcpy(guest_ptr(object + D3D_PS_COPY_OFFSET), guest_ptr(definition), D3D_PS_DEFINITION_BYTES);
    guest_write32(out_handle, object);
    return 0;
}
