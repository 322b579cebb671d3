// The XACT engine's handlers, called as the dispatcher calls them, on banks
// built in memory: cues played through the mixer, notifications and their
// registrations, parameter controls with fades, 3D placement against the
// gain formulas, the wave-bank registry and streamed banks. Each test runs
// in a process of its own: the engine's state is the process's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/adpcm.h"
#include "audio/audio_hooks.h"
#include "audio/gain.h"
#include "audio/mixer.h"
#include "audio/xact_engine.h"
#include "core/guest.h"
#include "core/xstatus.h"
#include "audio_test_mix.h"
#include "test_support.h"
#include "xact_banks.h"

namespace {

// Passes the handlers their arguments as arrays of 32-bit words and checks what comes back in
// mixed samples, log text and the engine's own objects. A world creates an engine, registers a
// wave bank and a sound bank, and then plays cues by index; a cue finds its wave through the bank
// names stored in the sound bank. Mixing advances the voices, while XACTEngineDoWork reaps
// finished cues, steps fades and queues the prepared notifications, so a test has to call it
// before looking for those effects. Argument lists are padded with zeros to eight words, so an
// argument left out reads as 0.
uint32_t call(uint32_t (*handler)(uint32_t*), std::vector<uint32_t> args) {
    args.resize(8);
    return handler(args.data());
}

// Handlers take addresses as 32-bit words, so locals, vectors and strings of the tests are all
// handed over through this conversion.
uint32_t addr(const void* p) { return guest_address_of(p); }
// Float arguments travel as their bit pattern, not as a converted number: 1.0f is passed as
// 0x3F800000.
uint32_t fbits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// The result is interleaved stereo: frame i is at 2 * i for the left side and 2 * i + 1 for the
// right.
std::vector<int16_t> mix(int frames) { return audio_test_mix(frames); }

// Serves both as a registration and as a filter. The low 16 bits of word0 are the type (0xFFFF in
// a filter takes any type) and the bits above are flags. A cue_index of 0xFFFFFFFF leaves the cue
// index open. The first four words are the 16 bytes that identify a registration; extra lies
// outside them, and its first word is handed back with the notification.
struct notification {
    uint32_t word0 = 0, bank = 0, cue_index = 0xFFFFFFFF, cue = 0;
    uint32_t extra[2] = {0x11111111, 0x22222222};
};
// What GetNotification fills in: word 0 is the type with bits 16-18 of the registration, word 1
// the sound bank, word 2 the cue index, word 3 the cue handle, word 4 the first extra word of the
// registration. Words 6 to 9 are zero.
struct notification_out {
    uint32_t words[10];
};
// Bit 2 of flags (value 4) asks PlayEx to play the cue whose handle is already in the out
// parameter, which makes that parameter an input too.
struct play_description {
    uint32_t flags = 0, cue_index = 0, source = 0, controls = 0;
};
// Type 1 addresses one cue by its handle and type 0 is a global control. After value is set, step
// is added to it steps times, once for each DoWork. cue and name are 32-bit words, the name being
// the address of a string.
struct control_entry {
    uint16_t type = 1, pad = 0, unused = 0, steps = 0;
    float step = 0, value = 0;
    uint32_t cue = 0, name = 0;
};
static_assert(sizeof(control_entry) == 24, "a control entry is 24 bytes");
// entries is the address of an array of count control entries, not the entries themselves.
struct control_list {
    uint32_t count, entries;
};

// One engine with one in-memory wave bank ("Sfx") and one sound bank.
struct world {
    uint32_t engine = 0, wave_bank = 0, sound_bank = 0;
    // Kept as members so that the bytes stay at the addresses given to the engine for as long as
    // the world exists.
    std::vector<uint8_t> wbnd, sdbk;
    std::vector<int16_t> pcm;

    // The sound bank image comes by value because its bank names are filled in here. Wave 0 is
    // 16-bit mono PCM of the given samples, wave 1 mono ADPCM, wave 2 16-bit stereo PCM at 24000
    // Hz. Name 0 resolves to the registered bank and name 1 to none, so an entry with {1, 0}
    // always refers to a wave that cannot be found.
    explicit world(sound_bank_image sb, std::vector<int16_t> samples = tone(3000, 440, 48000, 12000)) : pcm(samples) {
        audio_hook_set_log_limit(32);
        bank_image wb;
        wb.set_name("Sfx");
        wb.add_wave(format_word(0, 1, 48000, true), pcm16_bytes(pcm));
        wb.add_wave(format_word(1, 1, 48000, false), adpcm_encode_mono(tone(640, 300, 48000, 9000)));
        wb.add_wave(format_word(0, 2, 24000, true), pcm16_bytes(tone(200, 100, 24000, 1000)));
        wbnd = wb.build();
        sb.names = {"SFX", "Missing"};   // the name is matched without regard to case
        sdbk = sb.build();
        // EXPECT rather than ASSERT: a failing ASSERT returns from its function, which a
        // constructor, or a function returning a value such as play, does not allow.
        EXPECT_EQ(call(XACTEngineCreate, {0, addr(&engine)}), 0u);
        EXPECT_EQ(call(IXACTEngine_RegisterWaveBank, {engine, addr(wbnd.data()), (uint32_t)wbnd.size(), addr(&wave_bank)}),
                  0u);
        EXPECT_EQ(call(IXACTEngine_CreateSoundBank, {engine, addr(sdbk.data()), (uint32_t)sdbk.size(), addr(&sound_bank)}),
                  0u);
    }
    // Expects success even for an index the bank does not have: PlayEx still returns 0 and a cue
    // handle then, and the cue's state tells the difference.
    uint32_t play(uint32_t index, uint32_t source = 0, uint32_t controls = 0) {
        play_description d;
        d.cue_index = index;
        d.source = source;
        d.controls = controls;
        uint32_t cue = 0;
        EXPECT_EQ(call(IXACTSoundBank_PlayEx, {sound_bank, addr(&d), addr(&cue)}), 0u);
        return cue;
    }
    // Bit 31 is set by default, so the registration stays after it has fired; passing flags 0
    // makes one that fires a single time.
    uint32_t listen(uint32_t type, uint32_t flags = 0x80000000u, uint32_t cue_index = 0xFFFFFFFF, uint32_t cue = 0) {
        notification n;
        n.word0 = type | flags;
        n.bank = sound_bank;
        n.cue_index = cue_index;
        n.cue = cue;
        return call(IXACTEngine_RegisterNotification, {engine, addr(&n)});
    }
    // The oldest pending notification of any type for this bank, or none.
    bool next(notification_out* out, uint32_t flags = 0) {
        notification f;
        f.word0 = 0xFFFF | flags;
        f.bank = sound_bank;
        return call(IXACTEngine_GetNotification, {engine, addr(&f), addr(out)}) == 0;
    }
};

// A handle is the object's address as a 32-bit number, which lets the tests read the cue's state
// directly. They also do this after a cue is destroyed, so its memory has to stay readable.
xact_cue* cue_of(uint32_t handle) { return (xact_cue*)(uintptr_t)handle; }

// Cue i uses entry i. Each pair in single is the index of a bank name and then a wave index: {0,
// 2} is wave 2 of the first named bank.
sound_bank_image cues_of_each_wave() {
    sound_bank_image b;
    sb_entry pcm, adpcm, stereo, missing;
    pcm.single = {0, 0};
    adpcm.single = {0, 1};
    stereo.single = {0, 2};
    missing.single = {1, 0};
    b.entries = {pcm, adpcm, stereo, missing};
    b.cues = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    return b;
}

TEST(XactEngine, CueZeroPlaysItsWaveSampleForSample) {
    world* w = nullptr;
    // The world is made through a pointer so that its constructor's log lines fall inside the
    // capture while the object outlives the lambda.
    std::string log = test_capture_log([&] { w = new world(cues_of_each_wave()); });
    EXPECT_NE(log.find("[xact] wave bank "), std::string::npos) << log;
    EXPECT_NE(log.find(": Sfx, 3 entries, in memory\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": 4 cues, 4 entries, 2 wave bank names\n"), std::string::npos) << log;
    uint32_t cue = 0;
    log = test_capture_log([&] { cue = w->play(0); });
    EXPECT_NE(log.find("[xact] cue index 0: entry 0 wave SFX/0 pcm 1ch 48000 Hz 6000 bytes loops 0 vol 0\n"),
              std::string::npos)
        << log;
    ASSERT_NE(cue, 0u);
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_PLAYING);
    // The extra 480 frames run past the end of the wave, so the silence after it can be checked as
    // well. Exact equality is possible because the wave is at 48000 Hz and plays at volume 0,
    // leaving the mixer nothing to resample or scale.
    std::vector<int16_t> out = mix(3000 + 480);
    for (size_t i = 0; i < w->pcm.size(); i++) {
        ASSERT_EQ(out[2 * i], w->pcm[i]) << i;
        ASSERT_EQ(out[2 * i + 1], w->pcm[i]) << i;
    }
    for (size_t i = w->pcm.size() * 2; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
    // The voice has already run out here, yet the registration is still in time: the cue is
    // destroyed by DoWork, not by the mixer reaching the end of the wave.
    ASSERT_EQ(w->listen(XACT_NOTIFY_CUE_DESTROYED), 0u);
    call(XACTEngineDoWork, {});
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_DESTROYED);
    notification_out n;
    ASSERT_TRUE(w->next(&n));
    // Type 1 alone: bit 31 of the registration is not carried over into the notification.
    EXPECT_EQ(n.words[0], 1u);
    EXPECT_EQ(n.words[1], w->sound_bank);
    EXPECT_EQ(n.words[2], 0u);
    EXPECT_EQ(n.words[3], cue);
    EXPECT_EQ(n.words[4], 0x11111111u);
    for (int i = 6; i < 10; i++) EXPECT_EQ(n.words[i], 0u);
}

TEST(XactEngine, AdpcmAndStereoCuesAndAMissingBank) {
    world w(cues_of_each_wave());
    w.play(1);
    // Encodes the same tone as the world does for wave 1, then decodes it block by block. Each
    // mono block of 36 bytes gives 64 frames, so the mixer is compared with the decoder's output
    // and not with the tone, which ADPCM does not keep exactly.
    const std::vector<uint8_t> blocks = adpcm_encode_mono(tone(640, 300, 48000, 9000));
    std::vector<int16_t> want;
    for (size_t at = 0; at < blocks.size(); at += 36) {
        int16_t frames[64];
        audio_decode_xbox_adpcm(&blocks[at], 1, frames);
        want.insert(want.end(), frames, frames + 64);
    }
    std::vector<int16_t> out = mix(640 + 240);
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(out[2 * i], want[i]) << i;
    std::string log = test_capture_log([&] { w.play(3); });
    EXPECT_NE(log.find("[xact] cue index 3: wave 0 of bank Missing not available\n"), std::string::npos) << log;
}

TEST(XactEngine, UnknownCueIsReapedByItsOwnPlay) {
    world w(cues_of_each_wave());
    ASSERT_EQ(w.listen(XACT_NOTIFY_CUE_DESTROYED), 0u);
    uint32_t cue = 0;
    // The bank has cues 0 to 3, so index 9 gives a cue without voices. It is destroyed and its
    // notification queued inside PlayEx, with no DoWork in between.
    std::string log = test_capture_log([&] { cue = w.play(9); });
    ASSERT_NE(cue, 0u);
    EXPECT_EQ(cue_of(cue)->voice_count, 0);
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_DESTROYED);
    char want[96];
    snprintf(want, sizeof want, "[xact] cue %x: index 9 not in the sound bank\n", cue);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    snprintf(want, sizeof want, "[xact] notify type 1 cue %x (index 9)\n", cue);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    notification_out n;
    ASSERT_TRUE(w.next(&n));
    EXPECT_EQ(n.words[3], cue);
    EXPECT_FALSE(w.next(&n));
    // A destroyed cue is not played again: PlayEx with bit 2 makes a new one.
    play_description d;
    d.flags = 4;
    d.cue_index = 0;
    uint32_t held = cue;
    ASSERT_EQ(call(IXACTSoundBank_PlayEx, {w.sound_bank, addr(&d), addr(&held)}), 0u);
    EXPECT_NE(held, cue);
    EXPECT_EQ(cue_of(held)->voice_count, 1);
}

TEST(XactEngine, PreparedCueNotifiesTypeThreeOnce) {
    world w(cues_of_each_wave());
    ASSERT_EQ(w.listen(XACT_NOTIFY_CUE_PREPARED), 0u);
    play_description d;
    d.cue_index = 0;
    uint32_t cue = 0;
    ASSERT_EQ(call(IXACTSoundBank_Prepare, {w.sound_bank, addr(&d), addr(&cue)}), 0u);
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_PREPARED);
    EXPECT_EQ(audio_voice_is_playing(cue_of(cue)->voices[0]), 0) << "voices are created stopped";
    notification_out n;
    EXPECT_FALSE(w.next(&n));
    // Two passes, because one could not show that the second leaves an already announced cue
    // alone.
    call(XACTEngineDoWork, {});
    call(XACTEngineDoWork, {});
    ASSERT_TRUE(w.next(&n));
    EXPECT_EQ(n.words[0], 3u);
    EXPECT_EQ(n.words[3], cue);
    EXPECT_FALSE(w.next(&n)) << "only once";
    // PlayEx with bit 2 plays the prepared cue itself.
    d.flags = 4;
    // Holds the prepared handle going in; getting the same handle back shows that no second cue
    // was made.
    uint32_t held = cue;
    ASSERT_EQ(call(IXACTSoundBank_PlayEx, {w.sound_bank, addr(&d), addr(&held)}), 0u);
    EXPECT_EQ(held, cue);
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_PLAYING);
    EXPECT_EQ(call(IXACTSoundBank_Prepare, {w.sound_bank, 0, addr(&cue)}), XRESULT_INVALID_ARGUMENT);
}

TEST(XactEngine, OldestOf257PendingIsDropped) {
    world w(cues_of_each_wave());
    ASSERT_EQ(w.listen(XACT_NOTIFY_CUE_DESTROYED), 0u);
    std::vector<uint32_t> cues;
    test_capture_log([&] {
        // Indices from 100 up are not in the bank, so each play queues one destroyed notification
        // at once.
        for (int i = 0; i < 257; i++) cues.push_back(w.play(100 + i));
    });
    notification_out n;
    // The queue holds 256. The 257th notification pushes out the one for cues[0], index 100, so
    // reading starts at index 101 and ends at 356.
    for (int i = 1; i < 257; i++) {
        ASSERT_TRUE(w.next(&n)) << i;
        ASSERT_EQ(n.words[3], cues[i]) << i;
        ASSERT_EQ(n.words[2], 100u + i) << i;
    }
    EXPECT_FALSE(w.next(&n));
    notification f;
    EXPECT_EQ(call(IXACTEngine_GetNotification, {w.engine, 0, addr(&n)}), XRESULT_FAIL);
    EXPECT_EQ(call(IXACTEngine_GetNotification, {w.engine, addr(&f), addr(&n)}), XRESULT_FAIL);
}

TEST(XactEngine, RegistrationRules) {
    world w(cues_of_each_wave());
    // Without bit 31: fires once and is gone. With it: for every destroyed
    // cue of its bank. Bit 18 names one cue instance; a cue index one cue.
    ASSERT_EQ(w.listen(1, 0), 0u);
    ASSERT_EQ(w.listen(1, 0x80000000u, 7), 0u);
    test_capture_log([&] {
        w.play(20);
        w.play(7);
        w.play(21);
    });
    notification_out n;
    ASSERT_TRUE(w.next(&n));
    EXPECT_EQ(n.words[2], 20u);
    ASSERT_TRUE(w.next(&n));
    EXPECT_EQ(n.words[2], 7u);
    EXPECT_FALSE(w.next(&n));

    // Bit 18: the filter must name the same cue instance, and the
    // notification carries the registration's bits 16-18.
    uint32_t cue = 0;
    play_description d;
    d.cue_index = 0;
    ASSERT_EQ(call(IXACTSoundBank_Prepare, {w.sound_bank, addr(&d), addr(&cue)}), 0u);
    ASSERT_EQ(w.listen(3, 0x40000, 0xFFFFFFFF, cue), 0u);
    call(XACTEngineDoWork, {});
    EXPECT_FALSE(w.next(&n)) << "the filter's bits 16-18 must equal the notification's";
    notification f;
    f.word0 = 3 | 0x40000;
    f.bank = w.sound_bank;
    // A handle that differs from the registered cue. The failed lookup leaves the notification
    // queued, so the next one can still find it.
    f.cue = cue + 16;
    EXPECT_EQ(call(IXACTEngine_GetNotification, {w.engine, addr(&f), addr(&n)}), XRESULT_FAIL);
    f.cue = cue;
    ASSERT_EQ(call(IXACTEngine_GetNotification, {w.engine, addr(&f), addr(&n)}), 0u);
    EXPECT_EQ(n.words[0], 3u | 0x40000);

    // UnRegister removes by the first 16 bytes; Flush drops what matches.
    notification r;
    // Bit 31 belongs to the compared word, so it must be given just as it was when registering.
    r.word0 = 1 | 0x80000000u;
    r.bank = w.sound_bank;
    r.cue_index = 7;
    r.extra[0] = 0xDEAD;   // not compared
    EXPECT_EQ(call(IXACTEngine_UnRegisterNotification, {w.engine, addr(&r)}), 0u);
    test_capture_log([&] { w.play(7); });
    EXPECT_FALSE(w.next(&n));
    ASSERT_EQ(w.listen(1), 0u);
    test_capture_log([&] {
        w.play(30);
        w.play(31);
    });
    notification all;
    // 0xFFFF stands for any type, so both queued notifications go. The registration itself is not
    // touched by a flush.
    all.word0 = 0xFFFF;
    all.bank = w.sound_bank;
    EXPECT_EQ(call(IXACTEngine_FlushNotification, {w.engine, addr(&all)}), 0u);
    EXPECT_FALSE(w.next(&n));
    EXPECT_EQ(call(IXACTEngine_FlushNotification, {w.engine, 0}), XRESULT_INVALID_ARGUMENT);
    EXPECT_EQ(call(IXACTEngine_RegisterNotification, {w.engine, 0}), XRESULT_INVALID_ARGUMENT);
    EXPECT_EQ(call(IXACTEngine_UnRegisterNotification, {w.engine, 0}), XRESULT_INVALID_ARGUMENT);
}

// One entry with a control of two curves, each a kind, four positions on a scale of 0 to 65535 and
// the four values there. The curve of kind 1 has -5000 throughout, so if it leaked into the volume
// the expected offsets would miss by far.
sound_bank_image controlled_bank() {
    sound_bank_image b;
    sb_entry e;
    e.single = {0, 0};
    e.attenuation = 25;   // -400
    e.controls = {{"Volume", {{0, {0, 16384, 32768, 65535}, {0, -600, -1200, -2400}},
                              {1, {0, 0, 0, 0}, {-5000, -5000, -5000, -5000}}}}};
    b.entries = {e};
    b.cues = {{0, {}}};
    return b;
}

TEST(XactEngine, ControlFadesOverItsSteps) {
    world w(controlled_bank());
    uint32_t cue = w.play(0);
    xact_cue* c = cue_of(cue);
    EXPECT_FLOAT_EQ(c->volume, audio_volume_to_gain(-400));
    const char name[] = "Volume";
    control_entry e;
    // The control starts at 0.125 and rises by 0.125 three times: 0.125, 0.25, 0.375, 0.5. On the
    // curve 0.125 is about 8192, halfway between 0 and 16384, which gives -300; 0.5 is about 32768
    // and gives -1200.
    e.steps = 3;
    e.step = 0.125f;
    e.value = 0.125f;
    e.cue = cue;
    e.name = addr(name);
    control_list list = {1, addr(&e)};
    std::string log = test_capture_log([&] { call(IXACTEngine_SetParameterControl, {w.engine, addr(&list)}); });
    char want[128];
    snprintf(want, sizeof want, "[xact] cue %x index 0: control Volume = 0.1250 -> -300 (cue volume %.1f dB)\n", cue,
             20 * log10(audio_volume_to_gain(-700)));
    EXPECT_EQ(log, want);
    // One value for each DoWork, then the last one held. The offset adds to the entry's -400, so
    // the volume goes from -700 down to -1600, and fading ends with the third step.
    const int32_t offsets[] = {-300, -600, -900, -1200, -1200, -1200};
    for (int step = 0; step < 6; step++) {
        EXPECT_EQ(c->controls[0].offset, offsets[step]) << step;
        EXPECT_FLOAT_EQ(c->volume, audio_volume_to_gain(-400 + offsets[step])) << step;
        EXPECT_FLOAT_EQ(c->voices[0]->volume, c->volume) << step;
        EXPECT_EQ(c->controls[0].fading, step < 3) << step;
        call(XACTEngineDoWork, {});
    }
    // Names that match nothing, cues that are none, and global controls are
    // counted; the first global one is reported.
    const char other[] = "Pitch";
    // One fault in each copy: a name the cue does not have, a handle that is no cue, a global
    // type. The list is sent twice, so four unmatched and two global are counted, while set stays
    // at 1 from the valid call before.
    control_entry bad[3];
    bad[0] = e;
    bad[0].name = addr(other);
    bad[1] = e;
    bad[1].cue = 0x1234;
    bad[2] = e;
    bad[2].type = 0;
    control_list bad_list = {3, addr(bad)};
    log = test_capture_log([&] {
        call(IXACTEngine_SetParameterControl, {w.engine, addr(&bad_list)});
        call(IXACTEngine_SetParameterControl, {w.engine, addr(&bad_list)});
    });
    EXPECT_EQ(log, "[audio] XACT global parameter control 'Volume' (type 0) not applied\n");
    xact_control_counts k = xact_controls_counted();
    EXPECT_EQ(k.set, 1u);
    EXPECT_EQ(k.unmatched, 4u);
    EXPECT_EQ(k.global, 2u);
    // More than 64 entries: nothing at all.
    control_list long_list = {65, addr(bad)};
    // bad has three entries only, so the count of 65 must be refused before the entries are
    // walked. An unchanged global count shows that bad[2] was not applied either.
    call(IXACTEngine_SetParameterControl, {w.engine, addr(&long_list)});
    EXPECT_EQ(xact_controls_counted().global, 2u);
}

TEST(XactEngine, ControlsSwitchedOffLeaveTheEntryVolume) {
    // Has to come before the play: the list goes in with the play description. Applied, the value
    // 1.0 would add -2400 to the entry's -400. The entry needs no cue handle, as the cue does not
    // exist yet.
    xact_set_controls(0);
    world w(controlled_bank());
    const char name[] = "Volume";
    control_entry e;
    e.value = 1.0f;
    e.name = addr(name);
    control_list list = {1, addr(&e)};
    uint32_t cue = w.play(0, 0, addr(&list));
    EXPECT_FLOAT_EQ(cue_of(cue)->volume, audio_volume_to_gain(-400));
    EXPECT_EQ(xact_controls_counted().set, 0u);
    std::string log = test_capture_log([] { audio_hook_report(); });
    EXPECT_NE(log.find("[hle] xact controls: off, 0 set, 0 unmatched, 0 global\n"), std::string::npos) << log;
}

sound_bank_image three_d_bank() {
    sound_bank_image b;
    sb_entry mono, stereo;
    mono.single = {0, 0};
    mono.is_3d = true;
    mono.min_distance = 2.0f;
    mono.max_distance = 10.0f;
    // Copied after the distances are set, so both entries share the 3D settings and differ only in
    // their wave.
    stereo = mono;
    stereo.single = {0, 2};
    b.entries = {mono, stereo};
    b.cues = {{0, {}}, {1, {}}};
    return b;
}

TEST(XactEngine, ThreeDimensionalGains) {
    audio_set_sfx_3d_volume(-6.0f);
    // Decibels to a linear factor: -6 dB is about 0.501.
    const float sfx = powf(10.0f, -6.0f / 20.0f);
    world w(three_d_bank());
    // Without a position: the cue volume times the 3D gain, centred.
    uint32_t source = 0;
    ASSERT_EQ(call(IXACTEngine_CreateSoundSource, {w.engine, 0, addr(&source)}), 0u);
    xact_cue* c = cue_of(w.play(0, source));
    EXPECT_FLOAT_EQ(c->voices[0]->volume, sfx);
    // 0.7071 is the square root of 0.5: a centred mono voice gives each side half the power. Gains
    // 2 and 3 belong to a second input channel, which mono does not have.
    EXPECT_FLOAT_EQ(c->voices[0]->gains[0], 0.70710677f);
    EXPECT_FLOAT_EQ(c->voices[0]->gains[1], 0.70710677f);
    EXPECT_EQ(c->voices[0]->gains[2], 0.0f);
    EXPECT_EQ(c->voices[0]->gains[3], 0.0f);

    // Placed: listener at (1, 0, 0) facing +z with +y up, source at (5, 0, 3):
    // distance 5, gain 2 / (5 - 2 + 2); the listener's right is top x front
    // = (1, 0, 0), so pan = 4 / 5 * 0.8.
    call(IXACTEngine_SetListenerPosition, {w.engine, fbits(1), fbits(0), fbits(0), 1});
    call(IXACTSoundSource_SetPosition, {source, fbits(5), fbits(0), fbits(3), 1});
    call(XACTEngineDoWork, {});
    // The offset from listener to source is (4, 0, 3) with length 5, so the part to the right is 4
    // / 5 = 0.8, scaled by 0.8 to 0.64. The left gain is sqrt(0.18), about 0.424, the right
    // sqrt(0.82), about 0.906; their squares add up to 1.
    const float pan = 0.8f * 0.8f;
    EXPECT_NEAR(c->voices[0]->volume, sfx * 2.0f / 5.0f, 1e-6);
    EXPECT_NEAR(c->voices[0]->gains[0], sqrtf((1 - pan) / 2), 1e-6);
    EXPECT_NEAR(c->voices[0]->gains[1], sqrtf((1 + pan) / 2), 1e-6);
    // Beyond the maximum distance the gain holds at the maximum; a turned
    // listener (facing -x) hears the source ahead, centred.
    call(IXACTSoundSource_SetPosition, {source, fbits(21), fbits(0), fbits(0), 1});
    call(IXACTEngine_SetListenerOrientation,
         {w.engine, fbits(1), fbits(0), fbits(0), fbits(0), fbits(1), fbits(0), 1});
    call(XACTEngineDoWork, {});
    // The distance is 20 but counts as 10, which makes the factor 2 / 10 = 0.2. The offset has no
    // part along the listener's right, so the pan is 0.
    EXPECT_NEAR(c->voices[0]->volume, sfx * 2.0f / (10.0f - 2.0f + 2.0f), 1e-6);
    EXPECT_NEAR(c->voices[0]->gains[0], sqrtf(0.5f), 1e-6);
    EXPECT_NEAR(c->voices[0]->gains[1], sqrtf(0.5f), 1e-6);
    // A stereo voice keeps its channel matrix and gets the gain as its volume.
    xact_cue* s = cue_of(w.play(1, source));
    // No DoWork since the play: the 3D gain is already applied when the cue starts.
    EXPECT_NEAR(s->voices[0]->volume, sfx * 0.2f, 1e-6);
    EXPECT_EQ(s->voices[0]->gains[0], 1.0f);
    EXPECT_EQ(s->voices[0]->gains[1], 0.0f);
    EXPECT_EQ(s->voices[0]->gains[3], 1.0f);
    // The source's status, then its stop.
    uint32_t status = 7;
    call(IXACTSoundSource_GetStatus, {source, addr(&status)});
    EXPECT_EQ(status, 1u);
    call(IXACTSoundSource_Stop, {source});
    call(IXACTSoundSource_GetStatus, {source, addr(&status)});
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(c->state, XACT_CUE_DESTROYED);
    EXPECT_EQ(s->state, XACT_CUE_DESTROYED);
}

TEST(XactEngine, StopByInstanceByIndexAndAll) {
    world w(cues_of_each_wave());
    xact_cue* a = cue_of(w.play(0));
    xact_cue* b = cue_of(w.play(0));
    xact_cue* c = cue_of(w.play(1));
    xact_cue* d = cue_of(w.play(2));
    // Index 2 is the cue d plays, while the handle names b, which plays cue 0. With an instance
    // given the index is ignored, so d goes on.
    call(IXACTSoundBank_Stop, {w.sound_bank, 2, 0, audio_object_handle(&b->head)});
    EXPECT_EQ(b->state, XACT_CUE_DESTROYED);
    EXPECT_EQ(d->state, XACT_CUE_PLAYING) << "the instance alone";
    // Without an instance the index decides: a is the one cue of index 0 still playing. The index
    // 0xFFFFFFFF further down stands for every cue of the bank.
    call(IXACTSoundBank_Stop, {w.sound_bank, 0, 0, 0});
    EXPECT_EQ(a->state, XACT_CUE_DESTROYED);
    EXPECT_EQ(c->state, XACT_CUE_PLAYING);
    call(IXACTSoundBank_Stop, {w.sound_bank, 0xFFFFFFFF, 0, 0});
    EXPECT_EQ(c->state, XACT_CUE_DESTROYED);
    EXPECT_EQ(d->state, XACT_CUE_DESTROYED);
}

TEST(XactEngine, UnregisteringAWaveBankStopsItsCues) {
    world w(cues_of_each_wave());
    ASSERT_EQ(w.listen(XACT_NOTIFY_CUE_DESTROYED), 0u);
    uint32_t cue = w.play(0);
    // The cue is destroyed during this call, without waiting for DoWork, so no voice is left
    // reading from a bank that is gone.
    call(IXACTEngine_UnRegisterWaveBank, {w.engine, w.wave_bank});
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_DESTROYED);
    notification_out n;
    ASSERT_TRUE(w.next(&n));
    EXPECT_EQ(n.words[3], cue);
    // The bank is gone: its waves are no longer available.
    std::string log = test_capture_log([&] { w.play(0); });
    EXPECT_NE(log.find("[xact] cue index 0: wave 0 of bank SFX not available\n"), std::string::npos) << log;
    int32_t slots[25];
    call(IXACTSoundBank_GetSoundCueProperties, {w.sound_bank, 0, addr(slots)});
    EXPECT_EQ(slots[12], 0);
    EXPECT_EQ(slots[13], 0) << "no length without the bank";
}

TEST(XactEngine, CuePropertiesAskTheRegisteredBanksForLengths) {
    world w(cues_of_each_wave());
    int32_t slots[25];
    // The filler makes slots the handler leaves alone visible. This matters most for index 99,
    // where the call succeeds and has to clear all 25.
    memset(slots, 0x55, sizeof slots);
    ASSERT_EQ(call(IXACTSoundBank_GetSoundCueProperties, {w.sound_bank, 0, addr(slots)}), 0u);
    EXPECT_EQ(slots[12], 0);
    // Slot 13 is the length in whole milliseconds, rounded down: 62.5 becomes 62. For the stereo
    // wave the 200 samples are 100 frames, and 4.17 becomes 4.
    EXPECT_EQ(slots[13], 3000 * 1000 / 48000);
    ASSERT_EQ(call(IXACTSoundBank_GetSoundCueProperties, {w.sound_bank, 2, addr(slots)}), 0u);
    EXPECT_EQ(slots[13], 200 / 2 * 1000 / 24000);   // 200 samples, stereo
    memset(slots, 0x55, sizeof slots);
    ASSERT_EQ(call(IXACTSoundBank_GetSoundCueProperties, {w.sound_bank, 99, addr(slots)}), 0u);
    for (int i = 0; i < 25; i++) EXPECT_EQ(slots[i], 0) << i;
    EXPECT_EQ(call(IXACTSoundBank_GetSoundCueProperties, {w.sound_bank, 0, 0}), 0u);
}

TEST(XactEngine, BadBanksAreReportedAndPlayNothing) {
    audio_hook_set_log_limit(32);
    uint32_t engine = 0, sb = 0, wb = 0;
    call(XACTEngineCreate, {0, addr(&engine)});
    std::vector<uint8_t> junk(64, 0x41);
    std::string log = test_capture_log([&] {
        call(IXACTEngine_CreateSoundBank, {engine, addr(junk.data()), 64, addr(&sb)});
        call(IXACTEngine_RegisterWaveBank, {engine, addr(junk.data()), 64, addr(&wb)});
    });
    char want[200];
    snprintf(want, sizeof want,
             "[audio] sound bank at %08x: not a sound bank (no SDBK)\n[audio] wave bank at %08x: not a wave bank (no WBND)\n",
             addr(junk.data()), addr(junk.data()));
    EXPECT_EQ(log, want);
    // Creation still yields objects for unusable data, so later calls have a valid handle; a play
    // on such a sound bank gives a cue that is destroyed at once.
    ASSERT_NE(sb, 0u);
    ASSERT_NE(wb, 0u);
    play_description d;
    uint32_t cue = 0;
    test_capture_log([&] { call(IXACTSoundBank_PlayEx, {sb, addr(&d), addr(&cue)}); });
    EXPECT_EQ(cue_of(cue)->state, XACT_CUE_DESTROYED);
    EXPECT_EQ(call(IXACTSoundBank_PlayEx, {sb, 0, addr(&cue)}), XRESULT_INVALID_ARGUMENT);
    // Null out pointers create nothing.
    EXPECT_EQ(call(XACTEngineCreate, {0, 0}), 0u);
    EXPECT_EQ(call(IXACTEngine_CreateSoundBank, {engine, addr(junk.data()), 64, 0}), 0u);
    uint32_t levels[22];
    // Nonzero filler, so the zeros checked below must have been written by the handler.
    memset(levels, 0x77, sizeof levels);
    EXPECT_EQ(call(IXACTEngine_GetOutputLevels, {engine, addr(levels)}), 0u);
    for (uint32_t v : levels) EXPECT_EQ(v, 0u);
    uint32_t effects = 0;
    EXPECT_EQ(call(XAudioDownloadEffectsImage, {0, 0, 0, addr(&effects)}), 0u);
    EXPECT_NE(effects, 0u);
    EXPECT_EQ(memcmp((const char*)(uintptr_t)effects + 64, "HLEO", 4), 0);
}

// At namespace scope because the hook is a plain function without a context argument. Handle 0x40
// maps to the test's file and any other handle to -1, meaning no file.
int test_fd = -1;
int fd_of_handle(uint32_t handle) { return handle == 0x40 ? test_fd : -1; }

TEST(XactEngine, StreamedWaveBankReadsItsFile) {
    audio_hook_set_log_limit(32);
    std::vector<int16_t> samples = tone(2000, 700, 48000, 15000);
    bank_image wb;
    wb.set_name("Music");
    wb.add_wave(format_word(0, 1, 48000, true), pcm16_bytes(samples));
    std::vector<uint8_t> file(1000, 0xEE);   // the bank lies at offset 1000
    std::vector<uint8_t> image = wb.build();
    file.insert(file.end(), image.begin(), image.end());
    // A writable array, since mkstemp replaces the six X characters in place.
    char path[] = "/tmp/movra-xact-stream-XXXXXX";
    test_fd = mkstemp(path);
    ASSERT_GE(test_fd, 0);
    // The file stays usable through its open descriptor and disappears with the last one, so a
    // failing assertion leaves nothing behind in /tmp.
    unlink(path);
    ASSERT_EQ(write(test_fd, file.data(), file.size()), (ssize_t)file.size());

    uint32_t engine = 0, streamed = 0, none = 0, sb = 0;
    call(XACTEngineCreate, {0, addr(&engine)});
    // The settings are a file handle and the byte offset of the bank in that file.
    uint32_t settings[2] = {0x40, 1000}, other[2] = {0x44, 0};
    std::string log = test_capture_log([&] {
        // Fails because no hook is set yet; the repeat after setting it fails because the hook
        // does not know handle 0x44. Hence the same log line twice.
        call(IXACTEngine_RegisterStreamedWaveBank, {engine, addr(other), addr(&none)});
        audio_set_host_fd_hook(fd_of_handle);
        call(IXACTEngine_RegisterStreamedWaveBank, {engine, addr(other), addr(&none)});
        call(IXACTEngine_RegisterStreamedWaveBank, {engine, addr(settings), addr(&streamed)});
    });
    char want[300];
    snprintf(want, sizeof want,
             "[audio] streamed wave bank (handle 44): no host file\n"
             "[audio] streamed wave bank (handle 44): no host file\n"
             "[xact] wave bank %x: Music, 1 entries, streamed\n",
             streamed);
    EXPECT_EQ(log, want);
    const xact_wave_bank_object* o = (const xact_wave_bank_object*)(uintptr_t)streamed;
    EXPECT_NE(o->bank.fd, test_fd) << "the bank keeps a descriptor of its own";
    EXPECT_GE(o->bank.fd, 0);
    close(test_fd);   // the game closing its handle leaves the bank alone

    sound_bank_image b;
    // Differs from the bank's own name in case only. The default entry below then resolves to wave
    // 0 of this streamed bank.
    b.names = {"music"};
    b.entries = {sb_entry()};
    b.cues = {{0, {}}};
    std::vector<uint8_t> sdbk = b.build();
    call(IXACTEngine_CreateSoundBank, {engine, addr(sdbk.data()), (uint32_t)sdbk.size(), addr(&sb)});
    play_description d;
    uint32_t cue = 0;
    call(IXACTSoundBank_PlayEx, {sb, addr(&d), addr(&cue)});
    std::vector<int16_t> out = mix(2000 + 240);
    for (size_t i = 0; i < samples.size(); i++) ASSERT_EQ(out[2 * i], samples[i]) << i;
    // Saved first, because unregistering sets the field to -1. F_GETFD fails on a closed
    // descriptor, which shows that the descriptor was really closed and not merely forgotten.
    const int fd = o->bank.fd;
    call(IXACTEngine_UnRegisterWaveBank, {engine, streamed});
    EXPECT_EQ(o->bank.fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed by the unregistration";
}

}  // namespace
