// Sound banks: parsing, cue resolution with the shared random state,
// controls and curves, cue properties; offsets that would wrap in 32 bits.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "audio/xact_soundbank.h"
#include "xact_banks.h"

namespace {

// Parses a bank and keeps the image beside it. The lookups are given the bank alone, so the bytes
// stay alive as long as it does. A smaller size than the image's makes the parser see a cut file.
struct parsed_sb {
    std::vector<uint8_t> image;
    xact_sound_bank bank;
    // A successful parse must not touch the message, and this text shows that it did not.
    char error[128] = "untouched";
    int rc;
    explicit parsed_sb(std::vector<uint8_t> bytes, size_t size = SIZE_MAX) : image(std::move(bytes)) {
        rc = xact_parse_sound_bank(image.data(), size == SIZE_MAX ? image.size() : size, &bank, error, sizeof error);
    }
};

sb_entry single(uint16_t bank, uint16_t wave) {
    sb_entry e;
    e.single = {bank, wave};
    return e;
}

// The smallest bank for a test: cue 0 names entry 0 directly. The header takes 56 bytes and the
// cue 20, so the entry starts at 56 + 20, the offset that later tests patch.
sound_bank_image one_cue_bank(const sb_entry& e) {
    sound_bank_image b;
    b.entries = {e};
    b.cues = {{0, {}}};
    return b;
}

TEST(SoundBank, ParseTable) {
    sound_bank_image base = one_cue_bank(single(0, 3));
    // One control, so that a bank which drops its controls (count 0) can be told from one that
    // reads them (count 1).
    base.entries[0].controls = {{"Volume", {}}};
    const std::vector<uint8_t> good = base.build();
    auto with16 = [&](size_t at, uint16_t value) {
        std::vector<uint8_t> v = good;
        put16(v, at, value);
        return v;
    };
    auto with32 = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> v = good;
        put32(v, at, value);
        return v;
    };
    std::vector<uint8_t> no_magic = good;
    no_magic[0] = 'W';
    struct {
        const char* what;
        std::vector<uint8_t> image;
        size_t size;
        int rc;
        const char* error;
        uint32_t controls;
    } cases[] = {
        {"version 11", good, SIZE_MAX, 0, "untouched", 1},
        {"version 10 has no controls", with16(4, 10), SIZE_MAX, 0, "untouched", 0},
        {"version 9", with16(4, 9), SIZE_MAX, 0, "untouched", 0},
        {"version 8", with16(4, 8), SIZE_MAX, -1, "unsupported sound bank version 8", 0},
        {"version 12", with16(4, 12), SIZE_MAX, -1, "unsupported sound bank version 12", 0},
        {"55 bytes", good, 55, -1, "not a sound bank (no SDBK)", 0},
        {"no magic", no_magic, SIZE_MAX, -1, "not a sound bank (no SDBK)", 0},
        {"cut inside the entries", good, 56 + 20 + 19, -1, "sound bank tables out of range", 0},
        {"cues past the end", with16(30, 0xFFFF), SIZE_MAX, -1, "sound bank tables out of range", 0},
        {"name table past the end", with32(8, (uint32_t)good.size() - 15), SIZE_MAX, -1,
         "sound bank tables out of range", 0},
        // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits.
        {"name table that wraps", with32(8, 0xFFFFFFF8u), SIZE_MAX, -1, "sound bank tables out of range", 0},
        {"control table below 56", with32(20, 55), SIZE_MAX, 0, "untouched", 0},
        {"control table that wraps", with32(20, 0xFFFFFFF0u), SIZE_MAX, 0, "untouched", 0},
        {"controls past the end", with16(32, 2000), SIZE_MAX, 0, "untouched", 0},
    };
    for (auto& c : cases) {
        parsed_sb p(c.image, c.size);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        EXPECT_STREQ(p.error, c.error) << c.what;
        // Checked for refused images as well, so a failed parse has to leave the control count at
        // 0.
        EXPECT_EQ(p.bank.control_count, c.controls) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(p.bank.cue_count, 1u) << c.what;
            EXPECT_EQ(p.bank.entry_count, 1u) << c.what;
            EXPECT_EQ(p.bank.name_count, 1u) << c.what;
        }
    }
}

TEST(SoundBank, InlineWaveAndNames) {
    sound_bank_image b = one_cue_bank(single(1, 7));
    b.names = {"First", "SixteenCharsLong"};
    // The volume is -16 times the low part, 125 * -16 = -2000. The bits set from bit 9 up do not
    // enter into it.
    b.entries[0].attenuation = 125 | 3 << 9;
    b.entries[0].bytes[9] = 42;
    parsed_sb p(b.build());
    ASSERT_EQ(p.rc, 0) << p.error;
    uint32_t state = 1;
    xact_cue_resolution r;
    ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
    // An entry with one wave must not advance the state: it is shared, so an extra step would
    // change what later cues choose.
    EXPECT_EQ(state, 1u) << "no choice made";
    ASSERT_EQ(r.wave_count, 1);
    EXPECT_EQ(r.waves[0].name_index, 1u);
    EXPECT_EQ(r.waves[0].wave_index, 7u);
    EXPECT_EQ(r.waves[0].loops, 0);
    EXPECT_EQ(r.volume, -2000);
    EXPECT_EQ(r.entry_byte9, 42);
    EXPECT_EQ(r.is_3d, 0);
    // Room for 16 characters and the terminator. The second name fills its field in the table, so
    // the terminator has to be added by the call.
    char name[17];
    xact_wave_bank_name(&p.bank, 1, name);
    EXPECT_STREQ(name, "SixteenCharsLong");
    xact_wave_bank_name(&p.bank, 2, name);
    EXPECT_STREQ(name, "");
    // A cue index past the cues fails with byte 9 at 255.
    EXPECT_EQ(xact_pick_waves(&p.bank, 1, &state, &r), -1);
    EXPECT_EQ(r.entry_byte9, 255);
    EXPECT_EQ(r.wave_count, 0);
}

TEST(SoundBank, SharedRandomStateChoosesAmongThreeEntries) {
    sound_bank_image b;
    b.entries = {single(0, 10), single(0, 11), single(0, 12)};
    b.cues = {{0, {0, 1, 2}}};
    parsed_sb p(b.build());
    ASSERT_EQ(p.rc, 0) << p.error;
    // state 1 -> 1103527590 (choice 16838 mod 3 = 2) -> 2524885223 (38526 mod 3 = 0) -> 662824084 (10113 mod 3 = 0).
    const uint32_t states[3] = {1103527590u, 2524885223u, 662824084u};
    const uint32_t waves[3] = {12, 10, 10};
    uint32_t state = 1;
    for (int i = 0; i < 3; i++) {
        xact_cue_resolution r;
        ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
        EXPECT_EQ(state, states[i]) << i;
        // Entry k holds wave 10 + k, so the wave expected also gives the entry.
        EXPECT_EQ(r.entry, waves[i] - 10) << i;
        EXPECT_EQ(r.waves[0].wave_index, waves[i]) << i;
    }
    // A choice that names a choosing entry again fails.
    sound_bank_image bad;
    bad.entries = {single(0, 1)};
    // Bit 15 marks a reference that chooses. Inside a choice list it is refused and not followed.
    bad.cues = {{0, {0x8001}}};
    parsed_sb q(bad.build());
    xact_cue_resolution r;
    EXPECT_EQ(xact_pick_waves(&q.bank, 0, &state, &r), -1);
}

TEST(SoundBank, WaveVariationTable) {
    sb_entry e;
    e.kind = sb_entry::VARIATIONS;
    e.variations = {{0, 20}, {0, 21}, {1, 22}};
    parsed_sb p(one_cue_bank(e).build());
    // From state 1 the choice is 16838 modulo 3 = 2, the third record.
    uint32_t state = 1;
    xact_cue_resolution r;
    ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
    ASSERT_EQ(r.wave_count, 1);
    EXPECT_EQ(r.waves[0].wave_index, 22u);   // choice 2
    EXPECT_EQ(r.waves[0].name_index, 1u);
    EXPECT_EQ(r.waves[0].loops, 0);
    // No records: the cue does not resolve.
    e.variations.clear();
    parsed_sb q(one_cue_bank(e).build());
    EXPECT_EQ(xact_pick_waves(&q.bank, 0, &state, &r), -1);
}

TEST(SoundBank, TrackOfTenWaveEventsGivesEight) {
    sb_entry e;
    e.kind = sb_entry::TRACKS;
    std::vector<sb_event> track;
    for (uint16_t k = 0; k < 10; k++) {
        sb_event ev;
        ev.wave = {0, (uint16_t)(100 + k)};
        // The second event has the loop count 0xFFFF, which comes back as -1; other counts come
        // back as they are. Types 0 and 1 alternate, and both count as wave events.
        ev.loops = k == 1 ? 0xFFFF : k;
        ev.type = k % 2;
        track.push_back(ev);
        if (k == 2) {
            sb_event other;
            other.type = 2;
            other.extra = 20;   // passed over by its size
            track.push_back(other);
        }
    }
    e.tracks = {track};
    parsed_sb p(one_cue_bank(e).build());
    ASSERT_EQ(p.rc, 0) << p.error;
    uint32_t state = 1;
    xact_cue_resolution r;
    ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
    // Waves past the eighth are dropped while the cue still resolves. The type 2 event in between
    // takes none of the eight places.
    ASSERT_EQ(r.wave_count, 8);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(r.waves[k].wave_index, 100u + k) << k;
        EXPECT_EQ(r.waves[k].loops, k == 1 ? -1 : k) << k;
    }
}

TEST(SoundBank, EventsThatDoNotLieInTheImage) {
    sb_entry e;
    e.kind = sb_entry::TRACKS;
    sb_event a, b, far;
    a.wave = {0, 1};
    b.wave = {0, 2};
    far.variations = {{0, 3}};
    e.tracks = {{a, far, b}, {a}};
    sound_bank_image img = one_cue_bank(e);
    std::vector<uint8_t> bytes = img.build();
    // The far event's table moves past 4 GB - 1 (a 32-bit sum would wrap):
    // the event is passed over; the track goes on.
    const size_t track_table = get32(bytes, 56 + 20);
    const uint32_t first = get32(bytes, track_table) >> 8;
    // Skips the 12 bytes of event a to reach the table offset at byte 8 of the far event.
    put32(bytes, first + 12 + 8, 0xFFFFFFFCu);
    parsed_sb p(bytes);
    uint32_t state = 1;
    xact_cue_resolution r;
    ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
    // Events a and b of the first track, then a of the second.
    ASSERT_EQ(r.wave_count, 3);
    EXPECT_EQ(r.waves[0].wave_index, 1u);
    EXPECT_EQ(r.waves[1].wave_index, 2u);
    EXPECT_EQ(r.waves[2].wave_index, 1u);
    // The event is dropped before a variation is drawn, so the random state does not move.
    EXPECT_EQ(state, 1u) << "nothing chosen";
    // A track table outside the image fails the cue; an event outside it
    // ends its track.
    std::vector<uint8_t> cut = bytes;
    put32(cut, 56 + 20, 0xFFFFFFFEu);
    parsed_sb q(cut);
    EXPECT_EQ(xact_pick_waves(&q.bank, 0, &state, &r), -1);
    std::vector<uint8_t> wrap = bytes;
    put32(wrap, track_table, 0xFFFFFF03u);   // 3 events at 0xFFFFFF
    parsed_sb w(wrap);
    ASSERT_EQ(xact_pick_waves(&w.bank, 0, &state, &r), 0);
    // The first track ends at its first event, and the second track still gives its one wave.
    EXPECT_EQ(r.wave_count, 1);
}

TEST(SoundBank, ThreeDimensionalEntry) {
    sb_entry e = single(0, 1);
    e.is_3d = true;
    e.min_distance = 2.5f;
    e.max_distance = 40.0f;
    parsed_sb p(one_cue_bank(e).build());
    uint32_t state = 1;
    xact_cue_resolution r;
    ASSERT_EQ(xact_pick_waves(&p.bank, 0, &state, &r), 0);
    EXPECT_EQ(r.is_3d, 1);
    EXPECT_EQ(r.min_distance, 2.5f);
    EXPECT_EQ(r.max_distance, 40.0f);
    // A 3D record outside the image leaves the cue flat.
    std::vector<uint8_t> bytes = p.image;
    // Overwrites the 16-bit field at byte 12 of the entry, which locates the 3D record, with a
    // value far beyond the image.
    put16(bytes, 56 + 20 + 12, 0xFFFF);
    parsed_sb q(bytes);
    ASSERT_EQ(xact_pick_waves(&q.bank, 0, &state, &r), 0);
    EXPECT_EQ(r.is_3d, 0);
}

TEST(SoundBank, CurveCases) {
    // The x values are in units of 1/65536: 0.125 becomes 8192, halfway to 16384, and gives half
    // of -600. Inputs outside the points take the nearest end, so 2.0 gives -2400. For 5e9 the
    // product does not fit in 32 bits, and the result is the first point's 0.
    const sb_curve c = {0, {0, 16384, 32768, 65535}, {0, -600, -1200, -2400}};
    xact_curve curve = {0, {c.x[0], c.x[1], c.x[2], c.x[3]}, {c.y[0], c.y[1], c.y[2], c.y[3]}};
    struct {
        float value;
        int16_t want;
    } cases[] = {
        {0.125f, -300},  {1.0f, -2400}, {0.0f, 0},      {-1.0f, 0},       {0.25f, -600}, {0.375f, -900},
        {0.75f, -1800},  {0.99f, -2376}, {5e9f, 0},     {-5e9f, 0},       {2.0f, -2400}, {0.5f, -1200},
    };
    for (auto& k : cases) EXPECT_EQ(xact_eval_curve(&curve, k.value), k.want) << k.value;
    // Truncation towards zero in the division.
    xact_curve odd = {0, {0, 3, 6, 9}, {0, -10, 10, 11}};
    EXPECT_EQ(xact_eval_curve(&odd, 1.0f / 65536), -3);     // -10 * 1 / 3
    EXPECT_EQ(xact_eval_curve(&odd, 4.0f / 65536), -4);     // -10 + 20 * 1 / 3
}

TEST(SoundBank, ControlsOfAnEntry) {
    sound_bank_image b;
    b.entries = {single(0, 0), single(0, 1), single(0, 2)};
    b.cues = {{0, {}}};
    b.entries[1].controls = {{"Volume", {{0, {0, 100, 200, 300}, {0, -1, -2, -3}}, {1, {0, 0, 0, 0}, {5, 5, 5, 5}}}},
                             {"Fade", {}}};
    b.entries[2].controls = {{"Other", {}}};
    parsed_sb p(b.build());
    ASSERT_EQ(p.bank.control_count, 3u);
    EXPECT_EQ(p.bank.controls_sorted, 1);
    uint32_t first = 99;
    // The call returns how many controls the entry has and puts the index of the first in the out
    // parameter. That suffices because the controls of one entry lie next to each other.
    EXPECT_EQ(xact_find_cue_controls(&p.bank, 0, &first), 0u);
    EXPECT_EQ(xact_find_cue_controls(&p.bank, 1, &first), 2u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(xact_find_cue_controls(&p.bank, 2, &first), 1u);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(xact_find_cue_controls(&p.bank, 3, &first), 0u);
    // The low 16 bits of 0x10001 are 1, so an index cut to the width of the stored field would
    // wrongly match entry 1.
    EXPECT_EQ(xact_find_cue_controls(&p.bank, 0x10001, &first), 0u);
    xact_cue_control_info c;
    ASSERT_EQ(xact_cue_control(&p.bank, 0, &c), 0);
    EXPECT_STREQ(c.name, "Volume");
    EXPECT_EQ(c.curve_count, 2u);
    EXPECT_EQ(xact_cue_control(&p.bank, 3, &c), -1);
    // Fetched again after the failing call, so the curve lookups start from a valid record.
    ASSERT_EQ(xact_cue_control(&p.bank, 0, &c), 0);
    xact_curve curve;
    ASSERT_EQ(xact_control_curve(&p.bank, &c, 1, &curve), 0);
    EXPECT_EQ(curve.type, 1u);
    EXPECT_EQ(curve.y[2], 5);
    EXPECT_EQ(xact_control_curve(&p.bank, &c, 2, &curve), -1);
    c.curve_offset = 0xFFFFFFF0u;   // would wrap
    EXPECT_EQ(xact_control_curve(&p.bank, &c, 0, &curve), -1);

    // Records out of order are searched linearly.
    std::vector<uint8_t> bytes = p.image;
    const uint32_t table = get32(bytes, 20);
    // Records are 24 bytes long, so table + 48 is the third. The entries 1, 1, 2 become 2, 1, 1,
    // which a binary search could miss.
    put16(bytes, table, 2);
    put16(bytes, table + 48, 1);
    parsed_sb q(bytes);
    EXPECT_EQ(q.bank.controls_sorted, 0);
    EXPECT_EQ(xact_find_cue_controls(&q.bank, 1, &first), 2u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(xact_find_cue_controls(&q.bank, 2, &first), 1u);
    EXPECT_EQ(first, 0u);
}

// The length encodes the arguments: name 1 with wave 6 gives 1060. Wave 9 stands for one whose
// length is not known.
int32_t lengths(void*, uint32_t name, uint32_t wave) { return wave == 9 ? -1 : (int32_t)(name * 1000 + wave * 10); }

TEST(SoundBank, CuePropertiesOfTracksNamingTwoWaves) {
    sb_entry e;
    e.kind = sb_entry::TRACKS;
    sb_event skip, a, b, c;
    skip.type = 3;
    a.wave = {0, 5};
    a.loops = 2;
    b.wave = {1, 6};
    b.loops = 7;
    c.wave = {0, 9};   // not the first wave event of its track: not considered
    e.tracks = {{skip, a, c}, {b}};
    e.attenuation = 10 | 4 << 9;
    // Each byte holds 0x10 plus its own offset, so a slot's value shows where it was read: 0x1E is
    // byte 14, and 0x2120 is bytes 16 and 17 in little-endian order.
    for (int i : {6, 7, 9, 10, 14, 15, 16, 17, 18, 19}) e.bytes[i] = (uint8_t)(0x10 + i);
    e.bytes[7] = 0xFF;   // i16 at 6: 0xFF16
    e.is_3d = true;
    e.min_distance = 1.0f;
    e.max_distance = 2.0f;
    sound_bank_image img = one_cue_bank(e);
    img.names = {"A", "B"};
    parsed_sb p(img.build());
    int32_t s[25];
    ASSERT_EQ(xact_cue_properties(&p.bank, 0, lengths, 0, s), 0);
    // Slot 3 is sign-extended, so 0xFF16 reads as -234. The word 0x2322 is split into its low 3
    // bits and the rest. The tracks name different waves, so slot 12 is 0xFFFF, and the distances
    // appear as the bit patterns of their floats.
    const int32_t want[25] = {1,    0x1E, -160, (int16_t)0xFF16, 0x19, 0x1A, 0x2120, 0x2322 & 7, 0x2322 >> 3,
                              7,    2,    0,    0xFFFF,          1060, -256 * 0x1F, -200, 0x1111, 0x2222, -2,
                              0x28, (int32_t)0x3F800000, 0x40000000, 0x16, 0x20, 0x24};
    for (int i = 0; i < 25; i++) EXPECT_EQ(s[i], want[i]) << "slot " << i;
    // One wave, no callback: slot 12 names it, no length.
    sb_entry one = single(0, 4);
    parsed_sb q(one_cue_bank(one).build());
    ASSERT_EQ(xact_cue_properties(&q.bank, 0, 0, 0, s), 0);
    EXPECT_EQ(s[12], 4);
    EXPECT_EQ(s[13], 0);
    EXPECT_EQ(s[0], 0);
    // An unknown cue, and a choosing cue (bit 15 taken as it stands): -1, zeros.
    EXPECT_EQ(xact_cue_properties(&q.bank, 1, lengths, 0, s), -1);
    // s still held the properties of the cue before, so the zeros show that a failing call clears
    // every slot.
    for (int i = 0; i < 25; i++) EXPECT_EQ(s[i], 0);
    sound_bank_image choosing;
    choosing.entries = {single(0, 1)};
    choosing.cues = {{0, {0}}};
    parsed_sb c2(choosing.build());
    // This lookup takes no random state and cannot choose, so a cue that needs a choice has no
    // properties.
    EXPECT_EQ(xact_cue_properties(&c2.bank, 0, lengths, 0, s), -1);
}

TEST(SoundBank, CuePropertiesOfAVariationTableUseItsCurrentRecord) {
    sb_entry e;
    e.kind = sb_entry::VARIATIONS;
    e.variations = {{0, 1}, {1, 2}};
    // The current record is used without a draw: record 1 names wave 2 of bank 1, and its length
    // is 1000 + 20 = 1020.
    e.current = 1;
    parsed_sb p(one_cue_bank(e).build());
    int32_t s[25];
    ASSERT_EQ(xact_cue_properties(&p.bank, 0, lengths, 0, s), 0);
    EXPECT_EQ(s[12], 2);
    EXPECT_EQ(s[13], 1020);
    e.current = 2;   // past the count
    parsed_sb q(one_cue_bank(e).build());
    // A current record past the count does not fail the call; the cue's properties come back with
    // no wave and no length.
    ASSERT_EQ(xact_cue_properties(&q.bank, 0, lengths, 0, s), 0);
    EXPECT_EQ(s[12], 0xFFFF);
    EXPECT_EQ(s[13], 0);
}

}  // namespace
