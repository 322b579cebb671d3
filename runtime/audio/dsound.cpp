// The DirectSound emulation (see dsound.h).
//
// The play position is where dsound_buffer_read takes the next frame, so it
// runs ahead of what is heard by what the voice has buffered (at most one
// mixer block). A buffer that the mixer has ended is noticed lazily, by the
// handlers that look at the playing state (dsound_refresh).
#include "audio/dsound.h"

#include <stdlib.h>
#include <string.h>

#include "audio/gain.h"
#include "audio/xact_engine.h"
#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"

enum : uint32_t {
    DSOUND_DESCRIPTION_BYTES = 20,   // size at 8, format at 12, mix-bin list at 16
    DSOUND_FORMAT_BYTES = 16,        // tag at 0, channels at 2, rate at 4, bits at 14
    DSOUND_MIX_BIN_PAIR_BYTES = 8,   // {bin, volume}
};

static dsound_buffer* dsound_buffer_of(uint32_t handle) {
    return (dsound_buffer*)audio_object_get(handle, AUDIO_OBJECT_DSOUND_BUFFER);
}

// Under the audio lock: a playing buffer whose voice the mixer has ended
// stops, back at position 0. Whether it still plays.
static bool dsound_refresh(dsound_buffer* b) {
    if (b->playing && b->voice && !audio_voice_is_playing(b->voice)) {
        b->playing = 0;
        b->position = 0;
        audio_voice_reset(b->voice);
    }
    return b->playing != 0;
}

// ---- the mixer's side ----

int dsound_buffer_read(void* user, int16_t* dst, int frames) {
    dsound_buffer* b = (dsound_buffer*)user;
    const uint32_t h = b->frame_bytes;
    if (!h || !b->memory || b->size < h) return 0;
    const uint32_t usable = b->size - b->size % h;
    int delivered = 0;
    while (delivered < frames) {
        if (b->position >= usable) {
            if (!(b->play_flags & DSOUND_PLAY_LOOPING)) break;
            b->position = 0;
        }
        uint32_t chunk = (usable - b->position) / h;
        if (chunk > (uint32_t)(frames - delivered)) chunk = (uint32_t)(frames - delivered);
        audio_pcm_to_s16(b->memory + b->position, chunk * h, b->bits, dst + (size_t)delivered * b->channels);
        b->position += chunk * h;
        delivered += (int)chunk;
    }
    return delivered;
}

// ---- mix bins ----

void dsound_apply_mix_bins(uint32_t list, dsound_buffer* b) {
    const uint8_t* l = audio_guest_record(list, 8);
    if (!l) return;
    const uint32_t count = bytes_get32(l), pairs = bytes_get32(l + 4);
    if (!count || !pairs) return;
    const uint32_t used = count < DSOUND_MIX_BINS_MAX ? count : DSOUND_MIX_BINS_MAX;
    const uint8_t* p = audio_guest_record(pairs, used * DSOUND_MIX_BIN_PAIR_BYTES);
    if (!p) return;
    float g[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < used; i++, p += DSOUND_MIX_BIN_PAIR_BYTES) {
        const uint32_t bin = bytes_get32(p);
        const float gain = audio_volume_to_gain((int32_t)bytes_get32(p + 4));
        float* c = g + 2 * (b->channels == 2 ? i % 2 : 0);   // {to left, to right} of the source channel
        switch (bin) {
        case 0:
        case 4: c[0] += gain; break;
        case 1:
        case 5: c[1] += gain; break;
        case 2:
            c[0] += 0.7071f * gain;
            c[1] += 0.7071f * gain;
            break;
        default: break;
        }
    }
    audio_lock();
    memcpy(b->gains, g, sizeof g);
    if (b->voice) audio_voice_set_gains(b->voice, g[0], g[1], g[2], g[3]);
    audio_unlock();
}

// ---- the handlers ----

// (device, out, outer)
uint32_t DirectSoundCreate(uint32_t* a) {
    if (!a[1]) return 0;
    audio_object* o = audio_object_new(AUDIO_OBJECT_DSOUND, sizeof(audio_object));
    if (!o) return XRESULT_OUT_OF_MEMORY;
    guest_write32(a[1], audio_object_handle(o));
    return 0;
}

// The buffer's zero-filled samples; a size that cannot be had leaves the
// buffer without memory and of size 0, so it is silent and Lock refuses it.
static void dsound_allocate_samples(dsound_buffer* b) {
    if (!b->size) return;
    b->memory = (uint8_t*)calloc(1, b->size);
    if (b->memory) return;
    log_printf("[audio] DirectSound buffer %x: no memory for %u bytes of samples (silent)\n",
               audio_object_handle(&b->head), b->size);
    b->size = 0;
}

// (DirectSound, description, out, outer)
uint32_t IDirectSound_CreateSoundBuffer(uint32_t* a) {
    if (!a[2]) return XRESULT_INVALID_ARGUMENT;
    dsound_buffer* b = (dsound_buffer*)audio_object_new(AUDIO_OBJECT_DSOUND_BUFFER, sizeof(dsound_buffer));
    if (!b) return XRESULT_OUT_OF_MEMORY;
    guest_write32(a[2], audio_object_handle(&b->head));
    uint32_t tag = DSOUND_FORMAT_PCM, mix_bins = 0;
    int32_t channels = 2, bits = 16;
    b->rate = AUDIO_RATE;
    if (const uint8_t* d = audio_guest_record(a[1], DSOUND_DESCRIPTION_BYTES)) {
        b->size = bytes_get32(d + 8);
        mix_bins = bytes_get32(d + 16);
        if (const uint8_t* f = audio_guest_record(bytes_get32(d + 12), DSOUND_FORMAT_BYTES)) {
            tag = bytes_get16(f);
            channels = bytes_get16(f + 2);
            bits = bytes_get16(f + 14);
            // A rate of 0 is the mixer's rate, as the voice takes it, so
            // SetFrequency 0 comes back to what plays.
            if (bytes_get32(f + 4)) b->rate = bytes_get32(f + 4);
        }
        dsound_allocate_samples(b);
    }
    const bool channels_ok = channels == 1 || channels == 2;
    if (tag != DSOUND_FORMAT_PCM || !channels_ok || (bits != 8 && bits != 16)) {
        log_printf("[audio] DirectSound buffer format tag %u, %d channels, %d bits not supported (silent)\n", tag,
                   channels, bits);
        if (!channels_ok) channels = 2;
        b->frame_bytes = 0;
    } else {
        b->frame_bytes = (uint32_t)(channels * bits / 8);
    }
    b->channels = (uint32_t)channels;
    b->bits = (uint32_t)bits;
    xact_log("DirectSound buffer %x: tag %u, %d ch, %u Hz, %d bits, %u bytes", audio_object_handle(&b->head), tag,
             channels, b->rate, bits, b->size);
    b->voice = audio_voice_create(channels, b->rate, dsound_buffer_read, b);
    if (!b->voice) return 0;
    b->gains[0] = 1.0f;
    b->gains[channels == 1 ? 1 : 3] = 1.0f;
    dsound_apply_mix_bins(mix_bins, b);
    return 0;
}

// (object): IDirectSound_Release and IDirectSoundBuffer_Release
uint32_t dsound_release(uint32_t* a) {
    audio_object* o = audio_object_get(a[0], AUDIO_OBJECT_DSOUND);
    if (!o) o = audio_object_get(a[0], AUDIO_OBJECT_DSOUND_BUFFER);
    if (!o) return 0;
    audio_lock();
    uint32_t refs = 0;
    if (o->refs > 0) {
        refs = (uint32_t)--o->refs;
        if (!refs && o->kind == AUDIO_OBJECT_DSOUND_BUFFER) {
            dsound_buffer* b = (dsound_buffer*)o;
            b->playing = 0;
            if (b->voice) audio_voice_set_playing(b->voice, 0);
        }
    }
    audio_unlock();
    return refs;
}

// (buffer, volume)
uint32_t IDirectSoundBuffer_SetVolume(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b || !b->voice) return 0;
    audio_lock();
    b->volume = (int32_t)a[1];
    audio_voice_set_volume(b->voice, audio_volume_to_gain(b->volume));
    audio_unlock();
    return 0;
}

// (buffer, mix-bin list): IDirectSoundBuffer_SetMixBins and _SetMixBinVolumes_8
uint32_t dsound_buffer_set_mix_bins(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (b && b->voice) dsound_apply_mix_bins(a[1], b);
    return 0;
}

// (buffer, reserved, reserved, flags)
uint32_t IDirectSoundBuffer_Play(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b || !b->voice) return 0;
    audio_lock();
    dsound_refresh(b);   // a buffer that played out starts again from 0
    b->play_flags = a[3];
    b->playing = 1;
    audio_voice_set_playing(b->voice, 1);
    audio_unlock();
    return 0;
}

// (buffer)
uint32_t IDirectSoundBuffer_Stop(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b || !b->voice) return 0;
    audio_lock();
    dsound_refresh(b);
    b->playing = 0;
    audio_voice_set_playing(b->voice, 0);
    audio_unlock();
    return 0;
}

// (buffer, out status)
uint32_t IDirectSoundBuffer_GetStatus(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    uint32_t status = 0;
    if (b) {
        audio_lock();
        if (dsound_refresh(b))
            status = DSOUND_STATUS_PLAYING | (b->play_flags & DSOUND_PLAY_LOOPING ? DSOUND_STATUS_LOOPING : 0u);
        audio_unlock();
    }
    guest_write32(a[1], status);
    return 0;
}

static uint32_t dsound_write_cursor(const dsound_buffer* b) {
    return b->size ? (uint32_t)(((uint64_t)b->position + DSOUND_WRITE_AHEAD) % b->size) : 0;
}

// (buffer, out play, out write)
uint32_t IDirectSoundBuffer_GetCurrentPosition(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    uint32_t play = 0, write = 0;
    if (b) {
        audio_lock();
        dsound_refresh(b);
        play = b->position;
        write = dsound_write_cursor(b);
        audio_unlock();
    }
    guest_write32(a[1], play);
    guest_write32(a[2], write);
    return 0;
}

// (buffer, position)
uint32_t IDirectSoundBuffer_SetCurrentPosition(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b) return 0;
    audio_lock();
    dsound_refresh(b);   // a played-out buffer is not taken back to 0 after the move
    b->position = b->size && b->frame_bytes ? a[1] % b->size / b->frame_bytes * b->frame_bytes : 0;
    if (b->voice) audio_voice_reset(b->voice);
    audio_unlock();
    return 0;
}

// (buffer, offset, bytes, out pointer 1, out bytes 1, out pointer 2, out bytes 2, flags)
uint32_t IDirectSoundBuffer_Lock(uint32_t* a) {
    guest_write32(a[5], 0);
    guest_write32(a[6], 0);
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b || !a[3] || !a[4]) return XRESULT_INVALID_ARGUMENT;
    const uint32_t flags = a[7];
    audio_lock();
    if (!b->memory || !b->size) {
        audio_unlock();
        return XRESULT_INVALID_ARGUMENT;
    }
    uint32_t start = a[1], length = a[2] < b->size ? a[2] : b->size;
    if (flags & DSOUND_LOCK_AT_WRITE) {
        dsound_refresh(b);
        start = dsound_write_cursor(b);
    }
    if (flags & DSOUND_LOCK_ALL) {
        length = b->size;
        start = 0;
    }
    start %= b->size;
    const uint32_t first = length < b->size - start ? length : b->size - start;
    guest_write32(a[3], guest_address_of(b->memory + start));
    guest_write32(a[4], first);
    if (first < length && a[5] && a[6]) {
        guest_write32(a[5], guest_address_of(b->memory));
        guest_write32(a[6], length - first);
    }
    audio_unlock();
    return 0;
}

// (buffer, frequency)
uint32_t IDirectSoundBuffer_SetFrequency(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (b && b->voice) audio_voice_set_rate(b->voice, a[1] ? a[1] : b->rate);
    return 0;
}

// (buffer, memory, bytes)
uint32_t IDirectSoundBuffer_SetBufferData(uint32_t* a) {
    dsound_buffer* b = dsound_buffer_of(a[0]);
    if (!b) return 0;
    // The mixer reads the memory on its own thread, where an unreadable
    // range would bring the process down: such a range counts as none.
    const bool readable = a[1] && mem_buffer_ok(a[1], a[2], false);
    if (a[1] && !readable)
        log_printf("[audio] DirectSound buffer %x: data at %08x (%u bytes) cannot be read (silent)\n", a[0], a[1],
                   a[2]);
    audio_lock();
    dsound_refresh(b);
    b->memory = readable ? (uint8_t*)guest_ptr(a[1]) : 0;
    b->size = readable ? a[2] : 0;
    b->position = 0;
    if (b->voice) audio_voice_reset(b->voice);
    audio_unlock();
    return 0;
}
