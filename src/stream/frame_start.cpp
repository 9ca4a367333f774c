#include "stream/frame_start.h"

#include "stream/frame_header.h"
#include "stream/header_tables.h"

namespace {

// The candidate test on a header's first three bytes: a sync word with a
// layer and a sampling frequency (a reserved one has no frame length).
// MPEG 2.5 has only a Layer III form.
bool IsCandidate(uint8_t b0, uint8_t b1, uint8_t b2) {
    if (b0 != 0xFF || ((b1 >> 1) & 3) == 0 || ((b2 >> 2) & 3) == 3)
        return false;
    return (b1 & 0xF0) == 0xF0 || (b1 & 0xFE) == 0xE2;
}

int32_t RowOf(uint8_t b1) { return (b1 & 0x10) == 0 ? kMpeg25Row : (b1 >> 3) & 1; }

} // namespace

int32_t MeasureFreeFormatFrame(const uint8_t *p, const uint8_t *end) {
    const int32_t row = RowOf(p[1]);
    const int32_t layer = 4 - ((p[1] >> 1) & 3);
    const int32_t sf = (p[2] >> 2) & 3;
    const int32_t step = LayerBitsPerSlot(layer) / 8;
    const int32_t padding = (p[2] >> 1) & 1;
    const long long available = end - p;
    const int32_t last = FreeFormatMaxBytes(row, layer, sf);
    for (int32_t d = FreeFormatMinBytes(row, layer, sf); d <= last; d += step) {
        if (d + 4 > available)
            return -1;
        if (!IsSameStreamHeader(p, p + d))
            continue;
        // A frame's data can hold a header's bytes: the distance counts
        // only when the frame behind, of the same slot count, ends at a
        // header of the stream too.
        const long long next = d + (d / step - padding + ((p[d + 2] >> 1) & 1)) * static_cast<long long>(step);
        if (next + 4 > available)
            return -1;
        if (IsSameStreamHeader(p, p + next))
            return d;
    }
    return 0;
}

int32_t CheckStreamStart(const uint8_t *p, const uint8_t *end) {
    const int32_t index = p[2] >> 4;
    const int32_t sf = (p[2] >> 2) & 3;
    const int32_t layer = 4 - ((p[1] >> 1) & 3);
    if (sf == 3 || index == 15 || layer == 4)
        return 0;
    if (index == 0) {
        const int32_t d = MeasureFreeFormatFrame(p, end);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    const int32_t row = RowOf(p[1]);
    const int32_t length = HeaderFrameBytes(row, layer, index, sf, (p[2] >> 1) & 1);
    if (length + 4 > end - p)
        return -1;
    return IsSameStreamHeader(p, p + length) ? 1 : 0;
}

int32_t FindFrameStart(const uint8_t **pRead, const uint8_t *end) {
    const uint8_t *start = *pRead;
    const long long available = end - start;
    if (available <= 4)
        return 0;
    long long offset = 0;
    const uint8_t *first = nullptr;
    int wanted = 3;
    while (offset + 4 < available) {
        const uint8_t b1 = start[offset + 1];
        const uint8_t b2 = start[offset + 2];
        if (IsCandidate(start[offset], b1, b2)) {
            const int32_t layer = 4 - ((b1 >> 1) & 3);
            const int32_t row = RowOf(b1);
            int32_t length = 0;
            if ((b2 >> 4) == 0) {
                // Free format: a start only with its successor, or while the
                // data ends before the successor could be seen.
                length = MeasureFreeFormatFrame(start + offset, end);
                if (length < 0) {
                    if (first == nullptr)
                        first = start + offset;
                    break;
                }
            } else {
                length = HeaderFrameBytes(row, layer, b2 >> 4, (b2 >> 2) & 3, (b2 >> 1) & 1);
            }
            if (length > 0 || (b2 >> 4) != 0) {
                if (first == nullptr)
                    first = start + offset;
                offset += length;
                if (--wanted == 0)
                    break;
                continue;
            }
        }
        first = nullptr;
        wanted = 3;
        offset += 1;
    }
    if (first == nullptr)
        return 0;
    *pRead = first;
    return static_cast<int32_t>(first - start);
}
