// Layer II's ungrouping table: the three digits of every code of the grouped
// quantizers of 3, 5 and 9 steps, one quantizer after another, so that
// ungrouping is one lookup instead of two divisions. Each digit is taken
// modulo steps, so codes above steps^3 - 1 still give in-range values.
#pragma once

#include <cstdint>

#include "layer12/layer2_decoder.h"

constexpr int32_t kUngroupEntries = 32 + 128 + 1024;
struct UngroupCodes {
    Layer2Codes codes[kUngroupEntries];
    constexpr UngroupCodes() : codes() {
        int32_t at = 0;
        for (int32_t steps = 3; steps <= 9; steps = 2 * steps - 1) {
            const int32_t count = steps == 3 ? 32 : steps == 5 ? 128 : 1024;
            for (int32_t c = 0; c < count; ++c, ++at) {
                int32_t rest = c;
                for (int32_t r = 0; r < 3; ++r) {
                    codes[at].v[r] = static_cast<uint16_t>(rest % steps);
                    rest /= steps;
                }
                codes[at].v[3] = 0;
            }
        }
    }
};
