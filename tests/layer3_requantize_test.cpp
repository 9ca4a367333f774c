// Layer III requantization: gains, scale factors, pre-emphasis, subblock
// gains, the mixed-block switch point, large magnitudes and the power tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "api/memory.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"
#include "layer3/requantize_lines.h"
#include "layer3/requantize_tables.h"

namespace {

// A set number packs two header fields as ID * 3 + sampling_frequency, the same index that
// kScaleFactorBands takes. Sets 3 to 5 therefore have ID 1, and sets 0 to 2 have ID 0.
const int kSetMpeg1_44 = 3;
const int kSetLsf_22 = 0;

// Holds one decoder whose inputs the tests write directly: header fields, scale factors and
// quantized lines. Run then requantizes one row, and the test compares it with a closed formula or
// with ReferenceLine. The decoder lives for a whole test, so scale factors and lines carry over
// from one Run to the next unless the test rewrites them.
class Requantize : public ::testing::Test {
protected:
    Requantize() : m_decoder(&m_error) {}

    void SetUp() override { UseSet(kSetMpeg1_44); }
    // gtest calls this even when an ASSERT has left the test body early, so allocation counts do
    // not leak into the next test.
    void TearDown() override { AllocHooks::ResetCounters(); }

    // Splits the set number back into its two fields: set 4 gives ID 1 and sampling_frequency 1.
    // Call it before Run, because the band limits depend on both.
    void UseSet(int set) {
        m_decoder.m_header.ID = set / 3;
        m_decoder.m_header.sampling_frequency = set % 3;
    }
    // Several tests fill the lines once and then call Run many times, so they also rely on
    // Requantize leaving its input unchanged.
    void FillLines(int32_t value) {
        for (int32_t &q : m_decoder.m_buffers.huffLines)
            q = value;
    }
    // Requantizes channel ch and returns its row.
    const float *Run(const GranuleInfo &gi, int32_t ch = 0) {
        // This has to be EXPECT, since gtest's ASSERT macros return without a value and this
        // method returns a pointer. After a failure the caller still goes on to compare the row.
        EXPECT_EQ(m_decoder.Requantize(m_decoder.m_xr[ch], &gi, ch), 1);
        return m_decoder.m_xr[ch];
    }

    // Must stay declared before m_decoder, which receives its address. Members are initialised in
    // declaration order, so the other way round this zero would be stored after the decoder's
    // constructor had already run.
    int32_t m_error = 0;
    WithFrameBuffers<CLayer3Decoder> m_decoder;
};

// The default gain of 210 is the neutral point: the exponent (210 - 210) / 4 is 0, so a line of 1
// comes out as 1.0. All other fields are zero, and tests set just the one they examine.
GranuleInfo LongBlock(int32_t globalGain = 210) {
    GranuleInfo gi = {};
    gi.global_gain = globalGain;
    return gi;
}

// Both the switching flag and block type 2 are needed, because a block counts as short only when
// the two are set together.
GranuleInfo ShortBlock(bool mixed, int32_t globalGain = 210) {
    GranuleInfo gi = LongBlock(globalGain);
    gi.window_switching_flag = 1;
    gi.block_type = 2;
    gi.mixed_block_flag = mixed ? 1 : 0;
    return gi;
}

// The line-by-line band walk, as the reference the band loops must match.
float ReferenceLine(const CLayer3Decoder &d, const GranuleInfo &gi, int32_t ch, int32_t j) {
    const ScaleFactorBandSet &bands = kScaleFactorBands[d.m_header.ID * 3 + d.m_header.sampling_frequency];
    const ScaleFactors &sf = d.m_scalefac[ch];
    const bool isShort = gi.window_switching_flag != 0 && gi.block_type == 2;
    const bool isMixed = isShort && gi.mixed_block_flag != 0;
    int32_t cb = 0, begin = 0, width = 0, next = 0;
    // A short band stores its three windows one after another, so band 0 ends at three times its
    // width.
    if (isShort && !isMixed) {
        next = 3 * bands.s[1];
        width = bands.s[1];
    } else {
        next = bands.l[1];
    }
    for (int32_t line = 0; line <= j; ++line) {
        if (line != next)
            continue;
        if (isMixed && line == 36) {
            cb = 3;
        } else if (!isShort || (isMixed && line < 36)) {
            ++cb;
            next = bands.l[cb + 1];
            continue;
        } else {
            ++cb;
        }
        next = 3 * bands.s[cb + 1];
        width = bands.s[cb + 1] - bands.s[cb];
        begin = 3 * bands.s[cb];
    }
    // Everything is summed as a power-of-two exponent. Four gain steps double the value, and one
    // scale factor step lowers the exponent by 0.5, or by 1 when scalefac_scale is set.
    double exponent = (gi.global_gain - 210) / 4.0;
    const double step = 0.5 * (1 + gi.scalefac_scale);
    if (isShort && !(isMixed && j < 36)) {
        const int32_t w = (j - begin) / width;
        exponent += -2.0 * gi.subblock_gain[w] - step * sf.s[w][cb];
    } else {
        exponent += -step * (sf.l[cb] + gi.preflag * kPretab[cb]);
    }
    const int32_t q = d.m_huffLines[j];
    // Converting to double before taking the absolute value keeps INT32_MIN valid, as its
    // magnitude does not fit an int32_t. Rounding to float happens once, on the final product.
    const double magnitude = std::pow(std::fabs(static_cast<double>(q)), 4.0 / 3.0);
    return static_cast<float>((q < 0 ? -magnitude : magnitude) * std::pow(2.0, exponent));
}

TEST_F(Requantize, UnitGainValues) {
    // Cubes have exact 4/3 powers, 8 giving 16 and 27 giving 81, so these cases can demand
    // equality instead of a tolerance.
    const struct {
        int32_t q;
        float expected;
    } cases[] = {{1, 1.0f}, {-1, -1.0f}, {8, 16.0f}, {-8, -16.0f}, {0, 0.0f}, {27, 81.0f}};
    for (const auto &c : cases) {
        FillLines(c.q);
        const float *xr = Run(LongBlock());
        for (int32_t j = 0; j < 576; ++j)
            ASSERT_EQ(xr[j], c.expected) << "q " << c.q << " line " << j;
    }
}

TEST_F(Requantize, GlobalGainSteps) {
    // The factor is 2 to the power (gain - 210) / 4. The two ends of the range are covered: 255
    // gives 45 / 4 = 11.25 and 0 gives -52.5.
    const struct {
        int32_t gain;
        double factor;
    } cases[] = {{214, 2.0}, {206, 0.5}, {211, std::pow(2.0, 0.25)}, {255, std::pow(2.0, 11.25)},
                 {0, std::pow(2.0, -52.5)}, {218, 4.0}};
    FillLines(-5);
    for (const auto &c : cases) {
        const float *xr = Run(LongBlock(c.gain));
        const float expected = static_cast<float>(-std::pow(5.0, 4.0 / 3.0) * c.factor);
        for (int32_t j = 0; j < 576; ++j)
            ASSERT_FLOAT_EQ(xr[j], expected) << "gain " << c.gain << " line " << j;
    }
}

TEST_F(Requantize, LongScaleFactorScalesOnlyItsBand) {
    // The factor is 2 to the power -0.5 * (1 + scalefacScale) * value, so {1, 3} gives 2^-3 =
    // 0.125 and {0, 15} gives 2^-7.5.
    const struct {
        int32_t scalefacScale, value;
        float factor;
    } cases[] = {{0, 1, 0.70710677f}, {1, 1, 0.5f}, {0, 2, 0.5f}, {1, 3, 0.125f}, {0, 15, 0.0055242717f}};
    FillLines(1);
    for (int set = 0; set < 6; ++set) {
        UseSet(set);
        const ScaleFactorBandSet &bands = kScaleFactorBands[set];
        for (const auto &c : cases)
            for (int32_t band : {0, 7, 13, 21}) {
                // Without this reset the band of the previous case would keep its scale factor and
                // fail the check that lines outside the band stay at 1.0.
                std::memset(m_decoder.m_scalefac, 0, sizeof(m_decoder.m_scalefac));
                m_decoder.m_scalefac[0].l[band] = c.value;
                GranuleInfo gi = LongBlock();
                gi.scalefac_scale = c.scalefacScale;
                const float *xr = Run(gi);
                for (int32_t j = 0; j < 576; ++j) {
                    const bool inBand = j >= bands.l[band] && j < bands.l[band + 1];
                    ASSERT_FLOAT_EQ(xr[j], inBand ? c.factor : 1.0f) << "set " << set << " band " << band << " line " << j;
                }
            }
    }
}

TEST_F(Requantize, PreEmphasis) {
    // ISO/IEC 11172-3 pretab, long bands 0..21.
    const int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
    // The scale factors stay zero throughout, so any attenuation comes from the table alone. Band
    // 11, with entry 1, expects 2^-0.5 in the first pass and 0.5 in the second. The table is
    // spelled out above because ReferenceLine uses kPretab itself and could not reveal a wrong
    // entry there.
    const ScaleFactorBandSet &bands = kScaleFactorBands[kSetMpeg1_44];
    FillLines(1);
    for (int32_t scalefacScale : {0, 1}) {
        GranuleInfo gi = LongBlock();
        gi.preflag = 1;
        gi.scalefac_scale = scalefacScale;
        const float *xr = Run(gi);
        for (int32_t band = 0; band < 22; ++band)
            for (int32_t j = bands.l[band]; j < bands.l[band + 1]; ++j)
                ASSERT_FLOAT_EQ(xr[j], static_cast<float>(std::pow(2.0, -0.5 * (1 + scalefacScale) * pretab[band])))
                    << "band " << band;
    }
    // Pre-emphasis does not reach the short bands.
    GranuleInfo gi = ShortBlock(false);
    gi.preflag = 1;
    const float *xr = Run(gi);
    for (int32_t j = 0; j < 576; ++j)
        ASSERT_EQ(xr[j], 1.0f);
}

TEST_F(Requantize, SubblockGainPerWindow) {
    FillLines(1);
    for (int set = 0; set < 6; ++set) {
        UseSet(set);
        const ScaleFactorBandSet &bands = kScaleFactorBands[set];
        GranuleInfo gi = ShortBlock(false);
        gi.subblock_gain[0] = 0;
        gi.subblock_gain[1] = 1;
        gi.subblock_gain[2] = 2;
        const float *xr = Run(gi);
        // Gains 0, 1 and 2 give 2^0, 2^-2 and 2^-4. These are exact in float, hence the comparison
        // by equality.
        const float byWindow[3] = {1.0f, 0.25f, 1.0f / 16};
        for (int32_t b = 0; b < 13; ++b) {
            const int32_t w = bands.s[b + 1] - bands.s[b];
            for (int32_t win = 0; win < 3; ++win)
                for (int32_t f = 0; f < w; ++f)
                    ASSERT_EQ(xr[3 * bands.s[b] + win * w + f], byWindow[win]) << "set " << set << " band " << b;
        }
    }
}

TEST_F(Requantize, ShortScaleFactorsPerWindowAndBand) {
    FillLines(1);
    const ScaleFactorBandSet &bands = kScaleFactorBands[kSetMpeg1_44];
    for (int32_t scalefacScale : {0, 1}) {
        // The pattern gives neighbouring bands and the three windows of a band different values,
        // so a mixed-up index shows. Band 4, window 2 gets 8 % 7 = 1, while band 5, window 1 gets
        // 7 % 7 = 0.
        for (int32_t b = 0; b < 13; ++b)
            for (int32_t w = 0; w < 3; ++w)
                m_decoder.m_scalefac[0].s[w][b] = (b + 2 * w) % 7;
        GranuleInfo gi = ShortBlock(false);
        gi.scalefac_scale = scalefacScale;
        const float *xr = Run(gi);
        for (int32_t b = 0; b < 13; ++b) {
            const int32_t width = bands.s[b + 1] - bands.s[b];
            for (int32_t w = 0; w < 3; ++w) {
                const float expected =
                    static_cast<float>(std::pow(2.0, -0.5 * (1 + scalefacScale) * ((b + 2 * w) % 7)));
                for (int32_t f = 0; f < width; ++f)
                    ASSERT_FLOAT_EQ(xr[3 * bands.s[b] + w * width + f], expected) << "band " << b << " window " << w;
            }
        }
    }
}

TEST_F(Requantize, MixedBlockSwitchesToShortBandsAtLine36) {
    // The long bands of the first 36 lines: 0..7 in the MPEG-1 sets, 0..5 in
    // the LSF sets; line 36 is short band 3, window 0, in every set.
    const struct {
        int set;
        int32_t lastLongBand;
    } cases[] = {{kSetLsf_22, 5}, {1, 5}, {2, 5}, {kSetMpeg1_44, 7}, {4, 7}, {5, 7}};
    FillLines(1);
    for (const auto &c : cases) {
        UseSet(c.set);
        std::memset(m_decoder.m_scalefac, 0, sizeof(m_decoder.m_scalefac));
        m_decoder.m_scalefac[0].l[c.lastLongBand] = 2;  // x 0.5
        m_decoder.m_scalefac[0].l[c.lastLongBand + 1] = 8; // must not be used
        m_decoder.m_scalefac[0].s[0][3] = 4;               // x 0.25
        GranuleInfo gi = ShortBlock(true);
        gi.subblock_gain[0] = 1; // x 0.25 on short lines only
        const float *xr = Run(gi);
        const int32_t lastLongStart = kScaleFactorBands[c.set].l[c.lastLongBand];
        for (int32_t j = 0; j < 36; ++j)
            ASSERT_EQ(xr[j], j >= lastLongStart ? 0.5f : 1.0f) << "set " << c.set << " line " << j;
        // Scale factor 4 at half steps gives 2^-2 and the subblock gain gives another 2^-2, so the
        // product is 0.0625. The long lines checked above must show no trace of that subblock
        // gain.
        EXPECT_EQ(xr[36], 0.0625f) << "set " << c.set;
        for (int32_t j = 0; j < 576; ++j)
            ASSERT_FLOAT_EQ(xr[j], ReferenceLine(m_decoder, gi, 0, j)) << "set " << c.set << " line " << j;
    }
}

TEST_F(Requantize, MagnitudesBeyondTableAreExact) {
    // The values straddle 8191 and 8192 and go down to INT32_MIN, which is written as a
    // subtraction because 2147483648 does not fit an int literal. Gain 206 contributes the factor
    // 0.5.
    const int32_t cases[] = {8191, 8192, 8206, -8206, 100000, -2147483647 - 1};
    for (int32_t q : cases) {
        FillLines(q);
        const float *xr = Run(LongBlock(206));
        const double magnitude = std::pow(std::fabs(static_cast<double>(q)), 4.0 / 3.0) * 0.5;
        const float expected = static_cast<float>(q < 0 ? -magnitude : magnitude);
        ASSERT_TRUE(std::isfinite(xr[0]));
        EXPECT_FLOAT_EQ(xr[0], expected) << q;
        EXPECT_FLOAT_EQ(xr[575], expected) << q;
    }
}

TEST_F(Requantize, MatchesLineWalkForRandomGranules) {
    // The fixed seed makes every run draw the same granules, so a reported round can be
    // reproduced.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 300; ++round) {
        UseSet(pick(6));
        const int32_t ch = pick(2);
        GranuleInfo gi = LongBlock(pick(256));
        const int kind = pick(4); // long, start/stop, short, mixed
        if (kind > 0) {
            gi.window_switching_flag = 1;
            // Kind 1 takes block type 1 or 3 and a random mixed flag, which must have no effect
            // outside block type 2. Kind 2 always clears the flag, and kind 3 always sets it.
            gi.block_type = kind == 1 ? 1 + 2 * pick(2) : 2;
            gi.mixed_block_flag = kind == 3 ? 1 : pick(2) * (kind == 1);
        }
        // Even the lowest short-block exponent, -52.5 for gain 0, -14 for subblock gain 7 and -31
        // for the scale factor, sums to -97.5. That stays within float's normal range, so the
        // relative comparison remains meaningful.
        for (int32_t &g : gi.subblock_gain)
            g = pick(8);
        gi.preflag = pick(2);
        gi.scalefac_scale = pick(2);
        ScaleFactors &sf = m_decoder.m_scalefac[ch];
        for (int32_t &v : sf.l)
            v = pick(32);
        for (auto &window : sf.s)
            for (int32_t &v : window)
                v = pick(32);
        // About a quarter of the lines span -8206 to 8206, and the rest stay within -15 to 15.
        for (int32_t &q : m_decoder.m_buffers.huffLines)
            q = pick(4) == 0 ? pick(16413) - 8206 : pick(31) - 15;
        const float *xr = Run(gi, ch);
        for (int32_t j = 0; j < 576; ++j)
            ASSERT_FLOAT_EQ(xr[j], ReferenceLine(m_decoder, gi, ch, j)) << "round " << round << " line " << j;
    }
}

// The zero lines above the last non-zero one are +0.0, as q = 0 gives, whatever
// the row held before.
TEST_F(Requantize, ZeroTailIsPositiveZero) {
    std::mt19937 rng(3);
    for (int32_t last : {-1, 0, 1, 2, 3, 5, 36, 37, 200, 417, 574, 575}) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int32_t j = 0; j < 576; ++j)
                m_decoder.m_huffLines[j] = j <= last ? static_cast<int32_t>(rng() % 7) - 3 : 0;
            // The random value at this line may be 0, which would move the end of the non-zero
            // part, so it is forced.
            if (last >= 0)
                m_decoder.m_huffLines[last] = -2;
            // A line that Requantize skipped would still hold -7 and fail.
            for (float &v : m_decoder.m_xr[0])
                v = -7.0f;
            const GranuleInfo gi = kind == 0 ? LongBlock(190) : ShortBlock(false, 190);
            const float *xr = Run(gi);
            for (int32_t j = 0; j < 576; ++j) {
                if (m_decoder.m_huffLines[j] == 0) {
                    uint32_t bits;
                    // The bits are compared because -0.0 == 0.0 holds for floats, and equality
                    // would let a negative zero pass.
                    std::memcpy(&bits, &xr[j], sizeof(bits));
                    ASSERT_EQ(bits, 0u) << "last " << last << " line " << j;
                } else {
                    // Gain 190 scales by 2^-5, a pure power of two that adds no rounding, so exact
                    // equality with the reference is fair.
                    ASSERT_EQ(xr[j], ReferenceLine(m_decoder, gi, 0, j)) << "last " << last << " line " << j;
                }
            }
        }
    }
}

#if defined(MPEGAUDIO_HAVE_SIMD_SCALE_LINES)

// The vector path gives the scalar path's floats bit for bit: runs of every
// length up to a band's, of only -1, 0 and 1, of table magnitudes, and with
// magnitudes beyond the table including INT32_MIN; with the signed powers of
// the small magnitudes and without.
TEST(ScaleLines, VectorPathMatchesScalar) {
    std::vector<float> pow43(kPow43Entries);
    for (int32_t n = 0; n < kPow43Entries; ++n)
        pow43[static_cast<size_t>(n)] = static_cast<float>(std::pow(static_cast<double>(n), 4.0 / 3.0));
    std::mt19937 rng(11);
    const double gains[] = {1.0, 0.70710678118654757, std::pow(2.0, -52.5) * 0.59460355750136051, std::pow(2.0, 60.25),
                            1e-30};
    int32_t q[200];
    float scalar[200], vector[200], withSigned[200];
    double signed43[kSmallPowers];
    MakeSignedPowers(pow43.data(), signed43);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 199, so empty runs and leftovers shorter than a vector both occur.
        const int32_t count = static_cast<int32_t>(rng() % 200);
        // The kind repeats every 4 rounds and the gain every 5, so 20 rounds cover each pairing
        // once and the 3000 rounds cover it 150 times.
        const int kind = round % 4;
        for (int32_t j = 0; j < count; ++j) {
            switch (kind) {
            case 0: q[j] = static_cast<int32_t>(rng() % 3) - 1; break;
            case 1: q[j] = static_cast<int32_t>(rng() % 31) - 15; break; // all within the signed powers
            case 2: q[j] = static_cast<int32_t>(rng() % 16383) - 8191; break;
            // About one line in 50 is large, either INT32_MIN or 8192 to 17191, among values of -2
            // to 2. Large magnitudes thus turn up at varying positions between small ones.
            default: q[j] = rng() % 50 == 0 ? (rng() % 2 == 0 ? INT32_MIN : 8192 + static_cast<int32_t>(rng() % 9000))
                                            : static_cast<int32_t>(rng() % 5) - 2;
            }
        }
        const double v = gains[round % 5];
        ScaleLinesScalar(q, scalar, count, pow43.data(), v);
        ScaleLinesSimd(q, vector, count, pow43.data(), v);
        ScaleLinesSimd(q, withSigned, count, pow43.data(), v, signed43);
        for (int32_t j = 0; j < count; ++j) {
            uint32_t a, b, c;
            std::memcpy(&a, &scalar[j], sizeof(a));
            std::memcpy(&b, &vector[j], sizeof(b));
            std::memcpy(&c, &withSigned[j], sizeof(c));
            ASSERT_EQ(a, b) << "round " << round << " line " << j << " q " << q[j];
            ASSERT_EQ(a, c) << "signed powers: round " << round << " line " << j << " q " << q[j];
        }
    }
}

#endif

// The constant tables hold, bit for bit, what the formula gives at run time.
TEST(Layer3PowerTables, EveryEntryIsTheFormulaRoundedToFloat) {
    for (int32_t k = 0; k < kPow2Entries; ++k) {
        // Entry 512 is 2^0 = 1 and four entries make a factor of 2, so entry 516 is 2 and entry
        // 302 is 2^-52.5.
        const float expected = static_cast<float>(std::pow(2.0, (k - 512) * 0.25));
        uint32_t a, b;
        std::memcpy(&a, &kPow2Table[k], sizeof(a));
        std::memcpy(&b, &expected, sizeof(b));
        ASSERT_EQ(a, b) << "2-power entry " << k;
    }
    for (int32_t n = 0; n < kPow43Entries; ++n) {
        const float expected = n == 0 ? 0.0f : static_cast<float>(std::pow(static_cast<double>(n), 4.0 / 3.0));
        uint32_t a, b;
        std::memcpy(&a, &kPow43Table[n], sizeof(a));
        std::memcpy(&b, &expected, sizeof(b));
        ASSERT_EQ(a, b) << "4/3-power entry " << n;
    }
}

TEST_F(Requantize, AllocatesNothing) {
    // Without working hooks, a count of 0 would prove nothing.
    ASSERT_TRUE(AllocHooks::Available());
    FillLines(1);
    // The count restarts after the setup, so that only the Requantize call is measured.
    AllocHooks::ResetCounters();
    AllocHooks::FailFrom(1);
    const GranuleInfo gi = LongBlock();
    EXPECT_EQ(m_decoder.Requantize(m_decoder.m_xr[0], &gi, 0), 1);
    AllocHooks::FailFrom(0);
    EXPECT_EQ(AllocHooks::AllocationCount(), 0);
    EXPECT_EQ(m_error, 0);
    // Checking the row shows that the call did its full work, not merely that it returned 1
    // without allocating.
    for (float v : m_decoder.m_xr[0])
        ASSERT_EQ(v, 1.0f);
}

} // namespace
