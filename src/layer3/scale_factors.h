// Layer III scale factors of one channel.
#pragma once

#include <cstdint>

struct ScaleFactors {
    int32_t l[23];     // long-block bands 0..22
    int32_t s[3][13];  // [window][short band 0..12]
};

extern const int32_t kSlen[2][16];
extern const int32_t kScfsiBands[5];
