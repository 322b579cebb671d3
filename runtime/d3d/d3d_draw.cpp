// The draw recorder (see d3d_draw.h), in the order of its steps: the
// target, the input layout and path, the indices and the vertex range, the
// streams, room in the list, the base image, fog, lighting and matrices, the
// pixel shader, the textures, the vertices (here or queued as vertex-program
// jobs), the indices, the HUD restyle and glass, and the op.
//
// Sizes that come from the game (counts, strides, extents) are worked out
// in 64 bits; a range that does not fit the address space is unreadable.
// The index scratch array and the list's arrays are reused from draw to
// draw and frame to frame: a draw that fits them allocates nothing.
#include "d3d/d3d_draw.h"

#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/options.h"
#include "d3d/d3d_clear.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_lighting.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_shaders.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_stats.h"
#include "d3d/vp_fixed.h"
#include "d3d/vp_indices.h"
#include "d3d/vp_jobs.h"
#include "patches/hud.h"
#include "render/texfmt.h"

enum : uint32_t {
    D3D_SCRATCH_FIRST = 4096,
    D3D_SCRATCH_MAX = 0x10000000,   // entries: a 1 GB array of u32
    D3D_VERTEX_BUFFER_BYTES = 8,    // common and data
};

static d3d_draw_counts d3d_counts;
static int d3d_restyle_noted;

// The expanded triangles of the current draw (positions, then vertices).
static uint32_t* d3d_index_scratch;
static uint32_t d3d_index_capacity;

// The report reads the counters from other threads.
static void d3d_count(uint32_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED); }

void d3d_draw_counts_get(d3d_draw_counts* out) {
    const uint32_t* from = (const uint32_t*)&d3d_counts;
    uint32_t* to = (uint32_t*)out;
    for (size_t i = 0; i < sizeof *out / 4; i++) to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
}

void d3d_draw_set_counts(const d3d_draw_counts* counts) {
    if (counts)
        d3d_counts = *counts;
    else
        memset(&d3d_counts, 0, sizeof d3d_counts);
}

void d3d_draw_reset(void) {
    d3d_draw_set_counts(0);
    free(d3d_index_scratch);
    d3d_index_scratch = 0;
    d3d_index_capacity = 0;
    d3d_restyle_noted = 0;
}

// A range of the game's that may lie past 4 GB or be larger than a word.
static bool d3d_readable(uint64_t address, uint64_t size) {
    return address <= 0xFFFFFFFFull && size <= 0xFFFFFFFFull && address + size <= 0x100000000ull &&
           d3d_guest_range_readable((uint32_t)address, (uint32_t)size);
}

// The scratch array with room for need entries (at most D3D_SCRATCH_MAX);
// null when it cannot have it.
static uint32_t* d3d_scratch(uint64_t need) {
    if (!frame_grow((void**)&d3d_index_scratch, &d3d_index_capacity, need, D3D_SCRATCH_FIRST, 4)) return 0;
    return d3d_index_scratch;
}

// ---- the input layout ----

// Where a draw's attributes come from, and how its vertices are made.
struct d3d_draw_input {
    vp_input_layout fvf_layout;          // the FVF code's, when it is one
    const vp_input_layout* layout;
    const d3d_vertex_shader* shader;     // null for an FVF draw
    bool pretransformed, skinned, vertex_program;
    const vp_layout_entry *position, *normal, *diffuse, *specular, *weights, *indices, *tex[4];
};

// The entry of a colour register, only when its type is colour.
static const vp_layout_entry* d3d_colour_entry(const vp_input_layout* layout, uint32_t reg) {
    const vp_layout_entry* e = vp_layout_find_register(layout, reg);
    return e && e->type == VP_TYPE_COLOUR ? e : 0;
}

// The current vertex shader's layout and path; false when the draw is unsupported.
static bool d3d_draw_layout(d3d_draw_input* in) {
    memset(in, 0, sizeof *in);
    uint32_t handle = d3d_device.vertex_shader;
    if (handle & 1) {
        const d3d_vertex_shader* s = d3d_vertex_shader_lookup(handle);
        if (!s) return false;
        in->shader = s;
        in->layout = &s->layout;
        in->position = vp_layout_find_register(in->layout, 0);
        in->normal = vp_layout_find_register(in->layout, 1);
        if (s->skinned) {
            in->skinned = true;
            in->tex[0] = vp_layout_find_register(in->layout, 2);
            in->weights = vp_layout_find_register(in->layout, 4);
            in->indices = vp_layout_find_register(in->layout, 5);
        } else {
            in->diffuse = d3d_colour_entry(in->layout, 2);
            in->tex[0] = vp_layout_find_register(in->layout, 3);
        }
        in->vertex_program = s->program_valid != 0;
        return true;
    }
    uint32_t pretransformed = 0;
    if (vp_layout_from_fvf(handle, &in->fvf_layout, &pretransformed) < 1) return false;
    in->layout = &in->fvf_layout;
    in->pretransformed = pretransformed != 0;
    in->position = vp_layout_find_register(in->layout, VP_REG_POSITION);
    in->normal = vp_layout_find_register(in->layout, VP_REG_NORMAL);
    in->diffuse = d3d_colour_entry(in->layout, VP_REG_DIFFUSE);
    in->specular = d3d_colour_entry(in->layout, VP_REG_SPECULAR);
    for (uint32_t t = 0; t < 4; t++) in->tex[t] = vp_layout_find_register(in->layout, VP_REG_TEXCOORD0 + t);
    return true;
}

// ---- the streams ----

struct d3d_draw_streams {
    const uint8_t* base[VP_STREAMS];   // host-readable; null for streams the layout does not read
    uint32_t stride[VP_STREAMS];
};

// Every stream the layout reads: its base and stride (stream 0 of a
// user-pointer draw from the call), and the whole extent that vertices
// first to first + count - 1 read of it readable. False: unsupported.
static bool d3d_draw_bind_streams(const vp_input_layout* layout, uint32_t data, uint32_t data_stride, uint32_t first,
                                  uint32_t count, d3d_draw_streams* out) {
    memset(out, 0, sizeof *out);
    for (uint32_t s = 0; s < VP_STREAMS; s++) {
        // A probe with a stride of 1 tells whether the layout reads the stream at all.
        if (vp_layout_stream_extent(layout, s, 1, 1) == 0) continue;
        uint32_t base, stride;
        if (s == 0 && data) {
            base = data;
            stride = data_stride;
        } else {
            const d3d_stream* bound = &d3d_device.streams[s];
            if (!bound->buffer || !d3d_guest_range_readable(bound->buffer, D3D_VERTEX_BUFFER_BYTES)) return false;
            base = guest_read32(bound->buffer + 4) | D3D_PHYSICAL;
            stride = bound->stride;
        }
        if (stride == 0) return false;
        uint64_t start = (uint64_t)base + (uint64_t)stride * first;
        if (!d3d_readable(start, vp_layout_stream_extent(layout, s, stride, count))) return false;
        out->base[s] = (const uint8_t*)guest_ptr(base);
        out->stride[s] = stride;
    }
    return true;
}

// ---- textures ----

// The registry entry of a render target with the texture's address and size, 0 for none.
static uint32_t d3d_sampled_target(uint32_t data, uint32_t format, uint32_t size) {
    d3d_dimensions d;
    d3d_dimensions_of(format, size, &d);
    uint32_t address = data & D3D_REGISTER_MASK;
    for (uint32_t i = 1; i <= d3d_target_count(); i++) {
        const d3d_render_target* t = d3d_target_entry(i);
        if (t->address == address && t->width == d.width && t->height == d.height) return i;
    }
    return 0;
}

struct d3d_stage_outcome {
    bool object_mapped;   // the texture object could be read
    uint32_t format;      // its format code
};

// Stage i of the op: a sampled render target, or a texture whose bytes can
// be read, or nothing; its texture-coordinate scale.
static void d3d_draw_stage(frame_op* op, int i, bool render_targets, float* scale, d3d_stage_outcome* out) {
    *out = {};
    scale[0] = scale[1] = 1.0f;
    uint32_t tex = d3d_device.textures[i];
    if (!tex || !d3d_guest_range_readable(tex, D3D_TEXTURE_WORDS_BYTES)) return;
    const uint32_t* w = (const uint32_t*)guest_ptr(tex);
    uint32_t common = w[0], data = w[1], format = w[3], size = w[4];
    out->object_mapped = true;
    out->format = d3d_format_code(format);
    if (d3d_resource_type(common) != D3D_TYPE_TEXTURE || !data) return;
    if (render_targets && !(format & D3D_FORMAT_CUBE)) {
        uint32_t index = d3d_sampled_target(data, format, size);
        if (index) {
            op->target_texture[i] = (uint8_t)index;
            op->texture_key[i] = 1;
            return;
        }
    }
    texture_desc desc;
    uint32_t address = data | D3D_PHYSICAL;
    uint64_t bytes = 0;
    bool ok = texfmt_describe(format, size, &desc) == 0;
    if (ok) bytes = texfmt_texture_bytes(&desc);
    ok = ok && d3d_readable(address, bytes);
    if (!ok) {
        if (i == 0) d3d_count(&d3d_counts.format_refused[out->format]);
        return;
    }
    op->texture_address[i] = address;
    op->texture_format[i] = format;
    op->texture_size[i] = size;
    op->texture_key[i] = texfmt_hash_texture(address, format, size, guest_ptr(address), bytes) | 1;
    if (i == 0) d3d_count(&d3d_counts.format_recorded[out->format]);
    if (size) {
        scale[0] = 1.0f / (float)desc.width;
        scale[1] = 1.0f / (float)desc.height;
    }
}

// Stages the program samples as 2-D textures but that hold depth surfaces
// become shadow-map lookups (mode 2); the shadow compare function goes in.
static void d3d_draw_shadow_fixup(combiner_program* p, const d3d_stage_outcome* stages) {
    for (int i = 0; i < 4; i++) {
        uint32_t mode = renderer_program_texture_mode(p, i);
        if (mode >= 1 && mode <= 3 && stages[i].object_mapped && d3d_depth_kind(stages[i].format))
            p->tex_modes = (p->tex_modes & ~(31u << (5 * i))) | 2u << (5 * i);
    }
    p->shadow_func = d3d_device.shadow_func;
}

// ---- the HUD ----

// A glass-panel op with the panel's words; false when it cannot be appended.
static bool d3d_glass_op(frame_ops* list, const hud_panel* panel) {
    frame_op* op = frame_ops_append(list);
    if (!op) return false;
    op->kind = FRAME_OP_GLASS;
    memcpy(op->glass, panel, sizeof op->glass);
    return true;
}

void d3d_hud_glass_panels(frame_vertex* vertices, uint32_t vertex_count, uint32_t index_count) {
    if (vertex_count > D3D_HUD_DRAW_VERTICES) return;
    frame_ops* list = &frame_ops_recording;
    const hud_options* h = &options_get()->hud;
    const d3d_viewport* v = &d3d_device.viewport;
    const float viewport[4] = {v->x, v->y, v->width, v->height};
    uint8_t marks[D3D_HUD_DRAW_VERTICES];
    hud_rect bars[HUD_MAX_BARS];
    int n = hud_find_right_bars(vertex_count, vertices, list->indices + list->index_count, index_count, viewport, bars,
                                HUD_MAX_BARS, marks);
    if (n <= 0) return;
    hud_fade_alpha(vertices, vertex_count, marks, h->glass_opacity);
    for (int i = 0; i < n; i++) {
        hud_panel panel;
        hud_bar_rect(&panel, h, bars[i].x0, bars[i].y0, bars[i].x1, bars[i].y1);
        if (!d3d_glass_op(list, &panel)) return;
    }
}

// The hd restyle of the draw just written (its counts may grow), with a
// frosted panel op per bar when asked for.
static void d3d_hud_restyle(frame_vertex* vertices, uint32_t* vertex_count, uint32_t* indices, uint32_t* index_count,
                            const float* viewport) {
    const hud_options* h = &options_get()->hud;
    hud_style style;
    hud_style_from_options(&style, h);
    hud_rect bars[HUD_MAX_BARS];
    int n = hud_restyle_draw(vertices, vertex_count, *vertex_count + FRAME_OPS_VERTEX_RESERVE, indices, index_count,
                             *index_count + FRAME_OPS_INDEX_RESERVE, viewport, &style, bars);
    if (n == 0) return;
    d3d_count(&d3d_counts.hud_restyled);
    if (!d3d_restyle_noted) {
        d3d_restyle_noted = 1;
        hud_log_restyled(&bars[0], viewport);
    }
    if (!(h->hd_frost > 0)) return;
    for (int i = 0; i < n; i++) {
        hud_panel panel;
        hud_draw_params(&panel, bars[i].x0, bars[i].y0, bars[i].x1, bars[i].y1, h->hd_frost);
        if (!d3d_glass_op(&frame_ops_recording, &panel)) return;
    }
}

// ---- the recorder ----

int d3d_record_draw(uint32_t count, uint32_t type, uint32_t indices, uint32_t data, uint32_t stride) {
    const run_options* o = options_get();
    if (o->renderer && !strcmp(o->renderer, "none")) return 0;

    // 1. The target.
    const d3d_device_buffers* b = &d3d_buffers;
    const bool to_back_buffer = b->back_buffer && b->colour_target == b->back_buffer;
    const bool render_targets = !o->no_render_targets;
    if (!to_back_buffer && !(render_targets && (b->colour_index || b->depth_index))) {
        d3d_count(&d3d_counts.other_target);
        return 0;
    }

    // 2. The input layout and path.
    d3d_draw_input in;
    if (!d3d_draw_layout(&in)) {
        d3d_count(&d3d_counts.unsupported);
        return 0;
    }

    // 3. The triangles and the vertex range they use.
    if (indices && !d3d_readable(indices, 2ull * count)) {
        d3d_count(&d3d_counts.unsupported);
        return 0;
    }
    // A count whose triangles could not be held in memory at all is refused;
    // a growth that fails is only this draw's loss.
    const uint64_t bound = vp_triangle_index_bound(count);
    if (bound > D3D_SCRATCH_MAX) {
        d3d_count(&d3d_counts.unsupported);
        return 0;
    }
    uint32_t* scratch = d3d_scratch(bound);
    if (!scratch) return 0;
    const uint32_t n = vp_expand_indices(type, count, scratch, d3d_index_capacity);
    if (n == 0) return 0;
    const uint16_t* index_array = indices ? (const uint16_t*)guest_ptr(indices) : 0;
    uint32_t lowest = 0xFFFFFFFFu, highest = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = scratch[i];
        if (index_array) {
            uint16_t mapped;
            memcpy(&mapped, index_array + v, 2);   // the game's array need not be aligned
            v = mapped;
        }
        scratch[i] = v;
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    const uint32_t first = lowest, vertex_count = highest - lowest + 1;

    // 4. The streams.
    d3d_draw_streams streams;
    if (!d3d_draw_bind_streams(in.layout, data, stride, first, vertex_count, &streams)) {
        d3d_count(&d3d_counts.unsupported);
        return 0;
    }
    d3d_stats_phase_time(D3D_PHASE_SETUP);

    // 5. Room in the list (the reserve takes what the HUD restyle adds), and
    // the back buffer as it was before the frame's first draw.
    frame_ops* list = &frame_ops_recording;
    if (frame_ops_reserve(list, vertex_count, n) != 0) return 0;
    if (list->draw_count == 0 && !list->base_image) frame_ops_capture_base(list);

    // 6. Fog, lighting and matrices.
    d3d_game_draw_words words;
    d3d_read_game_draw_words(&words);
    struct d3d_lighting_state lighting;
    const bool lit = !in.pretransformed && !in.shader && d3d_lighting_state(&words, &lighting);

    frame_op op;
    memset(&op, 0, sizeof op);
    d3d_stats_phase_time(D3D_PHASE_STATE);

    // 7. The pixel shader.
    const uint32_t ps = d3d_device.pixel_shader;
    if (ps && d3d_guest_range_readable(ps, D3D_PS_DEFINITION_BYTES)) {
        renderer_program_from_shader((const uint32_t*)guest_ptr(ps), d3d_device.ps_constants,
                                     d3d_device.fog_colour | 0xFF000000u, &op.program);
        op.has_program = 1;
    }
    d3d_stats_phase_time(D3D_PHASE_PIXEL_SHADER);

    // 8. The textures.
    float scale[8];
    d3d_stage_outcome stages[4] = {};
    for (int i = 0; i < 4; i++) {
        scale[2 * i] = scale[2 * i + 1] = 1.0f;
        bool considered = op.has_program ? renderer_program_texture_mode(&op.program, i) != 0 : i == 0;
        if (considered) d3d_draw_stage(&op, i, render_targets, &scale[2 * i], &stages[i]);
    }
    const bool textured = op.texture_key[0] != 0;
    if (op.has_program) d3d_draw_shadow_fixup(&op.program, stages);
    d3d_stats_phase_time(D3D_PHASE_TEXTURES);

    // 9. The vertices.
    const bool input_colours = textured || op.has_program || (in.diffuse && !in.shader);
    frame_vertex* out = list->vertices + list->vertex_count;
    if (in.vertex_program) {
        float* constants = &d3d_device.vs_constants[0][0];
        vp_output_defaults(constants);
        vp_job job = {};
        job.program = &in.shader->program;
        job.layout = in.layout;
        for (uint32_t e = 0; e < in.layout->count && e < VP_LAYOUT_ENTRIES; e++)
            if (in.layout->entries[e].reg < 16) job.register_mask |= 1u << in.layout->entries[e].reg;
        job.first_vertex = first;
        job.vertex_count = vertex_count;
        for (uint32_t s = 0; s < VP_STREAMS; s++) {
            job.stream_base[s] = streams.base[s];
            job.stream_stride[s] = streams.stride[s];
        }
        job.constants = constants;
        job.output = out;
        job.colour_from_program = input_colours;
        job.normal_entry = in.normal;
        job.fog = &words.fog;
        job.texcoord_scale = scale;
        vp_jobs_submit(&job);
        d3d_stats_phase_time(D3D_PHASE_VERTEX_PROGRAMS);
    } else {
        vp_fixed_draw d;
        memset(&d, 0, sizeof d);
        d.path = in.shader ? VP_FIXED_SHADER : in.pretransformed ? VP_FIXED_PRETRANSFORMED : VP_FIXED_FVF;
        d.skinned = in.skinned;
        d.input_colours = input_colours;
        // The layout's diffuse and specular entries are of the colour type already.
        auto bind = [&](vp_fixed_input* input, const vp_layout_entry* e) {
            if (e && e->stream < VP_STREAMS)
                vp_fixed_bind(input, e, streams.base[e->stream], streams.stride[e->stream], first);
        };
        bind(&d.position, in.position);
        bind(&d.normal, in.normal);
        bind(&d.weights, in.weights);
        bind(&d.indices, in.indices);
        for (int t = 0; t < 4; t++) bind(&d.tex[t], in.tex[t]);
        bind(&d.diffuse, in.diffuse);
        bind(&d.specular, in.specular);
        vp_fixed_matrices(&d, d3d_device.world, d3d_device.view, d3d_device.projection);
        const d3d_viewport* v = &d3d_device.viewport;
        d.viewport[0] = v->x, d.viewport[1] = v->y, d.viewport[2] = v->width, d.viewport[3] = v->height;
        d.constants = &d3d_device.vs_constants[0][0];
        d.fog = words.fog;
        d.lighting = lit ? &lighting : 0;
        memcpy(d.texcoord_scale, scale, sizeof scale);
        for (uint32_t i = 0; i < vertex_count; i++) vp_fixed_vertex(&d, i, &out[i]);
        d3d_stats_phase_time(D3D_PHASE_VERTICES);
    }

    // 10. The indices, relative to the range's first vertex.
    uint32_t* out_indices = list->indices + list->index_count;
    for (uint32_t i = 0; i < n; i++) out_indices[i] = scratch[i] - first;

    // 11. The HUD: restyled bars and glass panels.
    uint32_t op_vertices = vertex_count, op_indices = n;
    const d3d_viewport* v = &d3d_device.viewport;
    const float viewport[4] = {v->x, v->y, v->width, v->height};
    const bool hud = to_back_buffer && textured && !in.vertex_program;
    if (hud && o->hud.hd_on && op_vertices <= D3D_HUD_DRAW_VERTICES)
        d3d_hud_restyle(out, &op_vertices, out_indices, &op_indices, viewport);
    if (hud && o->hud.glass_on && op_vertices <= D3D_HUD_DRAW_VERTICES)
        d3d_hud_glass_panels(out, op_vertices, op_indices);

    // 12. The op.
    frame_op* rec = frame_ops_append(list);
    if (!rec) {
        // Jobs of this draw must not write into slots the next draw takes.
        if (in.vertex_program) vp_jobs_drain();
        return 0;
    }
    op.kind = FRAME_OP_DRAW;
    memcpy(op.viewport, v, sizeof op.viewport);
    op.depth_test = d3d_device.depth_enable != 0;
    const uint32_t func = d3d_device.alpha_func;
    if (d3d_device.alpha_test_enable && func >= 0x200 && func <= 0x207) {
        op.alpha_func = func - 0x1FF;
        op.alpha_ref = d3d_device.alpha_ref;
    }
    op.state = d3d_device.render;
    op.colour_target = to_back_buffer ? 0 : (uint8_t)b->colour_index;
    op.depth_target = to_back_buffer ? 0 : (uint8_t)b->depth_index;
    op.first_vertex = list->vertex_count;
    op.vertex_count = op_vertices;
    op.first_index = list->index_count;
    op.index_count = op_indices;
    *rec = op;
    if (list->draw_count == 0) list->first_draw = list->op_count - 1;
    list->draw_count++;
    list->vertex_count += op_vertices;
    list->index_count += op_indices;
    d3d_count(&d3d_counts.recorded);
    d3d_stats_count_vertices(op_vertices);
    return 1;
}

int d3d_draw_timed(uint32_t count, uint32_t type, uint32_t indices, uint32_t data, uint32_t stride) {
    double start = d3d_stats_draw_begin();
    int recorded = d3d_record_draw(count, type, indices, data, stride);
    d3d_stats_draw_end(start, recorded);
    return recorded;
}

// ---- the replacements ----

// (primitive type, vertex count, vertex data, stride)
uint32_t D3DDevice_DrawVerticesUP(gate_frame*, uint32_t* args) {
    uint32_t type = args[0], count = args[1], data = args[2], stride = args[3];
    if (d3d_movie_quad(type, count, data, stride)) return 0;
    if (!data || !d3d_draw_timed(count, type, 0, data, stride)) d3d_count(&d3d_counts.up_not_recorded);
    return 0;
}

// (primitive type, index count, indices, vertex data, stride)
uint32_t D3DDevice_DrawIndexedVerticesUP(gate_frame*, uint32_t* args) {
    if (args[2] && args[3]) d3d_draw_timed(args[1], args[0], args[2], args[3], args[4]);
    return 0;
}

// (primitive type, index count, indices)
uint32_t D3DDevice_DrawIndexedVertices(gate_frame*, uint32_t* args) {
    if (args[2]) d3d_draw_timed(args[1], args[0], args[2], 0, 0);
    return 0;
}

// ---- diagnostics ----

static const frame_op* d3d_last_draw_op(void) {
    const frame_ops* list = &frame_ops_recording;
    for (uint32_t i = list->op_count; i-- > 0;)
        if (list->ops[i].kind == FRAME_OP_DRAW) return &list->ops[i];
    return 0;
}

uint32_t d3d_last_draw(const frame_vertex** vertices, uint32_t* vertex_count, uint32_t* first_index) {
    vp_jobs_drain();
    const frame_op* op = d3d_last_draw_op();
    *vertices = op ? frame_ops_recording.vertices + op->first_vertex : 0;
    *vertex_count = op ? op->vertex_count : 0;
    *first_index = op ? op->first_index : 0;
    return frame_ops_recording.draw_count;
}

// A viewport side as an unsigned integer; 0 for what is not one.
static uint32_t d3d_whole(float v) { return v >= 0.0f && v < 4294967296.0f ? (uint32_t)v : 0; }

static uint32_t d3d_target_address(uint32_t index) {
    const d3d_render_target* t = d3d_target_entry(index);
    return t ? t->address : 0;
}

int d3d_last_draw_surfaces(d3d_draw_surfaces* out) {
    memset(out, 0, sizeof *out);
    const frame_op* op = d3d_last_draw_op();
    if (!op) return 0;
    out->colour = d3d_target_address(op->colour_target);
    out->depth = d3d_target_address(op->depth_target);
    for (int i = 0; i < 4; i++) out->sampled[i] = d3d_target_address(op->target_texture[i]);
    if (op->has_program) {
        out->tex_modes = op->program.tex_modes;
        out->shadow_func = op->program.shadow_func;
    }
    out->viewport_width = d3d_whole(op->viewport[2]);
    out->viewport_height = d3d_whole(op->viewport[3]);
    return 1;
}
