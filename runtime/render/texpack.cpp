// The content hash, the hash cache and the request slots of the texture
// dumps and packs; the rest answers "off" until it is built (see texpack.h).
#include "render/texpack.h"

#include <unordered_map>

texpack_request texpack_requests[TEXPACK_REQUEST_SLOTS];
pthread_mutex_t texpack_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t texpack_cond = PTHREAD_COND_INITIALIZER;

static std::unordered_map<uint64_t, uint64_t> texpack_cache;

static uint64_t texpack_fnv(uint64_t h, const void* data, uint64_t bytes) {
    const uint8_t* p = (const uint8_t*)data;
    for (uint64_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint64_t texpack_hash(const texture_desc* desc, const void* data) {
    const uint32_t header[4] = {desc->format, desc->width, desc->height, 0};
    uint64_t h = texpack_fnv(0xCBF29CE484222325ull, header, sizeof header);
    if (desc->linear) {
        const uint64_t row = (uint64_t)desc->width * texfmt_bits_per_pixel(desc->format) / 8;
        if (row)
            for (uint32_t y = 0; y < desc->height; y++)
                h = texpack_fnv(h, (const uint8_t*)data + (uint64_t)y * desc->pitch, row);
    } else {
        h = texpack_fnv(h, data, texfmt_level_bytes(desc, 0));
    }
    return h ? h : 1;
}

bool texpack_cache_find(uint64_t key, uint64_t* hash) {
    auto it = texpack_cache.find(key);
    if (it == texpack_cache.end()) return false;
    *hash = it->second;
    return true;
}

void texpack_cache_put(uint64_t key, uint64_t hash) { texpack_cache[key] = hash; }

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
uint32_t* texpack_load(uint64_t, uint32_t* width, uint32_t* height, uint32_t* levels) {
    *width = *height = *levels = 0;
    return 0;
}
void* texpack_loader_thread(void*) { return 0; }
