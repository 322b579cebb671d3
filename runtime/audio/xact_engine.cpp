// The XACT engine emulation (see xact_engine.h).
//
// State, all under the audio lock: the cue list, the wave-bank registry (up
// to 512 banks; a bank beyond parses but is not registered), the
// notification registrations and the pending notifications (256 each, in
// order, the oldest first), the listener, the shared random state of the
// sound banks and the counters of the parameter controls.
#include "audio/xact_engine.h"

#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "audio/audio_hooks.h"
#include "audio/gain.h"
#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"

enum : uint32_t {
    XACT_NOTIFY_BYTES = 24,
    XACT_NOTIFY_OUT_BYTES = 40,
    XACT_NOTIFY_MATCH_BYTES = 16,
    XACT_NOTIFY_FLAGS = 0x70000,       // bits 16-18
    XACT_NOTIFY_THIS_CUE = 1u << 18,
    XACT_NOTIFY_STAYS = 1u << 31,
    XACT_ANY_CUE = 0xFFFFFFFF,
    XACT_OUTPUT_LEVELS_BYTES = 88,
    XACT_CONTROL_ENTRY_BYTES = 24,
    XACT_PLAY_PREPARED = 4,            // play-description flag bit 2
    XACT_NAME_LOWEST = 0x10000,
};

// Copied byte for byte from and to guest memory, so field order and size are fixed. word0 holds
// the type in its low 16 bits, match flags in bits 16-18 and the stay flag in bit 31. The first 16
// bytes identify a registration when it is removed; pass_through is handed back unchanged with
// each notification.
struct xact_notification {
    uint32_t word0, bank, cue_index, cue;
    uint8_t pass_through[8];
};
static_assert(sizeof(xact_notification) == XACT_NOTIFY_BYTES, "a notification is 24 bytes");

struct xact_listener {
    float front[3], top[3], position[3];
};

// Linked through cue->next, newest first. It holds prepared and playing cues; xact_cue_destroy
// unlinks a cue but does not free the object, so a handle the game still holds can lead to a cue
// in the destroyed state.
static xact_cue* xact_cues;
// Entries point at the bank objects. The order is not kept, because a removal moves the last entry
// into the gap.
static xact_wave_bank_object* xact_wave_banks[XACT_WAVE_BANKS_MAX];
static int xact_wave_bank_count;
static xact_notification xact_registrations[XACT_REGISTRATIONS_MAX];
static int xact_registration_count;
static xact_notification xact_pending[XACT_PENDING_MAX];
static int xact_pending_count;
// Until the game sets a listener it stands at the origin, facing +z with +y up.
static xact_listener xact_listener_state = {{0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
static uint32_t xact_random = 1;
static int xact_controls_on = 1;
static xact_control_counts xact_counts;
static int xact_global_reported;
// Turns a guest file handle into a host descriptor, negative for none. While it is unset, streamed
// banks find no file and stay unregistered.
static int (*audio_host_fd_hook)(uint32_t handle);

// ---- settings ----

void xact_set_controls(int on) { xact_controls_on = on != 0; }
int xact_controls_enabled(void) { return xact_controls_on; }
void audio_set_host_fd_hook(int (*hook)(uint32_t handle)) { audio_host_fd_hook = hook; }

// Reads without the audio lock. Each counter is read atomically, but the three need not belong to
// the same moment.
xact_control_counts xact_controls_counted(void) {
    xact_control_counts c;
    c.set = __atomic_load_n(&xact_counts.set, __ATOMIC_RELAXED);
    c.unmatched = __atomic_load_n(&xact_counts.unmatched, __ATOMIC_RELAXED);
    c.global = __atomic_load_n(&xact_counts.global, __ATOMIC_RELAXED);
    return c;
}

void xact_log(const char* format, ...) {
    // Checked before the text is formatted, so a quiet log costs little. Longer messages are cut
    // at 511 characters.
    if (audio_hook_log_limit() < 1) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf("[xact] %s\n", text);
}

// ---- guest memory the game hands over ----

static float xact_f32(uint32_t bits) {
    // The game passes floats as raw 32-bit words, so the bits are copied, not converted:
    // 0x3F800000 becomes 1.0.
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// A control's name (at most 16 characters), "" for no name: a pointer below
// 0x10000, an empty or unreadable text.
static void xact_guest_name(uint32_t address, char out[XACT_CONTROL_NAME + 1]) {
    out[0] = 0;
    if (address < XACT_NAME_LOWEST) return;
    // Readability is tested for each byte because a short name may end just before unreadable
    // memory; what was read up to there is kept. A terminator follows every character, so a name
    // of 16 without one of its own still ends properly.
    for (uint32_t i = 0; i < XACT_CONTROL_NAME; i++) {
        if (!mem_is_readable(address + i)) break;
        char c = *(const char*)guest_ptr(address + i);
        out[i] = c;
        out[i + 1] = 0;
        if (!c) break;
    }
}

// Writes a new object's handle to the game's out pointer.
static uint32_t xact_give(uint32_t out, audio_object* o) {
    // The game's out pointer is left untouched when there is no object.
    if (!o) return XRESULT_OUT_OF_MEMORY;
    guest_write32(out, audio_object_handle(o));
    return 0;
}

// ---- notifications ----

static bool xact_notification_matches(const xact_notification* filter, const xact_notification* n) {
    // A filter type of 0xFFFF matches any type. The flags in bits 16-18 and the bank handle have
    // to be equal in any case; neither has a wildcard.
    const uint32_t type = filter->word0 & 0xFFFF;
    if (type != 0xFFFF && type != (n->word0 & 0xFFFF)) return false;
    if ((filter->word0 & XACT_NOTIFY_FLAGS) != (n->word0 & XACT_NOTIFY_FLAGS) || filter->bank != n->bank) return false;
    // With this flag the filter means one cue object, by handle; without it, every cue of an
    // index, or any cue with 0xFFFFFFFF.
    if (filter->word0 & XACT_NOTIFY_THIS_CUE) return filter->cue == n->cue;
    return filter->cue_index == XACT_ANY_CUE || filter->cue_index == n->cue_index;
}

// Queues one notification for each registration that fits the event, so a description registered
// twice reports twice. Callers hold the audio lock. A cue without a bank matches registrations
// with bank 0.
static void xact_post_notification(uint32_t type, xact_cue* cue) {
    const uint32_t bank = cue->bank ? audio_object_handle(&cue->bank->head) : 0;
    const uint32_t handle = audio_object_handle(&cue->head);
    for (int i = 0; i < xact_registration_count;) {
        const xact_notification* r = &xact_registrations[i];
        const bool fires = (r->word0 & 0xFFFF) == type && r->bank == bank &&
                           (r->cue_index == XACT_ANY_CUE || r->cue_index == cue->index) &&
                           (!(r->word0 & XACT_NOTIFY_THIS_CUE) || r->cue == handle);
        if (!fires) {
            i++;
            continue;
        }
        // With the queue full the oldest notification is dropped to make room for the new one.
        if (xact_pending_count == XACT_PENDING_MAX) {
            memmove(xact_pending, xact_pending + 1, sizeof xact_pending[0] * (XACT_PENDING_MAX - 1));
            xact_pending_count--;
        }
        // The index and handle come from the cue, so a registration for any cue still tells the
        // game which one it was. Everything is copied out of the registration before its slot may
        // be overwritten below. The stay flag is not passed on.
        xact_notification* n = &xact_pending[xact_pending_count++];
        *n = {type | (r->word0 & XACT_NOTIFY_FLAGS), r->bank, cue->index, handle, {}};
        memcpy(n->pass_through, r->pass_through, sizeof n->pass_through);
        xact_log("notify type %u cue %x (index %x)", type, handle, cue->index);
        // A registration without the stay flag fires once. The last one takes its slot, so i does
        // not advance and the moved one gets its turn.
        if (r->word0 & XACT_NOTIFY_STAYS) {
            i++;
        } else {
            xact_registrations[i] = xact_registrations[--xact_registration_count];   // examined next
        }
    }
}

// ---- the wave-bank registry ----

static xact_wave_bank_object* xact_registered_bank(const char* name) {
    // Names compare without case over at most 16 characters; when two banks share a name, the one
    // found first in the array is used.
    for (int i = 0; i < xact_wave_bank_count; i++)
        if (strncasecmp(xact_wave_banks[i]->bank.name, name, 16) == 0) return xact_wave_banks[i];
    return 0;
}

// A wave's length in milliseconds among the registered banks, or -1 (user:
// the sound bank that names the wave bank).
static int32_t xact_length_callback(void* user, uint32_t name_index, uint32_t wave_index) {
    char name[17];
    xact_wave_bank_name((const xact_sound_bank*)user, name_index, name);
    const xact_wave_bank_object* w = xact_registered_bank(name);
    // An unknown bank and an index past its entries both give -1, which keeps them apart from a
    // wave of length 0.
    if (!w || wave_index >= (uint32_t)w->bank.entry_count) return -1;
    return (int32_t)xact_wave_duration_ms(&w->bank.entries[wave_index]);
}

// A parsed bank joins the registry (when there is room) and says so.
static void xact_register(xact_wave_bank_object* w) {
    // Set even when the registry is full: name lookups then miss the bank, but unregistering it
    // still closes its descriptor and frees its entries.
    w->registered = 1;
    if (xact_wave_bank_count < XACT_WAVE_BANKS_MAX) xact_wave_banks[xact_wave_bank_count++] = w;
    xact_log("wave bank %x: %s, %d entries, %s", audio_object_handle(&w->head), w->bank.name, w->bank.entry_count,
             w->bank.wave_data ? "in memory" : "streamed");
}

// ---- cues ----

static float xact_cue_gain(const xact_cue* cue) {
    // Control offsets add to the base volume, and the sum is capped at 0, so controls can
    // attenuate but not boost: -300 with an offset of +500 becomes 0, with -1000 it becomes -1300.
    int32_t volume = cue->base_volume;
    if (xact_controls_on)
        for (int i = 0; i < cue->control_count; i++) volume += cue->controls[i].offset;
    return audio_volume_to_gain(volume < 0 ? volume : 0);
}

// The sum of the type-0 curves of a control at a value that can be read.
static int32_t xact_curves_at(const xact_sound_bank* view, const xact_cue_control_state* s, float value) {
    // A control description rebuilt from what the cue stored at creation; the name is left empty.
    const xact_cue_control_info control = {{0}, s->curve_count, s->curve_offset};
    int32_t sum = 0;
    for (uint32_t i = 0; i < s->curve_count; i++) {
        xact_curve c;
        // Curves that cannot be read and curves of other types add nothing, so a control without a
        // type-0 curve has offset 0.
        if (xact_control_curve(view, &control, i, &c) == 0 && c.type == 0) sum += xact_eval_curve(&c, value);
    }
    return sum;
}

// The cue volume recomputed and given to the voices.
static void xact_cue_apply_volume(xact_cue* cue) {
    cue->volume = xact_cue_gain(cue);
    // A 3D cue's voices also carry the 3D effects gain and the distance gain. Setting cue->volume
    // on them directly would drop both until the next update.
    if (cue->is_3d) {
        xact_cue_update_voices(cue);
    } else {
        for (int i = 0; i < cue->voice_count; i++) audio_voice_set_volume(cue->voices[i], cue->volume);
    }
}

// Adds the voice of one resolved wave, when its bank is registered and the
// wave can be played.
static void xact_cue_add_wave(xact_cue* cue, const xact_sound_bank* view, const xact_cue_resolution* res,
                              const xact_cue_wave* w) {
    char name[17];
    xact_wave_bank_name(view, w->name_index, name);
    // The bank is looked up once, while the cue is created. A bank registered later does not add
    // voices to a cue that already exists.
    xact_wave_bank_object* b = xact_registered_bank(name);
    if (!b || w->wave_index >= (uint32_t)b->bank.entry_count) {
        xact_log("cue index %x: wave %d of bank %s not available", cue->index, (int)w->wave_index, name);
        return;
    }
    const xact_wave_entry* e = &b->bank.entries[w->wave_index];
    if (e->format != XACT_WAVE_PCM && e->format != XACT_WAVE_ADPCM) return;
    // The reader needs a heap block because the mixer thread pulls through it for as long as the
    // voice lives. It points into the bank and its entry table, so both must stay until the voice
    // is gone; see IXACTEngine_UnRegisterWaveBank.
    xact_wave_reader* reader = (xact_wave_reader*)calloc(1, sizeof *reader);
    if (!reader) return;
    xact_wave_reader_init(reader, &b->bank, e, w->loops);
    audio_voice* voice = audio_voice_create(e->channels, e->rate, xact_wave_read, reader);
    if (!voice) {
        free(reader);
        return;
    }
    audio_voice_set_volume(voice, cue->volume);
    // Voice and reader share an index; xact_cue_destroy relies on that to release them in pairs.
    const int k = cue->voice_count++;
    cue->voices[k] = voice;
    cue->readers[k] = reader;
    xact_log("cue index %x: entry %d wave %s/%d %s %dch %u Hz %u bytes loops %d vol %d%s", cue->index,
             (int)res->entry, name, (int)w->wave_index, e->format == XACT_WAVE_ADPCM ? "adpcm" : "pcm", e->channels,
             e->rate, e->play_length, w->loops, cue->base_volume, cue->is_3d ? " 3D" : "");
}

// Resolves the index to waves and builds their voices, which start only in IXACTSoundBank_PlayEx.
// An index that does not resolve still returns a cue, without voices; when played it counts as
// finished at once and is destroyed with the usual notification. Null means that the object could
// not be made.
xact_cue* xact_cue_create(uint32_t cue_index, xact_sound_bank_object* bank, xact_sound_source* source) {
    xact_cue* cue = (xact_cue*)audio_object_new(AUDIO_OBJECT_CUE, sizeof(xact_cue));
    if (!cue) return 0;
    cue->bank = bank;
    cue->index = cue_index;
    cue->source = source;
    cue->state = XACT_CUE_PREPARED;
    cue->volume = 1.0f;
    audio_lock();
    xact_cue_resolution res;
    if (bank && bank->parsed && xact_pick_waves(&bank->view, cue_index, &xact_random, &res) == 0) {
        const xact_sound_bank* view = &bank->view;
        cue->base_volume = res.volume;
        uint32_t first = 0, n = xact_find_cue_controls(view, res.entry, &first);
        // Controls that cannot be read are skipped without leaving a gap in the array, and those
        // beyond XACT_CUE_CONTROLS are ignored.
        for (uint32_t i = 0; i < n && cue->control_count < XACT_CUE_CONTROLS; i++) {
            xact_cue_control_info c;
            if (xact_cue_control(view, first + i, &c) != 0) continue;
            xact_cue_control_state* s = &cue->controls[cue->control_count++];
            memcpy(s->name, c.name, sizeof s->name);
            s->curve_count = c.curve_count;
            s->curve_offset = c.curve_offset;
        }
        // Volume and 3D settings have to be in place before the loop below, since
        // xact_cue_add_wave gives cue->volume to each new voice.
        cue->volume = xact_cue_gain(cue);
        cue->is_3d = res.is_3d;
        cue->min_distance = res.min_distance;
        cue->max_distance = res.max_distance;
        for (int i = 0; i < res.wave_count; i++) xact_cue_add_wave(cue, view, &res, &res.waves[i]);
    } else {
        xact_log("cue %x: index %x not in the sound bank", audio_object_handle(&cue->head), cue_index);
    }
    cue->next = xact_cues;
    xact_cues = cue;
    audio_unlock();
    return cue;
}

// Acts only on a prepared or playing cue, so a repeated call does nothing and posts no second
// notification. Several callers already hold the audio lock, which therefore has to nest.
void xact_cue_destroy(xact_cue* cue) {
    audio_lock();
    if (cue->state == XACT_CUE_PREPARED || cue->state == XACT_CUE_PLAYING) {
        for (int i = 0; i < cue->voice_count; i++) {
            // The voice goes before its reader, because the mixer pulls samples through the reader
            // while the voice exists.
            audio_voice_destroy(cue->voices[i]);
            free(cue->readers[i]);
            cue->voices[i] = 0;
            cue->readers[i] = 0;
        }
        cue->voice_count = 0;
        cue->state = XACT_CUE_DESTROYED;
        for (xact_cue** p = &xact_cues; *p; p = &(*p)->next)
            if (*p == cue) {
                *p = cue->next;
                break;
            }
        cue->next = 0;
        // Posted last, when the cue is out of the list and its voices are gone; its bank, index
        // and handle are still there to fill in the notification.
        xact_post_notification(XACT_NOTIFY_CUE_DESTROYED, cue);
    }
    audio_unlock();
}

static bool xact_cue_playing_any(const xact_cue* cue) {
    // A cue without voices counts as not playing, so it is destroyed as soon as it is in the
    // playing state.
    for (int i = 0; i < cue->voice_count; i++)
        if (audio_voice_is_playing(cue->voices[i])) return true;
    return false;
}

// Destroys every playing cue none of whose voices plays any more.
static void xact_reap(void) {
    audio_lock();
    for (xact_cue *c = xact_cues, *next; c; c = next) {
        // Read before the cue can be destroyed, since xact_cue_destroy clears its next pointer.
        next = c->next;
        if (c->state == XACT_CUE_PLAYING && !xact_cue_playing_any(c)) xact_cue_destroy(c);
    }
    audio_unlock();
}

void xact_cue_update_voices(xact_cue* cue) {
    if (!cue->is_3d) return;
    audio_lock();
    float gain = cue->volume * audio_sfx_3d_gain();
    // Without a positioned source the sound is centred at equal power: 0.7071 squared, twice, is
    // 1.
    float left = 0.70710677f, right = 0.70710677f;
    const xact_sound_source* s = cue->source;
    if (s && s->positioned) {
        const float* l = xact_listener_state.position;
        const float d[3] = {s->position[0] - l[0], s->position[1] - l[1], s->position[2] - l[2]};
        // The straight-line distance, so a source at (3, 0, 4) from the listener is 5 away; the
        // cue's own minimum and maximum distances shape the falloff.
        gain *= audio_distance_gain(sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), cue->min_distance,
                                    cue->max_distance, 1.0f);
        audio_pan_gains(l, xact_listener_state.front, xact_listener_state.top, s->position, cue->min_distance, &left,
                        &right);
    }
    for (int i = 0; i < cue->voice_count; i++) {
        // Only mono voices are panned. A stereo voice keeps the gains of its channels and follows
        // the distance through its volume alone.
        if (cue->voices[i]->channels == 1) audio_voice_set_gains(cue->voices[i], left, right, 0, 0);
        audio_voice_set_volume(cue->voices[i], gain);
    }
    audio_unlock();
}

// ---- parameter controls ----

// Applies one cue control to a cue that has a control of its name.
static bool xact_control_to_cue(xact_cue* cue, const char* name, float value, float step, uint32_t steps) {
    // A control without a name matches nothing. The caller counts every false result as unmatched.
    if (!cue || cue->state == XACT_CUE_DESTROYED || !name[0]) return false;
    xact_cue_control_state* s = 0;
    for (int i = 0; i < cue->control_count && !s; i++)
        if (strncmp(cue->controls[i].name, name, XACT_CONTROL_NAME) == 0) s = &cue->controls[i];
    if (!s) return false;
    // Kept for the fade in XACTEngineDoWork. The start value takes effect right here, so the
    // counter goes on from 1; with 0 steps the value is simply set and no fade runs.
    s->start = value;
    s->step = step;
    s->steps = steps;
    s->offset = cue->bank && cue->bank->parsed ? xact_curves_at(&cue->bank->view, s, value) : 0;
    s->counter = 1;
    s->fading = steps != 0;
    xact_cue_apply_volume(cue);
    __atomic_add_fetch(&xact_counts.set, 1, __ATOMIC_RELAXED);
    // The log shows the gain in decibels: 0.5 is about -6.0. Gains near 0 print as -100, because
    // the logarithm of 0 is not finite.
    xact_log("cue %x index %x: control %s = %.4f -> %d (cue volume %.1f dB)", audio_object_handle(&cue->head),
             cue->index, s->name, (double)value, s->offset,
             cue->volume <= 1e-5f ? -100.0 : 20.0 * log10((double)cue->volume));
    return true;
}

// With a cue, every entry applies to that cue; without one, each entry names its target by handle.
// The list record holds the entry count and the address of the entries.
static void xact_apply_controls(xact_cue* cue, uint32_t list) {
    if (!xact_controls_on) return;
    const uint8_t* l = audio_guest_record(list, 8);
    if (!l) return;
    const uint32_t count = bytes_get32(l), entries = bytes_get32(l + 4);
    // The count comes from guest memory; a list longer than the limit is ignored as a whole, not
    // cut short.
    if (count > XACT_CONTROL_LIST_MAX || !entries) return;
    audio_lock();
    for (uint32_t i = 0; i < count; i++) {
        // An entry holds the type at 0, fade steps at 6, step size at 8, start value at 12, cue
        // handle at 16 and the name's address at 20. An unreadable entry ends the list, while
        // those before it stay applied.
        const uint8_t* e = audio_guest_record(entries + XACT_CONTROL_ENTRY_BYTES * i, XACT_CONTROL_ENTRY_BYTES);
        if (!e) break;
        const uint16_t type = bytes_get16(e);
        char name[XACT_CONTROL_NAME + 1];
        xact_guest_name(bytes_get32(e + 20), name);
        // Bit 0 of the type marks a cue control. Any other entry is counted as global and skipped,
        // and only the first one is logged.
        if (!(type & 1)) {
            __atomic_add_fetch(&xact_counts.global, 1, __ATOMIC_RELAXED);
            if (!xact_global_reported++)
                log_printf("[audio] XACT global parameter control '%s' (type %u) not applied\n", name, type);
            continue;
        }
        xact_cue* target = cue ? cue : (xact_cue*)audio_object_get(bytes_get32(e + 16), AUDIO_OBJECT_CUE);
        if (!xact_control_to_cue(target, name, xact_f32(bytes_get32(e + 12)), xact_f32(bytes_get32(e + 8)),
                                 bytes_get16(e + 6)))
            __atomic_add_fetch(&xact_counts.unmatched, 1, __ATOMIC_RELAXED);
    }
    audio_unlock();
}

// ---- the handlers ----

static xact_sound_bank_object* xact_sound_bank_of(uint32_t handle) {
    return (xact_sound_bank_object*)audio_object_get(handle, AUDIO_OBJECT_SOUND_BANK);
}
static xact_sound_source* xact_source_of(uint32_t handle) {
    return (xact_sound_source*)audio_object_get(handle, AUDIO_OBJECT_SOUND_SOURCE);
}
static xact_cue* xact_cue_of(uint32_t handle) { return (xact_cue*)audio_object_get(handle, AUDIO_OBJECT_CUE); }

// (parameters, out)
uint32_t XACTEngineCreate(uint32_t* a) {
    // Without an out pointer the game could never learn the handle, so no object is made; the
    // other creating calls do the same.
    if (!a[1]) return 0;
    return xact_give(a[1], audio_object_new(AUDIO_OBJECT_ENGINE, sizeof(audio_object)));
}

// ()
uint32_t XACTEngineDoWork(uint32_t*) {
    audio_lock();
    // The periodic step of every live cue: report that it was prepared, advance its fades, then
    // refresh its 3D gains and destroy it once its voices have ended. Fades move one step per
    // call, so their speed follows how often the game calls this.
    for (xact_cue *c = xact_cues, *next; c; c = next) {
        next = c->next;
        // Reported here and not in IXACTSoundBank_Prepare, so the game already has the cue's
        // handle when the notification appears.
        if (c->prepared_pending) {
            c->prepared_pending = 0;
            xact_post_notification(XACT_NOTIFY_CUE_PREPARED, c);
        }
        bool stepped = false;
        for (int i = 0; i < c->control_count; i++) {
            xact_cue_control_state* s = &c->controls[i];
            if (!s->fading) continue;
            // Start 0, step 0.25 and 4 steps give 0.25, 0.5, 0.75 and 1.0 over four calls; the
            // counter then reaches 5, exceeds 4 and ends the fade.
            const float value = (float)s->counter * s->step + s->start;
            s->offset = c->bank && c->bank->parsed ? xact_curves_at(&c->bank->view, s, value) : 0;
            if (++s->counter > s->steps) s->fading = 0;
            stepped = true;
        }
        // Applied once after all controls have moved, since the volume is the sum of their
        // offsets.
        if (stepped) xact_cue_apply_volume(c);
        if (c->state == XACT_CUE_PLAYING) {
            xact_cue_update_voices(c);
            if (!xact_cue_playing_any(c)) xact_cue_destroy(c);
        }
    }
    audio_unlock();
    return 0;
}

// (engine, flags, out)
uint32_t IXACTEngine_CreateSoundSource(uint32_t* a) {
    if (!a[2]) return 0;
    return xact_give(a[2], audio_object_new(AUDIO_OBJECT_SOUND_SOURCE, sizeof(xact_sound_source)));
}

// (engine, image, size, out)
uint32_t IXACTEngine_CreateSoundBank(uint32_t* a) {
    if (!a[3]) return 0;
    xact_sound_bank_object* b =
        (xact_sound_bank_object*)audio_object_new(AUDIO_OBJECT_SOUND_BANK, sizeof(xact_sound_bank_object));
    if (!b) return XRESULT_OUT_OF_MEMORY;
    if (a[1]) {
        char error[128];
        audio_lock();
        // A bank that does not parse is logged, and the game still gets its handle; cues created
        // from it have no voices.
        if (xact_parse_sound_bank((const uint8_t*)guest_ptr(a[1]), a[2], &b->view, error, sizeof error) != 0) {
            log_printf("[audio] sound bank at %08x: %s\n", a[1], error);
        } else {
            b->parsed = 1;
            xact_log("sound bank %x: %d cues, %d entries, %d wave bank names", audio_object_handle(&b->head),
                     (int)b->view.cue_count, (int)b->view.entry_count, (int)b->view.name_count);
        }
        audio_unlock();
    }
    return xact_give(a[3], &b->head);
}

static xact_wave_bank_object* xact_new_wave_bank(void) {
    return (xact_wave_bank_object*)audio_object_new(AUDIO_OBJECT_WAVE_BANK, sizeof(xact_wave_bank_object));
}

// (engine, image, size, out)
uint32_t IXACTEngine_RegisterWaveBank(uint32_t* a) {
    if (!a[3]) return 0;
    xact_wave_bank_object* w = xact_new_wave_bank();
    if (!w) return XRESULT_OUT_OF_MEMORY;
    // 0 would be a valid descriptor, so the bank has to say -1 until it owns one.
    w->bank.fd = -1;
    if (a[1]) {
        const uint8_t* image = (const uint8_t*)guest_ptr(a[1]);
        char error[200];
        audio_lock();
        if (xact_parse_wave_bank(image, a[2], &w->bank, 0, error, sizeof error) != 0) {
            log_printf("[audio] wave bank at %08x: %s\n", a[1], error);
        } else {
            // Waves outside the image only put themselves out of use; the bank is registered with
            // the others.
            if (xact_wave_bank_use_image(&w->bank, image, a[2], error, sizeof error) > 0)
                log_printf("[audio] wave bank at %08x: %s\n", a[1], error);
            xact_register(w);
        }
        audio_unlock();
    }
    return xact_give(a[3], &w->head);
}

// (engine, settings {file handle, file offset}, out)
uint32_t IXACTEngine_RegisterStreamedWaveBank(uint32_t* a) {
    if (!a[2]) return 0;
    xact_wave_bank_object* w = xact_new_wave_bank();
    if (!w) return XRESULT_OUT_OF_MEMORY;
    w->bank.fd = -1;
    const uint8_t* settings = audio_guest_record(a[1], 8);
    const uint32_t handle = settings ? bytes_get32(settings) : 0, offset = settings ? bytes_get32(settings + 4) : 0;
    const int fd = audio_host_fd_hook && settings ? audio_host_fd_hook(handle) : -1;
    // The bank reads through a descriptor of its own, so the game's own
    // reads and its closing of the handle leave it alone.
    const int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    // Unreadable settings, a missing hook and a handle without a host file all end here: the game
    // gets a handle and status 0, but the bank is not registered, so cues do not find its waves.
    if (own < 0) {
        log_printf("[audio] streamed wave bank (handle %x): %s\n", handle, "no host file");
        return xact_give(a[2], &w->head);
    }
    char error[200];
    audio_lock();
    if (xact_read_wave_bank_file(own, offset, &w->bank, error, sizeof error) != 0) {
        log_printf("[audio] streamed wave bank (handle %x): %s\n", handle, error);
        // The bank did not take the duplicate over, so it is closed here; after success it stays
        // open until the bank is unregistered.
        close(own);
        w->bank.fd = -1;
    } else {
        xact_register(w);
    }
    audio_unlock();
    return xact_give(a[2], &w->head);
}

// (engine, wave bank)
uint32_t IXACTEngine_UnRegisterWaveBank(uint32_t* a) {
    xact_wave_bank_object* w = (xact_wave_bank_object*)audio_object_get(a[1], AUDIO_OBJECT_WAVE_BANK);
    if (!w) return 0;
    audio_lock();
    if (w->registered) {
        // Cues that read from this bank go first: their readers point to its entries and
        // descriptor, which are released below while the mixer could still be pulling from them.
        for (xact_cue *c = xact_cues, *next; c; c = next) {
            next = c->next;
            bool reads = false;
            for (int i = 0; i < c->voice_count; i++) reads |= c->readers[i]->bank == &w->bank;
            if (reads) xact_cue_destroy(c);
        }
        for (int i = 0; i < xact_wave_bank_count; i++)
            if (xact_wave_banks[i] == w) {
                xact_wave_banks[i] = xact_wave_banks[--xact_wave_bank_count];
                break;
            }
        // Cleared so that a second call with the same handle skips the whole release; the bank
        // object itself remains.
        w->registered = 0;
        if (w->bank.fd >= 0) close(w->bank.fd);
        w->bank.fd = -1;
        xact_free_wave_bank(&w->bank);
    }
    audio_unlock();
    return 0;
}

// (engine, front x, y, z, top x, y, z, apply flag)
uint32_t IXACTEngine_SetListenerOrientation(uint32_t* a) {
    // Only the shared listener state changes here. Voices take it up at their next
    // xact_cue_update_voices, from XACTEngineDoWork or a play call; the apply flag is not read.
    audio_lock();
    for (int i = 0; i < 3; i++) {
        xact_listener_state.front[i] = xact_f32(a[1 + i]);
        xact_listener_state.top[i] = xact_f32(a[4 + i]);
    }
    audio_unlock();
    return 0;
}

// (engine, x, y, z, apply flag)
uint32_t IXACTEngine_SetListenerPosition(uint32_t* a) {
    audio_lock();
    for (int i = 0; i < 3; i++) xact_listener_state.position[i] = xact_f32(a[1 + i]);
    audio_unlock();
    return 0;
}

static bool xact_read_notification(uint32_t address, xact_notification* out) {
    const uint8_t* p = audio_guest_record(address, XACT_NOTIFY_BYTES);
    if (p) memcpy(out, p, XACT_NOTIFY_BYTES);
    return p != 0;
}

// (engine, description)
uint32_t IXACTEngine_RegisterNotification(uint32_t* a) {
    xact_notification d;
    if (!xact_read_notification(a[1], &d)) return XRESULT_INVALID_ARGUMENT;
    audio_lock();
    // Duplicates are kept as separate registrations. When the table is full the new one is not
    // stored, though the call still returns 0.
    if (xact_registration_count < XACT_REGISTRATIONS_MAX) xact_registrations[xact_registration_count++] = d;
    audio_unlock();
    return 0;
}

// (engine, description)
uint32_t IXACTEngine_UnRegisterNotification(uint32_t* a) {
    xact_notification d;
    if (!xact_read_notification(a[1], &d)) return XRESULT_INVALID_ARGUMENT;
    audio_lock();
    for (int i = 0; i < xact_registration_count;) {
        // Compares word0, bank, cue index and cue, including the stay flag, but not the
        // pass-through bytes. Every equal registration is removed; i stands still after a removal
        // so that the one moved in is examined too.
        if (memcmp(&xact_registrations[i], &d, XACT_NOTIFY_MATCH_BYTES) == 0)
            xact_registrations[i] = xact_registrations[--xact_registration_count];
        else
            i++;
    }
    audio_unlock();
    return 0;
}

// (engine, filter description, out notification)
uint32_t IXACTEngine_GetNotification(uint32_t* a) {
    xact_notification filter;
    if (!xact_read_notification(a[1], &filter)) return XRESULT_FAIL;
    // Cues that ended since the last call are destroyed first, so their notification can already
    // be found by this one. It comes before the search because it may add to the queue or shift
    // it.
    xact_reap();
    uint32_t rc = XRESULT_FAIL;
    audio_lock();
    for (int i = 0; i < xact_pending_count; i++) {
        if (!xact_notification_matches(&filter, &xact_pending[i])) continue;
        // The game's record is 40 bytes: the 24 of the notification, then 16 zeros. With a null
        // pointer the notification is still taken off the queue.
        if (a[2]) {
            uint8_t out[XACT_NOTIFY_OUT_BYTES] = {};
            memcpy(out, &xact_pending[i], XACT_NOTIFY_BYTES);
            memcpy(guest_ptr(a[2]), out, sizeof out);
        }
        // Shifting the rest down keeps the queue in order of arrival; moving the last entry into
        // the gap, as the registrations do, would not.
        memmove(xact_pending + i, xact_pending + i + 1, sizeof xact_pending[0] * (size_t)(xact_pending_count - i - 1));
        xact_pending_count--;
        rc = 0;
        break;
    }
    audio_unlock();
    return rc;
}

// (engine, filter description)
uint32_t IXACTEngine_FlushNotification(uint32_t* a) {
    xact_notification filter;
    if (!xact_read_notification(a[1], &filter)) return XRESULT_INVALID_ARGUMENT;
    audio_lock();
    // Compacts in place: kept never runs ahead of i, so an entry is not overwritten before it has
    // been examined, and the survivors keep their order.
    int kept = 0;
    for (int i = 0; i < xact_pending_count; i++)
        if (!xact_notification_matches(&filter, &xact_pending[i])) xact_pending[kept++] = xact_pending[i];
    xact_pending_count = kept;
    audio_unlock();
    return 0;
}

// (engine, out levels)
uint32_t IXACTEngine_GetOutputLevels(uint32_t* a) {
    // Levels are not measured; the game reads silence in all 88 bytes.
    if (a[1]) memset(guest_ptr(a[1]), 0, XACT_OUTPUT_LEVELS_BYTES);
    return 0;
}

// (engine, control list)
uint32_t IXACTEngine_SetParameterControl(uint32_t* a) {
    xact_apply_controls(0, a[1]);
    return 0;
}

// The play description: flags, cue index, sound source, control list.
struct xact_play {
    uint32_t flags, cue_index, source, controls;
};
static bool xact_read_play(uint32_t address, xact_play* out) {
    const uint8_t* p = audio_guest_record(address, sizeof *out);
    if (p) memcpy(out, p, sizeof *out);
    return p != 0;
}

// (sound bank, play description, out cue)
uint32_t IXACTSoundBank_Prepare(uint32_t* a) {
    xact_play d;
    if (!xact_read_play(a[1], &d)) return XRESULT_INVALID_ARGUMENT;
    xact_cue* cue = xact_cue_create(d.cue_index, xact_sound_bank_of(a[0]), xact_source_of(d.source));
    if (!cue) return XRESULT_OUT_OF_MEMORY;
    xact_apply_controls(cue, d.controls);
    guest_write32(a[2], audio_object_handle(&cue->head));
    audio_lock();
    // Set only after the handle is written; the next XACTEngineDoWork posts the notification.
    cue->prepared_pending = 1;
    audio_unlock();
    return 0;
}

// (sound bank, play description, in/out cue)
uint32_t IXACTSoundBank_PlayEx(uint32_t* a) {
    xact_play d;
    if (!xact_read_play(a[1], &d)) return XRESULT_INVALID_ARGUMENT;
    xact_cue* cue = 0;
    // With the prepared flag the out pointer is also an input: it holds the handle of a cue from
    // IXACTSoundBank_Prepare. An unreadable pointer, a handle that gives no cue or a cue already
    // destroyed leads to a new cue from the description.
    if ((d.flags & XACT_PLAY_PREPARED) && a[2] && mem_range_readable(a[2], 4)) {
        cue = xact_cue_of(guest_read32(a[2]));
        if (cue && cue->state == XACT_CUE_DESTROYED) cue = 0;
        // A description without a source keeps the one given when the cue was prepared.
        if (cue && d.source) cue->source = xact_source_of(d.source);
    }
    if (!cue) cue = xact_cue_create(d.cue_index, xact_sound_bank_of(a[0]), xact_source_of(d.source));
    if (!cue) return XRESULT_OUT_OF_MEMORY;
    xact_apply_controls(cue, d.controls);
    audio_lock();
    cue->state = XACT_CUE_PLAYING;
    // Gains are brought up to date before the voices start, so a 3D cue does not begin at a stale
    // volume or position.
    xact_cue_update_voices(cue);
    for (int i = 0; i < cue->voice_count; i++) audio_voice_set_playing(cue->voices[i], 1);
    audio_unlock();
    guest_write32(a[2], audio_object_handle(&cue->head));
    // Runs after the handle is written, because a cue without voices is destroyed right here and
    // the game needs the handle to recognise its notification.
    xact_reap();
    return 0;
}

// (sound bank, cue index, flags, cue)
uint32_t IXACTSoundBank_Stop(uint32_t* a) {
    audio_lock();
    // A cue handle takes precedence. Only without one do the bank and index select: that index, or
    // all of the bank's cues with 0xFFFFFFFF, prepared ones included.
    if (xact_cue* cue = xact_cue_of(a[3])) {
        xact_cue_destroy(cue);
    } else if (xact_sound_bank_object* bank = xact_sound_bank_of(a[0])) {
        for (xact_cue *c = xact_cues, *next; c; c = next) {
            next = c->next;
            if (c->bank == bank && (a[1] == XACT_ANY_CUE || c->index == a[1])) xact_cue_destroy(c);
        }
    }
    audio_unlock();
    return 0;
}

// (sound bank, cue index, out 100 bytes)
uint32_t IXACTSoundBank_GetSoundCueProperties(uint32_t* a) {
    if (!a[2]) return 0;
    // All zero at first, which is what the game gets for a handle without a parsed bank.
    int32_t slots[XACT_CUE_PROPERTY_SLOTS] = {};
    audio_lock();
    xact_sound_bank_object* b = xact_sound_bank_of(a[0]);
    if (b && b->parsed) xact_cue_properties(&b->view, a[1], xact_length_callback, &b->view, slots);
    audio_unlock();
    memcpy(guest_ptr(a[2]), slots, sizeof slots);
    return 0;
}

// (sound source, x, y, z, apply flag)
uint32_t IXACTSoundSource_SetPosition(uint32_t* a) {
    xact_sound_source* s = xact_source_of(a[0]);
    if (!s) return 0;
    audio_lock();
    for (int i = 0; i < 3; i++) s->position[i] = xact_f32(a[1 + i]);
    // Until this is set, 3D cues of the source play centred and without distance falloff.
    s->positioned = 1;
    audio_unlock();
    return 0;
}

// (sound source)
uint32_t IXACTSoundSource_Stop(uint32_t* a) {
    xact_sound_source* s = xact_source_of(a[0]);
    if (!s) return 0;
    audio_lock();
    for (xact_cue *c = xact_cues, *next; c; c = next) {
        next = c->next;
        // Prepared cues of the source are destroyed as well, not just those playing.
        if (c->source == s) xact_cue_destroy(c);
    }
    audio_unlock();
    return 0;
}

// (sound source, out status)
uint32_t IXACTSoundSource_GetStatus(uint32_t* a) {
    xact_sound_source* s = xact_source_of(a[0]);
    // Cues that have run out are removed first, so they do not count as playing below.
    xact_reap();
    uint32_t status = 0;
    audio_lock();
    // Stops at the first playing cue of the source. Prepared cues do not count, and an unknown
    // source gives 0.
    for (xact_cue* c = xact_cues; c && s && !status; c = c->next) status = c->source == s && c->state == XACT_CUE_PLAYING;
    audio_unlock();
    guest_write32(a[1], status);
    return 0;
}

// (name, location, flags, out)
uint32_t XAudioDownloadEffectsImage(uint32_t* a) {
    // Only an object with a handle is made; the name, location and flags are not read.
    if (!a[3]) return 0;
    return xact_give(a[3], audio_object_new(AUDIO_OBJECT_EFFECTS_IMAGE, sizeof(audio_object)));
}
