// Decoding a list of files, several at once: one library context per file
// and thread, a line per file and a summary.
#pragma once

#include <string>
#include <vector>

#include "decode_file.h"

namespace mpadec {

class ProgressMeter;

struct DecodeJob {
    std::string input;
    std::string output;
};

// Decodes every job with up to threads threads; 0 when all succeeded, 1
// when any failed (each failure named on standard error).
int RunJobs(const std::vector<DecodeJob> &jobs, const DecodeOptions &options, int threads, bool quiet,
            ProgressMeter &progress);

} // namespace mpadec
