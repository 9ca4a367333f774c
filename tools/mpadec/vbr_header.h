// The Xing/Info or VBRI frame that encoders put first in a Layer III file:
// a frame of silence whose body holds the frame and byte counts, and (LAME
// and compatible encoders) the encoder delay and padding for gapless
// playback. It describes the stream and is never decoded as audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_scan.h"

namespace mpadec {

struct VbrHeader {
    enum Kind { kNone, kXing, kInfo, kVbri } kind = kNone;
    bool hasFrames = false;
    uint32_t frames = 0;      // audio frames after this one
    bool hasBytes = false;
    uint32_t bytes = 0;
    bool hasLame = false;     // an encoder tag with a valid check word
    bool lameCrcMismatch = false;
    std::string encoder;      // e.g. "LAME3.100"
    int delay = 0;            // encoder delay, samples
    int padding = 0;          // samples added at the end
};

// Looks for the tag in the frame [frame, frame + length) with header h;
// never reads outside that range.
VbrHeader ParseVbrHeader(const uint8_t *frame, size_t length, const FrameHeaderInfo &h);

const char *VbrKindName(VbrHeader::Kind kind);

} // namespace mpadec
