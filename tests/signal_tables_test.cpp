// The process-wide constant tables of the synthesis filter and the IMDCT
// hold, bit for bit, what their formulas give when computed at run time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/synthesis_filter.h"
#include "layer3/hybrid_filter.h"

namespace {

// Fourteen decimals, which is not the double nearest to pi. The double tables are compared bit for
// bit with angles built from this value, so a more exact constant would give other bits.
const double kPi = 3.14159265358979;

// Same bits, so that -0 and +0 count as different.
void ExpectBits(float table, float formula, const char *what, int i) {
    EXPECT_EQ(std::memcmp(&table, &formula, sizeof table), 0) << what << " " << i << ": " << table << " vs " << formula;
}

void ExpectBits(double table, double formula, const char *what, int i) {
    EXPECT_EQ(std::memcmp(&table, &formula, sizeof table), 0) << what << " " << i << ": " << table << " vs " << formula;
}

// Undoes the Gray code g = b ^ (b >> 1) by folding in every higher bit. Shifts up to 4 are enough
// for values below 32. For example t = 2 gives 2 ^ 1 = 3, and the Gray code of 3 is 2 again.
int InverseGray(int t) { return t ^ (t >> 1) ^ (t >> 2) ^ (t >> 3) ^ (t >> 4); }
// The groups of 16, 8, 4, 2 and 1 entries lie back to back, so they start at 0, 16, 24, 28 and 30.
int GroupOffset(int c) { return c == 16 ? 0 : c == 8 ? 16 : c == 4 ? 24 : c == 2 ? 28 : 30; }

TEST(SignalTables, SynthesisConstants) {
    // Entry t of a group holds angle gray^-1(t); natural entry t holds angle t.
    for (int c = 16; c >= 1; c /= 2)
        for (int t = 0; t < c; ++t) {
            // For c = 4 and t = 2 this is entry 26: the Gray table holds the value for cos(7 pi /
            // 16), since InverseGray(2) is 3, and the natural table the one for cos(5 pi / 16).
            const int n = GroupOffset(c) + t;
            const float gray = static_cast<float>(1.0 / (2.0 * std::cos((2 * InverseGray(t) + 1) * kPi / (4 * c))));
            const float natural = static_cast<float>(1.0 / (2.0 * std::cos((2 * t + 1) * kPi / (4 * c))));
            ExpectBits(kSynthesisCos[n], gray, "cos", n);
            ExpectBits(kSynthesisCosNatural[n], natural, "natural cos", n);
        }
    // The five groups fill 31 entries; the 32nd is padding and has to be +0, as -0 would fail the
    // bit comparison.
    ExpectBits(kSynthesisCos[31], 0.0f, "cos", 31);
    ExpectBits(kSynthesisCosNatural[31], 0.0f, "natural cos", 31);
    // The 512-entry window is stored twice in a row, so a run of 512 entries can start at any
    // offset from 0 to 512 without wrapping.
    for (int i = 0; i < 1024; ++i)
        ExpectBits(kSynthesisWindowTwice[i], 32768.0f * kSynthesisWindow[i % 512], "window", i);
}

TEST(SignalTables, ImdctWindowsAndCosines) {
    for (int i = 0; i < 36; ++i) {
        const float longSine = static_cast<float>(std::sin((i + 0.5) * kPi / 36.0));
        // One value for each block type: 0 is the full long sine, 1 rises long, stays flat and
        // falls short before zeros, 2 is the 12-point short sine, and 3 is type 1 mirrored.
        const float w[4] = {longSine,
                            i < 18   ? longSine
                            : i < 24 ? 1.0f
                            : i < 30 ? static_cast<float>(std::sin((i + 0.5 - 18.0) * kPi / 12.0))
                                     : 0.0f,
                            i < 12 ? static_cast<float>(std::sin((i + 0.5) * kPi / 12.0)) : 0.0f,
                            i < 6    ? 0.0f
                            : i < 12 ? static_cast<float>(std::sin((i + 0.5 - 6.0) * kPi / 12.0))
                            : i < 18 ? 1.0f
                                     : longSine};
        for (int t = 0; t < 4; ++t) {
            ExpectBits(kImdctWindow[t][i], w[t], "window", 36 * t + i);
            // The lane tables have the sign folded in: the first 3 entries of type 2 and the first
            // 9 of the other types stay positive, the rest are negated. A zero in the negated part
            // therefore has to be -0, which ExpectBits tells from +0.
            const float signedWindow = (t == 2 ? i < 3 : i < 9) ? w[t] : -w[t];
            for (int lane = 0; lane < 4; ++lane)
                ExpectBits(kImdctLanes.window[t][i][lane], signedWindow, "lane window", 36 * t + i);
        }
        // A full turn is 144 steps of pi / 72, so the product is reduced before the cosine is
        // taken. For i = 35 and k = 17, 89 * 35 = 3115 becomes 91. Leaving the reduction out keeps
        // the angle but can change the last bits.
        for (int k = 0; k < 18; ++k)
            ExpectBits(kImdctLongCos[i][k], static_cast<float>(std::cos(((2 * i + 19) * (2 * k + 1) % 144) * kPi / 72.0)),
                       "long cos", 18 * i + k);
    }
    // The formula does not depend on w: the three short windows hold identical copies of one 12 by
    // 6 table.
    for (int w = 0; w < 3; ++w)
        for (int p = 0; p < 12; ++p)
            for (int k = 0; k < 6; ++k)
                ExpectBits(kImdctShortCos[w][p][k], static_cast<float>(std::cos((2 * p + 7) * (2 * k + 1) * kPi / 24.0)),
                           "short cos", 72 * w + 6 * p + k);
}

// An angle's (cosine, sine) in double, and the 4-lane float copies.
void ExpectAngle(const double table[2], const float (*lanes)[4], double angle, const char *what, int i) {
    const double formula[2] = {std::cos(angle), std::sin(angle)};
    for (int j = 0; j < 2; ++j) {
        // The double entry is checked first; the lanes must hold that same double result rounded
        // once to float, not a cosine computed in float.
        ExpectBits(table[j], formula[j], what, i);
        for (int lane = 0; lane < 4; ++lane)
            ExpectBits(lanes[j][lane], static_cast<float>(formula[j]), what, i);
    }
}

TEST(SignalTables, ImdctTwiddles) {
    const ImdctTwiddles &tw = kImdctTwiddles;
    const ImdctLaneConstants &lc = kImdctLanes;
    for (int p = 0; p < 9; ++p) {
        ExpectAngle(tw.longPre[p], lc.longPre[p], kPi * (4 * p + 1) / 72.0, "long pre", p);
        ExpectAngle(tw.longPost[p], lc.longPost[p], kPi * p / 18.0, "long post", p);
    }
    // Five angles cover a nine-point transform: those for n = 5 to 8 mirror 4 to 1, with the same
    // cosine and the opposite sine.
    for (int n = 0; n < 5; ++n)
        ExpectAngle(tw.longInner[n], lc.longInner[n], 2.0 * kPi * n / 9.0, "long inner", n);
    for (int p = 0; p < 3; ++p) {
        ExpectAngle(tw.shortPre[p], lc.shortPre[p], kPi * (4 * p + 1) / 24.0, "short pre", p);
        ExpectAngle(tw.shortPost[p], lc.shortPost[p], kPi * p / 6.0, "short post", p);
    }
    ExpectBits(tw.sqrt3Half, std::sqrt(3.0) / 2.0, "sqrt3/2", 0);
    for (int lane = 0; lane < 4; ++lane) {
        ExpectBits(lc.sqrt3Half[lane], static_cast<float>(std::sqrt(3.0) / 2.0), "sqrt3/2", lane);
        ExpectBits(lc.half[lane], 0.5f, "half", lane);
    }
}

} // namespace
