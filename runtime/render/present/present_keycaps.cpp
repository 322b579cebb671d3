// The button icons of keyboard and mouse: when the game draws its icon atlas
// while key caps are wanted, the present step binds a copy with the caps of
// the bound keys painted over the Xbox glyphs (input/glyphs.h).
//
// The copy is painted once per process, at the first draw that uses the
// atlas, and held with its mip chain so that it can be uploaded again
// whenever the renderer's cache was dropped; a failure to get it is
// remembered and not retried. Main thread only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/options.h"
#include "d3d/d3d_stats.h"
#include "input/glyphs.h"
#include "input/keymap.h"
#include "input/pad.h"
#include "render/present/present_internal.h"
#include "render/renderer.h"
#include "render/texpack.h"

enum : uint64_t {
    PRESENT_ATLAS_HASH = 0x886A4C14094E9597ull,   // the game's button-icon atlas
    PRESENT_KEYCAP_KEY = 0x69636F6E6B626D5Full,   // the painted copy's key: the atlas's XOR this
};

static uint32_t* present_keycap_chain;   // the painted atlas with its mip chain
static uint32_t present_keycap_width, present_keycap_height, present_keycap_levels;
static bool present_keycap_failed;

bool present_keycaps_table(void) {
    uint32_t count = 0;
    glyphs_table(&count);
    return options_get()->button_icons && count > 0;
}

// kbm, or auto while the last device used was not a controller.
static bool present_keycaps_wanted(void) {
    const int mode = options_get()->button_icons;
    return mode == 1 || (mode == 2 && input_last_device() != INPUT_DEVICE_CONTROLLER);
}

// The atlas's pixels to paint on: the texture pack's replacement when there
// is one, else level 0 of the game's texture. Null when neither can be had.
static uint32_t* present_atlas_source(const texture_desc* desc, const void* data, uint64_t hash, bool packs,
                                      uint32_t* width, uint32_t* height, const char** name) {
    uint32_t levels = 0;
    if (packs && texpack_has(hash)) {
        if (uint32_t* pixels = texpack_load(hash, width, height, &levels)) {
            *name = "the texture pack's atlas";
            return pixels;
        }
    }
    *width = desc->width;
    *height = desc->height;
    *name = "the game's atlas";
    return data ? present_decode_base_level(desc, data) : 0;
}

// Paints the copy and keeps its mip chain; false when it cannot be made.
static bool present_paint_atlas(const texture_desc* desc, const void* data, uint64_t hash, bool packs) {
    uint32_t width = 0, height = 0;
    const char* name = 0;
    uint32_t* source = present_atlas_source(desc, data, hash, packs, &width, &height, &name);
    if (!source) {
        log_printf("[glyphs] cannot read the font atlas: Xbox button icons kept\n");
        return false;
    }
    int keys[GLYPHS_CONTROLS];
    for (int c = 0; c < (int)GLYPHS_CONTROLS; c++) keys[c] = keymap_key_for_control(c);
    uint32_t count = 0;
    const glyphs_rect* rects = glyphs_table(&count);
    const int cells = glyphs_paint_keycaps(source, width, height, rects, count, keys);

    // One line, however many icons stay unbound.
    char line[2048];
    size_t n = (size_t)snprintf(line, sizeof line, "[glyphs] keyboard/mouse icons: %d cells painted on %s (%ux%u)",
                                cells, name, width, height);
    bool first = true;
    for (uint32_t i = 0; i < glyphs_icon_count() && n < sizeof line; i++) {
        const glyphs_icon_record* icon = glyphs_icon(i);
        if (keys[icon->control] >= 0) continue;
        n += (size_t)snprintf(line + n, sizeof line - n, "%s %s", first ? "; unbound, Xbox glyph kept:" : ",",
                              icon->label);
        first = false;
    }
    log_printf("%s\n", line);

    present_keycap_chain = texpack_build_mips(source, width, height, &present_keycap_levels);
    present_keycap_width = width;
    present_keycap_height = height;
    free(source);
    return present_keycap_chain != 0;
}

uint32_t present_keycap_texture(uint64_t key, const texture_desc* desc, const void* data, uint64_t hash, bool packs) {
    if (hash != PRESENT_ATLAS_HASH || !present_keycaps_wanted()) return 0;
    const uint64_t painted = key ^ PRESENT_KEYCAP_KEY;
    if (uint32_t h = renderer_texture_find(painted)) return h;
    if (present_keycap_failed) return 0;
    if (!present_keycap_chain && !present_paint_atlas(desc, data, hash, packs)) {
        present_keycap_failed = true;
        return 0;
    }
    return renderer_texture_create(painted, 0, present_keycap_width, present_keycap_height, present_keycap_levels,
                                   present_keycap_chain, 0);
}
