// NV2A vertex programs: the game's vertex-shader microcode, decoded once when
// the shader is created and interpreted on the CPU, one vertex at a time
// (vp_run_vertex, the reference form) or 32 at a time with every register
// component as an array of 32 floats (vp_run_batch, the form jobs use).
//
// Microcode: a header word (low byte 0x78, instruction count in bits 16-31),
// then four words per instruction of which words 1-3 carry the fields below.
#pragma once
#include <stdint.h>

enum {
    VP_MAX_INSTRUCTIONS = 136,
    VP_INPUTS = 16,
    VP_CONSTANTS = 192,
    VP_TEMPS = 12,      // r0-r11; r12 reads o0
    VP_OUTPUTS = 13,    // o0-o12
    VP_LANES = 32,
};

// Operand sources (the mux).
enum { VP_SRC_ZERO = 0, VP_SRC_TEMP = 1, VP_SRC_INPUT = 2, VP_SRC_CONST = 3 };

enum {
    VP_MAC_NONE, VP_MAC_MOV, VP_MAC_MUL, VP_MAC_ADD, VP_MAC_MAD, VP_MAC_DP3, VP_MAC_DPH, VP_MAC_DP4,
    VP_MAC_DST, VP_MAC_MIN, VP_MAC_MAX, VP_MAC_SLT, VP_MAC_SGE, VP_MAC_ARL,
};
enum { VP_ILU_NONE, VP_ILU_MOV, VP_ILU_RCP, VP_ILU_RCC, VP_ILU_RSQ, VP_ILU_EXP, VP_ILU_LOG, VP_ILU_LIT };

// Output registers with a meaning of their own.
enum {
    VP_OUT_POSITION = 0, VP_OUT_DIFFUSE = 3, VP_OUT_SPECULAR = 4, VP_OUT_FOG = 5, VP_OUT_POINT_SIZE = 6,
    VP_OUT_BACK_DIFFUSE = 7, VP_OUT_BACK_SPECULAR = 8, VP_OUT_TEXCOORD0 = 9,
};

struct vp_operand {
    uint8_t source;       // VP_SRC_*
    uint8_t temp;         // temporary register 0-15
    uint8_t negate;
    uint8_t swizzle[4];   // component read for x, y, z, w (0-3)
};

// Write masks are 8 x, 4 y, 2 z, 1 w.
struct vp_instruction {
    uint8_t mac_op;
    uint8_t ilu_op;
    uint8_t relative;     // constant index relative to a0.x
    uint8_t mac_mask;
    uint8_t ilu_mask;
    uint8_t temp;         // temporary register written
    uint8_t out_mask;
    uint8_t out_kind;     // 1: output register
    uint8_t out_index;
    uint8_t out_source;   // 0 MAC, 1 ILU
    uint8_t input;        // input register index
    uint16_t constant;    // constant register index
    vp_operand a, b, c;
};

struct vp_program {
    uint32_t count;       // instructions decoded
    vp_instruction ins[VP_MAX_INSTRUCTIONS];
};

// One register of a batch: for each component the values of 32 lanes.
struct vp_lane_register {
    alignas(16) float c[4][VP_LANES];
};

// 0, or -1 when the words are null or none, the header is not 0x78, the count
// is not 1-136 or count x 4 is not below the number of words.
int vp_decode_program(const uint32_t* words, uint32_t word_count, vp_program* out);

// Runs the program for one vertex. inputs: 16 registers (unprovided ones
// (0, 0, 0, 1)); constants: 192 registers; outputs: 13 registers, set here.
void vp_run_vertex(const vp_program* program, const float inputs[VP_INPUTS][4], const float* constants,
                   float outputs[VP_OUTPUTS][4]);
// The same for lanes 0 to lanes - 1 (1-32) at once; lanes up to the next
// multiple of 4 are computed too and must be readable in the inputs.
void vp_run_batch(const vp_program* program, uint32_t lanes, const vp_lane_register* inputs,
                  const float* constants, vp_lane_register* outputs);

// What the batch interpreter works on: the register files, a0.x per lane and
// the number of 4-lane vectors computed.
struct vp_batch_files {
    const vp_lane_register* inputs;
    const float* constants;
    vp_lane_register* temps;
    vp_lane_register* outputs;
    const int32_t* a0;
    uint32_t vectors;
};
// An operand as read by all lanes: per component the array of its lanes (a
// register's own, or one gathered into scratch) or, for a value that is the
// same in every lane (a constant read without a0.x), four copies of it; lane
// i of component k is c[k][i & step]. Then a sign mask to apply.
struct vp_batch_operand {
    const float* c[4];
    uint32_t step;     // ~0 for arrays of lanes, 3 for four copies
    uint32_t negate;   // 0 or 0x80000000
};
// components: bit k for component k (x = bit 0) of the operand to provide;
// the others are left unset.
void vp_batch_fetch_operand(const vp_batch_files* files, const vp_instruction* ins, const vp_operand* op,
                            uint32_t components, vp_lane_register* scratch, vp_batch_operand* out);
// The lane form of vp_fetch_attribute: lanes attributes of the type starting
// at source, stride bytes apart, into lanes 0 to lanes - 1 of out.
void vp_fetch_attribute_batch(uint32_t type, const uint8_t* source, uint32_t stride, uint32_t lanes,
                              vp_lane_register* out);

// (x w, y w, z w, w)
void vp_scale_by_w(const float in[4], float out[4]);
// Constants 58 (1, 1, 1, 1) and 59 (0, 0, 0, 0), which programs read for
// their output defaults; the recorder sets them before it submits a draw.
void vp_output_defaults(float* constants);

struct vp_job;
// Runs the 32-vertex block of a job that starts at the job's vertex first
// into its frame vertices.
void vp_job_run(const vp_job* job, uint32_t first);
