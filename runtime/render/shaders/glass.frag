// A HUD glass panel over the blurred picture: a rounded box with a soft
// coverage edge, tinted from top to bottom and lined with a rim.
#version 450

layout(set = 0, binding = 0) uniform sampler2D blurred;
layout(push_constant) uniform Glass {
    vec4 box;       // x0, y0, x1, y1 in internal pixels
    vec4 tint;
    vec4 rim;
    float corner;
    float rim_w;
} glass;
layout(location = 0) out vec4 out_colour;

void main() {
    ivec2 ip = ivec2(gl_FragCoord.xy);
    vec2 p = vec2(ip);
    vec3 c = texelFetch(blurred, ip, 0).rgb;
    vec2 centre = 0.5 * (glass.box.xy + glass.box.zw);
    vec2 half_size = 0.5 * (glass.box.zw - glass.box.xy);
    float r = min(glass.corner, min(half_size.x, half_size.y));
    vec2 q = abs(p - centre) - (half_size - r);
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float cover = clamp(0.5 - d, 0.0, 1.0);
    if (cover <= 0.0) discard;
    float t = clamp((p.y - glass.box.y) / max(glass.box.w - glass.box.y, 1.0), 0.0, 1.0);
    c = mix(c, glass.tint.rgb, clamp(glass.tint.a * (1.2 - 0.4 * t), 0.0, 1.0));
    float rim = clamp(1.0 + (d + 0.5) / glass.rim_w, 0.0, 1.0);
    c = mix(c, glass.rim.rgb, glass.rim.a * rim * (1.0 - 0.5 * t));
    out_colour = vec4(c, cover);
}
