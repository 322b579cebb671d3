// Options of the HUD restyle.
#include <stdlib.h>
#include <string.h>

#include "patches/patches.h"

int hud_parse_float_in_range(const char* text, float* out, float min, float max) {
    if (!text || !*text) return -1;
    char* end;
    double v = strtod(text, &end);
    if (*end || !(v >= min && v <= max)) return -1;   // NaN fails too
    *out = (float)v;
    return 0;
}

// An optional 0x or 0X and exactly eight hexadecimal digits.
static int hud_parse_tint(const char* text, uint32_t* out) {
    if (!text) return -1;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v << 4 | (uint32_t)d;
    }
    if (text[8]) return -1;
    *out = v;
    return 0;
}

int hud_parse_option(hud_options* o, const char* word, const char* next) {
    float v;
    if (strcmp(word, "--hud-glass") == 0) {
        o->glass_on = 1;
        return 1;
    }
    if (strcmp(word, "--hud-hd") == 0) {
        o->hd_on = 1;
        return 1;
    }
    if (strcmp(word, "--hud-hd-opacity") == 0 || strcmp(word, "--hud-hd-frost") == 0) {
        int opacity = word[9] == 'o';
        if (hud_parse_float_in_range(next, &v, 0.0f, opacity ? 1.0f : 32.0f) != 0) return -1;
        *(opacity ? &o->hd_opacity : &o->hd_frost) = v;
        o->hd_on = 1;
        return 2;
    }
    if (strcmp(word, "--hud-hd-glass") == 0) {
        o->hd_on = 1;
        o->hd_glass_style = 1;
        o->hd_frost = 4.0f;
        o->hd_track_opacity = 0.25f;
        o->hd_fill_opacity = 0.6f;
        o->hd_vivid = 1.0f;
        return 1;
    }
    if (strcmp(word, "--hud-hd-track-opacity") == 0 || strcmp(word, "--hud-hd-fill-opacity") == 0 ||
        strcmp(word, "--hud-hd-vivid") == 0) {
        if (hud_parse_float_in_range(next, &v, 0.0f, 1.0f) != 0) return -1;
        *(word[9] == 't' ? &o->hd_track_opacity : word[9] == 'f' ? &o->hd_fill_opacity : &o->hd_vivid) = v;
        o->hd_on = 1;
        o->hd_glass_style = 1;
        return 2;
    }
    if (strcmp(word, "--hud-hd-height") == 0) {
        if (hud_parse_float_in_range(next, &v, 0.5f, 4.0f) != 0) return -1;
        o->hd_height = v;
        o->hd_on = 1;
        return 2;
    }
    if (strcmp(word, "--hud-glass-blur") == 0 || strcmp(word, "--hud-glass-opacity") == 0) {
        int blur = word[12] == 'b';
        if (hud_parse_float_in_range(next, &v, blur ? 1.0f : 0.0f, blur ? 32.0f : 1.0f) != 0) return -1;
        *(blur ? &o->glass_blur : &o->glass_opacity) = v;
        o->glass_on = 1;
        return 2;
    }
    if (strcmp(word, "--hud-glass-tint") == 0) {
        uint32_t tint;
        if (hud_parse_tint(next, &tint) != 0) return -1;
        o->glass_tint = tint;
        o->glass_on = 1;
        return 2;
    }
    return 0;
}
