// Option of the string-table text fixes.
#include <string.h>

#include "patches/patch_options.h"

int textfix_parse_option(const char* word, int* on) {
    if (strcmp(word, "--text-fixes") == 0) *on = 1;
    else if (strcmp(word, "--no-text-fixes") == 0) *on = 0;
    else return 0;
    return 1;
}
