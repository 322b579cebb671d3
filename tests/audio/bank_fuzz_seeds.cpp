// Writes the fuzzer's seed inputs: a selector byte (0 sound bank, 1 wave
// bank) and a well-formed bank of each kind the builders make.
//
//   bank_fuzz_seeds DIR
#include <stdio.h>
#include <string>
#include <vector>

#include "test_files.h"
#include "xact_banks.h"

// Puts the selector byte in front of the image, so the bank itself starts at offset 1 of the seed
// file. The result of the write is handed back for main to turn into the exit status.
static bool seed(const std::string& dir, const char* name, uint8_t kind, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> bytes(1, kind);
    bytes.insert(bytes.end(), image.begin(), image.end());
    const std::string path = dir + "/" + name;
    return test_write_bytes(path.c_str(), bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bank_fuzz_seeds DIR\n");
        return 2;
    }
    sound_bank_image sb;
    sb.names = {"One", "Two"};
    sb_entry single, variations, tracks;
    single.single = {0, 1};
    single.is_3d = true;
    single.min_distance = 1;
    single.max_distance = 9;
    single.controls = {{"Volume", {{0, {0, 100, 200, 65535}, {0, -100, -200, -300}}}}};
    variations.kind = sb_entry::VARIATIONS;
    variations.variations = {{0, 0}, {1, 1}, {0, 2}};
    tracks.kind = sb_entry::TRACKS;
    // Three events for the two tracks: a names one wave directly, b has type 2 and names none, and
    // c picks from a table of its own. The second track reuses c.
    sb_event a, b, c;
    a.wave = {1, 3};
    a.loops = 0xFFFF;
    b.type = 2;
    c.variations = {{0, 4}, {1, 5}};
    tracks.tracks = {{a, b, c}, {c}};
    tracks.controls = {{"Fade", {{0, {0, 0, 0, 0}, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}, {0, 0, 0, 0}}}}};
    sb.entries = {single, variations, tracks};
    // Three cues point straight at one entry each, and the fourth carries a list and so chooses
    // among all three.
    sb.cues = {{0, {}}, {1, {}}, {2, {}}, {0, {0, 1, 2}}};
    // Copied once the bank is complete, so both sound seeds differ in their version alone.
    sound_bank_image v10 = sb;
    v10.version = 10;

    bank_image wb;
    wb.add_wave(format_word(0, 1, 22050, true), pcm16_bytes(tone(300, 440, 22050, 9000)), 100, 200);
    wb.add_wave(format_word(1, 2, 44100, false), adpcm_encode_mono(tone(256, 300, 44100, 8000)), 72, 72);
    wb.add_wave(format_word(0, 2, 8000, false), std::vector<uint8_t>(64, 0x80));
    const std::string dir = argv[1];
    // The && chain stops at the first write that fails, so later seeds are then not written and
    // the exit status is 1.
    bool ok = seed(dir, "sound-v11", 0, sb.build()) && seed(dir, "sound-v10", 0, v10.build()) &&
              seed(dir, "wave", 1, wb.build());
    return ok ? 0 : 1;
}
