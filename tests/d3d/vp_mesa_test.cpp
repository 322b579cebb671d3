// The interpreter against an independent implementation: Mesa's
// ARB_vertex_program on OSMesa, its results read back through GL_FEEDBACK.
//
// Random programs are made in the assembler's field form, translated to ARB
// form by the test and run by both on 32 vertices; every output register, and
// every temporary (through one more "MOV o9, rN"), is compared.
//
// The programs stay away from the documented differences between the two:
//   - ARB applies no 0.001 bias in ARL: the translation adds it; a0.x comes
//     only from v15, whose values are k + 0.3 to k + 0.7, and relative reads
//     stay within the constants (ARB leaves reads outside undefined, NV2A
//     reads zeros; the edge-case table covers those);
//   - RCC does not exist in ARB, and LOG of 0, LIT with C.y <= 0, and MIN and
//     MAX of NaN differ: ILU operands are inputs and constants, whose
//     magnitudes are 0.25 and above (where RCC is RCP), LIT reads a positive
//     register without negation, and no value becomes infinite or NaN (the
//     generator bounds every register and refuses an instruction whose result
//     could pass 1e4);
//   - ARB's TEMPs have no start value: the translation sets them as NV2A
//     starts its registers.
// Mesa runs the program in its C interpreter (DRAW_USE_LLVM=0), with
// approximations of its own for exp2, log2 and pow and another rounding of
// its multiply-adds; results agree within 4e-6 of the value plus 8e-7 of the
// register's bound.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "d3d/vp_program.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

const float vpm_limit = 1e4f;

// ---- programs that keep to the common ground ----

struct vpm_program {
    std::vector<vpa_fields> ins;
    float temp_bound[VP_TEMPS];
    float out_bound[VP_OUTPUTS];
};

struct vpm_generator {
    vpt_random& rnd;
    vpm_program p;
    explicit vpm_generator(vpt_random& r) : rnd(r) {
        for (float& b : p.temp_bound) b = 0;
        for (float& b : p.out_bound) b = 1;
    }

    // Inputs 0-7 are 0.25 to 4 of either sign, 8-14 positive, 15 the
    // address source (0.3 to 60.7, positive).
    static float input_bound(uint32_t i) { return i == 15 ? 61.0f : 4.0f; }

    void swizzle(vpa_operand* o) {
        if (rnd.below(3) == 0)
            for (uint32_t k = 0; k < 4; k++) o->swizzle[k] = k;
        else
            for (uint32_t k = 0; k < 4; k++) o->swizzle[k] = rnd.below(4);
    }

    // A MAC operand of any source; its bound.
    float mac_operand(vpa_fields* f, vpa_operand* o) {
        *o = vpa_nop().a;
        o->negate = rnd.below(3) == 0;
        swizzle(o);
        switch (rnd.below(8)) {
        case 0: o->mux = 0; return 0;
        case 1:
        case 2:
        case 3: {
            o->mux = 1, o->temp = rnd.below(13);
            return o->temp == 12 ? p.out_bound[0] : p.temp_bound[o->temp];
        }
        case 4:
        case 5: o->mux = 2; return input_bound(f->input);
        default: o->mux = 3; return 4.0f;
        }
    }

    // An ILU operand: an input or a constant (never a value near zero); for
    // LIT a positive input without negation.
    float ilu_operand(vpa_fields* f, vpa_operand* o, bool lit) {
        *o = vpa_nop().a;
        o->negate = lit ? 0 : rnd.below(3) == 0;
        swizzle(o);
        bool input = lit || rnd.below(2);
        o->mux = input ? 2 : 3;
        return input ? input_bound(f->input) : 4.0f;
    }

    uint32_t mask() { return 1 + rnd.below(15); }

    static float mask_max(float old_bound, float bound) { return old_bound > bound ? old_bound : bound; }

    // One random instruction; false when its result could grow too large.
    bool instruction(bool first) {
        vpa_fields f = vpa_nop();
        uint32_t mac = first ? 13 : rnd.below(6) == 0 ? 0 : 1 + rnd.below(13);
        uint32_t ilu = first || mac == 0 || rnd.below(3) == 0 ? (mac == 0 ? 1 + rnd.below(7) : rnd.below(8)) : 0;
        if (mac == 13 && !first && rnd.below(2)) mac = 1 + rnd.below(12);
        f.mac = mac, f.ilu = ilu;
        f.input = mac == 13 ? 15 : ilu == 7 ? 8 + rnd.below(7) : rnd.below(16);
        f.relative = !first && rnd.below(4) == 0;
        f.constant = f.relative ? rnd.below(64) : rnd.below(192);

        float ba = 0, bb = 0, bc = 0, mac_bound = 0, ilu_bound = 0;
        bool reads_b = mac == 2 || mac == 4 || (mac >= 5 && mac <= 12), reads_c = mac == 3 || mac == 4;
        if (mac == 13) {
            f.a = vpa_nop().a;
            f.a.mux = 2;
            for (uint32_t& s : f.a.swizzle) s = rnd.below(4);
        } else if (mac) {
            ba = mac_operand(&f, &f.a);
            if (reads_b) bb = mac_operand(&f, &f.b);
        }
        if (ilu) bc = ilu_operand(&f, &f.c, ilu == 7);
        else if (reads_c) bc = mac_operand(&f, &f.c);
        switch (mac) {
        case 1: mac_bound = ba; break;
        case 2: mac_bound = ba * bb; break;
        case 3: mac_bound = ba + bc; break;
        case 4: mac_bound = ba * bb + bc; break;
        case 5: mac_bound = 3 * ba * bb; break;
        case 6: mac_bound = 3 * ba * bb + bb; break;
        case 7: mac_bound = 4 * ba * bb; break;
        case 8: mac_bound = mask_max(1, mask_max(ba * bb, mask_max(ba, bb))); break;
        case 9:
        case 10: mac_bound = mask_max(ba, bb); break;
        case 11:
        case 12: mac_bound = 1; break;
        }
        switch (ilu) {
        case 1: ilu_bound = bc; break;
        case 2:
        case 3: ilu_bound = 4; break;
        case 4: ilu_bound = 2; break;
        case 5:
            if (bc > 8) return false;
            ilu_bound = exp2f(bc);
            break;
        case 6: ilu_bound = mask_max(2, log2f(bc) + 1); break;
        case 7:
            if (bc > 4) return false;
            ilu_bound = powf(bc, bc) + 1;
            break;
        }
        if (mac_bound > vpm_limit || ilu_bound > vpm_limit) return false;

        // Destinations: a temporary and/or an output.
        bool mac_writes = mac >= 1 && mac <= 12;
        if (mac_writes && rnd.below(4) != 0) f.mac_mask = mask(), f.temp = rnd.below(12);
        if (!mac_writes && !ilu && mac != 13) return false;
        if (ilu && rnd.below(4) != 0) {
            f.ilu_mask = mask();
            if (!mac) f.temp = rnd.below(12);
        }
        if ((mac_writes || ilu) && rnd.below(2)) {
            f.out_kind = 1, f.out_index = rnd.below(13), f.out_mask = mask();
            f.out_source = !mac_writes ? 1 : ilu ? rnd.below(2) : 0;
        }
        if (f.mac_mask) p.temp_bound[f.temp] = mask_max(p.temp_bound[f.temp], mac_bound);
        if (f.ilu_mask) {
            uint32_t t = mac ? 1 : f.temp;
            p.temp_bound[t] = mask_max(p.temp_bound[t], ilu_bound);
        }
        if (f.out_kind && f.out_mask) {
            float b = f.out_source ? ilu_bound : mac_bound;
            if (f.out_index == 3 || f.out_index == 4 || f.out_index == 7 || f.out_index == 8) b = 1;
            p.out_bound[f.out_index] = mask_max(p.out_bound[f.out_index], b);
        }
        p.ins.push_back(f);
        return true;
    }

    vpm_program make(uint32_t length) {
        while (!instruction(true)) {
        }
        while (p.ins.size() < length) {
            vpm_program saved = p;
            if (!instruction(false)) p = saved;
        }
        return p;
    }
};

// ---- the ARB form ----

std::string vpm_swizzle(const vpa_operand& o, bool scalar) {
    const char* letters = "xyzw";
    std::string s = ".";
    for (int k = 0; k < (scalar ? 1 : 4); k++) s += letters[o.swizzle[k]];
    return s;
}

std::string vpm_operand(const vpa_fields& f, const vpa_operand& o, bool scalar = false) {
    std::string reg = "Z";
    switch (o.mux) {
    case 1:
        if (o.temp < 12) reg = "R" + std::to_string(o.temp);
        else if (o.temp == 12) reg = "O0";
        break;
    case 2: reg = "vertex.attrib[" + std::to_string(f.input) + "]"; break;
    case 3:
        if (f.relative) reg = "c[A0.x+" + std::to_string(f.constant) + "]";
        else if (f.constant < 192) reg = "c[" + std::to_string(f.constant) + "]";
        break;
    }
    return (o.negate ? "-" : "") + reg + vpm_swizzle(o, scalar);
}

std::string vpm_mask(uint32_t mask) {
    std::string s = ".";
    const char* letters = "xyzw";
    for (int k = 0; k < 4; k++)
        if (mask & (8 >> k)) s += letters[k];
    return s;
}

std::string vpm_translate(const std::vector<vpa_fields>& program, int readout) {
    static const char* const mac_names[] = {"", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH", "DP4", "DST", "MIN", "MAX", "SLT", "SGE"};
    static const char* const ilu_names[] = {"", "MOV", "RCP", "RCP", "RSQ", "EXP", "LOG", "LIT"};
    std::string s = "!!ARBvp1.0\nPARAM c[192] = { program.env[0..191] };\nTEMP Z, M, I, T";
    for (int r = 0; r < 12; r++) s += ", R" + std::to_string(r);
    for (int r = 0; r < 13; r++) s += ", O" + std::to_string(r);
    s += ";\nADDRESS A0;\nMOV Z, {0, 0, 0, 0};\n";
    for (int r = 0; r < 12; r++) s += "MOV R" + std::to_string(r) + ", Z;\n";
    for (int r = 0; r < 13; r++) s += "MOV O" + std::to_string(r) + ", {0, 0, 0, 1};\n";
    for (const vpa_fields& f : program) {
        // The ILU operation first: it reads a0.x as it was before this
        // instruction's ARL.
        if (f.ilu) {
            bool scalar = f.ilu >= 2 && f.ilu <= 6;
            s += std::string(ilu_names[f.ilu]) + " I, " + vpm_operand(f, f.c, scalar) + ";\n";
        }
        if (f.mac == 13) {
            s += "ADD T, " + vpm_operand(f, f.a) + ", {0.001, 0.001, 0.001, 0.001};\nARL A0.x, T.x;\n";
        } else if (f.mac) {
            s += std::string(mac_names[f.mac]) + " M, " + vpm_operand(f, f.a);
            if (f.mac == 2 || f.mac == 4 || f.mac >= 5) s += ", " + vpm_operand(f, f.b);
            if (f.mac == 3 || f.mac == 4) s += ", " + vpm_operand(f, f.c);
            s += ";\n";
        }
        bool mac_ran = f.mac >= 1 && f.mac <= 12;
        if (mac_ran && f.mac_mask && f.temp < 12) s += "MOV R" + std::to_string(f.temp) + vpm_mask(f.mac_mask) + ", M;\n";
        uint32_t ilu_temp = f.mac ? 1 : f.temp;
        if (f.ilu && f.ilu_mask && ilu_temp < 12) s += "MOV R" + std::to_string(ilu_temp) + vpm_mask(f.ilu_mask) + ", I;\n";
        if (f.out_kind == 1 && f.out_index < 13 && f.out_mask) {
            if (f.out_source == 0 && mac_ran) s += "MOV O" + std::to_string(f.out_index) + vpm_mask(f.out_mask) + ", M;\n";
            if (f.out_source == 1 && f.ilu) s += "MOV O" + std::to_string(f.out_index) + vpm_mask(f.out_mask) + ", I;\n";
        }
    }
    for (int r : {3, 4, 7, 8})
        s += "MAX O" + std::to_string(r) + ", O" + std::to_string(r) + ", Z;\nMIN O" + std::to_string(r) + ", O" +
             std::to_string(r) + ", {1, 1, 1, 1};\n";
    s += "MOV result.texcoord[0], O" + std::to_string(readout) + ";\nMOV result.position, {0, 0, 0, 1};\nEND\n";
    return s;
}

// ---- Mesa ----

class VpMesa : public ::testing::Test {
  protected:
    static OSMesaContext context;
    static unsigned char pixels[16 * 16 * 4];
    static PFNGLPROGRAMSTRINGARBPROC program_string;
    static PFNGLBINDPROGRAMARBPROC bind_program;
    static PFNGLGENPROGRAMSARBPROC gen_programs;
    static PFNGLVERTEXATTRIB4FVARBPROC vertex_attrib;
    static PFNGLPROGRAMENVPARAMETER4FVARBPROC env_parameter;

    static void SetUpTestSuite() {
        setenv("DRAW_USE_LLVM", "0", 1);
        context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
        if (!context || !OSMesaMakeCurrent(context, pixels, GL_UNSIGNED_BYTE, 16, 16)) return;
        program_string = (PFNGLPROGRAMSTRINGARBPROC)OSMesaGetProcAddress("glProgramStringARB");
        bind_program = (PFNGLBINDPROGRAMARBPROC)OSMesaGetProcAddress("glBindProgramARB");
        gen_programs = (PFNGLGENPROGRAMSARBPROC)OSMesaGetProcAddress("glGenProgramsARB");
        vertex_attrib = (PFNGLVERTEXATTRIB4FVARBPROC)OSMesaGetProcAddress("glVertexAttrib4fvARB");
        env_parameter = (PFNGLPROGRAMENVPARAMETER4FVARBPROC)OSMesaGetProcAddress("glProgramEnvParameter4fvARB");
        glEnable(GL_VERTEX_PROGRAM_ARB);
    }
    static void TearDownTestSuite() {
        if (context) OSMesaDestroyContext(context);
        context = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(context, nullptr) << "no OSMesa context";
        ASSERT_NE(program_string, nullptr) << "no ARB_vertex_program";
    }

    // Runs the ARB program on n vertices; the texture coordinate of each.
    static bool run(const std::string& text, const float* constants, const float in[][VP_INPUTS][4], uint32_t n,
                    std::vector<float>* out, std::string* error) {
        // A new program object for every program, never deleted: Mesa's
        // feedback path may keep running the compiled form of an earlier
        // string given to the same object, or to a deleted object whose name
        // comes back.
        GLuint id;
        gen_programs(1, &id);
        bind_program(GL_VERTEX_PROGRAM_ARB, id);
        program_string(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)text.size(), text.data());
        for (int r = 0; r < VP_CONSTANTS; r++) env_parameter(GL_VERTEX_PROGRAM_ARB, r, constants + 4 * r);
        GLint at = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &at);
        if (at != -1) {
            *error = "at " + std::to_string(at) + ": " + (const char*)glGetString(GL_PROGRAM_ERROR_STRING_ARB) + "\n" + text;
            return false;
        }
        std::vector<GLfloat> feedback(16 * n + 64);
        glFeedbackBuffer((GLsizei)feedback.size(), GL_4D_COLOR_TEXTURE, feedback.data());
        glRenderMode(GL_FEEDBACK);
        glBegin(GL_POINTS);
        for (uint32_t v = 0; v < n; v++)
            for (int r = VP_INPUTS - 1; r >= 0; r--) vertex_attrib(r, in[v][r]);   // attribute 0 last: it makes the vertex
        glEnd();
        GLint values = glRenderMode(GL_RENDER);
        if (values != (GLint)(13 * n)) {
            *error = "feedback gave " + std::to_string(values) + " values";
            return false;
        }
        out->clear();
        for (uint32_t v = 0; v < n; v++) {
            if (feedback[13 * v] != GL_POINT_TOKEN) {
                *error = "no point token";
                return false;
            }
            out->insert(out->end(), &feedback[13 * v + 9], &feedback[13 * v + 13]);
        }
        return true;
    }
};

OSMesaContext VpMesa::context;
unsigned char VpMesa::pixels[16 * 16 * 4];
PFNGLPROGRAMSTRINGARBPROC VpMesa::program_string;
PFNGLBINDPROGRAMARBPROC VpMesa::bind_program;
PFNGLGENPROGRAMSARBPROC VpMesa::gen_programs;
PFNGLVERTEXATTRIB4FVARBPROC VpMesa::vertex_attrib;
PFNGLPROGRAMENVPARAMETER4FVARBPROC VpMesa::env_parameter;

TEST_F(VpMesa, RandomProgramsAgreeWithArbVertexPrograms) {
    vpt_random rnd(1108);
    const uint32_t lanes = 32;
    static float constants[VP_CONSTANTS * 4];
    static float in[VP_LANES][VP_INPUTS][4];
    int compared = 0, programs = 0;
    double worst = 0;
    int op_seen[14] = {}, ilu_seen[8] = {};
    for (int round = 0; round < 120; round++) {
        vpm_generator g(rnd);
        vpm_program p = g.make(3 + rnd.below(18));
        for (const vpa_fields& f : p.ins) op_seen[f.mac]++, ilu_seen[f.ilu]++;
        for (int r = 0; r < VP_CONSTANTS; r++)
            for (int k = 0; k < 4; k++) {
                float m = rnd.uniform(0.25f, 4.0f);
                constants[4 * r + k] = r < 96 && rnd.below(2) ? -m : m;
            }
        for (uint32_t l = 0; l < lanes; l++)
            for (int r = 0; r < VP_INPUTS; r++)
                for (int k = 0; k < 4; k++) {
                    float m = rnd.uniform(0.25f, 4.0f);
                    in[l][r][k] = r == 15 ? (float)rnd.below(61) + rnd.uniform(0.3f, 0.7f) : r < 8 && rnd.below(2) ? -m : m;
                }
        vp_lane_register lin[VP_INPUTS], lout[VP_OUTPUTS];
        for (uint32_t l = 0; l < lanes; l++) vpt_to_lane(in[l], VP_INPUTS, lin, l);

        // Readouts: the 13 outputs, then each temporary through o9.
        for (int readout = 0; readout < VP_OUTPUTS + VP_TEMPS; readout++) {
            std::vector<vpa_fields> program = p.ins;
            int reg = readout;
            float bound = readout < VP_OUTPUTS ? p.out_bound[readout] : p.temp_bound[readout - VP_OUTPUTS];
            if (readout >= VP_OUTPUTS) {
                vpa_fields mov = vpa_nop();
                mov.mac = 1, mov.a.mux = 1, mov.a.temp = (uint32_t)(readout - VP_OUTPUTS);
                mov.out_kind = 1, mov.out_index = 9, mov.out_mask = 15;
                program.push_back(mov);
                reg = 9;
            }
            vp_program decoded = vpt_decode(vpa_link(program));
            ASSERT_EQ(decoded.count, program.size());
            vp_run_batch(&decoded, lanes, lin, constants, lout);
            std::vector<float> mesa;
            std::string error;
            ASSERT_TRUE(run(vpm_translate(program, reg), constants, in, lanes, &mesa, &error)) << error;
            for (uint32_t l = 0; l < lanes; l++)
                for (int k = 0; k < 4; k++) {
                    float ours = lout[reg].c[k][l], theirs = mesa[4 * l + k];
                    ASSERT_TRUE(isfinite(ours)) << "round " << round << " readout " << readout;
                    double diff = fabs((double)ours - theirs);
                    double tolerance = 4e-6 * fabs((double)theirs) + 8e-7 * (bound > 1 ? bound : 1);
                    if (diff / tolerance > worst) worst = diff / tolerance;
                    ASSERT_LE(diff, tolerance) << "round " << round << " readout " << readout << " lane " << l << "."
                                               << k << ": ours " << ours << ", Mesa " << theirs << "\n"
                                               << vpm_translate(program, reg);
                    compared++;
                }
        }
        programs++;
    }
    for (int op = 1; op <= 13; op++) EXPECT_GT(op_seen[op], 10) << "MAC operation " << op << " too rare";
    for (int op = 1; op <= 7; op++) EXPECT_GT(ilu_seen[op], 10) << "ILU operation " << op << " too rare";
    EXPECT_EQ(programs, 120);
    printf("[vp-mesa] %d programs, %d values compared, worst difference %.3f of the tolerance\n", programs, compared, worst);
}

}   // namespace
