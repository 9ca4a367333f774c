/*
 * Answers tan and pow from stored results for a small set of arguments, which are matched exactly
 * and not within a tolerance. Both functions return false and leave `out` alone for any other
 * argument, and the tan and pow of start_up.cpp trap on that. A caller that computes its argument
 * in another order or precision can therefore miss its entry.
 */
#include "table_generators.h"

namespace table_generators {

namespace {

// Its intensity ratios' argument: p * kPi / 12 (layer3/stereo.cpp).
const double kStereoPi = 3.14159265358979;
// Tangents for the shortened pi above: p = 3 comes out just under 1, and p = 6, just short of a
// right angle, is finite at about 6.2e14.
const double kTan[7] = {0x0p+0,
                        0x1.126145e9ecd51p-2,
                        0x1.279a745903316p-1,
                        0x1.ffffffffffff1p-1,
                        0x1.bb67ae8584c98p+0,
                        0x1.ddb3d742c2629p+1,
                        0x1.197b7e0796822p+49};

// n^(4/3) for n = kPow43Entries .. kPow43Entries + 14 (15 + 13 linbits).
const double kPow43Beyond[15] = {
    0x1.428a2f98d7287p+17, 0x1.4297a01768a27p+17, 0x1.42a510b9cfd46p+17, 0x1.42b281800bff3p+17,
    0x1.42bff26a1c63dp+17, 0x1.42cd637800435p+17, 0x1.42dad4a9b6debp+17, 0x1.42e845ff3f77p+17,
    0x1.42f5b778994d7p+17, 0x1.43032915c3a31p+17, 0x1.43109ad6bdb92p+17, 0x1.431e0cbb86d0ep+17,
    0x1.432b7ec41e2b9p+17, 0x1.4338f0f0830a8p+17, 0x1.43466340b4af1p+17};

// io^k, k = 1..16, for the two LSF intensity scales (layer3/stereo.cpp).
const float kIo[2] = {0.70710677f, 0.8408964f};
// Powers of the rounded floats above, not of the ideal roots, so the square in the first row lies
// just below 0.5.
const double kIoPowers[2][16] = {
    {0x1.6a09e6p-1, 0x1.fffffed9faa4p-2, 0x1.6a09e5301886cp-2, 0x1.fffffdb3f548bp-3, 0x1.6a09e460310ep-3,
     0x1.fffffc8defeep-4, 0x1.6a09e3904995cp-4, 0x1.fffffb67ea93fp-5, 0x1.6a09e2c0621dfp-5, 0x1.fffffa41e53aap-6,
     0x1.6a09e1f07aa69p-6, 0x1.fffff91bdfe1ep-7, 0x1.6a09e120932fbp-7, 0x1.fffff7f5da89ep-8, 0x1.6a09e050abb94p-8,
     0x1.fffff6cfd5327p-9},
    {0x1.ae89fap-1, 0x1.6a09e71ac412p-1, 0x1.306fe184a72cap-1, 0x1.000000fce183p-1, 0x1.ae89fba94b15bp-2,
     0x1.6a09e88064bd7p-2, 0x1.306fe2b1617ccp-2, 0x1.000001f9c307p-2, 0x1.ae89fd52962dp-3, 0x1.6a09e9e6056a5p-3,
     0x1.306fe3de1bce1p-3, 0x1.000002f6a48bfp-3, 0x1.ae89fefbe146p-4, 0x1.6a09eb4ba6189p-4, 0x1.306fe50ad6208p-4,
     0x1.000003f38611ep-4}};

} // namespace

bool DecoderTan(double x, double *out) {
    for (int32_t p = 0; p < 7; ++p)
        if (x == p * kStereoPi / 12.0) {
            *out = kTan[p];
            return true;
        }
    return false;
}

bool DecoderPow(double x, double y, double *out) {
    if (y == 4.0 / 3.0) {
        const double n = x - kPow43Entries;
        // The range is tested before the cast, and the cast then rejects fractions; kPow43Entries
        // + 2 takes entry 2.
        if (n >= 0 && n < 15 && n == static_cast<int32_t>(n)) {
            *out = kPow43Beyond[static_cast<int32_t>(n)];
            return true;
        }
        return false;
    }
    if (y < 1 || y > 16 || y != static_cast<int32_t>(y))
        return false;
    // The floats widen to double exactly, so == works here; 0.8408964f with y = 3 takes
    // kIoPowers[1][2].
    for (int32_t i = 0; i < 2; ++i)
        if (x == kIo[i]) {
            *out = kIoPowers[i][static_cast<int32_t>(y) - 1];
            return true;
        }
    return false;
}

} // namespace table_generators
