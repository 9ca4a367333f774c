// Decoding one file through the library, as a host does: input fed in
// pieces, output drained after every call.
#pragma once

#include <cstdint>
#include <string>

namespace mpadec {

struct DecodeOptions {
    bool raw = false;    // headerless s16le instead of WAV
    bool quiet = false;
};

struct DecodeReport {
    bool ok = false;
    std::string error;       // one line, without the program name
    long long frames = 0;    // frames the library reported decoded
    long long pcmBytes = 0;  // bytes of PCM written
    int rateHz = 0;
    int32_t fatalError = 0;  // library error code that ended decoding, if any
    long long fatalOffset = -1;
};

DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options);

} // namespace mpadec
