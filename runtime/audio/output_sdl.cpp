// The SDL2 output: queued audio, signed 16-bit stereo at 48000 Hz. SDL2 is
// loaded at run time and its nine functions are looked up by name.
//
// The device takes a period of 1024 frames at a time while the mixer queues
// a 240-frame block every 5 ms, so a queue that starts empty holds less than
// a period at about every other take and the device fills the rest with
// silence: clicks. It therefore plays only with a cushion of two periods
// queued (43 ms), and waits for the cushion again when it ran dry.
#include <stddef.h>
#include <stdint.h>

#include "audio/mixer.h"
#include "audio/output.h"
#include "core/host.h"
#include "core/log.h"

enum : uint32_t {
    AUDIO_SDL_INIT_AUDIO = 0x10,
    AUDIO_SDL_S16LSB = 0x8010,
    AUDIO_SDL_QUEUE_LIMIT = 28800,   // bytes, 150 ms: beyond that a block is dropped
    AUDIO_SDL_PERIOD = 1024,         // frames the device takes at a time
};

// SDL2's audio spec, as its ABI lays it out.
struct audio_sdl_spec {
    int freq;
    uint16_t format;
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint16_t padding;
    uint32_t size;
    void (*callback)(void* user, uint8_t* stream, int len);
    void* userdata;
};

static struct {
    int (*InitSubSystem)(uint32_t flags);
    void (*QuitSubSystem)(uint32_t flags);
    const char* (*GetError)(void);
    uint32_t (*OpenAudioDevice)(const char* device, int iscapture, const audio_sdl_spec* desired,
                                audio_sdl_spec* obtained, int allowed_changes);
    void (*PauseAudioDevice)(uint32_t dev, int pause_on);
    int (*QueueAudio)(uint32_t dev, const void* data, uint32_t len);
    uint32_t (*GetQueuedAudioSize)(uint32_t dev);
    void (*CloseAudioDevice)(uint32_t dev);
    const char* (*GetCurrentAudioDriver)(void);
} sdl;

// In the order of the struct above, without the "SDL_" prefix.
static const char* const audio_sdl_names[] = {
    "InitSubSystem", "QuitSubSystem", "GetError", "OpenAudioDevice", "PauseAudioDevice",
    "QueueAudio", "GetQueuedAudioSize", "CloseAudioDevice", "GetCurrentAudioDriver",
};
static_assert(sizeof sdl == sizeof audio_sdl_names, "one name per entry point");

static void* audio_sdl_library;
static uint32_t audio_sdl_device;   // 0: none
static int audio_sdl_playing;       // the device is unpaused

int audio_sdl_should_play(int playing, uint32_t queued_before, uint32_t queued_after) {
    if (playing) return queued_before > 0;
    return queued_after >= AUDIO_SDL_CUSHION;
}

static int audio_sdl_load(void) {
    if (!audio_sdl_library) audio_sdl_library = host_load_library("libSDL2-2.0.so.0");
    if (!audio_sdl_library) {
        log_printf("[audio] cannot load SDL2: %s\n", host_library_error());
        return -1;
    }
    const int missing = host_library_symbols(audio_sdl_library, "SDL_", audio_sdl_names,
                                             sizeof audio_sdl_names / sizeof *audio_sdl_names, (void**)&sdl);
    if (missing >= 0) {
        log_printf("[audio] SDL_%s missing\n", audio_sdl_names[missing]);
        return -1;
    }
    return 0;
}

static int audio_sdl_open(void) {
    if (audio_sdl_load() != 0) return -1;
    if (sdl.InitSubSystem(AUDIO_SDL_INIT_AUDIO) != 0) {
        log_printf("[audio] SDL audio init: %s\n", sdl.GetError());
        return -1;
    }
    audio_sdl_spec want = {};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_SDL_S16LSB;
    want.channels = 2;
    want.samples = AUDIO_SDL_PERIOD;
    audio_sdl_spec got = {};
    audio_sdl_device = sdl.OpenAudioDevice(0, 0, &want, &got, 0);
    if (!audio_sdl_device) {
        log_printf("[audio] no audio device: %s\n", sdl.GetError());
        sdl.QuitSubSystem(AUDIO_SDL_INIT_AUDIO);
        return -1;
    }
    // Paused (as SDL opens it) until the cushion is queued.
    audio_sdl_playing = 0;
    log_printf("[audio] SDL2 device open (driver %s, 48000 Hz stereo)\n", sdl.GetCurrentAudioDriver());
    return 0;
}

static void audio_sdl_queue(const int16_t* block, uint32_t bytes) {
    if (!audio_sdl_device) return;
    const uint32_t before = sdl.GetQueuedAudioSize(audio_sdl_device);
    uint32_t after = before;
    if (before <= AUDIO_SDL_QUEUE_LIMIT && sdl.QueueAudio(audio_sdl_device, block, bytes) == 0) after += bytes;
    const int play = audio_sdl_should_play(audio_sdl_playing, before, after);
    if (play != audio_sdl_playing) {
        sdl.PauseAudioDevice(audio_sdl_device, !play);
        audio_sdl_playing = play;
    }
}

static void audio_sdl_close(void) {
    if (!audio_sdl_device) return;
    sdl.CloseAudioDevice(audio_sdl_device);
    audio_sdl_device = 0;
    audio_sdl_playing = 0;
}

const audio_output audio_output_sdl = {"sdl", audio_sdl_open, audio_sdl_queue, audio_sdl_close};
