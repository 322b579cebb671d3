// Texture dumps and texture packs, as far as the present step reaches them.
//
// The content hash, the hash cache, the request slots and the mip chains
// are here. The dump
// writer, the pack scanner and the loader threads are not built yet: until
// they are, no dump or pack directory opens (texpack_dump_open and the scans
// answer -1, so dumping and packs stay off), no hash has a replacement and
// no loader takes a slot.
//
// Main thread only, except the request slots, which are guarded by
// texpack_lock (the loaders wait on texpack_cond; the present step signals
// it after queueing). Pixels are 32-bit, blue in the low byte, rows top to
// bottom.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "render/texfmt.h"

enum : uint32_t { TEXPACK_REQUEST_SLOTS = 64 };
enum : uint32_t { TEXPACK_FREE = 0, TEXPACK_QUEUED = 1, TEXPACK_LOADING = 2, TEXPACK_DONE = 3, TEXPACK_FAILED = 4 };

struct texpack_request {
    uint64_t hash;
    char* path;            // heap text, taken by the loader
    uint32_t* pixels;      // heap: the whole mip chain
    uint32_t width, height, levels;
    uint32_t state;        // TEXPACK_FREE .. TEXPACK_FAILED
    uint32_t asked_swap;   // the present step's: the last swap that asked for the hash
};
extern texpack_request texpack_requests[TEXPACK_REQUEST_SLOTS];
extern pthread_mutex_t texpack_lock;
extern pthread_cond_t texpack_cond;

// FNV-1a 64 over the format, width, height and a zero word, then level 0's
// texels (a linear texture's rows pitch bytes apart); 0 becomes 1. Names
// dumps and pack files.
uint64_t texpack_hash(const texture_desc* desc, const void* data);
// The guest texture key's content hash, so that a texture is hashed once.
bool texpack_cache_find(uint64_t key, uint64_t* hash);
void texpack_cache_put(uint64_t key, uint64_t hash);

// A mip chain of 32-bit pixels: level 0 (a copy) and then smaller levels
// down to 1 x 1 (a side below 3 becomes 1, else it halves), each texel the
// rounded mean of a 2 x 2 block of the level above (clamped at its last
// column and row). All levels back to back in one heap buffer (free it),
// their count in *levels; null when it cannot be had.
uint32_t* texpack_build_mips(const uint32_t* pixels, uint32_t width, uint32_t height, uint32_t* levels);

// ---- dumps (--dump-textures) ----
int texpack_dump_open(const char* dir);   // 0, or -1
// 1 written, 0 listed already or dumping off, -1 failure.
int texpack_dump_texture(uint64_t hash, const texture_desc* desc, const uint32_t* pixels, uint32_t frame);
void texpack_dump_count_draw(uint64_t hash);
int texpack_write_manifest(void);          // rows written, or -1
int texpack_dump_close(void);              // rows

// ---- packs (--texture-pack) ----
int texpack_load_first(const char* dir);   // hashes found, or -1
int texpack_scan_dir(const char* dir);     // hashes added, or -1
int texpack_count(void);                   // directories scanned
bool texpack_has(uint64_t hash);
void texpack_mark_failed(uint64_t hash);
char* texpack_path(uint64_t hash);         // heap "%s/%s", or null
uint32_t* texpack_load(uint64_t hash, uint32_t* width, uint32_t* height, uint32_t* levels);
// A loader thread's body (pthread start routine).
void* texpack_loader_thread(void* unused);
