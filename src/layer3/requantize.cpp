// Layer III requantization: global gain, scale factors, pre-emphasis,
// subblock gains and the 4/3 power law, band by band.
#include <cmath>

#include "api/memory.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"

const int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

const int32_t kPow2Entries = 768;
const int32_t kPow43Entries = 8192;

// The table index of every legal field value lies well inside the table;
// clamping only keeps corrupt records from reading outside it.
inline int32_t ClampPow2Index(int64_t index) {
    return index < 0 ? 0 : (index >= kPow2Entries ? kPow2Entries - 1 : static_cast<int32_t>(index));
}

// Magnitudes beyond the table (big values with many linbits) are rare
// enough to compute directly.
inline double Pow43(const float *table, uint32_t magnitude) {
    if (magnitude < static_cast<uint32_t>(kPow43Entries))
        return table[magnitude];
    return std::pow(static_cast<double>(magnitude), 4.0 / 3.0);
}

inline void ScaleLines(const int32_t *q, float *xr, int32_t count, const float *pow43, double v) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t value = q[j];
        // Unsigned negation: no overflow for any int32 input.
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        const float r = static_cast<float>(Pow43(pow43, magnitude) * v);
        xr[j] = value < 0 ? -r : r;
    }
}

} // namespace

void CLayer3Decoder::BuildPow2Table() {
    float *table = static_cast<float *>(AllocateMemory(kPow2Entries * sizeof(float)));
    m_pPow2Table = table;
    for (int32_t k = 0; k < kPow2Entries; ++k)
        table[k] = static_cast<float>(std::pow(2.0, (k - 512) * 0.25));
}

void CLayer3Decoder::BuildPow43Table() {
    float *table = static_cast<float *>(AllocateMemory(kPow43Entries * sizeof(float)));
    m_pPow43Table = table;
    table[0] = 0.0f;
    for (int32_t n = 1; n < kPow43Entries; ++n)
        table[n] = static_cast<float>(std::pow(static_cast<double>(n), 4.0 / 3.0));
}

int32_t CLayer3Decoder::Requantize(float *xr, const GranuleInfo *gi, int32_t ch) {
    try {
        if (m_pPow2Table == nullptr)
            BuildPow2Table();
        if (m_pPow43Table == nullptr)
            BuildPow43Table();
    } catch (CMemEx *) {
        return 0;
    }

    const ScaleFactorBandSet &bands = kScaleFactorBands[m_header.ID * 3 + m_header.sampling_frequency];
    const ScaleFactors &sf = m_scalefac[ch];
    const float *pow2 = m_pPow2Table;
    const float *pow43 = m_pPow43Table;
    const bool isShort = gi->window_switching_flag != 0 && gi->block_type == 2;
    const bool isMixed = isShort && gi->mixed_block_flag != 0;
    const int64_t scaleShift = 1 + static_cast<int64_t>(gi->scalefac_scale);
    const double gain = pow2[ClampPow2Index(static_cast<int64_t>(gi->global_gain) + 302)];

    // Long bands cover the whole granule, or the first two subbands of a
    // mixed block (8 bands in the MPEG-1 sets, 6 in the LSF sets).
    const int32_t longEnd = isShort ? (isMixed ? 36 : 0) : 576;
    for (int32_t cb = 0; cb < 22 && bands.l[cb] < longEnd; ++cb) {
        const int32_t begin = bands.l[cb];
        const int32_t end = bands.l[cb + 1] < longEnd ? bands.l[cb + 1] : longEnd;
        const int64_t exponent = sf.l[cb] + static_cast<int64_t>(gi->preflag) * kPretab[cb];
        const double v = gain * pow2[ClampPow2Index(2 * (256 - scaleShift * exponent))];
        ScaleLines(m_huffLines + begin, xr + begin, end - begin, pow43, v);
    }

    if (isShort) {
        // A mixed block continues with short band 3, whose first line is 36.
        for (int32_t cb = isMixed ? 3 : 0; cb < 13; ++cb) {
            const int32_t width = bands.s[cb + 1] - bands.s[cb];
            for (int32_t w = 0; w < 3; ++w) {
                const int32_t begin = 3 * bands.s[cb] + w * width;
                double v = gain * pow2[ClampPow2Index(512 - 8 * static_cast<int64_t>(gi->subblock_gain[w]))];
                v = v * pow2[ClampPow2Index(2 * (256 - scaleShift * sf.s[w][cb]))];
                ScaleLines(m_huffLines + begin, xr + begin, width, pow43, v);
            }
        }
    }
    return 1;
}
