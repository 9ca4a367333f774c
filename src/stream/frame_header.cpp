#include "stream/frame_header.h"

#include "stream/header_tables.h"

int32_t LayerSamplesPerFrame(int32_t ID, int32_t layer) {
    if (layer == 1)
        return 384;
    if (layer == 3 && ID == 0)
        return 576;
    return 1152;
}

int32_t LayerBitsPerSlot(int32_t layer) { return layer == 1 ? 32 : 8; }

int32_t FrameLengthBytes(int32_t ID, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit, int32_t samplesPerFrame, int32_t bitsPerSlot) {
    const int32_t bytesPerSlot = bitsPerSlot / 8;
    const int64_t kbps = kBitrates[ID & 1][layer & 3][bitrate_index & 15];
    const int64_t rate = kSamplingRatesHz[ID & 1][sampling_frequency & 3];
    int64_t slots = 0;
    // Integer form of samples / rate_kHz * bitrate / bitsPerSlot; equal for
    // every table combination.
    if (rate != 0)
        slots = samplesPerFrame * kbps * 1000 / (rate * bitsPerSlot);
    slots += padding_bit & 1;
    return static_cast<int32_t>(slots * bytesPerSlot);
}
