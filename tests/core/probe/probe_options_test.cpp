// The probe options' recogniser: --rate-probe, --rate-probe-range, --poke.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/probe.h"

namespace {

// Feeds the option recogniser and the two value parsers with tables of accepted and refused texts.
// rateprobe_parse_option takes an argument vector and an index and answers 1, 0 or -1, while
// rateprobe_parse_range and poke_parse take the bare text and answer 0 or -1. Output fields are
// compared only for accepted texts, so nothing is promised about them after a refusal.
TEST(Probe, RateProbeFile) {
    struct {
        const char* value;
        int ok;
        const char* file;
        uint32_t interval;
    } cases[] = {
        {"out.bin:250", 1, "out.bin", 250},   {"out:bin", 1, "out:bin", 100},
        {"C:\\x", 1, "C:\\x", 100},           {"C:\\x:60000", 1, "C:\\x", 60000},
        {"a:1", 1, "a", 1},                   {"a:123456", 1, "a:123456", 100},
        {"a:", 1, "a:", 100},                 {"out.bin", 1, "out.bin", 100},
        {"out.bin:0", 0, 0, 0},               {"out.bin:60001", 0, 0, 0},
        {"out.bin:99999", 0, 0, 0},           {":250", 0, 0, 0},
        {"", 0, 0, 0},
    };
    // The part after the last colon is an interval only if it is one to five digits. So
    // out.bin:99999 is refused as out of range, while a:123456 is a file name with the default of
    // 100, as are C:\x and a name ending in a colon.
    for (auto& t : cases) {
        rateprobe_config c;
        rateprobe_config_reset(&c);
        char w0[] = "--rate-probe";
        // The argument vector needs writable characters, so the literal is copied first.
        std::string v = t.value;
        char* argv[] = {w0, &v[0], nullptr};
        int index = 0;
        int r = rateprobe_parse_option(2, argv, &index, &c);
        EXPECT_EQ(r, t.ok ? 1 : -1) << t.value;
        if (t.ok) {
            // The index is left on the value, the last word used, so a caller's loop steps on to
            // the next option.
            EXPECT_EQ(index, 1);
            EXPECT_STREQ(c.file, t.file) << t.value;
            EXPECT_EQ(c.interval, t.interval) << t.value;
        }
    }
    // Path length 1-511.
    rateprobe_config c;
    rateprobe_config_reset(&c);
    char w0[] = "--rate-probe";
    std::string p511(511, 'p'), p512(512, 'p');
    char* argv[] = {w0, &p511[0], nullptr};
    int index = 0;
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), 1);
    EXPECT_EQ(strlen(c.file), 511u);
    argv[1] = &p512[0];
    // The accepted call above moved the index to the value; it has to point at the option again.
    index = 0;
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), -1);
    // Missing value, and a word that is not the recogniser's.
    index = 0;
    // The count of 1 hides the value that is still in argv, as if the option were the last word.
    EXPECT_EQ(rateprobe_parse_option(1, argv, &index, &c), -1);
    char other[] = "--probe";
    argv[0] = other;
    // 0 means not ours, which lets a caller try the word elsewhere; -1 is kept for a known option
    // with a bad value.
    EXPECT_EQ(rateprobe_parse_option(2, argv, &index, &c), 0);
}

TEST(Probe, Ranges) {
    struct {
        const char* text;
        int ok;
        uint32_t address, size, pointer, offset;
    } cases[] = {
        {"0x1000:8", 1, 0x1000, 8, 0, 0},
        {"4096:010", 1, 4096, 8, 0, 0},   // leading 0: octal
        {"@0x4ACA1C+64:16", 1, 0x4ACA1C, 16, 1, 64},
        {"@0x4ACA1C:16", 1, 0x4ACA1C, 16, 1, 0},
        {"0xFFFFFFFC:4", 1, 0xFFFFFFFC, 4, 0, 0},
        {"@0xFFFFFFFC+0xFFFFFFFC:0xFFFFFFFC", 1, 0xFFFFFFFC, 0xFFFFFFFC, 1, 0xFFFFFFFC},
        {"0x1000:6", 0, 0, 0, 0, 0},       // size not a multiple of 4
        {"0x1002:8", 0, 0, 0, 0, 0},
        {"@0x1002:8", 0, 0, 0, 0, 0},
        {"@0x1000+2:8", 0, 0, 0, 0, 0},
        {"0x1000:0", 0, 0, 0, 0, 0},
        {"0xFFFFFFFC:8", 0, 0, 0, 0, 0},   // past 2^32
        {"0x100000000:4", 0, 0, 0, 0, 0},  // not 32 bits
        {"x1000:4", 0, 0, 0, 0, 0},
        {"+4096:4", 0, 0, 0, 0, 0},
        {" 4096:4", 0, 0, 0, 0, 0},
        {"4096: 4", 0, 0, 0, 0, 0},
        {"4096:4x", 0, 0, 0, 0, 0},
        {"4096", 0, 0, 0, 0, 0},
        {"08:4", 0, 0, 0, 0, 0},           // not an octal number
        {"@:4", 0, 0, 0, 0, 0},
        {"@4096+:4", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
    };
    for (auto& t : cases) {
        rateprobe_range r = {};
        int rc = rateprobe_parse_range(t.text, &r);
        EXPECT_EQ(rc, t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            // A plain range must end within 2^32: 0xFFFFFFFC with 4 bytes just fits, with 8 it
            // does not. The pointer form is not held to that, as its start depends on what the
            // pointer holds when it is read, so even the largest address, offset and size pass.
            EXPECT_EQ(r.address, t.address) << t.text;
            EXPECT_EQ(r.size, t.size) << t.text;
            EXPECT_EQ(r.pointer, t.pointer) << t.text;
            EXPECT_EQ(r.offset, t.offset) << t.text;
        }
    }
}

TEST(Probe, Pokes) {
    // Two digits make a byte, so these are 32 and 33 bytes: the longest poke accepted and the
    // first one refused.
    std::string b32(64, 'a'), b33(66, 'a');
    struct {
        std::string text;
        int ok;
        uint32_t address, count;
    } cases[] = {
        {"0x1234:9090/EB05", 1, 0x1234, 2},
        {"0x1234:90", 1, 0x1234, 1},
        {"0x1235:90", 1, 0x1235, 1},
        {"0xFFFFFFFF:90", 1, 0xFFFFFFFF, 1},
        {"0x1000:" + b32, 1, 0x1000, 32},
        {"0x1000:" + b32 + "/" + b32, 1, 0x1000, 32},
        {"0x1000:" + b33, 0, 0, 0},
        {"0x1234:909", 0, 0, 0},          // odd number of digits
        {"0x1234:9", 0, 0, 0},
        {"0x1234:", 0, 0, 0},
        {"0x1234:9090/EB", 0, 0, 0},      // expected bytes of another length
        {"0x1234:9090/EB0500", 0, 0, 0},
        {"0x1234:9090/", 0, 0, 0},
        {"0x1234:90g0", 0, 0, 0},
        {"0xFFFFFFFF:9090", 0, 0, 0},     // past 2^32
        {"0x100000000:90", 0, 0, 0},
        {"1234", 0, 0, 0},
        {"a:90", 0, 0, 0},
    };
    for (auto& t : cases) {
        poke_record r = {};
        int rc = poke_parse(t.text.c_str(), &r);
        EXPECT_EQ(rc, t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            // Unlike ranges, pokes need no alignment, so 0x1235 is accepted. One byte at
            // 0xFFFFFFFF still fits; a second would pass 2^32.
            EXPECT_EQ(r.address, t.address) << t.text;
            EXPECT_EQ(r.count, t.count) << t.text;
        }
    }
    poke_record r = {};
    // Digits of either case are accepted, and the address may be decimal.
    ASSERT_EQ(poke_parse("16:00ff7F80", &r), 0);
    EXPECT_EQ(r.address, 16u);
    EXPECT_EQ(r.count, 4u);
    const uint8_t bytes[] = {0x00, 0xFF, 0x7F, 0x80};
    EXPECT_EQ(memcmp(r.bytes, bytes, 4), 0);
    // Without a slash there are no expected bytes, and the flag tells poke_apply not to compare.
    EXPECT_EQ(r.has_expect, 0u);
}

}  // namespace
