// The silent output: the mix goes nowhere (but still into the dump).
#include "audio/output.h"

static int audio_null_open(void) { return 0; }
static void audio_null_queue(const int16_t*, uint32_t) {}
static void audio_null_close(void) {}

const audio_output audio_output_null = {"null", audio_null_open, audio_null_queue, audio_null_close};
