// The parsed 32-bit frame header and the rule for a frame's length.
#pragma once

#include <cstdint>

struct FrameHeader {
    int32_t ID;                 // 1 = MPEG-1, 0 = MPEG-2 lower sampling frequencies and MPEG 2.5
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
    int32_t mpeg25;             // 1 when the sync word was the 11-bit one of MPEG 2.5 (ID is then 0)
};

// The row of the sampling-rate tables: ID, or kMpeg25Row.
int32_t VersionRow(const FrameHeader &h);

// Frame length in bytes counted from the sync word, for a header with a
// valid layer (1..3) and sampling_frequency (0..2); row is the version row
// (ID, or kMpeg25Row). A bit-rate entry of 0 (free format, index 15) gives
// the padding slot alone.
int32_t FrameLengthBytes(int32_t row, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit, int32_t samplesPerFrame, int32_t bitsPerSlot);

// The same for a header at its own layer's frame size and slot: a lookup.
int32_t HeaderFrameBytes(int32_t row, int32_t layer, int32_t bitrate_index, int32_t sampling_frequency,
                         int32_t padding_bit);

// Samples per frame and bits per slot of a layer, as the decoders report them.
int32_t LayerSamplesPerFrame(int32_t ID, int32_t layer);
int32_t LayerBitsPerSlot(int32_t layer);

// Free format: the bounds of a frame's length in bytes (padding slot
// included) for a version row, layer and sampling frequency; its successor
// header is looked for only at these distances.
int32_t FreeFormatMinBytes(int32_t row, int32_t layer, int32_t sampling_frequency);
int32_t FreeFormatMaxBytes(int32_t row, int32_t layer, int32_t sampling_frequency);

// True when the four bytes at p are a header of the same stream as the
// header bytes at first: the same sync and version, layer, protection and
// sampling frequency, and free format exactly when first is. Both must be
// readable for four bytes.
bool IsSameStreamHeader(const uint8_t *first, const uint8_t *p);
