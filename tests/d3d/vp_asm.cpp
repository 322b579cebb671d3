/*
 * Builds microcode in two halves that meet at vpa_fields: the text half parses one line into one
 * set of fields, and the bit half packs the sets behind a header word. While a line is parsed, a
 * vpa_line holds the read position and the first error, and a vpa_state holds the fields plus
 * flags for the slots already claimed. Both halves of a paired instruction fill the same
 * vpa_state, which is how conflicts over a shared register field are caught. Parsers return false
 * through fail, and the caller stops at the first bad line.
 */
#include "vp_asm.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

vpa_fields vpa_nop(void) {
    vpa_fields f = {};
    // Identity has to be written out: a zeroed swizzle would read x four times.
    for (uint32_t k = 0; k < 4; k++) f.a.swizzle[k] = f.b.swizzle[k] = f.c.swizzle[k] = k;
    return f;
}

// The last four parameters are bit positions, not components. With shifts 6, 4, 2, 0 the identity
// swizzle packs to 0x1B.
static uint32_t vpa_swizzle(const vpa_operand& o, unsigned x, unsigned y, unsigned z, unsigned w) {
    return (o.swizzle[0] & 3) << x | (o.swizzle[1] & 3) << y | (o.swizzle[2] & 3) << z | (o.swizzle[3] & 3) << w;
}

void vpa_encode(const vpa_fields* f, uint32_t words[4]) {
    words[0] = 0;
    // Each value is cut to its field's width, so one that is too large loses its high bits and
    // cannot spill into a neighbour.
    words[1] = (f->ilu & 7) << 25 | (f->mac & 15) << 21 | (f->constant & 0xFF) << 13 | (f->input & 15) << 9 |
               (f->a.negate & 1) << 8 | vpa_swizzle(f->a, 6, 4, 2, 0);
    // Operand A straddles words 1 and 2, and operand C words 2 and 3. For C, temporary 13 (binary
    // 1101) leaves 3 in the low bits here and 1 in the top bits of word 3.
    words[2] = (f->a.temp & 15) << 28 | (f->a.mux & 3) << 26 | (f->b.negate & 1) << 25 | vpa_swizzle(f->b, 23, 21, 19, 17) |
               (f->b.temp & 15) << 13 | (f->b.mux & 3) << 11 | (f->c.negate & 1) << 10 | vpa_swizzle(f->c, 8, 6, 4, 2) |
               (f->c.temp >> 2 & 3);
    words[3] = (f->c.temp & 3) << 30 | (f->c.mux & 3) << 28 | (f->mac_mask & 15) << 24 | (f->temp & 15) << 20 |
               (f->ilu_mask & 15) << 16 | (f->out_mask & 15) << 12 | (f->out_kind & 1) << 11 | (f->out_index & 0xFF) << 3 |
               (f->out_source & 1) << 2 | (f->relative & 1) << 1 | (f->last & 1);
}

std::vector<uint32_t> vpa_link(const std::vector<vpa_fields>& program) {
    // Two instructions give 0x00020078; an empty program gives the header alone.
    std::vector<uint32_t> words{0x78u | (uint32_t)program.size() << 16};
    for (size_t i = 0; i < program.size(); i++) {
        vpa_fields f = program[i];
        // Set on a copy, overriding whatever the caller left in last.
        f.last = i + 1 == program.size();
        uint32_t w[4];
        vpa_encode(&f, w);
        words.insert(words.end(), w, w + 4);
    }
    return words;
}

// ---- text ----

namespace {

// The cursor points into the caller's string, which must outlive this object. The terminating null
// matches no token, so the scans stop there.
struct vpa_line {
    const char* p;
    std::string error;

    void space() {
        while (*p == ' ' || *p == '\t') p++;
    }
    // Blanks are consumed even when the character does not match; the character itself is not.
    bool take(char c) {
        space();
        if (*p != c) return false;
        p++;
        return true;
    }
    std::string word() {
        space();
        std::string w;
        while (isalnum((unsigned char)*p) || *p == '_') w += (char)toupper((unsigned char)*p++);
        return w;
    }
    bool number(uint32_t* v) {
        space();
        // Without this test strtoul would accept a sign, or return 0 where there is no number.
        if (!isdigit((unsigned char)*p)) return false;
        *v = (uint32_t)strtoul(p, (char**)&p, 10);
        return true;
    }
    bool fail(const std::string& why) {
        // The innermost parser fails first, so its precise message survives a caller's general one
        // such as "operand B expected".
        if (error.empty()) error = why;
        return false;
    }
};

// The position in each table is the opcode stored in the field: MAD is 4, ARL is 13. Slot 0 stands
// for no operation.
const char* const vpa_mac_names[] = {"", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH", "DP4",
                                     "DST", "MIN", "MAX", "SLT", "SGE", "ARL"};
const char* const vpa_ilu_names[] = {"", "MOV", "RCP", "RCC", "RSQ", "EXP", "LOG", "LIT"};

int vpa_find(const char* const* names, int n, const std::string& w) {
    // Starts at 1 so that an empty word is unknown and does not match slot 0.
    for (int i = 1; i < n; i++)
        if (w == names[i]) return i;
    return -1;
}

// Returns 4 for anything else, including the end of the text, so callers loop while the result is
// below 4.
uint32_t vpa_component(char c) {
    switch (tolower((unsigned char)c)) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    }
    return 4;
}

// The flags are needed because 0 is a valid register number and cannot mean "not set yet".
struct vpa_state {
    vpa_fields f = vpa_nop();
    bool have_input = false, have_constant = false, have_temp = false, have_output = false;
};

// A destination: sets the temporary or the output; returns its mask.
bool vpa_destination(vpa_line* l, vpa_state* s, bool ilu_beside_mac, uint32_t* temp_mask, uint32_t* out_mask) {
    l->space();
    char kind = (char)tolower((unsigned char)*l->p);
    if (kind != 'r' && kind != 'o') return l->fail("destination must be rN or oN");
    l->p++;
    uint32_t n;
    if (!l->number(&n)) return l->fail("register number expected");
    uint32_t mask = 15;
    if (*l->p == '.') {
        l->p++;
        mask = 0;
        uint32_t last = 0;
        bool first = true;
        while (vpa_component(*l->p) < 4) {
            uint32_t k = vpa_component(*l->p++);
            // Refuses repeated letters as well as reversed ones. For example .xz gives 8 | 2 = 10,
            // while .zx and .xx fail.
            if (!first && k <= last) return l->fail("mask letters must be in order");
            mask |= 8 >> k;
            last = k, first = false;
        }
        if (!mask) return l->fail("empty mask");
    }
    if (kind == 'r') {
        if (n > 15) return l->fail("temporary above r15");
        if (ilu_beside_mac) {
            // The number is only checked, not stored, because the temp field belongs to the MAC
            // half.
            if (n != 1) return l->fail("an ILU temporary beside a MAC operation is r1");
        } else {
            if (s->have_temp && s->f.temp != n) return l->fail("one temporary field per instruction");
            s->f.temp = n, s->have_temp = true;
        }
        *temp_mask = mask;
    } else {
        if (n > 255) return l->fail("output above o255");
        if (s->have_output) return l->fail("one output per instruction");
        s->f.out_kind = 1, s->f.out_index = n, s->have_output = true;
        *out_mask = mask;
    }
    return true;
}

bool vpa_operand_text(vpa_line* l, vpa_state* s, vpa_operand* o) {
    *o = vpa_nop().a;
    if (l->take('-')) o->negate = 1;
    l->space();
    char kind = (char)tolower((unsigned char)*l->p);
    if (kind == '0') {
        l->p++;
        o->mux = 0;
    } else if (kind == 'r' || kind == 'v') {
        l->p++;
        uint32_t n;
        if (!l->number(&n) || n > 15) return l->fail("register 0-15 expected");
        if (kind == 'r') {
            o->mux = 1, o->temp = n;
        } else {
            // Operands may share an input register but not name two: v1 with v1 passes, v1 with v2
            // fails.
            if (s->have_input && s->f.input != n) return l->fail("one input register per instruction");
            o->mux = 2, s->f.input = n, s->have_input = true;
        }
    } else if (kind == 'c') {
        l->p++;
        if (!l->take('[')) return l->fail("c[ expected");
        uint32_t relative = 0, n;
        l->space();
        if (tolower((unsigned char)l->p[0]) == 'a' && l->p[1] == '0') {
            l->p += 2;
            if (!l->take('+')) return l->fail("a0+N expected");
            relative = 1;
        }
        if (!l->number(&n) || n > 255) return l->fail("constant 0-255 expected");
        if (!l->take(']')) return l->fail("] expected");
        // Relative addressing is shared along with the index, so c[5] and c[a0+5] cannot meet in
        // one instruction.
        if (s->have_constant && (s->f.constant != n || s->f.relative != relative))
            return l->fail("one constant index per instruction");
        o->mux = 3, s->f.constant = n, s->f.relative = relative, s->have_constant = true;
    } else {
        return l->fail("operand expected");
    }
    if (*l->p == '.') {
        l->p++;
        uint32_t k[4], n = 0;
        while (n < 4 && vpa_component(*l->p) < 4) k[n++] = vpa_component(*l->p++);
        // A single letter is spread over all four components: .y becomes 1, 1, 1, 1.
        if (n == 1) k[1] = k[2] = k[3] = k[0];
        else if (n != 4) return l->fail("swizzle of 1 or 4 letters");
        for (int i = 0; i < 4; i++) o->swizzle[i] = k[i];
    }
    return true;
}

bool vpa_part(vpa_line* l, vpa_state* s, bool ilu, bool beside_mac) {
    std::string name = l->word();
    int op = ilu ? vpa_find(vpa_ilu_names, 8, name) : vpa_find(vpa_mac_names, 14, name);
    if (op < 0) return l->fail("unknown operation " + name);
    uint32_t temp_mask = 0, out_mask = 0;
    // ARL has no rN or oN destination, so both masks stay 0.
    if (!ilu && op == 13) {
        l->space();
        if (strncasecmp(l->p, "a0.x", 4) != 0) return l->fail("ARL writes a0.x");
        l->p += 4;
    } else {
        if (!vpa_destination(l, s, ilu && beside_mac, &temp_mask, &out_mask)) return false;
        if (l->take('+') && !vpa_destination(l, s, ilu && beside_mac, &temp_mask, &out_mask)) return false;
    }
    if (!l->take(',')) return l->fail("',' expected after the destinations");
    if (ilu) {
        s->f.ilu = (uint32_t)op;
        s->f.ilu_mask = temp_mask;
        if (!vpa_operand_text(l, s, &s->f.c)) return false;
        // Written only when this half names an output, so it leaves the other half's choice alone.
        // Source 1 is the ILU, 0 the MAC.
        if (out_mask) s->f.out_mask = out_mask, s->f.out_source = 1;
        return true;
    }
    s->f.mac = (uint32_t)op;
    s->f.mac_mask = temp_mask;
    if (out_mask) s->f.out_mask = out_mask, s->f.out_source = 0;
    // MUL (2), MAD (4) and DP3 to SGE (5 to 12) read B; ADD (3) and MAD read C. ADD's second
    // operand therefore lands in C, and MOV and ARL read A alone.
    bool reads_b = op == 2 || op == 4 || (op >= 5 && op <= 12), reads_c = op == 3 || op == 4;
    if (!vpa_operand_text(l, s, &s->f.a)) return false;
    if (reads_b && (!l->take(',') || !vpa_operand_text(l, s, &s->f.b))) return l->fail("operand B expected");
    if (reads_c && (!l->take(',') || !vpa_operand_text(l, s, &s->f.c))) return l->fail("operand C expected");
    return true;
}

bool vpa_instruction(const std::string& text, vpa_fields* out, std::string* error) {
    vpa_line l{text.c_str(), ""};
    vpa_state s;
    l.space();
    bool ok = true, mac = false;
    if (*l.p != ':') {
        // The name is only peeked at to choose the table; the cursor goes back so that vpa_part
        // reads it again.
        const char* save = l.p;
        std::string name = l.word();
        l.p = save;
        // MOV is in both tables. Standing first it means the MAC one, and the ILU one needs a
        // leading ':'.
        bool ilu_alone = name != "MOV" && vpa_find(vpa_ilu_names, 8, name) > 0;
        ok = vpa_part(&l, &s, ilu_alone, false);
        mac = !ilu_alone;
    }
    if (ok && mac && l.take(':')) ok = vpa_part(&l, &s, true, true);
    else if (ok && !mac && l.take(':')) ok = vpa_part(&l, &s, true, false);
    l.space();
    if (ok && *l.p) ok = l.fail("unexpected text at the end");
    if (!ok) *error = l.error;
    *out = s.f;
    return ok;
}

}   // namespace

bool vpa_assemble(const std::string& text, std::vector<vpa_fields>* out, std::string* error) {
    out->clear();
    size_t start = 0;
    int line = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        // Keeps end + 1 from wrapping to 0 on the last line, which would restart the loop.
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(start, end - start);
        // Blank and comment lines count too, so the reported number matches the text.
        line++;
        size_t hash = one.find('#');
        if (hash != std::string::npos) one.resize(hash);
        if (one.find_first_not_of(" \t\r") != std::string::npos) {
            vpa_fields f;
            std::string why;
            if (!vpa_instruction(one, &f, &why)) {
                *error = "line " + std::to_string(line) + ": " + why + " in '" + one + "'";
                // The instructions before the bad line stay in out.
                return false;
            }
            out->push_back(f);
        }
        start = end + 1;
    }
    return true;
}

std::vector<uint32_t> vpa_words(const std::string& text) {
    std::vector<vpa_fields> program;
    std::string error;
    if (!vpa_assemble(text, &program, &error)) {
        fprintf(stderr, "vp assembler: %s\n", error.c_str());
        abort();
    }
    return vpa_link(program);
}
