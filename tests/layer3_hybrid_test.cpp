// Layer III hybrid filterbank: alias reduction, IMDCT against the direct
// sums, overlap-add across granules, frequency inversion, lazy overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "api/memory.h"
#include "core/simd4.h"
#include "layer3/layer3_decoder.h"

namespace {

const double kPi = 3.14159265358979;

// The start window (1) joins the long rise, six ones, the falling half of the short sine and six
// zeros; the stop window is its mirror image. For type 2 only one short window of 12 samples is
// given, so i counts within that window, not within the 36 outputs.
double Window(int blockType, int i) {
    auto longSine = [](double n) { return std::sin((n + 0.5) * kPi / 36); };
    auto shortSine = [](double n) { return std::sin((n + 0.5) * kPi / 12); };
    switch (blockType) {
    case 0:
        return longSine(i);
    case 1:
        return i < 18 ? longSine(i) : i < 24 ? 1.0 : i < 30 ? shortSine(i - 18) : 0.0;
    case 2:
        return i < 12 ? shortSine(i) : 0.0;
    default:
        return i < 6 ? 0.0 : i < 12 ? shortSine(i - 6) : i < 18 ? 1.0 : longSine(i);
    }
}

// The windowed transform as direct sums, in double precision.
std::vector<double> DirectImdct(const float *in, int blockType) {
    std::vector<double> out(36, 0.0);
    if (blockType == 2) {
        for (int w = 0; w < 3; ++w)
            for (int p = 0; p < 12; ++p) {
                // The lines of the three short windows are interleaved: window 1 reads in[1],
                // in[4] and so on up to in[16].
                double y = 0;
                for (int k = 0; k < 6; ++k)
                    y += in[3 * k + w] * std::cos((2 * p + 7) * (2 * k + 1) * kPi / 24);
                // The windows start at 6, 12 and 18 and overlap by six samples, so 0..5 and 30..35
                // stay zero.
                out[6 + 6 * w + p] += Window(2, p) * y;
            }
        return out;
    }
    for (int i = 0; i < 36; ++i) {
        double sum = 0;
        // The cosine repeats after 144 steps of pi / 72, so the remainder changes nothing but
        // keeps the argument small: i = 35, k = 17 gives 89 * 35 = 3115, reduced to 91.
        for (int k = 0; k < 18; ++k)
            sum += in[k] * std::cos(((2 * i + 19) * (2 * k + 1) % 144) * kPi / 72);
        out[i] = Window(blockType, i) * sum;
    }
    return out;
}

// No cosine or window value exceeds 1, so the sum of magnitudes bounds every output sample and
// sets the scale for the tolerances.
double Magnitude(const float *in) {
    double sum = 0;
    for (int k = 0; k < 18; ++k)
        sum += std::fabs(in[k]);
    return sum;
}

GranuleInfo Block(int32_t blockType, bool mixed = false) {
    GranuleInfo gi = {};
    gi.window_switching_flag = blockType != 0 || mixed;
    gi.block_type = blockType;
    gi.mixed_block_flag = mixed;
    return gi;
}

// Holds a decoder with the two hybrid buffers in place. The overlap buffer is left alone, since
// OverlapAllocationFailureWritesNothingAndRetries needs it to be null at the start.
class Hybrid : public ::testing::Test {
protected:
    Hybrid() : m_decoder(&m_error), m_rng(5) {
        const size_t bytes = 32 * 18 * sizeof(float);
        if (m_decoder.m_pHybridIn == nullptr)
            m_decoder.m_pHybridIn = static_cast<float *>(AllocateMemory(bytes));
        if (m_decoder.m_pHybridOut == nullptr)
            m_decoder.m_pHybridOut = static_cast<float *>(AllocateMemory(bytes));
    }
    void TearDown() override { AllocHooks::ResetCounters(); }

    void Randomize(float *values, int count, float scale = 1000.0f) {
        std::uniform_real_distribution<float> dist(-scale, scale);
        for (int i = 0; i < count; ++i)
            values[i] = dist(m_rng);
    }

    // Declared before m_decoder, so that it exists when the decoder receives its address and
    // outlives it.
    int32_t m_error = 0;
    WithFrameBuffers<CLayer3Decoder> m_decoder;
    std::mt19937 m_rng;
};

TEST_F(Hybrid, ImdctMatchesDirectSums) {
    for (int32_t blockType = 0; blockType < 4; ++blockType)
        for (int round = 0; round < 50; ++round) {
            float in[18];
            Randomize(in, 18, round % 2 ? 1e5f : 1.0f);
            if (round == 0) { // one line at a time
                std::memset(in, 0, sizeof(in));
                in[blockType * 5] = 1.0f;
            }
            float out[36];
            m_decoder.InverseMdct(in, out, blockType);
            const std::vector<double> expected = DirectImdct(in, blockType);
            const double tolerance = 2e-6 * Magnitude(in);
            for (int i = 0; i < 36; ++i) {
                // Window(2, i) describes a single short window, so the zero ranges of type 2 are
                // named outright. Where the window is zero, the output must be exactly zero, not
                // just within tolerance.
                const bool zero = blockType == 2 ? (i < 6 || i >= 30) : Window(blockType, i) == 0.0;
                if (zero) {
                    ASSERT_EQ(out[i], 0.0f) << "type " << blockType << " sample " << i;
                }
                ASSERT_NEAR(out[i], expected[i], tolerance) << "type " << blockType << " sample " << i;
            }
        }
}

// The direct sums over the window and cosine tables, the
// definition the transforms must reproduce.
std::vector<double> TableImdct(const float *in, int blockType) {
    std::vector<double> out(36, 0.0);
    if (blockType == 2) {
        for (int w = 0; w < 3; ++w)
            for (int p = 0; p < 12; ++p) {
                double y = 0;
                for (int k = 0; k < 6; ++k)
                    y += static_cast<double>(in[3 * k + w]) * kImdctShortCos[w][p][k];
                out[6 + 6 * w + p] += kImdctWindow[2][p] * y;
            }
        return out;
    }
    for (int i = 0; i < 36; ++i) {
        double sum = 0;
        for (int k = 0; k < 18; ++k)
            sum += static_cast<double>(in[k]) * kImdctLongCos[i][k];
        out[i] = kImdctWindow[blockType][i] * sum;
    }
    return out;
}

TEST_F(Hybrid, ImdctMatchesDirectSumsOverTables) {
    float in[18], out[36];
    Randomize(in, 18);
    m_decoder.InverseMdct(in, out, 0); // builds the tables
    ASSERT_EQ(m_decoder.m_imdctReady, 1);
    for (int32_t blockType = 0; blockType < 4; ++blockType)
        for (int round = 0; round < 50; ++round) {
            Randomize(in, 18, 1e4f);
            m_decoder.InverseMdct(in, out, blockType);
            const std::vector<double> expected = TableImdct(in, blockType);
            for (int i = 0; i < 36; ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-6 * Magnitude(in)) << "type " << blockType << " sample " << i;
        }
}

TEST_F(Hybrid, OverlapAddAcrossGranules) {
    // Sequences of granules, all subbands alike; the first one overlaps
    // with zeros. -1 stands for a mixed block.
    const std::vector<std::vector<int>> sequences = {
        {0, 0, 0}, {0, 1, 2, 2, 3, 0}, {2, 3, 1, 2}, {-1, -1, 2, 0}, {1, 3}, {3, 1, 3}};
    for (const std::vector<int> &sequence : sequences) {
        WithFrameBuffers<CLayer3Decoder> decoder(&m_error);
        // The model of the overlap: the second half of the last transform for each channel and
        // subband, zero at the start like that of the new decoder.
        double prev[2][32][18] = {};
        for (int type : sequence) {
            const GranuleInfo gi = type < 0 ? Block(2, true) : Block(type);
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb) {
                    float in[18], out[18];
                    Randomize(in, 18);
                    ASSERT_EQ(decoder.HybridSynthesis(in, out, sb, ch, &gi), 1);
                    // In a mixed block, the two lowest subbands use the normal window and the
                    // other thirty the short ones.
                    const int effective = type < 0 ? (sb < 2 ? 0 : 2) : type;
                    const std::vector<double> raw = DirectImdct(in, effective);
                    // The overlap part comes from the previous granule's input, which
                    // Magnitude(in) doesn't cover; the constant makes up for a small current
                    // input.
                    const double tolerance = 4e-6 * Magnitude(in) + 1e-3;
                    for (int k = 0; k < 18; ++k) {
                        // The stored tail is compared first and replaced afterwards, since sample
                        // k of this granule needs the old value. No sign changes here: frequency
                        // inversion is a separate stage.
                        ASSERT_NEAR(out[k], raw[k] + prev[ch][sb][k], tolerance) << "type " << type << " sb " << sb;
                        prev[ch][sb][k] = raw[k + 18];
                        ASSERT_NEAR(decoder.m_pOverlap[CLayer3Decoder::OverlapIndex(ch, sb, k)], raw[k + 18], tolerance);
                    }
                }
        }
    }
}

TEST_F(Hybrid, ZeroSamplesOfStartStopAndShortWindows) {
    // After a start or short block the overlap tail 12..17 is exactly zero;
    // a stop or short block adds nothing to the overlap samples 0..5.
    const struct {
        int32_t blockType;
        bool tailZero, headZero;
    } cases[] = {{1, true, false}, {2, true, true}, {3, false, true}};
    for (const auto &c : cases) {
        WithFrameBuffers<CLayer3Decoder> decoder(&m_error);
        const GranuleInfo gi = Block(c.blockType);
        const GranuleInfo normal = Block(0);
        float in[18], out[18];
        for (int sb = 0; sb < 32; ++sb) { // history from a normal block
            Randomize(in, 18);
            decoder.HybridSynthesis(in, out, sb, 1, &normal);
        }
        // The copy is needed because the next call for each subband overwrites its overlap samples
        // with the new tail.
        const std::vector<float> history(decoder.m_pOverlap, decoder.m_pOverlap + 2 * 32 * 18);
        for (int sb = 0; sb < 32; ++sb) {
            Randomize(in, 18);
            decoder.HybridSynthesis(in, out, sb, 1, &gi);
            for (int k = 0; k < 6; ++k) {
                if (c.headZero) {
                    // Comparison without tolerance: the first six window values are zero, so the
                    // output is the old overlap alone.
                    ASSERT_EQ(out[k], history[CLayer3Decoder::OverlapIndex(1, sb, k)]) << c.blockType << " sb " << sb;
                }
                if (c.tailZero) {
                    // Overlap samples 12..17 are transform outputs 30..35, where the start and
                    // short windows are zero.
                    ASSERT_EQ(decoder.m_pOverlap[CLayer3Decoder::OverlapIndex(1, sb, 12 + k)], 0.0f)
                        << c.blockType << " sb " << sb;
                }
            }
        }
    }
}

TEST_F(Hybrid, SilenceStaysSilent) {
    const float in[18] = {};
    float out[18];
    for (int32_t blockType = 0; blockType < 4; ++blockType) {
        const GranuleInfo gi = Block(blockType);
        for (int sb = 0; sb < 32; ++sb) {
            ASSERT_EQ(m_decoder.HybridSynthesis(in, out, sb, 0, &gi), 1);
            for (int k = 0; k < 18; ++k)
                ASSERT_EQ(out[k], 0.0f);
        }
    }
    for (int i = 0; i < 2 * 32 * 18; ++i)
        ASSERT_EQ(m_decoder.m_pOverlap[i], 0.0f);
}

TEST_F(Hybrid, ResetOverlapClearsHistory) {
    float in[18], out[18], fresh[18];
    Randomize(in, 18);
    const GranuleInfo gi = Block(0);
    m_decoder.HybridSynthesis(in, fresh, 7, 0, &gi);
    // The second call adds the tail of the first, so without the reset the last call would not
    // repeat fresh.
    m_decoder.HybridSynthesis(in, out, 7, 0, &gi);
    m_decoder.ResetOverlap();
    for (int i = 0; i < 2 * 32 * 18; ++i)
        ASSERT_EQ(m_decoder.m_pOverlap[i], 0.0f);
    m_decoder.HybridSynthesis(in, out, 7, 0, &gi);
    for (int k = 0; k < 18; ++k)
        EXPECT_EQ(out[k], fresh[k]);
}

TEST_F(Hybrid, OverlapAllocationFailureWritesNothingAndRetries) {
    ASSERT_TRUE(AllocHooks::Available());
    // The buffer is allocated by the first HybridSynthesis call; were it there already, no
    // allocation would fail below.
    ASSERT_EQ(m_decoder.m_pOverlap, nullptr);
    float in[18], out[18];
    Randomize(in, 18);
    for (float &v : out)
        v = 5.0f;
    const GranuleInfo gi = Block(0);
    AllocHooks::FailAt(1);
    EXPECT_EQ(m_decoder.HybridSynthesis(in, out, 3, 0, &gi), 0);
    // The failure is reported by the return value alone, and the null buffer lets the next call
    // try again.
    EXPECT_EQ(m_error, 0);
    EXPECT_EQ(m_decoder.m_pOverlap, nullptr);
    for (float v : out)
        ASSERT_EQ(v, 5.0f);
    AllocHooks::FailAt(0);
    EXPECT_EQ(m_decoder.HybridSynthesis(in, out, 3, 0, &gi), 1);
    // The retry starts from a zero overlap, so the output is the first half of the transform by
    // itself.
    const std::vector<double> raw = DirectImdct(in, 0);
    for (int k = 0; k < 18; ++k)
        EXPECT_NEAR(out[k], raw[k], 2e-6 * Magnitude(in));
}

TEST_F(Hybrid, AntialiasButterflies) {
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    // Blocks and the subband boundaries they process.
    const struct {
        GranuleInfo gi;
        // 31 boundaries lie between 32 subbands. Pure short blocks have none processed, mixed
        // short blocks only the one between the two long subbands; the mixed flag changes nothing
        // for a start block.
        int boundaries;
    } cases[] = {{Block(0), 31}, {Block(1), 31}, {Block(3), 31}, {Block(2), 0}, {Block(2, true), 1}, {Block(1, true), 31}};
    for (const auto &cs : cases) {
        Randomize(m_decoder.m_reordered, 576);
        m_decoder.Antialias(&cs.gi);
        std::vector<double> expected(m_decoder.m_reordered, m_decoder.m_reordered + 576);
        for (int sb = 0; sb < cs.boundaries; ++sb)
            for (int i = 0; i < 8; ++i) {
                // Each coefficient c gives the pair 1 / q and c / q: for -0.6, q = 1.1662 and the
                // factors are 0.8575 and -0.5145. Both outputs use the unchanged inputs from
                // m_reordered, which Antialias must leave as they are.
                const double q = std::sqrt(c[i] * c[i] + 1);
                const double bu = m_decoder.m_reordered[18 * sb + 17 - i];
                const double bd = m_decoder.m_reordered[18 * sb + 18 + i];
                expected[18 * sb + 17 - i] = bu / q - bd * c[i] / q;
                expected[18 * sb + 18 + i] = bd / q + bu * c[i] / q;
            }
        for (int j = 0; j < 576; ++j) {
            const int k = j % 18;
            const bool touched = j >= 10 && j < 18 * cs.boundaries + 10 && (k < 8 || k > 9);
            if (touched) {
                ASSERT_NEAR(m_decoder.m_pHybridIn[j], expected[j], 1e-3) << cs.boundaries << " line " << j;
                ASSERT_NE(m_decoder.m_pHybridIn[j], m_decoder.m_reordered[j]) << cs.boundaries << " line " << j;
            } else {
                ASSERT_EQ(m_decoder.m_pHybridIn[j], m_decoder.m_reordered[j]) << cs.boundaries << " line " << j;
            }
        }
    }
}

TEST_F(Hybrid, InvertFrequenciesNegatesOddSamplesOfOddSubbands) {
    float original[576];
    Randomize(original, 576);
    std::memcpy(m_decoder.m_pHybridOut, original, sizeof(original));
    m_decoder.InvertFrequencies();
    int negated = 0;
    for (int j = 0; j < 576; ++j) {
        const bool odd = (j / 18) % 2 == 1 && (j % 18) % 2 == 1;
        ASSERT_EQ(m_decoder.m_pHybridOut[j], odd ? -original[j] : original[j]) << j;
        negated += odd;
    }
    EXPECT_EQ(negated, 144);
}

// The whole-granule path (alias reduction in place, IMDCT four subbands at a
// time into time-slot order) against the per-subband stages, over sequences
// of blocks, with silent upper subbands and overlap tails. -1 stands for a
// mixed short block, -2 for a mixed start block.
TEST_F(Hybrid, GranulePathMatchesSubbandStages) {
    const std::vector<std::vector<int>> sequences = {{0, 0, 0},       {0, 1, 2, 2, 3, 0}, {2, 3, 1, 2, 2},
                                                     {-1, -1, 2, -1}, {0, -2, 3, 0},      {1, 3, -1, 0}};
    // Active lines per granule, cycled: all, some, few, none.
    const int active[] = {576, 300, 37, 0, 575, 18};
    int round = 0;
    for (const std::vector<int> &sequence : sequences) {
        // Two decoders, because each path keeps its own overlap from granule to granule.
        WithFrameBuffers<CLayer3Decoder> granule(&m_error), stages(&m_error);
        std::vector<float> hybridIn(576);
        stages.m_pHybridIn = hybridIn.data();
        stages.m_pHybridOut = static_cast<float *>(AllocateMemory(576 * sizeof(float)));
        granule.ResetOverlap();
        stages.ResetOverlap();
        for (int type : sequence) {
            const GranuleInfo gi = type == -1 ? Block(2, true) : type == -2 ? Block(1, true) : Block(type);
            // round advances per channel and never restarts, so channels 0 and 1 of one granule
            // get different line counts: 576 and 300, then 37 and 0.
            for (int ch = 0; ch < 2; ++ch, ++round) {
                float lines[576] = {};
                Randomize(lines, active[round % 6]);
                std::memcpy(stages.m_reordered, lines, sizeof(lines));
                stages.Antialias(&gi);
                for (int sb = 0; sb < 32; ++sb)
                    stages.HybridSynthesis(stages.m_pHybridIn + 18 * sb, stages.m_pHybridOut + 18 * sb, sb, ch, &gi);
                stages.InvertFrequencies();

                float slots[18 * 32];
                const int32_t subbands = granule.AntialiasLines(lines, &gi, CLayer3Decoder::ActiveSubbands(lines));
                ASSERT_LE(subbands, 32);
                for (int i = 18 * subbands; i < 576; ++i)
                    ASSERT_EQ(lines[i], 0.0f) << "line " << i << " above " << subbands << " active subbands";
                granule.HybridSynthesisGranule(lines, slots, subbands, ch, &gi);
                for (int sb = 0; sb < 32; ++sb)
                    for (int t = 0; t < 18; ++t) {
                        // The stages store 18 samples per subband, the granule path 32 subbands
                        // per time slot. Subbands above the active count are compared as well,
                        // since they still have to deliver their overlap tail.
                        const float expected = stages.m_pHybridOut[18 * sb + t];
                        ASSERT_NEAR(slots[32 * t + sb], expected, 2e-3 + 2e-6 * std::fabs(expected))
                            << "type " << type << " ch " << ch << " sb " << sb << " t " << t;
                    }
                // Both channels are compared after each call, so a write to the wrong channel
                // shows up too.
                for (int i = 0; i < 2 * 32 * 18; ++i)
                    ASSERT_NEAR(granule.m_pOverlap[i], stages.m_pOverlap[i], 2e-3 + 2e-6 * std::fabs(stages.m_pOverlap[i]));
            }
        }
    }
}

TEST_F(Hybrid, GranuleSilenceStaysSilentAndSkipsNothingAudible) {
    // Zero lines over a zero overlap give exact zeros; zero lines over a
    // tail give the tail once, then zeros.
    float lines[576] = {};
    float slots[18 * 32];
    m_decoder.ResetOverlap();
    const GranuleInfo gi = Block(0);
    EXPECT_EQ(CLayer3Decoder::ActiveSubbands(lines), 0);
    EXPECT_EQ(m_decoder.AntialiasLines(lines, &gi, 0), 0);
    m_decoder.HybridSynthesisGranule(lines, slots, 0, 0, &gi);
    for (float v : slots)
        ASSERT_EQ(v, 0.0f);
    lines[575] = 1.0f; // the last line of subband 31
    EXPECT_EQ(CLayer3Decoder::ActiveSubbands(lines), 32);
    m_decoder.HybridSynthesisGranule(lines, slots, 32, 0, &gi);
    // Channel 0 takes up the first 576 overlap samples, which is what lets OverlapIndex(0, 31, t)
    // index this copy.
    std::vector<float> tail(m_decoder.m_pOverlap, m_decoder.m_pOverlap + 32 * 18);
    lines[575] = 0.0f;
    m_decoder.HybridSynthesisGranule(lines, slots, 0, 0, &gi);
    for (int t = 0; t < 18; ++t) {
        // The overlap is stored before frequency inversion; subband 31 is odd, so its odd time
        // samples come out negated.
        const float expected = tail[CLayer3Decoder::OverlapIndex(0, 31, t)];
        EXPECT_EQ(slots[32 * t + 31], t % 2 ? -expected : expected) << t;
    }
    for (int i = 0; i < 2 * 32 * 18; ++i)
        ASSERT_EQ(m_decoder.m_pOverlap[i], 0.0f);
    m_decoder.HybridSynthesisGranule(lines, slots, 0, 0, &gi);
    for (float v : slots)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(Hybrid, ActiveSubbandsEndAtTheLastNonZeroLine) {
    const struct {
        int line;
        int subbands;
    } cases[] = {{0, 1}, {17, 1}, {18, 2}, {100, 6}, {571, 32}, {575, 32}};
    for (const auto &c : cases) {
        float lines[576] = {};
        lines[c.line] = -1e-30f;
        EXPECT_EQ(CLayer3Decoder::ActiveSubbands(lines), c.subbands) << c.line;
        // A NaN must count as well, although it fails every ordered comparison; a test for greater
        // than zero would drop it.
        lines[c.line] = std::nanf("");
        EXPECT_EQ(CLayer3Decoder::ActiveSubbands(lines), c.subbands) << c.line;
    }
}

#if defined(MPEGAUDIO_HAVE_SIMD4)

// The vector lanes and their portable version do the same operations: the
// same bits (x86-64 has no fused multiply-add that could creep into either).
TEST_F(Hybrid, GranuleVectorPathMatchesPortablePath) {
    // Both decoders run through all types with their own overlap, so a difference in a stored tail
    // appears in the next granule of that channel.
    WithFrameBuffers<CLayer3Decoder> vector(&m_error), portable(&m_error);
    vector.ResetOverlap();
    portable.ResetOverlap();
    // Here -2 is a mixed stop block, not the mixed start block of GranulePathMatchesSubbandStages.
    const int types[] = {0, 1, 2, 3, -1, -2, 0, 2};
    int round = 0;
    for (int type : types)
        for (int ch = 0; ch < 2; ++ch, ++round) {
            const GranuleInfo gi = type == -1 ? Block(2, true) : type == -2 ? Block(3, true) : Block(type);
            float a[576] = {}, b[576];
            Randomize(a, round % 3 ? 576 : 200, round % 2 ? 1e4f : 1.0f);
            std::memcpy(b, a, sizeof(a));
            const int32_t na = vector.AntialiasLines(a, &gi, CLayer3Decoder::ActiveSubbands(a));
            const int32_t nb = portable.AntialiasLines(b, &gi, CLayer3Decoder::ActiveSubbands(b), true);
            ASSERT_EQ(na, nb);
            float sa[576], sb[576];
            vector.HybridSynthesisGranule(a, sa, na, ch, &gi);
            portable.HybridSynthesisGranule(b, sb, nb, ch, &gi, true);
            for (int i = 0; i < 576; ++i) {
#if defined(__SSE2__)
                ASSERT_EQ(a[i], b[i]) << "line " << i;
                ASSERT_EQ(sa[i], sb[i]) << "type " << type << " sample " << i;
#else
                // On other targets the compiler may fuse multiply and add in one path only, so the
                // bits can differ.
                ASSERT_NEAR(a[i], b[i], 1e-5f * std::fabs(b[i]) + 1e-3f) << "line " << i;
                ASSERT_NEAR(sa[i], sb[i], 1e-5f * std::fabs(sb[i]) + 1e-3f) << "type " << type << " sample " << i;
#endif
            }
        }
}

#endif

} // namespace
