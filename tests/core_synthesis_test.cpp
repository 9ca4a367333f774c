// The polyphase synthesis filterbank: the standard's matrixing and windowing,
// its per-channel state, and the conversion of window sums to PCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/synthesis_filter.h"
#include "core/synthesis_window_sum.h"

namespace {

const double kPi = 3.14159265358979323846;

// Holds one filter, prepared on construction so that every test starts from cleared history. The
// check is an EXPECT because gtest's ASSERT macros return from the function, which a constructor
// does not allow.
struct Filter {
    CSynthesisFilter f;
    Filter() { EXPECT_EQ(f.Prepare(), 1); }
    // Turns one slot of 32 subband values into 32 samples. The channel's history carries over to
    // the next call. The clip count returned by Synthesize is dropped here; callers that need it
    // read f.m_clipCount before the next run.
    std::vector<int16_t> Run(const float *s, int ch) {
        std::vector<int16_t> out(32);
        f.Synthesize(s, ch, out.data());
        return out;
    }
};

// The standard's synthesis written out literally: a 1024-value shift register
// V, matrixing with N[i][k], U gathered from V, windowed by D and summed.
struct ReferenceSynthesis {
    std::vector<double> V = std::vector<double>(1024, 0.0);
    std::vector<double> Run(const float *S) {
        // Moves from the top down, so each V[i - 64] is read before it is overwritten. Going
        // upwards would copy the newest 64 values through the whole register.
        for (int i = 1023; i >= 64; --i)
            V[i] = V[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * S[k];
            V[i] = sum;
        }
        std::vector<double> U(512);
        // From each 128 values of V, U takes the first 32 and the last 32. For i = 1 these are
        // V[128..159] and V[224..255], which land in U[64..127].
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                U[64 * i + j] = V[128 * i + j];
                U[64 * i + 32 + j] = V[128 * i + 96 + j];
            }
        std::vector<double> out(32, 0.0);
        // Each output is a sum of 16 products taken 32 apart. The result is not yet scaled to 16
        // bits; the caller multiplies by 32768.
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 16; ++i)
                out[j] += U[j + 32 * i] * kSynthesisWindow[j + 32 * i];
        return out;
    }
};

std::vector<float> RandomSlot(std::mt19937 &rng, float amplitude) {
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> s(32);
    for (float &x : s)
        x = d(rng);
    return s;
}

TEST(SynthesisWindowTable, StandardValuesOnTheSixteenBitGrid) {
    EXPECT_EQ(kSynthesisWindow[0], 0.0f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[1], -0.000015259f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[64], 0.003250122f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[128], 0.031082153f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[192], 0.100311279f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[256], 1.144989014f);
    EXPECT_FLOAT_EQ(kSynthesisWindow[511], 0.000015259f);
    // Every entry must be a whole number of 1/65536 steps: 0.003250122 * 65536 is 213 to within
    // the tolerance.
    for (int i = 0; i < 512; ++i) {
        const double units = kSynthesisWindow[i] * 65536.0;
        EXPECT_NEAR(units, std::round(units), 1e-3) << i;
    }
}

TEST(SynthesisFilter, CoefficientTableFollowsTheAngleList) {
    // The angles come in groups of 16, 8, 4, 2 and 1, and the table must keep this order within
    // the groups too, since entries are compared by index.
    const int angles[31] = {1, 3,  7,  5,  15, 13, 9,  11, 31, 29, 25, 27, 17, 19, 23, 21,
                            2, 6, 14, 10, 30, 26, 18, 22, 4,  12, 28, 20, 8,  24, 16};
    Filter t;
    for (int n = 0; n < 31; ++n)
        EXPECT_FLOAT_EQ(kSynthesisCos[n], static_cast<float>(1.0 / (2.0 * std::cos(angles[n] * kPi / 64)))) << n;
    EXPECT_FLOAT_EQ(kSynthesisCos[30], 0.70710677f);
}

TEST(SynthesisFilter, FastMatrixingGivesTheStandardVector) {
    std::mt19937 rng(3);
    Filter t;
    for (int round = 0; round < 50; ++round) {
        const std::vector<float> s = RandomSlot(rng, 1.0f);
        float a[32], b[32];
        // The 64 new values arrive in two halves: a holds V[0..31] and b holds V[32..63].
        t.f.FastMatrixing(s.data(), a, b);
        for (int i = 0; i < 64; ++i) {
            double v = 0;
            for (int k = 0; k < 32; ++k)
                v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
            EXPECT_NEAR(i < 32 ? a[i] : b[i - 32], v, 1e-4) << "V[" << i << "]";
        }
    }
}

TEST(SynthesisFilter, MatchesTheStandardSynthesisWithinOneStep) {
    std::mt19937 rng(11);
    Filter t;
    ReferenceSynthesis ref;
    int maxDiff = 0;
    for (int slot = 0; slot < 400; ++slot) {
        // The small amplitude keeps the output clear of saturation, which the reference does not
        // model. The assertion on exact guards this assumption.
        const std::vector<float> s = RandomSlot(rng, 0.03f);
        const std::vector<int16_t> got = t.Run(s.data(), 0);
        const std::vector<double> want = ref.Run(s.data());
        for (int j = 0; j < 32; ++j) {
            const double exact = want[j] * 32768.0;
            ASSERT_LT(std::fabs(exact), 32000.0);
            // Adding 0.5 before truncating rounds the distance to the nearest whole step: an error
            // of 0.7 counts as 1 and one of 1.5 as 2. The final limit of 1 thus allows errors
            // below 1.5 steps.
            maxDiff = std::max(maxDiff, static_cast<int>(std::fabs(got[j] - exact) + 0.5));
        }
    }
    EXPECT_LE(maxDiff, 1);
}

TEST(SynthesisFilter, SilenceFromTheStartState) {
    Filter t;
    const float zeros[32] = {};
    int16_t out[32];
    // A non-zero prefill shows that silence is really written and not just left in the buffer.
    for (int16_t &x : out)
        x = 77;
    EXPECT_EQ(t.f.Synthesize(zeros, 0, out), 0);
    for (int16_t x : out)
        EXPECT_EQ(x, 0);
}

TEST(SynthesisFilter, SixteenCallsCycleTheSlotAndTwoTheHalf) {
    Filter t;
    std::mt19937 rng(5);
    for (int call = 1; call <= 32; ++call) {
        const std::vector<float> s = RandomSlot(rng, 0.1f);
        t.Run(s.data(), 1);
        // The offset steps down by 32 and wraps: call 1 gives 480, call 15 gives 32, call 16 gives
        // 0. The outer modulo turns the 512 of every sixteenth call into 0.
        EXPECT_EQ(t.f.m_slotOffset[1], (512 - 32 * (call % 16)) % 512) << call;
        EXPECT_EQ(t.f.m_half[1], call % 2) << call;
        // Channel 0 is never run here, so its position must stay at the start.
        EXPECT_EQ(t.f.m_slotOffset[0], 0);
        EXPECT_EQ(t.f.m_half[0], 0);
    }
}

TEST(SynthesisFilter, ChannelsAreIndependentInAnyCallOrder) {
    std::mt19937 rng(17);
    Filter both, only0, only1;
    int next[2] = {0, 0};
    std::vector<std::vector<float>> in[2];
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 100; ++i)
            in[ch].push_back(RandomSlot(rng, 0.2f));
    while (next[0] < 100 || next[1] < 100) {
        int ch = static_cast<int>(rng() % 2);
        // Once a channel has used its 100 slots the other one is taken; the loop condition
        // guarantees that it still has input.
        if (next[ch] == 100)
            ch = 1 - ch;
        const std::vector<float> &s = in[ch][next[ch]++];
        const std::vector<int16_t> got = both.Run(s.data(), ch);
        // Each reference filter sees a single channel, so any state shared between the channels of
        // the first filter shows up as a difference.
        const std::vector<int16_t> want = (ch == 0 ? only0 : only1).Run(s.data(), ch);
        ASSERT_EQ(got, want) << "channel " << ch << " slot " << next[ch];
    }
}

TEST(SynthesisFilter, PrepareClearsTheHistory) {
    std::mt19937 rng(23);
    Filter used, fresh;
    // 37 calls stop in mid-cycle, at offset 352 and half 1, so the zeros checked after Prepare
    // prove a real reset.
    for (int i = 0; i < 37; ++i)
        for (int ch = 0; ch < 2; ++ch)
            used.Run(RandomSlot(rng, 0.5f).data(), ch);
    ASSERT_EQ(used.f.Prepare(), 1);
    EXPECT_EQ(used.f.m_slotOffset[0], 0);
    EXPECT_EQ(used.f.m_half[1], 0);
    for (int i = 0; i < 40; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float> s = RandomSlot(rng, 0.5f);
            ASSERT_EQ(used.Run(s.data(), ch), fresh.Run(s.data(), ch)) << i;
        }
}

TEST(SynthesisFilter, PairOfCallsEqualsTwoCalls) {
    // Pairs at every slot offset and both halves (single calls in between
    // shift the phase), both channels, some slots saturating.
    std::mt19937 rng(29);
    Filter paired, single;
    for (int step = 0; step < 120; ++step) {
        // Channel, level and single call repeat with periods 3, 7 and 5, so every combination
        // occurs within 105 steps, and the loop runs 120.
        const int ch = step % 3 == 2 ? 1 : 0;
        const float level = step % 7 == 0 ? 3.0f : 0.05f;
        const std::vector<float> a = RandomSlot(rng, level), b = RandomSlot(rng, level);
        if (step % 5 == 4) { // a single call on both filters
            ASSERT_EQ(paired.Run(a.data(), ch), single.Run(a.data(), ch)) << step;
            continue;
        }
        int16_t out[64];
        const int32_t clips = paired.f.SynthesizePair(a.data(), b.data(), ch, out, out + 32);
        EXPECT_EQ(paired.f.m_clipCount, clips);
        int32_t expectedClips = 0;
        const std::vector<int16_t> first = single.Run(a.data(), ch);
        // m_clipCount covers only the latest call, so it is added after each single run. The pair
        // call reports the total of both slots.
        expectedClips += single.f.m_clipCount;
        const std::vector<int16_t> second = single.Run(b.data(), ch);
        expectedClips += single.f.m_clipCount;
        ASSERT_EQ(std::vector<int16_t>(out, out + 32), first) << step;
        ASSERT_EQ(std::vector<int16_t>(out + 32, out + 64), second) << step;
        EXPECT_EQ(clips, expectedClips) << step;
        ASSERT_EQ(paired.f.m_slotOffset[ch], single.f.m_slotOffset[ch]);
        ASSERT_EQ(paired.f.m_half[ch], single.f.m_half[ch]);
    }
    // Comparing the stored history as well finds differences that have not reached an output
    // sample yet.
    for (int i = 0; i < 2 * 2 * 512; ++i)
        ASSERT_EQ(paired.f.m_vStore[i], single.f.m_vStore[i]) << i;
}

TEST(SynthesisFilter, ImpulseResponseStaysInItsBand) {
    // 512 samples of a subband impulse; band k spans DFT bins 8k..8k+8.
    for (int k : {0, 1, 7, 16, 30, 31}) {
        Filter t;
        std::vector<double> response;
        // 16 slots of 32 samples make up the 512 samples that the transform below takes.
        for (int slot = 0; slot < 16; ++slot) {
            float s[32] = {};
            if (slot == 0)
                s[k] = 0.5f;
            for (int16_t x : t.Run(s, 0))
                response.push_back(x);
        }
        double total = 0, inBand = 0, nearBand = 0;
        for (int bin = 0; bin <= 256; ++bin) {
            std::complex<double> sum = 0;
            for (int n = 0; n < 512; ++n)
                sum += response[n] * std::polar(1.0, -2 * kPi * bin * n / 512);
            // The response is real, so bins 257 to 511 mirror bins 1 to 255. Those are counted
            // twice, while 0 and 256 have no mirror.
            const double e = std::norm(sum) * (bin == 0 || bin == 256 ? 1 : 2);
            total += e;
            if (bin >= 8 * k && bin <= 8 * k + 8)
                inBand += e;
            // Allows half a band more on each side: band 7 spans bins 56 to 64, and here 52 to 68.
            // At the edge bands the range runs past the bins that exist, which does no harm.
            if (bin >= 8 * k - 4 && bin <= 8 * k + 12)
                nearBand += e;
        }
        ASSERT_GT(total, 0) << k;
        EXPECT_GT(inBand / total, 0.95) << "band " << k;
        EXPECT_GT(nearBand / total, 0.9999) << "band " << k;
    }
}

TEST(SynthesisFilter, OutOfRangeInputSaturatesAndCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float value : {40.0f, -40.0f, 1e30f, nan, inf}) {
        Filter t;
        float s[32] = {};
        s[0] = value;
        int clips = 0;
        int16_t out[32];
        // The window starts with tiny coefficients, so the first slot need not clip; the counts
        // are summed over several slots.
        for (int slot = 0; slot < 8; ++slot)
            clips += t.f.Synthesize(s, 0, out);
        EXPECT_GT(clips, 0) << value;
        // EXPECT_EQ takes its operands by reference, so the member is read after Synthesize has
        // updated it, whichever operand is evaluated first.
        EXPECT_EQ(t.f.m_clipCount, t.f.Synthesize(s, 0, out));
    }
}

TEST(PcmConversion, RoundsHalvesAwayFromZeroAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sum;
        int16_t sample;
        int clipped;
    };
    // Clipping is decided on the rounded value. 32767.5 would round to 32768 and is counted, while
    // -32767.5 rounds to -32768, which still fits. -32768.5 would give -32769 and is counted. NaN
    // becomes -32768 and counts as a clip.
    const Case cases[] = {
        {0.0f, 0, 0},          {-0.0f, 0, 0},          {0.49f, 0, 0},           {-0.49f, 0, 0},
        {0.5f, 1, 0},          {-0.5f, -1, 0},         {2.5f, 3, 0},            {-2.5f, -3, 0},
        {1.4999f, 1, 0},       {-1.4999f, -1, 0},      {32767.49f, 32767, 0},   {32767.5f, 32767, 1},
        {32768.0f, 32767, 1},  {1e30f, 32767, 1},      {inf, 32767, 1},         {-32767.5f, -32768, 0},
        {-32768.4f, -32768, 0}, {-32768.5f, -32768, 1}, {-1e30f, -32768, 1},    {-inf, -32768, 1},
        {nan, -32768, 1},
    };
    for (const Case &c : cases) {
        int32_t clips = 0;
        EXPECT_EQ(ConvertSample(c.sum, &clips), c.sample) << c.sum;
        EXPECT_EQ(clips, c.clipped) << c.sum;
    }
    // The same through the windowing used by the filter: only the first term
    // of each dot product is non-zero, so the sums are exact.
    float v[512] = {}, w[512] = {};
    for (int j = 0; j < 32; ++j)
        w[j] = 1.0f;
    const int n = sizeof cases / sizeof cases[0];
    int expectedClips = 0;
    for (int j = 0; j < 32; ++j) {
        v[j] = cases[j % n].sum;
        // With 21 cases for 32 samples the first 11 are used twice, so the expected count is added
        // per sample and not per case.
        expectedClips += cases[j % n].clipped;
    }
    int16_t out[32], scalar[32];
    EXPECT_EQ(SynthesisWindow(v, w, out), expectedClips);
    EXPECT_EQ(SynthesisWindowScalar(v, w, scalar), expectedClips);
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(out[j], cases[j % n].sample) << cases[j % n].sum;
        EXPECT_EQ(scalar[j], cases[j % n].sample) << cases[j % n].sum;
    }
}

// The portable window (branch-free conversion, sums in blocks) against the
// plain form: each sum's 16 terms added in order, then ConvertSample or the
// float scale. Exact sums near every rounding and saturation boundary (one
// non-zero term), then random histories, some saturating.
TEST(PcmConversion, PortableWindowMatchesThePlainForm) {
    // Compares both scalar windows with a direct calculation on the same v and w. The 16-bit
    // results and the clip count must match, and the float results must match bit for bit.
    auto check = [](const float *v, const float *w) {
        int32_t clips = 0;
        int16_t expected[32], got[32];
        float expectedFloat[32], gotFloat[32];
        for (int j = 0; j < 32; ++j) {
            // Float addition depends on the order of the terms, so they are added in rising k;
            // another order could change the last bits.
            float sum = 0.0f;
            for (int k = 0; k < 16; ++k)
                sum += v[32 * k + j] * w[32 * k + j];
            expected[j] = ConvertSample(sum, &clips);
            expectedFloat[j] = sum * kFloatOutputScale;
        }
        ASSERT_EQ(SynthesisWindowScalar(v, w, got), clips);
        // The float output has no saturation, so its clip count must be 0 even for sums that clip
        // in 16 bits.
        ASSERT_EQ(SynthesisWindowFloatScalar(v, w, gotFloat), 0);
        for (int j = 0; j < 32; ++j) {
            ASSERT_EQ(got[j], expected[j]) << "sample " << j << " sum " << v[j];
            // Comparing bytes tells 0.0 from -0.0 and lets a NaN match itself, neither of which ==
            // does.
            ASSERT_EQ(std::memcmp(&gotFloat[j], &expectedFloat[j], sizeof(float)), 0) << "sample " << j;
        }
    };
    std::mt19937 rng(41);
    float v[512] = {}, w[512] = {};
    for (int j = 0; j < 32; ++j)
        w[j] = 1.0f;
    const float bounds[] = {0.5f, 1.5f, 2.5f, 100.5f, 16383.5f, 32766.5f, 32767.5f, 32768.0f, 32768.5f, 32769.0f};
    std::vector<float> sums = {0.0f, -0.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::quiet_NaN()};
    // Each bound is tried with its nearest float on either side and in both signs, giving 60 sums
    // beside the five special ones.
    for (float b : bounds)
        for (float x : {std::nextafter(b, 0.0f), b, std::nextafter(b, 1e9f)})
            for (float sign : {1.0f, -1.0f})
                sums.push_back(sign * x);
    std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
    // Filled up to a multiple of 32 because the loop below copies 32 sums at a time: 65 become 96,
    // which makes three calls.
    while (sums.size() % 32 != 0)
        sums.push_back(wide(rng));
    for (size_t i = 0; i < sums.size(); i += 32) {
        std::copy(sums.begin() + i, sums.begin() + i + 32, v);
        check(v, w);
    }
    std::uniform_real_distribution<float> small(-1.0f, 1.0f), window(-2500.0f, 2500.0f);
    for (int round = 0; round < 500; ++round) {
        // At 0.3 a sum of 16 terms cannot exceed 16 * 0.3 * 2500 = 12000, so it never clips. At
        // 3.0 the bound is 120000, so every fourth round can saturate.
        const float scale = round % 4 == 0 ? 3.0f : 0.3f;
        for (int i = 0; i < 512; ++i) {
            v[i] = small(rng) * scale;
            w[i] = window(rng);
        }
        check(v, w);
    }
}

} // namespace
