// The parsed 32-bit frame header and the rule for a frame's length.
#pragma once

#include <cstdint>

struct FrameHeader {
    int32_t ID;                 // 1 = MPEG-1, 0 = MPEG-2 lower sampling frequencies
    int32_t layer;              // 1..3, 4 for the reserved code
    int32_t error_protection;   // 1 when a 16-bit check word follows
    int32_t bitrate_index;
    int32_t sampling_frequency;
    int32_t padding_bit;
    int32_t private_bit;
    int32_t mode;               // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t mode_extension;
    int32_t copyright;
    int32_t original_copy;
    int32_t emphasis;
};

// Frame length in bytes counted from the sync word, for a header with a
// valid layer (1..3) and sampling_frequency (0..2); a bit-rate entry of 0
// (free format, index 15) gives the padding slot alone.
int32_t FrameLengthBytes(int32_t ID, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit, int32_t samplesPerFrame, int32_t bitsPerSlot);

// Samples per frame and bits per slot of a layer, as the decoders report them.
int32_t LayerSamplesPerFrame(int32_t ID, int32_t layer);
int32_t LayerBitsPerSlot(int32_t layer);
