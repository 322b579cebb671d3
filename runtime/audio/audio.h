// The audio emulation: its face for the start sequence.
#pragma once

// --sfx-3d-volume DB: the whole text a number from -40 to +12. 0 or -1.
int audio_parse_db(const char* text, float* out);
