// Frame headers and frame walking, without decoding: finding the first
// frame, measuring frames and counting them for --info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpadec {

class InputFile;

struct FrameHeaderInfo {
    int ID = 0;          // 1 MPEG-1, 0 MPEG-2 and MPEG-2.5
    bool mpeg25 = false; // MPEG-2.5: 8, 11.025, 12 kHz, Layer III only
    int layer = 0;       // 1..3
    int protection = 0;  // 1 when a check word follows
    int bitrateIndex = 0;
    int kbps = 0;        // 0 for free format
    int rateHz = 0;
    int padding = 0;
    int mode = 0;
    int samples = 0;     // per frame and channel
};

// Parses the 4 bytes at p; false when they are not a usable header.
bool ParseFrameHeader(const uint8_t *p, FrameHeaderInfo *out);
// Bytes of a frame with this header. Free format: freeBytes is the length
// of an unpadded frame as measured on the stream; 0 when not measured.
int FrameBytes(const FrameHeaderInfo &h, int freeBytes = 0);
// Same stream parameters: the test that a candidate is the next frame.
bool SameKind(const FrameHeaderInfo &a, const FrameHeaderInfo &b);
// The bit rate of free-format frames of freeBytes (unpadded), whole kbit/s.
int FreeFormatKbps(const FrameHeaderInfo &h, int freeBytes);

// "MPEG-1", "MPEG-2" or "MPEG-2.5".
const char *VersionName(const FrameHeaderInfo &h);
const char *ModeName(int mode);

// The first frame of data[0, size): a header followed one frame length
// later by another of the same kind, or one that ends exactly at size when
// atEnd (a stream of a single frame). A free-format frame is measured to
// the next header of its kind, and that length holds for the frames after
// it: a free-format header counts only with two successors in step (or the
// data's end). Returns false when none is found.
struct FoundFrame {
    size_t offset = 0;
    size_t length = 0;
    FrameHeaderInfo header;
    int freeBytes = 0;  // free format: length of an unpadded frame
};
bool FindFirstFrame(const uint8_t *data, size_t size, bool atEnd, FoundFrame *out);

// Counts the frames from file offset begin up to end, reading the input in
// pieces: memory stays bounded whatever the length. prefix holds the bytes
// from begin that were already read; the input stands right after them.
struct FrameCount {
    bool found = false;
    FrameHeaderInfo first;
    uint64_t firstOffset = 0;  // file offset of the first frame
    long long frames = 0;
    long long samples = 0;     // per channel, summed over the frames
    uint64_t bytes = 0;        // bytes of the frames counted
    bool variable = false;     // bit rates differ between frames
    bool readError = false;
};
FrameCount CountFrames(InputFile &in, std::vector<uint8_t> prefix, uint64_t begin, uint64_t end);

} // namespace mpadec
