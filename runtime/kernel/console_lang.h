// The --language recogniser; the language table and the console settings it
// selects from are in kernel/misc.h.
#pragma once
#include "kernel/misc.h"

// Exact "en", "es", "fr", "de" or "it": selects it and returns true.
bool console_parse_language(const char* code);
