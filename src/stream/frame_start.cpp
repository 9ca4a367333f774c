#include "stream/frame_start.h"

#include "stream/frame_header.h"

int32_t FindFrameStart(const uint8_t **pRead, const uint8_t *end) {
    const uint8_t *start = *pRead;
    const long long available = end - start;
    if (available <= 4)
        return 0;
    long long offset = 0;
    const uint8_t *first = nullptr;
    int wanted = 3;
    while (offset + 4 < available) {
        const uint8_t b0 = start[offset];
        const uint8_t b1 = start[offset + 1];
        const uint8_t b2 = start[offset + 2];
        const int layerCode = (b1 >> 1) & 3;
        const int samplingFrequency = (b2 >> 2) & 3;
        // A reserved sampling frequency has no frame length: not a candidate.
        const bool candidate = b0 == 0xFF && (b1 & 0xF0) == 0xF0 && layerCode != 0 && samplingFrequency != 3;
        if (candidate) {
            if (first == nullptr)
                first = start + offset;
            const int32_t ID = (b1 >> 3) & 1;
            const int32_t layer = 4 - layerCode;
            offset += FrameLengthBytes(ID, layer, b2 >> 4, samplingFrequency, (b2 >> 1) & 1,
                                       LayerSamplesPerFrame(ID, layer), LayerBitsPerSlot(layer));
            if (--wanted == 0)
                break;
        } else {
            first = nullptr;
            wanted = 3;
            offset += 1;
        }
    }
    if (first == nullptr)
        return 0;
    *pRead = first;
    return static_cast<int32_t>(first - start);
}
