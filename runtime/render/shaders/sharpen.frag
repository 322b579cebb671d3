// Contrast-adaptive sharpening over the 3 x 3 neighbourhood of each pixel
// (positions clamped to the image), per colour channel; alpha from the centre.
#version 450

layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform PC { float peak; } pc;
layout(location = 0) out vec4 out_colour;

vec4 at(ivec2 p, ivec2 size) { return texelFetch(src, clamp(p, ivec2(0), size - 1), 0); }

void main() {
    ivec2 size = textureSize(src, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 a = at(p + ivec2(-1, -1), size).rgb, b = at(p + ivec2(0, -1), size).rgb, c = at(p + ivec2(1, -1), size).rgb;
    vec3 d = at(p + ivec2(-1, 0), size).rgb;
    vec4 e4 = at(p, size);
    vec3 e = e4.rgb, f = at(p + ivec2(1, 0), size).rgb;
    vec3 g = at(p + ivec2(-1, 1), size).rgb, h = at(p + ivec2(0, 1), size).rgb, i = at(p + ivec2(1, 1), size).rgb;
    vec3 mn = min(min(min(d, e), min(f, b)), h);
    mn = mn + min(mn, min(min(a, c), min(g, i)));
    vec3 mx = max(max(max(d, e), max(f, b)), h);
    mx = mx + max(mx, max(max(a, c), max(g, i)));
    vec3 amp = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3(1.0 / 1024.0)), 0.0, 1.0));
    vec3 w = amp * pc.peak;
    out_colour = vec4(clamp((e + w * (b + d + f + h)) / (1.0 + 4.0 * w), 0.0, 1.0), e4.a);
}
