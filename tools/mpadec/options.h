// The command line.
#pragma once

#include <string>
#include <vector>

#include "decode_file.h"

namespace mpadec {

struct Options {
    std::vector<std::string> inputs;
    std::string output;      // empty: each INPUT with .wav
    bool info = false;
    bool quiet = false;
    bool help = false;
    int jobs = 1;            // 0: one per processor
    DecodeOptions decode;
};

extern const char kUsage[];

// 0 on success; 2 on a usage error, with the message (without the program
// name) in *error.
int ParseOptions(int argc, char **argv, Options *o, std::string *error);

// INPUT with its extension replaced by .wav ("-" stays "-").
std::string DefaultOutput(const std::string &input);

} // namespace mpadec
