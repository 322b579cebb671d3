// NV2A vertex programs. vp_run_vertex is the plain statement of the
// semantics; vp_run_batch computes the same, bit for bit, four lanes at a
// time with SSE. Both share the per-lane helpers below for what has no SSE2
// form (floor, exp2, log2, pow), and both use only IEEE single operations in
// the same order (no fused multiply-add: this file is built with
// -ffp-contract=off), so a lane of the batch equals the vertex run alone.
#include "d3d/vp_program.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "d3d/vp_fixed.h"
#include "d3d/vp_jobs.h"
#include "render/renderer.h"

// ---- decoding ----

static void vp_decode_swizzle(uint32_t word, unsigned x, unsigned y, unsigned z, unsigned w, vp_operand* o) {
    // Each two-bit field names the source component, 0 for x to 3 for w, that lands in this
    // position. With shifts 6, 4, 2, 0 the byte 0x1B is the identity.
    o->swizzle[0] = word >> x & 3;
    o->swizzle[1] = word >> y & 3;
    o->swizzle[2] = word >> z & 3;
    o->swizzle[3] = word >> w & 3;
}

// Unpacks each four-word instruction into fields so that running a program needs no bit work. out
// is cleared before the checks, so after a failure it holds a program of no instructions. Decoding
// stops after the instruction whose last bit is set; without one, all the header's instructions
// are taken and the result is still 0.
int vp_decode_program(const uint32_t* words, uint32_t word_count, vp_program* out) {
    memset(out, 0, sizeof *out);
    if (!words || word_count == 0) return -1;
    uint32_t header = words[0];
    uint32_t count = header >> 16;
    if ((header & 0xFF) != 0x78 || count < 1 || count > VP_MAX_INSTRUCTIONS) return -1;
    // The header word comes on top of four words per instruction, hence >=: two instructions need
    // at least 9 words.
    if ((uint64_t)count * 4 >= word_count) return -1;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t* w = words + 1 + 4 * i;   // w[0] is not used
        uint32_t w1 = w[1], w2 = w[2], w3 = w[3];
        vp_instruction* ins = &out->ins[i];
        ins->ilu_op = w1 >> 25 & 7;
        ins->mac_op = w1 >> 21 & 15;
        ins->constant = w1 >> 13 & 0xFF;
        ins->input = w1 >> 9 & 15;
        ins->a.negate = w1 >> 8 & 1;
        vp_decode_swizzle(w1, 6, 4, 2, 0, &ins->a);
        ins->a.temp = w2 >> 28 & 15;
        ins->a.source = w2 >> 26 & 3;
        ins->b.negate = w2 >> 25 & 1;
        vp_decode_swizzle(w2, 23, 21, 19, 17, &ins->b);
        ins->b.temp = w2 >> 13 & 15;
        ins->b.source = w2 >> 11 & 3;
        ins->c.negate = w2 >> 10 & 1;
        vp_decode_swizzle(w2, 8, 6, 4, 2, &ins->c);
        // This field straddles two words: its high two bits end w2 and its low two begin w3. 2 in
        // w2 and 1 in w3 give register 9.
        ins->c.temp = (w2 & 3) << 2 | (w3 >> 30 & 3);
        ins->c.source = w3 >> 28 & 3;
        ins->mac_mask = w3 >> 24 & 15;
        ins->temp = w3 >> 20 & 15;
        ins->ilu_mask = w3 >> 16 & 15;
        ins->out_mask = w3 >> 12 & 15;
        ins->out_kind = w3 >> 11 & 1;
        ins->out_index = w3 >> 3 & 0xFF;
        ins->out_source = w3 >> 2 & 1;
        ins->relative = w3 >> 1 & 1;
        // Counted before the end test, so the instruction carrying the end bit is still run.
        out->count = i + 1;
        if (w3 & 1) break;
    }
    return 0;
}

// ---- what both forms share ----

static const float VP_RCC_MIN = 0x1p-64f;             // 5.42101e-20
static const float VP_RCC_MAX = 0x1p64f;              // 1.84467e19
static const float VP_LIT_POWER_LIMIT = 127.99609375f;   // 128 - 1/256

// The tests by range here and below depend on the numeric order of the operation codes. ARL is
// handled apart from this one, since it sets a0.x and has no vector result to write.
static bool vp_mac_ran(const vp_instruction* ins) { return ins->mac_op >= VP_MAC_MOV && ins->mac_op <= VP_MAC_SGE; }
static bool vp_ilu_ran(const vp_instruction* ins) { return ins->ilu_op != VP_ILU_NONE; }
// Which operands the MAC operation reads.
static bool vp_mac_reads_a(uint32_t op) { return op >= VP_MAC_MOV && op <= VP_MAC_ARL; }
static bool vp_mac_reads_b(uint32_t op) {
    return op == VP_MAC_MUL || op == VP_MAC_MAD || (op >= VP_MAC_DP3 && op <= VP_MAC_SGE);
}
// ADD takes its second term from operand c, not b; b is read only by the multiplying, dot product
// and comparing operations.
static bool vp_mac_reads_c(uint32_t op) { return op == VP_MAC_ADD || op == VP_MAC_MAD; }
// An output write that fails this test is dropped, while the instruction's temporary writes still
// happen.
static bool vp_output_written(const vp_instruction* ins) {
    return ins->out_mask && ins->out_kind == 1 && ins->out_index < VP_OUTPUTS;
}
// The temporary the ILU result goes to: r1 beside a MAC operation.
static uint32_t vp_ilu_temp(const vp_instruction* ins) { return ins->mac_op != VP_MAC_NONE ? 1 : ins->temp; }

// a0.x = floor(x + 0.001); a value beyond the integers saturates, and NaN
// gives the lowest, so that every relative read with it reads zeros.
static int32_t vp_arl(float x) { return vp_floor_saturate(x + 0.001f, INT32_MIN); }

// Clamps the magnitude and then puts the sign back, so 1/0 gives 2^64 and 1/-0 gives -2^64, and
// the reciprocal of an infinity gives 2^-64 with its sign. NaN fails both comparisons and passes
// through.
static float vp_rcc(float s) {
    float r = 1.0f / s;
    float m = fabsf(r);
    if (m < VP_RCC_MIN) m = VP_RCC_MIN;
    if (m > VP_RCC_MAX) m = VP_RCC_MAX;
    return copysignf(m, r);
}

// Gives 2 to the floor, the fraction, the full power and 1: s = 2.5 gives 4, 0.5, about 5.657 and
// 1.
static void vp_ilu_exp(float s, float out[4]) {
    float f = floorf(s);
    out[0] = exp2f(f);
    out[1] = s - f;
    out[2] = exp2f(s);
    out[3] = 1.0f;
}

// Gives the exponent, the mantissa in [1, 2), the full logarithm and 1, all of |s|: s = -10 gives
// 3, 1.25, about 3.322 and 1.
static void vp_ilu_log(float s, float out[4]) {
    s = fabsf(s);
    // Zero has no mantissa to normalise, so its results are set outright.
    if (s == 0.0f) {
        out[0] = -INFINITY, out[1] = 1.0f, out[2] = -INFINITY, out[3] = 1.0f;
        return;
    }
    if (isfinite(s)) {
        // floor(log2 s) is the exponent of s, exactly (log2f may round up
        // just below a power of two).
        int e;
        float m = frexpf(s, &e);   // s = m x 2^e, m in [0.5, 1)
        // frexpf's mantissa is half the one wanted, so the exponent drops by one and the mantissa
        // doubles: 10 = 0.625 x 2^4 becomes 1.25 x 2^3.
        out[0] = (float)(e - 1);
        out[1] = m * 2.0f;
    } else {
        // Only infinity and NaN come here. Infinity gets an infinite exponent and, from infinity
        // over infinity, a NaN mantissa.
        out[0] = log2f(s);
        out[1] = s / exp2f(out[0]);
    }
    out[2] = log2f(s);
    out[3] = 1.0f;
}

// Lighting coefficients from x, y and the power w: x = 0.5, y = 0.5, w = 2 give 1, 0.5, 0.25, 1.
static void vp_ilu_lit(float x, float y, float w, float out[4]) {
    out[0] = 1.0f;
    out[1] = x > 0.0f ? x : 0.0f;
    // Testing y as well keeps zero and negative bases away from powf, where a zero base with a
    // negative power would give infinity.
    if (x > 0.0f && y > 0.0f) {
        if (w < -VP_LIT_POWER_LIMIT) w = -VP_LIT_POWER_LIMIT;
        if (w > VP_LIT_POWER_LIMIT) w = VP_LIT_POWER_LIMIT;
        out[2] = powf(y, w);
    } else {
        out[2] = 0.0f;
    }
    out[3] = 1.0f;
}

// Colour outputs are clamped to 0-1 after the program, NaN giving 0.
static const uint8_t vp_clamped_outputs[4] = {VP_OUT_DIFFUSE, VP_OUT_SPECULAR, VP_OUT_BACK_DIFFUSE,
                                              VP_OUT_BACK_SPECULAR};

static float vp_clamp_colour(float v) {
    // NaN fails the first comparison and becomes 0; testing against 1 first would turn it into 1.
    v = v > 0.0f ? v : 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// min and max: the smaller (larger) of two; when one is NaN the other.
static float vp_min(float a, float b) { return b != b ? a : a < b ? a : b; }
// Only b needs the NaN test: with NaN in a the comparison fails and b is taken.
static float vp_max(float a, float b) { return b != b ? a : a > b ? a : b; }

// ---- one vertex ----

static const float vp_zero4[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// The registers that one vertex's instructions see. The pointers refer to arrays of the caller,
// and a0 is held here because ARL changes it between instructions.
struct vp_vertex_files {
    const float (*inputs)[4];
    const float* constants;
    float (*temps)[4];
    float (*outputs)[4];
    int32_t a0;
};

// Fetches one operand with swizzle and sign applied. Temporary number VP_TEMPS reads back the
// position output as written so far. Higher numbers, an unknown source and constants out of range
// all read as zeros.
static void vp_read(const vp_vertex_files* f, const vp_instruction* ins, const vp_operand* o, float v[4]) {
    const float* s = vp_zero4;
    switch (o->source) {
    case VP_SRC_TEMP:
        if (o->temp < VP_TEMPS) s = f->temps[o->temp];
        else if (o->temp == VP_TEMPS) s = f->outputs[0];
        break;
    case VP_SRC_INPUT: s = f->inputs[ins->input]; break;
    case VP_SRC_CONST: {
        // a0 may be any 32-bit value, so the sum is made in 64 bits and cannot wrap into range:
        // constant 10 with a0 = -11 is index -1 and reads zeros.
        int64_t i = (int64_t)ins->constant + (ins->relative ? f->a0 : 0);
        if (i >= 0 && i < VP_CONSTANTS) s = f->constants + 4 * i;
        break;
    }
    }
    // The sign applies to the zeros of a failed read too, making them -0, just as the batch's sign
    // flip does.
    for (int k = 0; k < 4; k++) v[k] = o->negate ? -s[o->swizzle[k]] : s[o->swizzle[k]];
}

// The mask runs from x = 8 down to w = 1, so 9 writes x and w and leaves y and z alone.
static void vp_write_masked(float dst[4], uint32_t mask, const float v[4]) {
    for (int k = 0; k < 4; k++)
        if (mask & (8 >> k)) dst[k] = v[k];
}

// Runs the program for one vertex. In each instruction all operands are read first, then the MAC
// and ILU results are computed into m and l, and only then is anything written, so both halves see
// the registers as the previous instruction left them. Writing a result early would change what
// the other half reads.
void vp_run_vertex(const vp_program* program, const float inputs[VP_INPUTS][4], const float* constants,
                   float outputs[VP_OUTPUTS][4]) {
    float temps[VP_TEMPS][4];
    memset(temps, 0, sizeof temps);
    for (int r = 0; r < VP_OUTPUTS; r++) outputs[r][0] = outputs[r][1] = outputs[r][2] = 0.0f, outputs[r][3] = 1.0f;
    vp_vertex_files f = {inputs, constants, temps, outputs, 0};
    // The clamp keeps the loop inside ins even if count is larger than the array.
    uint32_t count = program->count < VP_MAX_INSTRUCTIONS ? program->count : (uint32_t)VP_MAX_INSTRUCTIONS;
    for (uint32_t i = 0; i < count; i++) {
        const vp_instruction* ins = &program->ins[i];
        float a[4] = {}, b[4] = {}, c[4] = {}, m[4] = {}, l[4] = {};
        if (vp_mac_reads_a(ins->mac_op)) vp_read(&f, ins, &ins->a, a);
        if (vp_mac_reads_b(ins->mac_op)) vp_read(&f, ins, &ins->b, b);
        // c is shared: ADD and MAD read it as their last term, and it is the ILU's only operand,
        // with one swizzle and sign for both.
        if (vp_mac_reads_c(ins->mac_op) || vp_ilu_ran(ins)) vp_read(&f, ins, &ins->c, c);

        switch (ins->mac_op) {
        case VP_MAC_MOV:
            for (int k = 0; k < 4; k++) m[k] = a[k];
            break;
        case VP_MAC_MUL:
            for (int k = 0; k < 4; k++) m[k] = a[k] * b[k];
            break;
        case VP_MAC_ADD:
            for (int k = 0; k < 4; k++) m[k] = a[k] + c[k];
            break;
        case VP_MAC_MAD:
            for (int k = 0; k < 4; k++) m[k] = a[k] * b[k] + c[k];
            break;
        // The sum runs from left to right, and the batch adds in the same order; another grouping
        // could round differently and break the match between the two.
        case VP_MAC_DP3: m[0] = m[1] = m[2] = m[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; break;
        case VP_MAC_DPH: m[0] = m[1] = m[2] = m[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + b[3]; break;
        case VP_MAC_DP4: m[0] = m[1] = m[2] = m[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; break;
        case VP_MAC_DST:
            m[0] = 1.0f, m[1] = a[1] * b[1], m[2] = a[2], m[3] = b[3];
            break;
        case VP_MAC_MIN:
            for (int k = 0; k < 4; k++) m[k] = vp_min(a[k], b[k]);
            break;
        case VP_MAC_MAX:
            for (int k = 0; k < 4; k++) m[k] = vp_max(a[k], b[k]);
            break;
        case VP_MAC_SLT:
            for (int k = 0; k < 4; k++) m[k] = a[k] < b[k] ? 1.0f : 0.0f;
            break;
        case VP_MAC_SGE:
            for (int k = 0; k < 4; k++) m[k] = a[k] >= b[k] ? 1.0f : 0.0f;
            break;
        // The operands of this instruction are already read, so the new a0 takes effect from the
        // next instruction on.
        case VP_MAC_ARL: f.a0 = vp_arl(a[0]); break;
        }

        // The scalar ILU operations use the first component after the swizzle, which may be any
        // component of the register.
        float s = c[0];
        switch (ins->ilu_op) {
        case VP_ILU_MOV:
            for (int k = 0; k < 4; k++) l[k] = c[k];
            break;
        case VP_ILU_RCP: l[0] = l[1] = l[2] = l[3] = 1.0f / s; break;
        case VP_ILU_RCC: l[0] = l[1] = l[2] = l[3] = vp_rcc(s); break;
        case VP_ILU_RSQ: l[0] = l[1] = l[2] = l[3] = 1.0f / sqrtf(fabsf(s)); break;
        case VP_ILU_EXP: vp_ilu_exp(s, l); break;
        case VP_ILU_LOG: vp_ilu_log(s, l); break;
        case VP_ILU_LIT: vp_ilu_lit(c[0], c[1], c[3], l); break;
        }

        // The MAC result is written before the ILU result. When a paired instruction has temp = 1,
        // both go to r1, and the ILU wins in the components that both masks name.
        if (vp_mac_ran(ins) && ins->mac_mask && ins->temp < VP_TEMPS) vp_write_masked(temps[ins->temp], ins->mac_mask, m);
        if (vp_ilu_ran(ins) && ins->ilu_mask && vp_ilu_temp(ins) < VP_TEMPS)
            vp_write_masked(temps[vp_ilu_temp(ins)], ins->ilu_mask, l);
        if (vp_output_written(ins)) {
            // out_source picks the half whose result goes out. If that half did not run, the
            // output keeps its earlier value.
            if (ins->out_source == 0 && vp_mac_ran(ins)) vp_write_masked(outputs[ins->out_index], ins->out_mask, m);
            if (ins->out_source == 1 && vp_ilu_ran(ins)) vp_write_masked(outputs[ins->out_index], ins->out_mask, l);
        }
    }
    // Clamping waits until the last instruction because outputs may be written in parts by several
    // instructions.
    for (uint8_t r : vp_clamped_outputs)
        for (int k = 0; k < 4; k++) outputs[r][k] = vp_clamp_colour(outputs[r][k]);
}

// ---- 32 lanes ----

alignas(16) static const float vp_zero_lanes[VP_LANES] = {};
// Stands in for a computed component that is 1 in every lane, so that no array has to be filled
// for it.
alignas(16) static const float vp_one_lanes[VP_LANES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Fills 4 x vectors lanes. dst must be 16-byte aligned, as the stores are the aligned kind.
static void vp_fill_lanes(float* dst, float value, uint32_t vectors) {
    __m128 v = _mm_set1_ps(value);
    for (uint32_t i = 0; i < vectors; i++) _mm_store_ps(dst + 4 * i, v);
}

// Resolves an operand to four lane arrays, mostly without copying: a swizzle is only a choice of
// pointers, and the sign is kept aside in negate for the reader to apply. Only constants are
// written to scratch, and only for the components asked for; the others stay pointed at zeros. The
// pointers refer to the live registers, so they hold good only until the instruction's results are
// written.
void vp_batch_fetch_operand(const vp_batch_files* f, const vp_instruction* ins, const vp_operand* o,
                            uint32_t components, vp_lane_register* scratch, vp_batch_operand* out) {
    out->negate = o->negate ? 0x80000000u : 0;
    // step is a mask on the lane index. All ones leaves the index as it is, for arrays with a
    // value per lane.
    out->step = ~0u;
    for (int k = 0; k < 4; k++) out->c[k] = vp_zero_lanes;
    switch (o->source) {
    case VP_SRC_TEMP: {
        const vp_lane_register* r = o->temp < VP_TEMPS ? &f->temps[o->temp] : o->temp == VP_TEMPS ? &f->outputs[0] : 0;
        if (r)
            for (int k = 0; k < 4; k++) out->c[k] = r->c[o->swizzle[k]];
        break;
    }
    case VP_SRC_INPUT:
        for (int k = 0; k < 4; k++) out->c[k] = f->inputs[ins->input].c[o->swizzle[k]];
        break;
    case VP_SRC_CONST:
        if (!ins->relative) {
            if (ins->constant >= VP_CONSTANTS) break;
            const float* reg = f->constants + 4 * ins->constant;
            // A plain constant is the same in every lane, so one vector of it is enough: the mask
            // 3 turns lane 20 into 0 and lane 22 into 2.
            out->step = 3;
            for (int k = 0; k < 4; k++) {
                if (!(components >> k & 1)) continue;
                vp_fill_lanes(scratch->c[k], reg[o->swizzle[k]], 1);
                out->c[k] = scratch->c[k];
            }
        } else {
            // Each lane has its own a0.x.
            uint32_t lanes = 4 * f->vectors;
            for (int k = 0; k < 4; k++) {
                if (!(components >> k & 1)) continue;
                float* dst = scratch->c[k];
                for (uint32_t l = 0; l < lanes; l++) {
                    // The same 64-bit sum and range test as in vp_read, made for each lane, since
                    // some lanes may be in range and others not.
                    int64_t i = (int64_t)ins->constant + f->a0[l];
                    dst[l] = i >= 0 && i < VP_CONSTANTS ? f->constants[4 * i + o->swizzle[k]] : 0.0f;
                }
                out->c[k] = dst;
            }
        }
        break;
    }
}

// The sign bit in all four lanes, or zero; XOR with it negates without arithmetic, so zeros and
// NaN flip as well.
static inline __m128 vp_sign(const vp_batch_operand* o) { return _mm_castsi128_ps(_mm_set1_epi32((int)o->negate)); }
// v has to be a multiple of 4 to keep the load aligned; masking with a step of 3 then always gives
// 0.
#define VP_LOAD(o, k, sign, v) _mm_xor_ps(_mm_load_ps((o).c[k] + ((v) & (o).step)), sign)
// Lane i of component k, without the sign.
static inline float vp_lane(const vp_batch_operand* o, int k, uint32_t i) { return o->c[k][i & o->step]; }

// The MAC operation into m for the components wanted (bit k = component k);
// res gets the array holding each component of the result.
static void vp_batch_mac(const vp_instruction* ins, uint32_t wanted, uint32_t vectors, const vp_batch_operand* a,
                         const vp_batch_operand* b, const vp_batch_operand* c, vp_lane_register* m,
                         const float* res[4]) {
    __m128 sa = vp_sign(a), sb = vp_sign(b), sc = vp_sign(c);
    __m128 one = _mm_set1_ps(1.0f);
    // Work goes in whole vectors. The lanes that pad the last one are computed too, and their
    // results are ignored.
    uint32_t n = 4 * vectors;
    // The default, a result in m itself; operations with a repeated or constant component redirect
    // these pointers instead of filling arrays.
    for (int k = 0; k < 4; k++) res[k] = m->c[k];
    // Per-component operations: f(k, v) computes component k of lanes v to v + 3.
    auto each = [&](auto f) {
        for (int k = 0; k < 4; k++)
            if (wanted >> k & 1)
                for (uint32_t v = 0; v < n; v += 4) _mm_store_ps(m->c[k] + v, f(k, v));
    };
    switch (ins->mac_op) {
    case VP_MAC_MOV: each([&](int k, uint32_t v) { return VP_LOAD(*a, k, sa, v); }); break;
    case VP_MAC_MUL: each([&](int k, uint32_t v) { return _mm_mul_ps(VP_LOAD(*a, k, sa, v), VP_LOAD(*b, k, sb, v)); }); break;
    case VP_MAC_ADD: each([&](int k, uint32_t v) { return _mm_add_ps(VP_LOAD(*a, k, sa, v), VP_LOAD(*c, k, sc, v)); }); break;
    case VP_MAC_MAD:
        each([&](int k, uint32_t v) {
            return _mm_add_ps(_mm_mul_ps(VP_LOAD(*a, k, sa, v), VP_LOAD(*b, k, sb, v)), VP_LOAD(*c, k, sc, v));
        });
        break;
    case VP_MAC_DP3:
    case VP_MAC_DPH:
    case VP_MAC_DP4:
        // The products are added one at a time in component order, as in vp_run_vertex, to get the
        // same rounding.
        for (uint32_t v = 0; v < n; v += 4) {
            __m128 s = _mm_mul_ps(VP_LOAD(*a, 0, sa, v), VP_LOAD(*b, 0, sb, v));
            s = _mm_add_ps(s, _mm_mul_ps(VP_LOAD(*a, 1, sa, v), VP_LOAD(*b, 1, sb, v)));
            s = _mm_add_ps(s, _mm_mul_ps(VP_LOAD(*a, 2, sa, v), VP_LOAD(*b, 2, sb, v)));
            if (ins->mac_op == VP_MAC_DPH) s = _mm_add_ps(s, VP_LOAD(*b, 3, sb, v));
            if (ins->mac_op == VP_MAC_DP4) s = _mm_add_ps(s, _mm_mul_ps(VP_LOAD(*a, 3, sa, v), VP_LOAD(*b, 3, sb, v)));
            _mm_store_ps(m->c[0] + v, s);
        }
        // The scalar result is the same in all four components, so they share one array.
        res[1] = res[2] = res[3] = m->c[0];
        break;
    case VP_MAC_DST:
        // x of DST is the constant 1, so m's first array is left unwritten and must not be read.
        res[0] = vp_one_lanes;
        for (uint32_t v = 0; v < n; v += 4) {
            _mm_store_ps(m->c[1] + v, _mm_mul_ps(VP_LOAD(*a, 1, sa, v), VP_LOAD(*b, 1, sb, v)));
            _mm_store_ps(m->c[2] + v, VP_LOAD(*a, 2, sa, v));
            _mm_store_ps(m->c[3] + v, VP_LOAD(*b, 3, sb, v));
        }
        break;
    case VP_MAC_MIN:
    case VP_MAC_MAX:
        each([&](int k, uint32_t v) {
            __m128 x = VP_LOAD(*a, k, sa, v), y = VP_LOAD(*b, k, sb, v);
            __m128 r = ins->mac_op == VP_MAC_MIN ? _mm_min_ps(x, y) : _mm_max_ps(x, y);   // y when unordered
            // The SSE minimum and maximum return y whenever either side is NaN. That is already
            // right for NaN in x, so only lanes with NaN in y are replaced by x.
            __m128 y_nan = _mm_cmpunord_ps(y, y);
            return _mm_or_ps(_mm_and_ps(y_nan, x), _mm_andnot_ps(y_nan, r));
        });
        break;
    case VP_MAC_SLT:
    case VP_MAC_SGE:
        each([&](int k, uint32_t v) {
            __m128 x = VP_LOAD(*a, k, sa, v), y = VP_LOAD(*b, k, sb, v);
            // The comparison gives all ones or all zeros per lane; AND with the bits of 1.0 makes
            // that 1.0 or 0.0. NaN fails both comparisons and gives 0.
            return _mm_and_ps(ins->mac_op == VP_MAC_SLT ? _mm_cmplt_ps(x, y) : _mm_cmpge_ps(x, y), one);
        });
        break;
    }
}

// The ILU operation into l, as vp_batch_mac.
static void vp_batch_ilu(const vp_instruction* ins, uint32_t wanted, uint32_t vectors, const vp_batch_operand* c,
                         vp_lane_register* l, const float* res[4]) {
    __m128 sc = vp_sign(c);
    __m128 one = _mm_set1_ps(1.0f);
    // AND with this clears the sign bit, the vector form of fabsf.
    __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    uint32_t n = 4 * vectors;
    for (int k = 0; k < 4; k++) res[k] = l->c[k];
    switch (ins->ilu_op) {
    case VP_ILU_MOV:
        for (int k = 0; k < 4; k++)
            if (wanted >> k & 1)
                for (uint32_t v = 0; v < n; v += 4) _mm_store_ps(l->c[k] + v, VP_LOAD(*c, k, sc, v));
        break;
    case VP_ILU_RCP:
    case VP_ILU_RCC:
    case VP_ILU_RSQ: {
        __m128 lo = _mm_set1_ps(VP_RCC_MIN), hi = _mm_set1_ps(VP_RCC_MAX);
        for (uint32_t v = 0; v < n; v += 4) {
            // All three operations use only component 0, so the caller needs to fetch no other.
            __m128 s = VP_LOAD(*c, 0, sc, v), r;
            if (ins->ilu_op == VP_ILU_RSQ) {
                r = _mm_div_ps(one, _mm_sqrt_ps(_mm_and_ps(s, magnitude)));
            } else {
                r = _mm_div_ps(one, s);
                if (ins->ilu_op == VP_ILU_RCC) {
                    __m128 m = _mm_and_ps(r, magnitude), sign = _mm_andnot_ps(magnitude, r);
                    // vp_rcc on four lanes. The limits are applied by comparing and selecting,
                    // because a NaN lane then fails both tests and keeps its value, which the SSE
                    // minimum and maximum would not ensure in either operand order.
                    __m128 below = _mm_cmplt_ps(m, lo);
                    m = _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, m));
                    __m128 above = _mm_cmpgt_ps(m, hi);
                    m = _mm_or_ps(_mm_and_ps(above, hi), _mm_andnot_ps(above, m));
                    r = _mm_or_ps(m, sign);
                }
            }
            _mm_store_ps(l->c[0] + v, r);
        }
        res[1] = res[2] = res[3] = l->c[0];
        break;
    }
    case VP_ILU_EXP:
    case VP_ILU_LOG:
    case VP_ILU_LIT: {
        // These go lane by lane through the helpers that vp_run_vertex uses, which makes the
        // results equal. All four components are stored, wanted or not.
        for (uint32_t i = 0; i < n; i++) {
            float x = vp_lane(c, 0, i), r[4];
            // vp_lane returns the value without its sign, so the negation is done here, and below
            // for y and w.
            if (c->negate) x = -x;
            if (ins->ilu_op == VP_ILU_EXP) {
                vp_ilu_exp(x, r);
            } else if (ins->ilu_op == VP_ILU_LOG) {
                vp_ilu_log(x, r);
            } else {
                float y = vp_lane(c, 1, i), w = vp_lane(c, 3, i);
                if (c->negate) y = -y, w = -w;
                vp_ilu_lit(x, y, w, r);
            }
            for (int k = 0; k < 4; k++) l->c[k][i] = r[k];
        }
        break;
    }
    }
}

// Copies whole vectors for the components in the mask, x = 8 to w = 1. The results lie in m, l or
// the array of ones, so source and destination do not overlap.
static void vp_batch_write(vp_lane_register* dst, uint32_t mask, const float* const res[4], uint32_t vectors) {
    for (int k = 0; k < 4; k++)
        if (mask & (8 >> k))
            for (uint32_t v = 0; v < 4 * vectors; v += 4) _mm_store_ps(dst->c[k] + v, _mm_load_ps(res[k] + v));
}

// Write mask (8 x ... 1 w) as component bits (x = bit 0).
static uint32_t vp_components(uint32_t mask) { return (mask >> 3 & 1) | (mask >> 1 & 2) | (mask << 1 & 4) | (mask << 3 & 8); }

// Runs the program instruction by instruction over all lanes at once, which works because no
// operation branches. A count that is not a multiple of 4 is rounded up, so inputs must hold
// values for the padding lanes too, and outputs gets values there. More than VP_LANES lanes are
// cut to that number; with none, outputs is left untouched.
void vp_run_batch(const vp_program* program, uint32_t lanes, const vp_lane_register* inputs, const float* constants,
                  vp_lane_register* outputs) {
    if (lanes < 1) return;
    if (lanes > VP_LANES) lanes = VP_LANES;
    // For example 5 lanes take 2 vectors, so 8 lanes are computed.
    uint32_t vectors = (lanes + 3) / 4;
    vp_lane_register temps[VP_TEMPS], scratch[3], m, l;
    alignas(16) int32_t a0[VP_LANES];
    memset(a0, 0, sizeof a0);
    // Temporaries start at 0; only those the program reads need it.
    uint32_t count = program->count < VP_MAX_INSTRUCTIONS ? program->count : (uint32_t)VP_MAX_INSTRUCTIONS;
    // One bit per temporary named as a source, even by an operand the operation does not read, so
    // the set may be too large but not too small. A temporary outside it can stay uninitialised
    // because no instruction looks at it.
    uint32_t read = 0;
    for (uint32_t i = 0; i < count; i++) {
        const vp_instruction* ins = &program->ins[i];
        if (ins->a.source == VP_SRC_TEMP) read |= 1u << ins->a.temp;
        if (ins->b.source == VP_SRC_TEMP) read |= 1u << ins->b.temp;
        if (ins->c.source == VP_SRC_TEMP) read |= 1u << ins->c.temp;
    }
    for (int r = 0; r < VP_TEMPS; r++)
        if (read >> r & 1)
            for (int k = 0; k < 4; k++) vp_fill_lanes(temps[r].c[k], 0.0f, vectors);
    for (int r = 0; r < VP_OUTPUTS; r++)
        for (int k = 0; k < 4; k++) vp_fill_lanes(outputs[r].c[k], k == 3 ? 1.0f : 0.0f, vectors);
    vp_batch_files f = {inputs, constants, temps, outputs, a0, vectors};

    for (uint32_t i = 0; i < count; i++) {
        const vp_instruction* ins = &program->ins[i];
        bool mac = vp_mac_ran(ins), ilu = vp_ilu_ran(ins), out = vp_output_written(ins);
        // Zero when the result has no valid temporary to go to, so the later write needs no range
        // test of its own.
        uint32_t mac_temp_mask = mac && ins->temp < VP_TEMPS ? ins->mac_mask : 0;
        uint32_t ilu_temp_mask = ilu && vp_ilu_temp(ins) < VP_TEMPS ? ins->ilu_mask : 0;
        // The components needed are those of the temporary and the output together: masks 8 and 2
        // join to 10, x and z, which is 5 in component bits.
        uint32_t mac_wanted = vp_components(mac_temp_mask | (out && ins->out_source == 0 ? ins->out_mask : 0));
        uint32_t ilu_wanted = vp_components(ilu_temp_mask | (out && ins->out_source == 1 ? ins->out_mask : 0));
        // ARL has no result components, so it is given one here; otherwise the next test could
        // skip it and leave a0.x stale.
        if (ins->mac_op == VP_MAC_ARL) mac_wanted = 1;
        if (!mac_wanted && !ilu_wanted) continue;   // nothing is written, not even a0.x

        // Operands, only those read and only the components the results need.
        uint32_t op = ins->mac_op, a_comps = 0, b_comps = 0, c_comps = 0;
        switch (op) {
        // Component bits with x = 1 and w = 8. DPH needs all of b because b.w is added alone, and
        // DST reads only y and z of a and y and w of b.
        case VP_MAC_DP3: a_comps = b_comps = 7; break;
        case VP_MAC_DPH: a_comps = 7, b_comps = 15; break;
        case VP_MAC_DP4: a_comps = b_comps = 15; break;
        case VP_MAC_DST: a_comps = 6, b_comps = 10; break;
        case VP_MAC_ARL: a_comps = 1; break;
        default:
            a_comps = vp_mac_reads_a(op) ? mac_wanted : 0;
            b_comps = vp_mac_reads_b(op) ? mac_wanted : 0;
            c_comps = vp_mac_reads_c(op) ? mac_wanted : 0;
        }
        // Joined to the MAC's needs, as both halves may read c. LIT uses x, y and w, 1 + 2 + 8 =
        // 11, and the scalar operations only x.
        if (ilu_wanted) c_comps |= ins->ilu_op == VP_ILU_MOV ? ilu_wanted : ins->ilu_op == VP_ILU_LIT ? 11 : 1;
        vp_batch_operand a, b, c;
        if (a_comps) vp_batch_fetch_operand(&f, ins, &ins->a, a_comps, &scratch[0], &a);
        if (b_comps) vp_batch_fetch_operand(&f, ins, &ins->b, b_comps, &scratch[1], &b);
        if (c_comps) vp_batch_fetch_operand(&f, ins, &ins->c, c_comps, &scratch[2], &c);

        const float* mres[4];
        const float* lres[4];
        if (op == VP_MAC_ARL) {
            // Relative constants were copied to scratch during the fetch, so an ILU operation in
            // the same instruction still works with the old a0.x.
            for (uint32_t lane = 0; lane < 4 * vectors; lane++)
                a0[lane] = vp_arl(a.negate ? -vp_lane(&a, 0, lane) : vp_lane(&a, 0, lane));
        } else if (mac && mac_wanted) {
            // The test of mac matters: an instruction without a MAC operation can still have
            // mac_wanted set through out_source 0.
            vp_batch_mac(ins, mac_wanted, vectors, &a, &b, &c, &m, mres);
        }
        if (ilu && ilu_wanted) vp_batch_ilu(ins, ilu_wanted, vectors, &c, &l, lres);

        // Writing starts only when both halves are done, because a, b and c may point straight
        // into these temporaries. The order, MAC, ILU, then outputs, is that of vp_run_vertex.
        if (mac_temp_mask) vp_batch_write(&temps[ins->temp], mac_temp_mask, mres, vectors);
        if (ilu_temp_mask) vp_batch_write(&temps[vp_ilu_temp(ins)], ilu_temp_mask, lres, vectors);
        if (out) {
            if (ins->out_source == 0 && mac) vp_batch_write(&outputs[ins->out_index], ins->out_mask, mres, vectors);
            if (ins->out_source == 1 && ilu) vp_batch_write(&outputs[ins->out_index], ins->out_mask, lres, vectors);
        }
    }

    __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    // The clamp covers the padding lanes as well, since it works on whole vectors.
    for (uint8_t r : vp_clamped_outputs)
        for (int k = 0; k < 4; k++)
            for (uint32_t v = 0; v < 4 * vectors; v += 4) {
                float* p = outputs[r].c[k] + v;
                // The SSE maximum returns its second operand when one is NaN, so zero has to stand
                // second; swapped, NaN would get through.
                _mm_store_ps(p, _mm_min_ps(_mm_max_ps(_mm_load_ps(p), zero), one));   // NaN -> 0
            }
}

// ---- attributes of 32 vertices ----

void vp_fetch_attribute_batch(uint32_t type, const uint8_t* src, uint32_t stride, uint32_t lanes, vp_lane_register* out) {
    // Turns vertices that lie stride bytes apart into one array per component. Lanes past the
    // given count are not written, so the caller has to fill any padding itself.
    if (lanes > VP_LANES) lanes = VP_LANES;
    uint32_t count = type >> 4 & 15;
    // A short way for one to four floats, without a call per vertex. VP_TYPE_NONE and
    // VP_TYPE_FLOAT2H share the float kind bits but have counts 0 and 7, so they go the general
    // way.
    if ((type & 15) == VP_KIND_FLOAT && count >= 1 && count <= 4) {
        for (uint32_t l = 0; l < lanes; l++, src += stride) {
            float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            // Overwrites only the components present: two floats give (x, y, 0, 1).
            memcpy(v, src, 4 * count);
            for (int k = 0; k < 4; k++) out->c[k][l] = v[k];
        }
        return;
    }
    // Looked up once for the whole batch. For an invalid type it is null, and every lane keeps (0,
    // 0, 0, 1).
    vp_fetch_fn fetch = vp_fetch_function(type);
    for (uint32_t l = 0; l < lanes; l++, src += stride) {
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (fetch) fetch(src, v);
        for (int k = 0; k < 4; k++) out->c[k][l] = v[k];
    }
}

// ---- jobs ----

void vp_scale_by_w(const float in[4], float out[4]) {
    // Multiplies x, y and z by w and keeps w, so that a later division by w brings them back, up
    // to rounding: (2, 3, 0.5, 4) becomes (8, 12, 2, 4).
    float w = in[3];
    out[0] = in[0] * w, out[1] = in[1] * w, out[2] = in[2] * w, out[3] = w;
}

void vp_output_defaults(float* constants) {
    // Sets register 58 to ones and register 59 to zeros, floats 232 to 239, so the array must hold
    // at least 240.
    for (int k = 0; k < 4; k++) constants[58 * 4 + k] = 1.0f, constants[59 * 4 + k] = 0.0f;
}

// Runs one block of a draw: fetch the inputs, run the batch, then build the frame's vertices. It
// keeps its working data on the stack and writes only output[first] to output[first + lanes - 1],
// so blocks of one draw can run on different threads in any order. The queue relies on that.
void vp_job_run(const vp_job* job, uint32_t first) {
    if (first >= job->vertex_count) return;
    // The last block may be short: with 70 vertices, first = 64 leaves 6 lanes, padded to 8.
    uint32_t lanes = job->vertex_count - first < VP_LANES ? job->vertex_count - first : (uint32_t)VP_LANES;
    uint32_t padded = (lanes + 3) & ~3u;
    vp_lane_register in[VP_INPUTS], out[VP_OUTPUTS];
    for (uint32_t r = 0; r < VP_INPUTS; r++) {
        // A register gets stream data only if the mask names it, the layout has an entry for it
        // and that entry's stream has a base; otherwise it reads as (0, 0, 0, 1).
        const vp_layout_entry* e = job->register_mask >> r & 1 ? vp_layout_find_register(job->layout, r) : 0;
        const uint8_t* base = e && e->stream < VP_STREAMS ? job->stream_base[e->stream] : 0;
        // The first lane to fill with defaults: 0 without data, lanes after a fetch. The padding
        // lanes are thus set in both cases, as the batch reads whole vectors.
        uint32_t from = 0;
        if (base) {
            uint32_t stride = job->stream_stride[e->stream];
            // first_vertex moves the start within the stream, for a job run directly; a queued
            // copy has 0 here because its data was copied from that vertex on.
            const uint8_t* src = base + (size_t)((uint64_t)stride * (job->first_vertex + first)) + e->offset;
            vp_fetch_attribute_batch(e->type, src, stride, lanes, &in[r]);
            from = lanes;
        }
        for (uint32_t l = from; l < padded; l++) in[r].c[0][l] = in[r].c[1][l] = in[r].c[2][l] = 0.0f, in[r].c[3][l] = 1.0f;
    }
    vp_run_batch(job->program, lanes, in, job->constants, out);

    const vp_layout_entry* normal = job->normal_entry && job->normal_entry->reg < VP_INPUTS ? job->normal_entry : 0;
    // Missing and disabled fog are made the same here, and both give a fog value of 0 below.
    const vp_fog_state* fog = job->fog && job->fog->enable ? job->fog : 0;
    static const float unscaled[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float* scale = job->texcoord_scale ? job->texcoord_scale : unscaled;
    const vp_lane_register& pos = out[VP_OUT_POSITION];
    const vp_lane_register& dif = out[VP_OUT_DIFFUSE];
    const vp_lane_register& spe = out[VP_OUT_SPECULAR];
    for (uint32_t l = 0; l < lanes; l++) {
        frame_vertex v;
        float p[4] = {pos.c[0][l], pos.c[1][l], pos.c[2][l], pos.c[3][l]};
        // Goes from one array per component back to one vertex, with x, y and z multiplied by w on
        // the way.
        vp_scale_by_w(p, v.position);
        if (job->colour_from_program) {
            v.diffuse = renderer_pack_colour(dif.c[0][l], dif.c[1][l], dif.c[2][l], dif.c[3][l]);
        } else {
            float at[4], n[4];
            // The fallback colour is made from the vertex inputs, register 0 and the normal if
            // there is one, not from anything the program computed.
            for (int k = 0; k < 4; k++) at[k] = in[0].c[k][l];
            if (normal)
                for (int k = 0; k < 4; k++) n[k] = in[normal->reg].c[k][l];
            // The OR makes alpha 255, whatever the fallback function put there.
            v.diffuse = vp_fallback_colour(normal ? n : 0, at) | 0xFF000000u;
        }
        v.specular = renderer_pack_colour(spe.c[0][l], spe.c[1][l], spe.c[2][l], spe.c[3][l]);
        // The factor is turned round, so 0 means no fog, matching the value used when fog is off.
        // Only x of the fog output is read.
        v.fog = fog ? 1.0f - vp_fog_factor(fog->table_mode, fog->start, fog->end, fog->density, out[VP_OUT_FOG].c[0][l]) : 0.0f;
        for (int t = 0; t < 4; t++) {
            const vp_lane_register& tc = out[VP_OUT_TEXCOORD0 + t];
            // Each stage has its own pair of scales, stage 2 using scale[4] and scale[5]. Only the
            // first two coordinates are scaled; the other two pass through.
            v.tex[t][0] = tc.c[0][l] * scale[2 * t], v.tex[t][1] = tc.c[1][l] * scale[2 * t + 1];
            v.tex[t][2] = tc.c[2][l], v.tex[t][3] = tc.c[3][l];
        }
        // output already points at the draw's first vertex, so the index is the place within the
        // draw and first_vertex plays no part.
        memcpy(&job->output[first + l], &v, sizeof v);
    }
}
