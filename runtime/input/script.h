// Scripted pad input (--input-script): controls held on a port for a number
// of swaps, and ports 1-3 plugged in or out, by swap number. Parsed once at
// start; after every swap the whole effect at that swap is recomputed from
// the steps, so it does not depend on which swaps were seen before.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { INPUT_SCRIPT_MAX_STEPS = 1024, INPUT_SCRIPT_DEFAULT_FRAMES = 6 };
enum { INPUT_SCRIPT_CONTROLS = 0, INPUT_SCRIPT_PLUG = 1, INPUT_SCRIPT_UNPLUG = 2 };

struct input_script_step {
    uint32_t frame;
    uint32_t frames;    // swaps held (controls steps)
    uint32_t mask;
    uint8_t port;
    uint8_t kind;       // INPUT_SCRIPT_CONTROLS, _PLUG or _UNPLUG
    uint8_t reserved[2];
};

// SPEC: FRAME:[pN/]CONTROLS[:FRAMES] or FRAME:pN/plug or FRAME:pN/unplug,
// steps separated by ','. 0, or -1 with the message in error; an error
// leaves no script.
int input_script_parse(const char* spec, char* error, size_t error_size);
// The script's effect at swap n, into the pad state (game's rendering thread).
void input_script_on_frame(uint32_t n);
// The parsed steps, for tests.
const input_script_step* input_script_steps(uint32_t* count);
