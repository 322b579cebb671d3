// The start sequence's option parser over a command line, for the tests of
// the options and of the programs that take them.
#pragma once
#include <string>
#include <vector>

#include "core/options.h"
#include "start/start.h"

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
    // Makes these the options of the run, as the start sequence does.
    void use() const { options_set(&o); }
};
