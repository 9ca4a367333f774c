// Constant header tables: bit rates and sampling rates, as constant
// expressions (frame lengths are worked out from them at compile time).
#pragma once

#include <cstdint>

// [ID][layer][bitrate_index], kbit/s, of ISO/IEC 11172-3 (ID 1) and
// ISO/IEC 13818-3 (ID 0); row layer 0 is unused (zero).
inline constexpr int32_t kBitrates[2][4][16] = {
    {
        {0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {
        {0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
};
// Rows of the sampling-rate tables: the header's ID (0 MPEG-2, 1 MPEG-1), or
// kMpeg25Row for MPEG 2.5, which shares the ID 0 bit rates.
const int32_t kMpeg25Row = 2;

// [version row][sampling_frequency]
inline constexpr float kSamplingRatesKHz[3][4] = {
    {22.05f, 24.0f, 16.0f, 0.0f},
    {44.1f, 48.0f, 32.0f, 0.0f},
    {11.025f, 12.0f, 8.0f, 0.0f},
};
inline constexpr int32_t kSamplingRatesHz[3][4] = {
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
    {11025, 12000, 8000, 0},
};
