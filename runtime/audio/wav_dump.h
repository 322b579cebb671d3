// The WAV dump of the mix (--audio-dump): a 44-byte RIFF/WAVE header, PCM,
// then the samples as the mixer made them. The two size fields are rewritten
// about once a second and when the dump ends, so a file cut off at any time
// is off by at most a second. A WAV file's sizes are 32-bit: a dump that
// would pass 4 GiB ends there, as does one whose write comes short.
#pragma once
#include <stdint.h>

enum { AUDIO_WAV_HEADER_BYTES = 44 };

// At the file's current position (its start); 0, or -1 with errno.
int audio_wav_write_header(int fd, int channels, uint32_t rate);
// RIFF size (data + 36) at offset 4 and data size at offset 40, without
// moving the file position; 0, or -1 with errno.
int audio_wav_patch_sizes(int fd, uint32_t data_bytes);

struct audio_dump {
    int fd;                   // -1: no dump (or it has ended)
    const char* path;
    uint32_t bytes;           // sample bytes written whole
    uint32_t bytes_patched;   // what the header said last
};

// Opens the file and writes the header with zero sizes; the "[audio]
// dumping the mix to" line, or a log_perror line and -1.
int audio_dump_open(audio_dump* dump, const char* path);
// Appends a block (the sizes follow once a second's worth has been added
// since they were last written). Ends the dump with its lines when the block
// would take it past 4 GiB or does not reach the file whole.
void audio_dump_write(audio_dump* dump, const void* block, uint32_t bytes);
// Final sizes, closed, the "[audio] dump:" line; nothing when there is no dump.
void audio_dump_close(audio_dump* dump);
