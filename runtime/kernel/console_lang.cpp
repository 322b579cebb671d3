// The console language chosen on the command line.
#include "kernel/console_lang.h"

#include <string.h>

bool console_parse_language(const char* code) {
    for (int i = 0; i < CONSOLE_LANGUAGE_COUNT; i++)
        if (strcmp(code, console_language_table[i].code) == 0) {
            console_language = i;
            return true;
        }
    return false;
}
