// Console settings, the status mapping and SHA-1 test vectors.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/options.h"
#include "kernel/console.h"
#include "kernel/misc.h"
#include "kernel/xcrypt.h"

// The console settings as the start sequence makes them from the options.
static void console_from_options(const char* language, int widescreen) {
    run_options o;
    options_defaults(&o);
    o.language = language;
    o.widescreen = widescreen;
    options_set(&o);
    console_set_language();
}

TEST(Console, LanguageTableAndSettings) {
    const char* codes[] = {"en", "es", "fr", "de", "it"};
    const char* names[] = {"English", "Spanish", "French", "German", "Italian"};
    const uint32_t values[] = {1, 5, 4, 3, 6};
    for (int i = 0; i < CONSOLE_LANGUAGE_COUNT; i++) {
        EXPECT_STREQ(console_language_table[i].code, codes[i]);
        console_from_options(codes[i], 0);
        EXPECT_STREQ(console_language_name(), names[i]);
        EXPECT_EQ(console_xc_language(), values[i]);
        EXPECT_EQ(console_setting(7), values[i]);
    }
    console_from_options("en", 0);
    EXPECT_EQ(console_setting(7), 1u);
    EXPECT_EQ(console_setting(8), 0u);
    console_from_options("en", 1);
    EXPECT_EQ(console_setting(8), 0x10000u);
    console_from_options("en", 0);
    EXPECT_EQ(console_setting(8), 0u);
    EXPECT_EQ(console_setting(0x103), 0x00400100u);
    EXPECT_EQ(console_setting(0x104), 1u);
    EXPECT_EQ(console_setting(0), 0u);
    EXPECT_EQ(console_setting(9), 0u);
}

TEST(Misc, NtStatusToDosError) {
    const uint32_t table[][2] = {{0, 0},           {0x102, 1460},     {0x80000006, 18}, {0xC0000008, 6},
                                 {0xC000000F, 2},  {0xC0000034, 2},   {0xC0000011, 38}, {0xC0000017, 8},
                                 {0xC0000022, 5},  {0xC0000035, 183}, {0xC000003A, 3},  {0xC0000001, 317},
                                 {0x103, 317}};
    for (const auto& row : table) EXPECT_EQ(misc_nt_status_to_dos_error(row[0]), row[1]) << std::hex << row[0];
}

static std::string hex(const uint8_t* p, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(XcSha, FipsVectors) {
    uint8_t d[20];
    xc_sha_context ctx;
    xc_sha_init(&ctx);
    xc_sha_update(&ctx, (const uint8_t*)"abc", 3);
    EXPECT_EQ(ctx.bits_lo, 24u);
    xc_sha_final(&ctx, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    xc_sha_init(&ctx);
    xc_sha_update(&ctx, (const uint8_t*)two, (uint32_t)strlen(two));
    xc_sha_final(&ctx, d);
    EXPECT_EQ(hex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    // a million 'a' in uneven pieces: the bit count passes 2^23
    static uint8_t a[1000];
    memset(a, 'a', sizeof a);
    xc_sha_init(&ctx);
    for (int i = 0; i < 1000; i++) xc_sha_update(&ctx, a, 1000);
    xc_sha_final(&ctx, d);
    EXPECT_EQ(hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(XcSha, HmacCutsLongKeys) {
    uint8_t key[100], d[20], e[20];
    for (int i = 0; i < 100; i++) key[i] = (uint8_t)i;
    xc_hmac(key, 100, (const uint8_t*)"ab", 2, (const uint8_t*)"c", 1, d);
    xc_hmac(key, 64, (const uint8_t*)"abc", 3, 0, 0, e);
    EXPECT_EQ(hex(d, 20), hex(e, 20));
    // RFC 2202 test case 2
    xc_hmac((const uint8_t*)"Jefe", 4, (const uint8_t*)"what do ya want ", 16, (const uint8_t*)"for nothing?", 12, d);
    EXPECT_EQ(hex(d, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}
