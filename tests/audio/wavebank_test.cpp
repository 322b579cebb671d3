// Wave banks, the wave reader and the Xbox ADPCM decoder.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/adpcm.h"
#include "audio/mixer.h"
#include "audio/wave_reader.h"
#include "audio/wavebank.h"
#include "xact_banks.h"

namespace {

struct parsed {
    xact_wave_bank bank;
    size_t needed = 12345;
    char error[160] = "untouched";
    int rc;
    parsed(const std::vector<uint8_t>& image, size_t size) {
        rc = xact_parse_wave_bank(image.data(), size, &bank, &needed, error, sizeof error);
    }
    explicit parsed(const std::vector<uint8_t>& image) : parsed(image, image.size()) {}
    ~parsed() { xact_free_wave_bank(&bank); }
};

struct temp_file {
    std::string path;
    int fd;
    temp_file() {
        char t[] = "/tmp/movra-wavebank-XXXXXX";
        fd = mkstemp(t);
        path = t;
    }
    void write_at(const std::vector<uint8_t>& bytes, off_t offset) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), (ssize_t)bytes.size());
    }
    ~temp_file() {
        close(fd);
        unlink(path.c_str());
    }
};

}  // namespace

TEST(WaveBank, ParseTable) {
    bank_image base;
    base.waves = {{format_word(0, 1, 22050, true), 0, 100, 0, 0}};
    const std::vector<uint8_t> good = base.build();
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> v = good;
        put32(v, at, value);
        return v;
    };
    std::vector<uint8_t> no_magic = good;
    no_magic[3] = 'X';
    bank_image wide;   // a bank block at the last offset allowed, past the table
    wide.block = 4096;
    wide.waves = base.waves;
    struct {
        const char* what;
        std::vector<uint8_t> image;
        size_t size;
        int rc;
        const char* error;
        size_t needed;
    } cases[] = {
        {"good", good, good.size(), 0, "untouched", 104},
        {"version 3", with(4, 3), good.size(), 0, "untouched", 104},
        {"39 bytes", good, 39, -1, "not a wave bank (no WBND)", 80},
        {"no magic", no_magic, good.size(), -1, "not a wave bank (no WBND)", 80},
        {"version 4", with(4, 4), good.size(), -1, "unsupported wave bank version 4", 80},
        {"version 1", with(4, 1), good.size(), -1, "unsupported wave bank version 1", 80},
        {"block at 39", with(8, 39), good.size(), -1, "bad wave bank segments", 80},
        {"block at 4097", with(8, 4097), good.size(), -1, "bad wave bank segments", 80},
        {"table at 0x100001", with(16, 0x100001), good.size(), -1, "bad wave bank segments", 80},
        {"table of 0x1000001", with(20, 0x1000001), good.size(), -1, "bad wave bank segments", 80},
        {"cut inside the entry table", good, 103, -1, "wave bank header truncated (103 of 104 bytes)", 104},
        {"cut inside the bank block", wide.build(), 4100, -1, "wave bank header truncated (4100 of 4136 bytes)",
         4136},
        {"block at 4096", wide.build(), 4136, 0, "untouched", 4136},
        {"stride 20", with(40 + 24, 20), good.size(), -1, "bad wave bank entry table", 104},
        {"table too small for its entries", with(40 + 4, 2), good.size(), -1, "bad wave bank entry table", 104},
        {"count x stride past 32 bits", with(40 + 4, 0x80000000u), good.size(), -1, "bad wave bank entry table", 104},
    };
    for (auto& c : cases) {
        parsed p(c.image, c.size);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        EXPECT_STREQ(p.error, c.error) << c.what;
        EXPECT_EQ(p.needed, c.needed) << c.what;
        EXPECT_EQ(p.bank.fd, -1) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(p.bank.entry_count, 1) << c.what;
            EXPECT_STREQ(p.bank.name, "TestBank") << c.what;
        } else {
            EXPECT_EQ(p.bank.entry_count, 0) << c.what;
            EXPECT_EQ(p.bank.entries, nullptr) << c.what;
        }
    }
}

TEST(WaveBank, Entries) {
    bank_image b;
    memcpy(b.name, "SixteenCharsLong", 16);   // no terminator in the image
    b.stride = 32;                            // longer entries: the rest is skipped
    b.waves = {
        {format_word(1, 2, 44100, false), 0x10, 0x480, 0x48, 0x90},
        {format_word(0, 1, 22050, false), 1, 2, 3, 4},
        {format_word(0, 2, 48000, true), 5, 6, 7, 8},
        {format_word(2, 1, 32000, true), 0, 0, 0, 0},
        {format_word(3, 1, 0x3FFFFFF, true), 0, 0, 0, 0},
        {format_word(0, 3, 22050, true), 0, 0, 0, 0},
        {format_word(1, 0, 22050, true), 0, 0, 0, 0},
    };
    parsed p(b.build());
    ASSERT_EQ(p.rc, 0) << p.error;
    EXPECT_STREQ(p.bank.name, "SixteenCharsLong");
    EXPECT_EQ(p.bank.flags, 0x00C0FFEEu);
    EXPECT_EQ(p.bank.wave_data_offset, b.data_offset());
    EXPECT_EQ(p.bank.wave_data, nullptr);
    ASSERT_EQ(p.bank.entry_count, 7);
    struct {
        int format, channels, bits;
        uint32_t rate;
    } want[] = {{1, 2, 8, 44100}, {0, 1, 8, 22050},  {0, 2, 16, 48000}, {2, 1, 16, 32000},
                {3, 1, 16, 0x3FFFFFF}, {-1, 3, 16, 22050}, {-1, 0, 16, 22050}};
    for (int k = 0; k < 7; k++) {
        const xact_wave_entry& e = p.bank.entries[k];
        EXPECT_EQ(e.format, want[k].format) << k;
        EXPECT_EQ(e.channels, want[k].channels) << k;
        EXPECT_EQ(e.bits, want[k].bits) << k;
        EXPECT_EQ(e.rate, want[k].rate) << k;
        EXPECT_EQ(e.play_offset, b.waves[k].play_offset) << k;
        EXPECT_EQ(e.play_length, b.waves[k].play_length) << k;
        EXPECT_EQ(e.loop_start, b.waves[k].loop_start) << k;
        EXPECT_EQ(e.loop_length, b.waves[k].loop_length) << k;
    }
    // An empty bank still gets its one element; no buffer, no message.
    bank_image empty;
    std::vector<uint8_t> image = empty.build();
    xact_wave_bank bank;
    ASSERT_EQ(xact_parse_wave_bank(image.data(), image.size(), &bank, 0, 0, 0), 0);
    EXPECT_EQ(bank.entry_count, 0);
    EXPECT_NE(bank.entries, nullptr);
    xact_free_wave_bank(&bank);
    EXPECT_EQ(bank.entries, nullptr);
    char kept[8] = "kept";
    EXPECT_EQ(xact_parse_wave_bank(image.data(), 10, &bank, 0, kept, 0), -1);
    EXPECT_STREQ(kept, "kept");
}

// A bank in memory: every played region must lie inside the image the game
// gave, with sums of the file's offsets taken in 64 bits.
TEST(WaveBank, InMemoryRegionsLieInTheImage) {
    bank_image b;
    const uint32_t pcm = format_word(0, 1, 22050, true);
    b.waves = {
        {pcm, 0, 64, 0, 0},                    // fits
        {pcm, 64, 64, 16, 48},                 // fits, loop to the very end
        {pcm, 64, 65, 0, 0},                   // one byte past the end
        {pcm, 0, 64, 100, 29},                 // loop one byte past the end
        {pcm, 0xFFFFFFF0u, 0x20, 0, 0},        // wraps to 0x10 in 32 bits
        {pcm, 0, 16, 0xFFFFFFF8u, 0x10},       // loop wraps in 32 bits
        {format_word(2, 1, 22050, true), 0, 0x100000, 0, 0},   // never read: left alone
        {pcm, 0, 16, 0x1000, 0},               // no loop region: its start is not used
    };
    b.data.assign(128, 0x11);
    std::vector<uint8_t> image = b.build();
    parsed p(image);
    ASSERT_EQ(p.rc, 0);
    char error[200] = "";
    EXPECT_EQ(xact_wave_bank_use_image(&p.bank, image.data(), image.size(), error, sizeof error), 4);
    EXPECT_EQ(p.bank.wave_data, image.data() + b.data_offset());
    int want[] = {0, 0, -1, -1, -1, -1, 2, 0};
    for (int k = 0; k < 8; k++) EXPECT_EQ(p.bank.entries[k].format, want[k]) << k;
    char expect[200];
    snprintf(expect, sizeof expect,
             "wave 2 lies outside the image of %zu bytes (play %u to %u, loop 0 + 0); 4 waves in all are out of use",
             image.size(), b.data_offset() + 64, b.data_offset() + 129);
    EXPECT_STREQ(error, expect);
    // What is out of use plays nothing.
    xact_wave_reader r;
    int16_t out[64];
    xact_wave_reader_init(&r, &p.bank, &p.bank.entries[2], 0);
    EXPECT_EQ(xact_wave_read(&r, out, 64), 0);
    xact_wave_reader_init(&r, &p.bank, &p.bank.entries[1], 0);
    EXPECT_EQ(xact_wave_read(&r, out, 64), 32);

    // Wave data that begin past the image's end: nothing of it is read.
    std::vector<uint8_t> cut(image.begin(), image.begin() + b.data_offset() - 1);
    parsed q(image);
    EXPECT_EQ(xact_wave_bank_use_image(&q.bank, cut.data(), cut.size(), 0, 0), 7);
}

TEST(WaveBank, StreamedHeader) {
    bank_image b;
    b.waves = {{format_word(0, 1, 22050, true), 0, 8, 0, 0}, {format_word(1, 2, 44100, false), 8, 72, 0, 0}};
    b.data = {1, 0, 2, 0, 3, 0, 4, 0};
    std::vector<uint8_t> image = b.build();
    ASSERT_GT(image.size(), 80u);   // the header needs a second read

    // Behind 5 GB of something else: the file offsets are 64-bit.
    const uint64_t at = 5ull << 30;
    temp_file f;
    f.write_at(image, (off_t)at);
    xact_wave_bank bank;
    char error[160] = "";
    ASSERT_EQ(xact_read_wave_bank_file(f.fd, at, &bank, error, sizeof error), 0) << error;
    EXPECT_EQ(bank.fd, f.fd);
    EXPECT_EQ(bank.wave_data, nullptr);
    EXPECT_EQ(bank.wave_data_file_offset, at + b.data_offset());
    EXPECT_EQ(bank.entry_count, 2);
    EXPECT_EQ(bank.entries[1].format, 1);
    xact_wave_reader r;
    int16_t out[8];
    xact_wave_reader_init(&r, &bank, &bank.entries[0], 0);
    ASSERT_EQ(xact_wave_read(&r, out, 8), 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 0);   // the descriptor's position never moved
    xact_free_wave_bank(&bank);

    // A header that fits in 80 bytes is read once.
    bank_image small;
    small.table = 40;
    temp_file g;
    g.write_at(small.build(), 3);
    ASSERT_EQ(xact_read_wave_bank_file(g.fd, 3, &bank, error, sizeof error), 0) << error;
    EXPECT_EQ(bank.entry_count, 0);
    xact_free_wave_bank(&bank);

    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int fd;
        const char* error;
    } cases[] = {
        {"empty file", {}, 0, "cannot read the wave bank"},
        {"bad descriptor", {}, -1, "cannot read the wave bank"},
        {"30 bytes", std::vector<uint8_t>(image.begin(), image.begin() + 30), 0, "not a wave bank (no WBND)"},
        {"cut inside its entry table", std::vector<uint8_t>(image.begin(), image.begin() + 100), 0,
         "wave bank header truncated (100 of 128 bytes)"},
        {"version 4", image, 0, "unsupported wave bank version 4"},
    };
    cases[4].bytes[4] = 4;
    for (auto& c : cases) {
        temp_file h;
        if (!c.bytes.empty()) h.write_at(c.bytes, 0);
        ASSERT_EQ(xact_read_wave_bank_file(c.fd < 0 ? -1 : h.fd, 0, &bank, error, sizeof error), -1) << c.what;
        EXPECT_STREQ(error, c.error) << c.what;
        EXPECT_EQ(bank.fd, -1) << c.what;
    }
}

TEST(XboxAdpcm, Block) {
    // Channel 0 climbs from 1000 with nibble 7 throughout (the index +8
    // each time, held at 88) and stays at the top; channel 1 falls with
    // nibble 15 from -32768 and stays at the bottom. The header's fourth
    // byte is not read.
    uint8_t block[72];
    memset(block, 0x77, sizeof block);
    block[0] = 0xE8, block[1] = 0x03, block[2] = 0, block[3] = 0x55;
    block[4] = 0x00, block[5] = 0x80, block[6] = 0, block[7] = 0xAA;
    for (int j = 0; j < 8; j++) memset(block + 8 * (j + 1) + 4, 0xFF, 4);
    int16_t out[128];
    audio_decode_xbox_adpcm(block, 2, out);
    // 1000 + (7/8 + 7 + 7/2 + 7/4), + (16/8 + 16 + 8 + 4) at index 8, ...
    static const int16_t first[] = {1000, 1011, 1041, 1104, 1240, 1533};
    for (int k = 0; k < 6; k++) EXPECT_EQ(out[2 * k], first[k]) << k;
    for (int k = 20; k < 64; k++) ASSERT_EQ(out[2 * k], 32767) << k;
    for (int k = 0; k < 64; k++) ASSERT_EQ(out[2 * k + 1], -32768) << k;
    // At index 0 nibble 0 adds 7 >> 3 = 0 and the index stays at 0.
    uint8_t flat[36] = {100, 0, 0, 0};
    int16_t level[64];
    audio_decode_xbox_adpcm(flat, 1, level);
    for (int k = 0; k < 64; k++) ASSERT_EQ(level[k], 100) << k;
    // A step index above 88 is taken as 88.
    uint8_t a[36], b[36];
    for (int i = 0; i < 36; i++) a[i] = (uint8_t)(i * 37 + 11);
    memcpy(b, a, 36);
    a[2] = 100;
    b[2] = 88;
    int16_t oa[64], ob[64];
    audio_decode_xbox_adpcm(a, 1, oa);
    audio_decode_xbox_adpcm(b, 1, ob);
    EXPECT_EQ(memcmp(oa, ob, sizeof oa), 0);
}

namespace {

// One wave in two banks at once, the same bytes in memory and in a file.
struct wave_fixture {
    int format, channels, bits;
    uint32_t play_length, loop_start, loop_length;
    std::vector<uint8_t> image;
    xact_wave_bank memory{}, streamed{};
    temp_file file;
    char error[160] = "";

    wave_fixture(int format_, int channels_, int bits_, uint32_t play, uint32_t ls, uint32_t ll,
                 std::vector<uint8_t> data)
        : format(format_), channels(channels_), bits(bits_), play_length(play), loop_start(ls), loop_length(ll) {
        bank_image b;
        b.waves = {{format_word(format, channels, 48000, bits == 16), 16, play, ls, ll}};
        b.data.assign(16, 0xEE);   // another wave's bytes before this one
        b.data.insert(b.data.end(), data.begin(), data.end());
        image = b.build();
        if (xact_parse_wave_bank(image.data(), image.size(), &memory, 0, error, sizeof error) != 0 ||
            xact_wave_bank_use_image(&memory, image.data(), image.size(), error, sizeof error) != 0)
            return;
        file.write_at(std::vector<uint8_t>(7, 0), 0);
        file.write_at(image, 7);
        xact_read_wave_bank_file(file.fd, 7, &streamed, error, sizeof error);
    }
    ~wave_fixture() {
        xact_free_wave_bank(&memory);
        xact_free_wave_bank(&streamed);
    }
    // The whole wave pulled `pull` frames at a time (up to `limit` frames).
    std::vector<int16_t> play(bool from_file, int loops, int pull, size_t limit = 1 << 20) {
        xact_wave_bank& bank = from_file ? streamed : memory;
        xact_wave_reader r;
        xact_wave_reader_init(&r, &bank, &bank.entries[0], loops);
        std::vector<int16_t> out;
        std::vector<int16_t> buffer((size_t)pull * channels);
        while (out.size() < limit * channels) {
            int n = xact_wave_read(&r, buffer.data(), pull);
            if (n <= 0) break;
            EXPECT_LE(n, pull);
            out.insert(out.end(), buffer.begin(), buffer.begin() + n * channels);
        }
        if (out.size() > limit * channels) out.resize(limit * channels);
        return out;
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = (uint8_t)(seed >> 16);
    }
    return v;
}

// The frames of the wave in order (for ADPCM: each block decoded apart).
std::vector<int16_t> frames_of(const wave_fixture& w, const std::vector<uint8_t>& data) {
    std::vector<int16_t> f;
    if (w.format == 1) {
        const size_t g = 36u * w.channels;
        int16_t block[128];
        for (size_t at = 0; at + g <= data.size(); at += g) {
            audio_decode_xbox_adpcm(&data[at], w.channels, block);
            f.insert(f.end(), block, block + 64 * w.channels);
        }
    } else if (w.bits == 16) {
        f.resize(data.size() / 2);
        memcpy(f.data(), data.data(), f.size() * 2);
    } else {
        for (uint8_t b : data) f.push_back((int16_t)(uint16_t)((b << 8) ^ 0x8000));
    }
    return f;
}

}  // namespace

// Loop count n gives the play region up to the loop end, the loop region n
// more times, then the rest to the play end: play + n x loop frames.
TEST(WaveReader, LoopCounts) {
    struct {
        const char* what;
        int format, channels, bits;
        uint32_t play, loop_start, loop_length;
    } waves[] = {
        {"pcm16 mono", 0, 1, 16, 20000, 3000, 9000},
        {"pcm16 stereo", 0, 2, 16, 20000, 4004, 8000},
        {"pcm8 mono", 0, 1, 8, 9001, 1000, 5001},
        {"pcm8 stereo", 0, 2, 8, 9000, 1002, 4000},
        {"pcm16 stereo, odd lengths", 0, 2, 16, 20003, 4006, 8003},   // whole frames only
        {"adpcm mono", 1, 1, 16, 36 * 300, 36 * 40, 36 * 200},
        {"adpcm stereo", 1, 2, 16, 72 * 100, 72 * 10, 72 * 50},
        {"adpcm stereo, partial block", 1, 2, 16, 72 * 100 + 40, 72 * 10, 72 * 50 + 40},
        {"loop to the play end", 0, 1, 16, 2000, 1000, 1000},
        {"no loop region", 0, 1, 16, 2000, 0, 0},
    };
    for (const auto& wv : waves) {
        std::vector<uint8_t> data = random_bytes(wv.play, wv.play);
        wave_fixture w(wv.format, wv.channels, wv.bits, wv.play, wv.loop_start, wv.loop_length, data);
        ASSERT_STREQ(w.error, "") << wv.what;
        const std::vector<int16_t> all = frames_of(w, data);
        const size_t ch = (size_t)wv.channels;
        const size_t unit = wv.format == 1 ? 36 * ch : ch * wv.bits / 8;
        const size_t per = wv.format == 1 ? 64 : 1;   // frames per unit
        auto frame_at = [&](uint64_t byte) { return (size_t)(byte / unit * per); };
        // A wave without a loop region starts again from its beginning.
        const size_t ls = frame_at(wv.loop_length ? wv.loop_start : 0);
        const size_t le = frame_at(wv.loop_length ? (uint64_t)wv.loop_start + wv.loop_length : wv.play);
        const size_t pe = frame_at(wv.play);
        for (int loops : {0, 1, 2, 5}) {
            std::vector<int16_t> want;
            if (loops == 0) {
                want.assign(all.begin(), all.begin() + pe * ch);
            } else {
                want.assign(all.begin(), all.begin() + le * ch);
                for (int n = 1; n < loops; n++) want.insert(want.end(), all.begin() + ls * ch, all.begin() + le * ch);
                want.insert(want.end(), all.begin() + ls * ch, all.begin() + pe * ch);
            }
            EXPECT_EQ(want.size() / ch, pe + loops * (le - ls)) << wv.what;
            for (bool from_file : {false, true})
                for (int pull : {1, 63, 240, 1929}) {
                    std::vector<int16_t> got = w.play(from_file, loops, pull);
                    ASSERT_EQ(got.size(), want.size())
                        << wv.what << " loops " << loops << (from_file ? " streamed" : " in memory") << " pull " << pull;
                    ASSERT_TRUE(got == want)
                        << wv.what << " loops " << loops << (from_file ? " streamed" : " in memory") << " pull " << pull;
                }
        }
        // Endless: up to the loop end, then the loop region over and over.
        const size_t ten = le + 10 * (le - ls);
        std::vector<int16_t> endless = w.play(true, -1, 240, ten);
        ASSERT_EQ(endless.size(), ten * ch) << wv.what;
        EXPECT_TRUE(std::equal(endless.begin(), endless.begin() + le * ch, all.begin())) << wv.what;
        EXPECT_TRUE(std::equal(endless.end() - (le - ls) * ch, endless.end(), all.begin() + ls * ch)) << wv.what;
    }
}

TEST(WaveReader, EdgeCases) {
    // 8-bit samples are unsigned: 0x80 is silence.
    {
        wave_fixture w(0, 1, 8, 4, 0, 0, {0x80, 0xFF, 0x00, 0x7F});
        EXPECT_EQ(w.play(false, 0, 8), (std::vector<int16_t>{0, 0x7F00, -32768, -256}));
    }
    // An entry whose channel field is 3, and formats 2 and 3, play nothing.
    for (int format : {-1, 2, 3}) {
        wave_fixture w(format < 0 ? 0 : format, format < 0 ? 3 : 1, 16, 64, 0, 0, std::vector<uint8_t>(64, 1));
        EXPECT_EQ(w.memory.entries[0].format, format);
        EXPECT_TRUE(w.play(false, 0, 64).empty()) << format;
        EXPECT_TRUE(w.play(true, 0, 64).empty()) << format;
    }
    // An endless loop whose region holds no whole frame or block ends the
    // wave rather than looping forever; counted loops pass over it.
    struct {
        int format, channels;
        uint32_t play, loop_start, loop_length;
        size_t endless, three;   // frames with loop count -1 and 3
    } ends[] = {
        {0, 2, 16, 4, 2, 1, 4},            // loop region shorter than a frame
        {0, 1, 1, 0, 0, 0, 0},             // no whole frame at all, no loop region
        {1, 1, 36 * 4, 36, 35, 64, 256},   // loop region shorter than a block
        {0, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& e : ends) {
        wave_fixture w(e.format, e.channels, 16, e.play, e.loop_start, e.loop_length, random_bytes(e.play, 9));
        for (bool from_file : {false, true}) {
            EXPECT_EQ(w.play(from_file, -1, 240).size(), e.endless * e.channels) << e.format << " " << e.play;
            EXPECT_EQ(w.play(from_file, 3, 240).size(), e.three * e.channels) << e.format << " " << e.play;
        }
    }
}

// A streamed wave whose file ends early: whole chunks up to the cut, then
// the end; the rest of the wave is not made up.
TEST(WaveReader, ShortStreamedRead) {
    std::vector<uint8_t> data = random_bytes(10000, 5);
    wave_fixture w(0, 1, 16, 10000, 0, 0, data);
    ASSERT_STREQ(w.error, "");
    const uint64_t cut = w.streamed.wave_data_file_offset + 16 + 6000;
    ASSERT_EQ(ftruncate(w.file.fd, (off_t)cut), 0);
    std::vector<int16_t> got = w.play(true, 0, 240);
    EXPECT_EQ(got.size(), 2880u);   // 12 pulls of 240; the 13th would pass the cut
    const std::vector<int16_t> all = frames_of(w, data);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
}

// The reader as a voice's source: at 48000 Hz the mix is the wave itself,
// looped once, and the voice stops when it is done.
TEST(WaveReader, FeedsAVoice) {
    std::vector<uint8_t> data(2 * 700);
    for (int i = 0; i < 700; i++) {
        int16_t v = (int16_t)(i + 1);
        memcpy(&data[2 * i], &v, 2);
    }
    wave_fixture w(0, 1, 16, 1400, 200, 600, data);
    xact_wave_reader r;
    xact_wave_reader_init(&r, &w.memory, &w.memory.entries[0], 1);
    audio_limiter_set_gain(1.0f);
    audio_voice* v = audio_voice_create(1, 48000, xact_wave_read, &r);
    ASSERT_TRUE(v);
    audio_voice_set_playing(v, 1);
    std::vector<int16_t> out(2 * 240 * 6);
    audio_lock();
    for (int b = 0; b < 6; b++) audio_mix(&out[2 * 240 * b], 240);
    audio_unlock();
    EXPECT_FALSE(audio_voice_is_playing(v));
    audio_voice_destroy(v);
    std::vector<int16_t> want;
    for (int i = 0; i < 400; i++) want.push_back((int16_t)(i + 1));
    for (int i = 100; i < 700; i++) want.push_back((int16_t)(i + 1));
    want.resize(240 * 6);
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(out[2 * i], want[i]) << i;
        ASSERT_EQ(out[2 * i + 1], want[i]) << i;
    }
}

TEST(WaveBank, Lengths) {
    struct {
        int format, channels, bits;
        uint32_t rate, play;
        uint64_t frames, ms;
    } cases[] = {
        {0, 2, 16, 44100, 176400, 44100, 1000},
        {0, 1, 16, 44100, 176401, 88200, 2000},
        {0, 1, 8, 22050, 11025, 11025, 500},
        {0, 2, 8, 8000, 3, 1, 0},
        {1, 1, 16, 22050, 36 * 345, 22080, 1001},
        {1, 2, 16, 1000, 72 * 689 + 36, 44096, 44128},   // the reader plays whole blocks; the duration counts a half
        {1, 1, 16, 1, 0xFFFFFFFFu, 7635497408ull, 7635497408000ull},
        {0, 1, 16, 0, 1000, 500, 0},
        {2, 1, 16, 22050, 1000, 0, 0},
        {-1, 3, 16, 22050, 1000, 0, 0},
        {-1, 0, 16, 22050, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        xact_wave_entry e{};
        e.format = c.format;
        e.channels = c.channels;
        e.bits = c.bits;
        e.rate = c.rate;
        e.play_length = c.play;
        EXPECT_EQ(xact_wave_frames(&e), c.frames) << c.format << " " << c.channels << " " << c.play;
        EXPECT_EQ(xact_wave_duration_ms(&e), c.ms) << c.format << " " << c.channels << " " << c.play;
    }
}
