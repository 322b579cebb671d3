// The host objects behind every XACT and DirectSound handle the game holds:
// allocated zero-filled in host memory (which the game's code shares), never
// freed, tagged "HLEO" with their kind. A handler accepts a handle only when
// it can be read and carries the tag and the kind it wants; anything else
// counts as absent.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum audio_object_kind : int32_t {
    AUDIO_OBJECT_ENGINE = 1,
    AUDIO_OBJECT_SOUND_BANK = 2,
    AUDIO_OBJECT_WAVE_BANK = 3,
    AUDIO_OBJECT_SOUND_SOURCE = 4,
    AUDIO_OBJECT_CUE = 5,
    AUDIO_OBJECT_EFFECTS_IMAGE = 6,
    AUDIO_OBJECT_DSOUND = 7,
    AUDIO_OBJECT_DSOUND_BUFFER = 8,
};

// The common head; each kind's fields follow it.
struct audio_object {
    uint8_t unused[64];    // zero, never read
    char tag[4];           // "HLEO"
    int32_t kind;
    int32_t refs;          // 1 at creation
};
static_assert(sizeof(audio_object) == 76, "the common head of an object");

// A new object of `size` bytes (its kind's record, head first), or null
// when memory runs out.
audio_object* audio_object_new(int32_t kind, size_t size);
// The object behind a handle of the game, or null when it is none of that kind.
audio_object* audio_object_get(uint32_t handle, int32_t kind);
// The handle the game is given for an object.
static inline uint32_t audio_object_handle(const audio_object* o) { return (uint32_t)(uintptr_t)o; }

// A record the game hands over by address (a description, a list, a
// notification): null when the address is 0 or the record cannot be read whole.
const uint8_t* audio_guest_record(uint32_t address, uint32_t size);
