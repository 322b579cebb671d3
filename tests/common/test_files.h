// Whole files in and out, for the test tools.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

// Appends the file's bytes to out; false when it cannot be opened.
inline bool test_read_bytes(const char* path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out->insert(out->end(), b, b + n);
    fclose(f);
    return true;
}

// Writes the file whole; false when any of it did not reach it.
inline bool test_write_bytes(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The data lines of a table file: comment lines ("#"), empty lines and the
// header line (the first other line) left out, line ends dropped. False
// when the file cannot be opened.
inline bool test_table_lines(const char* path, std::vector<std::string>* out) {
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char line[1024];
    bool header = true;
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n') continue;
        if (header) {
            header = false;
            continue;
        }
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out->push_back(s);
    }
    fclose(f);
    return true;
}
