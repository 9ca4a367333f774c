// Decoding one file through mpegaudio_reader: samples written as they come,
// damaged frames reported with their offsets (the reader puts silence in
// their place), a WAV header that tells the length when it is known.
#pragma once

#include <optional>
#include <string>

#include "output_file.h"
#include "time_value.h"

namespace mpadec {

class ProgressMeter;

struct DecodeOptions {
    bool raw = false;      // headerless little-endian samples instead of WAV
    bool null = false;     // decode to nowhere
    bool gapless = true;   // trim each segment to its encoder tag's delay and padding
    bool strict = false;   // stop at the first damaged frame
    OutputType type = OutputType::kInt16;
    // 1: two channels mixed to one; 2: one channel written to both; 0: the
    // stream's, one count for the whole output: two where any part has two
    // (a file written from a file that can seek), else the first part's.
    int channels = 0;
    // Readers decoding ranges of the input at once, each on a thread of its
    // own (a file, not a pipe; the output is the same bytes as with one).
    int threads = 1;
    // The part written: from start (else the beginning) for duration (else
    // to the end), as sample frames at the stream's first sampling rate.
    std::optional<TimeValue> start, duration;
};

struct DecodeReport {
    bool ok = false;
    std::string error;           // one line, without the program name
    long long frames = 0;        // audio frames read
    long long sampleFrames = 0;  // sample frames written
    int rateHz = 0;              // of the stream's start
    int channels = 0;            // written
    long long damaged = 0;       // frames delivered as silence
    bool trimmed = false;        // gapless trimming applied
    bool ranged = false;         // --start or --duration given
    long long startFrame = 0;    // the sample frame the output begins at
    long long length = -1;       // sample frames of the whole stream, when known
    int timeRateHz = 0;          // the rate that times count in (the stream's first)
};

// Messages about damage go through progress (which may be disabled, but
// still prints them).
DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                        ProgressMeter &progress);

} // namespace mpadec
