// The audio step of the start sequence.
#include "audio/audio.h"
#include "audio/audio_hooks.h"
#include "audio/gain.h"
#include "audio/output.h"
#include "audio/xact_engine.h"
#include "core/log.h"
#include "core/options.h"
#include "kernel/kernel.h"

// Starts audio in a fixed order: the log limit is set before the hooks go in, so the first hooked
// call already obeys it, and the file-handle hook is set before the output starts.
void audio_start(patch_lookup_fn lookup) {
    const run_options* o = options_get();
    if (o->no_hle_audio) return;
    // A negative audio_log leaves the choice to trace; 0 keeps the log off even with trace on.
    audio_hook_set_log_limit(o->audio_log >= 0 ? o->audio_log : o->trace ? 32 : 0);
    audio_hooks_install(lookup);
    audio_set_host_fd_hook(krnl_handle_to_fd);
    log_printf("[audio] backend: %s\n", audio_output_start(o->audio, o->audio_dump));
    audio_set_sfx_3d_volume(o->sfx_3d_volume);
    log_printf("[audio] 3D sound-effect volume: %.1f dB\n", o->sfx_3d_volume);
    xact_set_controls(!o->no_xact_controls);
    log_printf("[audio] xact controls: %s\n", o->no_xact_controls ? "off" : "on");
}
