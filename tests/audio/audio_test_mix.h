// The mixer's output, taken as the mixer thread takes it, for the unit tests.
#pragma once
#include <stdint.h>

#include <vector>

#include "audio/mixer.h"

// `frames` stereo frames of every playing voice, under the audio lock.
inline std::vector<int16_t> audio_test_mix(int frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    audio_lock();
    audio_mix(out.data(), frames);
    audio_unlock();
    return out;
}
