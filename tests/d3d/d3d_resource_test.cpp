// The device and its resources in guest memory: textures worked out by hand
// (levels, format and size words, bytes taken from the pools), level
// surfaces and locks, index buffers, reference counts, the render-target
// registry, the device creation with its words and formats, render targets,
// descriptions and the CPU clear, each with the edges that matter.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_state.h"
#include "d3d_test_support.h"
#include "test_support.h"

namespace {

// Functions that return a result code answer with one of these. CreateTexture2, CreateIndexBuffer2
// and GetSurfaceLevel2 return an object's address instead, so the tests look for 0 when one of
// those fails.
const uint32_t INVALID_CALL = 0x8876086C, OUT_OF_MEMORY = 0x8007000E;

bool map_window() {
    // The static is initialised on the first call only, so the window is mapped once per process
    // and each later SetUp reads the stored outcome. A failed mapping is remembered too and fails
    // every test that asks.
    static const bool mapped = mem_map_contiguous_window() == 0;
    return mapped;
}

struct Resources : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(d3d_test_map_game_range());
        ASSERT_TRUE(map_window());
        // The reset forgets the device's buffers and the registered targets, so target indices
        // start at 1 again in each test. The tests do not count on the pool or the arena starting
        // at a known address: they take a probe allocation and compare against that.
        d3d_resource_reset();
        memset(&d3d_device, 0, sizeof d3d_device);
    }
};

// Returns a view into guest memory, not a copy, so each call shows the words as the last device
// call left them. Address 0 is not checked here, which is why tests assert that a new object is
// not 0 before they look at it.
const d3d_resource& obj(uint32_t object) { return *(const d3d_resource*)guest_ptr(object); }
// The data word holds the address without the D3D_PHYSICAL bits. They have to be put back before
// the value can be compared with a pool address or handed to guest_ptr.
uint32_t pixels_of(uint32_t object) { return obj(object).data | D3D_PHYSICAL; }

// Returns the texture's guest address, or 0 on failure. The type is 3 for a flat texture, 4 for a
// volume and 5 for a cube, and the literal 0 sits between levels and format in the handler's
// argument order, which differs from this helper's.
uint32_t create_texture(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t format, uint32_t type) {
    return d3d_test_call(D3DDevice_CreateTexture2, {w, h, d, levels, 0, format, type});
}

// Presentation parameters as the game passes them (the words the device reads).
struct present_params {
    // The device reads these as consecutive 32-bit words, so their order is part of the interface:
    // auto_depth is the ninth word and depth_format the tenth. The brace lists in the tests below
    // follow the same order.
    uint32_t width, height, format, count, multisample, swap_effect, window, windowed, auto_depth, depth_format, flags;
};

uint32_t create_device(const present_params* p, uint32_t* out = nullptr) {
    // The parameters go in as the fifth argument and the place for the device pointer as the
    // sixth. The tests that need an unreadable parameter address call the handler directly,
    // because this helper takes a host pointer.
    return d3d_test_call(Direct3D_CreateDevice, {0, 1, 0, 0, guest_address_of(p), guest_address_of(out)});
}

TEST_F(Resources, CreateTexture2WorkedOutByHand) {
    const struct {
        const char* what;
        uint32_t w, h, d, levels, format, type;
        // The format word, from the low end: a kind byte, the format in bits 8 to 15, the level
        // count in bits 16 to 19, then log2 of width, height and depth in four bits each.
        // 0x06890621 is format 0x06 with 9 levels, width 2^8 and height 2^6. A linear texture
        // leaves the log2 fields 0 and puts its dimensions in the size word.
        uint32_t want_format, want_size, want_bytes;
    } cases[] = {
        // 256 x 64 A8R8G8B8: 9 levels, 65536 + 16384 + ... + 4 = 87388 bytes, 87424 rounded.
        {"256x64 swizzled, levels 0", 256, 64, 1, 0, 0x06, 3, 0x06890621, 0, 87424},
        {"256x64 swizzled, levels 20", 256, 64, 1, 20, 0x06, 3, 0x06890621, 0, 87424},
        {"256x64 swizzled, levels 3", 256, 64, 1, 3, 0x06, 3, 0x06830621, 0, 86016},
        // Pitch 400 padded to 448: (99 | 49 << 12 | 6 << 24), 448 x 50 bytes.
        {"linear 100x50 asking 5 levels", 100, 50, 1, 5, 0x12, 3, 0x00011221, 0x06031063, 22400},
        {"cube 64x64, one level", 64, 64, 1, 1, 0x06, 5, 0x06610625, 0, 6 * 16384},
        // 16384 + 4096 + ... + 4 = 21844, 21888 rounded, times 6.
        {"cube 64x64, full chain", 64, 64, 1, 0, 0x06, 5, 0x06670625, 0, 6 * 21888},
        // Levels 32x32x8, 16x16x4, 8x8x2, 4x4, 2x2, 1x1: 37460 bytes, 37504 rounded; log2 depth 3.
        {"volume 32x32x8", 32, 32, 8, 0, 0x06, 4, 0x35560631, 0, 37504},
        // DXT1 blocks of 8 bytes: 32768 + 8192 + 2048 + 512 + 128 + 32 + 3 x 8 = 43704.
        {"DXT1 256x256", 256, 256, 1, 0, 0x0C, 3, 0x08890C21, 0, 43776},
        {"0 x 0 counts as 1 x 1", 0, 0, 0, 0, 0x06, 3, 0x00010621, 0, 128},
        // 8 levels down to 1 x 1 (100 and 60 round up to 128 and 64 in the log2 fields): 31928 bytes.
        {"swizzled 100x60", 100, 60, 1, 0, 0x06, 3, 0x06780621, 0, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte takes a full 128-byte step of the pool, so probes on both sides of the call
        // show where the pixels start and how much they took. Another pool allocation between the
        // probes would spoil the measurement.
        uint32_t before = d3d_pool_alloc(1);
        uint32_t t = create_texture(c.w, c.h, c.d, c.levels, c.format, c.type);
        uint32_t after = d3d_pool_alloc(1);
        ASSERT_NE(t, 0u);
        EXPECT_EQ(obj(t).common, 0x01040001u);
        EXPECT_EQ(obj(t).format, c.want_format);
        EXPECT_EQ(obj(t).size, c.want_size);
        // These two words start at 0: no lock, and no parent to release with the texture.
        EXPECT_EQ(obj(t).lock, 0u);
        EXPECT_EQ(obj(t).parent, 0u);
        EXPECT_EQ(pixels_of(t), before + 128) << "pixels from the pool, after the probe";
        // The distance is the byte sum rounded up to 128. For 256 x 64 with 3 levels, 65536 +
        // 16384 + 4096 = 86016 is already 672 x 128 and stays; the full chain's 87388 becomes 683
        // x 128 = 87424.
        EXPECT_EQ(after - pixels_of(t), c.want_bytes);
    }
}

TEST_F(Resources, PixelDataAboveOneMegabyteGetsItsOwnAllocation) {
    uint32_t before = d3d_pool_alloc(1);
    // 1024 x 512 texels of 4 bytes are 2097152 bytes, twice the limit up to which pixels come from
    // the pool.
    uint32_t t = create_texture(1024, 512, 1, 1, 0x06, 3);   // 2 MB
    uint32_t after = d3d_pool_alloc(1);
    ASSERT_NE(t, 0u);
    // The second probe lands directly behind the first, so the texture took nothing from the pool
    // in between.
    EXPECT_EQ(after, before + 128) << "the pool's cursor did not move";
    EXPECT_EQ(pixels_of(t) % 0x1000, 0u);
    EXPECT_GE(mem_contiguous_size(pixels_of(t)), 2u << 20);
    // 65536 x 65536 x 4 is 2^34, which is 0 when cut to 32 bits. The size has to be worked out in
    // a wider type, or the call would hand out a texture with almost no memory behind it.
    EXPECT_EQ(create_texture(0x10000, 0x10000, 1, 1, 0x06, 3), 0u) << "16 GB of pixels";
}

TEST_F(Resources, LevelSurfacesAndLocks) {
    uint32_t t = create_texture(256, 64, 1, 0, 0x06, 3);
    d3d_level l;
    // Level 2 lies behind levels 0 and 1. Halving 256 x 64 twice gives 64 x 16, and 64 texels of 4
    // bytes make the pitch of 256.
    ASSERT_EQ(d3d_texture_level_offset(t, 2, &l), 1);
    EXPECT_EQ(l.offset, 65536u + 16384u);
    EXPECT_EQ(l.width, 64u);
    EXPECT_EQ(l.height, 16u);
    EXPECT_EQ(l.pitch, 256u);
    // The level number comes from the game. Once the size has reached 1 x 1 further halving
    // changes nothing, so the walk must stop there and not count through four billion steps.
    ASSERT_EQ(d3d_texture_level_offset(t, 0xFFFFFFFF, &l), 1) << "a huge level number ends at once";
    EXPECT_EQ(l.width, 1u);

    // The surface is an object of its own that points into the texture's pixels. It holds a
    // reference on the texture, so the texture's count cannot reach 0 while the surface is still
    // held.
    uint32_t s = d3d_test_call(D3DTexture_GetSurfaceLevel2, {t, 2});
    ASSERT_NE(s, 0u);
    EXPECT_EQ(obj(s).common, 0x01050001u);
    EXPECT_EQ(obj(s).data, obj(t).data + 81920);
    EXPECT_EQ(obj(s).format, 0x04610621u) << "one level, log2 64 and 16";
    EXPECT_EQ(obj(s).size, 0u);
    EXPECT_EQ(obj(s).parent, t);
    EXPECT_EQ(obj(t).common, 0x01040002u) << "the texture gained a reference";

    uint32_t locked[2] = {0, 0};
    // The answer is two words, the pitch and then the address. Level 1 is 128 x 32, so the pitch
    // is 128 x 4 = 512 and the address lies 65536 bytes in, behind level 0.
    EXPECT_EQ(d3d_test_call(D3DTexture_LockRect, {t, 1, guest_address_of(locked), 0, 0}), 0u);
    EXPECT_EQ(locked[0], 512u);
    EXPECT_EQ(locked[1], pixels_of(t) + 65536);
    // A null texture and a null result pointer are both refused with a result code instead of
    // being followed.
    EXPECT_EQ(d3d_test_call(D3DTexture_LockRect, {0, 0, guest_address_of(locked), 0, 0}), INVALID_CALL);
    EXPECT_EQ(d3d_test_call(D3DTexture_LockRect, {t, 0, 0, 0, 0}), INVALID_CALL);

    // A linear texture: the rectangle moves the address by rows and texels.
    uint32_t lin = create_texture(100, 50, 1, 0, 0x12, 3);
    // The order is left, top, right, bottom. Only left and top move the address: 2 rows of 448
    // bytes plus 3 texels of 4 bytes is 908. The row step is the padded pitch of 448, not the 400
    // bytes that the texels fill.
    const int32_t rect[4] = {3, 2, 10, 9};
    EXPECT_EQ(d3d_test_call(D3DTexture_LockRect, {lin, 0, guest_address_of(locked), guest_address_of(rect), 0}), 0u);
    EXPECT_EQ(locked[0], 448u);
    EXPECT_EQ(locked[1], pixels_of(lin) + 2 * 448 + 3 * 4);
    uint32_t ls = d3d_test_call(D3DTexture_GetSurfaceLevel2, {lin, 0});
    // A linear surface has its width, height and pitch in the size word and nowhere else. A
    // swizzled level has them in the log2 fields and leaves the size word 0, as the level surface
    // above does.
    EXPECT_EQ(obj(ls).size, obj(lin).size) << "a linear level keeps the linear size word";
    EXPECT_EQ(obj(ls).format, 0x00011221u);
}

TEST_F(Resources, IndexBuffersSizeWithoutOverflow) {
    // Header and indices share one arena block: three words of header, then the data at offset 12,
    // which the second word points to. The 27 in the size is those 12 bytes plus 15 for rounding
    // up to 16, so 100 bytes take 127 & ~15 = 112.
    uint32_t b = d3d_test_call(D3DDevice_CreateIndexBuffer2, {100});
    ASSERT_NE(b, 0u);
    EXPECT_EQ(guest_read32(b), 0x01010001u);
    EXPECT_EQ(guest_read32(b + 4), b + 12);
    // The next arena allocation lands directly behind the buffer, which makes its address a
    // measure of the block's size.
    EXPECT_EQ(d3d_arena_alloc(16), b + 112) << "(100 + 27) & ~15 bytes";
    // 32-bit arithmetic would give (0xFFFFFFF0 + 27) & ~15 = 0: a tiny block.
    EXPECT_EQ(d3d_test_call(D3DDevice_CreateIndexBuffer2, {0xFFFFFFF0}), 0u);
    // In 32 bits, 0xFFFFFFFF + 27 wraps to 26 and rounds to 16: a block that holds the header and
    // one word while the game believes it has 4 GB.
    EXPECT_EQ(d3d_test_call(D3DDevice_CreateIndexBuffer2, {0xFFFFFFFF}), 0u);
    // Above 1 MB: an allocation of its own, the arena's block goes on.
    uint32_t before = d3d_arena_alloc(16);
    // The data alone fills 1 MB, and the 12 bytes of header push the total over a block.
    uint32_t big = d3d_test_call(D3DDevice_CreateIndexBuffer2, {0x100000});
    ASSERT_NE(big, 0u);
    // Writes the last word of the index data, which faults if the allocation was made without room
    // for the header.
    guest_write32(big + 12 + 0x100000 - 4, 0xABCD);
    EXPECT_EQ(d3d_arena_alloc(16), before + 16);
}

TEST_F(Resources, TypesRegisterAndLock) {
    static d3d_resource r[8];
    // Bits 16 to 18 of the common word pick the kind. Kinds 4 and 5 also need the format word:
    // 0x25 marks a cube, 0x31 a volume and 0x21 a flat texture or surface. Kinds 6 and 7 both
    // answer 10.
    const struct {
        uint32_t common, format, want;
    } types[] = {
        {0x00000001, 0, 6},       {0x00010001, 0, 7},       {0x00020001, 0, 8},      {0x00030001, 0, 9},
        {0x01040001, 0x21, 3},    {0x01040001, 0x25, 5},    {0x01040001, 0x31, 4},   {0x01050001, 0x21, 1},
        {0x01050001, 0x31, 2},    {0x00060001, 0, 10},      {0x00070001, 0, 10},
    };
    for (const auto& c : types) {
        // The fields of d3d_resource in brace order are common, data, lock, format, size and
        // parent. The initialisers below all rely on it.
        r[0] = {c.common, 0, 0, c.format, 0, 0};
        EXPECT_EQ(d3d_test_call(D3DResource_GetType, {guest_address_of(&r[0])}), c.want) << std::hex << c.common;
    }
    EXPECT_EQ(d3d_test_call(D3DResource_GetType, {0}), 0u);

    // Register adds the base to the data word in place. 0x00123400 + 0xF0000010 is 0xF0123410, and
    // the mask then takes off the top four bits.
    r[1] = {0x01040001, 0x00123400, 0, 0x21, 0, 0};
    d3d_test_call(D3DResource_Register, {guest_address_of(&r[1]), 0xF0000010});
    EXPECT_EQ(r[1].data, 0x00123410u) << "masked with 0x0FFFFFFF";
    r[2] = {0x00020001, 0x00123400, 0, 0, 0, 0};
    d3d_test_call(D3DResource_Register, {guest_address_of(&r[2]), 0xF0000010});
    EXPECT_EQ(r[2].data, 0xF0123410u) << "a push buffer is not masked";

    // A lock turns the data word into an address the game can write through, by adding the bits
    // that the stored word leaves out.
    r[3] = {0x00000001, 0x00345600, 0, 0, 0, 0};
    EXPECT_EQ(d3d_test_call(D3DVertexBuffer_Lock2, {guest_address_of(&r[3]), 0}), 0x80345600u);
    EXPECT_EQ(d3d_test_call(D3DVertexBuffer_Lock2, {0, 0}), 0u);
    EXPECT_EQ(d3d_test_call(D3DVertexBuffer_Lock2, {0x2000, 0}), 0u) << "unmapped";
}

TEST_F(Resources, ReleaseCountsDownAndReleasesTheParent) {
    uint32_t t = create_texture(16, 16, 1, 1, 0x06, 3);
    uint32_t s = d3d_test_call(D3DTexture_GetSurfaceLevel2, {t, 0});
    // The surface now has two references but still holds just one on its texture, so the first
    // release below must leave the texture's count alone.
    d3d_resource_add_ref(s);
    EXPECT_EQ(d3d_test_call(D3DResource_Release, {s}), 1u);
    EXPECT_EQ(obj(t).common, 0x01040002u);
    // The surface's last reference releases the texture first.
    EXPECT_EQ(d3d_test_call(D3DResource_Release, {s}), 0u);
    // Only the count in the low 16 bits goes down; the kind bits above it stay, so a released
    // object can still be told apart.
    EXPECT_EQ(obj(s).common, 0x01050000u);
    EXPECT_EQ(obj(t).common, 0x01040001u);
    EXPECT_EQ(d3d_test_call(D3DResource_Release, {t}), 0u);
    EXPECT_EQ(obj(t).common, 0x01040000u);
    EXPECT_NE(obj(t).data, 0u) << "the memory stays";
    // One level of 16 x 16, log2 4 and 4: the format word outlives the last reference, as the
    // pixels do.
    EXPECT_EQ(obj(t).format, 0x04410621u);
    EXPECT_EQ(d3d_test_call(D3DResource_Release, {0}), 0u);

    // A count that is not kept (0xFFFF) is not raised.
    static d3d_resource fixed = {0x0105FFFF, 0, 0, 0x21, 0, 0};
    // Adding 1 to 0x0105FFFF would carry into the kind bits and give 0x01060000, turning the
    // surface into kind 6.
    d3d_resource_add_ref(guest_address_of(&fixed));
    EXPECT_EQ(fixed.common, 0x0105FFFFu);
}

TEST_F(Resources, ReleaseCutsOffAChainTheGameCorrupted) {
    // Two surfaces each other's parent: the walk ends.
    static d3d_resource a, b;
    a = {0x01050001, 0, 0, 0x21, 0, guest_address_of(&b)};
    b = {0x01050001, 0, 0, 0x21, 0, guest_address_of(&a)};
    // The walk goes from a to b and back to a, whose count is 0 by then. Taking one more off
    // 0x01050000 would give 0x0104FFFF, a texture with a full count, so a count of 0 has to end
    // the walk.
    EXPECT_EQ(d3d_resource_release(guest_address_of(&a)), 0u);
    EXPECT_EQ(a.common, 0x01050000u);
    EXPECT_EQ(b.common, 0x01050000u);
    // A chain of 20 surfaces: released 8 deep, the rest left alone.
    static d3d_resource chain[20];
    // Each surface is the next one's child and the last has no parent, so without a limit one
    // release would run through all 20.
    for (int i = 0; i < 20; i++) chain[i] = {0x01050001, 0, 0, 0x21, 0, i < 19 ? guest_address_of(&chain[i + 1]) : 0};
    EXPECT_EQ(d3d_resource_release(guest_address_of(&chain[0])), 0u);
    for (int i = 0; i < 20; i++) EXPECT_EQ(chain[i].common & 0xFFFF, i < 8 ? 0u : 1u) << i;
    // A parent pointer into unmapped memory ends the chain there.
    static d3d_resource lone = {0x01050001, 0, 0, 0x21, 0, 0x2000};
    // The parent address is checked before it is read. The surface's own count still goes down.
    EXPECT_EQ(d3d_resource_release(guest_address_of(&lone)), 0u);
    EXPECT_EQ(lone.common, 0x01050000u);
}

TEST_F(Resources, RegistryMergesDuplicatesAndHoldsThirtyTwo) {
    static d3d_resource s[34];
    // The surfaces lie 0x10000 bytes apart, so no two count as the same target. The size word
    // holds width - 1 in 12 bits, height - 1 in the next 12 and pitch / 64 - 1 in the top 8:
    // 0x0FF, 0x03F and 0x03 give 256, 64 and 256.
    for (int i = 0; i < 34; i++)
        s[i] = {0x01050001, 0x00100000u + 0x10000u * (uint32_t)i, 0, 0x1221, 0x0303F0FF /* 256 x 64, pitch 256 */, 0};
    // The answer is an index that starts at 1; 0 means the surface was not registered.
    EXPECT_EQ(d3d_target_register(guest_address_of(&s[0])), 1u);
    EXPECT_EQ(d3d_target_register(guest_address_of(&s[0])), 1u) << "the same surface";
    static d3d_resource copy = s[0];
    copy.data |= 0xF0000000;   // the registry keeps the data word AND 0x0FFFFFFF
    EXPECT_EQ(d3d_target_register(guest_address_of(&copy)), 1u) << "another object of the same target";
    for (int i = 1; i < 32; i++) EXPECT_EQ(d3d_target_register(guest_address_of(&s[i])), (uint32_t)i + 1);
    EXPECT_EQ(d3d_target_register(guest_address_of(&s[32])), 0u) << "the 33rd distinct target";
    EXPECT_EQ(d3d_target_register(guest_address_of(&s[33])), 0u);
    // The search for a known target comes before the check for a free place, so a full table still
    // answers for what it holds.
    EXPECT_EQ(d3d_target_register(guest_address_of(&s[5])), 6u) << "known targets keep their index";
    EXPECT_EQ(d3d_target_count(), 32u);
    // Entry 2 is s[1], the second surface registered, at 0x00100000 + 0x10000.
    const d3d_render_target* e = d3d_target_entry(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->address, 0x00110000u);
    EXPECT_EQ(e->width, 256u);
    EXPECT_EQ(e->height, 64u);
    EXPECT_EQ(e->depth_kind, 0u);
    EXPECT_EQ(d3d_target_entry(0), nullptr);
    EXPECT_EQ(d3d_target_entry(33), nullptr);
    EXPECT_EQ(d3d_target_register(0), 0u);
    // Everything but the data word is valid here, so the missing pixels alone are the reason for
    // the refusal.
    static d3d_resource no_data = {0x01050001, 0, 0, 0x1221, 0x0303F0FF, 0};
    EXPECT_EQ(d3d_target_register(guest_address_of(&no_data)), 0u);

    // Pairs of a format and its depth kind. 0x2A to 0x31 are the depth formats, with kind 1 or 2;
    // the neighbours on both sides, 0x29 and 0x32, give 0.
    const uint32_t kinds[][2] = {{0x2A, 2}, {0x2B, 2}, {0x2C, 1}, {0x2D, 2}, {0x2E, 2},
                                 {0x2F, 2}, {0x30, 1}, {0x31, 1}, {0x29, 0}, {0x32, 0}, {0x12, 0}};
    for (auto& k : kinds) EXPECT_EQ(d3d_depth_kind(k[0]), k[1]) << std::hex << k[0];
}

TEST_F(Resources, CreateDeviceWritesTheGamesWordsAndLogs) {
    const present_params p = {64, 32, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0};
    uint32_t device = 0;
    std::string log = test_capture_log([&] { EXPECT_EQ(create_device(&p, &device), 0u); });
    // A reference to the live record, so the checks after the second creation further down see its
    // new values.
    const d3d_device_buffers& b = d3d_buffers;
    char want[160];
    snprintf(want, sizeof want, "[d3d] device 64x32, back buffer format 1e (%08x), depth format 2e (%08x)\n",
             b.back_buffer, b.depth_surface);
    EXPECT_EQ(log, want);
    // The device's address is a fixed place in the game's own memory. It goes to the caller's
    // pointer and to the word at 0x37D978.
    EXPECT_EQ(device, 0x37D980u);
    EXPECT_EQ(guest_read32(0x37D978), 0x37D980u);
    EXPECT_EQ(guest_read32(0x37E2B8), 1u);
    EXPECT_EQ(guest_read32(0x37D980), b.push_buffer);
    // The end word stands 0x1000 bytes before the end of the 1 MB push buffer.
    EXPECT_EQ(guest_read32(0x37D984), b.push_buffer + 0xFF000);
    // The words at 0x37F384 and 0x37F388 are the current colour and depth target, and
    // SetRenderTarget rewrites them. The three from 0x37F394 list the back buffer, the front
    // buffer and the second back buffer.
    EXPECT_EQ(guest_read32(0x37F384), b.back_buffer);
    EXPECT_EQ(guest_read32(0x37F388), b.depth_surface);
    EXPECT_EQ(guest_read32(0x37F394), b.back_buffer);
    EXPECT_EQ(guest_read32(0x37F398), b.front_buffer);
    EXPECT_EQ(guest_read32(0x37F39C), b.back_buffer2);
    guest_write32(b.push_buffer + D3D_ARENA_BLOCK - 4, 1);   // the whole 1 MB is there

    // The buffers: linear surfaces of the device's size.
    for (uint32_t s : {b.back_buffer, b.front_buffer, b.back_buffer2}) {
        EXPECT_EQ(obj(s).common, 0x01050001u);
        EXPECT_EQ(obj(s).format, 0x00011E21u);
        // The shifts bind tighter than the bars. The pitch is 64 x 4 = 256 bytes, stored as 256 /
        // 64 - 1 = 3.
        EXPECT_EQ(obj(s).size, 63u | 31u << 12 | 3u << 24);
    }
    EXPECT_EQ(obj(b.depth_surface).format, 0x00012E21u);
    EXPECT_EQ(d3d_device.depth_enable, 1u);
    // The fixture zeroed the device, so four ones on the diagonal show that creation wrote an
    // identity matrix.
    EXPECT_EQ(d3d_device.view[0] + d3d_device.view[5] + d3d_device.view[10] + d3d_device.view[15], 4.0f);
    EXPECT_EQ(d3d_device.world[1], 0.0f);
    EXPECT_EQ(d3d_device.viewport.width, 64.0f);
    EXPECT_EQ(d3d_device.viewport.max_z, 1.0f);

    // A later call keeps the buffers; without an automatic depth buffer
    // there is no depth target.
    uint32_t back = b.back_buffer;
    const present_params q = {32, 16, 0x07, 1, 0, 0, 0, 0, 0, 0x2A, 0};
    test_capture_log([&] { EXPECT_EQ(create_device(&q), 0u); });
    EXPECT_EQ(b.back_buffer, back);
    EXPECT_EQ(b.depth_target, 0u);
    EXPECT_EQ(d3d_device.depth_enable, 0u);
    // The viewport takes the new size although the buffers keep their first one.
    EXPECT_EQ(d3d_device.viewport.width, 32.0f);
}

TEST_F(Resources, CreateDeviceFormatsAndDefaults) {
    // Pairs of the format asked for and the format made. The swizzled formats come out as linear
    // ones, 0 takes the default 0x1E, and formats that are linear already pass unchanged.
    const uint32_t colour[][2] = {{0x00, 0x1E}, {0x07, 0x1E}, {0x03, 0x1C}, {0x05, 0x11}, {0x06, 0x12},
                                  {0x2A, 0x2E}, {0x2C, 0x30}, {0x1E, 0x1E}, {0x12, 0x12}};
    for (auto& c : colour) {
        // Without the reset, the second round would keep the first round's buffers and check the
        // old format again.
        d3d_resource_reset();
        const present_params p = {16, 16, c[0], 1, 0, 0, 0, 0, 1, 0, 0};
        test_capture_log([&] { ASSERT_EQ(create_device(&p), 0u); });
        EXPECT_EQ((obj(d3d_buffers.back_buffer).format >> 8) & 0xFF, c[1]) << std::hex << c[0];
    }
    const uint32_t depth[][2] = {{0x00, 0x2E}, {0x2A, 0x2E}, {0x03, 0x1C}, {0x05, 0x11}, {0x06, 0x12},
                                 {0x07, 0x1E}, {0x2C, 0x30}, {0x2E, 0x2E}, {0x31, 0x31}};
    for (auto& c : depth) {
        d3d_resource_reset();
        const present_params p = {16, 16, 0, 1, 0, 0, 0, 0, 1, c[0], 0};
        test_capture_log([&] { ASSERT_EQ(create_device(&p), 0u); });
        EXPECT_EQ((obj(d3d_buffers.depth_surface).format >> 8) & 0xFF, c[1]) << std::hex << c[0];
    }
    // No parameters (or ones that cannot be read): 640 x 480, 0x1E and 0x2E, depth on.
    for (uint32_t params : {0u, 0x2000u}) {
        d3d_resource_reset();
        std::string log = test_capture_log([&] {
            EXPECT_EQ(d3d_test_call(Direct3D_CreateDevice, {0, 1, 0, 0, params, 0}), 0u);
        });
        EXPECT_EQ(log.find("[d3d] device 640x480, back buffer format 1e ("), 0u) << log;
        EXPECT_NE(log.find("depth format 2e ("), std::string::npos) << log;
        EXPECT_EQ(d3d_buffers.depth_target, d3d_buffers.depth_surface);
        EXPECT_EQ(d3d_device.depth_enable, 1u);
    }
    // Width or height 0: 640 or 480.
    d3d_resource_reset();
    const present_params z = {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    test_capture_log([&] { EXPECT_EQ(create_device(&z), 0u); });
    EXPECT_EQ(d3d_buffers.width, 640u);
    EXPECT_EQ(d3d_buffers.height, 480u);
}

TEST_F(Resources, EnumerationAnswersOneMode) {
    EXPECT_EQ(d3d_test_call(D3D_GetDeviceCount, {0}), 1u);
    EXPECT_EQ(d3d_test_call(D3D_GetAdapterModeCount, {0}), 1u);
    // Five words: width, height, refresh rate, flags and format.
    uint32_t mode[5] = {};
    EXPECT_EQ(d3d_test_call(D3D_EnumAdapterModes, {0, 0, guest_address_of(mode)}), 0u);
    const uint32_t want[5] = {640, 480, 60, 0x20, 0x1E};
    EXPECT_EQ(memcmp(mode, want, sizeof want), 0);
    // There is one mode, so index 1 is already past the end.
    EXPECT_EQ(d3d_test_call(D3D_EnumAdapterModes, {0, 1, guest_address_of(mode)}), INVALID_CALL);
    EXPECT_EQ(d3d_test_call(D3D_EnumAdapterModes, {0, 0, 0}), INVALID_CALL);
}

TEST_F(Resources, TargetsAndTheBackBuffer) {
    const present_params p = {64, 32, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    test_capture_log([&] { ASSERT_EQ(create_device(&p), 0u); });
    d3d_device_buffers& b = d3d_buffers;
    // The argument is signed: -1 means the front buffer, 0 the back buffer, and a larger number
    // the second back buffer.
    EXPECT_EQ(d3d_test_call(D3DDevice_GetBackBuffer2, {0xFFFFFFFF}), b.front_buffer);
    EXPECT_EQ(d3d_test_call(D3DDevice_GetBackBuffer2, {0}), b.back_buffer);
    EXPECT_EQ(d3d_test_call(D3DDevice_GetBackBuffer2, {5}), b.back_buffer2);
    EXPECT_EQ(obj(b.back_buffer).common, 0x01050002u) << "a reference added";
    EXPECT_EQ(d3d_test_call(D3DDevice_GetRenderTarget2, {}), b.back_buffer);
    EXPECT_EQ(d3d_test_call(D3DDevice_GetDepthStencilSurface2, {}), b.depth_surface);
    EXPECT_EQ(obj(b.depth_surface).common, 0x01050002u);

    // Offscreen targets: registered, the viewport follows the target.
    uint32_t colour = d3d_create_surface(64, 128, 0x12), depth = d3d_create_surface(64, 128, 0x2E);
    EXPECT_EQ(d3d_test_call(D3DDevice_SetRenderTarget, {colour, depth}), 0u);
    // Registration takes the colour target first and the depth target second, which gives them
    // indices 1 and 2 in an empty registry.
    EXPECT_EQ(b.colour_index, 1u);
    EXPECT_EQ(b.depth_index, 2u);
    EXPECT_EQ(d3d_target_entry(2)->depth_kind, 2u);
    // d3d_create_surface takes the height before the width, so the surfaces made with 64, 128 are
    // 128 wide.
    EXPECT_EQ(d3d_device.viewport.width, 128.0f);
    EXPECT_EQ(d3d_device.viewport.height, 64.0f);
    EXPECT_EQ(guest_read32(0x37F384), colour);
    EXPECT_EQ(guest_read32(0x37F388), depth);
    // A null colour target keeps the current one; the depth target is stored as given.
    EXPECT_EQ(d3d_test_call(D3DDevice_SetRenderTarget, {0, 0}), 0u);
    EXPECT_EQ(b.colour_target, colour);
    EXPECT_EQ(b.depth_target, 0u);
    EXPECT_EQ(b.colour_index, 1u);
    EXPECT_EQ(b.depth_index, 0u);
    EXPECT_EQ(d3d_test_call(D3DDevice_GetDepthStencilSurface2, {}), 0u) << "none";
    // A depth surface as colour target, a colour surface as depth target: index 0.
    EXPECT_EQ(d3d_test_call(D3DDevice_SetRenderTarget, {depth, colour}), 0u);
    // Both surfaces are in the registry already, but each has the wrong depth kind for its role.
    // The indices fall back to 0 and the old ones must not linger.
    EXPECT_EQ(b.colour_index, 0u);
    EXPECT_EQ(b.depth_index, 0u);
    // The back buffer: indices 0 and 0 even with a depth surface given.
    EXPECT_EQ(d3d_test_call(D3DDevice_SetRenderTarget, {b.back_buffer, depth}), 0u);
    EXPECT_EQ(b.colour_index, 0u);
    EXPECT_EQ(b.depth_index, 0u);
    EXPECT_EQ(b.depth_target, depth);
    EXPECT_EQ(d3d_device.viewport.width, 64.0f);
    EXPECT_EQ(d3d_device.viewport.height, 32.0f);
    EXPECT_EQ(guest_read32(0x37F384), b.back_buffer);
    // Setting the same surfaces again found their old entries, and the back buffer does not go
    // into the registry.
    EXPECT_EQ(d3d_target_count(), 2u);
}

TEST_F(Resources, GetDescOfBuffersAndLevels) {
    const present_params p = {64, 32, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    test_capture_log([&] { ASSERT_EQ(create_device(&p), 0u); });
    uint32_t desc[7];
    EXPECT_EQ(d3d_test_call(D3DSurface_GetDesc, {d3d_buffers.back_buffer, guest_address_of(desc)}), 0u);
    // The words are format, type, usage, byte size, a fixed word, width and height. Usage is 1 for
    // the back buffer, 2 for a depth surface and 0 for a texture level.
    const uint32_t back[7] = {0x1E, 1, 1, 64 * 32 * 4, 0x11, 64, 32};
    EXPECT_EQ(memcmp(desc, back, sizeof back), 0);
    EXPECT_EQ(d3d_test_call(D3DSurface_GetDesc, {d3d_buffers.depth_surface, guest_address_of(desc)}), 0u);
    EXPECT_EQ(desc[0], 0x2Eu);
    EXPECT_EQ(desc[2], 2u) << "a depth format";
    uint32_t t = create_texture(32, 8, 1, 0, 0x0C, 3);
    // Level 1 of 32 x 8 is 16 x 4 texels. DXT1 packs 4 x 4 texels into 8 bytes, so its size is 4 x
    // 8 = 32 bytes.
    uint32_t level = d3d_test_call(D3DTexture_GetSurfaceLevel2, {t, 1});
    EXPECT_EQ(d3d_test_call(D3DSurface_GetDesc, {level, guest_address_of(desc)}), 0u);
    const uint32_t dxt[7] = {0x0C, 1, 0, 32, 0x11, 16, 4};   // one row of four DXT1 blocks
    EXPECT_EQ(memcmp(desc, dxt, sizeof dxt), 0);
    EXPECT_EQ(d3d_test_call(D3DSurface_GetDesc, {0, guest_address_of(desc)}), INVALID_CALL);
    EXPECT_EQ(d3d_test_call(D3DSurface_GetDesc, {level, 0}), INVALID_CALL);
}

TEST_F(Resources, CpuClearWritesOnlyInsideTheSurface) {
    // The height comes first: 8 rows of 16 texels. At 4 bytes each a row is 64 bytes with no
    // padding, which is why the loops can step by 16 words per row.
    uint32_t s = d3d_create_surface(8, 16, 0x12);   // pitch 64
    ASSERT_NE(s, 0u);
    uint32_t* px = (uint32_t*)guest_ptr(pixels_of(s));
    auto fill = [&] {
        for (int i = 0; i < 16 * 8; i++) px[i] = 0x11223344;
    };
    fill();
    // The corners are left, top, right, bottom, the last two exclusive. The mask picks the bits to
    // replace: 0x11223344 keeps 0x11 and 0x33, and takes 0xBB and 0xDD from the colour, which
    // gives 0x11BB33DD.
    d3d_clear_surface_cpu(s, 2, 1, 5, 3, 0xAABBCCDD, 0x00FF00FF);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(px[y * 16 + x], inside ? 0x11BB33DDu : 0x11223344u) << x << "," << y;
        }
    fill();
    // Corners outside the surface are cut to it, so this clears exactly the 128 texels.
    d3d_clear_surface_cpu(s, -5, -5, 0x7FFFFFFF, 0x7FFFFFFF, 0xFF000000, 0xFFFFFFFF);
    for (int i = 0; i < 16 * 8; i++) ASSERT_EQ(px[i], 0xFF000000u) << i;

    // 16 bits per pixel: not cleared.
    uint32_t s16 = d3d_create_surface(8, 16, 0x11);
    uint32_t* p16 = (uint32_t*)guest_ptr(pixels_of(s16));
    p16[0] = 0x12345678;
    d3d_clear_surface_cpu(s16, 0, 0, 16, 8, 0, 0xFFFFFFFF);
    EXPECT_EQ(p16[0], 0x12345678u);

    // Size words that claim more than the window holds, or data outside
    // it: nothing is written and nothing faults.
    uint32_t last_page = GUEST_WINDOW_END - 0x1000;
    memset(guest_ptr(last_page), 0x5A, 0x1000);
    // All ones claim 4096 x 4096 texels with a pitch of 16384, 64 MB in all, from an address with
    // 4 KB left before the window ends.
    static d3d_resource huge = {0x01050001, last_page - D3D_PHYSICAL, 0, 0x11221, 0xFFFFFFFF, 0};
    d3d_clear_surface_cpu(guest_address_of(&huge), 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0xFFFFFFFF);
    EXPECT_EQ(guest_read32(last_page), 0x5A5A5A5Au);
    // The size word is a modest 16 x 16 with pitch 64, so it is the address that rules this
    // surface out.
    static d3d_resource outside = {0x01050001, 0x77000000, 0, 0x11221, 0x0000F00F, 0};
    d3d_clear_surface_cpu(guest_address_of(&outside), 0, 0, 16, 16, 0, 0xFFFFFFFF);
    d3d_pixels32 p;
    EXPECT_EQ(d3d_surface_pixels32(guest_address_of(&outside), &p), 0);
    EXPECT_EQ(d3d_surface_pixels32(guest_address_of(&huge), &p), 0);
    ASSERT_EQ(d3d_surface_pixels32(s, &p), 1);
    EXPECT_EQ(p.width, 16u);
    EXPECT_EQ(p.pitch, 64u);
}

// Runs in a process of its own: it takes the whole contiguous window.
TEST(ResourcesOutOfMemory, DeviceAndTexturesReportIt) {
    ASSERT_TRUE(d3d_test_map_game_range());
    ASSERT_TRUE(map_window());
    // Takes the largest blocks first and halves the size when no more fit, down to single pages,
    // so that not even a page is left for the device.
    for (uint32_t size = 64u << 20; size >= 0x1000; size /= 2)
        while (mem_contiguous_alloc(size, 0x1000, 0, 0)) {
        }
    EXPECT_EQ(d3d_test_call(Direct3D_CreateDevice, {0, 1, 0, 0, 0, 0}), OUT_OF_MEMORY);
    // Creation needs several buffers. When one cannot be had, the record must stay empty, or a
    // later call would take it for a finished device and keep it.
    EXPECT_EQ(d3d_buffers.back_buffer, 0u) << "nothing half made is kept";
    EXPECT_EQ(create_texture(16, 16, 1, 1, 0x06, 3), 0u);
    EXPECT_EQ(d3d_create_surface(16, 16, 0x12), 0u);
    EXPECT_NE(d3d_test_call(D3DDevice_CreateIndexBuffer2, {64}), 0u) << "index buffers live in the arena";
}

}   // namespace
