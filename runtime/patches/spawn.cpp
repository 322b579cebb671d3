// Option of the spawn caps.
#include "patches/patches.h"

int spawn_parse_scale(const char* text) {
    if (text[0] >= '1' && text[0] <= '8' && text[1] == 0) return text[0] - '0';
    return -1;
}
