// Host objects behind the game's audio handles (see audio_object.h).
//
// Objects are never freed, so they are cut from chunks of host memory that
// only grow; a handle is one of ours when it lies inside a chunk, which
// also proves it can be read before its tag and kind are looked at. The
// chunk list is guarded by the audio lock.
#include "audio/audio_object.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/mixer.h"
#include "core/guest.h"
#include "core/memory.h"

enum : size_t { AUDIO_OBJECT_CHUNK = 256 * 1024, AUDIO_OBJECT_ALIGN = 16 };

struct audio_object_chunk {
    uint8_t* base;
    size_t size, used;
};
static std::vector<audio_object_chunk> audio_object_chunks;   // under the audio lock

audio_object* audio_object_new(int32_t kind, size_t size) {
    if (size < sizeof(audio_object)) size = sizeof(audio_object);
    size = (size + AUDIO_OBJECT_ALIGN - 1) & ~(AUDIO_OBJECT_ALIGN - 1);
    audio_lock();
    audio_object_chunk* c = audio_object_chunks.empty() ? 0 : &audio_object_chunks.back();
    if (!c || c->size - c->used < size) {
        const size_t bytes = size > AUDIO_OBJECT_CHUNK ? size : AUDIO_OBJECT_CHUNK;
        uint8_t* base = (uint8_t*)calloc(1, bytes);
        if (base) audio_object_chunks.push_back({base, bytes, 0});
        c = base ? &audio_object_chunks.back() : 0;
    }
    audio_object* o = 0;
    if (c) {
        o = (audio_object*)(c->base + c->used);
        c->used += size;
        memcpy(o->tag, "HLEO", 4);
        o->kind = kind;
        o->refs = 1;
    }
    audio_unlock();
    return o;
}

audio_object* audio_object_get(uint32_t handle, int32_t kind) {
    const uintptr_t at = handle;
    audio_object* found = 0;
    audio_lock();
    for (const audio_object_chunk& c : audio_object_chunks)
        if (at >= (uintptr_t)c.base && at - (uintptr_t)c.base + sizeof(audio_object) <= c.used) {
            found = (audio_object*)at;
            break;
        }
    audio_unlock();
    return found && memcmp(found->tag, "HLEO", 4) == 0 && found->kind == kind ? found : 0;
}

const uint8_t* audio_guest_record(uint32_t address, uint32_t size) {
    return address && mem_range_readable(address, size) ? (const uint8_t*)guest_ptr(address) : 0;
}
