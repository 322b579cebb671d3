// The WAV dump of the mix.
#include "audio/wav_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "audio/mixer.h"
#include "core/guest.h"
#include "core/log.h"

// Everything, or -1 (errno set; 0 when the file took no more).
static int audio_write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    while (size > 0) {
        ssize_t r = write(fd, p, size);
        // A signal can interrupt write before it has taken a byte; the same range is then tried
        // again.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // write sets errno only when it fails, so a stale value is cleared here;
            // audio_dump_write takes 0 to mean a short write.
            if (r == 0) errno = 0;
            return -1;
        }
        p += r;
        size -= (size_t)r;
    }
    return 0;
}

int audio_wav_write_header(int fd, int channels, uint32_t rate) {
    uint8_t h[AUDIO_WAV_HEADER_BYTES];
    memcpy(h, "RIFF", 4);
    bytes_put32(h + 4, 0);
    memcpy(h + 8, "WAVEfmt ", 8);
    bytes_put32(h + 16, 16);
    bytes_put16(h + 20, 1);   // PCM
    bytes_put16(h + 22, (uint32_t)channels);
    bytes_put32(h + 24, rate);
    // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 2 = 192000, with 4 bytes per frame in
    // the field after it.
    bytes_put32(h + 28, rate * (uint32_t)channels * 2);
    bytes_put16(h + 32, (uint32_t)channels * 2);
    bytes_put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    bytes_put32(h + 40, 0);
    return audio_write_all(fd, h, sizeof h);
}

int audio_wav_patch_sizes(int fd, uint32_t data_bytes) {
    uint8_t v[4];
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the
    // samples, so 192000 sample bytes give 192036.
    bytes_put32(v, data_bytes + 36);
    if (pwrite(fd, v, 4, 4) != 4) return -1;
    bytes_put32(v, data_bytes);
    if (pwrite(fd, v, 4, 40) != 4) return -1;
    return 0;
}

int audio_dump_open(audio_dump* dump, const char* path) {
    // Only the pointer is kept, and later messages print it, so the string must outlive the dump.
    dump->path = path;
    dump->bytes = dump->bytes_patched = 0;
    dump->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (dump->fd >= 0 && audio_wav_write_header(dump->fd, 2, AUDIO_RATE) != 0) {
        // close may overwrite errno, which log_perror below still needs.
        int e = errno;
        close(dump->fd);
        dump->fd = -1;
        errno = e;
    }
    if (dump->fd < 0) {
        log_perror(path);
        return -1;
    }
    log_printf("[audio] dumping the mix to %s\n", path);
    return 0;
}

static void audio_dump_patch(audio_dump* dump) {
    if (audio_wav_patch_sizes(dump->fd, dump->bytes) != 0) log_perror(dump->path);
    // Set even when the patch failed, so the next attempt waits for another second of samples
    // instead of coming with every block.
    dump->bytes_patched = dump->bytes;
}

void audio_dump_close(audio_dump* dump) {
    if (dump->fd < 0) return;
    audio_dump_patch(dump);
    close(dump->fd);
    dump->fd = -1;
    log_printf("[audio] dump: %u frames (%.1f s)\n", dump->bytes / 4, dump->bytes / 4 / (double)AUDIO_RATE);
}

void audio_dump_write(audio_dump* dump, const void* block, uint32_t bytes) {
    if (dump->fd < 0) return;
    // The RIFF field holds data + 36, so that sum has to fit 32 bits; it is taken in 64 bits
    // because a 32-bit sum would wrap and pass.
    if ((uint64_t)dump->bytes + bytes + 36 > 0xFFFFFFFFull) {
        log_printf("[audio] dump %s: a WAV file holds at most 4 GiB; the dump ends here\n", dump->path);
        audio_dump_close(dump);
        return;
    }
    if (audio_write_all(dump->fd, block, bytes) != 0) {
        // What reached the file of this block goes again, so the file ends
        // on the last whole block, as its header says.
        log_printf("[audio] dump %s: write failed (%s); the dump ends here\n", dump->path,
                   errno ? strerror(errno) : "short write");
        // dump->bytes does not count the failed block yet, so it gives the length to cut back to.
        if (ftruncate(dump->fd, (off_t)AUDIO_WAV_HEADER_BYTES + dump->bytes) != 0) log_perror(dump->path);
        audio_dump_close(dump);
        return;
    }
    dump->bytes += bytes;
    if (dump->bytes - dump->bytes_patched >= (uint32_t)AUDIO_RATE * 4) audio_dump_patch(dump);
}
