// NV2A vertex programs: decoding, the operations' edge cases (one vertex and
// a lane of a batch), the batch against the one-vertex form bit for bit over
// random programs, attribute fetches in lanes, and the job body.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "d3d/vp_fixed.h"
#include "d3d/vp_jobs.h"
#include "d3d/vp_program.h"
#include "render/renderer.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

// ---- decoding ----

TEST(VpDecode, RefusesBadHeadersAndShortWords) {
    // Two instructions of four words each plus the header word make 9 words, the length that the
    // bounds checks below rely on.
    std::vector<uint32_t> good = vpa_words("MOV o0, v0\nMOV o9, v1");
    vp_program p;
    ASSERT_EQ(vp_decode_program(good.data(), (uint32_t)good.size(), &p), 0);
    EXPECT_EQ(p.count, 2u);

    EXPECT_EQ(vp_decode_program(nullptr, 9, &p), -1);
    EXPECT_EQ(vp_decode_program(good.data(), 0, &p), -1);
    std::vector<uint32_t> w = good;
    // Just the low byte changes. The count in the upper half still fits the words, so the refusal
    // can come only from that byte.
    w[0] = (w[0] & ~0xFFu) | 0x79;
    EXPECT_EQ(vp_decode_program(w.data(), (uint32_t)w.size(), &p), -1) << "low byte not 0x78";
    w[0] = 0x78;   // count 0
    EXPECT_EQ(vp_decode_program(w.data(), (uint32_t)w.size(), &p), -1);
    // count x 4 must be below the number of words: 2 instructions need 9.
    EXPECT_EQ(vp_decode_program(good.data(), 8, &p), -1);
    // 2 x 4 = 8 is below 9, so the exact length passes, while the 8 words above fail because 8 is
    // not below 8.
    EXPECT_EQ(vp_decode_program(good.data(), 9, &p), 0);
    EXPECT_EQ(p.count, 2u);
}

TEST(VpDecode, CountLimitAndLastBit) {
    // 136 instructions is the most a program may hold. The words for 137 are all present, so the
    // limit itself refuses them and not a short buffer.
    std::vector<vpa_fields> many(137, vpa_nop());
    std::vector<uint32_t> w = vpa_link(many);
    vp_program p;
    EXPECT_EQ(vp_decode_program(w.data(), (uint32_t)w.size(), &p), -1) << "137 instructions";
    many.resize(136);
    w = vpa_link(many);
    EXPECT_EQ(vp_decode_program(w.data(), (uint32_t)w.size(), &p), 0);
    EXPECT_EQ(p.count, 136u);

    std::vector<vpa_fields> three(3, vpa_nop());
    three[1].last = 1;
    // The words are put together by hand, header first and then four per instruction, so that the
    // flag set on the middle instruction is encoded just as given. The header still announces 3
    // instructions.
    std::vector<uint32_t> t{0x78u | 3u << 16};
    for (auto& f : three) {
        uint32_t i[4];
        vpa_encode(&f, i);
        t.insert(t.end(), i, i + 4);
    }
    EXPECT_EQ(vp_decode_program(t.data(), (uint32_t)t.size(), &p), 0);
    EXPECT_EQ(p.count, 2u) << "the second instruction's last bit ends the program";
}

// Every field at a value of its own, including the C temporary split across
// words 2 and 3.
TEST(VpDecode, FieldsAtTheirBits) {
    // The three operands differ in source, temporary and swizzle, so a decoder that mixes up A, B
    // and C, or reads a neighbouring field, gives a wrong value somewhere.
    vpa_fields f = vpa_nop();
    f.ilu = 6, f.mac = 11, f.constant = 0xA5, f.input = 13;
    f.a = {3, 9, 1, {3, 2, 1, 0}};
    f.b = {2, 6, 0, {1, 3, 0, 2}};
    f.c = {1, 14, 1, {2, 0, 3, 1}};
    // Output index 0xC3 lies far above the 13 output registers. Decoding must keep all eight bits
    // as they are; that such an index writes nothing is a matter for execution, which the edge
    // table checks with o13.
    f.mac_mask = 0xA, f.temp = 7, f.ilu_mask = 5, f.out_mask = 9, f.out_kind = 1, f.out_index = 0xC3;
    f.out_source = 1, f.relative = 1;
    std::vector<uint32_t> w = vpa_link({f});
    vp_program p;
    ASSERT_EQ(vp_decode_program(w.data(), (uint32_t)w.size(), &p), 0);
    const vp_instruction& i = p.ins[0];
    EXPECT_EQ(i.ilu_op, 6);
    EXPECT_EQ(i.mac_op, 11);
    EXPECT_EQ(i.constant, 0xA5);
    EXPECT_EQ(i.input, 13);
    const vpa_operand* want[3] = {&f.a, &f.b, &f.c};
    const vp_operand* got[3] = {&i.a, &i.b, &i.c};
    for (int o = 0; o < 3; o++) {
        EXPECT_EQ(got[o]->source, want[o]->mux) << o;
        EXPECT_EQ(got[o]->temp, want[o]->temp) << o;
        EXPECT_EQ(got[o]->negate, want[o]->negate) << o;
        for (int k = 0; k < 4; k++) EXPECT_EQ(got[o]->swizzle[k], want[o]->swizzle[k]) << o << k;
    }
    EXPECT_EQ(i.mac_mask, 0xA);
    EXPECT_EQ(i.temp, 7);
    EXPECT_EQ(i.ilu_mask, 5);
    EXPECT_EQ(i.out_mask, 9);
    EXPECT_EQ(i.out_kind, 1);
    EXPECT_EQ(i.out_index, 0xC3);
    EXPECT_EQ(i.out_source, 1);
    EXPECT_EQ(i.relative, 1);
}

// ---- the operations ----

void vpt_constants(float* c) {
    // Component k of register r is r + k/4, so c[58] is (58, 58.25, 58.5, 58.75). No two
    // components in the whole table are equal and all are exact in a float, so an expected value
    // tells which register and which component was read.
    for (int r = 0; r < VP_CONSTANTS; r++)
        for (int k = 0; k < 4; k++) c[4 * r + k] = (float)r + 0.25f * (float)k;
}

// Runs the program on one vertex and as lane 5 of a 7-lane batch whose other
// lanes hold other values; both results must be the same bits.
void vpt_run(const vp_program& p, const float in[VP_INPUTS][4], const float* c, float out[VP_OUTPUTS][4]) {
    // The one-vertex result goes to the caller, who checks it against the expected values. The
    // batch is only compared with it, so a fault common to both forms shows in the caller's check
    // and not here.
    vp_run_vertex(&p, in, c, out);
    vp_lane_register lin[VP_INPUTS], lout[VP_OUTPUTS];
    vpt_random rnd(5);
    // Every lane is filled first and the vertex is then put over lane 5. In the other order the
    // random values would overwrite it. The neighbours' values make a result that leaks from one
    // lane into another visible.
    for (auto& r : lin)
        for (auto& comp : r.c)
            for (float& v : comp) v = rnd.value();
    vpt_to_lane(in, VP_INPUTS, lin, 5);
    vp_run_batch(&p, 7, lin, c, lout);
    float bout[VP_OUTPUTS][4];
    vpt_from_lane(lout, VP_OUTPUTS, 5, bout);
    for (int r = 0; r < VP_OUTPUTS; r++)
        for (int k = 0; k < 4; k++) EXPECT_TRUE(vpt_same(bout[r][k], out[r][k])) << "batch o" << r << "." << k;
}

// One row of the edge table: a program in assembler text, two inputs and one expected output
// register. Rows are aggregates, so components left out of a brace list are 0: {2.9995f} is
// (2.9995, 0, 0, 0).
struct vp_edge {
    const char* name;
    const char* program;
    // An instruction has room for one input register index, so rows that combine v0 and v1 first
    // copy v1 to r1 with a MOV.
    float v0[4], v1[4];
    int out;            // output register checked
    float expect[4];
    float tolerance = 0;   // relative; 0: the same bits (any NaN for NaN)
    // Changes the assembled fields before they are encoded, for states such as MAC operation 14 or
    // an ILU source without an ILU operation. A row that uses it has to give the tolerance before
    // it, as 0.
    void (*edit)(std::vector<vpa_fields>&) = nullptr;
};

const float nan_ = NAN, inf_ = INFINITY;

// Expected values follow from the constants r + k/4. ARL of 2.9995 adds 0.001, floors 3.0005 to 3
// and so reads c[3]; ARL of -0.5 gives -1, and c[a0+5] is c[4]. The MAD row is v0 * c[2] +
// v0.wzyx: 1 * 2 + 4 = 6, 2 * 2.25 + 3 = 7.5, 3 * 2.5 + 2 = 9.5, 4 * 2.75 + 1 = 12. In the LIT
// clamp row the power 200 becomes 127.9961, and 2 to that power is 3.39e38, still finite, where 2
// to the 200 would overflow.
const vp_edge vp_edges[] = {
    {"ARL of 2.9995 gives 3 (the 0.001 bias)", "ARL a0.x, v0\nMOV o9, c[a0+0]", {2.9995f}, {}, 9, {3, 3.25f, 3.5f, 3.75f}},
    {"ARL of -0.5 gives -1", "ARL a0.x, v0\nMOV o9, c[a0+5]", {-0.5f}, {}, 9, {4, 4.25f, 4.5f, 4.75f}},
    {"ARL of an integer", "ARL a0.x, v0.y\nMOV o9, c[a0+0]", {0, 7}, {}, 9, {7, 7.25f, 7.5f, 7.75f}},
    {"relative index 191 reads", "ARL a0.x, v0\nMOV o9, c[a0+1]", {190}, {}, 9, {191, 191.25f, 191.5f, 191.75f}},
    {"relative index 192 reads zeros", "ARL a0.x, v0\nMOV o9, c[a0+2]", {190}, {}, 9, {0, 0, 0, 0}},
    {"negative relative index reads zeros", "ARL a0.x, v0\nMOV o9, c[a0+2]", {-3}, {}, 9, {0, 0, 0, 0}},
    {"ARL of NaN reads zeros", "ARL a0.x, v0\nMOV o9, c[a0+5]", {nan_}, {}, 9, {0, 0, 0, 0}},
    {"ARL of 1e30 reads zeros", "ARL a0.x, v0\nMOV o9, c[a0+5]", {1e30f}, {}, 9, {0, 0, 0, 0}},
    {"ARL of -1e30 reads zeros", "ARL a0.x, v0\nMOV o9, c[a0+5]", {-1e30f}, {}, 9, {0, 0, 0, 0}},
    {"ARL of 2^32 does not wrap to 0", "ARL a0.x, v0\nMOV o9, c[a0+5]", {4294967296.0f}, {}, 9, {0, 0, 0, 0}},
    {"ARL of 2^31 + 256 plus index 250 does not wrap", "ARL a0.x, v0\nMOV o9, c[a0+250]", {2147483904.0f}, {}, 9, {0, 0, 0, 0}},
    {"ARL leaves no MAC result", "ARL a0.x, v0\nMOV o9, r0", {3}, {}, 9, {0, 0, 0, 0},
     0, [](std::vector<vpa_fields>& p) { p[0].mac_mask = 15, p[0].temp = 0, p[0].out_kind = 1, p[0].out_index = 9, p[0].out_mask = 15; }},
    {"constant index 200 reads zeros", "MOV o9, c[200]", {}, {}, 9, {0, 0, 0, 0}},
    {"MAC and ILU: the ILU result goes to r1", "MOV r5.x, v0 : RCP r1.y, v0.y\nMOV o9.xy, r1\nMOV o9.zw, r5.x", {2, 2}, {}, 9,
     {0, 0.5f, 2, 2}},
    {"ILU alone writes its own temporary", "RSQ r7.xw, v1.x\nMOV o9, r7", {}, {-4}, 9, {0.5f, 0, 0, 0.5f}},
    {"RCP of 0 is infinity", "RCP o9, v0.x", {0}, {}, 9, {inf_, inf_, inf_, inf_}},
    {"RCP of -0 is -infinity", "RCP o9, v0.x", {-0.0f}, {}, 9, {-inf_, -inf_, -inf_, -inf_}},
    {"RCC of 0 is 1.84467e19", "RCC o9, v0.x", {0}, {}, 9, {0x1p64f, 0x1p64f, 0x1p64f, 0x1p64f}},
    {"RCC of -1e30 is -5.42101e-20", "RCC o9, v0.x", {-1e30f}, {}, 9, {-0x1p-64f, -0x1p-64f, -0x1p-64f, -0x1p-64f}},
    {"RCC of 4", "RCC o9, v0.x", {4}, {}, 9, {0.25f, 0.25f, 0.25f, 0.25f}},
    {"RSQ of -4 uses the magnitude", "RSQ o9, v0.x", {-4}, {}, 9, {0.5f, 0.5f, 0.5f, 0.5f}},
    {"EXP of 2.5", "EXP o9, v0.x", {2.5f}, {}, 9, {4, 0.5f, 5.65685425f, 1}, 3e-7f},
    {"EXP of -1.5", "EXP o9, v0.x", {-1.5f}, {}, 9, {0.25f, 0.5f, 0.353553391f, 1}, 3e-7f},
    {"LOG of 8", "LOG o9, v0.x", {8}, {}, 9, {3, 1, 3, 1}},
    {"LOG of -6 uses the magnitude", "LOG o9, v0.x", {-6}, {}, 9, {2, 1.5f, 2.5849625f, 1}, 3e-7f},
    {"LOG of 0", "LOG o9, v0.x", {0}, {}, 9, {-inf_, 1, -inf_, 1}},
    {"LOG just below 8: exponent 2 while log2 rounds to 3", "LOG o9, v0.x", {7.9999995f}, {}, 9, {2, 1.99999988f, 3, 1}},
    {"LIT with C.y = 0 gives z = 0", "LIT o9, v0", {2, 0, 9, 3}, {}, 9, {1, 2, 0, 1}},
    {"LIT", "LIT o9, v0", {2, 4, 9, 0.5f}, {}, 9, {1, 2, 2, 1}, 3e-7f},
    {"LIT with C.x <= 0", "LIT o9, v0", {-1, 4, 9, 2}, {}, 9, {1, 0, 0, 1}},
    {"LIT clamps the power to 127.9961", "LIT o9, v0", {1, 2, 0, 200}, {}, 9, {1, 1, 3.3936226e38f, 1}, 3e-7f},
    {"MIN: NaN gives the other", "MOV r1, v1\nMIN o9, v0, r1", {nan_, 1, -0.0f, 5}, {3, nan_, 0, 2}, 9, {3, 1, 0, 2}},
    {"MAX: NaN gives the other", "MOV r1, v1\nMAX o9, v0, r1", {nan_, 1, -0.0f, 5}, {3, nan_, 0, 2}, 9, {3, 1, 0, 5}},
    {"SLT with NaN is 0", "MOV r1, v1\nSLT o9, v0, r1", {nan_, 1, 2, 3}, {1, nan_, 2, 4}, 9, {0, 0, 0, 1}},
    {"SGE with NaN is 0", "MOV r1, v1\nSGE o9, v0, r1", {nan_, 1, 2, 3}, {1, nan_, 2, 4}, 9, {0, 0, 1, 0}},
    {"DST", "MOV r1, v1\nDST o9, v0, r1", {9, 2, 3, 9}, {9, 5, 9, 7}, 9, {1, 10, 3, 7}},
    {"DP3", "MOV r1, v1\nDP3 o9, v0, r1", {1, 2, 3, 100}, {4, 5, 6, 7}, 9, {32, 32, 32, 32}},
    {"DPH adds B.w", "MOV r1, v1\nDPH o9, v0, r1", {1, 2, 3, 100}, {4, 5, 6, 7}, 9, {39, 39, 39, 39}},
    {"DP4", "MOV r1, v1\nDP4 o9, v0, r1", {1, 2, 3, 100}, {4, 5, 6, 7}, 9, {732, 732, 732, 732}},
    {"MAD", "MAD o9, v0, c[2], v0.wzyx", {1, 2, 3, 4}, {}, 9, {6, 7.5f, 9.5f, 12}},
    {"ADD reads C", "ADD o9, v0, -c[1]", {1, 2, 3, 4}, {}, 9, {0, 0.75f, 1.5f, 2.25f}},
    {"swizzle and negate", "MOV o9, -v0.wzyx", {1, 2, 3, 4}, {}, 9, {-4, -3, -2, -1}},
    {"a negated zero source is -0", "MOV o9, -0", {}, {}, 9, {-0.0f, -0.0f, -0.0f, -0.0f}},
    {"write mask", "MOV o9.xz, v0", {1, 2, 3, 4}, {}, 9, {1, 0, 3, 1}},
    {"ILU MOV alone", ": MOV o9, -v1.y", {}, {5, 6}, 9, {-6, -6, -6, -6}},
    {"r12 reads o0", "MOV o0, v0\nMOV o9, r12", {1, 2, 3, 4}, {}, 9, {1, 2, 3, 4}},
    {"r13 and above read zeros", "MOV r14, v0\nMOV o9, r14", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 0}},
    {"temporaries start at 0", "MOV o9, r3", {}, {}, 9, {0, 0, 0, 0}},
    {"outputs start at (0, 0, 0, 1)", "MOV r0, v0", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 1}},
    {"output 13 is not written", "MOV o13, v0", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 1}},
    {"output kind 0 writes no output", "MOV o9, v0", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 1},
     0, [](std::vector<vpa_fields>& p) { p[0].out_kind = 0; }},
    {"ILU source without an ILU operation writes nothing", "MOV o9, v0", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 1},
     0, [](std::vector<vpa_fields>& p) { p[0].out_source = 1; }},
    {"MAC operation 14 writes nothing", "MOV r0+o9, v0\nADD o10, r0, v0", {1, 2, 3, 4}, {}, 9, {0, 0, 0, 1},
     0, [](std::vector<vpa_fields>& p) { p[0].mac = 14; }},
    {"diffuse is clamped to 0-1, NaN giving 0", "MOV o3, v0", {1.5f, -0.2f, nan_, 0.5f}, {}, 3, {1, 0, 0, 0.5f}},
    {"back specular is clamped", "MOV o8, v0", {1.5f, -0.2f, nan_, 0.5f}, {}, 8, {1, 0, 0, 0.5f}},
    {"texture coordinates are not clamped", "MOV o9, v0", {1.5f, -0.2f, nan_, 0.5f}, {}, 9, {1.5f, -0.2f, nan_, 0.5f}},
};

// GoogleTest finds this overload through the argument's type and prints the row's name; without it
// a failing case would show the raw bytes of the struct.
void PrintTo(const vp_edge& e, std::ostream* os) { *os << e.name; }

// The fixture holds no state. It ties the table to the test body, so that each row runs and is
// reported as a test of its own.
class VpEdges : public ::testing::TestWithParam<vp_edge> {};

TEST_P(VpEdges, OneVertexAndBatchLane) {
    const vp_edge& e = GetParam();
    std::vector<vpa_fields> fields;
    std::string error;
    ASSERT_TRUE(vpa_assemble(e.program, &fields, &error)) << error;
    // The edit has to come between assembling and linking: afterwards the fields are already
    // packed into words and a change to them would have no effect.
    if (e.edit) e.edit(fields);
    vp_program p = vpt_decode(vpa_link(fields));
    // Several rows expect (0, 0, 0, 1), the value outputs start with. An empty program would meet
    // that without running anything, so it is ruled out here.
    ASSERT_GT(p.count, 0u);
    // Inputs v2 to v15 stay zero; a row can set only v0 and v1.
    float in[VP_INPUTS][4] = {}, out[VP_OUTPUTS][4];
    for (int k = 0; k < 4; k++) in[0][k] = e.v0[k], in[1][k] = e.v1[k];
    static float c[VP_CONSTANTS * 4];
    vpt_constants(c);
    vpt_run(p, in, c, out);
    for (int k = 0; k < 4; k++) {
        float got = out[e.out][k], want = e.expect[k];
        // Only NaN differs from itself. Any NaN is accepted here, since its sign and payload are
        // not part of what the table states.
        if (want != want) {
            EXPECT_NE(got, got) << "component " << k;
        } else if (e.tolerance > 0) {
            // The tolerance is scaled by the expected value: 5.65685425 at 3e-7 allows about
            // 1.7e-6. A component expected to be 0 gets no allowance at all.
            EXPECT_NEAR(got, want, fabsf(want) * e.tolerance) << "component " << k;
        } else {
            // Comparing bits tells -0 from 0, which == on floats would not; the row with a negated
            // zero source depends on it.
            EXPECT_EQ(vpt_bits(got), vpt_bits(want)) << "component " << k << ": " << got << " for " << want;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique. Every other character becomes an underscore: "RCP of -0 is -infinity" turns into
// RCP_of__0_is__infinity. Two row names that differ only in punctuation of the same length would
// therefore collide.
INSTANTIATE_TEST_SUITE_P(Table, VpEdges, ::testing::ValuesIn(vp_edges), [](const auto& info) {
    std::string n;
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (const char* s = info.param.name; *s; s++) n += isalnum((unsigned char)*s) ? *s : '_';
    return n;
});

// An instruction has one input index, one constant index and one temporary destination for the
// MAC. Text that needs two of any of these must fail to assemble and not silently lose one.
TEST(VpAssembler, RefusesWhatTheFieldsCannotHold) {
    std::vector<vpa_fields> f;
    std::string error;
    EXPECT_FALSE(vpa_assemble("MUL o9, v0, v1", &f, &error)) << "two input registers";
    EXPECT_FALSE(vpa_assemble("MUL o9, c[1], c[2]", &f, &error)) << "two constant indices";
    EXPECT_FALSE(vpa_assemble("MOV r2, v0 : RCP r3.x, v0.x", &f, &error)) << "ILU beside MAC goes to r1";
    EXPECT_FALSE(vpa_assemble("MOV r2+r3, v0", &f, &error)) << "one temporary";
    EXPECT_FALSE(vpa_assemble("MOV o9.yx, v0", &f, &error)) << "mask out of order";
    // The largest form that still fits: both constant operands name the same c[a0+3], so they
    // share one index and one relative flag while swizzle and sign differ per operand, and the ILU
    // result goes to r1.
    EXPECT_TRUE(vpa_assemble("MUL r2.xy+o9.z, v0, -c[a0+3].yzwx : RCP r1.w, -c[a0+3].y", &f, &error)) << error;
}

// ---- the batch computes what the one-vertex form does ----

// Random words, with the last bit only on the final instruction: every
// operation (unused codes too), source, swizzle, mask and index, and values
// with zeros, infinities, NaN and denormals.
TEST(VpBatch, EqualsOneVertexBitForBit) {
    // The fixed seed makes each run produce the same programs, so the round and lane in a failure
    // message are enough to reach the case again.
    vpt_random rnd(28);
    static float c[VP_CONSTANTS * 4];
    int programs = 0, lanes_checked = 0;
    for (int round = 0; round < 600; round++) {
        // Every tenth round may go up to the 136-instruction limit; the others stay at 24 or
        // fewer.
        uint32_t count = 1 + rnd.below(round % 10 == 0 ? 136 : 24);
        std::vector<uint32_t> words{0x78u | count << 16};
        for (uint32_t i = 0; i < count; i++) {
            // Bit 0 is the last flag. It is cleared here and set again below on the final
            // instruction alone; a random one would end decoding early and break the count check.
            // The output index occupies bits 3 to 10, and a random one falls on the 13 real
            // registers in only about 5 percent of cases (13 of 256), hence the forced index for
            // half of the instructions.
            uint32_t w3 = rnd.word() & ~1u;
            // Half of the instructions with a plain output index, so that
            // outputs are written often.
            if (rnd.below(2)) w3 = (w3 & ~(0xFFu << 3)) | (rnd.below(13) << 3) | 1u << 11;
            // A braced list is evaluated from left to right, so the random words are drawn in a
            // fixed order.
            words.insert(words.end(), {rnd.word(), rnd.word(), rnd.word(), w3 | (i + 1 == count)});
        }
        vp_program p = vpt_decode(words);
        ASSERT_EQ(p.count, count);
        for (float& v : c) v = rnd.value();
        // Relative reads need a0.x in range now and then.
        for (int r = 0; r < 8; r++) c[4 * rnd.below(VP_CONSTANTS)] = (float)rnd.below(64);

        // The lane count cycles through 1 to 32, so partly filled batches of every size are run as
        // well as full ones.
        uint32_t lanes = 1 + (uint32_t)(round % 32);
        vp_lane_register in[VP_INPUTS], out[VP_OUTPUTS];
        float scalar_in[VP_LANES][VP_INPUTS][4];
        // Each value is stored twice, by register, component and lane for the batch and by vertex
        // for the single form. The lanes beyond the active count are filled too, so they hold
        // arbitrary values and not indeterminate ones.
        for (uint32_t l = 0; l < VP_LANES; l++)
            for (int r = 0; r < VP_INPUTS; r++)
                for (int k = 0; k < 4; k++) in[r].c[k][l] = scalar_in[l][r][k] = rnd.value();
        vp_run_batch(&p, lanes, in, c, out);
        for (uint32_t l = 0; l < lanes; l++) {
            float want[VP_OUTPUTS][4], got[VP_OUTPUTS][4];
            vp_run_vertex(&p, scalar_in[l], c, want);
            vpt_from_lane(out, VP_OUTPUTS, l, got);
            for (int r = 0; r < VP_OUTPUTS; r++)
                for (int k = 0; k < 4; k++)
                    ASSERT_TRUE(vpt_same(got[r][k], want[r][k]))
                        << got[r][k] << " for " << want[r][k] << ": round " << round << " lanes " << lanes << " lane " << l << " o" << r << "." << k;
        }
        programs++, lanes_checked += (int)lanes;
    }
    EXPECT_EQ(programs, 600);
    // 600 rounds are 18 full cycles of 1 + 2 + ... + 32 = 528 lanes, and 24 more rounds that add
    // 300: 9504 + 300 = 9804. The check fails if the cycle above is cut down much.
    EXPECT_GT(lanes_checked, 9000);
}

// ---- attributes ----

TEST(VpFetch, BatchEqualsOneAttributeForEveryType) {
    const uint32_t types[] = {0x02, 0x16, 0x40, 0x72, 0x11, 0x21, 0x31, 0x41, 0x12, 0x22, 0x32, 0x42,
                              0x14, 0x24, 0x34, 0x44, 0x15, 0x25, 0x35, 0x45};
    vpt_random rnd(3);
    // Room for 32 elements at a stride of 20. The last of the 29 fetched starts at byte 3 + 28 *
    // 20 = 563, so even 16 bytes of data end at 579, inside the 640.
    uint8_t data[32 * 20];
    for (uint8_t& b : data) b = (uint8_t)rnd.word();
    for (uint32_t type : types) {
        ASSERT_GE(vp_type_size(type), 0) << type;
        vp_lane_register out;
        // Starting at byte 3 shifts the elements off the array's own alignment, and 29 lanes leave
        // a remainder for any vector width of two or more.
        vp_fetch_attribute_batch(type, data + 3, 20, 29, &out);
        for (uint32_t l = 0; l < 29; l++) {
            float want[4];
            vp_fetch_attribute(type, data + 3 + 20 * l, want);
            // Random bytes read as floats can be NaN, which never equals itself, so the bits are
            // compared.
            for (int k = 0; k < 4; k++) ASSERT_EQ(vpt_bits(out.c[k][l]), vpt_bits(want[k])) << type << " lane " << l;
        }
    }
}

// ---- the job body ----

struct vpt_job_fixture : vpt_draw {
    std::vector<frame_vertex> out;
    // The job points into this object through normal_entry, so a copied fixture would hold a job
    // that still refers to the original's layout.
    vp_job job;

    // Stream 0: position (3 floats), normal (3 floats), texcoord (2 floats),
    // 36-byte stride; stream 1: colour, 4 bytes.
    explicit vpt_job_fixture(uint32_t n, const char* text) {
        program = vpt_decode(vpa_words(text));
        // Each entry names the register, the stream, the type and, last, the byte offset: the
        // normal is register 2 at byte 12 and the texture coordinate register 9 at byte 24.
        // Register 7 is left out on purpose; a test below reads it.
        layout.entries[0] = {0, 0, 0x32, 0, 0};
        layout.entries[1] = {2, 0, 0x32, 0, 12};
        layout.entries[2] = {9, 0, 0x22, 0, 24};
        layout.entries[3] = {3, 1, 0x40, 0, 0};
        layout.count = 4;
        vpt_constants(constants.data());
        // The two factors differ, so scaling the wrong component of texture coordinate 0 changes
        // the result.
        scales[0] = 0.5f, scales[1] = 0.25f;
        // The draw covers stream vertices 1 to n. Vertex 0 before it and vertex n + 1 after it
        // exist as well, so an index off by one reads a wrong but valid vertex.
        streams[0].resize(36 * (n + 2));
        streams[1].resize(4 * (n + 2));
        for (uint32_t v = 0; v < n + 2; v++) {
            // Nine floats fill the 36-byte stride. The 99 at byte 32 belongs to no entry and would
            // stand out if the two-float texture coordinate were read too far.
            float f[9] = {(float)v, 2.0f * v, -1.0f, 0, (float)(v % 3), 1, v * 0.5f, 4, 99};
            memcpy(&streams[0][36 * v], f, 36);
            // The bytes are in the order blue, green, red, alpha: the test below expects 0x80 as
            // red and the vertex number as blue.
            uint8_t col[4] = {(uint8_t)v, 0x40, 0x80, 0xFF};
            memcpy(&streams[1][4 * v], col, 4);
        }
        out.assign(n + 2, frame_vertex{});
        // The 0xEE pattern marks output vertices that the job has not written. It has to be laid
        // down before any run.
        memset(out.data(), 0xEE, out.size() * sizeof(frame_vertex));
        // The job gets the address of the output storage, so out must have its final size by now;
        // resizing it later could move the data.
        job = job_of(n, 36, 4, out.data());
        job.first_vertex = 1;   // the draw's range starts at stream vertex 1
        job.normal_entry = &layout.entries[1];
    }
};

TEST(VpJob, WritesFrameVerticesFromTheOutputs) {
    vpt_job_fixture f(33,
                      "MUL o0, v0, c[58]\n"     // position, w from c58 = (58, 58.25, 58.5, 58.75)
                      "MOV o3, v3\n"            // diffuse from the colour stream
                      "MOV o4, c[0]\n"          // specular (0, 0.25, 0.5, 0.75)
                      "MOV o5, v0.x\n"          // fog coordinate
                      "MOV o9, v9\n"            // texcoord 0, scaled
                      "MOV o10, v7\n");         // an input the layout lacks
    f.fog = {1, 0, 3, 0.0f, 40.0f, 0.0f};
    // The argument is the first vertex of a block of up to 32. Vertex 32 therefore needs a call of
    // its own, which processes that one vertex.
    vp_job_run(&f.job, 0);
    vp_job_run(&f.job, 32);
    for (uint32_t v = 0; v < 33; v++) {
        const frame_vertex& o = f.out[v];
        // Output v comes from stream vertex v + 1. The three-float position is read with w = 1, so
        // o0.w is 1 * 58.75, and the job then multiplies x, y and z by it: for v = 0, x is 1 * 58
        // * 58.75 = 3407.5. The comparisons are exact, so the expectations multiply in the same
        // order, program first and w second.
        float x = (float)(v + 1), w = 58.75f;
        EXPECT_EQ(o.position[0], x * 58.0f * w) << v;
        EXPECT_EQ(o.position[1], 2 * x * 58.25f * w) << v;
        EXPECT_EQ(o.position[2], -58.5f * w) << v;
        EXPECT_EQ(o.position[3], w) << v;
        EXPECT_EQ(o.diffuse, renderer_pack_colour(0x80 / 255.0f, 0x40 / 255.0f, (v + 1) / 255.0f, 1.0f)) << v;
        EXPECT_EQ(o.specular, renderer_pack_colour(0, 0.25f, 0.5f, 0.75f));
        // The vertex stores one minus the factor. The coordinate is x because the program copies
        // v0.x to o5.
        EXPECT_EQ(o.fog, 1.0f - vp_fog_factor(3, 0, 40, 0, x)) << v;
        // For v = 0 the stream holds 1 * 0.5, and the scale of 0.5 makes it 0.25. Components 2 and
        // 3 are absent from the stream and read as 0 and 1.
        EXPECT_EQ(o.tex[0][0], (v + 1) * 0.5f * 0.5f) << v;
        EXPECT_EQ(o.tex[0][1], 4 * 0.25f);
        EXPECT_EQ(o.tex[0][2], 0.0f);
        EXPECT_EQ(o.tex[0][3], 1.0f);
        EXPECT_EQ(o.tex[1][0], 0.0f);
        EXPECT_EQ(o.tex[1][3], 1.0f) << "an input the layout does not provide reads (0, 0, 0, 1)";
        // The program never writes this texture coordinate, so it keeps the output's starting
        // value of (0, 0, 0, 1).
        EXPECT_EQ(o.tex[2][3], 1.0f);
    }
    uint8_t untouched[sizeof(frame_vertex)];
    memset(untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(memcmp(&f.out[33], untouched, sizeof untouched), 0) << "the second block has one lane";
}

TEST(VpJob, FallbackColourAndNoFog) {
    vpt_job_fixture f(5, "MOV o0, v0\nMOV o5, c[3]");
    // With this flag off the diffuse colour is worked out from the fetched normal and position,
    // and the program's o3 is not used.
    f.job.colour_from_program = 0;
    vp_job_run(&f.job, 0);
    for (uint32_t v = 0; v < 5; v++) {
        // The program passes v0 through with w = 1, so scaling by w changes nothing and the
        // expected position is simply stream vertex v + 1.
        float pos[4] = {(float)(v + 1), 2.0f * (v + 1), -1, 1};
        float normal[4] = {0, (float)((v + 1) % 3), 1, 1};
        EXPECT_EQ(f.out[v].diffuse, vp_fallback_colour(normal, pos) | 0xFF000000u) << v;
        // The program does write a fog coordinate, 3 from c[3], yet the stored value has to be 0
        // while fog is off.
        EXPECT_EQ(f.out[v].fog, 0.0f) << "fog off";
    }
    // Register 2 is the normal. Its entry pointer and its bit in the mask are taken away together,
    // so that the job sees a layout without a normal; the second run overwrites the first one's
    // vertices.
    f.job.normal_entry = nullptr;
    f.job.register_mask &= ~(1u << 2);
    vp_job_run(&f.job, 0);
    float pos[4] = {1, 2, -1, 1};
    EXPECT_EQ(f.out[0].diffuse, vp_fallback_colour(nullptr, pos) | 0xFF000000u);
}

TEST(VpJob, ScaleByWAndOutputDefaults) {
    // x, y and z are multiplied by w while w itself is kept, also when it is negative: -2 * -0.5 =
    // 1.
    float in[4] = {1, -2, 3, -0.5f}, out[4];
    vp_scale_by_w(in, out);
    EXPECT_EQ(out[0], -0.5f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -1.5f);
    EXPECT_EQ(out[3], -0.5f);
    float c[VP_CONSTANTS * 4];
    vpt_constants(c);
    // Registers 58 and 59 are overwritten with ones and zeros, the neutral values for a
    // multiplication and an addition. Register 60 is checked to show that the write stops there.
    vp_output_defaults(c);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(c[58 * 4 + k], 1.0f);
        EXPECT_EQ(c[59 * 4 + k], 0.0f);
        EXPECT_EQ(c[60 * 4 + k], 60 + 0.25f * k);
    }
}

TEST(VpShared, PackColourAndFloorSaturate) {
    // The result is laid out as alpha, red, green, blue. 1.5 is clamped to FF, 0.5 * 255 = 127.5
    // rounds up to 80 in hexadecimal, and both -1 and NaN give 00.
    EXPECT_EQ(renderer_pack_colour(1.5f, 0.5f, -1, NAN), 0x00FF8000u);
    // Rounding goes down and not towards zero, so -0.5 gives -1. The second argument is returned
    // only for NaN; values beyond the range of int32_t stop at its ends, since converting them
    // directly would be undefined in C++.
    EXPECT_EQ(vp_floor_saturate(-0.5f, 7), -1);
    EXPECT_EQ(vp_floor_saturate(NAN, 7), 7);
    EXPECT_EQ(vp_floor_saturate(INFINITY, 7), INT32_MAX);
    EXPECT_EQ(vp_floor_saturate(-3e9f, 7), INT32_MIN);
    // Only three components are supplied here, so the function may not read a w from the position.
    float big[3] = {INFINITY, NAN, -1e30f};
    EXPECT_EQ(vp_fallback_colour(nullptr, big), vp_fallback_colour(nullptr, big)) << "defined for any position";
}

}   // namespace
