// Writes the banks the XACT title ships, and their waves as raw files for
// the test that checks the title's mix:
//
//   xact_bank_tool DIR
//
// DIR/title.xwb    wave bank "TitleWaves" (in memory): wave 0 PCM 16-bit,
//                  wave 1 Xbox ADPCM, both mono at 48000 Hz
// DIR/title.xsb    sound bank: cue 0 plays wave 0 (an inline wave), cue 1
//                  wave 1 (a track of one event), cue 2 wave 0 of the
//                  streamed bank at -6.08 dB
// DIR/stream.xwb   wave bank "StreamWaves" at file offset 512 (streamed):
//                  wave 0 PCM 16-bit mono at 48000 Hz
// DIR/wave0.raw, DIR/wave2.raw   the PCM waves' samples (16-bit little-endian)
// DIR/wave1.adpcm                the ADPCM wave's blocks
#include <stdio.h>
#include <string>
#include <vector>

#include "test_files.h"
#include "xact_banks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xact_bank_tool DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<int16_t> wave0 = tone(9600, 440, 48000, 20000);
    const std::vector<uint8_t> wave1 = adpcm_encode_mono(tone(9600, 660, 48000, 16000, 1.1));
    const std::vector<int16_t> wave2 = tone(4800, 550, 48000, 18000, 0.3);

    bank_image title;
    title.set_name("TitleWaves");
    title.add_wave(format_word(0, 1, 48000, true), pcm16_bytes(wave0));
    title.add_wave(format_word(1, 1, 48000, false), wave1);
    bank_image stream;
    stream.set_name("StreamWaves");
    stream.add_wave(format_word(0, 1, 48000, true), pcm16_bytes(wave2));
    std::vector<uint8_t> stream_file(512, 0xA5);
    const std::vector<uint8_t> stream_image = stream.build();
    stream_file.insert(stream_file.end(), stream_image.begin(), stream_image.end());

    sound_bank_image sounds;
    sounds.names = {"TitleWaves", "StreamWaves"};
    sb_entry inline_wave, tracked, streamed;
    inline_wave.single = {0, 0};
    tracked.kind = sb_entry::TRACKS;
    sb_event event;
    event.wave = {0, 1};
    tracked.tracks = {{event}};
    streamed.single = {1, 0};
    streamed.attenuation = 38;   // -608 hundredths of a decibel
    sounds.entries = {inline_wave, tracked, streamed};
    sounds.cues = {{0, {}}, {1, {}}, {2, {}}};

    const std::vector<uint8_t> title_image = title.build(), sound_image = sounds.build();
    const std::vector<uint8_t> raw0 = pcm16_bytes(wave0), raw2 = pcm16_bytes(wave2);
    struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } files[] = {{"title.xwb", &title_image}, {"title.xsb", &sound_image}, {"stream.xwb", &stream_file},
                 {"wave0.raw", &raw0},        {"wave1.adpcm", &wave1},    {"wave2.raw", &raw2}};
    for (auto& f : files) {
        const std::string path = dir + "/" + f.name;
        if (!test_write_bytes(path.c_str(), f.bytes->data(), f.bytes->size())) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
