// SHA-1 and HMAC-SHA1 through the kernel's XcSHA* and XcHMAC over inputs from
// a xorshift generator; test_misc_titles.py makes the same inputs and checks
// every digest with hashlib and hmac.
#include "guest.h"

struct sha_context {
    uint32_t state[5];
    uint32_t bits[2];
    uint8_t buffer[64];
};

KSTDCALL(void, XcSHAInit, struct sha_context* context);
KSTDCALL(void, XcSHAUpdate, struct sha_context* context, const uint8_t* data, uint32_t length);
KSTDCALL(void, XcSHAFinal, struct sha_context* context, uint8_t* digest);
KSTDCALL(void, XcHMAC, const uint8_t* key, uint32_t key_length, const uint8_t* data1, uint32_t length1,
         const uint8_t* data2, uint32_t length2, uint8_t* digest);

static uint32_t rng_state = 0x2545F491;
static uint32_t rng(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

static void hex(char* out, const uint8_t* digest) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[40] = 0;
}

enum { CASES = 1000 };
static uint8_t data[1200], data2[400], key[128];

void title_main(void) {
    char text[41];
    uint8_t digest[20];
    for (uint32_t c = 0; c < CASES; c++) {
        uint32_t n = c < 140 ? c : rng() % 1200;
        for (uint32_t i = 0; i < n; i++) data[i] = (uint8_t)rng();
        struct sha_context ctx;
        CALL_STDCALL(kthunk_XcSHAInit, 1, (uint32_t)&ctx);
        uint32_t done = 0;
        uint32_t pieces = rng() % 5;
        for (uint32_t k = 0; k < pieces; k++) {
            uint32_t take = rng() % (n - done + 1);
            kthunk_XcSHAUpdate(&ctx, data + done, take);
            done += take;
        }
        CALL_STDCALL(kthunk_XcSHAUpdate, 3, (uint32_t)&ctx, (uint32_t)(data + done), n - done);
        CALL_STDCALL(kthunk_XcSHAFinal, 2, (uint32_t)&ctx, (uint32_t)digest);
        hex(text, digest);
        t_print("sha %u %s\n", c, text);

        uint32_t k = rng() % 101;
        for (uint32_t i = 0; i < k; i++) key[i] = (uint8_t)rng();
        uint32_t n1 = rng() % 300;
        uint32_t n2 = rng() % 3 == 0 ? 0 : rng() % 400;
        for (uint32_t i = 0; i < n1; i++) data[i] = (uint8_t)rng();
        for (uint32_t i = 0; i < n2; i++) data2[i] = (uint8_t)rng();
        CALL_STDCALL(kthunk_XcHMAC, 7, (uint32_t)key, k, (uint32_t)data, n1, (uint32_t)data2, n2, (uint32_t)digest);
        hex(text, digest);
        t_print("hmac %u %s\n", c, text);
    }
}
