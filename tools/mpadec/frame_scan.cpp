#include "frame_scan.h"

namespace mpadec {

namespace {

const int kKbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// Same stream parameters: the test that a candidate is the next frame.
bool SameKind(const FrameHeaderInfo &a, const FrameHeaderInfo &b) {
    return a.ID == b.ID && a.layer == b.layer && a.rateHz == b.rateHz;
}

} // namespace

bool ParseFrameHeader(const uint8_t *p, FrameHeaderInfo *out) {
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
        return false;
    const int layerCode = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int sf = (p[2] >> 2) & 3;
    if (layerCode == 0 || bitrateIndex == 15 || sf == 3)
        return false;
    FrameHeaderInfo h;
    h.ID = (p[1] >> 3) & 1;
    h.layer = 4 - layerCode;
    h.protection = (p[1] & 1) == 0;
    h.bitrateIndex = bitrateIndex;
    h.kbps = kKbps[h.ID][h.layer - 1][bitrateIndex];
    h.rateHz = kRates[h.ID][sf];
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.ID == 0) ? 576 : 1152;
    *out = h;
    return true;
}

int FrameBytes(const FrameHeaderInfo &h) {
    if (h.kbps == 0)
        return 0;
    if (h.layer == 1)
        return 4 * (12000 * h.kbps / h.rateHz + h.padding);
    return h.samples / 8 * 1000 * h.kbps / h.rateHz + h.padding;
}

const char *VersionName(int ID) { return ID == 1 ? "MPEG-1" : "MPEG-2 LSF"; }

const char *ModeName(int mode) {
    static const char *const kNames[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return kNames[mode & 3];
}

size_t Id3v2Size(const uint8_t *p, size_t size) {
    if (size < 10 || p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF)
        return 0;
    for (int i = 6; i < 10; ++i)
        if (p[i] & 0x80)
            return 0;
    size_t body = (size_t(p[6]) << 21) | (size_t(p[7]) << 14) | (size_t(p[8]) << 7) | size_t(p[9]);
    size_t total = 10 + body + ((p[5] & 0x10) ? 10 : 0);
    return total <= size ? total : size;
}

StreamSummary ScanStream(const uint8_t *data, size_t size) {
    StreamSummary s;
    size_t pos = Id3v2Size(data, size);
    FrameHeaderInfo h, next;
    size_t expected = 0;
    while (pos + 4 <= size) {
        if (!ParseFrameHeader(data + pos, &h)) {
            ++pos;
            continue;
        }
        size_t length = static_cast<size_t>(FrameBytes(h));
        if (length == 0) {
            // Free format: the frame runs to the next header of the same kind.
            size_t q = pos + 4;
            while (q + 4 <= size && !(ParseFrameHeader(data + q, &next) && SameKind(h, next)))
                ++q;
            length = q + 4 <= size ? q - pos : size - pos;
        }
        if (pos + length > size)
            break; // cut off by the end of the data
        // Out of step, a header counts only when another follows it, so stray
        // sync patterns in other data are not taken for frames.
        const bool inStep = s.found && pos == expected;
        const bool chained = pos + length + 4 <= size && ParseFrameHeader(data + pos + length, &next) &&
                             SameKind(h, next);
        if (!inStep && !chained && pos + length + 4 <= size) {
            ++pos;
            continue;
        }
        if (!s.found) {
            s.found = true;
            s.first = h;
            s.firstFrameOffset = pos;
        }
        ++s.frames;
        s.samples += h.samples;
        pos += length;
        expected = pos;
    }
    return s;
}

} // namespace mpadec
