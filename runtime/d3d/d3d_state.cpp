// The Direct3D device state and the replacements that set it (see
// d3d_state.h). Each replacement returns 0 unless said otherwise; indices
// are compared unsigned, so a negative one from the game is out of range; a
// guest block is copied only after d3d_guest_range_readable accepted it.
#include "d3d/d3d_state.h"

#include <string.h>

#include "core/guest.h"
#include "core/memory.h"
#include "d3d/d3d_stats.h"

d3d_device_state d3d_device;

void d3d_state_reset_render(void) { render_state_defaults(&d3d_device.render); }

void d3d_render_state_snapshot(render_state* out) { *out = d3d_device.render; }

// Every page, not only the first and the last: a vertex stream or a texture
// spans many, and any of them may be a hole. Pages the runtime mapped are
// known from its map at once (eight to a byte); only others cost the host a
// question each.
static bool d3d_range_readable(uint32_t address, uint32_t size) {
    return address != 0 && size != 0 && guest_range_fits(address, size) && mem_buffer_ok(address, size, false);
}

bool d3d_guest_range_readable(uint32_t address, uint32_t size) {
    if (!d3d_stats_in_draw()) return d3d_range_readable(address, size);
    double start = d3d_stats_now();
    bool readable = d3d_range_readable(address, size);
    d3d_stats_count_memory_check(start);
    return readable;
}

// Copies size bytes of the game's block at address to out; false (and
// nothing copied) for a null or unreadable block.
static bool d3d_copy_guest_block(void* out, uint32_t address, uint32_t size) {
    if (!d3d_guest_range_readable(address, size)) return false;
    memcpy(out, guest_ptr(address), size);
    return true;
}

int d3d_read_game_draw_words(d3d_game_draw_words* out) {
    memset(out, 0, sizeof *out);
    if (!d3d_guest_range_readable(D3D_GAME_FOG_ENABLE, D3D_GAME_AMBIENT + 4 - D3D_GAME_FOG_ENABLE)) return 0;
    auto f32 = [](uint32_t address) {
        uint32_t bits = guest_read32(address);
        float v;
        memcpy(&v, &bits, 4);
        return v;
    };
    out->fog.enable = guest_read32(D3D_GAME_FOG_ENABLE);
    out->fog.table_mode = guest_read32(D3D_GAME_FOG_TABLE_MODE);
    out->fog.start = f32(D3D_GAME_FOG_START);
    out->fog.end = f32(D3D_GAME_FOG_END);
    out->fog.density = f32(D3D_GAME_FOG_DENSITY);
    out->fog.range_fog = guest_read32(D3D_GAME_RANGE_FOG);
    out->lighting = guest_read32(D3D_GAME_LIGHTING);
    out->specular_enable = guest_read32(D3D_GAME_SPECULAR_ENABLE) != 0;
    out->local_viewer = guest_read32(D3D_GAME_LOCAL_VIEWER) != 0;
    out->colour_vertex = guest_read32(D3D_GAME_COLOUR_VERTEX) != 0;
    out->specular_source = guest_read32(D3D_GAME_SPECULAR_SOURCE);
    out->diffuse_source = guest_read32(D3D_GAME_DIFFUSE_SOURCE);
    out->ambient_source = guest_read32(D3D_GAME_AMBIENT_SOURCE);
    out->emissive_source = guest_read32(D3D_GAME_EMISSIVE_SOURCE);
    out->ambient = guest_read32(D3D_GAME_AMBIENT);
    return 1;
}

// ---- render states ----

// The NV2A method (ECX) and value (EDX) as the game's library computed them.
uint32_t D3DDevice_SetRenderState_Simple(gate_frame* frame, uint32_t*) {
    uint32_t value = frame->edx;
    render_state* r = &d3d_device.render;
    switch (frame->ecx & 0x1FFC) {
    case 0x300: d3d_device.alpha_test_enable = value; break;
    case 0x304: r->blend_enable = value; break;
    case 0x33C: d3d_device.alpha_func = value; break;
    case 0x340: d3d_device.alpha_ref = value; break;
    case 0x344: r->src_factor = value; break;
    case 0x348: r->dst_factor = value; break;
    case 0x34C: r->blend_colour = value; break;
    case 0x350: r->blend_equation = value; break;
    case 0x354: r->depth_func = value; break;
    case 0x358: r->write_mask = value; break;
    case 0x35C: r->depth_write = value; break;
    default: break;   // a method the draws do not need
    }
    return 0;
}

uint32_t D3DDevice_SetRenderState_ShadowFunc(gate_frame*, uint32_t* args) {
    d3d_device.shadow_func = args[0] & 7;
    return 0;
}

uint32_t D3DDevice_SetRenderState_FogColor(gate_frame*, uint32_t* args) {
    d3d_device.fog_colour = args[0];
    return 0;
}

uint32_t D3DDevice_SetRenderState_CullMode(gate_frame*, uint32_t* args) {
    d3d_device.render.cull_mode = args[0];
    return 0;
}

uint32_t D3DDevice_SetRenderState_ZEnable(gate_frame*, uint32_t* args) {
    d3d_device.depth_enable = args[0];
    return 0;
}

// ---- streams, shaders, textures ----

// (stream, vertex buffer, stride); a null buffer unbinds the stream.
uint32_t D3DDevice_SetStreamSource(gate_frame*, uint32_t* args) {
    if (args[0] < D3D_STREAMS) d3d_device.streams[args[0]] = {args[1], args[2]};
    return 0;
}

uint32_t D3DDevice_SetVertexShader(gate_frame*, uint32_t* args) {
    d3d_device.vertex_shader = args[0];
    return 0;
}

// (stage, texture); a null texture unbinds the stage.
uint32_t D3DDevice_SetTexture(gate_frame*, uint32_t* args) {
    if (args[0] < D3D_STAGES) d3d_device.textures[args[0]] = args[1];
    return 0;
}

// ---- transforms, material, lights, viewport ----

// (state, matrix): 0 view, 1 projection, 6 world; texture transforms and
// every other state are ignored.
uint32_t D3DDevice_SetTransform(gate_frame*, uint32_t* args) {
    float* matrix = args[0] == 0 ? d3d_device.view
                    : args[0] == 1 ? d3d_device.projection
                    : args[0] == 6 ? d3d_device.world
                                   : 0;
    if (matrix) d3d_copy_guest_block(matrix, args[1], 16 * sizeof(float));
    return 0;
}

uint32_t D3DDevice_SetMaterial(gate_frame*, uint32_t* args) {
    d3d_copy_guest_block(&d3d_device.material, args[0], sizeof(d3d_material));
    return 0;
}

// (index, light)
uint32_t D3DDevice_SetLight(gate_frame*, uint32_t* args) {
    if (args[0] < D3D_LIGHTS) d3d_copy_guest_block(&d3d_device.lights[args[0]], args[1], sizeof(d3d_light));
    return 0;
}

// (index, enable)
uint32_t D3DDevice_LightEnable(gate_frame*, uint32_t* args) {
    if (args[0] < D3D_LIGHTS) d3d_device.light_enable[args[0]] = args[1] != 0;
    return 0;
}

// The game's viewport: x, y, width, height as u32, then min z and max z as f32.
uint32_t D3DDevice_SetViewport(gate_frame*, uint32_t* args) {
    uint32_t v[6];
    if (!d3d_copy_guest_block(v, args[0], sizeof v)) return 0;
    d3d_viewport* out = &d3d_device.viewport;
    out->x = (float)v[0];
    out->y = (float)v[1];
    out->width = (float)v[2];
    out->height = (float)v[3];
    memcpy(&out->min_z, &v[4], 4);
    memcpy(&out->max_z, &v[5], 4);
    return 0;
}

// ---- fences and the push-buffer size ----

uint32_t D3DDevice_InsertFence(gate_frame*, uint32_t*) {
    return __atomic_add_fetch(&d3d_device.fence, 1, __ATOMIC_RELAXED);
}

// (size, kick-off size)
uint32_t Direct3D_SetPushBufferSize(gate_frame*, uint32_t* args) {
    guest_write32(D3D_GAME_PUSH_BUFFER_SIZE, args[0]);
    guest_write32(D3D_GAME_KICKOFF_SIZE, args[1]);
    return 0;
}
