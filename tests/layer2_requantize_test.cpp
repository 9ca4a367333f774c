// Layer II allocation, scale-factor selection and requantization on the
// decoder object, reading hand-written audio data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "crafted_stream.h"
#include "layer12/layer1_decoder.h"
#include "layer12/layer12_scale.h"
#include "layer12/layer2_decoder.h"
#include "mpegaudio.h"

namespace {

// What one frame's allocation section says, written in the stream's order.
struct SideInfo {
    int alloc[32][2] = {};      // shared subbands take channel 0's value
    int scfsi[32][2] = {};
    int scf[32][2][3] = {};     // the 6-bit values in the order they are sent
};

// Bitwise CRC-16 (x^16 + x^15 + x^2 + 1) over a bit string, start 0xFFFF.
uint32_t Crc16(const std::vector<int> &bits) {
    uint32_t crc = 0xFFFF;
    for (int b : bits) {
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFF;
        if (static_cast<uint32_t>(b) != top)
            crc ^= 0x8005;
    }
    return crc;
}

void AppendBits(std::vector<int> &bits, uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i)
        bits.push_back((value >> i) & 1);
}

class Layer2Unit : public ::testing::Test {
protected:
    int32_t error = 0;
    WithFrameBuffers<CLayer2Decoder> dec{&error};
    std::vector<uint8_t> bytes;
    const uint8_t *read = nullptr;

    void SetUp() override { ASSERT_EQ(dec.Initialize(), 1); }

    // Sets the header fields the table choice and the bound depend on, as the
    // frame pipeline does.
    void Frame(int bitrateIndex, int samplingFrequency, int mode, int modeExtension = 0) {
        FrameHeader &h = dec.m_header;
        h = {};
        h.ID = 1;
        h.layer = 2;
        h.bitrate_index = bitrateIndex;
        h.sampling_frequency = samplingFrequency;
        h.mode = mode;
        h.mode_extension = modeExtension;
        dec.m_channels = mode == 3 ? 1 : 2;
        dec.m_sbLimit = dec.GetSbLimit();
        dec.m_jsBound = mode == 1 ? kJointStereoBound[2][modeExtension] : dec.m_sbLimit;
    }

    int Nbal(int sb) const { return dec.m_allocTable[kAllocValues * sb].bits; }
    int Bits(int sb, int a) const { return dec.m_allocTable[kAllocValues * sb + a].bits; }
    bool Shared(int sb) const { return dec.m_channels == 2 && sb >= dec.m_jsBound; }
    int Alloc(const SideInfo &s, int sb, int ch) const { return s.alloc[sb][Shared(sb) ? 0 : ch]; }

    void PutAllocation(crafted::BitWriter &w, const SideInfo &s) const {
        for (int sb = 0; sb < dec.m_sbLimit; ++sb)
            for (int ch = 0; ch < (Shared(sb) ? 1 : dec.m_channels); ++ch)
                w.Put(s.alloc[sb][ch], Nbal(sb));
    }
    void PutScfsi(crafted::BitWriter &w, const SideInfo &s) const {
        for (int sb = 0; sb < dec.m_sbLimit; ++sb)
            for (int ch = 0; ch < dec.m_channels; ++ch)
                if (Alloc(s, sb, ch) != 0)
                    w.Put(s.scfsi[sb][ch], 2);
    }
    void PutSide(crafted::BitWriter &w, const SideInfo &s) const {
        PutAllocation(w, s);
        PutScfsi(w, s);
        const int counts[4] = {3, 2, 1, 2};
        for (int sb = 0; sb < dec.m_sbLimit; ++sb)
            for (int ch = 0; ch < dec.m_channels; ++ch)
                if (Alloc(s, sb, ch) != 0)
                    for (int i = 0; i < counts[s.scfsi[sb][ch]]; ++i)
                        w.Put(s.scf[sb][ch][i], 6);
    }

    // The check word covers the header bits, the allocation fields as sent
    // (one per shared subband) and the scfsi of every allocated channel.
    uint32_t ExpectedCrc(const SideInfo &s) const {
        std::vector<int> bits;
        const FrameHeader &h = dec.m_header;
        AppendBits(bits, h.bitrate_index, 4);
        AppendBits(bits, h.sampling_frequency, 2);
        AppendBits(bits, 0, 2);
        AppendBits(bits, h.mode, 2);
        AppendBits(bits, h.mode_extension, 2);
        AppendBits(bits, 0, 4);
        crafted::BitWriter w;
        PutAllocation(w, s);
        PutScfsi(w, s);
        const std::vector<uint8_t> b = w.Bytes();
        for (size_t i = 0; i < w.Bits(); ++i)
            bits.push_back((b[i / 8] >> (7 - i % 8)) & 1);
        return Crc16(bits);
    }

    void Attach(const crafted::BitWriter &w) {
        bytes = w.Bytes(w.Bits() / 8 + 8);
        read = bytes.data();
        dec.m_reader.Attach(&read, bytes.data() + bytes.size());
    }
    float Sample(int ch, int row, int sb) const { return dec.m_subbandBuffer[kSubbandChannelStride * ch + 32 * row + sb]; }
    void FillSubbands(float v) { std::fill(dec.m_subbandBuffer, dec.m_subbandBuffer + 2 * kSubbandChannelStride, v); }
};

// The standard's dequantized value of sample value v of a quantizer with s
// steps: (2v - s + 1) / s of the scale factor.
double Dequantized(int v, int steps, double multiplier) { return multiplier * (2.0 * v - steps + 1) / steps; }

struct QuantizerCase {
    const char *what;
    int alloc;                // in subband 3 of table 0
    int steps;
    std::vector<uint32_t> codes; // one grouped code or three sample values
    int digits[3];            // the sample values the decoder must take
};

const QuantizerCase kQuantizerCases[] = {
    {"3 steps, code 0", 1, 3, {0}, {0, 0, 0}},
    {"3 steps, code 26", 1, 3, {26}, {2, 2, 2}},
    {"3 steps, code 13", 1, 3, {13}, {1, 1, 1}},
    {"3 steps, first sample in the lowest digit", 1, 3, {5}, {2, 1, 0}},
    {"3 steps, code 31 above 3^3 - 1", 1, 3, {31}, {1, 1, 0}},
    {"5 steps, code 124", 2, 5, {124}, {4, 4, 4}},
    {"5 steps, code 7", 2, 5, {7}, {2, 1, 0}},
    {"5 steps, code 127 above 5^3 - 1", 2, 5, {127}, {2, 0, 0}},
    {"7 steps, values 0 3 6", 3, 7, {0, 3, 6}, {0, 3, 6}},
    {"7 steps, the excluded value 7", 3, 7, {7, 1, 5}, {7, 1, 5}},
    {"9 steps, code 728", 4, 9, {728}, {8, 8, 8}},
    {"9 steps, code 1023 above 9^3 - 1", 4, 9, {1023}, {6, 5, 3}},
    {"15 steps, values 0 7 14", 5, 15, {0, 7, 14}, {0, 7, 14}},
    {"65535 steps, values 0 32767 65534", 15, 65535, {0, 32767, 65534}, {0, 32767, 65534}},
};

TEST_F(Layer2Unit, QuantizersGroupedAndUngrouped) {
    for (const QuantizerCase &c : kQuantizerCases) {
        SCOPED_TRACE(c.what);
        for (int scf : {3, 7}) { // multipliers 1.0 and 2^-4/3
            Frame(8, 0, 0); // stereo 128 at 44.1: table 0
            ASSERT_EQ(dec.m_allocTable[kAllocValues * 3 + c.alloc].steps, c.steps);
            SideInfo s;
            s.alloc[3][0] = c.alloc;
            s.scfsi[3][0] = 2;
            s.scf[3][0][0] = scf;
            crafted::BitWriter w;
            PutSide(w, s);
            const size_t sideBits = w.Bits();
            for (uint32_t code : c.codes)
                w.Put(code, Bits(3, c.alloc));
            Attach(w);
            FillSubbands(99.0f);
            dec.ReadAllocation();
            EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), sideBits);
            dec.ReadSamples(0);
            EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
            EXPECT_EQ(dec.m_reader.m_overrun, 0);
            const double m = kScaleFactorMultipliers[scf];
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(Sample(0, r, 3), Dequantized(c.digits[r], c.steps, m), 2e-7) << "row " << r;
                for (int sb = 0; sb < 32; ++sb) {
                    if (sb != 3) {
                        EXPECT_EQ(Sample(0, r, sb), 0.0f) << "sb " << sb;
                    }
                    EXPECT_EQ(Sample(1, r, sb), 0.0f) << "sb " << sb;
                }
            }
        }
    }
}

TEST_F(Layer2Unit, ExactValuesOfTheSmallQuantizers) {
    Frame(8, 0, 0);
    SideInfo s;
    s.alloc[3][0] = 1; // 3 steps
    s.alloc[4][0] = 2; // 5 steps
    s.alloc[5][0] = 3; // 7 steps
    for (int sb = 3; sb <= 5; ++sb) {
        s.scfsi[sb][0] = 2;
        s.scf[sb][0][0] = 3; // 1.0
    }
    crafted::BitWriter w;
    PutSide(w, s);
    w.Put(0, 5);   // 3 steps: -2/3 three times
    w.Put(124, 7); // 5 steps: +0.8 three times
    w.Put(0, 3);   // 7 steps: -6/7, 0, +6/7
    w.Put(3, 3);
    w.Put(6, 3);
    Attach(w);
    dec.ReadAllocation();
    dec.ReadSamples(0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(Sample(0, r, 3), -2.0f / 3.0f);
        EXPECT_FLOAT_EQ(Sample(0, r, 4), 0.8f);
    }
    EXPECT_FLOAT_EQ(Sample(0, 0, 5), -6.0f / 7.0f);
    EXPECT_EQ(Sample(0, 1, 5), 0.0f);
    EXPECT_FLOAT_EQ(Sample(0, 2, 5), 6.0f / 7.0f);
}

struct ScfsiCase {
    int scfsi;
    std::vector<int> sent;
    int parts[3];
};

TEST_F(Layer2Unit, ScfsiSharesScaleFactorsBetweenParts) {
    const ScfsiCase cases[] = {
        {0, {3, 6, 9}, {3, 6, 9}},
        {1, {3, 6}, {3, 3, 6}},
        {2, {6}, {6, 6, 6}},
        {3, {3, 6}, {3, 6, 6}},
    };
    for (const ScfsiCase &c : cases) {
        SCOPED_TRACE("scfsi " + std::to_string(c.scfsi));
        Frame(8, 0, 0);
        SideInfo s;
        s.alloc[0][0] = 1; // 3 steps
        s.scfsi[0][0] = c.scfsi;
        for (size_t i = 0; i < c.sent.size(); ++i)
            s.scf[0][0][i] = c.sent[i];
        crafted::BitWriter w;
        PutSide(w, s);
        for (int part = 0; part < 3; ++part)
            w.Put(26, 5); // +2/3 three times
        Attach(w);
        dec.ReadAllocation();
        for (int part = 0; part < 3; ++part) {
            EXPECT_EQ(dec.m_scaleFactorIndex[part][0][0], c.parts[part]) << "part " << part;
            EXPECT_EQ(dec.m_scaleFactorIndex[part][0][1], 63);
            EXPECT_EQ(dec.m_scaleFactorIndex[part][1][0], 63);
            dec.ReadSamples(part);
            EXPECT_FLOAT_EQ(Sample(0, 1, 0), static_cast<float>(2.0 / 3.0 * kScaleFactorMultipliers[c.parts[part]]))
                << "part " << part;
        }
        EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
    }
}

TEST_F(Layer2Unit, ScfsiAndScaleFactorsAreReadBySubbandThenChannel) {
    Frame(8, 0, 0);
    SideInfo s;
    s.alloc[0][0] = 1;
    s.alloc[0][1] = 2;
    s.alloc[1][1] = 3;
    s.scfsi[0][0] = 2;
    s.scfsi[0][1] = 0;
    s.scfsi[1][1] = 3;
    s.scf[0][0][0] = 10;
    s.scf[0][1][0] = 11, s.scf[0][1][1] = 12, s.scf[0][1][2] = 13;
    s.scf[1][1][0] = 14, s.scf[1][1][1] = 15;
    crafted::BitWriter w;
    PutSide(w, s);
    Attach(w);
    dec.ReadAllocation();
    EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
    EXPECT_EQ(dec.m_scfsi[0][0], 2);
    EXPECT_EQ(dec.m_scfsi[0][1], 0);
    EXPECT_EQ(dec.m_scfsi[1][1], 3);
    const int expected[3][3] = {{10, 11, 14}, {10, 12, 15}, {10, 13, 15}}; // [part][sb0ch0, sb0ch1, sb1ch1]
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(dec.m_scaleFactorIndex[part][0][0], expected[part][0]);
        EXPECT_EQ(dec.m_scaleFactorIndex[part][0][1], expected[part][1]);
        EXPECT_EQ(dec.m_scaleFactorIndex[part][1][1], expected[part][2]);
        EXPECT_EQ(dec.m_scaleFactorIndex[part][1][0], 63);
        for (int sb = 2; sb < 32; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(dec.m_scaleFactorIndex[part][sb][ch], 63);
    }
}

TEST_F(Layer2Unit, JointStereoBound8InTable0) {
    Frame(8, 0, 1, 1); // joint stereo 128 at 44.1: table 0, bound 8
    ASSERT_EQ(dec.m_sbLimit, 27);
    ASSERT_EQ(dec.m_jsBound, 8);
    SideInfo s;
    s.alloc[4][0] = 1;  // 3 steps, own field per channel
    s.alloc[4][1] = 2;  // 5 steps
    s.alloc[10][0] = 1; // shared, 3 steps
    s.alloc[26][0] = 3; // shared, 65535 steps
    const int scf[4][2] = {{3, 3}, {3, 3}, {3, 9}, {0, 6}}; // sb 4, -, 10, 26: channel 0, channel 1
    for (int sb : {4, 10, 26})
        for (int ch = 0; ch < 2; ++ch) {
            s.scfsi[sb][ch] = 2;
            s.scf[sb][ch][0] = scf[sb == 4 ? 0 : sb == 10 ? 2 : 3][ch];
        }
    crafted::BitWriter alloc;
    PutAllocation(alloc, s);
    // Bound 8: two 4-bit fields for 0..7, then one field each: 3 x 4, 12 x 3, 4 x 2.
    EXPECT_EQ(alloc.Bits(), 2u * 8 * 4 + 3 * 4 + 12 * 3 + 4 * 2);

    crafted::BitWriter w;
    PutSide(w, s);
    w.Put(26, 5);     // sb 4 channel 0
    w.Put(124, 7);    // sb 4 channel 1
    w.Put(5, 5);      // sb 10, both channels: digits 2, 1, 0
    w.Put(0, 16);     // sb 26, both channels
    w.Put(40000, 16);
    w.Put(65534, 16);
    Attach(w);
    FillSubbands(99.0f);
    dec.ReadAllocation();
    for (int sb = 8; sb < 27; ++sb)
        EXPECT_EQ(dec.m_allocation[sb][0], dec.m_allocation[sb][1]) << "sb " << sb;
    dec.ReadSamples(0);
    EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());

    const int digits10[3] = {2, 1, 0};
    const int values26[3] = {0, 40000, 65534};
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(Sample(0, r, 4), 2.0f / 3.0f);
        EXPECT_FLOAT_EQ(Sample(1, r, 4), 0.8f);
        // The channels differ only by their scale factors.
        EXPECT_NEAR(Sample(0, r, 10), Dequantized(digits10[r], 3, 1.0), 2e-7);
        EXPECT_EQ(Sample(1, r, 10), Sample(0, r, 10) * 0.25f);
        EXPECT_NEAR(Sample(0, r, 26), Dequantized(values26[r], 65535, 2.0), 4e-7);
        EXPECT_EQ(Sample(1, r, 26), Sample(0, r, 26) * 0.25f);
        for (int sb = 0; sb < 32; ++sb) {
            if (sb != 4 && sb != 10 && sb != 26) {
                EXPECT_EQ(Sample(0, r, sb), 0.0f) << "sb " << sb;
                EXPECT_EQ(Sample(1, r, sb), 0.0f) << "sb " << sb;
            }
        }
    }

    int32_t crc = 0;
    dec.ComputeCrc(&crc);
    EXPECT_EQ(static_cast<uint32_t>(crc), ExpectedCrc(s));
}

TEST_F(Layer2Unit, Table2WithABoundAboveItsSblimit) {
    Frame(6, 1, 1, 2); // joint stereo 96 at 48: table 2, bound 12
    ASSERT_EQ(dec.m_sbLimit, 8);
    ASSERT_EQ(dec.m_jsBound, 12);
    SideInfo s;
    s.alloc[7][0] = 1;
    s.alloc[7][1] = 2;
    s.scfsi[7][0] = s.scfsi[7][1] = 2;
    s.scf[7][0][0] = s.scf[7][1][0] = 3;
    crafted::BitWriter w;
    PutSide(w, s);
    w.Put(26, 5);
    w.Put(124, 7);
    // No allocation bits for subbands 8..11: two fields each for 0..7 only.
    EXPECT_EQ(w.Bits(), 2u * (2 * 4 + 6 * 3) + 2 * 2 + 2 * 6 + 5 + 7);
    Attach(w);
    FillSubbands(99.0f);
    dec.ReadAllocation();
    dec.ReadSamples(0);
    EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(Sample(0, r, 7), 2.0f / 3.0f);
        EXPECT_FLOAT_EQ(Sample(1, r, 7), 0.8f);
        for (int sb = 8; sb < 32; ++sb) {
            EXPECT_EQ(Sample(0, r, sb), 0.0f);
            EXPECT_EQ(Sample(1, r, sb), 0.0f);
            EXPECT_EQ(dec.m_scaleFactorIndex[r][sb][0], 63);
            EXPECT_EQ(dec.m_scaleFactorIndex[r][sb][1], 63);
        }
    }
    for (int sb = 8; sb < 32; ++sb) {
        EXPECT_EQ(dec.m_allocation[sb][0], 0);
        EXPECT_EQ(dec.m_allocation[sb][1], 0);
    }
    int32_t crc = 0;
    dec.ComputeCrc(&crc);
    EXPECT_EQ(static_cast<uint32_t>(crc), ExpectedCrc(s));
}

TEST_F(Layer2Unit, MonoWritesOnlyChannel0) {
    Frame(1, 2, 3); // mono 32 at 32: table 3
    ASSERT_EQ(dec.m_sbLimit, 12);
    SideInfo s;
    s.alloc[0][0] = 1;
    s.alloc[11][0] = 7; // 127 steps, 7 bits
    s.scfsi[0][0] = 2;
    s.scfsi[11][0] = 2;
    s.scf[0][0][0] = 3;
    s.scf[11][0][0] = 3;
    crafted::BitWriter w;
    PutSide(w, s);
    w.Put(13, 5);
    w.Put(127, 7);
    w.Put(0, 7);
    w.Put(63, 7);
    Attach(w);
    FillSubbands(99.0f);
    dec.ReadAllocation();
    dec.ReadSamples(0);
    EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
    const int values[3] = {127, 0, 63};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Sample(0, r, 0), 0.0f);
        EXPECT_NEAR(Sample(0, r, 11), Dequantized(values[r], 127, 1.0), 2e-7);
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_EQ(Sample(1, r, sb), 99.0f);
            if (sb != 11) {
                EXPECT_EQ(Sample(0, r, sb), 0.0f) << "sb " << sb;
            }
        }
    }
}

TEST_F(Layer2Unit, ReadingPastTheEndGivesSilenceNotGarbage) {
    Frame(8, 0, 0);
    SideInfo s;
    s.alloc[0][0] = 15; // 65535 steps
    s.scfsi[0][0] = 2;
    s.scf[0][0][0] = 3;
    crafted::BitWriter w;
    PutSide(w, s);
    bytes = w.Bytes(); // the allocation section only, no sample bytes
    read = bytes.data();
    dec.m_reader.Attach(&read, bytes.data() + bytes.size());
    dec.ReadAllocation();
    for (int part = 0; part < 3; ++part)
        dec.ReadSamples(part);
    EXPECT_EQ(dec.m_reader.m_overrun, 1);
    // Zero bits past the end decode as the lowest value, finite and in range.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(Sample(0, r, 0), Dequantized(0, 65535, 1.0), 4e-7);
}

// The double-precision form of the requantization, which the samples must
// stay within rounding of: ((x 2^-31 + D) C) M, x the sample value's fraction
// bits at the top of a word with the top bit inverted.
float ReferenceSample(uint32_t v, const AllocEntry &e, int scf) {
    const int32_t x = static_cast<int32_t>((v << (32 - e.fractionBits)) ^ 0x80000000u);
    const double f = x * 4.656612873077392578125e-10;
    return static_cast<float>(((f + kQuantizerD[e.quant]) * kQuantizerC[e.quant]) * kScaleFactorMultipliers[scf]);
}

// Two units in the last place of the reference; near zero also the rounding
// of the printed D of the 32767- and 65535-step quantizers (one unit above
// 2^-14 and 2^-15), which the reference carries and the decoder does not.
double Tolerance(float reference, const AllocEntry &e, int scf) {
    const float magnitude = std::fabs(reference);
    const double ulp = std::nextafter(magnitude, 2.0f * magnitude + 1.0f) - magnitude;
    return 2.0 * ulp + std::ldexp(kQuantizerC[e.quant] * kScaleFactorMultipliers[scf], -36);
}

// Digit r of a grouped code, first sample in the lowest digit.
uint32_t Digit(uint32_t code, int steps, int r) {
    for (int i = 0; i < r; ++i)
        code /= static_cast<uint32_t>(steps);
    return code % static_cast<uint32_t>(steps);
}

// Every quantizer class (subbands 0 and 3 of table 0 hold all 17), every
// grouped code and a spread of ungrouped values, at scale factors from the
// largest to the silencing one.
TEST_F(Layer2Unit, EveryQuantizerWithinRoundingOfTheDoublePrecisionForm) {
    for (int sb : {0, 3}) {
        for (int alloc = 1; alloc < 16; ++alloc) {
            for (int scf : {0, 3, 20, 62, 63}) {
                Frame(8, 0, 0);
                const AllocEntry &e = dec.m_allocTable[kAllocValues * sb + alloc];
                SCOPED_TRACE(testing::Message() << "sb " << sb << " steps " << e.steps << " scf " << scf);
                // Each group: three sample values, from one grouped code or three codes.
                std::vector<std::array<uint32_t, 3>> groups;
                if (e.group == 1) {
                    for (uint32_t c = 0; c < (1u << e.bits); ++c)
                        groups.push_back({Digit(c, e.steps, 0), Digit(c, e.steps, 1), Digit(c, e.steps, 2)});
                } else {
                    std::vector<uint32_t> values;
                    const uint32_t top = (1u << e.bits) - 1; // all ones: outside the quantizer
                    for (uint32_t v = 0; v <= top; v += top < 1024 ? 1 : 97)
                        values.push_back(v);
                    for (uint32_t v : {1u, top / 2 - 1, top / 2, top / 2 + 1, top / 2 + 2, top - 1, top})
                        values.push_back(v);
                    while (values.size() % 3 != 0)
                        values.push_back(0);
                    for (size_t i = 0; i < values.size(); i += 3)
                        groups.push_back({values[i], values[i + 1], values[i + 2]});
                }
                SideInfo side;
                side.alloc[sb][0] = alloc;
                side.scfsi[sb][0] = 2;
                side.scf[sb][0][0] = scf;
                crafted::BitWriter w;
                PutSide(w, side);
                for (const auto &g : groups) {
                    if (e.group == 1)
                        w.Put(g[0] + e.steps * (g[1] + e.steps * g[2]), e.bits);
                    else
                        for (uint32_t v : g)
                            w.Put(v, e.bits);
                }
                Attach(w);
                dec.ReadAllocation();
                for (size_t i = 0; i < groups.size(); ++i) {
                    const auto &g = groups[i];
                    dec.ReadSamples(static_cast<int32_t>(i % 3)); // scfsi 2: one scale factor for all parts
                    for (int r = 0; r < 3; ++r) {
                        const float want = ReferenceSample(g[r], e, scf);
                        ASSERT_NEAR(Sample(0, r, sb), want, Tolerance(want, e, scf)) << "value " << g[r];
                    }
                }
                EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
            }
        }
    }
}

// One multiplication per sample rests on D = (2^k - steps + 1) / 2^k for
// every quantizer the tables use; C, D and the width k come from the tables.
TEST(Layer2Quantizers, OffsetOfEveryTableEntryIsAnInteger) {
    std::vector<AllocEntry> entries(kAllocSubbands * kAllocValues);
    for (int table = 0; table < 5; ++table) {
        std::fill(entries.begin(), entries.end(), AllocEntry{});
        const int32_t sblimit = ExpandAllocTable(table, entries.data());
        for (int sb = 0; sb < sblimit; ++sb) {
            const int nbal = entries[kAllocValues * sb].bits;
            for (int a = 1; a < (1 << nbal); ++a) {
                const AllocEntry &e = entries[kAllocValues * sb + a];
                ASSERT_TRUE(e.group == 1 || e.group == 3) << table << " " << sb << " " << a;
                const double d = std::ldexp((1 << e.fractionBits) - e.steps + 1, -e.fractionBits);
                EXPECT_NEAR(kQuantizerD[e.quant], d, std::ldexp(1.0, -36)) << "steps " << e.steps;
                EXPECT_LE(3 * e.bits, 57); // an ungrouped triple is one window read
            }
        }
    }
}

// A grouped entry no ungrouping table covers still ungroups by division.
TEST_F(Layer2Unit, GroupedEntryWithoutTableUngroupsByDivision) {
    Frame(8, 0, 0);
    std::vector<AllocEntry> table(dec.m_allocTable, dec.m_allocTable + kAllocSubbands * kAllocValues);
    table[kAllocValues * 3 + 1] = AllocEntry{3, 6, 1, 0, 2}; // 3 steps in 6-bit codes: no such table entry
    dec.m_allocTable = table.data();
    SideInfo side;
    side.alloc[3][0] = 1;
    side.scfsi[3][0] = 2;
    side.scf[3][0][0] = 3;
    crafted::BitWriter w;
    PutSide(w, side);
    for (uint32_t c = 0; c < 64; ++c)
        w.Put(c, 6);
    Attach(w);
    dec.ReadAllocation();
    for (uint32_t c = 0; c < 64; ++c) {
        dec.ReadSamples(0);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(Sample(0, r, 3), Dequantized(static_cast<int>(Digit(c, 3, r)), 3, 1.0), 2e-7) << c;
    }
    EXPECT_EQ(static_cast<size_t>(dec.m_reader.m_bitCount), w.Bits());
}

// The codes of a group by subband, scaled row by row at each level, bit for
// bit as the value 2v - (steps - 1) times the factor (a zero's sign too);
// digits and offsets over their whole range, runs of 8 subbands without
// codes left out.
TEST(Layer2Scaling, DigitsByLevelMatchTheProduct) {
    std::mt19937 rng(29);
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kVector4, SimdLevel::kAvx2}) {
        if (level > DetectedSimdLevel())
            continue;
        const ScaleDigitsFunction scale = ScaleDigitsFor(level);
        for (int round = 0; round < 200; ++round) {
            uint16_t codes[4 * 32] = {};
            int32_t offsets[32];
            float factors[32];
            const uint32_t runs = rng() % 16; // bit g: subbands 8g to 8g + 7 may have codes
            for (int sb = 0; sb < 32; ++sb) {
                const bool silent = rng() % 5 == 0 || (runs >> (sb / 8) & 1u) == 0;
                offsets[sb] = silent ? 0 : int32_t(rng() % 65536);
                factors[sb] = rng() % 7 == 0 ? 0.0f : std::ldexp(float(rng() % 0xFFFFFF + 1), -int(rng() % 50) - 24);
                for (int r = 0; r < 3; ++r)
                    codes[4 * DigitSlot(sb) + r] = silent ? 0 : uint16_t(rng());
            }
            float out[3 * 32];
            std::memset(out, 0xFF, sizeof out);
            scale(out, codes, offsets, factors);
            for (int r = 0; r < 3; ++r)
                for (int sb = 0; sb < 32; ++sb) {
                    const int32_t value = 2 * int32_t(codes[4 * DigitSlot(sb) + r]) - offsets[sb];
                    const float expected = float(value) * factors[sb];
                    ASSERT_EQ(std::memcmp(&out[32 * r + sb], &expected, 4), 0)
                        << SimdLevelName(level) << " round " << round << " row " << r << " sb " << sb;
                }
        }
    }
}

} // namespace
