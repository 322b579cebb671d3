// The replay of a taken frame's ops into the renderer: targets, clears,
// glass panels and draws, with the texture of each draw's stages resolved
// through the renderer's cache, the texture dumps and packs, and the CPU
// decode of Xbox formats.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/options.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_swap.h"
#include "render/present/present_internal.h"
#include "render/renderer.h"
#include "render/texfmt.h"
#include "render/texpack.h"

// Turns the recorded ops of the current frame into renderer calls, in their recorded order, and
// resolves every texture a draw names to a renderer handle. Resolution goes from the key-cap atlas
// to the renderer's cache, then to a pack replacement, and last to an upload of the guest's own
// data. Loader threads read replacements through request slots shared under texpack_lock, so a
// draw may use the game's texture until its replacement arrives. Handles, the scratch buffer and
// the counters stay between frames and belong to the main thread.
enum : uint32_t { PRESENT_MANIFEST_EVERY = 600, PRESENT_LOADER_THREADS = 2 };

bool present_dumping, present_packs_active;
const char* present_dump_dir;
uint32_t present_pack_replaced, present_pack_threads;
double present_pack_upload_ms;

static bool present_textures_opened;
static uint32_t present_texpack_problems;   // the dump-write and replacement-load lines share it
static uint32_t present_manifest_swap;
static bool present_upload_logged, present_upload_failed;
static uint32_t* present_scratch;           // decode buffer; grows, never shrinks
static uint64_t present_scratch_bytes;
// Index 0 stands for no offscreen target, hence the one extra element. A zero entry has not been
// created yet.
static uint32_t present_offscreen[D3D_TARGETS + 1];   // renderer handles by registry index

// ---- texture packs: the request slots ----

static uint32_t present_pack_takes, present_pack_take_swap;

void present_pack_reset(void) { present_pack_takes = present_pack_take_swap = 0; }

static void present_slot_free(texpack_request* s) {
    // The slot owns both its pixels and its path. A caller that wants to keep the pixels must take
    // the pointer out first, as the request below does.
    free(s->pixels);
    free(s->path);
    memset(s, 0, sizeof *s);
}

int present_pack_request(uint64_t hash, uint32_t swap, present_pack_taken* out) {
    *out = present_pack_taken{};
    // The take count belongs to one swap and starts again when the swap number changes, which
    // spreads the uploads of many finished loads over several frames.
    if (swap != present_pack_take_swap) {
        present_pack_take_swap = swap;
        present_pack_takes = 0;
    }
    int taken = 0;
    pthread_mutex_lock(&texpack_lock);
    texpack_request* mine = 0;
    texpack_request* free_slot = 0;
    for (texpack_request& s : texpack_requests) {
        // Only finished slots expire, since queued and loading ones are still the loader's. The
        // unsigned difference stays right when the counter wraps: swap 5 minus asked swap
        // 0xFFFFFFF0 is 21. A slot asked for at swap 9 is kept at 129 and freed at 130.
        if (s.state == TEXPACK_DONE && s.hash != hash && swap - s.asked_swap > PRESENT_PACK_SLOT_EXPIRY_SWAPS)
            present_slot_free(&s);
        if (s.state == TEXPACK_FREE) {
            if (!free_slot) free_slot = &s;
        } else if (s.hash == hash && !mine) {
            mine = &s;
        }
    }
    // Asking again renews the slot's swap number, so a texture that is still being drawn does not
    // expire while it waits for its turn under the limit.
    if (mine) {
        mine->asked_swap = swap;
        // A failed load is handed over at once and does not use up a take, because it brings no
        // pixels to upload.
        const bool take = mine->state == TEXPACK_FAILED ||
                          (mine->state == TEXPACK_DONE && present_pack_takes < PRESENT_PACK_TAKES_PER_SWAP);
        if (take) {
            if (mine->state == TEXPACK_DONE) present_pack_takes++;
            *out = {mine->pixels, mine->width, mine->height, mine->levels};
            // Ownership of the pixels has passed to the caller. Without this line
            // present_slot_free would free memory that the caller is about to upload.
            mine->pixels = 0;
            present_slot_free(mine);
            taken = 1;
        }
    } else if (free_slot) {
        // The path becomes the slot's to free. With no path, or with all slots in use, nothing is
        // queued and the result is 0, so a later draw of the texture asks again.
        char* path = texpack_path(hash);
        if (path) {
            *free_slot = texpack_request{hash, path, 0, 0, 0, 0, TEXPACK_QUEUED, swap};
            pthread_cond_signal(&texpack_cond);
        }
    }
    pthread_mutex_unlock(&texpack_lock);
    return taken;
}

// ---- the first texture: dumps and packs open ----

static void* present_loader_main(void* unused) { return texpack_loader_thread(unused); }

static bool present_start_loader(void) {
    pthread_t t;
    pthread_attr_t a;
    pthread_attr_init(&a);
    // The threads run until the process ends and are not joined, so they are created detached.
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    const bool ok = pthread_create(&t, &a, present_loader_main, 0) == 0;
    pthread_attr_destroy(&a);
    return ok;
}

static void present_open_textures(void) {
    const run_options* o = options_get();
    // Set before anything is opened, so a directory that cannot be read is reported once and not
    // tried again at the next texture.
    present_textures_opened = true;
    if (o->dump_textures) {
        present_dumping = texpack_dump_open(o->dump_textures) == 0;
        present_dump_dir = o->dump_textures;
        log_printf("[texpack] dumping textures to %s%s\n", o->dump_textures,
                   present_dumping ? "" : ": cannot create the directory");
    }
    int total = 0;
    for (int i = 0; i < o->texture_pack_count; i++) {
        const char* dir = o->texture_pack[i];
        const int n = i == 0 ? texpack_load_first(dir) : texpack_scan_dir(dir);
        if (n < 0) {
            log_printf("[texpack] cannot read the texture pack %s\n", dir);
            continue;
        }
        log_printf("[texpack] %d replacement textures in %s%s\n", n, dir, i ? " (not in an earlier pack)" : "");
        total += n;
    }
    if (texpack_count() >= 2) {
        log_printf("[texpack] %d packs, first match wins:", texpack_count());
        for (int i = 0; i < o->texture_pack_count; i++) log_printf(" %s", o->texture_pack[i]);
        log_printf(" (%d textures)\n", total);
    }
    present_packs_active = total > 0;
    // With no replacement found, no loader is started and the renderer keeps its own budget. If no
    // thread can be started, the count stays 0 and present_replacement loads each file on the
    // spot.
    if (present_packs_active) {
        renderer_set_texture_budget(0x40000000ull);
        while (present_pack_threads < PRESENT_LOADER_THREADS && present_start_loader()) present_pack_threads++;
    }
}

// ---- texture resolution ----

static uint64_t present_interim_key(uint64_t key) { return key ^ 0x5BD1E9955BD1E995ull; }

// The first line says how DXT textures go up on this device, whatever the
// format of the texture that happened to come first.
static uint32_t present_upload_result(uint32_t handle) {
    if (handle && !present_upload_logged) {
        present_upload_logged = true;
        log_printf("[renderer] textures: DXT uploaded as %s\n",
                   renderer_bc_textures() ? "BC1-3 blocks" : "B8G8R8A8 (CPU decode)");
    }
    if (!handle && !present_upload_failed) {
        present_upload_failed = true;
        log_printf("[renderer] texture upload failed: %s\n", renderer_last_error());
    }
    return handle;
}

// Decodes (or passes as BC blocks) and uploads the guest texture under key.
// texfmt_describe holds the level count to what the sides can have.
static uint32_t present_upload(uint64_t key, const texture_desc* desc, const void* data) {
    // Blocks go up as the guest stored them when the device can sample them. Format codes 1 to 3
    // pick the block type, while 0 is used for the decoded 32-bit pixels below.
    if (desc->compressed && renderer_bc_textures()) {
        const uint32_t format = desc->format == TEXFMT_DXT1 ? 1 : desc->format == TEXFMT_DXT3 ? 2 : 3;
        const uint32_t handle = renderer_texture_create(key, format, desc->width, desc->height, desc->levels, data, 0);
        return present_upload_result(handle);
    }
    // The levels are summed in 64 bits and stored one after another. Sides of 256, 128 and 64 give
    // 65536 + 16384 + 4096 = 86016 texels, or 344064 bytes.
    uint64_t texels = 0;
    for (uint32_t l = 0; l < desc->levels; l++)
        texels += (uint64_t)texfmt_level_width(desc, l) * texfmt_level_height(desc, l);
    if (texels * 4 > present_scratch_bytes) {
        if (texels * 4 > 0x40000000ull) return 0;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid; the buffer and its recorded size then still agree.
        uint32_t* grown = (uint32_t*)realloc(present_scratch, (size_t)(texels * 4));
        if (!grown) return 0;
        present_scratch = grown;
        present_scratch_bytes = texels * 4;
    }
    uint32_t* at = present_scratch;
    for (uint32_t l = 0; l < desc->levels; l++) {
        if (texfmt_decode_level(desc, l, data, at) != 0) return 0;
        at += (size_t)texfmt_level_width(desc, l) * texfmt_level_height(desc, l);
    }
    const uint32_t handle =
        renderer_texture_create(key, 0, desc->width, desc->height, desc->levels, present_scratch, 0);
    return present_upload_result(handle);
}

uint32_t* present_decode_base_level(const texture_desc* desc, const void* data) {
    uint32_t* pixels = (uint32_t*)malloc((size_t)desc->width * desc->height * 4);
    if (pixels && texfmt_decode_level(desc, 0, data, pixels) != 0) {
        free(pixels);
        pixels = 0;
    }
    return pixels;
}

// Content hash of the texture, with its dump on first sight.
static uint64_t present_content_hash(uint64_t key, const texture_desc* desc, const void* data) {
    uint64_t hash = 0;
    // The key's hash is remembered, so the texture data is read in full only at a miss. The dump
    // hangs on the same miss and therefore does not run for every draw.
    if (texpack_cache_find(key, &hash)) return hash;
    hash = texpack_hash(desc, data);
    texpack_cache_put(key, hash);
    if (present_dumping) {
        uint32_t* pixels = present_decode_base_level(desc, data);
        if (pixels && texpack_dump_texture(hash, desc, pixels, d3d_swap_count()) < 0 && present_texpack_problems++ == 0)
            log_printf("[texpack] cannot write textures to %s\n", present_dump_dir);
        free(pixels);
    }
    return hash;
}

// The pack's replacement of hash under key: a handle, or 0 with *key_out
// the key under which the game's own texture is to be used meanwhile.
static uint32_t present_replacement(uint64_t key, uint64_t hash, uint64_t* key_out) {
    present_pack_taken got = {};
    const double start = present_now_ms();
    if (present_pack_threads) {
        // The replacement is not here yet. The game's texture goes under the interim key, because
        // under the real key the next lookup would find it and never ask for the replacement
        // again.
        if (!present_pack_request(hash, d3d_swap_count(), &got)) {
            *key_out = present_interim_key(key);
            return 0;
        }
    } else {
        got.pixels = texpack_load(hash, &got.width, &got.height, &got.levels);
    }
    // key_out is left at the real key here, so the caller uploads the game's texture under it and
    // later draws find it there without another load.
    if (!got.pixels) {
        if (present_texpack_problems++ == 0)
            log_printf("[texpack] cannot load the replacement %016llx\n", (unsigned long long)hash);
        texpack_mark_failed(hash);
        return 0;
    }
    const uint32_t handle = renderer_texture_create(key, 0, got.width, got.height, got.levels, got.pixels, 0);
    free(got.pixels);
    present_pack_upload_ms += present_now_ms() - start;
    if (handle) present_pack_replaced++;
    return handle;
}

static uint32_t present_resolve_texture(uint64_t key, uint32_t address, uint32_t format, uint32_t size) {
    if (!present_textures_opened) present_open_textures();
    texture_desc desc;
    // A format that cannot be described cannot be decoded either, so only a texture already in the
    // renderer's cache can serve.
    if (texfmt_describe(format, size, &desc) != 0) return renderer_texture_find(key);
    const uint64_t bytes = texfmt_texture_bytes(&desc);
    const void* data = (const void*)(uintptr_t)address;
    // The upper bound comes before the cast, which would otherwise cut a size such as 0x100000010
    // down to 16 and check far too little memory.
    const bool readable = bytes && bytes <= 0xFFFFFFFFull && d3d_guest_range_readable(address, (uint32_t)bytes);

    uint64_t hash = 0;
    // Hashing reads the whole texture, so it is done only when a dump, a pack or the key caps need
    // the result. A hash left at 0 skips those steps below.
    if (readable && (present_dumping || present_packs_active || present_keycaps_table())) {
        hash = present_content_hash(key, &desc, data);
        if (present_dumping) {
            texpack_dump_count_draw(hash);
            const uint32_t swap = d3d_swap_count();
            // The manifest is rewritten at most once in 600 swaps: after a write at swap 1210, the
            // next is due at 1810.
            if (swap >= present_manifest_swap + PRESENT_MANIFEST_EVERY) {
                texpack_write_manifest();
                present_manifest_swap = swap;
            }
        }
    }

    if (hash)
        if (uint32_t h = present_keycap_texture(key, &desc, data, hash, present_packs_active)) return h;
    // The key-cap lookup comes before this one because the plain atlas may already be cached under
    // key, and finding it first would hide the painted copy.
    if (uint32_t h = renderer_texture_find(key)) return h;
    uint64_t use = key;
    if (present_packs_active && hash && texpack_has(hash)) {
        if (uint32_t h = present_replacement(key, hash, &use)) return h;
        if (use != key)
            if (uint32_t h = renderer_texture_find(use)) return h;
    }
    return readable ? present_upload(use, &desc, data) : 0;
}

// ---- targets ----

static uint32_t present_target(uint32_t index) {
    if (!index || index > D3D_TARGETS) return 0;
    if (present_offscreen[index]) return present_offscreen[index];
    const d3d_render_target* t = d3d_target_entry(index);
    if (!t) return 0;
    // The identity is split in two: the address moved up by 8 bits with the depth kind in the low
    // byte, and the address's top byte, which that shift pushes out. Address 0x12345600 with kind
    // 1 gives 0x34560001 and 0x12.
    present_offscreen[index] = renderer_offscreen_create((t->address << 8) | t->depth_kind, t->address >> 24,
                                                         t->depth_kind, (int32_t)t->width, (int32_t)t->height);
    return present_offscreen[index];
}

// ---- the replay ----

static void present_replay_draw(const frame_ops& f, const frame_op& op) {
    // The sums are made in 64 bits so that a large start plus a count cannot wrap round and pass.
    // A draw that reaches past the frame's arrays is skipped whole, before any renderer state is
    // changed.
    if ((uint64_t)op.first_vertex + op.vertex_count > f.vertex_count ||
        (uint64_t)op.first_index + op.index_count > f.index_count)
        return;
    for (int stage = 0; stage < 4; stage++) {
        uint32_t handle = 0;
        if (op.target_texture[stage])
            handle = present_target(op.target_texture[stage]);
        else if (op.texture_key[stage])
            handle = present_resolve_texture(op.texture_key[stage], op.texture_address[stage],
                                             op.texture_format[stage], op.texture_size[stage]);
        // All four stages are bound, with 0 where the op names no texture, so nothing from the
        // previous draw stays bound.
        renderer_bind_texture(stage, handle);
    }
    renderer_set_program(op.has_program ? &op.program : 0);
    renderer_set_alpha_test(op.alpha_func, op.alpha_ref);
    renderer_set_state(&op.state);
    renderer_draw(op.viewport, (int)op.depth_test, f.vertices + op.first_vertex, op.vertex_count,
                  f.indices + op.first_index, op.index_count);
}

int present_replay_frame(const uint32_t* pixels, uint32_t width, uint32_t* readback) {
    const frame_ops& f = present.current.ops;
    // With draws to replay, the frame starts from the image kept from before them; pixels is the
    // fallback, and the whole picture when there are no draws.
    const uint32_t* image = f.draw_count && f.base_image ? f.base_image : pixels;
    renderer_begin_frame(image, (int32_t)width, (int32_t)present.current.height, width * 4);
    if (f.op_count && f.draw_count) {
        for (uint32_t i = 0; i < f.op_count; i++) {
            const frame_op& op = f.ops[i];
            const bool offscreen = op.colour_target || op.depth_target;
            renderer_set_target(present_target(op.colour_target), present_target(op.depth_target));
            if (op.kind == FRAME_OP_CLEAR) {
                // Before the first draw the back buffer's colour is in the base image already.
                const uint32_t mask = offscreen || i >= f.first_draw ? op.clear_mask : op.clear_mask & 2;
                // For the back buffer before the first draw only bit 2 of the mask remains: 3
                // becomes 2, and 1 becomes 0, which needs no call. Offscreen targets keep the full
                // mask because the base image does not cover them.
                if (mask) renderer_clear(mask, op.clear_colour, op.clear_depth);
            } else if (op.kind == FRAME_OP_GLASS) {
                renderer_panel panel;
                static_assert(sizeof panel == sizeof op.glass, "a glass op holds one panel");
                // The op carries the panel as raw bytes, so it is copied into a real panel object
                // instead of being read through a cast pointer.
                memcpy(&panel, op.glass, sizeof panel);
                renderer_draw_quad(&panel);
            } else if (op.kind == FRAME_OP_DRAW) {
                present_replay_draw(f, op);
            }
        }
    }
    const int rc =
        readback ? renderer_end_frame(readback, (uint32_t)present.output_width * 4) : renderer_present();
    if (options_get()->stats) renderer_frame_timings(present.timings);
    if (rc != 0) {
        if (present.renderer_problems++ == 0) log_printf("[renderer] frame failed: %s\n", renderer_last_error());
        return -1;
    }
    // The counter is shared with the failure line above, so an earlier failed frame uses up one of
    // the three lines allowed here. The frame still counts as shown and the result is 0.
    if (f.movie_quads_after_draws) {
        if (present.renderer_problems < 3)
            log_printf("[renderer] %u movie quads after 3D draws were not composited\n", f.movie_quads_after_draws);
        present.renderer_problems++;
    }
    return 0;
}
