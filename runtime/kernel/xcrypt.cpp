/*
 * Computes SHA-1 and HMAC-SHA-1 and offers both to the guest as kernel exports. Input flows
 * through a context that gathers bytes into 64-byte blocks and folds each full block into five
 * state words; finishing adds the padding and the bit length. A context must go through init, then
 * updates, then final, and needs a new init before it is used again. The export handlers check the
 * guest buffers and pass translated pointers to the plain functions, which check nothing
 * themselves.
 */
#include "kernel/xcrypt.h"

#include "core/guest.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"

#include <string.h>

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
static inline uint32_t rol32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

static void xc_sha_block(uint32_t state[5], const uint8_t *p) {
    uint32_t w[80];
    // Words are built byte by byte in big-endian order, so p needs no alignment: bytes 61 62 63 80
    // give 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 |
               (uint32_t)p[4 * i + 2] << 8 | (uint32_t)p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
        else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6; }
        uint32_t t = rol32(a, 5) + f + e + k + w[i];
        e = d; d = c; c = rol32(b, 30); b = a; a = t;
    }
    // Adding to the previous state, rather than replacing it, chains each block to the ones before
    // it.
    state[0] += a; state[1] += b; state[2] += c; state[3] += d; state[4] += e;
}

void xc_sha_init(xc_sha_context *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->bits_lo = 0;
    ctx->bits_hi = 0;
    memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void xc_sha_update(xc_sha_context *ctx, const uint8_t *data, uint32_t length) {
    // The number of bytes waiting in buffer is not stored but derived from the bit count: 24 bits
    // mean 3 bytes.
    uint32_t used = (ctx->bits_lo >> 3) & 63;
    // Added in 64 bits so that a carry out of bits_lo reaches bits_hi.
    uint64_t bits = ((uint64_t)ctx->bits_hi << 32 | ctx->bits_lo) + ((uint64_t)length << 3);
    ctx->bits_lo = (uint32_t)bits;
    ctx->bits_hi = (uint32_t)(bits >> 32);
    // Tops up a partly filled block first. With 60 bytes waiting and 100 new ones, 4 complete the
    // block, 64 are hashed straight from data and 32 stay in buffer.
    if (used) {
        uint32_t take = 64 - used;
        if (take > length) take = length;
        memcpy(ctx->buffer + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used < 64) return;
        xc_sha_block(ctx->state, ctx->buffer);
    }
    while (length >= 64) {
        xc_sha_block(ctx->state, data);
        data += 64;
        length -= 64;
    }
    if (length) memcpy(ctx->buffer, data, length);
}

void xc_sha_final(xc_sha_context *ctx, uint8_t digest[20]) {
    uint32_t used = (ctx->bits_lo >> 3) & 63;
    uint32_t hi = ctx->bits_hi, lo = ctx->bits_lo;
    // There is room for this byte because update never leaves a full block behind: used is at most
    // 63 here.
    ctx->buffer[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. With 55 bytes waiting, used is now
    // 56 and everything fits; with 56 it is 57, so this block is closed and the length goes into
    // another.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        xc_sha_block(ctx->state, ctx->buffer);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    for (int i = 0; i < 4; i++) {
        ctx->buffer[56 + i] = (uint8_t)(hi >> (24 - 8 * i));
        ctx->buffer[60 + i] = (uint8_t)(lo >> (24 - 8 * i));
    }
    xc_sha_block(ctx->state, ctx->buffer);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (uint8_t)(ctx->state[i] >> (24 - 8 * j));
}

// Hashes the inner pad and both data parts, then the outer pad and that result. The digest is
// written only after all inputs have been read, so it may overlap them.
void xc_hmac(const uint8_t *key, uint32_t key_length,
             const uint8_t *data1, uint32_t length1,
             const uint8_t *data2, uint32_t length2,
             uint8_t digest[20]) {
    uint8_t pad[64];
    uint8_t inner[20];
    xc_sha_context ctx;
    // A longer key is cut, not hashed down first as in standard HMAC, so a library HMAC would give
    // a different digest for it.
    if (key_length > 64) key_length = 64;

    memset(pad, 0x36, sizeof pad);
    for (uint32_t i = 0; i < key_length; i++) pad[i] ^= key[i];
    xc_sha_init(&ctx);
    xc_sha_update(&ctx, pad, 64);
    // An empty part is skipped and its pointer is not used.
    if (length1) xc_sha_update(&ctx, data1, length1);
    if (length2) xc_sha_update(&ctx, data2, length2);
    xc_sha_final(&ctx, inner);

    memset(pad, 0x5C, sizeof pad);
    for (uint32_t i = 0; i < key_length; i++) pad[i] ^= key[i];
    xc_sha_init(&ctx);
    xc_sha_update(&ctx, pad, 64);
    xc_sha_update(&ctx, inner, 20);
    xc_sha_final(&ctx, digest);
}

// ---- kernel exports ----

// The Xbox functions return nothing: a buffer they cannot reach is a fatal
// stop (krnl_require_buffer) before anything is hashed.

// XcSHAInit (context)
static uint64_t XcSHAInit(gate_frame* frame, uint32_t* a) {
    krnl_require_buffer(frame, a[0], sizeof(xc_sha_context), true);
    xc_sha_init((xc_sha_context*)guest_ptr(a[0]));
    return 0;
}

// XcSHAUpdate (context, data, length)
static uint64_t XcSHAUpdate(gate_frame* frame, uint32_t* a) {
    // Returns before the checks, so an empty update accepts any pointers.
    if (!a[2]) return 0;
    krnl_require_buffer(frame, a[0], sizeof(xc_sha_context), true);
    krnl_require_buffer(frame, a[1], a[2], false);
    xc_sha_update((xc_sha_context*)guest_ptr(a[0]), (const uint8_t*)guest_ptr(a[1]), a[2]);
    return 0;
}

// XcSHAFinal (context, digest)
static uint64_t XcSHAFinal(gate_frame* frame, uint32_t* a) {
    krnl_require_buffer(frame, a[0], sizeof(xc_sha_context), true);
    krnl_require_buffer(frame, a[1], 20, true);
    xc_sha_final((xc_sha_context*)guest_ptr(a[0]), (uint8_t*)guest_ptr(a[1]));
    return 0;
}

// XcHMAC (key, key length, data 1, length 1, data 2, length 2, digest)
static uint64_t XcHMAC(gate_frame* frame, uint32_t* a) {
    krnl_require_buffer(frame, a[0], a[1] < 64 ? a[1] : 64, false);   // only the first 64 key bytes are used
    krnl_require_buffer(frame, a[2], a[3], false);
    krnl_require_buffer(frame, a[4], a[5], false);
    krnl_require_buffer(frame, a[6], 20, true);
    // The full key length is passed on. xc_hmac cuts it to the same 64 bytes that were checked
    // above, so the two limits must change together.
    xc_hmac((const uint8_t*)guest_ptr(a[0]), a[1], (const uint8_t*)guest_ptr(a[2]), a[3],
            (const uint8_t*)guest_ptr(a[4]), a[5], (uint8_t*)guest_ptr(a[6]));
    return 0;
}

// The handlers are static, so this registration is the only way the guest reaches them.
void xc_register_exports(void) {
    krnl_register_handler(335, XcSHAInit);
    krnl_register_handler(336, XcSHAUpdate);
    krnl_register_handler(337, XcSHAFinal);
    krnl_register_handler(340, XcHMAC);
}
