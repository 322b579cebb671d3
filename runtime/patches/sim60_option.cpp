// Option of the 60 Hz world.
#include <string.h>

#include "patches/patch_options.h"

int sim60_parse_option(const char* word, int* on) {
    if (strcmp(word, "--sim60") == 0) *on = 1;
    else if (strcmp(word, "--no-sim60") == 0) *on = 0;
    else return 0;
    return 1;
}
