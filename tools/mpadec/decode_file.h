// Decoding one file through the library, as a host does: input fed in
// pieces with the tags cut out, output drained after every call, damaged
// frames reported and stepped over.
#pragma once

#include <cstdint>
#include <string>

#include "frame_scan.h"
#include "vbr_header.h"

namespace mpadec {

class ProgressMeter;

struct DecodeOptions {
    bool raw = false;      // headerless s16le instead of WAV
    bool null = false;     // decode to nowhere
    bool gapless = true;   // trim to the encoder tag's delay and padding
    bool strict = false;   // stop at the first damaged frame
};

struct DecodeReport {
    bool ok = false;
    std::string error;           // one line, without the program name
    long long frames = 0;        // frames the library reported decoded
    long long sampleFrames = 0;  // sample frames written
    int rateHz = 0;
    int damaged = 0;             // frames the library refused or flagged
    long long framesLost = 0;    // frames replaced by silence
    bool trimmed = false;        // gapless trimming applied
    VbrHeader vbr;
    int32_t fatalError = 0;      // with --strict: the error that stopped decoding
    long long fatalOffset = -1;
};

// Messages about damage go through progress (which may be disabled, but
// still prints them).
DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                        ProgressMeter &progress);

// A short description of a library error code.
const char *FatalErrorName(int32_t code);

} // namespace mpadec
