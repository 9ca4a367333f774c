// The Layer I specific steps: the tables, requantization, the allocation and
// sample syntax (stereo, intensity stereo, single channel) and the check word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crafted_stream.h"
#include "layer12/layer1_decoder.h"
#include "stream/frame_header.h"
#include "test_support.h"

namespace {

struct Layer1 {
    int32_t error = 0;
    // The decoder is given the address of error, so error is declared first: members are
    // constructed in declaration order and destroyed in reverse.
    WithFrameBuffers<CLayer1Decoder> d{&error};
    std::vector<uint8_t> bits;
    const uint8_t *read = nullptr;
    Layer1() { EXPECT_EQ(d.Initialize(), 1); }
    // The bytes and the read pointer are kept as members because the reader is handed their
    // addresses and goes on using them after this call returns.
    void Attach(const crafted::BitWriter &w) {
        bits = w.Bytes();
        read = bits.data();
        d.m_reader.Attach(&read, bits.data() + bits.size());
    }
    float Sample(int ch, int sb) const { return d.m_subbandBuffer[kSubbandChannelStride * ch + sb]; }
};

// The constant factors are the formula's, bit for bit.
TEST(Layer1Tables, RequantizationFactors) {
    EXPECT_EQ(kLayer1RequantFactors[0], 0.0f);
    for (int b = 1; b <= 17; ++b) {
        // Allocation b means codes of b + 1 bits and 2^(b+1) - 1 steps. For b = 1 this is 1 / (3 *
        // 2^29), about 6.2e-10. The value is worked out in double and rounded once to float.
        const float expected = static_cast<float>(1.0 / ((std::pow(2.0, b + 1) - 1.0) * std::pow(2.0, 30 - b)));
        uint32_t got, want;
        // Comparing the bit patterns demands the identical float, where EXPECT_FLOAT_EQ would let
        // a few units in the last place through.
        std::memcpy(&got, &kLayer1RequantFactors[b], sizeof(got));
        std::memcpy(&want, &expected, sizeof(want));
        EXPECT_EQ(got, want) << b;
    }
}

TEST(Layer1Tables, ScaleFactorMultipliers) {
    // Written-out values anchor the table independently of the formula below: three indices halve
    // the multiplier, from 2.0 at index 0 to 1.0 at index 3.
    const float first[] = {2.0f, 1.587401f, 1.2599211f, 1.0f, 0.7937005f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(kScaleFactorMultipliers[i], first[i]);
    for (int i = 0; i < 63; ++i)
        EXPECT_FLOAT_EQ(kScaleFactorMultipliers[i], static_cast<float>(2.0 * std::pow(2.0, -i / 3.0))) << i;
    // Index 63 leaves the formula, which would give 2^-20, about 9.5e-7. The far smaller value
    // practically silences a sample.
    EXPECT_EQ(kScaleFactorMultipliers[63], 1.0e-20f);
}

TEST(Layer1Requantize, StandardFractionForEveryAllocation) {
    Layer1 t;
    // Allocation 3 has 15 steps, so code a gives (2a + 2 - 16) / 15: code 0 is -14/15, code 7 is
    // exactly zero and code 14 is +14/15.
    EXPECT_FLOAT_EQ(t.d.Requantize(0, 3, 1.0f), -0.93333334f);
    EXPECT_EQ(t.d.Requantize(7, 3, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(t.d.Requantize(14, 3, 1.0f), 0.93333334f);
    for (int b = 1; b <= 15; ++b) {
        const uint32_t top = (1u << (b + 1)) - 1; // 2^n - 1, the excluded code
        // Both ends of the range and the two codes around the middle, where the sign changes: with
        // 15 steps, code 7 gives 0 and code 8 gives 2/15.
        for (uint32_t a : {0u, 1u, top / 2, top / 2 + 1, top - 1}) {
            for (int sf : {0, 3, 20}) {
                const double m = kScaleFactorMultipliers[sf];
                const double want = m * (2.0 * a + 2.0 - (top + 1.0)) / top;
                EXPECT_NEAR(t.d.Requantize(a, b, kScaleFactorMultipliers[sf]), want, 1e-6 * m)
                    << "b " << b << " code " << a;
            }
        }
        // The excluded all-ones code can still turn up in a stream, so it has to give a finite
        // number; no particular value is required here.
        EXPECT_TRUE(std::isfinite(t.d.Requantize(top, b, 2.0f)));
    }
}

TEST(Layer1Syntax, IntensityStereoAboveTheBound) {
    // Bound 4. Below it: sb0 (3, 0), sb1 (0, 15), sb2 (1, 1), sb3 (0, 0); from
    // it on one shared allocation: sb4 = 3, sb31 = 2, the rest 0.
    const int alloc[4][2] = {{3, 0}, {0, 15}, {1, 1}, {0, 0}};
    crafted::BitWriter w;
    for (auto &a : alloc) {
        w.Put(a[0], 4);
        w.Put(a[1], 4);
    }
    for (int sb = 4; sb < 32; ++sb)
        w.Put(sb == 4 ? 3 : sb == 31 ? 2 : 0, 4);
    const size_t allocationBits = w.Bits();
    // Scale factors in subband order, channel 0 then 1, where allocated.
    struct Scf {
        int sb, ch, index;
    };
    // Intensity stereo shares the allocation and the code but not the scale factor, so subbands 4
    // and 31 each send two indices.
    const Scf scf[] = {{0, 0, 3}, {1, 1, 0}, {2, 0, 9}, {2, 1, 12}, {4, 0, 3}, {4, 1, 6}, {31, 0, 1}, {31, 1, 62}};
    for (const Scf &s : scf)
        w.Put(s.index, 6);
    const size_t headerBits = w.Bits();
    // One slot: sb0 ch0 (4 bits), sb1 ch1 (16), sb2 ch0 and ch1 (2 each),
    // sb4 one code (4), sb31 one code (3).
    w.Put(14, 4);
    // This is the smallest positive step of the 16-bit quantizer: 2 * 32768 + 2 - 65536 = 2, so
    // 2/65535 before the multiplier of 2.0 for index 0.
    w.Put(0x8000, 16);
    w.Put(0, 2);
    w.Put(2, 2);
    w.Put(3, 4);
    w.Put(5, 3);
    const size_t slotBits = w.Bits() - headerBits;

    Layer1 t;
    // No header is parsed here, so the fields that decide how many allocation fields are read must
    // be set before ReadAllocation.
    t.d.m_channels = 2;
    t.d.m_sbLimit = 32;
    t.d.m_jsBound = 4;
    t.Attach(w);
    t.d.ReadAllocation();
    // ReadAllocation also takes the scale factors: 144 allocation bits and 8 * 6 scale factor bits
    // leave the reader at bit 192, the first sample.
    EXPECT_EQ(static_cast<size_t>(t.d.m_reader.m_bitCount), headerBits);
    EXPECT_EQ(allocationBits, 4u * (4 * 2 + 28));
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            const int a = sb < 4 ? alloc[sb][ch] : sb == 4 ? 3 : sb == 31 ? 2 : 0;
            EXPECT_EQ(t.d.m_allocation[sb][ch], a) << sb << " " << ch;
            // A channel without an allocation sends no scale factor and is expected to hold index
            // 63.
            int index = 63;
            for (const Scf &s : scf)
                if (s.sb == sb && s.ch == ch)
                    index = s.index;
            EXPECT_EQ(t.d.m_scaleFactorIndex[sb][ch], index) << sb << " " << ch;
        }

    t.d.ReadSamples(0);
    EXPECT_EQ(static_cast<size_t>(t.d.m_reader.m_bitCount) - headerBits, slotBits);
    EXPECT_EQ(slotBits, 4u + 16 + 2 + 2 + 4 + 3);
    EXPECT_FLOAT_EQ(t.Sample(0, 0), 14.0f / 15);
    EXPECT_EQ(t.Sample(1, 0), 0.0f);
    EXPECT_EQ(t.Sample(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(t.Sample(1, 1), 2.0f * (2.0f * 0x8000 + 2 - 65536) / 65535);
    EXPECT_FLOAT_EQ(t.Sample(0, 2), kScaleFactorMultipliers[9] * -2.0f / 3);
    EXPECT_FLOAT_EQ(t.Sample(1, 2), kScaleFactorMultipliers[12] * 2.0f / 3);
    // One code, two samples that differ only by their scale factors.
    EXPECT_FLOAT_EQ(t.Sample(0, 4), -8.0f / 15);
    EXPECT_FLOAT_EQ(t.Sample(1, 4), 0.5f * -8.0f / 15);
    EXPECT_FLOAT_EQ(t.Sample(0, 31), kScaleFactorMultipliers[1] * 4.0f / 7);
    EXPECT_FLOAT_EQ(t.Sample(1, 31), kScaleFactorMultipliers[62] * 4.0f / 7);
    for (int sb : {3, 5, 17, 30})
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(t.Sample(ch, sb), 0.0f) << sb;
    EXPECT_EQ(t.d.m_reader.m_overrun, 0);
}

TEST(Layer1Syntax, SingleChannelLeavesChannelOneAlone) {
    crafted::BitWriter w;
    for (int sb = 0; sb < 32; ++sb)
        w.Put(sb == 0 ? 14 : sb == 7 ? 1 : 0, 4);
    w.Put(3, 6);
    w.Put(6, 6);
    const size_t headerBits = w.Bits();
    // The highest valid 15-bit code, one below the excluded 0x7FFF; it decodes to 32766/32767.
    w.Put(0x7FFE, 15);
    w.Put(2, 2);
    Layer1 t;
    t.d.m_channels = 1;
    t.d.m_sbLimit = t.d.m_jsBound = 32;
    for (int sb = 0; sb < 32; ++sb) {
        // Marker values that decoding cannot produce: an allocation is at most 15, a scale factor
        // index at most 63, and samples stay far below 123. Any write to channel 1 therefore
        // shows.
        t.d.m_allocation[sb][1] = 99;
        t.d.m_scaleFactorIndex[sb][1] = 99;
        t.d.m_subbandBuffer[kSubbandChannelStride + sb] = 123.0f;
    }
    t.Attach(w);
    t.d.ReadAllocation();
    EXPECT_EQ(static_cast<size_t>(t.d.m_reader.m_bitCount), headerBits);
    EXPECT_EQ(t.d.m_allocation[0][0], 14);
    EXPECT_EQ(t.d.m_scaleFactorIndex[7][0], 6);
    EXPECT_EQ(t.d.m_scaleFactorIndex[8][0], 63);
    t.d.ReadSamples(0);
    EXPECT_EQ(static_cast<size_t>(t.d.m_reader.m_bitCount), headerBits + 17);
    EXPECT_FLOAT_EQ(t.Sample(0, 0), (2.0f * 0x7FFE + 2 - 32768) / 32767);
    EXPECT_FLOAT_EQ(t.Sample(0, 7), 0.5f * 2.0f / 3);
    for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(t.d.m_allocation[sb][1], 99);
        EXPECT_EQ(t.d.m_scaleFactorIndex[sb][1], 99);
        EXPECT_EQ(t.Sample(1, sb), 123.0f);
    }
}

TEST(Layer1Syntax, AllocationZeroReadsNothing) {
    crafted::BitWriter w;
    for (int sb = 0; sb < 64; ++sb)
        w.Put(0, 4);
    Layer1 t;
    t.d.m_channels = 2;
    t.d.m_sbLimit = t.d.m_jsBound = 32;
    t.Attach(w);
    t.d.ReadAllocation();
    // 64 fields of 4 bits. With every allocation zero, neither scale factors nor samples follow,
    // so the count must stay here after ReadSamples too.
    EXPECT_EQ(t.d.m_reader.m_bitCount, 256);
    t.d.ReadSamples(0);
    EXPECT_EQ(t.d.m_reader.m_bitCount, 256);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(t.d.m_scaleFactorIndex[sb][ch], 63);
            EXPECT_EQ(t.Sample(ch, sb), 0.0f);
        }
}

TEST(Layer1CheckWord, EveryFrameOfTheProtectedVectors) {
    for (const char *name : {"l1-fl1", "l1-fl2", "l1-fl3", "l1-fl5", "l1-fl6", "l1-fl7"}) {
        const testing_support::ManifestEntry *entry = testing_support::FindEntry(name);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->isProtected, 1) << name;
        const std::vector<uint8_t> s = testing_support::ReadVector(std::string(name) + ".bit");
        Layer1 t;
        int frames = 0, jointFrames = 0;
        for (size_t pos = 0; pos + 4 <= s.size(); ++frames) {
            const uint8_t *read = s.data() + pos;
            ASSERT_EQ(t.d.FrameStart(&read, s.data() + s.size()), 1);
            // The frame has to start exactly at pos. Skipped bytes would mean that the length
            // added for the previous frame was wrong.
            ASSERT_EQ(t.d.m_reader.m_byteIndex - 1, 0) << name << " frame " << frames;
            t.d.m_reader.ParseHeader(t.d.m_pHeader);
            const FrameHeader &h = t.d.m_header;
            ASSERT_EQ(h.error_protection, 1);
            t.d.m_channels = h.mode == 3 ? 1 : 2;
            t.d.m_sbLimit = 32;
            // Only joint stereo (mode 1) has shared subbands; a bound of 32 gives each channel its
            // own fields throughout.
            t.d.m_jsBound = h.mode == 1 ? t.d.GetJointStereoBound(h.layer, h.mode_extension) : 32;
            jointFrames += h.mode == 1;
            int32_t stored = 0, computed = 0;
            // The order follows the stream: the check word comes straight after the header, ahead
            // of the allocation it covers. ComputeCrc comes last because it needs the allocation
            // fields just read, so a wrong bound would show up as a mismatch.
            t.d.ReadCrc(&stored);
            t.d.ReadAllocation();
            t.d.ComputeCrc(&computed);
            ASSERT_EQ(computed, stored) << name << " frame " << frames;
            pos += FrameLengthBytes(h.ID, h.layer, h.bitrate_index, h.sampling_frequency, h.padding_bit, 384, 32);
        }
        EXPECT_GT(frames, 10) << name;
        // Makes sure that a vector listed as joint stereo really exercised the bound taken from
        // the mode extension.
        if (entry->mode == 1) {
            EXPECT_GT(jointFrames, 0) << name;
        }
    }
}

// The slot loop gives Requantize's samples bit for bit, in every channel
// layout: random allocations, scale factors and codes (the excluded all-ones
// code included) over twelve slots.
TEST(Layer1Syntax, SlotSamplesAreRequantizeBitForBit) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(9);
    for (int layout = 0; layout < 3; ++layout) { // stereo, intensity stereo from 8, single channel
        const int channels = layout == 2 ? 1 : 2;
        const int bound = layout == 1 ? 8 : 32;
        for (int round = 0; round < 20; ++round) {
            int alloc[32][2] = {}, scf[32][2] = {};
            crafted::BitWriter w;
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                    alloc[sb][ch] = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 16);
                    w.Put(alloc[sb][ch], 4);
                }
            // Channel 1 takes over the shared allocation only after the fields are written, since
            // just one was sent, but before the scale factors, which are sent for both channels.
            for (int sb = bound; sb < 32; ++sb)
                alloc[sb][1] = alloc[sb][0];
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch)
                    if (alloc[sb][ch] != 0) {
                        scf[sb][ch] = static_cast<int>(rng() % 64);
                        w.Put(scf[sb][ch], 6);
                    }
            uint32_t codes[12][32][2] = {};
            for (int slot = 0; slot < 12; ++slot)
                for (int sb = 0; sb < 32; ++sb)
                    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
                        if (alloc[sb][ch] != 0) {
                            const int n = alloc[sb][ch] + 1;
                            // One code in eight is all ones. The others are the top n bits of a
                            // 32-bit draw; n is 2 to 16, so the shift stays between 16 and 30.
                            const uint32_t c = rng() % 8 == 0 ? (1u << n) - 1 : static_cast<uint32_t>(rng()) >> (32 - n);
                            // Channel 1 gets a copy for shared subbands. Below the bound its own
                            // pass overwrites the copy if it is allocated; if not, the expected
                            // sample is zero and the code is not used.
                            codes[slot][sb][ch] = codes[slot][sb][1] = c;
                            w.Put(c, n);
                        }
            Layer1 t;
            t.d.m_channels = channels;
            t.d.m_sbLimit = 32;
            t.d.m_jsBound = bound;
            t.Attach(w);
            t.d.ReadAllocation();
            for (int slot = 0; slot < 12; ++slot) {
                // The argument stays 0 for all twelve slots; the reader's position is what moves
                // on to the next one.
                t.d.ReadSamples(0);
                for (int sb = 0; sb < 32; ++sb)
                    for (int ch = 0; ch < channels; ++ch) {
                        const float want = alloc[sb][ch] == 0 ? 0.0f
                                                              : t.d.Requantize(codes[slot][sb][ch], alloc[sb][ch],
                                                                               kScaleFactorMultipliers[scf[sb][ch]]);
                        ASSERT_EQ(t.Sample(ch, sb), want) << layout << " slot " << slot << " sb " << sb << " ch " << ch;
                    }
            }
            // After twelve slots the reader must stand exactly at the end of what was written.
            EXPECT_EQ(static_cast<size_t>(t.d.m_reader.m_bitCount), w.Bits());
        }
    }
}

} // namespace
