// Full-screen triangle for the post passes: no inputs, three vertices.
#version 450

void main() {
    int i = gl_VertexIndex;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
