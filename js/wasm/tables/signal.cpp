/*
 * Builds the synthesis window and the constants of a four-lane IMDCT. The window is put together
 * from 16-bit magnitudes and two bit maps, one for a 17th bit and one for the sign, with its
 * second half mirrored from the first. The IMDCT constants are narrowed to float and repeated
 * across the lanes. The two functions share no state and can run in either order.
 */
#include "table_generators.h"

namespace table_generators {

namespace {

// 65536 D[i] for i = 0..256 are integers of 17 bits that the stored values
// round to nine decimals; D[512 - i] is -D[i] but at multiples of 64, where
// it is D[i]. So 580 bytes give the 2 KB window.
const uint16_t kWindowLow[257] = {
    0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5,
    5, 6, 7, 7, 8, 9, 10, 11, 13, 14, 16, 17, 19, 21, 24, 26,
    29, 31, 35, 38, 41, 45, 49, 53, 58, 63, 68, 73, 79, 85, 91, 97,
    104, 111, 117, 125, 132, 139, 147, 154, 161, 169, 176, 183, 190, 196, 202, 208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, 2, 36, 72, 111, 153, 197, 244, 294, 347, 401,
    459, 519, 581, 645, 711, 779, 848, 919, 991, 1064, 1137, 1210, 1283, 1356, 1428, 1498,
    1567, 1634, 1698, 1759, 1817, 1870, 1919, 1962, 2001, 2032, 2057, 2075, 2085, 2087, 2080, 2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    45, 288, 545, 814, 1095, 1388, 1692, 2006, 2330, 2663, 3004, 3351, 3705, 4063, 4425, 4788,
    5153, 5517, 5879, 6237, 6589, 6935, 7271, 7597, 7910, 8209, 8491, 8755, 8998, 9219, 9416, 9585,
    9727, 9838, 9916, 9959, 9966, 9935, 9863, 9750, 9592, 9389, 9139, 8840, 8492, 8092, 7640, 7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, 998, 2122, 3300, 4533, 5818, 7154, 8540,
    9975, 11455, 12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112, 31947, 33791, 35640,
    37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534, 55178, 56778, 58333, 59838, 61289, 62684,
    64019, 65290, 958, 2093, 3156, 4143, 5054, 5884, 6633, 7299, 7879, 8372, 8777, 9094, 9320, 9456,
    9502,
};
// Bit j & 7 of byte j >> 3 belongs to entry j. The first one set is j = 242, whose low part 958
// stands for 66494.
const uint8_t kWindowBit16[33] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 252, 255, 1,
};
const uint8_t kWindowNegative[33] = {
    254, 255, 255, 255, 255, 255, 255, 255, 0, 0, 192, 255, 255, 255, 255, 255, 0,
    0, 255, 255, 255, 255, 255, 255, 0, 254, 255, 255, 255, 255, 255, 255, 0,
};

} // namespace

// Writes the 512 values twice in a row, so that 512 of them can be read from any start up to 512
// without wrapping.
void MakeSynthesisWindowTwice(float out[1024]) {
    for (int32_t i = 0; i < 512; ++i) {
        const int32_t j = i <= 256 ? i : 512 - i;
        const int64_t n = kWindowLow[j] | ((kWindowBit16[j >> 3] >> (j & 7)) & 1) << 16;
        // The nearest nine decimals (n < 2^17: exact), then the float
        // nearest to them: the double's rounding to float gives it for
        // every one of these values.
        const int64_t decimals = (n * 1953125 + 64) >> 7;
        // `decimals` counts units of 1e-9: 1e9 / 65536 is 1953125 / 128, and the 64 rounds to
        // nearest, so n = 1 gives 15259.
        float d = static_cast<float>(static_cast<double>(decimals) / 1e9);
        // The mirrored half flips the stored sign except at multiples of 64: entry 1 is negative,
        // so i = 511 is positive, while i = 448 keeps the sign of entry 64.
        if ((((kWindowNegative[j >> 3] >> (j & 7)) & 1) != 0) != (i > 256 && i % 64 != 0))
            d = -d;
        out[i] = out[i + 512] = 32768.0f * d;
    }
}

void MakeImdctLanes(ImdctLaneConstants *out) {
    const ImdctTwiddles &tw = kImdctTwiddles;
    for (int32_t lane = 0; lane < 4; ++lane) {
        // The signs are folded into the window: the first 9 values stay as they are, or the first
        // 3 for t = 2, and the rest are negated.
        for (int32_t t = 0; t < 4; ++t)
            for (int32_t i = 0; i < 36; ++i)
                out->window[t][i][lane] = (t == 2 ? i < 3 : i < 9) ? kImdctWindow[t][i] : -kImdctWindow[t][i];
        for (int32_t j = 0; j < 2; ++j) {
            for (int32_t p = 0; p < 9; ++p) {
                // All four lanes get the same constant, so one vector operation applies it to four
                // transforms alike.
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
