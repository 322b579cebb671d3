// Draw vertex shader: frame_vertex in, clip position with y negated (the
// game's clip space has y up, Vulkan's framebuffer y down), everything else
// passed through unchanged.
#version 450

layout(location = 0) in vec4 in_position;
layout(location = 1) in vec4 in_diffuse;
layout(location = 2) in vec4 in_specular;
layout(location = 3) in vec4 in_tex0;
layout(location = 4) in vec4 in_tex1;
layout(location = 5) in vec4 in_tex2;
layout(location = 6) in vec4 in_tex3;
layout(location = 7) in float in_fog;

layout(location = 0) out vec4 v_diffuse;
layout(location = 1) out vec4 v_specular;
layout(location = 2) out vec4 v_tex0;
layout(location = 3) out vec4 v_tex1;
layout(location = 4) out vec4 v_tex2;
layout(location = 5) out vec4 v_tex3;
layout(location = 6) out float v_fog;

void main() {
    gl_Position = vec4(in_position.x, -in_position.y, in_position.z, in_position.w);
    v_diffuse = in_diffuse;
    v_specular = in_specular;
    v_tex0 = in_tex0;
    v_tex1 = in_tex1;
    v_tex2 = in_tex2;
    v_tex3 = in_tex3;
    v_fog = in_fog;
}
