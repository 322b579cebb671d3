// DirectSound from a title (see dsound_guest.h).
#include "dsound_guest.h"

static const double PI = 3.14159265358979323846;

// sin(x) for |x| <= pi: folded into [-pi/2, pi/2], then the Taylor series to
// x^17 (error below 1e-12 there).
static double guest_sin(double x) {
    if (x > PI / 2) x = PI - x;
    if (x < -PI / 2) x = -PI - x;
    double x2 = x * x, term = x, sum = x;
    for (int k = 1; k <= 8; k++) {
        term *= -x2 / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

static int32_t guest_round(double v) { return (int32_t)(v >= 0 ? v + 0.5 : v - 0.5); }

int32_t dsound_tone_sample(const struct dsound_tone* t, int c, uint32_t frame) {
    // The phase in whole steps of 1/rate cycle keeps the angle small and exact.
    const uint32_t phase = (uint32_t)((uint64_t)t->hz[c] * frame % t->rate);
    double angle = 2 * PI * phase / t->rate;
    if (angle > PI) angle -= 2 * PI;
    const double s = guest_sin(angle);
    if (t->bits == 8) return guest_round(t->amplitude[c] / 256.0 * s) + 128;
    return guest_round(t->amplitude[c] * s);
}

static uint32_t frame_bytes(const struct dsound_tone* t) { return (uint32_t)t->channels * t->bits / 8; }

uint32_t dsound_tone_bytes(const struct dsound_tone* t) { return t->frames * frame_bytes(t); }

void dsound_tone_write(const struct dsound_tone* t, void* dst, uint32_t first, uint32_t frames) {
    uint8_t* out = (uint8_t*)dst;
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 0; c < t->channels; c++) {
            const int32_t v = dsound_tone_sample(t, c, first + i);
            if (t->bits == 8) {
                *out++ = (uint8_t)v;
            } else {
                *out++ = (uint8_t)v;
                *out++ = (uint8_t)((uint32_t)v >> 8);
            }
        }
}

uint32_t dsound_guest_create(void) {
    uint32_t ds = 0;
    if (CALL_STDCALL(DSOUND_CREATE, 3, 0, (uint32_t)&ds, 0) != 0) return 0;
    return ds;
}

uint32_t dsound_guest_buffer(uint32_t dsound, const struct dsound_tone* t, uint32_t bytes) {
    // The format as the game lays it out: tag, channels, rate, bytes per
    // second, block alignment, bits, extra size.
    uint8_t format[18];
    const uint32_t align = frame_bytes(t), per_second = t->rate * align;
    memset(format, 0, sizeof format);
    format[0] = 1;
    format[2] = (uint8_t)t->channels;
    memcpy(format + 4, &t->rate, 4);
    memcpy(format + 8, &per_second, 4);
    memcpy(format + 12, &align, 2);
    memcpy(format + 14, &t->bits, 2);
    // The description: its size, flags, buffer bytes, format, mix bins.
    uint32_t description[5] = {20, 0, bytes, (uint32_t)format, 0};
    uint32_t buffer = 0;
    if (CALL_STDCALL(DSOUND_CREATE_SOUND_BUFFER, 4, dsound, (uint32_t)description, (uint32_t)&buffer, 0) != 0) return 0;
    return buffer;
}

int dsound_tone_fill(uint32_t buffer, const struct dsound_tone* t, uint32_t offset) {
    const uint32_t size = dsound_tone_bytes(t), h = frame_bytes(t);
    uint32_t p1 = 0, n1 = 0, p2 = 0, n2 = 0;
    if (CALL_STDCALL(DSOUND_BUFFER_LOCK, 8, buffer, offset, size, (uint32_t)&p1, (uint32_t)&n1, (uint32_t)&p2,
                     (uint32_t)&n2, 0) != 0)
        return 0;
    CHECK_EQ(n1 + n2, size);
    const uint32_t first = offset % size / h;
    dsound_tone_write(t, (void*)p1, first, n1 / h);
    if (n2) dsound_tone_write(t, (void*)p2, 0, n2 / h);
    return n2 ? 2 : 1;
}

uint32_t dsound_tone_play(uint32_t dsound, const struct dsound_tone* t, uint32_t flags) {
    const uint32_t buffer = dsound_guest_buffer(dsound, t, dsound_tone_bytes(t));
    if (!buffer || !dsound_tone_fill(buffer, t, 0)) return 0;
    if (CALL_STDCALL(DSOUND_BUFFER_PLAY, 4, buffer, 0, 0, flags) != 0) return 0;
    return buffer;
}
