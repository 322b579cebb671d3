// One direction of the separable Gaussian blur behind a HUD glass panel:
// texels along `dir`, positions clamped to the blur region `lim`, weighted
// by exp(-i^2 / (2 sigma^2)) and normalised by the sum of the weights.
#version 450

layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Blur {
    ivec4 lim;      // region x0, y0, x1 - 1, y1 - 1 (inclusive)
    ivec2 dir;      // (1, 0) or (0, 1)
    int radius;
    float sigma;
} blur;
layout(location = 0) out vec4 out_colour;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int i = -blur.radius; i <= blur.radius; i++) {
        float w = exp(-0.5 * float(i * i) / (blur.sigma * blur.sigma));
        ivec2 q = clamp(p + blur.dir * i, blur.lim.xy, blur.lim.zw);
        sum += texelFetch(src, q, 0).rgb * w;
        total += w;
    }
    out_colour = vec4(sum / total, 1.0);
}
