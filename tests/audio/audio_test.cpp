// The mixer, the gains, the WAV dump and the output's start and stop.
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/gain.h"
#include "audio/mixer.h"
#include "audio/output.h"
#include "audio/wav_dump.h"
#include "core/host.h"
#include "core/log.h"
#include "audio_test_mix.h"
#include "test_support.h"

namespace {

// A source of `frames` frames whose sample c of frame i is value(i, c);
// it may claim more frames than it was asked for.
struct test_source {
    int channels = 1;
    int frames = 1 << 30;
    int delivered = 0;
    int overclaim = 0;
    int16_t (*value)(int frame, int channel) = 0;
    int calls = 0;
};

int test_pull(void* user, int16_t* dst, int frames) {
    test_source* s = (test_source*)user;
    s->calls++;
    int n = s->frames - s->delivered;
    if (n > frames) n = frames;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < s->channels; c++) dst[i * s->channels + c] = s->value(s->delivered + i, c);
    s->delivered += n;
    return n > 0 ? n + s->overclaim : 0;
}

int16_t ramp(int frame, int) { return (int16_t)frame; }

struct temp_dir {
    std::string path;
    temp_dir() {
        char t[] = "/tmp/movra-audio-XXXXXX";
        path = mkdtemp(t);
    }
    ~temp_dir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
};

int16_t le16(const std::string& s, size_t at) { return (int16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8); }

uint32_t le32(const std::string& s, size_t at) {
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

// The log's lines while it lives, through the log file's descriptor.
struct log_capture {
    std::string path;
    int saved, fd;
    explicit log_capture(const std::string& dir) : path(dir + "/log.txt") {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        saved = log_file_handle;
        log_file_handle = fd;
    }
    std::string text() { return test_read_file(path); }
    ~log_capture() {
        log_file_handle = saved;
        close(fd);
    }
};

class Mixer : public ::testing::Test {
  protected:
    std::vector<audio_voice*> voices;
    void SetUp() override { audio_limiter_set_gain(1.0f); }
    void TearDown() override {
        for (audio_voice* v : voices) audio_voice_destroy(v);
    }
    audio_voice* play(test_source* s, uint32_t rate) {
        audio_voice* v = audio_voice_create(s->channels, rate, test_pull, s);
        voices.push_back(v);
        audio_voice_set_playing(v, 1);
        return v;
    }
    std::vector<int16_t> mix(int frames) { return audio_test_mix(frames); }
};

TEST_F(Mixer, NewVoice) {
    struct {
        int channels_asked, channels;
        uint32_t rate_asked, rate;
        float gains[4];
    } cases[] = {
        {1, 1, 0, 48000, {1, 1, 0, 0}},
        {2, 2, 22050, 22050, {1, 0, 0, 1}},
        {3, 1, 44100, 44100, {1, 1, 0, 0}},   // anything but 2 is mono
        {0, 1, 8000, 8000, {1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        audio_voice* v = audio_voice_create(c.channels_asked, c.rate_asked, test_pull, 0);
        ASSERT_TRUE(v);
        voices.push_back(v);
        EXPECT_EQ(v->channels, c.channels);
        EXPECT_EQ(v->rate, c.rate);
        for (int k = 0; k < 4; k++) EXPECT_EQ(v->gains[k], c.gains[k]) << k;
        EXPECT_EQ(v->volume, 1.0f);
        EXPECT_FALSE(audio_voice_is_playing(v));
        audio_voice_set_rate(v, 0);
        EXPECT_EQ(v->rate, c.rate);   // 0 keeps the rate
    }
    audio_voice_destroy(0);
}

// A ramp source at several rates, over three blocks and an odd tail: the
// output follows the source at the step rate/48000 (at most 8), with linear
// interpolation in between and halves rounded to even.
TEST_F(Mixer, ResamplingStep) {
    struct {
        uint32_t rate;
        double step;
    } cases[] = {{0, 1}, {48000, 1}, {96000, 2}, {24000, 0.5}, {12000, 0.25}, {384000, 8}, {384001, 8}, {4000000, 8}};
    for (const auto& c : cases) {
        test_source s;
        s.value = ramp;
        audio_voice* v = play(&s, c.rate);
        std::vector<int16_t> out = mix(3 * 240 + 17);
        for (int i = 0; i < 3 * 240 + 17; i++) {
            int16_t want = (int16_t)nearbyint(i * c.step);
            ASSERT_EQ(out[2 * i], want) << "rate " << c.rate << " frame " << i;
            ASSERT_EQ(out[2 * i + 1], want) << "rate " << c.rate << " frame " << i;
        }
        EXPECT_TRUE(audio_voice_is_playing(v));
        EXPECT_LT(v->position, 7);
        audio_voice_set_playing(v, 0);
    }
}

TEST_F(Mixer, RateChangeKeepsItsPlace) {
    test_source s;
    s.value = ramp;
    audio_voice* v = play(&s, 48000);
    std::vector<int16_t> a = mix(240);
    audio_voice_set_rate(v, 96000);
    std::vector<int16_t> b = mix(240);
    EXPECT_EQ(a[2 * 239], 239);
    for (int i = 0; i < 240; i++) ASSERT_EQ(b[2 * i], 240 + 2 * i) << i;
}

// A source that ends: its voice plays what it buffered and stops within the
// block in which it ran dry; starting it again clears the end.
TEST_F(Mixer, SourceEnd) {
    struct {
        int frames;        // the source's length
        int blocks;        // blocks mixed
        int last_playing;  // after which block the voice still played
    } cases[] = {{0, 1, -1}, {100, 1, -1}, {300, 2, 0}, {481, 3, 1}, {482, 3, 1}, {721, 3, 2}};
    for (const auto& c : cases) {
        test_source s;
        s.frames = c.frames;
        s.value = [](int i, int) { return (int16_t)(i + 1); };
        audio_voice* v = play(&s, 0);
        std::vector<int16_t> out;
        for (int b = 0; b < c.blocks; b++) {
            std::vector<int16_t> o = mix(240);
            out.insert(out.end(), o.begin(), o.end());
            EXPECT_EQ(audio_voice_is_playing(v) != 0, b <= c.last_playing) << c.frames << " block " << b;
        }
        for (int i = 0; i < 240 * c.blocks; i++) ASSERT_EQ(out[2 * i], i < c.frames ? i + 1 : 0) << c.frames << " " << i;
        if (c.frames == 0) {
            EXPECT_TRUE(v->source_ended);
            audio_voice_set_playing(v, 1);
            EXPECT_FALSE(v->source_ended);
            audio_voice_set_playing(v, 0);
        }
    }
}

TEST_F(Mixer, ResetDropsTheBuffer) {
    test_source s;
    s.value = ramp;
    audio_voice* v = play(&s, 24000);
    mix(240);
    EXPECT_GT(v->buffered, 0);
    audio_voice_reset(v);
    EXPECT_EQ(v->buffered, 0);
    EXPECT_EQ(v->position, 0);
    std::vector<int16_t> out = mix(1);
    EXPECT_EQ(out[0], s.delivered - 2);   // the first of the frames pulled after the reset
}

// A callback that reports more frames than it was asked for is held to what
// was asked: the buffer never overflows and the stream stays in order.
TEST_F(Mixer, CallbackClaimingTooMuch) {
    for (uint32_t rate : {48000u, 384000u}) {
        test_source s;
        s.value = [](int i, int c) { return (int16_t)((i % 4000) * (c ? -1 : 1)); };
        s.channels = 2;
        s.overclaim = 5000;
        audio_voice* v = play(&s, rate);
        double step = rate / 48000.0;
        for (int b = 0; b < 4; b++) {
            std::vector<int16_t> out = mix(240);
            for (int i = 0; i < 240; i++) {
                int frame = (int)((b * 240 + i) * step);
                ASSERT_EQ(out[2 * i], frame % 4000) << rate << " " << b << " " << i;
                ASSERT_EQ(out[2 * i + 1], -(frame % 4000)) << rate << " " << b << " " << i;
            }
            EXPECT_LE(v->buffered, AUDIO_VOICE_BUFFER_FRAMES);
        }
        audio_voice_set_playing(v, 0);
    }
}

TEST_F(Mixer, Gains) {
    struct {
        int channels;
        bool set;
        float gains[4];
        float volume;
        int16_t left, right;
    } cases[] = {
        {1, false, {}, 1, 1000, 1000},                  // mono: both sides alike
        {2, false, {}, 1, 1000, 2000},                  // stereo: channel 0 left, 1 right
        {2, true, {0.5f, 0.25f, 0.25f, 0.5f}, 1, 1000, 1250},
        {2, true, {0, 1, 1, 0}, 1, 2000, 1000},         // swapped
        {1, true, {0.5f, 0, 0, 0}, 1, 500, 0},
        {2, false, {}, 0.5f, 500, 1000},
        {1, true, {2, 3, 0, 0}, 0.25f, 500, 750},
    };
    for (const auto& c : cases) {
        test_source s;
        s.channels = c.channels;
        s.value = [](int, int ch) { return (int16_t)(ch ? 2000 : 1000); };
        audio_voice* v = play(&s, 0);
        if (c.set) audio_voice_set_gains(v, c.gains[0], c.gains[1], c.gains[2], c.gains[3]);
        audio_voice_set_volume(v, c.volume);
        std::vector<int16_t> out = mix(240);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.right);
        EXPECT_EQ(out[478], c.left);
        EXPECT_EQ(out[479], c.right);
        audio_voice_set_playing(v, 0);
    }
}

TEST_F(Mixer, VoicesAddUpAndStoppedOnesAreSilent) {
    test_source a, b, c;
    a.value = [](int, int) { return (int16_t)100; };
    b.value = [](int, int) { return (int16_t)-30; };
    c.value = [](int, int) { return (int16_t)7; };
    play(&a, 0);
    play(&b, 0);
    audio_voice* vc = play(&c, 0);
    audio_voice_set_playing(vc, 0);
    std::vector<int16_t> out = mix(240);
    EXPECT_EQ(out[0], 70);
    EXPECT_EQ(out[479], 70);
    EXPECT_EQ(c.calls, 0);
}

TEST_F(Mixer, RoundsHalfToEven) {
    struct {
        int16_t sample;
        int16_t out;
    } cases[] = {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {-1, 0}, {-3, -2}, {-5, -2}, {-7, -4}, {2, 1}};
    for (const auto& c : cases) {
        static int16_t value;
        value = c.sample;
        test_source s;
        s.value = [](int, int) { return value; };
        audio_voice* v = play(&s, 0);
        audio_voice_set_volume(v, 0.5f);
        std::vector<int16_t> out = mix(240);
        EXPECT_EQ(out[0], c.out) << c.sample;
        EXPECT_EQ(out[479], c.out) << c.sample;
        audio_voice_set_playing(v, 0);
    }
}

// Two full-scale voices: the first block is held at 32000 from its first
// sample; quieter blocks then recover by 1 % of the distance to 1 per block
// (the whole curve is checked against a model by test_audio.py).
TEST_F(Mixer, Limiter) {
    static int16_t level;
    level = 32767;
    test_source a, b;
    a.value = b.value = [](int, int) { return level; };
    audio_voice* va = play(&a, 0);
    audio_voice* vb = play(&b, 0);
    std::vector<int16_t> out = mix(240);
    EXPECT_EQ(out[0], 32000);
    EXPECT_EQ(out[1], 32000);
    EXPECT_EQ(out[479], 32000);
    float g = audio_limiter_gain_value();
    EXPECT_FLOAT_EQ(g, 32000.0f / 65534.0f);
    level = 8000;
    audio_voice_reset(va);
    audio_voice_reset(vb);
    for (int k = 1; k <= 3; k++) {
        out = mix(240);
        float want = 1 - (1 - 32000.0f / 65534.0f) * powf(0.99f, (float)k);
        EXPECT_NEAR(audio_limiter_gain_value(), want, 1e-5) << k;
        EXPECT_EQ(out[479], (int16_t)lrintf(16000 * audio_limiter_gain_value()));
    }
    // Quiet blocks never lift the gain past 1.
    audio_limiter_set_gain(1.0f);
    mix(240);
    EXPECT_EQ(audio_limiter_gain_value(), 1.0f);
}

TEST(AudioGain, VolumeToGain) {
    struct {
        int32_t volume;
        float gain;
    } cases[] = {{0, 1}, {300, 1}, {-2000, 0.1f}, {-4000, 0.01f}, {-600, 0.5011872f}, {-9999, 1.0011513e-5f},
                 {-10000, 0}, {-20000, 0}};
    for (const auto& c : cases) EXPECT_NEAR(audio_volume_to_gain(c.volume), c.gain, c.gain * 1e-5f) << c.volume;
    EXPECT_EQ(audio_volume_to_gain(-10000), 0.0f);
}

TEST(AudioGain, DistanceGain) {
    struct {
        float d, min, max, rolloff, gain;
    } cases[] = {
        {10, 1, 100, 1, 0.1f},     // 1 / (9 + 1)
        {200, 1, 100, 1, 0.01f},   // held at the maximum distance
        {10, 1, 100, 2, 1 / 19.0f},
        {10, 1, 0.5f, 1, 0.1f},    // a maximum below the minimum is no limit
        {1, 1, 100, 1, 1},         // not beyond the minimum
        {0.5f, 1, 100, 1, 1},
        {10, 0, 100, 1, 1},
        {10, 1, 100, 0, 1},
        {10, 2, 10, 1, 0.2f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(audio_distance_gain(c.d, c.min, c.max, c.rolloff), c.gain) << c.d << " " << c.min;
}

TEST(AudioGain, PanGains) {
    const float origin[3] = {0, 0, 0}, front[3] = {0, 0, 1}, top[3] = {0, 1, 0};
    struct {
        float source[3];
        float min;
        float left, right;
    } cases[] = {
        {{10, 0, 0}, 1, sqrtf(0.1f), sqrtf(0.9f)},        // top x front points to +x
        {{-10, 0, 0}, 1, sqrtf(0.9f), sqrtf(0.1f)},
        {{0, 0, 10}, 1, sqrtf(0.5f), sqrtf(0.5f)},
        {{10, 0, 10}, 1, sqrtf(0.5f - 0.4f * sqrtf(0.5f)), sqrtf(0.5f + 0.4f * sqrtf(0.5f))},
        {{0.5f, 0, 0}, 1, sqrtf(0.3f), sqrtf(0.7f)},      // inside the minimum: half the pan
        {{0.5f, 0, 0}, 0, sqrtf(0.1f), sqrtf(0.9f)},
        {{0, 0, 0}, 1, 0.70710677f, 0.70710677f},          // at the listener
    };
    for (const auto& c : cases) {
        float l = -1, r = -1;
        audio_pan_gains(origin, front, top, c.source, c.min, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-6f) << c.source[0] << "," << c.source[2];
        EXPECT_NEAR(r, c.right, 1e-6f) << c.source[0] << "," << c.source[2];
    }
    // Front and top in one line: no side to pan to.
    const float src[3] = {5, 0, 0};
    float l, r;
    audio_pan_gains(origin, front, front, src, 1, &l, &r);
    EXPECT_EQ(l, 0.70710677f);
    EXPECT_EQ(r, 0.70710677f);
}

TEST(AudioGain, Sfx3dVolume) {
    audio_set_sfx_3d_volume(0);
    EXPECT_FLOAT_EQ(audio_sfx_3d_gain(), 1);
    audio_set_sfx_3d_volume(-20);
    EXPECT_FLOAT_EQ(audio_sfx_3d_gain(), 0.1f);
    audio_set_sfx_3d_volume(6);
    EXPECT_NEAR(audio_sfx_3d_gain(), 1.9952623f, 1e-6f);
    audio_set_sfx_3d_volume(0);
}

TEST(AudioOutput, FramesDue) {
    struct {
        uint64_t ns, frames;
    } cases[] = {
        {0, 0},
        {20833, 0},
        {20834, 1},
        {5000000, 240},
        {1000000000, 48000},
        {400ull * 3600 * 1000000000, 400ull * 3600 * 48000},   // past where ns * 48000 overflows
        {UINT64_MAX, 885443715538058ull},   // floor((2^64 - 1) * 48000 / 10^9)
    };
    for (const auto& c : cases) EXPECT_EQ(audio_frames_due(c.ns), c.frames) << c.ns;
}

// The SDL device plays only with two periods queued, and waits for them
// again once it ran dry.
TEST(AudioOutput, SdlCushion) {
    const uint32_t block = 960, cushion = AUDIO_SDL_CUSHION;
    EXPECT_EQ(cushion, 8192u);
    const struct {
        int playing;
        uint32_t before, after;
        int plays;
    } cases[] = {
        {0, 0, block, 0},                           // the first block
        {0, cushion - block - 1, cushion - 1, 0},   // a byte short
        {0, cushion - block, cushion, 1},           // the cushion
        {0, 28800, 28800, 1},                       // full: the block was dropped, the device plays
        {1, 1, 1 + block, 1},                       // low but not dry
        {1, cushion, cushion + block, 1},
        {1, 0, block, 0},                           // it ran dry
        {1, 0, 0, 0},                               // dry, and the block not queued
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_sdl_should_play(c.playing, c.before, c.after), c.plays)
            << c.playing << " " << c.before << " " << c.after;
}

TEST(AudioWav, Header) {
    temp_dir t;
    struct {
        int channels;
        uint32_t rate;
        const char* bytes;
    } cases[] = {
        {2, 48000, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0data\0\0\0\0"},
        {1, 22050, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0data\0\0\0\0"},
    };
    for (const auto& c : cases) {
        std::string path = t.path + "/h.wav";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(audio_wav_write_header(fd, c.channels, c.rate), 0);
        EXPECT_EQ(test_read_file(path), std::string(c.bytes, 44));
        ASSERT_EQ(write(fd, "abcd", 4), 4);
        ASSERT_EQ(audio_wav_patch_sizes(fd, 4), 0);
        ASSERT_EQ(write(fd, "efgh", 4), 4);   // the position was left where it was
        std::string s = test_read_file(path);
        ASSERT_EQ(s.size(), 52u);
        EXPECT_EQ(le32(s, 4), 40u);
        EXPECT_EQ(le32(s, 40), 4u);
        EXPECT_EQ(s.substr(44), "abcdefgh");
        close(fd);
    }
}

// The header is brought up to date once a second's worth has been added,
// and at the end.
class Dump : public ::testing::Test {
  protected:
    temp_dir t;
    log_capture log{t.path};
    std::string path = t.path + "/m.wav";
    audio_dump d;
    std::string opened() { return "[audio] dumping the mix to " + path + "\n"; }
};

TEST_F(Dump, Sizes) {
    ASSERT_EQ(audio_dump_open(&d, path.c_str()), 0);
    int16_t block[480] = {1, -1};
    for (int i = 0; i < 199; i++) audio_dump_write(&d, block, sizeof block);
    std::string s = test_read_file(path);
    EXPECT_EQ(s.size(), 44u + 199 * 960);
    EXPECT_EQ(le32(s, 40), 0u);
    audio_dump_write(&d, block, sizeof block);   // 48000 frames
    s = test_read_file(path);
    EXPECT_EQ(le32(s, 4), 36u + 192000);
    EXPECT_EQ(le32(s, 40), 192000u);
    audio_dump_write(&d, block, sizeof block);
    audio_dump_close(&d);
    EXPECT_EQ(d.fd, -1);
    s = test_read_file(path);
    EXPECT_EQ(s.size(), 44u + 201 * 960);
    EXPECT_EQ(le32(s, 4), 36u + 201 * 960);
    EXPECT_EQ(le32(s, 40), 201u * 960);
    EXPECT_EQ(log.text(), opened() + "[audio] dump: 48240 frames (1.0 s)\n");
    audio_dump_close(&d);   // once only
    audio_dump_write(&d, block, sizeof block);
    EXPECT_EQ(test_read_file(path).size(), 44u + 201 * 960);
}

TEST_F(Dump, CannotOpen) {
    path = t.path + "/no/such/m.wav";
    EXPECT_EQ(audio_dump_open(&d, path.c_str()), -1);
    EXPECT_EQ(d.fd, -1);
    EXPECT_EQ(log.text(), path + ": No such file or directory\n");
}

// A WAV file's sizes are 32-bit: the block that would pass that ends the
// dump, whose header then still tells the truth about what it holds.
TEST(AudioWav, DumpEndsAt4GiB) {
    temp_dir t;
    struct {
        uint32_t bytes_before;
        bool written;
    } cases[] = {{0xFFFFFFFFu - 36 - 960, true}, {0xFFFFFFFFu - 36 - 959, false}, {0xFFFFFFF0u, false}};
    for (const auto& c : cases) {
        log_capture log(t.path);
        std::string path = t.path + "/big.wav";
        audio_dump d;
        ASSERT_EQ(audio_dump_open(&d, path.c_str()), 0);
        d.bytes = d.bytes_patched = c.bytes_before;
        int16_t block[480] = {};
        audio_dump_write(&d, block, sizeof block);
        std::string s = test_read_file(path);
        if (c.written) {
            EXPECT_GE(d.fd, 0);
            EXPECT_EQ(s.size(), 44u + 960);
            EXPECT_EQ(d.bytes, c.bytes_before + 960);
            audio_dump_close(&d);
            EXPECT_EQ(le32(test_read_file(path), 4), 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(d.fd, -1);
        EXPECT_EQ(s.size(), 44u);
        EXPECT_EQ(le32(s, 40), c.bytes_before);
        EXPECT_EQ(le32(s, 4), c.bytes_before + 36);   // no wrap past 2^32
        char line[200];
        snprintf(line, sizeof line, "[audio] dump: %u frames (%.1f s)\n", c.bytes_before / 4,
                 c.bytes_before / 4 / 48000.0);
        EXPECT_EQ(log.text(), "[audio] dumping the mix to " + path + "\n[audio] dump " + path +
                                  ": a WAV file holds at most 4 GiB; the dump ends here\n" + line);
    }
}

// A write that comes short ends the dump on the last whole block, with the
// header saying so.
TEST_F(Dump, ShortWriteEndsIt) {
    ASSERT_EQ(audio_dump_open(&d, path.c_str()), 0);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 44 + 2 * 960 + 100;
    void (*old)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int16_t block[480] = {5};
    for (int i = 0; i < 4; i++) audio_dump_write(&d, block, sizeof block);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_EQ(d.fd, -1);
    std::string s = test_read_file(path);
    EXPECT_EQ(s.size(), 44u + 2 * 960);
    EXPECT_EQ(le32(s, 4), 36u + 2 * 960);
    EXPECT_EQ(le32(s, 40), 2u * 960);
    EXPECT_EQ(log.text(), opened() + "[audio] dump " + path +
                              ": write failed (File too large); the dump ends here\n"
                              "[audio] dump: 480 frames (0.0 s)\n");
}

TEST(AudioHeartbeat, NeedsItsDeviceMemory) {
    temp_dir t;
    log_capture log(t.path);
    EXPECT_EQ(audio_start_apu_heartbeat(), -1);
    EXPECT_EQ(log.text(), "[audio] no APU heartbeat: no device memory at fe820010\n");
}

int16_t sine_1k(int frame, int) { return (int16_t)lrint(8000 * sin(2 * M_PI * 1000 * frame / 48000.0)); }

// The one start of this process: the null output mixes into the dump on its
// own clock, a voice is heard in it, and the stop leaves a consistent file.
TEST(AudioOutput, NullOutputWithDump) {
    temp_dir t;
    log_capture log(t.path);
    std::string path = t.path + "/m.wav";
    EXPECT_FALSE(audio_is_started());
    test_source s;
    s.value = sine_1k;
    audio_voice* v = audio_voice_create(1, 0, test_pull, &s);
    audio_voice_set_playing(v, 1);
    EXPECT_STREQ(audio_output_start("null", path.c_str()), "null");
    EXPECT_TRUE(audio_is_started());
    EXPECT_STREQ(audio_output_start("sdl", 0), "null");   // once only
    usleep(200000);
    EXPECT_GT(audio_frames_mixed(), 0u);
    audio_output_stop();
    EXPECT_FALSE(audio_is_started());
    uint64_t frames = audio_frames_mixed();
    EXPECT_EQ(frames % 240, 0u);
    audio_output_stop();   // once only
    audio_voice_destroy(v);

    std::string wav = test_read_file(path);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.size(), 44 + 4 * frames);
    EXPECT_EQ(le32(wav, 40), 4 * frames);
    EXPECT_EQ(le32(wav, 4), 36 + 4 * frames);
    int peak = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) peak = std::max(peak, abs(le16(wav, i)));
    EXPECT_EQ(peak, 8000);
    char line[100];
    snprintf(line, sizeof line, "[audio] dump: %u frames (%.1f s)\n", (unsigned)frames, frames / 48000.0);
    EXPECT_EQ(log.text(), "[audio] dumping the mix to " + path + "\n" + line);
}

}  // namespace
