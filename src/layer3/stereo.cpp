// Layer III stereo processing (middle/side and intensity, MPEG-1 and LSF
// ratios) and the reordering of short blocks.
#include <cmath>
#include <cstring>

#include "core/cpu_features.h"
#include "core/simd4.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"

namespace {

const double kPi = 3.14159265358979;
const float kMsFactor = 0.70710677f;   // 2^-0.5
const float kLsfIoHalf = 0.70710677f;  // intensity_scale 1
const float kLsfIoQuarter = 0.8408964f; // intensity_scale 0
const int16_t kNoIntensity = 7;

// A run of lines sharing one intensity position: the MPEG-1 ratio, or the
// LSF factors of left and right.
struct IntensityRun {
    int32_t first;
    int32_t count;
    float ratio;
    float kl;
    float kr;
};

// Lines up to the last one non-zero in either row, rounded up to a multiple
// of 4.
int32_t ActiveLines(const float *a, const float *b) {
    int32_t n = 576;
    while (n > 0 && Lanes::IsZero(Lanes::Load(a + n - 4)) && Lanes::IsZero(Lanes::Load(b + n - 4)))
        n -= 4;
    return n;
}

// The largest line index below end whose value is non-zero, or -1.
int32_t LastNonZero(const float *row, int32_t end) {
    for (int32_t i = end - 1; i >= 0; --i)
        if (row[i] != 0.0f)
            return i;
    return -1;
}

// Highest short band in [lowest, 12] of window j holding a non-zero line,
// or lowest - 1.
int32_t LastNonZeroShortBand(const float *row, const ScaleFactorBandSet &bands, int32_t j, int32_t lowest) {
    for (int32_t sfb = 12; sfb >= lowest; --sfb) {
        const int32_t lines = bands.s[sfb + 1] - bands.s[sfb];
        const int32_t begin = 3 * bands.s[sfb] + j * lines;
        if (LastNonZero(row + begin, lines) >= 0)
            return sfb;
    }
    return lowest - 1;
}

// Single precision, four lines at a time (n a multiple of 4); in place
// when the rows are the same.
inline void MidSide(const float *mid, const float *side, float *left, float *right, int32_t n) {
#if defined(MPEGAUDIO_HAVE_AVX2)
    if (Kernels().level == SimdLevel::kAvx2) {
        MidSideAvx2(mid, side, left, right, n, kMsFactor);
        return;
    }
#endif
    typedef Lanes::V V;
    const V factor = Lanes::Set(kMsFactor);
    for (int32_t i = 0; i < n; i += 4) {
        const V m = Lanes::Load(mid + i), sd = Lanes::Load(side + i);
        Lanes::Store(left + i, Lanes::Mul(Lanes::Add(m, sd), factor));
        Lanes::Store(right + i, Lanes::Mul(Lanes::Sub(m, sd), factor));
    }
}

} // namespace

void CLayer3Decoder::MidSideInPlace(float *mid, float *side, int32_t lines) {
    const int32_t n = lines <= 0 ? 0 : (lines >= 576 ? 576 : (lines + 3) & ~3);
    MidSide(mid, side, mid, side, n);
}

void CLayer3Decoder::ComputeLsfIntensityRatio(int32_t position, float io, int32_t i, float *kl, float *kr) {
    if (position == 0) {
        kl[i] = 1.0f;
        kr[i] = 1.0f;
    } else if (position & 1) {
        kl[i] = static_cast<float>(std::pow(io, (position + 1) / 2));
        kr[i] = 1.0f;
    } else {
        kl[i] = 1.0f;
        kr[i] = static_cast<float>(std::pow(io, position / 2));
    }
}

void CLayer3Decoder::ProcessStereo(const GranuleInfo *gi, const GranuleInfo *giRight) {
    const FrameHeader &h = m_header;
    const bool ms = h.mode == 1 && (h.mode_extension & 2) != 0;
    const bool intensity = h.mode == 1 && (h.mode_extension & 1) != 0;
    const bool lsf = h.ID == 0;

    if (m_channels != 2) {
        std::memcpy(m_stereoLines[0], m_xr[0], sizeof(m_stereoLines[0]));
        std::memset(m_stereoLines[1], 0, sizeof(m_stereoLines[1]));
        return;
    }

    // Lines without intensity first, for the whole granule.
    const float *mid = m_xr[0];
    const float *side = m_xr[1];
    float *left = m_stereoLines[0];
    float *right = m_stereoLines[1];
    if (ms) {
        // Up to the last line that is non-zero in either row (beyond it
        // both outputs are zero).
        const int32_t n = ActiveLines(mid, side);
        MidSide(mid, side, left, right, n);
        std::memset(left + n, 0, (576 - n) * sizeof(float));
        std::memset(right + n, 0, (576 - n) * sizeof(float));
    } else {
        std::memcpy(left, mid, sizeof(m_stereoLines[0]));
        std::memcpy(right, side, sizeof(m_stereoLines[1]));
    }
    if (!intensity)
        return;

    const ScaleFactorBandSet &bands = BandsOf(h);
    const ScaleFactors &sf = m_scalefac[1];
    const float io = (giRight->scalefac_compress & 1) ? kLsfIoHalf : kLsfIoQuarter;
    // Only positions a scale factor of that version can legally carry are
    // intensity coded: MPEG-1 positions 7..15 would make 1 + tan() zero or
    // change sign, so they are treated like the "no intensity" mark 7.
    const int32_t maxPosition = lsf ? 31 : 6;

    // At most 13 bands x 3 windows, or 22 long bands.
    IntensityRun runs[40];
    int32_t runCount = 0;

    // Returns the run made for these lines, or null when the position marks
    // them as not intensity coded.
    auto assign = [&](int32_t first, int32_t count, int32_t scalefactor) -> const IntensityRun * {
        const int32_t p = static_cast<int16_t>(scalefactor);
        if (p < 0 || p > maxPosition || p == kNoIntensity)
            return nullptr;
        IntensityRun &run = runs[runCount++];
        run.first = first;
        run.count = count;
        run.ratio = 0.0f;
        run.kl = 0.0f;
        run.kr = 0.0f;
        if (lsf)
            ComputeLsfIntensityRatio(p, io, 0, &run.kl, &run.kr);
        else
            run.ratio = static_cast<float>(std::tan(p * kPi / 12.0));
        return &run;
    };
    // Band 12 (short) or 21 (long) has no position of its own and takes the
    // one of the band below, if that band is intensity coded.
    auto extend = [&](const IntensityRun *below, int32_t first, int32_t count) {
        if (below == nullptr)
            return;
        IntensityRun &run = runs[runCount++];
        run = *below;
        run.first = first;
        run.count = count;
    };
    auto shortWindows = [&](int32_t lowest) {
        int32_t maxSfb = 0;
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t sfb = LastNonZeroShortBand(side, bands, j, lowest) + 1;
            if (sfb > maxSfb)
                maxSfb = sfb;
            const IntensityRun *band11 = nullptr;
            for (int32_t b = sfb; b < 12; ++b) {
                const int32_t w = bands.s[b + 1] - bands.s[b];
                band11 = assign(3 * bands.s[b] + j * w, w, sf.s[j][b]);
            }
            const int32_t w12 = bands.s[13] - bands.s[12];
            extend(band11, 3 * bands.s[12] + j * w12, w12);
        }
        return maxSfb;
    };

    if (gi->window_switching_flag != 0 && gi->block_type == 2) {
        if (gi->mixed_block_flag != 0) {
            if (shortWindows(3) <= 3) {
                // The long bands below short band 3; every line from there
                // on is zero in the right channel.
                const int32_t longEnd = ShortBand3Start(bands);
                const int32_t sb = LastNonZero(side, longEnd);
                int32_t sfb = 0;
                while (bands.l[sfb] <= sb)
                    ++sfb;
                for (int32_t b = sfb; bands.l[b + 1] <= longEnd; ++b)
                    assign(bands.l[b], bands.l[b + 1] - bands.l[b], sf.l[b]);
            }
        } else {
            shortWindows(0);
        }
    } else {
        // Band 0 never carries intensity in a long block.
        const int32_t last = LastNonZero(side, 576);
        const int32_t sb = last < 0 ? 0 : last;
        int32_t sfb = 0;
        while (sfb < 22 && bands.l[sfb] <= sb)
            ++sfb;
        const IntensityRun *band20 = nullptr;
        for (int32_t b = sfb; b < 21; ++b)
            band20 = assign(bands.l[b], bands.l[b + 1] - bands.l[b], sf.l[b]);
        extend(band20, bands.l[21], 576 - bands.l[21]);
    }

    for (int32_t n = 0; n < runCount; ++n) {
        const IntensityRun &run = runs[n];
        const int32_t end = run.first + run.count;
        if (lsf) {
            const double kl = run.kl, kr = run.kr;
            for (int32_t i = run.first; i < end; ++i) {
                left[i] = static_cast<float>(mid[i] * kl);
                right[i] = static_cast<float>(mid[i] * kr);
            }
        } else {
            const double r = run.ratio;
            for (int32_t i = run.first; i < end; ++i) {
                const double m = mid[i];
                left[i] = static_cast<float>(m * r / (1.0 + r));
                right[i] = static_cast<float>(m * 1.0 / (1.0 + r));
            }
        }
    }
}

void CLayer3Decoder::Reorder(const float *lines, const GranuleInfo *gi) {
    if (!(gi->window_switching_flag != 0 && gi->block_type == 2)) {
        std::memcpy(m_reordered, lines, 576 * sizeof(float));
        return;
    }
    // Short bands 0..12 of three windows cover all 576 lines, so every
    // entry is written below.
    const ScaleFactorBandSet &bands = BandsOf(m_header);
    int32_t first = 0;
    if (gi->mixed_block_flag != 0) {
        std::memcpy(m_reordered, lines, ShortBand3Start(bands) * sizeof(float));
        first = 3;
    }
    for (int32_t b = first; b < 13; ++b) {
        const int32_t start = 3 * bands.s[b];
        const int32_t w = bands.s[b + 1] - bands.s[b];
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t f = 0; f < w; ++f)
                m_reordered[start + 3 * f + j] = lines[start + j * w + f];
    }
}
