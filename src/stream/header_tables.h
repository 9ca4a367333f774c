// Constant header tables: bit rates and sampling rates.
#pragma once

#include <cstdint>

// [ID][layer][bitrate_index], kbit/s; row layer 0 is unused (zero).
extern const int32_t kBitrates[2][4][16];
// Rows of the sampling-rate tables: the header's ID (0 MPEG-2, 1 MPEG-1), or
// kMpeg25Row for MPEG 2.5, which shares the ID 0 bit rates.
const int32_t kMpeg25Row = 2;

// [version row][sampling_frequency]
extern const float kSamplingRatesKHz[3][4];
extern const int32_t kSamplingRatesHz[3][4];
