// The recogniser of the probe options: --rate-probe, --rate-probe-range, --poke.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/guest.h"
#include "core/probe.h"

// Must run before the first option is parsed, since the parsers append at range_count and
// poke_count. The interval gets a usable value even when no --rate-probe follows.
void rateprobe_config_reset(rateprobe_config* config) {
    memset(config, 0, sizeof *config);
    config->interval = 100;
}

// A number that begins with a digit, read with C rules, within 32 bits.
static int probe_number(const char* text, const char** end, uint32_t* out) {
    // strtoull alone would skip leading blanks and take a sign, so "-1" would wrap to a huge
    // value. Base 0 below reads "0x10" as 16 and "010" as 8.
    if (*text < '0' || *text > '9') return 0;
    errno = 0;
    char* e;
    unsigned long long v = strtoull(text, &e, 0);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return 0;
    *out = (uint32_t)v;
    *end = e;
    return 1;
}

int rateprobe_parse_range(const char* text, rateprobe_range* out) {
    rateprobe_range r = {};
    const char* p = text;
    // "@0x1000+8:16" gives pointer 1, address 0x1000, offset 8 and size 16; without "+" the offset
    // stays 0.
    if (*p == '@') {
        r.pointer = 1;
        if (!probe_number(p + 1, &p, &r.address)) return -1;
        if (*p == '+' && !probe_number(p + 1, &p, &r.offset)) return -1;
    } else if (!probe_number(p, &p, &r.address)) {
        return -1;
    }
    if (*p != ':' || !probe_number(p + 1, &p, &r.size) || *p) return -1;
    if (r.size == 0 || r.address % 4 || r.offset % 4 || r.size % 4) return -1;
    // A pointer range's target is unknown until the pointer is read, so only a plain range can be
    // checked here.
    if (!r.pointer && !guest_range_fits(r.address, r.size)) return -1;
    *out = r;
    return 0;
}

static int probe_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits up to the first character that is none; returns their count.
static size_t probe_hex_run(const char* p) {
    // The terminating zero is no hex digit, so the run ends within the string.
    size_t n = 0;
    while (probe_hex_digit(p[n]) >= 0) n++;
    return n;
}

static void probe_hex_bytes(const char* p, size_t digits, uint8_t* out) {
    for (size_t i = 0; i < digits / 2; i++)
        out[i] = (uint8_t)(probe_hex_digit(p[2 * i]) << 4 | probe_hex_digit(p[2 * i + 1]));
}

int poke_parse(const char* text, poke_record* out) {
    poke_record r = {};
    const char* p;
    if (!probe_number(text, &p, &r.address) || *p != ':') return -1;
    p++;
    size_t digits = probe_hex_run(p);
    // Two digits make a byte, so an odd count is refused and 64 digits fill the 32-byte arrays.
    if (digits < 2 || digits > 2 * POKE_MAX_BYTES || digits % 2) return -1;
    probe_hex_bytes(p, digits, r.bytes);
    p += digits;
    if (*p == '/') {
        p++;
        // Both runs must be equally long because the one count covers bytes and expect:
        // "0x11000:9090/7405" gives count 2.
        if (probe_hex_run(p) != digits) return -1;
        probe_hex_bytes(p, digits, r.expect);
        r.has_expect = 1;
        p += digits;
    }
    if (*p) return -1;
    r.count = (uint32_t)(digits / 2);
    if (!guest_range_fits(r.address, r.count)) return -1;
    *out = r;
    return 0;
}

// FILE[:MS]: MS only when the text after the last ':' is 1-5 digits.
static int probe_parse_file(const char* value, rateprobe_config* config) {
    size_t len = strlen(value);
    uint32_t interval = 100;
    const char* colon = strrchr(value, ':');
    if (colon) {
        size_t tail = strlen(colon + 1);
        size_t digits = strspn(colon + 1, "0123456789");
        // "out:250" means file "out" every 250 ms, while "out:123456" and "out:x" stay whole as
        // file names. "out:0" is refused, not taken as a name.
        if (tail >= 1 && tail <= 5 && digits == tail) {
            interval = (uint32_t)atoi(colon + 1);
            if (interval < 1 || interval > 60000) return -1;
            len = (size_t)(colon - value);
        }
    }
    // ":250" leaves an empty name and fails here. The longest name still leaves room for the
    // terminator.
    if (len < 1 || len > RATEPROBE_PATH_MAX) return -1;
    memcpy(config->file, value, len);
    config->file[len] = 0;
    // A repeated --rate-probe replaces both file and interval, going back to 100 when it names
    // none.
    config->interval = interval;
    return 0;
}

int rateprobe_parse_option(int argc, char** argv, int* index, rateprobe_config* config) {
    const char* word = argv[*index];
    int which;
    if (strcmp(word, "--rate-probe") == 0) which = 0;
    else if (strcmp(word, "--rate-probe-range") == 0) which = 1;
    else if (strcmp(word, "--poke") == 0) which = 2;
    else return 0;
    if (*index + 1 >= argc) return -1;
    const char* value = argv[*index + 1];
    if (which == 0) {
        if (probe_parse_file(value, config) != 0) return -1;
    } else if (which == 1) {
        if (config->range_count >= RATEPROBE_MAX_OPTION_RANGES) return -1;
        // Parsed straight into the next free slot; the count rises only on success, so a refused
        // value adds no entry.
        if (rateprobe_parse_range(value, &config->ranges[config->range_count]) != 0) return -1;
        config->range_count++;
    } else {
        if (config->poke_count >= POKE_MAX) return -1;
        if (poke_parse(value, &config->pokes[config->poke_count]) != 0) return -1;
        config->poke_count++;
    }
    (*index)++;
    return 1;
}
