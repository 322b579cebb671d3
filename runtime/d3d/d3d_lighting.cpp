/*
 * Copies a draw's lighting inputs out of the shared device state and the draw's own words into one
 * caller-owned struct.
 */
#include "d3d/d3d_lighting.h"

#include <string.h>

int d3d_lighting_state(const d3d_game_draw_words* w, struct d3d_lighting_state* out) {
    memset(out, 0, sizeof *out);
    if (!w->lighting) return 0;
    // Enabled lights are packed without gaps: with 0, 3 and 5 on, they fill slots 0, 1 and 2.
    for (uint32_t i = 0; i < D3D_LIGHTS && out->light_count < VP_MAX_LIGHTS; i++)
        if (d3d_device.light_enable[i]) out->lights[out->light_count++] = d3d_device.lights[i];
    out->material = d3d_device.material;
    // The packed word is decoded as a colour attribute is.
    uint8_t ambient[4];
    memcpy(ambient, &w->ambient, 4);
    vp_fetch_attribute(VP_TYPE_COLOUR, ambient, out->ambient);
    out->diffuse_source = w->diffuse_source;
    out->ambient_source = w->ambient_source;
    out->specular_source = w->specular_source;
    out->emissive_source = w->emissive_source;
    out->colour_vertex = w->colour_vertex;
    out->specular_enable = w->specular_enable;
    out->local_viewer = w->local_viewer;
    vp_lighting_prepare(out, d3d_device.view);
    return 1;
}
