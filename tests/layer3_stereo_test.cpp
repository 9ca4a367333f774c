// Layer III stereo processing (middle/side, MPEG-1 and LSF intensity) and
// the reordering of short blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"

namespace {

// Drives the decoder's stereo stage and short-block reordering without a bitstream: the tests
// write header fields, spectral lines and scale factors straight into the decoder, call one step
// and inspect its output rows. Stereo input sits in m_xr and m_scalefac[1], and results are read
// from m_stereoLines. ReferenceStereo computes the same result slowly, by giving all 576 lines an
// intensity position first and applying the matching formula afterwards. Some tests state expected
// values by hand, others compare with that reference bit for bit, up to randomly built granules.
// The Reorder tests feed lines whose value is their own index, so an output value names its
// source.
const double kPi = 3.14159265358979;
// Kept as float because the middle/side checks compare exactly; a double factor would round
// differently and break equality.
const float kMs = 0.70710677f;
// Index into kScaleFactorBands, formed as ID * 3 + sampling_frequency. Set 3 is therefore ID 1
// with frequency 0, and sets 0 to 2 have ID 0, which the code below treats as LSF.
const int kSetMpeg1_44 = 3;
const int kSetLsf_22 = 0;

// All fields start at zero, so a long block also has scalefac_compress 0, which selects the
// 0.8408964 base for LSF intensity. A mixed block is a short block (type 2) with one more flag, so
// code must test that flag before it treats type 2 as purely short.
GranuleInfo Block(int kind) { // 0 long, 1 short, 2 mixed
    GranuleInfo gi = {};
    if (kind > 0) {
        gi.window_switching_flag = 1;
        gi.block_type = 2;
        gi.mixed_block_flag = kind == 2 ? 1 : 0;
    }
    return gi;
}

// The per-line formulation with position arrays, as the reference. Positions
// a scale factor cannot legally carry (MPEG-1 above 6, LSF above 31) count as
// "no intensity", like 7.
void ReferenceStereo(const CLayer3Decoder &d, const GranuleInfo &gi, const GranuleInfo &giRight, float out[2][576]) {
    const FrameHeader &h = d.m_header;
    // Both extension bits count only when mode is 1; for other modes they are ignored even if set.
    // Extension 3 turns on both tools, and intensity then wins on the lines it covers.
    const bool ms = h.mode == 1 && (h.mode_extension & 2);
    const bool intensity = h.mode == 1 && (h.mode_extension & 1);
    const bool lsf = h.ID == 0;
    // The low bit of the right channel's scalefac_compress picks the base of the LSF factors; the
    // left granule's value plays no part.
    const double io = (giRight.scalefac_compress & 1) ? 0.70710677f : 0.8408964f;
    const ScaleFactorBandSet &bands = kScaleFactorBands[h.ID * 3 + h.sampling_frequency];
    const ScaleFactors &sf = d.m_scalefac[1];
    const float *right = d.m_xr[1];
    // Position 7 stands for no intensity, so a line that no step below touches falls through to
    // middle/side or plain copying.
    std::vector<int> pos(576, 7);
    auto set = [&](int i, int32_t scalefactor) {
        // The value is cut to 16 bits before the range test. 70000 becomes 4464 and is turned into
        // 7, while 65536 + 3 becomes 3 and is used as a real position.
        const int p = static_cast<int16_t>(scalefactor);
        pos[i] = (p < 0 || p > (lsf ? 31 : 6)) ? 7 : p;
    };
    // Sets positions for the short bands from `lowest` up, separately per window, and returns the
    // highest first-coded band of the three windows. A return value equal to `lowest` means that
    // no window has a non-zero right line in those bands.
    auto shortWindows = [&](int lowest) {
        int maxSfb = 0;
        for (int j = 0; j < 3; ++j) {
            int sfbcnt = lowest - 1;
            // Searches from the top band down and stops once sfbcnt leaves its start value, so
            // sfbcnt ends as the highest band with a non-zero line, or lowest - 1 when there is
            // none.
            for (int sfb = 12; sfb >= lowest && sfbcnt == lowest - 1; --sfb) {
                const int lines = bands.s[sfb + 1] - bands.s[sfb];
                for (int i = 3 * bands.s[sfb] + (j + 1) * lines - 1, n = 0; n < lines; --i, ++n)
                    if (right[i] != 0.0f) {
                        sfbcnt = sfb;
                        break;
                    }
            }
            const int sfb = sfbcnt + 1;
            maxSfb = std::max(maxSfb, sfb);
            // Band 12 is left out because its own scale factor is not used; it takes its position
            // from band 11 below.
            for (int b = sfb; b < 12; ++b) {
                const int w = bands.s[b + 1] - bands.s[b];
                for (int i = 0; i < w; ++i)
                    set(3 * bands.s[b] + j * w + i, sf.s[j][b]);
            }
            // This has to follow the loop above, since it reads the position just given to the
            // first line of band 11. If band 11 was not coded, that line still holds 7 and band 12
            // stays uncoded too.
            const int w11 = bands.s[12] - bands.s[11], w12 = bands.s[13] - bands.s[12];
            for (int i = 0; i < w12; ++i)
                pos[3 * bands.s[12] + j * w12 + i] = pos[3 * bands.s[11] + j * w11];
        }
        return maxSfb;
    };
    if (d.m_channels == 2 && intensity) {
        if (gi.window_switching_flag && gi.block_type == 2 && gi.mixed_block_flag) {
            // The short part starts at band 3 in a mixed block. The long bands below it are
            // considered only if all three windows were empty there; one non-zero short line
            // raises the result above 3 and leaves the long part uncoded.
            if (shortWindows(3) <= 3) {
                // Starting at -1 makes an all-zero right channel give band 0 as the first coded
                // band. The pure long case further down starts at 0 instead and thereby leaves
                // band 0 out.
                int sb = -1;
                for (int i = 53; i >= 0 && sb < 0; --i)
                    if (right[i] != 0.0f)
                        sb = i;
                int sfb = 0;
                while (bands.l[sfb] <= sb)
                    ++sfb;
                for (int b = sfb; bands.l[b + 1] <= 36; ++b)
                    for (int i = bands.l[b]; i < bands.l[b + 1]; ++i)
                        set(i, sf.l[b]);
            }
        } else if (gi.window_switching_flag && gi.block_type == 2) {
            shortWindows(0);
        } else {
            int sb = 0;
            for (int i = 575; i >= 0; --i)
                if (right[i] != 0.0f) {
                    sb = i;
                    break;
                }
            int sfb = 0;
            while (sfb < 22 && bands.l[sfb] <= sb)
                ++sfb;
            for (int b = sfb; b < 21; ++b)
                for (int i = bands.l[b]; i < bands.l[b + 1]; ++i)
                    set(i, sf.l[b]);
            // Band 21 copies the position of band 20. When sfb is 21, band 20 was skipped above
            // and still holds 7, so the copy leaves band 21 uncoded as well.
            if (sfb <= 21)
                for (int i = bands.l[21]; i < 576; ++i)
                    pos[i] = pos[bands.l[20]];
        }
    }
    // The right row must be zero for mono, because the branch below fills just the left one.
    std::memset(out, 0, 2 * 576 * sizeof(float));
    if (d.m_channels != 2) {
        std::memcpy(out[0], d.m_xr[0], 576 * sizeof(float));
        return;
    }
    for (int i = 0; i < 576; ++i) {
        const double m = d.m_xr[0][i];
        const int p = pos[i];
        if (p == 7) {
            // Middle/side in single precision: sum, then product.
            const float middle = d.m_xr[0][i], side = d.m_xr[1][i];
            out[0][i] = ms ? (middle + side) * kMs : middle;
            out[1][i] = ms ? (middle - side) * kMs : side;
        } else if (lsf) {
            // One side keeps factor 1 and the other is attenuated: odd positions lower the left by
            // io to the power (p + 1) / 2, even ones lower the right by io to the power p / 2.
            // Position 3 gives left io squared, position 4 gives right io squared, and position 0
            // leaves both at 1.
            double kl = 1.0, kr = 1.0;
            if (p & 1)
                kl = static_cast<float>(std::pow(io, (p + 1) / 2));
            else if (p)
                kr = static_cast<float>(std::pow(io, p / 2));
            out[0][i] = static_cast<float>(m * kl);
            out[1][i] = static_cast<float>(m * kr);
        } else {
            // The ratio r splits M into r / (1 + r) and 1 / (1 + r). Position 0 gives 0 and M,
            // position 3 gives r = 1 and two halves, and position 6 gives a huge but finite r, so
            // nearly all of M goes left. Position 9 would make 1 + r vanish, which is why
            // positions above 6 are filtered out beforehand.
            const double r = static_cast<float>(std::tan(p * kPi / 12));
            out[0][i] = static_cast<float>(m * r / (1 + r));
            out[1][i] = static_cast<float>(m / (1 + r));
        }
    }
}

// Fixture holding one decoder whose fields the tests overwrite between runs. It starts with two
// channels, MPEG-1 and intensity without middle/side, so a test that doesn't call SetMode runs
// with that setup.
class Stereo : public ::testing::Test {
protected:
    Stereo() : m_decoder(&m_error) {
        m_decoder.m_channels = 2;
        SetMode(kSetMpeg1_44, 1, 1);
    }
    void SetMode(int set, int32_t mode, int32_t modeExtension) {
        // Reverses the table index: set 3 becomes ID 1 and frequency 0, set 5 becomes ID 1 and
        // frequency 2.
        m_decoder.m_header.ID = set / 3;
        m_decoder.m_header.sampling_frequency = set % 3;
        m_decoder.m_header.mode = mode;
        m_decoder.m_header.mode_extension = modeExtension;
    }
    // Both rows filled with distinct non-zero values.
    void FillRows() {
        for (int i = 0; i < 576; ++i) {
            m_decoder.m_xr[0][i] = 1.0f + 0.01f * i;
            m_decoder.m_xr[1][i] = -0.5f + 0.003f * i;
        }
    }
    // Right channel zero from line `from` on.
    void ClearRightFrom(int from) {
        // From 0 clears the whole row, from 576 clears nothing.
        for (int i = from; i < 576; ++i)
            m_decoder.m_xr[1][i] = 0.0f;
    }
    void Run(const GranuleInfo &gi, const GranuleInfo &giRight) { m_decoder.ProcessStereo(&gi, &giRight); }
    float L(int i) const { return m_decoder.m_stereoLines[0][i]; }
    float R(int i) const { return m_decoder.m_stereoLines[1][i]; }
    // M and S read the input rows after Run, so the comparisons rely on ProcessStereo leaving m_xr
    // unchanged.
    float M(int i) const { return m_decoder.m_xr[0][i]; }
    float S(int i) const { return m_decoder.m_xr[1][i]; }
    bool IsMs(int i) const {
        // Exact equality holds only for the same order of operations in single precision: first
        // the sum or difference, then the product.
        return L(i) == (M(i) + S(i)) * kMs && R(i) == (M(i) - S(i)) * kMs;
    }
    bool IsPlain(int i) const { return L(i) == M(i) && R(i) == S(i); }
    void ExpectMatchesReference(const GranuleInfo &gi, const GranuleInfo &giRight, const char *what) {
        float expected[2][576];
        // The reference reads the decoder's current header, lines and scale factors, so these must
        // be set up completely before the call.
        ReferenceStereo(m_decoder, gi, giRight, expected);
        Run(gi, giRight);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 576; ++i) {
                // Checked apart from equality, because two equal infinities would pass the
                // comparison below.
                ASSERT_TRUE(std::isfinite(m_decoder.m_stereoLines[ch][i])) << what << " ch " << ch << " line " << i;
                ASSERT_EQ(m_decoder.m_stereoLines[ch][i], expected[ch][i]) << what << " ch " << ch << " line " << i;
            }
    }

    // Must stay declared before m_decoder: members are initialised in declaration order, and the
    // decoder's constructor receives this address.
    int32_t m_error = 0;
    WithFrameBuffers<CLayer3Decoder> m_decoder;
};

TEST_F(Stereo, ModesWithoutIntensity) {
    const struct {
        int32_t channels, mode, modeExtension;
        // True only for mode 1 with extension bit 2. The row with mode 0 and extension 3 shows
        // that set bits have no effect outside mode 1.
        bool ms;
    } cases[] = {{2, 1, 2, true}, {2, 1, 0, false}, {2, 0, 3, false}, {2, 2, 2, false}, {2, 0, 0, false}};
    FillRows();
    for (const auto &c : cases) {
        SetMode(kSetMpeg1_44, c.mode, c.modeExtension);
        m_decoder.m_channels = c.channels;
        Run(Block(0), Block(0));
        for (int i = 0; i < 576; ++i)
            ASSERT_TRUE(c.ms ? IsMs(i) : IsPlain(i)) << "mode " << c.mode << "/" << c.modeExtension << " line " << i;
    }
    // A line with S = 0 under MS gives left = right.
    SetMode(kSetMpeg1_44, 1, 2);
    m_decoder.m_xr[1][5] = 0.0f;
    Run(Block(0), Block(0));
    EXPECT_EQ(L(5), R(5));
}

// The decoder's in-place form gives ProcessStereo's left and right, bit for
// bit, for rows that end anywhere (zero beyond `lines` in both).
TEST_F(Stereo, MidSideInPlaceMatchesProcessStereo) {
    SetMode(kSetMpeg1_44, 1, 2);
    // Covers an empty and a full row as well as counts such as 6 and 301 that are not multiples of
    // four.
    for (int lines : {0, 4, 6, 100, 301, 572, 576}) {
        FillRows();
        ClearRightFrom(lines);
        for (int i = lines; i < 576; ++i)
            m_decoder.m_xr[0][i] = 0.0f;
        // Copies are taken before the in-place call overwrites its arguments, so both forms start
        // from the same input.
        float mid[576], side[576];
        std::memcpy(mid, m_decoder.m_xr[0], sizeof(mid));
        std::memcpy(side, m_decoder.m_xr[1], sizeof(side));
        Run(Block(0), Block(0));
        CLayer3Decoder::MidSideInPlace(mid, side, lines);
        // memcmp also tells +0.0 from -0.0, which a float comparison would not, and it covers the
        // zero tail beyond `lines`.
        ASSERT_EQ(0, std::memcmp(mid, m_decoder.m_stereoLines[0], sizeof(mid))) << lines;
        ASSERT_EQ(0, std::memcmp(side, m_decoder.m_stereoLines[1], sizeof(side))) << lines;
    }
}

TEST_F(Stereo, MonoCopiesChannelZero) {
    FillRows();
    m_decoder.m_channels = 1;
    // Stale values in the right output row make the zero check below meaningful: a row left
    // unwritten would still hold 9.
    for (float &v : m_decoder.m_stereoLines[1])
        v = 9.0f;
    SetMode(kSetMpeg1_44, 3, 0);
    Run(Block(0), Block(0));
    for (int i = 0; i < 576; ++i) {
        ASSERT_EQ(L(i), M(i));
        ASSERT_EQ(R(i), 0.0f);
    }
}

TEST_F(Stereo, Mpeg1LongBlockIntensityStartsAboveLastRightLine) {
    const ScaleFactorBandSet &bands = kScaleFactorBands[kSetMpeg1_44];
    // Last non-zero right line, and the first intensity-coded band.
    const struct {
        int lastRight;
        int firstBand;
    } cases[] = {{100, 14}, {-1, 1}, {0, 1}, {109, 14}, {110, 15}, {341, 20}, {342, 22}, {420, 22}, {575, 22}};
    // Extension 3 adds middle/side, which must then apply to the bands below the first coded one,
    // while 1 leaves them plain.
    for (int32_t modeExtension : {1, 3}) {
        for (const auto &c : cases) {
            SetMode(kSetMpeg1_44, 1, modeExtension);
            FillRows();
            ClearRightFrom(c.lastRight + 1);
            for (int b = 0; b < 23; ++b)
                m_decoder.m_scalefac[1].l[b] = 3; // left = right = M / 2
            Run(Block(0), Block(0));
            const int firstLine = c.firstBand < 22 ? bands.l[c.firstBand] : 576;
            for (int i = 0; i < 576; ++i) {
                if (i >= firstLine) {
                    ASSERT_FLOAT_EQ(L(i), M(i) / 2) << c.lastRight << " line " << i;
                    ASSERT_FLOAT_EQ(R(i), M(i) / 2) << c.lastRight << " line " << i;
                } else {
                    ASSERT_TRUE(modeExtension == 3 ? IsMs(i) : IsPlain(i)) << c.lastRight << " line " << i;
                }
            }
        }
    }
}

TEST_F(Stereo, Mpeg1IntensityPositions) {
    // Position: left and right as fractions of M; positions 7..15 are not
    // intensity coded (and 9 would divide by zero).
    const struct {
        int32_t position;
        double left, right;
        bool intensity;
    } cases[] = {{0, 0.0, 1.0, true},
                 {1, 0.2113249, 0.7886751, true},
                 {3, 0.5, 0.5, true},
                 {5, 0.7886751, 0.2113249, true},
                 {6, 1.0, 0.0, true},
                 {7, 0, 0, false},
                 {9, 0, 0, false},
                 {15, 0, 0, false}};
    for (const auto &c : cases) {
        FillRows();
        ClearRightFrom(0);
        for (int b = 0; b < 23; ++b)
            m_decoder.m_scalefac[1].l[b] = c.position;
        Run(Block(0), Block(0));
        for (int i = 4; i < 576; ++i) {
            ASSERT_TRUE(std::isfinite(L(i)) && std::isfinite(R(i))) << c.position;
            if (c.intensity) {
                // The tolerance scales with M, which runs from about 1 to 6.75 over the row.
                ASSERT_NEAR(L(i), M(i) * c.left, 1e-6 * M(i)) << c.position << " line " << i;
                ASSERT_NEAR(R(i), M(i) * c.right, 1e-6 * M(i)) << c.position << " line " << i;
            } else {
                ASSERT_TRUE(IsPlain(i)) << c.position << " line " << i;
            }
        }
    }
}

TEST_F(Stereo, LsfIntensityFactors) {
    // Factors (k_l, k_r) by intensity_scale and position.
    const double q = 0.8408964f, h = 0.70710677f;
    const struct {
        int32_t scalefacCompress, position;
        double kl, kr;
    } cases[] = {{0, 0, 1, 1},           {0, 1, q, 1},          {0, 2, 1, q},           {0, 4, 1, q * q},
                 {0, 3, q * q, 1},       {1, 1, h, 1},          {1, 2, 1, h},           {1, 6, 1, h * h * h},
                 {1, 31, std::pow(h, 16), 1}, {0, 30, 1, std::pow(q, 15)}};
    for (const auto &c : cases) {
        SetMode(kSetLsf_22, 1, 1);
        FillRows();
        ClearRightFrom(0);
        for (int b = 0; b < 23; ++b)
            m_decoder.m_scalefac[1].l[b] = c.position;
        GranuleInfo giRight = Block(0);
        giRight.scalefac_compress = c.scalefacCompress;
        Run(Block(0), giRight);
        for (int i = 6; i < 576; ++i) {
            ASSERT_FLOAT_EQ(L(i), static_cast<float>(M(i) * c.kl)) << c.position << " line " << i;
            ASSERT_FLOAT_EQ(R(i), static_cast<float>(M(i) * c.kr)) << c.position << " line " << i;
        }
        float kl = 0, kr = 0;
        // Also calls the factor computation directly, with the same base that the low bit of
        // scalefac_compress selects, so a wrong factor can be told from a wrongly chosen band.
        m_decoder.ComputeLsfIntensityRatio(c.position, c.scalefacCompress & 1 ? 0.70710677f : 0.8408964f, 0, &kl, &kr);
        EXPECT_FLOAT_EQ(kl, static_cast<float>(c.kl));
        EXPECT_FLOAT_EQ(kr, static_cast<float>(c.kr));
    }
}

TEST_F(Stereo, PositionsOutsideTheLegalRangeStayFinite) {
    // Position 7 marks "no intensity"; the others cannot come from a
    // bitstream scale factor and are treated alike.
    for (int set : {kSetLsf_22, kSetMpeg1_44})
        for (int32_t position : {7, 8, 9, 12, 15, 32, 40, -3, 70000, 65536 + 3}) {
            SetMode(set, 1, 3);
            FillRows();
            ClearRightFrom(0);
            for (int b = 0; b < 23; ++b)
                m_decoder.m_scalefac[1].l[b] = position;
            ExpectMatchesReference(Block(0), Block(0), "range");
        }
}

TEST_F(Stereo, LongBand21TakesBand20Position) {
    const ScaleFactorBandSet &bands = kScaleFactorBands[kSetMpeg1_44];
    // Last right line in band 19: band 20 carries position 0, band 21 copies
    // it. In band 20: neither. In band 21: band 21 keeps no intensity.
    const struct {
        int lastRight;
        bool band21;
    } cases[] = {{bands.l[19], true}, {bands.l[20], false}, {bands.l[21] + 5, false}};
    for (const auto &c : cases) {
        SetMode(kSetMpeg1_44, 1, 1);
        FillRows();
        ClearRightFrom(c.lastRight + 1);
        std::memset(m_decoder.m_scalefac, 0, sizeof(m_decoder.m_scalefac));
        m_decoder.m_scalefac[1].l[20] = 0;
        // Using this 6 would send M to the left, whereas the copied position 0 gives left 0 and
        // right M, so the two sources can't be confused.
        m_decoder.m_scalefac[1].l[21] = 6; // not a position of its own
        Run(Block(0), Block(0));
        for (int i = bands.l[21]; i < 576; ++i) {
            if (c.band21) {
                ASSERT_EQ(L(i), 0.0f) << i;
                ASSERT_EQ(R(i), M(i)) << i;
            } else {
                ASSERT_TRUE(IsPlain(i)) << i;
            }
        }
        ExpectMatchesReference(Block(0), Block(0), "band 21");
    }
}

TEST_F(Stereo, ShortBlockIntensityPerWindow) {
    const ScaleFactorBandSet &bands = kScaleFactorBands[kSetMpeg1_44];
    // Highest short band with a non-zero right line in windows 0, 1, 2
    // (-1: none); bands above it are intensity coded, and band 12 follows
    // band 11 of its window (none when band 11 itself is not coded).
    const int highest[3] = {4, 11, -1};
    SetMode(kSetMpeg1_44, 1, 1);
    FillRows();
    for (int j = 0; j < 3; ++j)
        for (int b = highest[j] + 1; b < 13; ++b) {
            const int w = bands.s[b + 1] - bands.s[b];
            for (int f = 0; f < w; ++f)
                m_decoder.m_xr[1][3 * bands.s[b] + j * w + f] = 0.0f;
        }
    for (int j = 0; j < 3; ++j)
        for (int b = 0; b < 13; ++b)
            m_decoder.m_scalefac[1].s[j][b] = b < 12 ? (b + j) % 7 : 6;
    Run(Block(1), Block(1));
    for (int j = 0; j < 3; ++j)
        for (int b = 0; b < 13; ++b) {
            const int w = bands.s[b + 1] - bands.s[b];
            // Band 12 is expected at the position of band 11. In window 0 that is 11 % 7 = 4, not
            // the 6 stored for band 12 itself.
            const int position = b < 12 ? (b + j) % 7 : (11 + j) % 7;
            const double r = std::tan(position * kPi / 12);
            for (int f = 0; f < w; ++f) {
                const int i = 3 * bands.s[b] + j * w + f;
                // Band 12 depends on band 11 being coded, not on its own lines: in window 1 band
                // 12 is all zero, yet it stays plain because band 11 holds non-zero lines.
                const bool coded = b < 12 ? b > highest[j] : highest[j] < 11;
                if (coded) {
                    ASSERT_NEAR(L(i), M(i) * r / (1 + r), 1e-6 * M(i)) << "window " << j << " band " << b;
                    ASSERT_NEAR(R(i), M(i) / (1 + r), 1e-6 * M(i)) << "window " << j << " band " << b;
                } else {
                    ASSERT_TRUE(IsPlain(i)) << "window " << j << " band " << b;
                }
            }
        }
    ExpectMatchesReference(Block(1), Block(1), "short");
}

TEST_F(Stereo, MixedBlockLongPartOnlyWithoutShortRightLines) {
    // Right channel non-zero only at one line below 36 (or nowhere): the
    // long bands above it are intensity coded; any non-zero short line keeps
    // every long band out.
    const struct {
        int set;
        int lastRight;       // -1: right channel all zero
        int shortLine;       // a non-zero line from 36 on, or 0 for none
        int firstLongBand;   // first intensity-coded long band, -1 for none
        int longBands;       // long bands of the first 36 lines
    } cases[] = {{kSetMpeg1_44, 20, 0, 6, 8}, {kSetLsf_22, 20, 0, 4, 6},  {kSetMpeg1_44, -1, 0, 0, 8},
                 {kSetLsf_22, -1, 0, 0, 6},   {kSetMpeg1_44, 35, 0, -1, 8}, {kSetMpeg1_44, 3, 40, -1, 8},
                 {kSetLsf_22, 3, 500, -1, 6}};
    for (const auto &c : cases) {
        SetMode(c.set, 1, 1);
        const ScaleFactorBandSet &bands = kScaleFactorBands[c.set];
        FillRows();
        ClearRightFrom(c.lastRight + 1);
        if (c.shortLine)
            m_decoder.m_xr[1][c.shortLine] = 1.0f;
        for (int b = 0; b < 23; ++b)
            m_decoder.m_scalefac[1].l[b] = 0; // left = 0, right = M
        for (int j = 0; j < 3; ++j)
            for (int b = 0; b < 13; ++b)
                m_decoder.m_scalefac[1].s[j][b] = 7;
        Run(Block(2), Block(2));
        for (int i = 0; i < 36; ++i) {
            int band = 0;
            while (bands.l[band + 1] <= i)
                ++band;
            if (c.firstLongBand >= 0 && band >= c.firstLongBand) {
                // Position 0 means different things: MPEG-1 sends all of M to the right, LSF gives
                // M to both sides.
                ASSERT_EQ(L(i), c.set < 3 ? M(i) : 0.0f) << "set " << c.set << " line " << i;
                ASSERT_EQ(R(i), M(i)) << "set " << c.set << " line " << i;
            } else {
                ASSERT_TRUE(IsPlain(i)) << "set " << c.set << " line " << i;
            }
        }
        // Confirms that the long bands end exactly where the short part begins, which the limit of
        // 36 in the reference loop relies on.
        ASSERT_EQ(bands.l[c.longBands], 36);
        ExpectMatchesReference(Block(2), Block(2), "mixed");
    }
}

TEST_F(Stereo, MatchesPerLineReferenceForRandomGranules) {
    // The fixed seed makes a failing round repeatable in the same build.
    std::mt19937 rng(11);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 400; ++round) {
        const int set = pick(6);
        // Mode 1 is drawn in at least three of four rounds, since the other modes skip both stereo
        // tools.
        SetMode(set, pick(4) ? 1 : pick(3), pick(4));
        m_decoder.m_channels = pick(8) ? 2 : 1;
        const ScaleFactorBandSet &bands = kScaleFactorBands[set];
        const GranuleInfo gi = Block(pick(3));
        GranuleInfo giRight = gi;
        giRight.scalefac_compress = pick(512);
        for (int i = 0; i < 576; ++i) {
            m_decoder.m_xr[0][i] = static_cast<float>(pick(2001) - 1000) / 7.0f;
            m_decoder.m_xr[1][i] = static_cast<float>(pick(2001) - 1000) / 3.0f;
        }
        // Zero the right channel above a random long line, or above a
        // random short band per window.
        if (gi.block_type != 2) {
            // The range 0 to 576 includes both extremes, a right channel cleared completely and
            // one left as drawn.
            ClearRightFrom(pick(577));
        } else {
            for (int j = 0; j < 3; ++j) {
                // Ranges from -1, where the whole window is cleared, to 12, where nothing is.
                const int top = pick(14) - 1;
                for (int b = top + 1; b < 13; ++b) {
                    const int w = bands.s[b + 1] - bands.s[b];
                    for (int f = 0; f < w; ++f)
                        m_decoder.m_xr[1][3 * bands.s[b] + j * w + f] = 0.0f;
                }
            }
            if (pick(2))
                ClearRightFrom(36 + pick(2) * pick(20));
        }
        // LSF draws 0 to 31, all inside its range. MPEG-1 draws 0 to 15, so positions 7 to 15,
        // which must act as uncoded, turn up regularly.
        const int maxValue = set < 3 ? 32 : 16;
        for (int b = 0; b < 23; ++b)
            m_decoder.m_scalefac[1].l[b] = pick(maxValue);
        for (int j = 0; j < 3; ++j)
            for (int b = 0; b < 13; ++b)
                m_decoder.m_scalefac[1].s[j][b] = b == 12 ? 0 : pick(maxValue);
        ExpectMatchesReference(gi, giRight, "random");
        // A failed ASSERT inside the helper returns from the helper alone, so the loop has to
        // check for it to stop and report the round.
        if (HasFatalFailure())
            FAIL() << "round " << round;
    }
}

// Fixture whose input lines hold their own index, a value float stores exactly, so comparing
// output values checks the permutation itself.
class Reorder : public ::testing::Test {
protected:
    Reorder() : m_decoder(&m_error) {
        for (int i = 0; i < 576; ++i)
            m_lines[i] = static_cast<float>(i);
    }
    int32_t m_error = 0;
    WithFrameBuffers<CLayer3Decoder> m_decoder;
    float m_lines[576];
};

TEST_F(Reorder, LongBlocksAreCopied) {
    // These are the block types other than 2; even with window switching on, types 1 and 3 keep
    // their order.
    for (int32_t blockType : {0, 1, 3}) {
        GranuleInfo gi = Block(0);
        gi.window_switching_flag = blockType != 0;
        gi.block_type = blockType;
        m_decoder.Reorder(m_lines, &gi);
        ASSERT_EQ(std::memcmp(m_decoder.m_reordered, m_lines, sizeof(m_lines)), 0) << blockType;
    }
}

TEST_F(Reorder, ShortBand0At44k) {
    m_decoder.m_header.ID = 1;
    m_decoder.m_header.sampling_frequency = 0;
    const GranuleInfo gi = Block(1);
    m_decoder.Reorder(m_lines, &gi);
    const int positions[12] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
    for (int line = 0; line < 12; ++line)
        EXPECT_EQ(m_decoder.m_reordered[positions[line]], static_cast<float>(line));
}

TEST_F(Reorder, WindowsInterleavedPerFrequency) {
    // Subband k holds, at position 3m + j, line 6k + m of window j (counting
    // the 192 lines of one window); a mixed block keeps lines 0..35.
    for (int set = 0; set < 6; ++set)
        for (int kind : {1, 2}) {
            m_decoder.m_header.ID = set / 3;
            m_decoder.m_header.sampling_frequency = set % 3;
            const ScaleFactorBandSet &bands = kScaleFactorBands[set];
            const GranuleInfo gi = Block(kind);
            // No input line has the value -1, so an output position that was not written is
            // noticed.
            for (float &v : m_decoder.m_buffers.reordered)
                v = -1.0f;
            m_decoder.Reorder(m_lines, &gi);
            for (int j = 0; j < 3; ++j)
                for (int n = kind == 2 ? 12 : 0; n < 192; ++n) {
                    int b = 0;
                    while (bands.s[b + 1] <= n)
                        ++b;
                    const int w = bands.s[b + 1] - bands.s[b];
                    const float source = m_lines[3 * bands.s[b] + j * w + (n - bands.s[b])];
                    ASSERT_EQ(m_decoder.m_reordered[18 * (n / 6) + 3 * (n % 6) + j], source)
                        << "set " << set << " window " << j << " line " << n;
                }
            if (kind == 2) {
                ASSERT_EQ(std::memcmp(m_decoder.m_reordered, m_lines, 36 * sizeof(float)), 0);
            }
        }
}

} // namespace
