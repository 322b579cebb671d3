// The audio hook table, its installer and its dispatcher (see audio_hooks.h).
//
// Call log: the first audio_log_limit calls of each record are logged, the
// last of them marked " (further calls not logged)"; the counters go on
// counting every call.
#include "audio/audio_hooks.h"

#include <stdio.h>
#include <string.h>

#include "audio/dsound.h"
#include "audio/xact_engine.h"
#include "core/hook_install.h"
#include "core/log.h"
#include "kernel/diag.h"
#include "kernel/kernel.h"

// Routes the game's calls to XACT and DirectSound entry points into host handlers. The installer
// passes the table record by record to the shared hook installer, and the dispatcher uses the
// number in the gate frame as an index into the same table, so a record's position ties a stub to
// its handler. Each dispatched call runs the handler, hands its result back in eax, raises the
// record's counter and may be logged. The report later reads those counters from the same records.
uint32_t audio_hook_ignore(uint32_t*) { return 0; }

// The entry bytes are given as bare hex pairs and pasted behind 0x, so F6 becomes 0xF6. The three
// bytes after them and the call counter start at 0.
#define AUDIO_HOOK(name, library, address, arg_bytes, handler, a, b, c, d, e) \
    {name, library, address, arg_bytes, handler, {0x##a, 0x##b, 0x##c, 0x##d, 0x##e, 0, 0, 0}, 0}

// Not const, because the counters and, through audio_hook_set_handler, the handlers change at run
// time. The array bound rejects a record too many, but a missing one would compile and leave a
// zeroed record at the end, with a null handler for the dispatcher to call; keep AUDIO_HOOK_COUNT
// in step.
static audio_hook audio_hooks[AUDIO_HOOK_COUNT] = {
    AUDIO_HOOK("XACTEngineCreate", "XACTENG", 0x3D01EC, 8, XACTEngineCreate, 53, 56, 33, F6, E8),
    AUDIO_HOOK("XACTEngineDoWork", "XACTENG", 0x3D01BA, 0, XACTEngineDoWork, 56, 57, E8, 88, D8),
    AUDIO_HOOK("XACTSetFileIoCallbacks?", "XACTENG", 0x3CF9A0, 4, audio_hook_ignore, E8, A4, E0, FF, FF),
    AUDIO_HOOK("IXACTEngine_CreateSoundSource", "XACTENG", 0x3CDB32, 12, IXACTEngine_CreateSoundSource, 56, 57, E8, 10, FF),
    AUDIO_HOOK("IXACTEngine_CreateSoundBank", "XACTENG", 0x3CDB71, 16, IXACTEngine_CreateSoundBank, 56, 57, E8, D1, FE),
    AUDIO_HOOK("IXACTEngine_RegisterWaveBank", "XACTENG", 0x3CDBB4, 16, IXACTEngine_RegisterWaveBank, 56, 57, E8, 8E, FE),
    AUDIO_HOOK("IXACTEngine_RegisterStreamedWaveBank", "XACTENG", 0x3CDBF7, 12, IXACTEngine_RegisterStreamedWaveBank, 56, 57, E8, 4B, FE),
    AUDIO_HOOK("IXACTEngine_UnRegisterWaveBank", "XACTENG", 0x3CDC36, 8, IXACTEngine_UnRegisterWaveBank, 56, 57, E8, 0C, FE),
    AUDIO_HOOK("IXACTEngine_SetCategoryVolume?", "XACTENG", 0x3CDC71, 12, audio_hook_ignore, 56, 57, E8, D1, FD),
    AUDIO_HOOK("IXACTEngine_SetI3DL2Listener?", "XACTENG", 0x3CDCB0, 12, audio_hook_ignore, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IXACTEngine_SetListenerOrientation?", "XACTENG", 0x3CDCD0, 32, IXACTEngine_SetListenerOrientation, 55, 8B, EC, 56, 57),
    AUDIO_HOOK("IXACTEngine_SetListenerPosition?", "XACTENG", 0x3CDD39, 20, IXACTEngine_SetListenerPosition, 55, 8B, EC, 56, 57),
    AUDIO_HOOK("IXACTEngine_SetListenerVelocity?", "XACTENG", 0x3CDD8D, 20, audio_hook_ignore, 55, 8B, EC, FF, 75),
    AUDIO_HOOK("IXACTEngine_SetCategoryParam?", "XACTENG", 0x3CDDDE, 12, audio_hook_ignore, 56, 57, E8, 64, FC),
    AUDIO_HOOK("IXACTEngine_RegisterNotification", "XACTENG", 0x3CDE1E, 8, IXACTEngine_RegisterNotification, 56, 57, E8, 24, FC),
    AUDIO_HOOK("IXACTEngine_UnRegisterNotification?", "XACTENG", 0x3CDE59, 8, IXACTEngine_UnRegisterNotification, 56, 57, E8, E9, FB),
    AUDIO_HOOK("IXACTEngine_GetNotification", "XACTENG", 0x3CDE94, 12, IXACTEngine_GetNotification, 56, 57, E8, AE, FB),
    AUDIO_HOOK("IXACTEngine_FlushNotification?", "XACTENG", 0x3CDED3, 8, IXACTEngine_FlushNotification, 56, 57, E8, 6F, FB),
    AUDIO_HOOK("IXACTEngine_GetOutputLevels?", "XACTENG", 0x3CDF90, 8, IXACTEngine_GetOutputLevels, 56, 57, E8, B2, FA),
    AUDIO_HOOK("IXACTEngine_CommitDeferredSettings?", "XACTENG", 0x3CE00B, 4, audio_hook_ignore, 8B, 44, 24, 04, 8B),
    AUDIO_HOOK("IXACTEngine_EnableHeadphones?", "XACTENG", 0x3CE023, 8, audio_hook_ignore, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IXACTEngine_SetParameterControl?", "XACTENG", 0x3CE0AB, 8, IXACTEngine_SetParameterControl, 56, 57, E8, 97, F9),
    AUDIO_HOOK("IXACTSoundBank_Prepare?", "XACTENG", 0x3CE171, 12, IXACTSoundBank_Prepare, 56, 57, E8, D1, F8),
    AUDIO_HOOK("IXACTSoundBank_PlayEx", "XACTENG", 0x3CE1A4, 12, IXACTSoundBank_PlayEx, 56, 57, E8, 9E, F8),
    AUDIO_HOOK("IXACTSoundBank_Stop?", "XACTENG", 0x3CE1D7, 16, IXACTSoundBank_Stop, 56, 57, E8, 6B, F8),
    AUDIO_HOOK("IXACTSoundBank_GetSoundCueProperties?", "XACTENG", 0x3CE278, 12, IXACTSoundBank_GetSoundCueProperties, 56, 57, E8, CA, F7),
    AUDIO_HOOK("IXACTSoundSource_SetPosition?", "XACTENG", 0x3CE323, 20, IXACTSoundSource_SetPosition, 55, 8B, EC, FF, 75),
    AUDIO_HOOK("IXACTSoundSource_SetOrientation?", "XACTENG", 0x3CE34C, 20, audio_hook_ignore, 55, 8B, EC, FF, 75),
    AUDIO_HOOK("IXACTSoundSource_SetVelocity?", "XACTENG", 0x3CE37A, 20, audio_hook_ignore, 55, 8B, EC, FF, 75),
    AUDIO_HOOK("IXACTSoundSource_SetMixBinVolumes?", "XACTENG", 0x3CE3A3, 8, audio_hook_ignore, E9, F1, 48, 00, 00),
    AUDIO_HOOK("IXACTSoundSource_Stop?", "XACTENG", 0x3CE3B7, 4, IXACTSoundSource_Stop, E9, 11, 47, 00, 00),
    AUDIO_HOOK("IXACTSoundSource_GetStatus?", "XACTENG", 0x3CE3C1, 8, IXACTSoundSource_GetStatus, E9, 3C, 47, 00, 00),
    AUDIO_HOOK("DirectSoundUseFullHRTF", "DSOUND", 0x3A7A66, 0, audio_hook_ignore, 56, E8, 04, FE, FF),
    AUDIO_HOOK("XAudioDownloadEffectsImage", "DSOUND", 0x3AA13F, 16, XAudioDownloadEffectsImage, 55, 8B, EC, 83, EC),
    AUDIO_HOOK("DirectSoundCreate", "DSOUND", 0x3AD4EB, 12, DirectSoundCreate, 55, 8B, EC, 51, 56),
    AUDIO_HOOK("IDirectSound_Release", "DSOUND", 0x3A79DE, 4, dsound_release, 8B, 44, 24, 04, 8D),
    AUDIO_HOOK("IDirectSound_CreateSoundBuffer", "DSOUND", 0x3AD19D, 16, IDirectSound_CreateSoundBuffer, FF, 74, 24, 10, 8B),
    AUDIO_HOOK("IDirectSoundBuffer_Release", "DSOUND", 0x3A7A14, 4, dsound_release, 8B, 44, 24, 04, 8D),
    AUDIO_HOOK("IDirectSoundBuffer_Unlock", "DSOUND", 0x3A79F4, 20, audio_hook_ignore, 33, C0, C2, 14, 00),
    AUDIO_HOOK("IDirectSoundBuffer_SetVolume", "DSOUND", 0x3A9DDC, 8, IDirectSoundBuffer_SetVolume, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_SetHeadroom", "DSOUND", 0x3A9E68, 8, audio_hook_ignore, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_SetMixBinVolumes_8", "DSOUND", 0x3A9E84, 8, dsound_buffer_set_mix_bins, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_Play", "DSOUND", 0x3A9EA0, 16, IDirectSoundBuffer_Play, FF, 74, 24, 10, 8B),
    AUDIO_HOOK("IDirectSoundBuffer_Stop", "DSOUND", 0x3A9EE8, 4, IDirectSoundBuffer_Stop, 8B, 44, 24, 04, 8B),
    AUDIO_HOOK("IDirectSoundBuffer_GetStatus", "DSOUND", 0x3A9F84, 8, IDirectSoundBuffer_GetStatus, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_GetCurrentPosition", "DSOUND", 0x3A9FA0, 12, IDirectSoundBuffer_GetCurrentPosition, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_SetCurrentPosition", "DSOUND", 0x3A9FC0, 8, IDirectSoundBuffer_SetCurrentPosition, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_Lock", "DSOUND", 0x3A9FDC, 32, IDirectSoundBuffer_Lock, 55, 8B, EC, FF, 75),
    AUDIO_HOOK("IDirectSoundBuffer_SetFrequency", "DSOUND", 0x3ABCA2, 8, IDirectSoundBuffer_SetFrequency, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_SetMixBins", "DSOUND", 0x3ABCDA, 8, dsound_buffer_set_mix_bins, 8B, 44, 24, 04, FF),
    AUDIO_HOOK("IDirectSoundBuffer_SetBufferData", "DSOUND", 0x3AC6BA, 12, IDirectSoundBuffer_SetBufferData, 8B, 44, 24, 04, FF),
};

// ---- the call log ----

static int audio_log_limit;   // set once by the start sequence

void audio_hook_set_log_limit(int limit) { audio_log_limit = limit; }
int audio_hook_log_limit(void) { return audio_log_limit; }

// Runs after the handler, so eax already holds the result that is printed.
static void audio_call_log(const audio_hook* h, const gate_frame* frame, uint32_t call_number) {
    const int limit = audio_log_limit;
    // Call numbers start at 1: with a limit of 32, calls 1 to 32 are logged and number 32 carries
    // the suffix. The test for 0 or less must come first, since the cast would turn -1 into a huge
    // limit that lets every call through.
    if (limit <= 0 || call_number > (uint32_t)limit) return;
    char args[HOOK_ARGS_TEXT];
    // Arguments are 32-bit words, so 12 argument bytes print as 3 values.
    hook_format_args(frame->args, h->arg_bytes / 4, args, sizeof args);
    const char* suffix = call_number == (uint32_t)limit ? " (further calls not logged)" : "";
    log_printf("[hle] %s(%s) -> %x [from %08x]%s\n", h->name, args, frame->eax, frame->caller, suffix);
}

// ---- dispatch ----

void audio_hook_dispatch(gate_frame* frame) {
    const uint32_t index = frame->number;
    // The number comes from the frame, so it is checked before it indexes the table.
    if (index >= AUDIO_HOOK_COUNT) krnl_fatal(frame, "audio hook %u out of range", index);
    audio_hook* h = &audio_hooks[index];
    // The handler works directly on the frame's arguments. Lines it logs itself come before the
    // call's own line, and a call that has not returned is not counted yet.
    frame->eax = h->handler(frame->args);
    // The atomic add returns the new count, so calls on several threads get different numbers and
    // only one of them is the last to be logged. Relaxed order is enough because no other data is
    // published through the counter.
    const uint32_t call_number = __atomic_add_fetch(&h->calls, 1, __ATOMIC_RELAXED);
    audio_call_log(h, frame, call_number);
}

// ---- the report ----

void audio_hook_report(void) {
    // A name is added only while at most 1967 characters are used, which leaves 81 bytes. The
    // longest names in the table have 37 characters; with the space, the equals sign and ten
    // digits that makes 49, so no entry is cut short. The 64 extra bytes of the line hold the
    // fixed words and the total.
    enum { REPORT_TEXT = 2048, REPORT_FULL = 1967, REPORT_LINE = REPORT_TEXT + 64 };
    char text[REPORT_TEXT];
    text[0] = 0;
    size_t len = 0;
    uint32_t total = 0;
    for (const audio_hook& h : audio_hooks) {
        const uint32_t calls = __atomic_load_n(&h.calls, __ATOMIC_RELAXED);
        // Added before the space check, so the total also covers entries whose names no longer
        // fit.
        total += calls;
        if (calls && len <= REPORT_FULL) len = log_crash_append(text, len, sizeof text, " %s=%u", h.name, calls);
    }
    char line[REPORT_LINE];
    len = log_crash_append(line, 0, sizeof line, "[hle] audio calls: %u total;%s\n", total, text);
    log_write(0, line, len);
    xact_control_counts counts = xact_controls_counted();
    // Reuses the line buffer from its start, so the first line must already have been written.
    len = log_crash_append(line, 0, sizeof line, "[hle] xact controls: %s, %u set, %u unmatched, %u global\n",
                              xact_controls_enabled() ? "on" : "off", counts.set, counts.unmatched, counts.global);
    log_write(0, line, len);
}

// ---- installation ----

static void audio_hook_site(uint32_t index, hook_site* out) {
    // The index is not checked here: the caller must stay below the count given in audio_family.
    const audio_hook* h = &audio_hooks[index];
    *out = {h->name, h->library, h->guest_address, h->arg_bytes, h->entry_bytes};
}

// Describes the table to the shared installer: the count bounds the indexes that audio_hook_site
// may be asked for, and gate_audio is the gate whose stubs lead to audio_hook_dispatch.
static const hook_family audio_family = {
    "[hle]", "XACT/DirectSound", "code does not match the expected entry bytes", AUDIO_HOOK_COUNT, gate_audio,
    audio_hook_site, 0, 0,
};

int audio_hooks_install(patch_lookup_fn lookup) {
    // The dispatcher is registered before any entry point is replaced, so a call through a new
    // stub already finds it.
    gate_set_dispatcher(GATE_AUDIO, audio_hook_dispatch);
    diag_set_audio_report(audio_hook_report);
    int applied = hook_install(&audio_family, lookup);
    // A negative result becomes 0 and skips the summary line; the dispatcher and the report stay
    // registered.
    if (applied < 0) return 0;
    log_printf("[hle] audio: %d of %d XACT/DirectSound entry points replaced\n", applied, AUDIO_HOOK_COUNT);
    return applied;
}

// ---- the table, read-only ----

int audio_hook_count(void) { return AUDIO_HOOK_COUNT; }

const audio_hook* audio_hook_record(int index) {
    // The cast turns a negative index into a large one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    return (unsigned)index < AUDIO_HOOK_COUNT ? &audio_hooks[index] : 0;
}

// The record lookup serves as the range check for this and the next two accessors.
const char* audio_hook_name(int index) { return audio_hook_record(index) ? audio_hooks[index].name : 0; }
uint32_t audio_hook_guest_address(int index) {
    return audio_hook_record(index) ? audio_hooks[index].guest_address : 0;
}
uint32_t audio_hook_arg_bytes(int index) { return audio_hook_record(index) ? audio_hooks[index].arg_bytes : 0; }

// Takes effect at the next dispatch without touching the stub, because the handler is looked up by
// index on each call. An index outside the table is ignored. The write is not atomic, so no hooked
// call should be running meanwhile.
void audio_hook_set_handler(int index, audio_handler handler) {
    if ((unsigned)index < AUDIO_HOOK_COUNT) audio_hooks[index].handler = handler;
}
