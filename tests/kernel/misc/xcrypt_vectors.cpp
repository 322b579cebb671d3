// Prints SHA-1 and HMAC-SHA1 digests of pseudo-random inputs, one case a line:
//   sha <data hex> <digest hex>          (data fed in several XcSHAUpdate pieces)
//   hmac <key hex> <data1 hex> <data2 hex> <digest hex>
// "-" stands for an empty field. xcrypt_check.py recomputes them.
#include <stdio.h>
#include <stdlib.h>

#include "kernel/xcrypt.h"

static uint32_t rng_state = 0x12345678;
static uint32_t rng(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

static void print_hex(const uint8_t* p, uint32_t n) {
    if (!n) fputs("-", stdout);
    for (uint32_t i = 0; i < n; i++) printf("%02x", p[i]);
}

// Lengths that cross the block and padding boundaries often.
static uint32_t pick_length(void) {
    static const uint32_t edges[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200};
    uint32_t r = rng() % 4;
    if (r == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    return rng() % (r == 1 ? 64 : 700);
}

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 1000;
    static uint8_t data[1024], data2[1024], key[128];
    for (int c = 0; c < count; c++) {
        uint32_t n = pick_length();
        for (uint32_t i = 0; i < n; i++) data[i] = (uint8_t)rng();
        xc_sha_context ctx;
        xc_sha_init(&ctx);
        // up to five pieces of random sizes, the last takes the rest
        uint32_t done = 0;
        int pieces = 1 + (int)(rng() % 5);
        for (int k = 0; k < pieces - 1 && done < n; k++) {
            uint32_t take = rng() % (n - done + 1);
            xc_sha_update(&ctx, data + done, take);
            done += take;
        }
        xc_sha_update(&ctx, data + done, n - done);
        uint8_t digest[20];
        xc_sha_final(&ctx, digest);
        fputs("sha ", stdout);
        print_hex(data, n);
        putchar(' ');
        print_hex(digest, 20);
        putchar('\n');

        uint32_t klen = rng() % 101;   // keys of 0 to 100 bytes
        for (uint32_t i = 0; i < klen; i++) key[i] = (uint8_t)rng();
        uint32_t n1 = pick_length(), n2 = rng() % 3 == 0 ? 0 : pick_length();
        for (uint32_t i = 0; i < n1; i++) data[i] = (uint8_t)rng();
        for (uint32_t i = 0; i < n2; i++) data2[i] = (uint8_t)rng();
        xc_hmac(key, klen, data, n1, data2, n2, digest);
        fputs("hmac ", stdout);
        print_hex(key, klen);
        putchar(' ');
        print_hex(data, n1);
        putchar(' ');
        print_hex(data2, n2);
        putchar(' ');
        print_hex(digest, 20);
        putchar('\n');
    }
    return 0;
}
