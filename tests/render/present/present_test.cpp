// The present step's own pieces: the BMP writer against the file layout
// worked out by hand, the --dump-every names, and the texture-pack request
// slots (taking, the per-swap limit, failed loads, expiry), and the image
// the exit dumps; the mip chains of texpack_build_mips.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/guest.h"
#include "d3d/d3d_frame.h"
#include "render/present/present_internal.h"
#include "render/texpack.h"
#include "render/video.h"
#include "test_files.h"

static std::string temp_path(const char* name) {
    static char dir[] = "/tmp/present-unit-XXXXXX";
    static bool made = mkdtemp(dir) != 0;
    EXPECT_TRUE(made);
    return std::string(dir) + "/" + name;
}

static std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    test_read_bytes(path.c_str(), &out);
    return out;
}

TEST(PresentBmp, HeaderRowsAndPadding) {
    // 3 x 2 pixels in rows 16 bytes apart: each BMP row is 9 bytes padded to 12.
    const uint32_t rows[2][4] = {{0xFF112233, 0x00445566, 0x80778899, 0xDEADBEEF},
                                 {0x00AABBCC, 0x00DDEEFF, 0x00010203, 0xDEADBEEF}};
    const std::string path = temp_path("small.bmp");
    ASSERT_EQ(video_write_bmp(path.c_str(), &rows[0][0], 3, 2, 16), 0);
    const std::vector<uint8_t> b = read_file(path);
    ASSERT_EQ(b.size(), 54u + 12 * 2);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(bytes_get32(&b[2]), 78u);
    EXPECT_EQ(bytes_get32(&b[6]), 0u);
    EXPECT_EQ(bytes_get32(&b[10]), 54u);
    EXPECT_EQ(bytes_get32(&b[14]), 40u);
    EXPECT_EQ(bytes_get32(&b[18]), 3u);
    EXPECT_EQ(bytes_get32(&b[22]), 2u);
    EXPECT_EQ(bytes_get16(&b[26]), 1u);
    EXPECT_EQ(bytes_get16(&b[28]), 24u);
    EXPECT_EQ(bytes_get32(&b[30]), 0u);
    EXPECT_EQ(bytes_get32(&b[34]), 24u);
    for (size_t i = 38; i < 54; i++) EXPECT_EQ(b[i], 0) << i;
    // Bottom row first, blue green red, alpha dropped, zero padding.
    const uint8_t want[24] = {0xCC, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 0x03, 0x02, 0x01, 0, 0, 0,
                              0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0, 0, 0};
    EXPECT_EQ(memcmp(&b[54], want, sizeof want), 0);
}

TEST(PresentBmp, RefusedSizesAndPaths) {
    const uint32_t pixel = 0;
    EXPECT_EQ(video_write_bmp(temp_path("zero.bmp").c_str(), &pixel, 0, 1, 4), -1);
    EXPECT_EQ(video_write_bmp(temp_path("short.bmp").c_str(), &pixel, 2, 1, 4), -1);   // pitch below a row
    EXPECT_EQ(video_write_bmp("/nonexistent-folder/x.bmp", &pixel, 1, 1, 4), -1);
    EXPECT_NE(access(temp_path("zero.bmp").c_str(), F_OK), 0);
}

TEST(PresentBmp, APartialFileIsRemoved) {
    // A file size limit below the picture: the write fails part way.
    std::vector<uint32_t> pixels(256 * 256, 0x00808080);
    const std::string path = temp_path("partial.bmp");
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {50000, 50000};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(video_write_bmp(path.c_str(), pixels.data(), 256, 256, 1024) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Without the limit the same picture is written whole.
    ASSERT_EQ(video_write_bmp(path.c_str(), pixels.data(), 256, 256, 1024), 0);
    EXPECT_EQ(read_file(path).size(), 54u + 768 * 256);
}

TEST(PresentDumpName, FitsOrIsRefused) {
    char name[32];
    EXPECT_EQ(present_dump_name(name, sizeof name, "out.bmp", 60), 0);
    EXPECT_STREQ(name, "out.bmp.00060.bmp");
    EXPECT_EQ(present_dump_name(name, sizeof name, "out.bmp", 123456), 0);
    EXPECT_STREQ(name, "out.bmp.123456.bmp");
    // 21 characters of path and 10 of suffix: 31 fit in 32 with the zero, 32 do not.
    EXPECT_EQ(present_dump_name(name, sizeof name, "aaaaaaaaaaaaaaaaaaaaa", 1), 0);
    EXPECT_EQ(present_dump_name(name, sizeof name, "aaaaaaaaaaaaaaaaaaaaaa", 1), -1);
    EXPECT_STREQ(name, "");
}

// ---- request slots ----

static void slots_clear(void) {
    for (texpack_request& s : texpack_requests) {
        free(s.pixels);
        free(s.path);
        memset(&s, 0, sizeof s);
    }
    present_pack_reset();
}

static void slot_done(int i, uint64_t hash, uint32_t asked, uint32_t state = TEXPACK_DONE) {
    texpack_request& s = texpack_requests[i];
    s.hash = hash;
    s.state = state;
    s.pixels = state == TEXPACK_DONE ? (uint32_t*)calloc(4, 4) : 0;
    s.width = s.height = 2;
    s.levels = 2;
    s.asked_swap = asked;
}

TEST(PresentPackSlots, TwoTakesPerSwapAndFailedAtOnce) {
    slots_clear();
    for (int i = 0; i < 4; i++) slot_done(i, 0x100 + i, 10);
    slot_done(4, 0x200, 10, TEXPACK_FAILED);
    present_pack_taken t;
    EXPECT_EQ(present_pack_request(0x100, 10, &t), 1);
    EXPECT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.levels, 2u);
    free(t.pixels);
    EXPECT_EQ(texpack_requests[0].state, TEXPACK_FREE);
    EXPECT_EQ(present_pack_request(0x101, 10, &t), 1);
    free(t.pixels);
    EXPECT_EQ(present_pack_request(0x102, 10, &t), 0);   // the swap's two are taken
    EXPECT_EQ(texpack_requests[2].state, TEXPACK_DONE);
    EXPECT_EQ(present_pack_request(0x200, 10, &t), 1);   // a failed load is taken at once
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(present_pack_request(0x102, 11, &t), 1);   // the next swap
    free(t.pixels);
    slots_clear();
}

TEST(PresentPackSlots, DoneSlotsNotAskedForExpire) {
    slots_clear();
    // All 64 slots done for textures the game stopped drawing at swap 5.
    for (int i = 0; i < (int)TEXPACK_REQUEST_SLOTS; i++) slot_done(i, 0x1000 + i, 5);
    present_pack_taken t;
    // Within the expiry the slots stay, and nothing can be queued.
    EXPECT_EQ(present_pack_request(0x42, 5 + PRESENT_PACK_SLOT_EXPIRY_SWAPS, &t), 0);
    for (const texpack_request& s : texpack_requests) EXPECT_EQ(s.state, TEXPACK_DONE);
    // Past it they are freed (texpack_path has nothing to queue yet, so
    // they stay free); a slot asked for meanwhile stays.
    texpack_requests[7].asked_swap = 100;
    EXPECT_EQ(present_pack_request(0x42, 6 + PRESENT_PACK_SLOT_EXPIRY_SWAPS, &t), 0);
    for (int i = 0; i < (int)TEXPACK_REQUEST_SLOTS; i++)
        EXPECT_EQ(texpack_requests[i].state, i == 7 ? TEXPACK_DONE : TEXPACK_FREE) << i;
    EXPECT_EQ(texpack_requests[0].pixels, nullptr);
    slots_clear();
}

// ---- the exit's dump ----

TEST(PresentExitImage, TheLastShownImageEvenWhenANewerCopyExists) {
    d3d_frame_reset();
    uint32_t w = 0, h = 0, number = 0;
    EXPECT_EQ(d3d_shown_image_copy(&w, &h, &number), nullptr);
    const uint32_t shown[4] = {1, 2, 3, 4};
    pthread_mutex_lock(&d3d_lock);
    ASSERT_EQ(frame_copy_back_buffer(2, 2, 0, 0, 0xAA), 1);   // frame 1: the clear colour only
    d3d_keep_shown_image(shown, 2, 2, 1);                     // what the window showed of it, draws included
    ASSERT_EQ(frame_copy_back_buffer(2, 2, 0, 0, 0xBB), 1);   // frame 2, copied but not shown yet
    pthread_mutex_unlock(&d3d_lock);
    uint32_t* copy = d3d_shown_image_copy(&w, &h, &number);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(memcmp(copy, shown, sizeof shown), 0);
    free(copy);
    // Nothing shown (the window was never fed): the back-buffer copy.
    d3d_frame_reset();
    pthread_mutex_lock(&d3d_lock);
    ASSERT_EQ(frame_copy_back_buffer(1, 1, 0, 0, 0xCC), 1);
    pthread_mutex_unlock(&d3d_lock);
    copy = d3d_shown_image_copy(&w, &h, &number);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0xCCu);
    free(copy);
    d3d_frame_reset();
}

// ---- the mip chains of replacements and the painted icon atlas ----

TEST(TexpackMips, LevelSizesAndMeans) {
    // 5 x 3: 5 x 3, 2 x 1 (a side below 3 becomes 1), 1 x 1.
    std::vector<uint32_t> src(15);
    for (uint32_t i = 0; i < 15; i++) src[i] = 0x01010101u * (i * 10);
    uint32_t levels = 0;
    uint32_t* chain = texpack_build_mips(src.data(), 5, 3, &levels);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(levels, 3u);
    EXPECT_EQ(memcmp(chain, src.data(), 15 * 4), 0);
    // Texel (0, 0) of level 1: texels 0, 1, 5, 6 -> (0 + 10 + 50 + 60 + 2) / 4 = 30.
    EXPECT_EQ(chain[15], 0x1E1E1E1Eu);
    // Texel (1, 0): 2, 3, 7, 8 -> (20 + 30 + 70 + 80 + 2) / 4 = 50.
    EXPECT_EQ(chain[16], 0x32323232u);
    // Level 2 from the 2 x 1 level, its last row and column repeated: (30 + 50 + 30 + 50 + 2) / 4 = 40.
    EXPECT_EQ(chain[17], 0x28282828u);
    free(chain);
    // Rounding per channel, each on its own: (1 + 1 + 2 + 2 + 2) / 4 = 2, (0 + 0 + 0 + 1 + 2) / 4 = 0.
    const uint32_t four[4] = {0x01000000u, 0x01000000u, 0x02000000u, 0x02000001u};
    chain = texpack_build_mips(four, 2, 2, &levels);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(levels, 2u);
    EXPECT_EQ(chain[4], 0x02000000u);
    free(chain);

    std::vector<uint32_t> big(256 * 256, 0xFF8040C0u);
    chain = texpack_build_mips(big.data(), 256, 256, &levels);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(levels, 9u);
    EXPECT_EQ(chain[256 * 256 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2], 0xFF8040C0u);
    free(chain);
    chain = texpack_build_mips(big.data(), 1, 1, &levels);
    EXPECT_EQ(levels, 1u);
    free(chain);
    EXPECT_EQ(texpack_build_mips(big.data(), 0, 4, &levels), nullptr);
    EXPECT_EQ(levels, 0u);
}
