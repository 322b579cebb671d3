// Options of the rate fixes.
#include <string.h>

#include "patches/patch_options.h"

// Recognises the two rate-fix switches and reads the spray-time percentage, writing the caller's
// value only when the text is accepted, so a default set beforehand survives.
int ratefix_parse_option(const char* word, int* on) {
    if (strcmp(word, "--rate-fixes") == 0) *on = 1;
    else if (strcmp(word, "--no-rate-fixes") == 0) *on = 0;
    else return 0;
    return 1;
}

int ratefix_parse_spray_time(const char* text, int* percent) {
    size_t n = strlen(text);
    if (n < 1 || n > 3 || strspn(text, "0123456789") != n) return 0;
    int v = 0;
    for (size_t i = 0; i < n; i++) v = v * 10 + (text[i] - '0');
    if (v < 100 || v > 200) return 0;
    *percent = v;
    return 1;
}
