// The XACT engine emulation: the handlers that stand in for the game's XACT
// engine (and for the DirectSound library's effects-image entry). The game
// gets host objects (audio/audio_object.h) in place of XACT's: an engine,
// sound banks, wave banks, sound sources and cue instances. Playing a cue
// resolves it through its sound bank (audio/xact_soundbank.h) to waves of
// registered wave banks (audio/wavebank.h) and starts one voice of the mixer
// per wave, read by a wave reader (audio/wave_reader.h).
//
// A cue instance is created prepared (state 1, by Prepare, or by PlayEx
// without a prepared cue), plays (state 2, PlayEx) and is destroyed (state 3)
// by Stop, by the end of all its voices (reaping, XACTEngineDoWork), by the
// unregistration of a wave bank it reads or by the stop of its sound source;
// destroying posts notification type 1. A destroyed cue stays a valid object
// but never plays again.
//
// Every handler that touches cues, banks, registrations, notifications or
// voices holds the audio lock (audio/mixer.h); the mixer reads the readers
// under the same lock, so a cue is never destroyed while its reader is in use.
#pragma once
#include <stdint.h>

#include "audio/audio_object.h"
#include "audio/mixer.h"
#include "audio/wave_reader.h"
#include "audio/wavebank.h"
#include "audio/xact_soundbank.h"

enum {
    XACT_WAVE_BANKS_MAX = 512,
    XACT_REGISTRATIONS_MAX = 256,
    XACT_PENDING_MAX = 256,
    XACT_CUE_CONTROLS = 4,
    XACT_CONTROL_LIST_MAX = 64,
    XACT_NOTIFY_CUE_DESTROYED = 1,
    XACT_NOTIFY_CUE_PREPARED = 3,
};

enum xact_cue_state : int32_t { XACT_CUE_PREPARED = 1, XACT_CUE_PLAYING = 2, XACT_CUE_DESTROYED = 3 };

struct xact_sound_bank_object {
    audio_object head;
    xact_sound_bank view;
    int32_t parsed;
};

struct xact_wave_bank_object {
    audio_object head;
    xact_wave_bank bank;
    int32_t registered;     // the bank parsed
};

struct xact_sound_source {
    audio_object head;
    float position[3];
    int32_t positioned;
};

struct xact_cue_control_state {
    char name[XACT_CONTROL_NAME + 1];
    uint32_t curve_count;
    uint32_t curve_offset;
    float start;
    float step;
    uint32_t counter;
    uint32_t steps;
    int32_t fading;
    int32_t offset;          // hundredths of a decibel
};

struct xact_cue {
    audio_object head;
    xact_sound_bank_object* bank;
    xact_cue* next;                 // the cue list, newest first
    uint32_t index;
    xact_sound_source* source;      // or null; checked when set, and objects are never freed
    int32_t state;                  // xact_cue_state
    int32_t prepared_pending;       // notification type 3 at the next XACTEngineDoWork
    int32_t voice_count;
    audio_voice* voices[XACT_CUE_WAVES];
    xact_wave_reader* readers[XACT_CUE_WAVES];
    float volume;                   // linear
    int32_t base_volume;            // hundredths of a decibel: the entry's volume
    int32_t control_count;
    xact_cue_control_state controls[XACT_CUE_CONTROLS];
    int32_t is_3d;
    float min_distance, max_distance;
};

// ---- the handlers (arguments as the game pushes them) ----

uint32_t XACTEngineCreate(uint32_t* args);
uint32_t XACTEngineDoWork(uint32_t* args);
uint32_t IXACTEngine_CreateSoundSource(uint32_t* args);
uint32_t IXACTEngine_CreateSoundBank(uint32_t* args);
uint32_t IXACTEngine_RegisterWaveBank(uint32_t* args);
uint32_t IXACTEngine_RegisterStreamedWaveBank(uint32_t* args);
uint32_t IXACTEngine_UnRegisterWaveBank(uint32_t* args);
uint32_t IXACTEngine_SetListenerOrientation(uint32_t* args);
uint32_t IXACTEngine_SetListenerPosition(uint32_t* args);
uint32_t IXACTEngine_RegisterNotification(uint32_t* args);
uint32_t IXACTEngine_UnRegisterNotification(uint32_t* args);
uint32_t IXACTEngine_GetNotification(uint32_t* args);
uint32_t IXACTEngine_FlushNotification(uint32_t* args);
uint32_t IXACTEngine_GetOutputLevels(uint32_t* args);
uint32_t IXACTEngine_SetParameterControl(uint32_t* args);
uint32_t IXACTSoundBank_Prepare(uint32_t* args);
uint32_t IXACTSoundBank_PlayEx(uint32_t* args);
uint32_t IXACTSoundBank_Stop(uint32_t* args);
uint32_t IXACTSoundBank_GetSoundCueProperties(uint32_t* args);
uint32_t IXACTSoundSource_SetPosition(uint32_t* args);
uint32_t IXACTSoundSource_Stop(uint32_t* args);
uint32_t IXACTSoundSource_GetStatus(uint32_t* args);
uint32_t XAudioDownloadEffectsImage(uint32_t* args);

// ---- settings from the start sequence ----

// Whether the game's cue volume and fade controls are applied (on unless
// --no-xact-controls).
void xact_set_controls(int on);
int xact_controls_enabled(void);
// The host descriptor of a guest file handle, for streamed wave banks
// (krnl_handle_to_fd); without one no streamed bank can be registered.
void audio_set_host_fd_hook(int (*hook)(uint32_t handle));

// The parameter controls counted for the report: applied to a cue, naming
// no control of a cue, and global (never applied).
struct xact_control_counts {
    uint32_t set, unmatched, global;
};
xact_control_counts xact_controls_counted(void);

// ---- internal operations, open to the tests ----

// A kind-5 object in state 1 linked at the head of the cue list, with one
// stopped voice per wave that could be had; null when memory runs out.
xact_cue* xact_cue_create(uint32_t cue_index, xact_sound_bank_object* bank, xact_sound_source* source);
// From state 1 or 2: voices and readers go, state 3, unlinked, type 1 posted.
void xact_cue_destroy(xact_cue* cue);
// The 3D placement of a 3D cue's voices (nothing for another cue).
void xact_cue_update_voices(xact_cue* cue);
// "[xact] " and the text, when the audio call log is on (limit 1 or more).
void xact_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
