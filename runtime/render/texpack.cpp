// The content hash, the hash cache and the request slots of the texture
// dumps and packs; the rest answers "off" until it is built (see texpack.h).
#include "render/texpack.h"

#include <stdlib.h>
#include <string.h>

#include <unordered_map>

// The slots start out zeroed and the lock and condition are statically initialised, so no setup
// call has to run before they are used.
texpack_request texpack_requests[TEXPACK_REQUEST_SLOTS];
pthread_mutex_t texpack_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t texpack_cond = PTHREAD_COND_INITIALIZER;

// Entries are only added or overwritten, never evicted. Neither accessor takes texpack_lock, so
// callers must keep a put from overlapping any other access.
static std::unordered_map<uint64_t, uint64_t> texpack_cache;

// Covers level 0 only, seeded with format and size so that equal bytes in another shape hash
// differently.
uint64_t texpack_hash(const texture_desc* desc, const void* data) {
    const uint32_t header[4] = {desc->format, desc->width, desc->height, 0};
    uint64_t h = texfmt_fnv1a(TEXFMT_FNV_BASIS, header, sizeof header);
    if (desc->linear) {
        // Rows are hashed without their padding, so the same image at another pitch gets the same
        // hash.
        const uint64_t row = (uint64_t)desc->width * texfmt_bits_per_pixel(desc->format) / 8;
        if (row)
            for (uint32_t y = 0; y < desc->height; y++)
                h = texfmt_fnv1a(h, (const uint8_t*)data + (uint64_t)y * desc->pitch, (size_t)row);
    } else {
        h = texfmt_fnv1a(h, data, (size_t)texfmt_level_bytes(desc, 0));
    }
    // Zero is never returned; a computed 0 becomes 1.
    return h ? h : 1;
}

// On a miss *hash is left untouched.
bool texpack_cache_find(uint64_t key, uint64_t* hash) {
    auto it = texpack_cache.find(key);
    if (it == texpack_cache.end()) return false;
    *hash = it->second;
    return true;
}

void texpack_cache_put(uint64_t key, uint64_t hash) { texpack_cache[key] = hash; }

static uint32_t texpack_next_side(uint32_t side) { return side < 3 ? 1 : side / 2; }

// Returns one malloc block that the caller frees, levels packed from largest to 1x1. A zero side
// or failed allocation gives null and *levels 0.
uint32_t* texpack_build_mips(const uint32_t* pixels, uint32_t width, uint32_t height, uint32_t* levels) {
    *levels = 0;
    if (!width || !height) return 0;
    uint64_t texels = 0;
    uint32_t count = 0;
    // For 5x3 the levels are 5x3, 2x1 and 1x1: 18 texels, count 3.
    for (uint32_t w = width, h = height;; w = texpack_next_side(w), h = texpack_next_side(h)) {
        texels += (uint64_t)w * h;
        count++;
        if (w == 1 && h == 1) break;
    }
    if (texels * 4 > SIZE_MAX) return 0;
    uint32_t* chain = (uint32_t*)malloc((size_t)texels * 4);
    if (!chain) return 0;
    memcpy(chain, pixels, (size_t)width * height * 4);
    const uint32_t* above = chain;
    uint32_t* at = chain + (size_t)width * height;
    for (uint32_t w = width, h = height, level = 1; level < count; level++) {
        const uint32_t nw = texpack_next_side(w), nh = texpack_next_side(h);
        for (uint32_t y = 0; y < nh; y++)
            for (uint32_t x = 0; x < nw; x++) {
                // The clamp matters when a side is 1: the second sample falls back to texel 0.
                // With w = 5, x1 reaches only 3, so the last column is dropped.
                const uint32_t x0 = 2 * x < w ? 2 * x : w - 1, x1 = 2 * x + 1 < w ? 2 * x + 1 : w - 1;
                const uint32_t y0 = 2 * y < h ? 2 * y : h - 1, y1 = 2 * y + 1 < h ? 2 * y + 1 : h - 1;
                const uint32_t q[4] = {above[(size_t)y0 * w + x0], above[(size_t)y0 * w + x1],
                                       above[(size_t)y1 * w + x0], above[(size_t)y1 * w + x1]};
                uint32_t v = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    // Starting at 2 rounds to nearest; the largest sum, 1022, still gives 255, so
                    // no channel spills into the next.
                    uint32_t sum = 2;
                    for (uint32_t t : q) sum += t >> shift & 0xFF;
                    v |= (sum / 4) << shift;
                }
                at[(size_t)y * nw + x] = v;
            }
        // Each level is averaged from the previous one, so above, w and h must advance together.
        above = at;
        at += (size_t)nw * nh;
        w = nw, h = nh;
    }
    *levels = count;
    return chain;
}

int texpack_dump_open(const char*) { return -1; }
int texpack_dump_texture(uint64_t, const texture_desc*, const uint32_t*, uint32_t) { return 0; }
void texpack_dump_count_draw(uint64_t) {}
int texpack_write_manifest(void) { return 0; }
int texpack_dump_close(void) { return 0; }

int texpack_load_first(const char*) { return -1; }
int texpack_scan_dir(const char*) { return -1; }
int texpack_count(void) { return 0; }
bool texpack_has(uint64_t) { return false; }
void texpack_mark_failed(uint64_t) {}
char* texpack_path(uint64_t) { return 0; }
// Clears all three outputs even though it returns null.
uint32_t* texpack_load(uint64_t, uint32_t* width, uint32_t* height, uint32_t* levels) {
    *width = *height = *levels = 0;
    return 0;
}
// Returns at once, without touching the request slots or the lock.
void* texpack_loader_thread(void*) { return 0; }
