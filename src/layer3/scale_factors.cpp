// Layer III scale factors (part 2 of each granule and channel).
#include "core/clear_in_pieces.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"

// Unpacks each granule and channel's scale factors from the main-data reservoir into m_scalefac,
// which the stereo step later reads as intensity positions for the second channel.
// ReadScaleFactors looks up two field widths here by scalefac_compress, takes the fields through a
// read-ahead window and then moves the reservoir once. The LSF path computes four widths
// arithmetically, reads a flat list into m_lsfScalefac and spreads it over bands and windows.
// m_scalefac is kept per channel, not per granule, so granule 0 must be read before granule 1 can
// reuse its values.
const int32_t kSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Group k covers long bands kScfsiBands[k] up to but not including kScfsiBands[k + 1], and shares
// one scfsi flag.
const int32_t kScfsiBands[5] = {0, 6, 11, 16, 21};

namespace {

bool IsShort(const GranuleInfo &gi) { return gi.window_switching_flag == 1 && gi.block_type == 2; }

} // namespace

// Through a window over the reservoir, which then moves once by the bits
// taken, as reading them one field at a time would have left it.
void CLayer3Decoder::ReadScaleFactors(int32_t gr, int32_t ch) {
    const GranuleInfo &gi = m_sideInfo.ch[ch].gr[gr];
    // The mask keeps the index inside the 16 columns of kSlen.
    const int32_t compress = gi.scalefac_compress & 15;
    const uint32_t slen1 = static_cast<uint32_t>(kSlen[0][compress]);
    const uint32_t slen2 = static_cast<uint32_t>(kSlen[1][compress]);
    ScaleFactors &sf = m_scalefac[ch];
    CReservoirWindow bits(m_reservoir, 0, 0);
    // Up to 32 bits per refill: at most 24 are taken between two.
    auto take = [&bits](uint32_t width) { return width == 0 ? 0 : static_cast<int32_t>(bits.Take(width)); };

    if (IsShort(gi)) {
        int32_t firstShort = 0;
        if (gi.mixed_block_flag == 1) {
            bits.Refill32();
            for (int32_t b = 0; b < 6; ++b)
                sf.l[b] = take(slen1);
            bits.Refill32();
            for (int32_t b = 6; b < 8; ++b)
                sf.l[b] = take(slen1);
            firstShort = 3;
        }
        for (int32_t b = firstShort; b < 12; ++b) {
            const uint32_t width = b < 6 ? slen1 : slen2;
            // Refills before every second band, counted from the first: two bands of three windows
            // at 4 bits take 24 bits.
            if ((b & 1) == (firstShort & 1))
                bits.Refill32();
            for (int32_t w = 0; w < 3; ++w)
                sf.s[w][b] = take(width);
        }
        // Band 12 has no transmitted value; without this an earlier granule's would remain.
        for (int32_t w = 0; w < 3; ++w)
            sf.s[w][12] = 0;
    } else {
        for (int32_t k = 0; k < 4; ++k) {
            if (gr == 1 && m_sideInfo.ch[ch].scfsi[k] == 1)
                continue; // granule 0's values are reused
            const uint32_t width = k < 2 ? slen1 : slen2;
            bits.Refill32();
            for (int32_t b = kScfsiBands[k]; b < kScfsiBands[k + 1]; ++b)
                sf.l[b] = take(width);
        }
        sf.l[21] = 0;
        sf.l[22] = 0;
    }
    const uint32_t used = bits.Consumed();
    // Reach equals the bits taken, so bytes only loaded ahead cannot raise the overrun error. A
    // long block with compress 15 takes 11 * 4 + 10 * 3 = 74 bits: from a byte boundary the window
    // loads 12 bytes, but Seek tests 10.
    m_reservoir.Seek(static_cast<int32_t>(used), used);
}

void CLayer3Decoder::ReadLsfScaleFactorData(int32_t gr, int32_t ch) {
    GranuleInfo &gi = m_sideInfo.ch[ch].gr[gr];
    const int32_t c = gi.scalefac_compress & 511;
    int32_t kind = 0;
    if (gi.block_type == 2)
        kind = gi.mixed_block_flag == 0 ? 1 : 2;

    int32_t slen[4] = {0, 0, 0, 0};
    int32_t row = 0;
    const int32_t modeExtension = m_pHeader->mode_extension;
    if ((modeExtension == 1 || modeExtension == 3) && ch == 1) {
        // The dropped low bit is the one ProcessStereo uses to choose the intensity step.
        const int32_t i = c >> 1;
        if (i < 180) {
            // Mixed-radix digits: i = 150 gives widths 4, 1, 0.
            slen[0] = i / 36;
            slen[1] = (i % 36) / 6;
            slen[2] = (i % 36) % 6;
            row = 3;
        } else if (i < 244) {
            slen[0] = (i - 180) >> 4;
            slen[1] = ((i - 180) >> 2) & 3;
            slen[2] = (i - 180) & 3;
            row = 4;
        } else if (i < 255) {
            slen[0] = (i - 244) / 3;
            slen[1] = (i - 244) % 3;
            row = 5;
        } else {
            // No decomposition exists for 510/511: read nothing (all widths
            // 0) with the row-3 counts, so the granule stays deterministic.
            row = 3;
        }
        gi.preflag = 0;
    } else {
        // The upper part is two base-5 digits, the low four bits two more widths: c = 237 gives 2,
        // 4, 3, 1.
        if (c < 400) {
            slen[0] = (c >> 4) / 5;
            slen[1] = (c >> 4) % 5;
            slen[2] = (c >> 2) & 3;
            slen[3] = c & 3;
            gi.preflag = 0;
            row = 0;
        } else if (c < 500) {
            const int32_t t = (c - 400) >> 2;
            slen[0] = t / 5;
            slen[1] = t % 5;
            slen[2] = c & 3;
            gi.preflag = 0;
            row = 1;
        } else {
            slen[0] = (c - 500) / 3;
            slen[1] = (c - 500) % 3;
            // LSF side information has no preflag bit; this range of c implies it.
            gi.preflag = 1;
            row = 2;
        }
    }

    // Zero-width fields are not read, yet pos still passes their slots, so these must already hold
    // 0.
    ClearInPieces(m_lsfScalefac);
    const int32_t *counts = kNrOfSfb[row][kind];
    int32_t pos = 0;
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t j = 0; j < counts[k]; ++j, ++pos) {
            if (slen[k] != 0)
                m_lsfScalefac[pos] = static_cast<int32_t>(m_reservoir.ReadBits(static_cast<uint32_t>(slen[k])));
        }
    }
}

void CLayer3Decoder::ReadScaleFactorsLsf(int32_t gr, int32_t ch) {
    ReadLsfScaleFactorData(gr, ch);
    const GranuleInfo &gi = m_sideInfo.ch[ch].gr[gr];
    const int32_t *v = m_lsfScalefac;
    ScaleFactors &sf = m_scalefac[ch];
    if (IsShort(gi)) {
        if (gi.mixed_block_flag == 1) {
            for (int32_t b = 0; b < 6; ++b)
                sf.l[b] = v[b];
            for (int32_t b = 3; b < 12; ++b)
                for (int32_t w = 0; w < 3; ++w)
                    sf.s[w][b] = v[6 + (b - 3) * 3 + w];
        } else {
            for (int32_t b = 0; b < 12; ++b)
                for (int32_t w = 0; w < 3; ++w)
                    sf.s[w][b] = v[b * 3 + w];
        }
        for (int32_t w = 0; w < 3; ++w)
            sf.s[w][12] = 0;
        return;
    }
    for (int32_t b = 0; b < 21; ++b)
        sf.l[b] = v[b];
    sf.l[21] = 0;
    sf.l[22] = 0;
}
