// Frame dumps: uncompressed 24-bit Windows BMP files.
//
// Every write is checked; a regular file that could not be written whole is
// removed, so a failed dump leaves no truncated picture behind (anything else
// the path names, a device or a pipe, is left where it is).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/guest.h"
#include "render/video.h"

int video_write_bmp(const char* path, const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch) {
    if (!path || !pixels || width <= 0 || height <= 0) return -1;
    const uint64_t row = ((uint64_t)width * 3 + 3) & ~(uint64_t)3;
    const uint64_t data = row * (uint64_t)height;
    if (54 + data > 0xFFFFFFFFull || (uint64_t)pitch < (uint64_t)width * 4) return -1;

    uint8_t header[54] = {'B', 'M'};
    bytes_put32(header + 2, (uint32_t)(54 + data));
    bytes_put32(header + 10, 54);
    bytes_put32(header + 14, 40);
    bytes_put32(header + 18, (uint32_t)width);
    bytes_put32(header + 22, (uint32_t)height);
    bytes_put16(header + 26, 1);
    bytes_put16(header + 28, 24);
    bytes_put32(header + 34, (uint32_t)data);

    uint8_t* line = (uint8_t*)calloc(1, (size_t)row);
    if (!line) return -1;
    FILE* f = fopen(path, "wb");
    if (!f) {
        free(line);
        return -1;
    }
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = fwrite(header, sizeof header, 1, f) == 1;
    // Bottom row first; blue, green, red of each pixel, the alpha byte dropped.
    for (int32_t y = height - 1; ok && y >= 0; y--) {
        const uint32_t* src = (const uint32_t*)((const uint8_t*)pixels + (size_t)y * pitch);
        for (int32_t x = 0; x < width; x++) {
            line[x * 3 + 0] = (uint8_t)src[x];
            line[x * 3 + 1] = (uint8_t)(src[x] >> 8);
            line[x * 3 + 2] = (uint8_t)(src[x] >> 16);
        }
        ok = fwrite(line, (size_t)row, 1, f) == 1;
    }
    free(line);
    if (fclose(f) != 0) ok = false;
    if (!ok && regular) remove(path);
    return ok ? 0 : -1;
}
