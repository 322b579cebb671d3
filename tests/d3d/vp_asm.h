// A small NV2A vertex-program assembler for the tests, written from the
// microcode's bit table (not from the runtime's decoder).
//
// Field form: vpa_fields names every field of words 1-3; vpa_encode packs
// one instruction, vpa_link a whole program with its header and the last
// bit on the final instruction.
//
// Text form, one instruction per line ('#' starts a comment):
//   line     := [mac] [":" ilu]        an ILU operation alone needs no ':'
//                                      unless it is MOV
//   mac      := MACOP dsts "," A [, B] [, C]    operands as the operation reads them:
//               MOV A; MUL A,B; ADD A,C; MAD A,B,C; DP3 DPH DP4 DST MIN MAX SLT SGE A,B;
//               ARL a0.x, A
//   ilu      := ILUOP dsts "," C       MOV RCP RCC RSQ EXP LOG LIT
//   dsts     := dst ["+" dst]          at most one temporary and one output
//   dst      := rN | oN, with an optional mask of "xyzw" letters in order
//   operand  := ["-"] (rN | vN | c[N] | c[a0+N] | 0) [".s" | ".ssss"]
// The instruction's input index and constant index are shared by its
// operands; an ILU temporary beside a MAC operation must be r1 (where the
// hardware puts it).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct vpa_operand {
    uint32_t mux;          // 0 zero, 1 temporary, 2 input, 3 constant
    uint32_t temp;         // 0-15
    uint32_t negate;
    uint32_t swizzle[4];   // 0-3 for x, y, z, w
};

struct vpa_fields {
    uint32_t ilu, mac, constant, input;
    vpa_operand a, b, c;
    uint32_t mac_mask, temp, ilu_mask, out_mask;   // masks: 8 x, 4 y, 2 z, 1 w
    uint32_t out_kind, out_index, out_source, relative, last;
};

// Fields with identity swizzles, empty write masks and nothing else set.
vpa_fields vpa_nop(void);
// Words 0-3 of one instruction (word 0 is 0).
void vpa_encode(const vpa_fields* f, uint32_t words[4]);
// Header (0x78 | count << 16) and the instructions, the last bit set on the
// final one only.
std::vector<uint32_t> vpa_link(const std::vector<vpa_fields>& program);
// Assembles the text; false with a message naming the line on an error.
bool vpa_assemble(const std::string& text, std::vector<vpa_fields>* out, std::string* error);
// vpa_assemble and vpa_link; aborts the test binary on an error.
std::vector<uint32_t> vpa_words(const std::string& text);
