// The Xing/Info or VBRI frame that encoders put first in a Layer III file:
// a frame of silence whose body holds the frame and byte counts, a table of
// contents, and (LAME and compatible encoders) the encoder delay and
// padding. It describes its segment and is never decoded as audio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/frame_header.h"

namespace mpareader {

struct VbrHeader {
    enum Kind { kNone, kXing, kInfo, kVbri } kind = kNone;
    bool hasFrames = false;
    uint32_t frames = 0; // audio frames after this one
    bool hasBytes = false;
    uint32_t bytes = 0;  // bytes of the segment, this frame included
    bool hasToc = false;
    uint8_t toc[100] = {};
    bool hasLame = false; // an encoder tag with a valid check word
    char encoder[10] = {};
    int32_t delay = 0;   // encoder delay, samples
    int32_t padding = 0; // samples added at the end
};

// Looks for the tag in the frame [frame, frame + length) with header h;
// never reads outside that range.
VbrHeader ParseVbrHeader(const uint8_t *frame, size_t length, const FrameInfo &h);
// Whether ParseVbrHeader finds one: the quick test every frame gets.
bool HasVbrHeader(const uint8_t *frame, size_t length, const FrameInfo &h);

// Sample frames a Layer III decoder puts before the encoder's first one;
// encoder delays are counted without it.
const int32_t kLayer3DecoderDelay = 529;

// The samples of a segment to deliver: skip, then at most keep.
struct TrimWindow {
    uint64_t skip = 0;
    uint64_t keep = UINT64_MAX;
};

// The window for a segment described by v with frame header h; no trimming
// without a usable delay and padding.
TrimWindow GaplessWindow(const VbrHeader &v, const FrameInfo &h);

} // namespace mpareader
