#include "frame_scan.h"

#include <utility>

#include "input_file.h"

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
const int kRates25[3] = {11025, 12000, 8000};

// A free-format frame runs to the next header of its kind; longer than this
// it is not taken for one.
const size_t kMaxFreeFormatFrame = 8192;

int SlotBytes(const FrameHeaderInfo &h) { return h.layer == 1 ? 4 : 1; }

// The unpadded length of the free-format frame with header h at data[pos]:
// the distance to a header of its kind whose own frame of that length ends
// at another such header, or exactly at the end of the data when atEnd.
// Stray sync patterns inside a frame fail that test. 0 when none is found
// within data[0, size).
int MeasureFreeFormat(const uint8_t *data, size_t size, size_t pos, const FrameHeaderInfo &h, bool atEnd) {
    FrameHeaderInfo next, third;
    const size_t limit = pos + kMaxFreeFormatFrame < size ? pos + kMaxFreeFormatFrame : size;
    for (size_t q = pos + 4; q + 4 <= limit; ++q) {
        if (!ParseFrameHeader(data + q, &next) || !SameKind(h, next) || next.kbps != 0)
            continue;
        const long bytes = long(q - pos) - long(SlotBytes(h) * h.padding);
        if (bytes <= 4)
            continue;
        const size_t after = q + static_cast<size_t>(FrameBytes(next, int(bytes)));
        if ((after + 4 <= size && ParseFrameHeader(data + after, &third) && SameKind(h, third) && third.kbps == 0) ||
            (atEnd && after == size))
            return int(bytes);
    }
    return 0;
}

// Free-format frame length measured on a stream, kept for its later frames.
struct FreeFormat {
    int bytes = 0;
    FrameHeaderInfo kind;
};

// Length of the frame with header h at data[pos]; 0 when it cannot be had
// within data[0, size). Free format takes the kept length of its kind, or
// is measured here and kept.
size_t FrameLength(const uint8_t *data, size_t size, size_t pos, const FrameHeaderInfo &h, bool atEnd,
                   FreeFormat *kept) {
    if (h.kbps != 0)
        return static_cast<size_t>(FrameBytes(h));
    if (kept->bytes == 0 || !SameKind(kept->kind, h)) {
        const int measured = MeasureFreeFormat(data, size, pos, h, atEnd);
        if (measured == 0)
            return 0;
        kept->bytes = measured;
        kept->kind = h;
    }
    return static_cast<size_t>(FrameBytes(h, kept->bytes));
}

} // namespace

bool ParseFrameHeader(const uint8_t *p, FrameHeaderInfo *out) {
    // The 12-bit sync, or MPEG-2.5's 11 bits followed by ID 0 and the
    // Layer III code: it has no other layer.
    const bool mpeg25 = p[0] == 0xFF && (p[1] & 0xFE) == 0xE2;
    if (!mpeg25 && (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0))
        return false;
    const int layerCode = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int sf = (p[2] >> 2) & 3;
    if (layerCode == 0 || bitrateIndex == 15 || sf == 3)
        return false;
    FrameHeaderInfo h;
    h.ID = (p[1] >> 3) & 1;
    h.mpeg25 = mpeg25;
    h.layer = 4 - layerCode;
    h.protection = (p[1] & 1) == 0;
    h.bitrateIndex = bitrateIndex;
    h.kbps = kKbps[h.ID][h.layer - 1][bitrateIndex];
    h.rateHz = mpeg25 ? kRates25[sf] : kRates[h.ID][sf];
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.ID == 0) ? 576 : 1152;
    *out = h;
    return true;
}

int FrameBytes(const FrameHeaderInfo &h, int freeBytes) {
    if (h.kbps == 0)
        return freeBytes > 0 ? freeBytes + SlotBytes(h) * h.padding : 0;
    if (h.layer == 1)
        return 4 * (12000 * h.kbps / h.rateHz + h.padding);
    return h.samples / 8 * 1000 * h.kbps / h.rateHz + h.padding;
}

bool SameKind(const FrameHeaderInfo &a, const FrameHeaderInfo &b) {
    return a.ID == b.ID && a.mpeg25 == b.mpeg25 && a.layer == b.layer && a.rateHz == b.rateHz;
}

int FreeFormatKbps(const FrameHeaderInfo &h, int freeBytes) {
    const long long bits = 8LL * freeBytes * h.rateHz;
    const long long per = 1000LL * h.samples;
    return h.samples > 0 ? int((bits + per / 2) / per) : 0;
}

const char *VersionName(const FrameHeaderInfo &h) { return h.ID == 1 ? "MPEG-1" : h.mpeg25 ? "MPEG-2.5" : "MPEG-2"; }

const char *ModeName(int mode) {
    static const char *const kNames[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return kNames[mode & 3];
}

bool FindFirstFrame(const uint8_t *data, size_t size, bool atEnd, FoundFrame *out) {
    FrameHeaderInfo h, next;
    for (size_t pos = 0; pos + 4 <= size; ++pos) {
        if (!ParseFrameHeader(data + pos, &h))
            continue;
        FreeFormat free;
        const size_t length = FrameLength(data, size, pos, h, atEnd, &free);
        if (length == 0 || pos + length > size)
            continue;
        const bool chained = pos + length + 4 <= size && ParseFrameHeader(data + pos + length, &next) &&
                             SameKind(h, next);
        const bool alone = atEnd && pos + length == size;
        if (chained || alone) {
            out->offset = pos;
            out->length = length;
            out->header = h;
            out->freeBytes = free.bytes;
            return true;
        }
    }
    return false;
}

FrameCount CountFrames(InputFile &in, std::vector<uint8_t> prefix, uint64_t begin, uint64_t end) {
    FrameCount c;
    const size_t kChunk = 64 * 1024;
    // Enough ahead of the position to measure a free-format frame: two
    // frames and the header after them.
    const size_t kLookAhead = 2 * kMaxFreeFormatFrame + 8;
    std::vector<uint8_t> buf = std::move(prefix);
    if (end != UINT64_MAX && begin + buf.size() > end)
        buf.resize(begin < end ? static_cast<size_t>(end - begin) : 0);
    size_t idx = 0;          // position in buf
    uint64_t base = begin;   // file offset of buf[0]
    uint64_t expected = 0;   // offset where the next frame is due
    bool eof = false;
    FrameHeaderInfo h, next;
    FreeFormat free;
    for (;;) {
        if (!eof && buf.size() - idx < kLookAhead) {
            if (idx > 0) {
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(idx));
                base += idx;
                idx = 0;
            }
            if (AppendChunk(in, buf, base + buf.size(), end, kChunk))
                eof = true;
            if (in.Failed()) {
                c.readError = true;
                return c;
            }
            continue;
        }
        const size_t size = buf.size();
        if (idx + 4 > size)
            break;
        if (!ParseFrameHeader(buf.data() + idx, &h)) {
            ++idx;
            continue;
        }
        const size_t length = FrameLength(buf.data(), size, idx, h, eof, &free);
        if (length == 0) {
            ++idx;
            continue;
        }
        if (idx + length > size)
            break; // cut off by the end of the data
        // Out of step, a header counts only when another follows it, so stray
        // sync patterns in other data are not taken for frames.
        const uint64_t here = base + idx;
        const bool inStep = c.found && here == expected;
        const bool chained = idx + length + 4 <= size && ParseFrameHeader(buf.data() + idx + length, &next) &&
                             SameKind(h, next);
        const bool last = eof && idx + length == size;
        if (!inStep && !chained && !last) {
            ++idx;
            continue;
        }
        if (!c.found) {
            c.found = true;
            c.first = h;
            c.firstOffset = here;
        }
        if (h.bitrateIndex != c.first.bitrateIndex)
            c.variable = true;
        ++c.frames;
        c.samples += h.samples;
        c.bytes += length;
        idx += length;
        expected = base + idx;
    }
    return c;
}

} // namespace mpadec
