// Each vector level's kernels give the scalar kernels' bits, stage by stage,
// for every level this processor runs; and the level is chosen as asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "core/synthesis_filter.h"
#include "core/synthesis_window_sum.h"

namespace {

// The levels above scalar that run here.
std::vector<SimdLevel> VectorLevels() {
    // Relies on the enumerators being ordered from weakest to strongest. On a scalar-only
    // processor the list is empty, and the tests that loop over it pass without comparing
    // anything.
    std::vector<SimdLevel> levels;
    for (SimdLevel l : {SimdLevel::kVector4, SimdLevel::kAvx2})
        if (l <= DetectedSimdLevel())
            levels.push_back(l);
    return levels;
}

// The reference side of the comparisons; the test of the level choice confirms that this request
// yields the scalar table.
const SignalKernels &Scalar() { return KernelsFor(SimdLevel::kScalar); }

TEST(SimdLevel, ChosenOnceWithinTheCap) {
    // The second argument is the answer for an unknown name, as "avx512" shows. For the known
    // names it differs from the expected level, so a parser that merely fell back would fail.
    EXPECT_EQ(ParseSimdLevel("scalar", SimdLevel::kAvx2), SimdLevel::kScalar);
    EXPECT_EQ(ParseSimdLevel("sse2", SimdLevel::kScalar), SimdLevel::kVector4);
    EXPECT_EQ(ParseSimdLevel("neon", SimdLevel::kScalar), SimdLevel::kVector4);
    EXPECT_EQ(ParseSimdLevel("avx2", SimdLevel::kScalar), SimdLevel::kAvx2);
    EXPECT_EQ(ParseSimdLevel("avx512", SimdLevel::kVector4), SimdLevel::kVector4);
    // Repeats the choice independently: the lower of the detected level and the cap in the
    // environment. An unparsable cap becomes the detected level and so changes nothing.
    SimdLevel expected = DetectedSimdLevel();
    if (const char *cap = std::getenv("MPEGAUDIO_SIMD_LEVEL")) {
        const SimdLevel wanted = ParseSimdLevel(cap, expected);
        if (wanted < expected)
            expected = wanted;
    }
    EXPECT_EQ(ActiveSimdLevel(), expected);
    EXPECT_EQ(Kernels().level, expected);
    // The active table must be the same object as the one looked up by level, not an equal copy.
    EXPECT_EQ(&Kernels(), &KernelsFor(expected));
    // Asking for a level beyond the processor gives the detected one, so a test that wants a
    // certain level has to check it first.
    for (SimdLevel l : {SimdLevel::kScalar, SimdLevel::kVector4, SimdLevel::kAvx2})
        EXPECT_EQ(KernelsFor(l).level, l <= DetectedSimdLevel() ? l : DetectedSimdLevel());
}

// 16-bit samples and float samples (their bits) alike.
void ExpectWindowsAgree(const SignalKernels &k, const float *v, const float *w) {
    int16_t scalar[32], vector[32];
    float scalarFloat[32], vectorFloat[32];
    // The return value counts the clipped samples. The float form does not clip and has to report
    // 0.
    const int32_t clipsScalar = SynthesisWindowScalar(v, w, scalar);
    EXPECT_EQ(SynthesisWindowFloatScalar(v, w, scalarFloat), 0);
    // With 32-byte alignment and rows of 520 floats (2080 bytes, 65 times 32), both copies start
    // aligned at shift 0 and lie 4 bytes off at shift 1. A kernel that assumes aligned input fails
    // on the second turn.
    alignas(32) float copies[2][520];
    for (int shift = 0; shift < 2; ++shift) {
        std::memcpy(copies[0] + shift, v, 512 * sizeof(float));
        std::memcpy(copies[1] + shift, w, 512 * sizeof(float));
        EXPECT_EQ(k.window(copies[0] + shift, copies[1] + shift, vector), clipsScalar) << SimdLevelName(k.level);
        EXPECT_EQ(k.windowFloat(copies[0] + shift, copies[1] + shift, vectorFloat), 0) << SimdLevelName(k.level);
        for (int j = 0; j < 32; ++j) {
            ASSERT_EQ(vector[j], scalar[j]) << SimdLevelName(k.level) << " sample " << j << " shift " << shift;
            // Comparing bytes tells -0.0 from 0.0 and lets equal NaNs match, neither of which a
            // float comparison does.
            ASSERT_EQ(std::memcmp(&vectorFloat[j], &scalarFloat[j], 4), 0)
                << SimdLevelName(k.level) << " float sample " << j << " shift " << shift;
        }
    }
}

TEST(SimdLevel, WindowingMatchesScalar) {
    // Fixed seeds make a failing round come back on the next run.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Values on both sides of the 16-bit limits, halves that show how ties round, and numbers too
    // large for a 32-bit integer, where a vector conversion could differ from the scalar clamp.
    // The count of 24 is used below.
    const float edges[] = {0.0f,      -0.0f,     2.5f,      -2.5f,     0.5f,  -0.5f, 32767.49f, 32767.5f,
                           32768.0f,  -32768.4f, -32768.5f, -32769.0f, 1e30f, nan,   inf,       -inf,
                           12345.5f, -12345.5f, 1.4999f,   -1.4999f,  3e9f,  -3e9f, 65535.0f,  -0.75f};
    for (SimdLevel level : VectorLevels()) {
        const SignalKernels &k = KernelsFor(level);
        float v[512], w[512];
        for (int round = 0; round < 500; ++round) {
            // Single products reach 7500 in every fourth round and 750 in the others, so both
            // clipped and unclipped sums are met.
            const float scale = round % 4 == 0 ? 3.0f : 0.3f;
            for (int i = 0; i < 512; ++i) {
                v[i] = d(rng) * scale;
                w[i] = d(rng) * 2500.0f;
            }
            ExpectWindowsAgree(k, v, w);
        }
        // One non-zero term per sum: exact sums at the rounding and saturation edges.
        std::memset(w, 0, sizeof w);
        // Clears what the random rounds left, so each sum depends on the first 32 places alone.
        std::memset(v, 0, sizeof v);
        for (int j = 0; j < 32; ++j)
            w[j] = 1.0f;
        // The values rotate through the samples: at r = 5 sample 20 gets edges[25 % 24], which is
        // -0.0. After 24 turns each of the 32 samples has seen each edge value, so no vector lane
        // goes untested.
        for (int r = 0; r < 24; ++r) {
            for (int j = 0; j < 32; ++j)
                v[j] = edges[(j + r) % 24];
            ExpectWindowsAgree(k, v, w);
        }
        // The pair against two scalar windowings at every slot offset.
        alignas(32) float store[2][512], table[1024];
        // The table holds its 512 values twice, so a window starting anywhere in the first copy,
        // or at 512, reads 512 entries in rotated order without wrapping.
        for (int round = 0; round < 64; ++round) {
            const float s = round % 8 == 0 ? 3.0f : 0.3f;
            for (int i = 0; i < 512; ++i) {
                store[0][i] = d(rng) * s;
                store[1][i] = d(rng) * s;
                table[i] = table[i + 512] = d(rng) * 2000.0f;
            }
            // The second windowing sits one slot further back, as in two successive synthesis
            // calls. From off0 = 0 it wraps to off1 = 480, and the windows start at table + 512
            // and table + 32.
            const int off0 = 32 * (round % 16);
            const int off1 = off0 >= 32 ? off0 - 32 : off0 + 480;
            int16_t pair[64], first[32], second[32];
            // The pair returns one clip count for both halves, so it is held against the sum of
            // two scalar calls.
            const int32_t clips =
                k.windowPair(store[0], store[1], table + 512 - off0, table + 512 - off1, pair, pair + 32);
            EXPECT_EQ(clips, SynthesisWindowScalar(store[0], table + 512 - off0, first) +
                                 SynthesisWindowScalar(store[1], table + 512 - off1, second));
            float pairFloat[64], firstFloat[32], secondFloat[32];
            k.windowPairFloat(store[0], store[1], table + 512 - off0, table + 512 - off1, pairFloat, pairFloat + 32);
            SynthesisWindowFloatScalar(store[0], table + 512 - off0, firstFloat);
            SynthesisWindowFloatScalar(store[1], table + 512 - off1, secondFloat);
            // The two outputs follow each other in one array, so a write past the end of the first
            // would be overwritten or would spoil the second.
            EXPECT_EQ(std::memcmp(pairFloat, firstFloat, sizeof firstFloat), 0) << SimdLevelName(level);
            EXPECT_EQ(std::memcmp(pairFloat + 32, secondFloat, sizeof secondFloat), 0) << SimdLevelName(level);
            for (int j = 0; j < 32; ++j) {
                ASSERT_EQ(pair[j], first[j]) << SimdLevelName(level) << " round " << round;
                ASSERT_EQ(pair[32 + j], second[j]) << SimdLevelName(level) << " round " << round;
            }
        }
    }
}

TEST(SimdLevel, MatrixingMatchesScalar) {
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (SimdLevel level : VectorLevels()) {
        const SignalKernels &k = KernelsFor(level);
        for (int round = 0; round < 300; ++round) {
            float s[2][32], a[2][32], b[2][32], as[2][32], bs[2][32], a1[32], b1[32];
            // Small, middling and large inputs in turn, so that a different order of additions
            // shows up in the rounding. The first 32 rounds do not use it.
            const float scale = round % 3 == 0 ? 1e-3f : round % 3 == 1 ? 1.0f : 1e4f;
            // Unit impulses come first: round r sets input r of channel 0 and input r + 5, modulo
            // 32, of channel 1. Round 30 sets inputs 30 and 3. Since the places differ, mixed-up
            // channels or lanes show, and a failure points to one input.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 32; ++i)
                    s[c][i] = round < 32 ? (i == (round + 5 * c) % 32 ? 1.0f : 0.0f) : d(rng) * scale;
            Scalar().matrixing(s[0], as[0], bs[0]);
            Scalar().matrixing(s[1], as[1], bs[1]);
            // The pair takes its outputs channel by channel: both halves of the first, then both
            // of the second.
            k.matrixingPair(s[0], s[1], a[0], b[0], a[1], b[1]);
            // The single-channel form is a separate kernel, so it is checked as well, on the
            // second channel's input.
            k.matrixing(s[1], a1, b1);
            for (int i = 0; i < 32; ++i) {
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(a[c][i], as[c][i]) << SimdLevelName(level) << " A[" << i << "] round " << round;
                    ASSERT_EQ(b[c][i], bs[c][i]) << SimdLevelName(level) << " B[" << i << "] round " << round;
                }
                ASSERT_EQ(a1[i], as[1][i]) << SimdLevelName(level) << " A[" << i << "] round " << round;
                ASSERT_EQ(b1[i], bs[1][i]) << SimdLevelName(level) << " B[" << i << "] round " << round;
            }
        }
    }
}

// One call of the synthesis with the scalar kernels, the plain form of the
// steps: transform into the channel's halves, window the current one.
template <class Out> void SynthesizeOneScalar(float *history, int32_t *off, int32_t *half, const float *in, Out *out) {
    // The history is two halves of 512 floats. The transform writes 32 values at the same offset
    // into each, and only the current half is windowed. Afterwards the offset steps back by 32,
    // wrapping from 0 to 480, and the halves swap roles; after 16 calls both are back where they
    // began.
    float *hc = history + 512 * *half, *ho = history + 512 * (1 - *half);
    Scalar().matrixing(in, hc + *off, ho + *off);
    // Sliding the start back by the offset puts entry 512, the start of the second copy, at the
    // slot just written: with an offset of 32, w[32] is entry 512.
    const float *w = kSynthesisWindowTwice + 512 - *off;
    // The choice must be made at compile time, as each scalar function takes just one of the two
    // output types.
    if constexpr (sizeof(Out) == 2)
        SynthesisWindowScalar(hc, w, out);
    else
        SynthesisWindowFloatScalar(hc, w, out);
    *off = *off >= 32 ? *off - 32 : *off + 480;
    *half = 1 - *half;
}

// Runs of 1 to 18 calls from every slot offset and half, against the calls
// one by one: samples (a float's bits; some saturate), history and state.
template <class Out>
void ExpectRowsAgree(const SignalKernels &k,
                     void (*rows)(float *, int32_t *, int32_t *, const float *, int32_t, Out *)) {
    std::mt19937 rng(59);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Both histories start as zeros and are kept apart. They carry on from round to round, so a
    // wrong offset, half or stored value would also spoil later rounds.
    std::vector<float> history(1024), historyScalar(1024);
    int32_t off = 0, half = 0, offScalar = 0, halfScalar = 0;
    for (int round = 0; round < 120; ++round) {
        // The history has 16 slots, so runs of 17 and 18 come back to a slot they have already
        // written, which a kernel that works in batches must handle in the right order.
        const int32_t count = 1 + round % 18;
        const float scale = round % 5 == 0 ? 40000.0f : 0.3f; // some sums saturate
        std::vector<float> in(32 * count);
        for (float &x : in)
            x = d(rng) * scale;
        std::vector<Out> out(32 * count), outScalar(32 * count);
        rows(history.data(), &off, &half, in.data(), count, out.data());
        // The reference advances its own offset and half once per row, while the kernel under test
        // must do it for the whole run.
        for (int32_t j = 0; j < count; ++j)
            SynthesizeOneScalar(historyScalar.data(), &offScalar, &halfScalar, &in[32 * j], &outScalar[32 * j]);
        ASSERT_EQ(0, std::memcmp(out.data(), outScalar.data(), sizeof(Out) * out.size()))
            << SimdLevelName(k.level) << " round " << round;
        // The state is part of the result: the next call, perhaps with another count, starts from
        // it.
        ASSERT_EQ(off, offScalar) << round;
        ASSERT_EQ(half, halfScalar) << round;
        ASSERT_EQ(0, std::memcmp(history.data(), historyScalar.data(), 4 * 1024)) << round;
    }
}

TEST(SimdLevel, SynthesisRowsMatchCallsOneByOne) {
    // Scalar is included, unlike in VectorLevels, since its own row function is also checked
    // against the single steps.
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kVector4, SimdLevel::kAvx2}) {
        // KernelsFor would answer with the detected level here, and the same kernels would be
        // tested twice.
        if (level > DetectedSimdLevel())
            continue;
        const SignalKernels &k = KernelsFor(level);
        ExpectRowsAgree(k, k.synthesizeRows);
        ExpectRowsAgree(k, k.synthesizeRowsFloat);
    }
}

TEST(SimdLevel, InterleavingMatchesScalar) {
    std::mt19937 rng(47);
    // 600 entries leave room for 576 pairs read from index 1 on.
    std::vector<int16_t> left(600), right(600);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int16_t>(rng());
        right[i] = static_cast<int16_t>(rng());
    }
    // The counts lie around multiples of 8 and 16, where a vector loop hands over to its tail, and
    // include an empty call. Offsets 0 to 3 are in bytes, so the output need not be aligned even
    // for one sample.
    for (SimdLevel level : VectorLevels())
        for (int32_t pairs : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 96, 575, 576})
            for (size_t offset = 0; offset < 4; ++offset) {
                // Both buffers start with the same filler and are compared whole, so a byte
                // written before the offset or after the last pair shows as well. The spare 8
                // bytes cover the largest offset.
                std::vector<uint8_t> scalar(4 * 576 + 8, 0xCC), vector(4 * 576 + 8, 0xCC);
                // Left starts one sample in and right does not, so the two sources differ in
                // alignment.
                Scalar().interleave(left.data() + 1, right.data(), pairs, scalar.data() + offset);
                KernelsFor(level).interleave(left.data() + 1, right.data(), pairs, vector.data() + offset);
                ASSERT_EQ(scalar, vector) << SimdLevelName(level) << " " << pairs << " pairs at " << offset;
            }
}

// The float and 32-bit integer pairs, over values that round, saturate and
// are no numbers, at every count and alignment.
TEST(SimdLevel, FloatAndInt32InterleavingMatchScalar) {
    std::mt19937 rng(59);
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    // This is 2 to the power -31, one step of a 32-bit integer when 1.0 is full scale.
    const float lsb = 1.0f / 2147483648.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Ties at half steps; 8388609 steps, an odd count just above 2^23, where a float has no
    // fraction bits left; and 1.0, which is one step more than the largest 32-bit integer.
    // 0.99999994 is the largest float below 1.0, and 1e-40 is subnormal.
    const float edges[] = {0.0f,         -0.0f,         0.5f * lsb,  -0.5f * lsb, 1.5f * lsb, -2.5f * lsb,
                           8388609 * lsb, -8388609 * lsb, 1.0f,       -1.0f,       2.0f,       -2.0f,
                           nan,          inf,           -inf,        0.99999994f, -0.99999994f, 1e-40f};
    std::vector<float> left(600), right(600);
    // The right channel walks through all 18 edges: i = 35 takes edges[7]. Its other values stay
    // within about 7.2e7 steps, so many still have a fraction to round, and each seventh factor is
    // zero with either sign. The left ones reach 1.2, beyond full scale.
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = i % 3 == 0 ? edges[i % 18] : d(rng);
        right[i] = i % 5 == 0 ? edges[(i / 5) % 18] : d(rng) * float(i % 7) * lsb * 1e7f;
    }
    for (SimdLevel level : VectorLevels())
        for (int32_t pairs : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 96, 575, 576})
            for (size_t offset = 0; offset < 4; ++offset)
                for (bool asInt : {false, true}) {
                    // Float and integer pairs both take 8 bytes, so one buffer size serves both.
                    std::vector<uint8_t> scalar(8 * 576 + 8, 0xCC), vector(8 * 576 + 8, 0xCC);
                    const SignalKernels &k = KernelsFor(level);
                    (asInt ? Scalar().interleaveInt32 : Scalar().interleaveFloat)(left.data() + 1, right.data(),
                                                                                 pairs, scalar.data() + offset);
                    (asInt ? k.interleaveInt32 : k.interleaveFloat)(left.data() + 1, right.data(), pairs,
                                                                   vector.data() + offset);
                    ASSERT_EQ(scalar, vector) << SimdLevelName(level) << " " << pairs << " pairs at " << offset
                                              << (asInt ? " int32" : " float");
                }
}

// Granules of every block kind, mixed or not, over every count of active
// subband groups and of groups with an overlap: lines, slots and overlap.
TEST(SimdLevel, HybridFilterMatchesScalar) {
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // The butterfly coefficients, with cs² + ca² = 1 in each pair. Both sides get the same arrays,
    // so the comparison does not hang on their last digits.
    const float cs[8] = {0.857493f, 0.881742f, 0.949629f, 0.983315f, 0.995518f, 0.999161f, 0.999899f, 0.999993f};
    const float ca[8] = {-0.514496f, -0.471732f, -0.313377f, -0.181913f, -0.094574f, -0.040966f, -0.014199f,
                         -0.003700f};
    for (SimdLevel level : VectorLevels()) {
        const SignalKernels &k = KernelsFor(level);
        // One overlap of 576 values for each of two channels. It starts with random values, so
        // adding the old overlap matters from the first granule on.
        std::vector<float> overlapScalar(2 * 576), overlapVector(2 * 576);
        for (float &x : overlapScalar)
            x = d(rng) * 100.0f;
        // Equal at the start; from here each side is updated by its own kernels, and differences
        // would carry over.
        overlapVector = overlapScalar;
        int round = 0;
        for (int blockType = 0; blockType < 4; ++blockType)
            for (bool mixed : {false, true})
                for (int32_t groups = 0; groups <= 8; ++groups, ++round) {
                    // The mixed flag belongs to granules with window switching, which exclude type
                    // 0. The round still advances, so the pattern below stays in step.
                    if (mixed && blockType == 0)
                        continue;
                    // Each pass over groups adds 9 to round, so this is twice groups modulo 9: 1
                    // group gives 2, 5 give 1. All counts from 0 to 8 occur, and the overlap may
                    // reach further up than the active lines or less far.
                    const int32_t overlapGroups = (groups + round) % 9;
                    const int ch = round & 1;
                    float lines[2][576] = {};
                    const float scale = round % 2 ? 1e4f : 1.0f;
                    // A group is four subbands of 18 lines, hence 72. Lines above the active
                    // groups stay zero.
                    for (int i = 0; i < 72 * groups; ++i)
                        lines[0][i] = lines[1][i] = d(rng) * scale;
                    // 4 * groups subbands have one boundary fewer between them: 2 groups give 7,
                    // all 8 give 31. Without the special case, no groups would give -1.
                    const int32_t boundaries = groups == 0 ? 0 : 4 * groups - 1;
                    Scalar().antialias(lines[0], boundaries, cs, ca);
                    k.antialias(lines[1], boundaries, cs, ca);
                    ASSERT_EQ(0, std::memcmp(lines[0], lines[1], sizeof lines[0])) << SimdLevelName(level);
                    // Left unset and compared over all 576 places, so the kernels have to write
                    // the slots of the inactive subbands too.
                    float slots[2][576];
                    Scalar().hybrid(lines[0], overlapScalar.data() + 576 * ch, slots[0], groups, overlapGroups,
                                    blockType, mixed);
                    k.hybrid(lines[1], overlapVector.data() + 576 * ch, slots[1], groups, overlapGroups, blockType,
                             mixed);
                    for (int i = 0; i < 576; ++i)
                        ASSERT_EQ(std::memcmp(&slots[0][i], &slots[1][i], 4), 0)
                            << SimdLevelName(level) << " type " << blockType << " mixed " << mixed << " groups "
                            << groups << " slot " << i;
                    // Covers both channels, so a write into the other channel's overlap is caught
                    // as well.
                    ASSERT_EQ(0, std::memcmp(overlapScalar.data(), overlapVector.data(), 4 * 1152))
                        << SimdLevelName(level) << " type " << blockType << " groups " << groups;
                }
    }
}

} // namespace

// Layer I's codes times double factors, rows that share the factors, bit
// for bit (a zero's sign too).
TEST(SimdLevel, Layer1ScalingMatchesScalar) {
    std::mt19937 rng(53);
    for (SimdLevel level : VectorLevels()) {
        const SignalKernels &k = KernelsFor(level);
        for (int round = 0; round < 200; ++round) {
            const int rows = 1 + round % 3;
            int32_t codes[3 * 32];
            double wide[32];
            for (int sb = 0; sb < 32; ++sb) {
                // As ReadAllocation forms them: 0 where nothing is coded.
                const int b = 1 + int(rng() % 14);
                const bool silent = rng() % 5 == 0;
                // A factor of at most 24 significant bits, scaled to below 1. With no more than 15
                // bits in a code, the product is exact in a double, so rounding to float is the
                // one inexact step.
                wide[sb] = silent ? 0.0 : std::ldexp(double(rng() % 0xFFFFFF + 1), -int(rng() % 60) - 24);
                for (int r = 0; r < rows; ++r) {
                    // Here b + 1 random bits, all patterns allowed.
                    const uint32_t code = rng() & ((2u << b) - 1u);
                    // Moves the code to the top of the word and centres it on zero. With b = 1,
                    // codes 0, 1 and 2 give -2^30, 0 and 2^30; code 3 wraps to 0 in unsigned
                    // arithmetic and becomes the most negative value. Silent subbands keep their
                    // codes, so a negative one times 0.0 gives the -0.0 that the comparison must
                    // see.
                    codes[32 * r + sb] = int32_t(((code + 1u) << (31 - b)) ^ 0x80000000u);
                }
            }
            float out[3 * 32], outScalar[3 * 32];
            k.scaleCodes(out, codes, wide, rows);
            Scalar().scaleCodes(outScalar, codes, wide, rows);
            // Limited to the rows asked for, since the rest of both arrays is unset.
            ASSERT_EQ(std::memcmp(out, outScalar, sizeof(float) * 32 * rows), 0)
                << SimdLevelName(level) << " round " << round;
        }
    }
}
