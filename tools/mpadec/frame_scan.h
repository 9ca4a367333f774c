// Frame walking for --info: headers, lengths and a count, without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mpadec {

struct FrameHeaderInfo {
    int ID = 0;          // 1 MPEG-1, 0 MPEG-2 LSF
    int layer = 0;       // 1..3
    int protection = 0;  // 1 when a check word follows
    int bitrateIndex = 0;
    int kbps = 0;        // 0 for free format
    int rateHz = 0;
    int padding = 0;
    int mode = 0;
    int samples = 0;     // per frame
};

// Parses the 4 bytes at p; false when they are not a usable header.
bool ParseFrameHeader(const uint8_t *p, FrameHeaderInfo *out);
// Bytes of a frame with this header; 0 for free format.
int FrameBytes(const FrameHeaderInfo &h);

const char *VersionName(int ID);
const char *ModeName(int mode);

struct StreamSummary {
    bool found = false;
    FrameHeaderInfo first;
    long long frames = 0;
    long long samples = 0;       // per channel, summed over the frames
    size_t firstFrameOffset = 0;
};

// Walks the frames of a whole stream in memory.
StreamSummary ScanStream(const uint8_t *data, size_t size);

// Size of an ID3v2 tag at p (header, body and footer), 0 when there is none.
size_t Id3v2Size(const uint8_t *p, size_t size);

} // namespace mpadec
