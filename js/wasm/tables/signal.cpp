#include "table_generators.h"

namespace table_generators {

void MakeSynthesisWindowTwice(float out[1024]) {
    for (int32_t i = 0; i < 512; ++i)
        out[i] = out[i + 512] = 32768.0f * kSynthesisWindow[i];
}

void MakeImdctLanes(ImdctLaneConstants *out) {
    const ImdctTwiddles &tw = kImdctTwiddles;
    for (int32_t lane = 0; lane < 4; ++lane) {
        for (int32_t t = 0; t < 4; ++t)
            for (int32_t i = 0; i < 36; ++i)
                out->window[t][i][lane] = (t == 2 ? i < 3 : i < 9) ? kImdctWindow[t][i] : -kImdctWindow[t][i];
        for (int32_t j = 0; j < 2; ++j) {
            for (int32_t p = 0; p < 9; ++p) {
                out->longPre[p][j][lane] = static_cast<float>(tw.longPre[p][j]);
                out->longPost[p][j][lane] = static_cast<float>(tw.longPost[p][j]);
            }
            for (int32_t q = 0; q < 5; ++q)
                out->longInner[q][j][lane] = static_cast<float>(tw.longInner[q][j]);
            for (int32_t p = 0; p < 3; ++p) {
                out->shortPre[p][j][lane] = static_cast<float>(tw.shortPre[p][j]);
                out->shortPost[p][j][lane] = static_cast<float>(tw.shortPost[p][j]);
            }
        }
        out->sqrt3Half[lane] = static_cast<float>(tw.sqrt3Half);
        out->half[lane] = 0.5f;
    }
}

} // namespace table_generators
