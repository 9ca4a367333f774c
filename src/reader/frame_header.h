// Frame headers as the reader sees them: enough to walk a stream frame by
// frame, tell frames from other bytes, and know what each will decode to,
// without decoding.
#pragma once

#include <cstdint>

namespace mpareader {

struct FrameInfo {
    int32_t version = 0;    // 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
    int32_t layer = 0;      // 1..3
    int32_t protection = 0; // 1 when a check word follows the header
    int32_t bitrateIndex = 0;
    int32_t kbps = 0;       // 0 for free format
    int32_t rateHz = 0;
    int32_t padding = 0;
    int32_t mode = 0;       // 3 single channel
    int32_t channels = 0;   // 1 or 2
    int32_t samples = 0;    // per frame and channel
    int32_t slotBytes = 0;  // 4 for Layer I, else 1
};

// Parses the four bytes at p; false when they are no usable header (no
// sync, reserved layer, version or rate, bit-rate index 15, MPEG 2.5 other
// than Layer III).
bool ParseFrameHeader(const uint8_t *p, FrameInfo *out);

// Bytes of the frame; for free format, freeSlots is the stream's measured
// slot count without padding (0 when not measured: the result is then 0).
int32_t FrameBytes(const FrameInfo &h, int32_t freeSlots);

// The frames belong to one stream: version, layer, rate and free format alike.
bool SameStream(const FrameInfo &a, const FrameInfo &b);

// Free format: the distances at which the next header is looked for.
int32_t FreeFormatMinBytes(const FrameInfo &h);
int32_t FreeFormatMaxBytes(const FrameInfo &h);

// Layer III: bytes of side information behind the header and check word.
int32_t SideInfoBytes(const FrameInfo &h);

// The longest frame any header describes, free format included.
const int32_t kMaxFrameBytes = 5762;

} // namespace mpareader
