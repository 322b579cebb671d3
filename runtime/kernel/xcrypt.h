// SHA-1 and HMAC-SHA1 as the Xbox kernel exports them (XcSHA*, XcHMAC).
#pragma once
#include <stdint.h>
#include <stddef.h>

// The game's context record in guest memory: 92 bytes.
struct xc_sha_context {
    uint32_t state[5];
    uint32_t bits_lo;   // message length in bits, low dword first
    uint32_t bits_hi;
    uint8_t  buffer[64];
};
static_assert(sizeof(xc_sha_context) == 92, "XcSHA context is 92 bytes");

void xc_sha_init(xc_sha_context *ctx);
void xc_sha_update(xc_sha_context *ctx, const uint8_t *data, uint32_t length);
void xc_sha_final(xc_sha_context *ctx, uint8_t digest[20]);
// HMAC-SHA1 over data1 followed by data2. Only the first 64 key bytes are used
// (a longer key is cut, not hashed): stored saves were signed that way.
void xc_hmac(const uint8_t *key, uint32_t key_length,
             const uint8_t *data1, uint32_t length1,
             const uint8_t *data2, uint32_t length2,
             uint8_t digest[20]);

