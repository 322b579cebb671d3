// Small helpers shared by the unit tests.
#pragma once
#include <stdio.h>
#include <string>
#include <vector>

#include "core/options.h"

// The whole file, or "" when it cannot be read.
inline std::string test_read_file(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
}

// Runs the option parser over "prog x.xbe disc" plus the given words.
struct parsed_command_line {
    std::vector<std::string> words;
    std::vector<char*> argv;
    run_options o;
    int rc;
    explicit parsed_command_line(std::vector<std::string> extra) {
        words = {"prog", "x.xbe", "disc"};
        words.insert(words.end(), extra.begin(), extra.end());
        for (auto& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        rc = options_parse((int)words.size(), argv.data(), &o);
    }
};
