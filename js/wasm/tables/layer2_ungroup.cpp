#include "table_generators.h"

namespace table_generators {

void MakeLayer2Ungroup(Layer2Codes out[kUngroupEntries]) {
    Layer2Codes *at = out;
    for (int32_t steps = 3; steps <= 9; steps = 2 * steps - 1) {
        // Codes counted up digit by digit, the first digit fastest.
        const int32_t count = steps == 3 ? 32 : steps == 5 ? 128 : 1024;
        Layer2Codes digits = {};
        for (int32_t c = 0; c < count; ++c, ++at) {
            *at = digits;
            for (int32_t r = 0; r < 3 && ++digits.v[r] == steps; ++r)
                digits.v[r] = 0;
        }
    }
}

} // namespace table_generators
