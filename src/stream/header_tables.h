// Constant header tables: bit rates and sampling rates.
#pragma once

#include <cstdint>

// [ID][layer][bitrate_index], kbit/s; row layer 0 is unused (zero).
extern const int32_t kBitrates[2][4][16];
// [ID][sampling_frequency]
extern const float kSamplingRatesKHz[2][4];
extern const int32_t kSamplingRatesHz[2][4];
