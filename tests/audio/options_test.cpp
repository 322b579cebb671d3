// The audio emulation's option value: --sfx-3d-volume.
#include <gtest/gtest.h>

#include "audio/audio.h"

namespace {

// Accepts a plain number from -40 to 12 with both ends included, so -40.01 and 13 fail. Text after
// the number fails too, as does nan, which no range comparison holds for.
TEST(Recognisers, Decibels) {
    struct {
        const char* text;
        int ok;
        float value;
    } cases[] = {{"-40", 1, -40}, {"12", 1, 12},   {"3.5", 1, 3.5f}, {"+12", 1, 12}, {"0", 1, 0},
                 {"13", 0, 0},    {"-40.01", 0, 0}, {"", 0, 0},      {"3dB", 0, 0},  {"nan", 0, 0},
                 {"inf", 0, 0}};
    for (auto& t : cases) {
        float v = 99;
        EXPECT_EQ(audio_parse_db(t.text, &v), t.ok ? 0 : -1) << t.text;
        if (t.ok) {
            EXPECT_FLOAT_EQ(v, t.value);
        }
    }
}

}  // namespace
