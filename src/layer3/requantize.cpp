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

// The band of every pair of lines, per band set and block kind (long,
// short, mixed), in the order and bounds Requantize takes the bands.
class CPairBands {
public:
    CPairBands() : m_bands() {
        for (int32_t set = 0; set < 9; ++set) {
            const ScaleFactorBandSet &bands = kScaleFactorBands[set];
            for (int32_t kind = 0; kind < 3; ++kind) {
                uint8_t *of = m_bands[set][kind];
                const int32_t longEnd = kind == 0 ? 576 : (kind == 2 ? ShortBand3Start(bands) : 0);
                for (int32_t cb = 0; cb < 22 && bands.l[cb] < longEnd; ++cb) {
                    const int32_t end = bands.l[cb + 1] < longEnd ? bands.l[cb + 1] : longEnd;
                    for (int32_t k = bands.l[cb] / 2; k < end / 2; ++k)
                        of[k] = static_cast<uint8_t>(cb);
                }
                if (kind == 0)
                    continue;
                for (int32_t cb = kind == 2 ? 3 : 0; cb < 13; ++cb) {
                    const int32_t width = bands.s[cb + 1] - bands.s[cb];
                    for (int32_t w = 0; w < 3; ++w) {
                        const int32_t begin = 3 * bands.s[cb] + w * width;
                        for (int32_t k = begin / 2; k < (begin + width) / 2 && k < 288; ++k)
                            of[k] = static_cast<uint8_t>(22 + 3 * cb + w);
                    }
                }
            }
        }
    }
    const uint8_t *Of(int32_t set, int32_t kind) const { return m_bands[set][kind]; }

private:
    uint8_t m_bands[9][3][288];
};

const CPairBands &PairBands() {
    static const CPairBands bands;
    return bands;
}

} // namespace

const double *SignedPowers() {
    static const SignedPowerTable table;
    return table.values;
}

void CLayer3Decoder::RequantizeScales(const GranuleInfo *gi, int32_t ch, LineScales *scales) {
    // Requantize's scales, band by band.
    const ScaleFactorBandSet &bands = BandsOf(m_header);
    const ScaleFactors &sf = m_scalefac[ch];
    const float *pow2 = kPow2Table;
    const bool isShort = gi->window_switching_flag != 0 && gi->block_type == 2;
    const bool isMixed = isShort && gi->mixed_block_flag != 0;
    const int64_t scaleShift = 1 + static_cast<int64_t>(gi->scalefac_scale);
    const double gain = pow2[ClampPow2Index(static_cast<int64_t>(gi->global_gain) + 302)];
    const int32_t longEnd = isShort ? (isMixed ? ShortBand3Start(bands) : 0) : 576;
    for (int32_t cb = 0; cb < 22 && bands.l[cb] < longEnd; ++cb) {
        const int64_t exponent = sf.l[cb] + static_cast<int64_t>(gi->preflag) * kPretab[cb];
        scales->band[cb] = gain * pow2[ClampPow2Index(2 * (256 - scaleShift * exponent))];
    }
    if (isShort) {
        for (int32_t w = 0; w < 3; ++w) {
            const double windowGain =
                gain * pow2[ClampPow2Index(512 - 8 * static_cast<int64_t>(gi->subblock_gain[w]))];
            for (int32_t cb = isMixed ? 3 : 0; cb < 13; ++cb)
                scales->band[22 + 3 * cb + w] = windowGain * pow2[ClampPow2Index(2 * (256 - scaleShift * sf.s[w][cb]))];
        }
    }
    scales->ofPair = PairBands().Of(static_cast<int32_t>(&bands - kScaleFactorBands), isShort ? (isMixed ? 2 : 1) : 0);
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
