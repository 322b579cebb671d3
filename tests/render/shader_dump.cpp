// Writes the renderer's six SPIR-V modules as it carries them, and the host
// side of their interface as the renderer's own tables and records state it,
// for shader_interface.py to hold against each other (spirv-val, spirv-dis).
//
//   shader_dump OUT_DIR      -> OUT_DIR/module<N>.spv, OUT_DIR/host.txt
//
// host.txt, one fact a line:
//   module N vertex|fragment
//   vertex_input LOCATION FORMAT OFFSET        (the draw pipelines' vertex layout)
//   vertex_stride BYTES
//   binding MODULE SET BINDING image|storage   (the set layout the module is used with)
//   push MODULE RANGE_BYTES                    (the pipeline layout's fragment range)
//   member MODULE NAME OFFSET                  (the host record pushed into that range)
//   spec MODULE COUNT                          (constant ids 0..COUNT-1, 4 bytes each at 4 x id)
//   program_stride BYTES                       (the storage buffer's records)
//   program_member NAME OFFSET
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "render/renderer_internal.h"

static const char* format_name(VkFormat f) {
    switch (f) {
    case VK_FORMAT_R32G32B32A32_SFLOAT: return "R32G32B32A32_SFLOAT";
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_R32_SFLOAT: return "R32_SFLOAT";
    default: return "other";
    }
}

static void bindings(FILE* f, int module, const VkDescriptorSetLayoutBinding* b, int count) {
    for (int i = 0; i < count; i++)
        fprintf(f, "binding %d 0 %u %s\n", module, b[i].binding,
                b[i].descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? "storage" : "image");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: shader_dump OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (int i = 0; i < RENDERER_MODULES; i++) {
        size_t bytes;
        const uint32_t* code = renderer_shader_code(i, &bytes);
        std::string path = dir + "/module" + std::to_string(i) + ".spv";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(code, 1, bytes, f) != bytes || fclose(f)) {
            fprintf(stderr, "shader_dump: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    FILE* f = fopen((dir + "/host.txt").c_str(), "w");
    if (!f) return 1;
    const char* stages[RENDERER_MODULES] = {"vertex", "fragment", "vertex", "fragment", "fragment", "fragment"};
    for (int i = 0; i < RENDERER_MODULES; i++) fprintf(f, "module %d %s\n", i, stages[i]);
    for (const VkVertexInputAttributeDescription& a : renderer_vertex_attributes)
        fprintf(f, "vertex_input %u %s %u\n", a.location, format_name(a.format), a.offset);
    fprintf(f, "vertex_stride %u\n", (unsigned)sizeof(frame_vertex));

    bindings(f, 1, renderer_draw_bindings, 5);
    for (int m = 3; m <= 5; m++) bindings(f, m, &renderer_post_binding, 1);

    fprintf(f, "push 1 %d\n", RENDERER_DRAW_PUSH_BYTES);
    const size_t draw = offsetof(render_op, alpha_func);   // words 20-23 are pushed
    fprintf(f, "member 1 alpha_func %u\n", (unsigned)(offsetof(render_op, alpha_func) - draw));
    fprintf(f, "member 1 alpha_ref %u\n", (unsigned)(offsetof(render_op, alpha_ref) - draw));
    fprintf(f, "member 1 program %u\n", (unsigned)(offsetof(render_op, program) - draw));
    fprintf(f, "push 3 %d\n", RENDERER_SHARPEN_PUSH_BYTES);
    fprintf(f, "member 3 peak 0\n");   // renderer_record_sharpen pushes the float first
    fprintf(f, "push 4 %d\n", RENDERER_GLASS_PUSH_BYTES);
#define MEMBER(m, type, name) fprintf(f, "member %d " #name " %u\n", m, (unsigned)offsetof(type, name));
    MEMBER(4, renderer_blur_push, lim)
    MEMBER(4, renderer_blur_push, dir)
    MEMBER(4, renderer_blur_push, radius)
    MEMBER(4, renderer_blur_push, sigma)
    fprintf(f, "push 5 %d\n", RENDERER_GLASS_PUSH_BYTES);
    MEMBER(5, renderer_glass_push, box)
    MEMBER(5, renderer_glass_push, tint)
    MEMBER(5, renderer_glass_push, rim)
    MEMBER(5, renderer_glass_push, corner)
    MEMBER(5, renderer_glass_push, rim_w)
#undef MEMBER

    fprintf(f, "spec 1 %d\n", RENDERER_SPEC_WORDS);
    fprintf(f, "program_stride %u\n", (unsigned)sizeof(combiner_program));
#define PROGRAM(name) fprintf(f, "program_member " #name " %u\n", (unsigned)offsetof(combiner_program, name));
    PROGRAM(combiners)
    PROGRAM(rgb_in)
    PROGRAM(alpha_in)
    PROGRAM(rgb_out)
    PROGRAM(alpha_out)
    PROGRAM(c0)
    PROGRAM(c1)
    PROGRAM(final_abcd)
    PROGRAM(final_efg)
    PROGRAM(final_c0)
    PROGRAM(final_c1)
    PROGRAM(tex_modes)
    PROGRAM(fog)
    PROGRAM(shadow_func)
#undef PROGRAM
    return fclose(f) ? 1 : 0;
}
