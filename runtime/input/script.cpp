// The input script's parser and stepper.
#include "input/script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/options.h"
#include "input/input.h"
#include "input/pad.h"

// Parses a comma-separated list of timed steps into a fixed table and, on each frame, works out
// from that table what the script holds and which ports it plugs. input_script_start parses the
// option text, then input_script_on_frame hands the result to input_set_script and logs what
// differs from the previous state. No progress is kept between frames: the outcome depends only on
// the frame number and the table. Parsing must be finished before frames are stepped, as the table
// has no lock.
static input_script_step input_script[INPUT_SCRIPT_MAX_STEPS];
static uint32_t input_script_count;

// Points into the static table, so a later parse changes what the caller sees.
const input_script_step* input_script_steps(uint32_t* count) {
    *count = input_script_count;
    return input_script;
}

// A whole, non-empty decimal number that fits 32 bits, from [begin, end).
static int input_script_number(const char* begin, const char* end, uint32_t* out) {
    if (begin == end) return -1;
    uint64_t v = 0;
    for (const char* c = begin; c < end; c++) {
        if (*c < '0' || *c > '9') return -1;
        v = v * 10 + (uint64_t)(*c - '0');
        // Checked after every digit, so v stays below 2^32 before the next multiplication and
        // cannot overflow 64 bits. 4294967295 passes, 4294967296 fails.
        if (v > 0xFFFFFFFFu) return -1;
    }
    *out = (uint32_t)v;
    return 0;
}

// Names are compared by length first because a part of the token ends at '+', not at a zero byte;
// "l" therefore does not match "lt".
static int input_script_control(const char* name, size_t length) {
    for (int n = 0; n < INPUT_CONTROLS; n++)
        if (strlen(input_control_names[n]) == length && memcmp(input_control_names[n], name, length) == 0) return n;
    return -1;
}

// One step from a token (changed in place). 0, or -1 with the message.
static int input_script_parse_step(char* token, input_script_step* step, char* error, size_t error_size) {
    // Zeroing also selects port 0, the port of a step without a pN/ prefix.
    memset(step, 0, sizeof *step);
    char* colon = strchr(token, ':');
    if (!colon || input_script_number(token, colon, &step->frame) != 0) {
        snprintf(error, error_size, "'%s': expected FRAME:[pN/]CONTROLS[:FRAMES]", token);
        return -1;
    }
    char* text = colon + 1;
    step->frames = INPUT_SCRIPT_DEFAULT_FRAMES;
    // Cuts the token so that text ends after the controls. A third colon lands in the count and
    // fails there as a non-digit.
    if (char* second = strchr(text, ':')) {
        *second = 0;
        const char* count = second + 1;
        if (input_script_number(count, count + strlen(count), &step->frames) != 0 || step->frames == 0) {
            snprintf(error, error_size, "'%s': bad frame count", count);
            return -1;
        }
    }
    // The digit and slash are needed to tell a port prefix from "plug", which also starts with p.
    // For "120:p1/a+lt:10" this yields port 1 and leaves "a+lt".
    if (text[0] == 'p' && text[1] >= '0' && text[1] <= '9' && text[2] == '/') {
        if (text[1] > '3') {
            snprintf(error, error_size, "'%.3s': port must be p0-p%d", text, INPUT_PORTS - 1);
            return -1;
        }
        step->port = (uint8_t)(text[1] - '0');
        text += 3;
    }
    if (strcmp(text, "plug") == 0 || strcmp(text, "unplug") == 0) {
        if (step->port == 0) {
            snprintf(error, error_size, "port 0 is always connected (plug/unplug need p1-p%d)", INPUT_PORTS - 1);
            return -1;
        }
        step->kind = text[0] == 'p' ? INPUT_SCRIPT_PLUG : INPUT_SCRIPT_UNPLUG;
        return 0;
    }
    if (!*text) {
        snprintf(error, error_size, "step at frame %u has no controls", step->frame);
        return -1;
    }
    step->kind = INPUT_SCRIPT_CONTROLS;
    // Repeating a control is harmless, as the bits are ORed. An empty part, as in "a+", matches no
    // name and is rejected.
    for (char* part = text;;) {
        char* plus = strchr(part, '+');
        size_t length = plus ? (size_t)(plus - part) : strlen(part);
        int control = input_script_control(part, length);
        if (control < 0) {
            snprintf(error, error_size, "unknown control '%.*s'", (int)length, part);
            return -1;
        }
        step->mask |= 1u << control;
        if (!plus) break;
        part = plus + 1;
    }
    return 0;
}

int input_script_parse(const char* spec, char* error, size_t error_size) {
    // Cleared first and set again only on success, so a failed parse leaves no script active even
    // though some table entries were overwritten.
    input_script_count = 0;
    char* copy = strdup(spec);
    if (!copy) {
        snprintf(error, error_size, "out of memory");
        return -1;
    }
    uint32_t count = 0;
    int rc = 0;
    // Runs at least once, and an empty token has no colon, so an empty spec or a trailing comma is
    // an error.
    for (char* token = copy; rc == 0;) {
        char* comma = strchr(token, ',');
        if (comma) *comma = 0;
        if (count == INPUT_SCRIPT_MAX_STEPS) {
            snprintf(error, error_size, "too many steps (max %d)", INPUT_SCRIPT_MAX_STEPS);
            rc = -1;
        } else {
            rc = input_script_parse_step(token, &input_script[count], error, error_size);
            count++;
        }
        if (!comma) break;
        token = comma + 1;
    }
    free(copy);
    if (rc != 0) return -1;
    input_script_count = count;
    return 0;
}

// The controls of a mask joined by '+', or "released".
static void input_script_mask_text(uint32_t mask, char* text, size_t size) {
    size_t length = 0;
    text[0] = 0;
    // All 24 names joined by '+' take 123 characters, so neither this limit nor the caller's 192
    // bytes cuts a list short.
    for (int n = 0; n < INPUT_CONTROLS && length <= 147; n++) {
        if (!(mask & (1u << n))) continue;
        int w = snprintf(text + length, size - length, "%s%s", length ? "+" : "", input_control_names[n]);
        if (w > 0) length += (size_t)w;
        if (length >= size) break;
    }
    if (!mask) snprintf(text, size, "released");
}

void input_script_on_frame(uint32_t n) {
    // Without a script the pad state is not touched at all.
    if (!input_script_count) return;
    uint32_t masks[INPUT_PORTS] = {0}, plugs = 0, latest_plug[INPUT_PORTS] = {0};
    for (uint32_t i = 0; i < input_script_count; i++) {
        const input_script_step* s = &input_script[i];
        if (s->frame > n) continue;
        if (s->kind == INPUT_SCRIPT_CONTROLS) {
            // The subtraction cannot wrap because later steps were skipped above, and it avoids
            // overflowing frame + frames. A step at frame 10 lasting 3 frames holds on 10, 11 and
            // 12.
            if (n - s->frame < s->frames) masks[s->port] |= s->mask;
        } else if (s->frame >= latest_plug[s->port]) {
            // Steps may be listed in any order: the latest frame wins, and on equal frames the
            // later entry. With "100:p1/unplug,50:p1/plug", frame 120 leaves port 1 unplugged.
            latest_plug[s->port] = s->frame;
            if (s->kind == INPUT_SCRIPT_PLUG)
                plugs |= 1u << s->port;
            else
                plugs &= ~(1u << s->port);
        }
    }
    uint32_t before[INPUT_PORTS], plugs_before;
    // Returns the earlier state, so the loop below logs only changes, after input_lock has been
    // released.
    input_set_script(masks, plugs, before, &plugs_before);
    for (int p = 0; p < INPUT_PORTS; p++) {
        if (masks[p] != before[p]) {
            char text[192];
            input_script_mask_text(masks[p], text, sizeof text);
            if (p == 0)
                log_printf("[input] frame %u: script %s\n", n, text);
            else
                log_printf("[input] frame %u: script p%d/%s\n", n, p, text);
        }
        uint32_t bit = 1u << p;
        if ((plugs ^ plugs_before) & bit) log_printf("[input] frame %u: script p%d/%s\n", n, p, plugs & bit ? "plug" : "unplug");
    }
}

// Returns 0 when there is no script or it parsed, and 2 after printing the parse error.
int input_script_start(void) {
    const char* spec = options_get()->input_script;
    if (!spec) return 0;
    char error[128];
    if (input_script_parse(spec, error, sizeof error) == 0) return 0;
    log_fprintf(stderr, "--input-script: %s\n", error);
    return 2;
}
