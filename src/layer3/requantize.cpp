// Layer III requantization: global gain, scale factors, pre-emphasis,
// subblock gains and the 4/3 power law, band by band.
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"
#include "layer3/requantize_lines.h"
#include "layer3/requantize_tables.h"

const int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

// The table index of every legal field value lies well inside the table;
// clamping only keeps corrupt records from reading outside it.
inline int32_t ClampPow2Index(int64_t index) {
    return index < 0 ? 0 : (index >= kPow2Entries ? kPow2Entries - 1 : static_cast<int32_t>(index));
}

// Lines from the returned one on are 0: the Huffman decoder's zero fill,
// often a quarter of the spectrum or more.
int32_t NonZeroLines(const int32_t *q) {
    int32_t n = 576;
    while (n >= 4 && (q[n - 1] | q[n - 2] | q[n - 3] | q[n - 4]) == 0)
        n -= 4;
    while (n > 0 && q[n - 1] == 0)
        --n;
    return n;
}

// Made on first use, after every table's start-up (some builds make the
// power tables at start-up).
struct SignedPowerTable {
    SignedPowerTable() { MakeSignedPowers(kPow43Table, values); }
    double values[kSmallPowers];
};

// Two scales per store where the vector path has them: a plain loop stored
// one at a time, and the fill was most of RequantizeScales.
inline void FillScales(double *scales, int32_t from, int32_t to, double v) {
    int32_t k = from;
#if defined(__SSE2__) && !defined(MPEGAUDIO_NO_SIMD)
    const __m128d vv = _mm_set1_pd(v);
    for (; k + 2 <= to; k += 2)
        _mm_storeu_pd(scales + k, vv);
#endif
    for (; k < to; ++k)
        scales[k] = v;
}

} // namespace

const double *SignedPowers() {
    static const SignedPowerTable table;
    return table.values;
}

void CLayer3Decoder::RequantizeScales(const GranuleInfo *gi, int32_t ch, double *pairScales) {
    // Requantize's scales, band by band, for every pair of lines.
    const ScaleFactorBandSet &bands = BandsOf(m_header);
    const ScaleFactors &sf = m_scalefac[ch];
    const float *pow2 = kPow2Table;
    const bool isShort = gi->window_switching_flag != 0 && gi->block_type == 2;
    const bool isMixed = isShort && gi->mixed_block_flag != 0;
    const int64_t scaleShift = 1 + static_cast<int64_t>(gi->scalefac_scale);
    const double gain = pow2[ClampPow2Index(static_cast<int64_t>(gi->global_gain) + 302)];
    const int32_t longEnd = isShort ? (isMixed ? ShortBand3Start(bands) : 0) : 576;
    for (int32_t cb = 0; cb < 22 && bands.l[cb] < longEnd; ++cb) {
        const int32_t begin = bands.l[cb];
        const int32_t end = bands.l[cb + 1] < longEnd ? bands.l[cb + 1] : longEnd;
        const int64_t exponent = sf.l[cb] + static_cast<int64_t>(gi->preflag) * kPretab[cb];
        const double v = gain * pow2[ClampPow2Index(2 * (256 - scaleShift * exponent))];
        FillScales(pairScales, begin / 2, end / 2, v);
    }
    if (isShort) {
        for (int32_t cb = isMixed ? 3 : 0; cb < 13; ++cb) {
            const int32_t width = bands.s[cb + 1] - bands.s[cb];
            for (int32_t w = 0; w < 3; ++w) {
                const int32_t begin = 3 * bands.s[cb] + w * width;
                double v = gain * pow2[ClampPow2Index(512 - 8 * static_cast<int64_t>(gi->subblock_gain[w]))];
                v = v * pow2[ClampPow2Index(2 * (256 - scaleShift * sf.s[w][cb]))];
                FillScales(pairScales, begin / 2, (begin + width) / 2, v);
            }
        }
    }
}

int32_t CLayer3Decoder::Requantize(float *xr, const GranuleInfo *gi, int32_t ch) {
    const ScaleFactorBandSet &bands = BandsOf(m_header);
    const ScaleFactors &sf = m_scalefac[ch];
    const float *pow2 = kPow2Table;
    const float *pow43 = kPow43Table;
    const bool isShort = gi->window_switching_flag != 0 && gi->block_type == 2;
    const bool isMixed = isShort && gi->mixed_block_flag != 0;
    const int64_t scaleShift = 1 + static_cast<int64_t>(gi->scalefac_scale);
    const double gain = pow2[ClampPow2Index(static_cast<int64_t>(gi->global_gain) + 302)];
    const double *signed43 = SignedPowers();

    // Lines from nonZero on are requantized to +0.0, as q = 0 gives.
    const int32_t nonZero = NonZeroLines(m_huffLines);
    for (int32_t j = nonZero; j < 576; ++j)
        xr[j] = 0.0f;

    // Long bands cover the whole granule, or a mixed block's lines below
    // short band 3 (8 bands in the MPEG-1 sets, 6 in the others).
    const int32_t longEnd = isShort ? (isMixed ? ShortBand3Start(bands) : 0) : 576;
    const int32_t longStop = longEnd < nonZero ? longEnd : nonZero;
    for (int32_t cb = 0; cb < 22 && bands.l[cb] < longStop; ++cb) {
        const int32_t begin = bands.l[cb];
        const int32_t end = bands.l[cb + 1] < longStop ? bands.l[cb + 1] : longStop;
        const int64_t exponent = sf.l[cb] + static_cast<int64_t>(gi->preflag) * kPretab[cb];
        const double v = gain * pow2[ClampPow2Index(2 * (256 - scaleShift * exponent))];
        ScaleLines(m_huffLines + begin, xr + begin, end - begin, pow43, v, signed43);
    }

    if (isShort) {
        // A mixed block continues with short band 3.
        for (int32_t cb = isMixed ? 3 : 0; cb < 13 && 3 * bands.s[cb] < nonZero; ++cb) {
            const int32_t width = bands.s[cb + 1] - bands.s[cb];
            for (int32_t w = 0; w < 3; ++w) {
                const int32_t begin = 3 * bands.s[cb] + w * width;
                if (begin >= nonZero)
                    break;
                const int32_t count = begin + width < nonZero ? width : nonZero - begin;
                double v = gain * pow2[ClampPow2Index(512 - 8 * static_cast<int64_t>(gi->subblock_gain[w]))];
                v = v * pow2[ClampPow2Index(2 * (256 - scaleShift * sf.s[w][cb]))];
                ScaleLines(m_huffLines + begin, xr + begin, count, pow43, v, signed43);
            }
        }
    }
    return 1;
}
