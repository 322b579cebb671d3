// Levels in decibels given on the command line.
#include <stdlib.h>

#include "audio/audio.h"

int audio_parse_db(const char* text, float* out) {
    if (!text || !*text) return -1;
    char* end;
    double v = strtod(text, &end);
    if (*end || !(v >= -40.0 && v <= 12.0)) return -1;   // NaN fails too
    *out = (float)v;
    return 0;
}
