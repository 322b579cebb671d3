// The DirectSound handlers, called as the dispatcher calls them, with their
// buffers mixed by the real mixer: formats, Lock and its wrap split, play,
// stop, status and positions, frequency, volume, mix bins, buffer data, and
// buffers that stay silent while every call succeeds.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/dsound.h"
#include "audio/mixer.h"
#include "core/guest.h"
#include "core/xstatus.h"
#include "audio_test_mix.h"
#include "test_support.h"

namespace {

// Pads the arguments with zeros to eight words, so a handler that reads one the test left out
// finds 0. Eight is what Lock takes, the longest call here; a ninth would be cut off. The vector
// is passed by value, so a handler may write to its argument words without changing anything of
// the caller's.
uint32_t call(uint32_t (*handler)(uint32_t*), std::vector<uint32_t> args) {
    args.resize(8);
    return handler(args.data());
}

// The handlers take 32-bit guest addresses, so each pointer argument goes through here. Out
// parameters are mostly locals of the test, which have to live until the call returns.
uint32_t addr(const void* p) { return guest_address_of(p); }

// A handle is the guest address of the dsound_buffer itself, so the tests can look at fields that
// no handler reports, such as frame_bytes and gains.
dsound_buffer* buffer_of(uint32_t handle) { return (dsound_buffer*)guest_ptr(handle); }

// The guest's records: the format as it lies in memory, the description
// (size at 8, format at 12, mix-bin list at 16) and a mix-bin list.
#pragma pack(push, 1)
struct wave_format {
    uint16_t tag, channels;
    uint32_t rate, bytes_per_second;
    uint16_t block_align, bits, extra;
};
#pragma pack(pop)
// Without the packing the two 32-bit fields would round the size up from 18 to 20.
static_assert(sizeof(wave_format) == 18, "the format as the game lays it out");
// The size of 20 is that of the five 32-bit fields. A zero in format or mix_bins stands for a null
// address.
struct description {
    uint32_t struct_size = 20, flags = 0, bytes = 0, format = 0, mix_bins = 0;
};
// The volume is in hundredths of a decibel: -2000 is a tenth of the amplitude.
struct mix_bin {
    uint32_t bin;
    int32_t volume;
};
// The pairs field is the guest address of an array of mix_bin, which has to stay alive while the
// handler reads the list.
struct mix_bin_list {
    uint32_t count, pairs;
};

// The defaults, written as {} in the tests, are 48000 Hz 16-bit stereo: 4 bytes a frame, at the
// rate of the mix, so one source frame gives one output frame.
struct format_spec {
    uint16_t tag = 1, channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 16;
};

// Makes a DirectSound object for each test and remembers each buffer that create hands out. The
// mixer is shared by the whole process, so a buffer still playing would be added to the samples of
// a later test.
class DirectSound : public ::testing::Test {
  protected:
    uint32_t ds = 0;
    std::vector<uint32_t> made;

    // The tests compare exact samples and whole log lines, so the limiter gain and the log limit
    // start from the same values each time, not from what the test before left. A failed ASSERT
    // here keeps the test body from running, while TearDown still runs.
    void SetUp() override {
        audio_limiter_set_gain(1.0f);
        audio_hook_set_log_limit(32);
        ASSERT_EQ(call(DirectSoundCreate, {0, addr(&ds), 0}), 0u);
        ASSERT_NE(ds, 0u);
    }
    // Every buffer of the test stops, so none sounds in the next.
    void TearDown() override {
        // Stop also succeeds on buffers that the test has already stopped or released.
        for (uint32_t b : made) call(IDirectSoundBuffer_Stop, {b});
    }
    // With rc null, creation has to succeed and is checked here; a test that wants to judge the
    // result itself passes rc. The handle is recorded either way, as long as one came back.
    uint32_t create(format_spec f, uint32_t bytes, uint32_t mix_bins = 0, uint32_t* rc = nullptr) {
        // The bytes per second and the block size stay 0. The handler works out the frame size
        // from channels and bits: one 8-bit channel still gives frame_bytes 1.
        wave_format w = {f.tag, f.channels, f.rate, 0, 0, f.bits, 0};
        description d;
        d.bytes = bytes;
        d.format = addr(&w);
        d.mix_bins = mix_bins;
        uint32_t b = 0;
        uint32_t r = call(IDirectSound_CreateSoundBuffer, {ds, addr(&d), addr(&b), 0});
        if (rc) *rc = r;
        else EXPECT_EQ(r, 0u);
        if (b) made.push_back(b);
        return b;
    }
    // A buffer whose memory holds the samples (or bytes) given.
    uint32_t filled(format_spec f, const void* data, uint32_t bytes) {
        // The copy goes straight into the buffer's memory without Lock. It needs a creation that
        // got its memory, with at least this many bytes.
        uint32_t b = create(f, bytes);
        memcpy(buffer_of(b)->memory, data, bytes);
        return b;
    }
    // Gives 0 for stopped, 1 for playing and 5 for playing in a loop. The 0xDEAD put in first
    // shows up if the handler succeeds without writing.
    uint32_t status(uint32_t b) {
        uint32_t s = 0xDEAD;
        EXPECT_EQ(call(IDirectSoundBuffer_GetStatus, {b, addr(&s)}), 0u);
        return s;
    }
    // Play cursor first, then write cursor, both as byte offsets into the buffer.
    std::pair<uint32_t, uint32_t> positions(uint32_t b) {
        uint32_t play = 0xDEAD, write = 0xDEAD;
        EXPECT_EQ(call(IDirectSoundBuffer_GetCurrentPosition, {b, addr(&play), addr(&write)}), 0u);
        return {play, write};
    }
    void play(uint32_t b, uint32_t flags) { EXPECT_EQ(call(IDirectSoundBuffer_Play, {b, 0, 0, flags}), 0u); }
    // Each call goes on where the last one ended. The samples are interleaved, so out[2 * i] is
    // the left and out[2 * i + 1] the right of frame i.
    std::vector<int16_t> mix(int frames) { return audio_test_mix(frames); }
};

// Gives two samples a frame, so the byte count of a buffer made from it is size() * 2: 4800 frames
// are 9600 samples or 19200 bytes.
std::vector<int16_t> stereo_constant(int frames, int16_t left, int16_t right) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++) {
        s.push_back(left);
        s.push_back(right);
    }
    return s;
}

TEST_F(DirectSound, CreationTakesTheFormatAndSaysSo) {
    uint32_t b = 0;
    std::string log = test_capture_log([&] { b = create({1, 1, 22050, 8}, 4096); });
    dsound_buffer* p = buffer_of(b);
    char want[128];
    snprintf(want, sizeof want, "[xact] DirectSound buffer %x: tag 1, 1 ch, 22050 Hz, 8 bits, 4096 bytes\n", b);
    EXPECT_EQ(log, want);
    EXPECT_EQ(p->size, 4096u);
    EXPECT_EQ(p->frame_bytes, 1u);
    EXPECT_EQ(p->position, 0u);
    EXPECT_EQ(p->playing, 0);
    ASSERT_NE(p->voice, nullptr);
    EXPECT_EQ(p->voice->channels, 1);
    EXPECT_EQ(p->voice->rate, 22050u);
    EXPECT_FALSE(audio_voice_is_playing(p->voice));
    for (int i = 0; i < 4096; i++) ASSERT_EQ(p->memory[i], 0) << i;
    // The gains go by source channel, then by side: channel 0 to left and right, then channel 1 to
    // left and right. Mono sends its one channel to both sides.
    const float mono[4] = {1, 1, 0, 0};
    EXPECT_EQ(memcmp(p->gains, mono, sizeof mono), 0);

    // Without a description: 2 channels, 16 bits, 48000 Hz and no memory.
    uint32_t bare = 0;
    ASSERT_EQ(call(IDirectSound_CreateSoundBuffer, {ds, 0, addr(&bare), 0}), 0u);
    made.push_back(bare);
    EXPECT_EQ(buffer_of(bare)->frame_bytes, 4u);
    EXPECT_EQ(buffer_of(bare)->rate, 48000u);
    EXPECT_EQ(buffer_of(bare)->size, 0u);
    EXPECT_EQ(buffer_of(bare)->memory, nullptr);
    const float stereo[4] = {1, 0, 0, 1};
    EXPECT_EQ(memcmp(buffer_of(bare)->gains, stereo, sizeof stereo), 0);

    // The out pointer is the one argument that creation insists on; the null description just
    // above is accepted. DirectSoundCreate, by contrast, succeeds even with a null out pointer.
    EXPECT_EQ(call(IDirectSound_CreateSoundBuffer, {ds, 0, 0, 0}), XRESULT_INVALID_ARGUMENT);
    EXPECT_EQ(call(DirectSoundCreate, {0, 0, 0}), 0u);
}

TEST_F(DirectSound, ReleaseCountsDownAndStopsTheBufferAtZero) {
    const std::vector<int16_t> s = stereo_constant(4800, 1000, 1000);
    uint32_t b = filled({}, s.data(), (uint32_t)s.size() * 2);
    play(b, DSOUND_PLAY_LOOPING);
    EXPECT_EQ(mix(240)[100], 1000);
    buffer_of(b)->head.refs = 2;   // as if the game held it twice
    // Release returns the count that remains. At 1 the buffer keeps playing; going to 0 stops it.
    EXPECT_EQ(call(dsound_release, {b}), 1u);
    EXPECT_EQ(status(b), 5u);
    EXPECT_EQ(call(dsound_release, {b}), 0u);
    // The object stays readable after its count reaches 0, and this status call and the look at
    // refs below depend on that.
    EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(mix(240)[100], 0);
    // The count holds at 0. A further decrement would wrap the returned value to 0xFFFFFFFF.
    EXPECT_EQ(call(dsound_release, {b}), 0u);   // already at 0
    EXPECT_EQ(buffer_of(b)->head.refs, 0);
    EXPECT_EQ(call(dsound_release, {ds}), 0u);
    uint32_t not_ours = 0x1234;
    // An address that holds none of these objects gives 0, and so does a null one.
    EXPECT_EQ(call(dsound_release, {addr(&not_ours)}), 0u);
    EXPECT_EQ(call(dsound_release, {0}), 0u);
}

// Lock: where the regions lie and how long they are.
struct lock_case {
    const char* name;
    uint32_t position;     // set first (SetCurrentPosition)
    uint32_t offset, bytes, flags;
    bool second_pointers;  // both second out pointers given
    // What Lock should return: start1 counts from the buffer's memory. The second region needs no
    // start, because it begins at the memory's first byte whenever it has a length.
    uint32_t start1, bytes1, bytes2;
};

TEST_F(DirectSound, LockRegionsAndTheWrapSplit) {
    // The first region ends at the buffer's end and the rest wraps: 4096 - 3000 = 1096, then 4000
    // - 1096 = 2904. The write cursor is the position plus 1024, modulo the size: 3500 + 1024 -
    // 4096 = 428. From 2048 it is 3072, which leaves 1024 bytes before the end and 976 after. An
    // offset of 5000 becomes 904, and a request for 10000 bytes is cut to 4096, split as 4000 and
    // 96.
    const lock_case cases[] = {
        {"4000 at 3000 wraps", 0, 3000, 4000, 0, true, 3000, 1096, 2904},
        {"without second pointers only the first region", 0, 3000, 4000, 0, false, 3000, 1096, 0},
        {"flag bit 1: the whole buffer from 0", 0, 3000, 10, 2, true, 0, 4096, 0},
        {"flag bits 0 and 1: still the whole buffer", 2048, 3000, 10, 3, true, 0, 4096, 0},
        {"flag bit 0: at the write cursor", 3500, 0, 2000, 1, true, 428, 2000, 0},
        {"flag bit 0: wraps from the write cursor", 2048, 0, 2000, 1, true, 3072, 1024, 976},
        {"an offset past the end is taken modulo the size", 0, 5000, 100, 0, true, 904, 100, 0},
        {"at most the size", 0, 96, 10000, 0, true, 96, 4000, 96},
        {"nothing asked for", 0, 10, 0, 0, true, 10, 0, 0},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t b = create({}, 4096);
        ASSERT_EQ(call(IDirectSoundBuffer_SetCurrentPosition, {b, c.position}), 0u);
        uint32_t p1 = 0xDEAD, n1 = 0xDEAD, p2 = 0xDEAD, n2 = 0xDEAD;
        ASSERT_EQ(call(IDirectSoundBuffer_Lock, {b, c.offset, c.bytes, addr(&p1), addr(&n1),
                                                 c.second_pointers ? addr(&p2) : 0, c.second_pointers ? addr(&n2) : 0,
                                                 c.flags}),
                  0u);
        const uint32_t base = addr(buffer_of(b)->memory);
        EXPECT_EQ(p1, base + c.start1);
        EXPECT_EQ(n1, c.bytes1);
        if (c.second_pointers) {
            // Without a wrap the second pointer has to be 0 rather than the base, so that a game
            // testing the pointer does not write there.
            EXPECT_EQ(p2, c.bytes2 ? base : 0u);
            EXPECT_EQ(n2, c.bytes2);
        }
    }
}

TEST_F(DirectSound, LockRefusesWhatHasNoMemory) {
    // The sized buffer would accept a Lock, so the two cases that use it are refused for their
    // null out pointers alone.
    uint32_t sized = create({}, 4096), empty = create({}, 0);
    uint32_t p1, n1, p2, n2, not_ours = 0;
    const struct {
        const char* name;
        uint32_t buffer, out1, out_bytes1;
    } cases[] = {
        {"a buffer of size 0", empty, addr(&p1), addr(&n1)},
        {"no first pointer", sized, 0, addr(&n1)},
        {"no first byte count", sized, addr(&p1), 0},
        {"not a buffer", addr(&not_ours), addr(&p1), addr(&n1)},
        {"no buffer", 0, addr(&p1), addr(&n1)},
        {"the DirectSound object", ds, addr(&p1), addr(&n1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the call before has cleared them. They are expected to be
        // 0 even when the handle is no buffer at all.
        p2 = n2 = 0xDEAD;
        EXPECT_EQ(call(IDirectSoundBuffer_Lock, {c.buffer, 0, 16, c.out1, c.out_bytes1, addr(&p2), addr(&n2), 0}),
                  XRESULT_INVALID_ARGUMENT);
        EXPECT_EQ(p2, 0u);   // the second region is cleared first
        EXPECT_EQ(n2, 0u);
    }
}

TEST_F(DirectSound, EightBitMonoBelowTheMixRateIsResampledToBothSides) {
    // 0x80 is silence; b becomes (b - 128) * 256.
    const uint8_t bytes[] = {0x80, 0xC0, 0x40, 0x90, 0x80, 0x70, 0xA0, 0x60};
    const int16_t value[] = {0, 16384, -16384, 4096, 0, -4096, 8192, -8192};
    // 24000 Hz is half the rate of the mix, so each source frame gives two output frames: itself,
    // then the midpoint to the next one. Source frame i therefore begins at out[4 * i].
    uint32_t b = filled({1, 1, 24000, 8}, bytes, sizeof bytes);
    play(b, 0);
    std::vector<int16_t> out = mix(240);
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        // For i = 0 the midpoint is (0 + 16384) / 2 = 8192. The last sample has no successor and
        // is held, giving -8192 twice.
        const int16_t between = i < 7 ? (int16_t)((value[i] + value[i + 1]) / 2) : value[7];
        EXPECT_EQ(out[4 * i], value[i]);
        EXPECT_EQ(out[4 * i + 1], value[i]);
        EXPECT_EQ(out[4 * i + 2], between);
        EXPECT_EQ(out[4 * i + 3], between);
    }
    // Eight source frames make 16 output frames, or 32 samples; the rest of the block is silence.
    for (size_t i = 32; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;

    // A steady 0x80 has to come out as exact zeros, or a quiet 8-bit buffer would add an offset to
    // the mix. The loop is 4800 output frames long, so it is still in its first pass here.
    const std::vector<uint8_t> silence(2400, 0x80);
    uint32_t quiet = filled({1, 1, 24000, 8}, silence.data(), (uint32_t)silence.size());
    play(quiet, DSOUND_PLAY_LOOPING);
    out = mix(2400);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(status(quiet), 5u);
}

TEST_F(DirectSound, NonLoopingBufferPlaysOutToStatusZeroAndPositionZero) {
    std::vector<int16_t> ramp(1000);
    // Each sample is its frame number plus 1, so an output value tells which frame was heard, and
    // 0 can mean silence alone.
    for (int i = 0; i < 1000; i++) ramp[(size_t)i] = (int16_t)(i + 1);
    uint32_t b = filled({1, 1, 48000, 16}, ramp.data(), 2000);
    EXPECT_EQ(status(b), 0u);
    play(b, 0);
    EXPECT_EQ(status(b), 1u);
    std::vector<int16_t> out = mix(240);
    // The mixer pulled a block and one frame more: the play position runs
    // that far ahead, the write cursor 1024 bytes beyond it.
    EXPECT_EQ(positions(b), std::make_pair(482u, 1506u));
    out = mix(1000);
    // The first block took frames 0 to 239, so this one opens with 241 and has 760 frames left to
    // play.
    for (int i = 0; i < 760; i++) ASSERT_EQ(out[2 * i], 241 + i) << i;
    for (int i = 760; i < 1000; i++) ASSERT_EQ(out[2 * i], 0) << i;
    EXPECT_EQ(status(b), 0u);
    EXPECT_EQ(positions(b), std::make_pair(0u, 1024u));

    // Played out again, Play starts it from the beginning once more, even
    // when nothing asked for its status in between.
    play(b, 0);
    // 1240 frames run well past the 1000 of the buffer, so it ends inside the mixer, with no
    // handler called to notice it.
    mix(1240);
    play(b, 0);
    out = mix(1000);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(out[2 * i], i + 1) << i;
}

TEST_F(DirectSound, StopKeepsThePositionAndPlayGoesOnFromIt) {
    std::vector<int16_t> ramp(4000);
    for (int i = 0; i < 4000; i++) ramp[(size_t)i] = (int16_t)(i + 1);
    uint32_t b = filled({1, 1, 48000, 16}, ramp.data(), 8000);
    play(b, DSOUND_PLAY_LOOPING);
    mix(240);
    ASSERT_EQ(call(IDirectSoundBuffer_Stop, {b}), 0u);
    EXPECT_EQ(status(b), 0u);
    // Stop leaves the position where the mixer's reading had brought it, 241 frames in, although
    // 240 were heard.
    EXPECT_EQ(positions(b).first, 482u);
    EXPECT_EQ(mix(240)[0], 0);
    play(b, DSOUND_PLAY_LOOPING);
    EXPECT_EQ(status(b), 5u);
    // What the voice had buffered before the stop comes first.
    std::vector<int16_t> out = mix(240);
    // Value 241 is the frame that was read but not yet heard when Stop came. Starting afresh from
    // byte 482 would open with 242 and drop it.
    for (int i = 0; i < 240; i++) ASSERT_EQ(out[2 * i], 241 + i) << i;
}

TEST_F(DirectSound, LoopingReadsWholeFramesAndGoesOnFromZero) {
    // 10 bytes of 16-bit stereo hold two whole frames.
    const int16_t data[5] = {1, 2, 3, 4, 99};
    uint32_t b = filled({}, data, sizeof data);
    dsound_buffer* p = buffer_of(b);
    // Sets the flag directly and reads without Play, so the exact frame counts can be checked
    // without a voice pulling ahead. The test takes the audio lock itself, because it goes past
    // the handlers.
    p->play_flags = DSOUND_PLAY_LOOPING;
    int16_t out[10];
    audio_lock();
    // Five frames from a loop of two are frames 0, 1, 0, 1, 0, which leaves the position one frame
    // in, at byte 4. The stray 99 is half a frame and does not appear.
    EXPECT_EQ(dsound_buffer_read(p, out, 5), 5);
    audio_unlock();
    const int16_t want[10] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    EXPECT_EQ(p->position, 4u);
    p->play_flags = 0;
    audio_lock();
    // Without looping one whole frame is left after byte 4, then none. The position rests at 8,
    // the end of the last whole frame, not at the size of 10.
    EXPECT_EQ(dsound_buffer_read(p, out, 5), 1);
    EXPECT_EQ(dsound_buffer_read(p, out, 5), 0);
    audio_unlock();
    EXPECT_EQ(p->position, 8u);
}

TEST_F(DirectSound, FrequencyAndItsRestoringZero) {
    // A frequency of 0 goes back to the rate of the format, and a format that gives 0 itself
    // counts as 48000.
    const struct {
        uint32_t format_rate, frequency, voice_rate;
    } cases[] = {
        {22050, 44100, 44100}, {22050, 0, 22050}, {0, 0, 48000}, {48000, 12000, 12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format_rate);
        SCOPED_TRACE(c.frequency);
        uint32_t b = create({1, 1, c.format_rate, 16}, 64);
        // Moves the rate away first, so the cases with frequency 0 show a real return and not a
        // rate that was never changed.
        ASSERT_EQ(call(IDirectSoundBuffer_SetFrequency, {b, 30000}), 0u);
        ASSERT_EQ(call(IDirectSoundBuffer_SetFrequency, {b, c.frequency}), 0u);
        EXPECT_EQ(buffer_of(b)->voice->rate, c.voice_rate);
    }
    // A buffer at half its rate takes twice the frames to play out.
    const std::vector<int16_t> s(480, 1000);
    uint32_t b = filled({1, 1, 48000, 16}, s.data(), 960);
    ASSERT_EQ(call(IDirectSoundBuffer_SetFrequency, {b, 24000}), 0u);
    play(b, 0);
    std::vector<int16_t> out = mix(1200);
    // 480 frames at half the rate fill 960 output frames. Frame 958 carries the last source frame,
    // 479, and frame 960 is past the end.
    EXPECT_EQ(out[2 * 958], 1000);
    EXPECT_EQ(out[2 * 960], 0);
}

TEST_F(DirectSound, VolumeInHundredthsOfADecibel) {
    const std::vector<int16_t> s = stereo_constant(4800, 1000, 2000);
    uint32_t b = filled({}, s.data(), (uint32_t)s.size() * 2);
    play(b, DSOUND_PLAY_LOOPING);
    const struct {
        int32_t volume;
        int16_t left, right;
    } cases[] = {{-2000, 100, 200}, {0, 1000, 2000}, {600, 1000, 2000}, {-10000, 0, 0}, {-600, 501, 1002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        ASSERT_EQ(call(IDirectSoundBuffer_SetVolume, {b, (uint32_t)c.volume}), 0u);
        // The field keeps the number as the game gave it, so 600 is stored although it plays like
        // 0.
        EXPECT_EQ(buffer_of(b)->volume, c.volume);
        std::vector<int16_t> out = mix(240);
        EXPECT_EQ(out[200], c.left);
        EXPECT_EQ(out[201], c.right);
    }
}

// Mix bins: a stereo buffer of channel 0 = 1000 and channel 1 = 3000 (or a
// mono one of 1000), heard on the left and right.
struct bins_case {
    const char* name;
    uint16_t channels;
    std::vector<mix_bin> pairs;
    int16_t left, right;
    // The marker lets a case give a count that differs from its number of pairs, including 0.
    uint32_t count = 0xFFFFFFFF;   // the list's count; all the pairs unless given
};

TEST_F(DirectSound, MixBinRoutings) {
    const std::vector<mix_bin> nine_ignored_then_front_left = {{3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0},
                                                              {3, 0}, {3, 0}, {3, 0}, {0, 0}};
    // In a stereo buffer pair n routes channel n, and the contributions to a side add up: both
    // channels to the left give 1000 + 3000 = 4000. A list replaces the earlier routing, so with
    // one pair channel 1 is not heard at all. Bin 2 feeds both sides at 0.7071, making 3000 into
    // 2121, and -600 turns 3000 into 1504.
    const bins_case cases[] = {
        {"{0: 0, 1: 0}: channel 0 left, channel 1 right", 2, {{0, 0}, {1, 0}}, 1000, 3000},
        {"bin 2 alone: channel 0 at 0.7071 on both sides", 2, {{2, 0}}, 707, 707},
        {"{1: 0, 0: 0}: the channels swapped", 2, {{1, 0}, {0, 0}}, 3000, 1000},
        {"bins 4 and 5 as 0 and 1", 2, {{4, 0}, {5, 0}}, 1000, 3000},
        {"a volume per pair", 2, {{0, -2000}, {1, -600}}, 100, 1504},
        {"both channels to the left", 2, {{0, 0}, {0, 0}}, 4000, 0},
        {"bin 3 is ignored", 2, {{3, 0}, {1, 0}}, 0, 3000},
        {"channel 1 in bin 2", 2, {{7, 0}, {2, 0}}, 2121, 2121},
        {"only the first 8 pairs count", 2, nine_ignored_then_front_left, 0, 0},
        {"a mono buffer's pairs are all channel 0", 1, {{0, 0}, {1, -600}}, 1000, 501},
        {"a mono buffer in bin 2", 1, {{2, 0}}, 707, 707},
        {"count 0 leaves the gains", 2, {{1, 0}, {0, 0}}, 1000, 3000, 0},
        {"a count of 1 takes one pair", 2, {{1, 0}, {0, 0}}, 0, 1000, 1},
    };
    for (const bins_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> s = c.channels == 2 ? stereo_constant(4800, 1000, 3000) : std::vector<int16_t>(4800, 1000);
        uint32_t b = filled({1, c.channels, 48000, 16}, s.data(), (uint32_t)s.size() * 2);
        mix_bin_list list = {c.count == 0xFFFFFFFF ? (uint32_t)c.pairs.size() : c.count, addr(c.pairs.data())};
        ASSERT_EQ(call(dsound_buffer_set_mix_bins, {b, addr(&list)}), 0u);
        play(b, DSOUND_PLAY_LOOPING);
        std::vector<int16_t> out = mix(240);
        EXPECT_EQ(out[200], c.left);
        EXPECT_EQ(out[201], c.right);
        // Every playing buffer adds to the same mix, so this one has to stop before the next case
        // is measured.
        ASSERT_EQ(call(IDirectSoundBuffer_Stop, {b}), 0u);
    }

    // The description's list applies at creation; a null list or one with
    // no pairs changes nothing.
    mix_bin swap[2] = {{1, 0}, {0, 0}};
    mix_bin_list list = {2, addr(swap)};
    uint32_t b = create({}, 64, addr(&list));
    // Channel 0 goes to the right and channel 1 to the left, in the same order of gains as at
    // creation.
    const float swapped[4] = {0, 1, 1, 0};
    EXPECT_EQ(memcmp(buffer_of(b)->gains, swapped, sizeof swapped), 0);
    ASSERT_EQ(call(dsound_buffer_set_mix_bins, {b, 0}), 0u);
    mix_bin_list no_pairs = {2, 0};
    ASSERT_EQ(call(dsound_buffer_set_mix_bins, {b, addr(&no_pairs)}), 0u);
    EXPECT_EQ(memcmp(buffer_of(b)->gains, swapped, sizeof swapped), 0);
    // The voice has gains of its own, which have to agree with those of the buffer.
    EXPECT_EQ(memcmp(buffer_of(b)->voice->gains, swapped, sizeof swapped), 0);
}

TEST_F(DirectSound, UnsupportedFormatsAreSilentWhileEveryCallSucceeds) {
    const struct {
        format_spec format;
        const char* line;
        uint32_t channels;
    } cases[] = {
        {{2, 2, 48000, 16}, "format tag 2, 2 channels, 16 bits", 2},
        {{1, 3, 48000, 16}, "format tag 1, 3 channels, 16 bits", 2},
        {{1, 1, 48000, 24}, "format tag 1, 1 channels, 24 bits", 1},
        {{1, 0, 48000, 8}, "format tag 1, 0 channels, 8 bits", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t b = 0;
        std::string log = test_capture_log([&] { b = create(c.format, 4096); });
        EXPECT_NE(log.find(std::string("[audio] DirectSound buffer ") + c.line + " not supported (silent)\n"),
                  std::string::npos)
            << log;
        dsound_buffer* p = buffer_of(b);
        // A frame size of 0 marks a format that cannot be played. The memory is there all the
        // same, so Lock below still hands out its 100 bytes.
        EXPECT_EQ(p->frame_bytes, 0u);
        EXPECT_EQ(p->channels, c.channels);
        memset(p->memory, 0x55, 4096);   // whatever the game writes is not heard

        mix_bin front[2] = {{0, 0}, {1, 0}};
        mix_bin_list list = {2, addr(front)};
        uint32_t p1, n1, p2, n2, play_at, write_at, s;
        int16_t own[64] = {1000};
        EXPECT_EQ(call(IDirectSoundBuffer_SetVolume, {b, 0}), 0u);
        EXPECT_EQ(call(dsound_buffer_set_mix_bins, {b, addr(&list)}), 0u);
        EXPECT_EQ(call(IDirectSoundBuffer_SetFrequency, {b, 44100}), 0u);
        EXPECT_EQ(call(IDirectSoundBuffer_Lock, {b, 0, 100, addr(&p1), addr(&n1), addr(&p2), addr(&n2), 0}), 0u);
        EXPECT_EQ(n1, 100u);
        EXPECT_EQ(call(IDirectSoundBuffer_SetCurrentPosition, {b, 8}), 0u);
        EXPECT_EQ(call(IDirectSoundBuffer_Play, {b, 0, 0, DSOUND_PLAY_LOOPING}), 0u);
        EXPECT_EQ(call(IDirectSoundBuffer_GetCurrentPosition, {b, addr(&play_at), addr(&write_at)}), 0u);
        std::vector<int16_t> out = mix(480);
        for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(call(IDirectSoundBuffer_GetStatus, {b, addr(&s)}), 0u);
        EXPECT_EQ(s, 0u);   // the voice ended at once
        // New data does not make the format playable. The buffer points at own rather than at a
        // copy, so own has to outlive the playing; the Stop below comes before it goes out of
        // scope.
        EXPECT_EQ(call(IDirectSoundBuffer_SetBufferData, {b, addr(own), sizeof own}), 0u);
        EXPECT_EQ(call(IDirectSoundBuffer_Play, {b, 0, 0, 0}), 0u);
        out = mix(240);
        for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(call(IDirectSoundBuffer_Stop, {b}), 0u);
        EXPECT_EQ(call(dsound_release, {b}), 0u);
    }
}

TEST_F(DirectSound, SamplesThatCannotBeAllocatedLeaveASilentEmptyBuffer) {
    // rc starts at 1, so the 0 expected below must have come from the call.
    uint32_t rc = 1, b = 0;
    std::string log = test_capture_log([&] { b = create({}, 0xFFFFFFF0u, 0, &rc); });
    EXPECT_EQ(rc, 0u);
    ASSERT_NE(b, 0u);
    char want[160];
    snprintf(want, sizeof want, "[audio] DirectSound buffer %x: no memory for 4294967280 bytes of samples (silent)\n", b);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    snprintf(want, sizeof want, "[xact] DirectSound buffer %x: tag 1, 2 ch, 48000 Hz, 16 bits, 0 bytes\n", b);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_EQ(buffer_of(b)->size, 0u);
    EXPECT_EQ(buffer_of(b)->memory, nullptr);
    uint32_t p1, n1;
    EXPECT_EQ(call(IDirectSoundBuffer_Lock, {b, 0, 4096, addr(&p1), addr(&n1), 0, 0, 0}), XRESULT_INVALID_ARGUMENT);
    // Flag bit 1 asks for the whole buffer, and that is refused too when the whole is 0 bytes.
    EXPECT_EQ(call(IDirectSoundBuffer_Lock, {b, 0, 0, addr(&p1), addr(&n1), 0, 0, 2}), XRESULT_INVALID_ARGUMENT);
    // With size 0 there is nothing to take the position modulo; it stays 0, and the write cursor
    // also reads 0 instead of 1024.
    EXPECT_EQ(call(IDirectSoundBuffer_SetCurrentPosition, {b, 4000}), 0u);
    EXPECT_EQ(positions(b), std::make_pair(0u, 0u));
    play(b, DSOUND_PLAY_LOOPING);
    std::vector<int16_t> out = mix(240);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(status(b), 0u);
}

TEST_F(DirectSound, BufferDataAndPositions) {
    uint32_t b = create({}, 4000);
    // Positions wrap at the 4000 bytes and round down to a 4-byte frame: 1001 becomes 1000, and
    // 7999 becomes 3999, then 3996. The write cursor wraps as well: 3996 + 1024 - 4000 = 1020.
    const struct {
        uint32_t set, play, write;
    } moves[] = {{1001, 1000, 2024}, {3500, 3500, 524}, {4001, 0, 1024}, {7999, 3996, 1020}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.set);
        ASSERT_EQ(call(IDirectSoundBuffer_SetCurrentPosition, {b, m.set}), 0u);
        EXPECT_EQ(positions(b), std::make_pair(m.play, m.write));
    }
    uint32_t play_at = 0xDEAD;
    EXPECT_EQ(call(IDirectSoundBuffer_GetCurrentPosition, {b, addr(&play_at), 0}), 0u);
    EXPECT_EQ(play_at, 3996u);
    uint32_t not_ours = 0, write_at = 0xDEAD;
    play_at = 0xDEAD;
    // A handle that is no buffer still gives success, with both cursors set to 0, so the caller
    // does not read stale values.
    EXPECT_EQ(call(IDirectSoundBuffer_GetCurrentPosition, {addr(&not_ours), addr(&play_at), addr(&write_at)}), 0u);
    EXPECT_EQ(play_at, 0u);
    EXPECT_EQ(write_at, 0u);

    // The game's own memory, heard at once while the buffer plays.
    const std::vector<int16_t> before = stereo_constant(960, 500, 500), after = stereo_constant(480, 1200, 1300);
    memcpy(buffer_of(b)->memory, before.data(), 3840);
    // The moves above left the position at 3996, the last frame, so it is put back to 0 before
    // playing.
    ASSERT_EQ(call(IDirectSoundBuffer_SetCurrentPosition, {b, 0}), 0u);
    play(b, DSOUND_PLAY_LOOPING);
    EXPECT_EQ(mix(240)[100], 500);
    ASSERT_EQ(call(IDirectSoundBuffer_SetBufferData, {b, addr(after.data()), 1920}), 0u);
    EXPECT_EQ(buffer_of(b)->memory, (const uint8_t*)after.data());
    EXPECT_EQ(buffer_of(b)->size, 1920u);
    std::vector<int16_t> out = mix(960);
    // The new data is heard from the first frame on. Unlike after Stop and Play, what the voice
    // had buffered from the old memory is not played.
    EXPECT_EQ(out[0], 1200);
    EXPECT_EQ(out[1], 1300);
    // Frame 700 is frame 220 of the second pass.
    EXPECT_EQ(out[2 * 700 + 1], 1300);   // looping over its 480 frames
    uint32_t p1 = 0, n1 = 0;
    ASSERT_EQ(call(IDirectSoundBuffer_Lock, {b, 0, 0, addr(&p1), addr(&n1), 0, 0, 2}), 0u);
    EXPECT_EQ(p1, addr(after.data()));
    EXPECT_EQ(n1, 1920u);

    // No memory, or memory that cannot be read: size 0, silent.
    void* hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    std::string log = test_capture_log([&] { call(IDirectSoundBuffer_SetBufferData, {b, addr(hole), 4096}); });
    char want[128];
    snprintf(want, sizeof want, "[audio] DirectSound buffer %x: data at %08x (4096 bytes) cannot be read (silent)\n",
             b, addr(hole));
    EXPECT_EQ(log, want);
    EXPECT_EQ(buffer_of(b)->size, 0u);
    EXPECT_EQ(buffer_of(b)->memory, nullptr);
    EXPECT_EQ(mix(240)[100], 0);
    munmap(hole, 4096);
    // Good data goes in first, so the size of 0 below comes from the null address and not from the
    // unreadable page before it.
    ASSERT_EQ(call(IDirectSoundBuffer_SetBufferData, {b, addr(after.data()), 1920}), 0u);
    ASSERT_EQ(call(IDirectSoundBuffer_SetBufferData, {b, 0, 1920}), 0u);
    EXPECT_EQ(buffer_of(b)->size, 0u);
    EXPECT_EQ(call(IDirectSoundBuffer_Lock, {b, 0, 16, addr(&p1), addr(&n1), 0, 0, 0}), XRESULT_INVALID_ARGUMENT);
}

}  // namespace
