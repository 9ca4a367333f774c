// Layer III hybrid filterbank: alias reduction, IMDCT with windowing and
// overlap-add, and the frequency inversion of odd subbands.
#include <cmath>
#include <cstring>

#include "api/memory.h"
#include "core/cpu_features.h"
#include "core/simd4.h"
#include "layer3/layer3_decoder.h"

const float kAntialiasCoefficients[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

namespace {

struct Complex {
    double re, im;
};

// z times e^(-i angle).
inline Complex Rotate(Complex z, const double angle[2]) {
    return {z.re * angle[0] + z.im * angle[1], z.im * angle[0] - z.re * angle[1]};
}

// In-place 3-point DFT (forward, e^(-2 pi i / 3)).
inline void Dft3(Complex &x0, Complex &x1, Complex &x2, double sqrt3Half) {
    const double sr = x1.re + x2.re, si = x1.im + x2.im;
    const double dr = x1.re - x2.re, di = x1.im - x2.im;
    const double mr = x0.re - 0.5 * sr, mi = x0.im - 0.5 * si;
    x0 = {x0.re + sr, x0.im + si};
    x1 = {mr + sqrt3Half * di, mi - sqrt3Half * dr};
    x2 = {mr - sqrt3Half * di, mi + sqrt3Half * dr};
}

// y[n] = sum over k of x[k * stride] cos(pi / 18 (n + 1/2)(k + 1/2)), 18 points:
// even and mirrored odd inputs form 9 complex values, whose 9-point DFT
// (3 x 3) gives the even outputs as real and the mirrored odd ones as
// imaginary parts.
void Dct4Long(const float *x, double *y, const ImdctTwiddles &tw) {
    Complex t[9];
    for (int32_t p = 0; p < 9; ++p)
        t[p] = Rotate({x[2 * p], x[17 - 2 * p]}, tw.longPre[p]);
    // Index p = 3a + b: transform over a for each b, leaving column c at 3c + b.
    for (int32_t b = 0; b < 3; ++b)
        Dft3(t[b], t[3 + b], t[6 + b], tw.sqrt3Half);
    t[4] = Rotate(t[4], tw.longInner[1]);
    t[5] = Rotate(t[5], tw.longInner[2]);
    t[7] = Rotate(t[7], tw.longInner[2]);
    t[8] = Rotate(t[8], tw.longInner[4]);
    // Transform over b; output m = c + 3d lands at 3c + d.
    for (int32_t c = 0; c < 3; ++c)
        Dft3(t[3 * c], t[3 * c + 1], t[3 * c + 2], tw.sqrt3Half);
    for (int32_t m = 0; m < 9; ++m) {
        const Complex u = Rotate(t[3 * (m % 3) + m / 3], tw.longPost[m]);
        y[2 * m] = u.re;
        y[17 - 2 * m] = -u.im;
    }
}

// The 6-point version for one short window; input k at x[3k].
void Dct4Short(const float *x, double *y, const ImdctTwiddles &tw) {
    Complex t[3];
    for (int32_t p = 0; p < 3; ++p)
        t[p] = Rotate({x[3 * 2 * p], x[3 * (5 - 2 * p)]}, tw.shortPre[p]);
    Dft3(t[0], t[1], t[2], tw.sqrt3Half);
    for (int32_t m = 0; m < 3; ++m) {
        const Complex u = Rotate(t[m], tw.shortPost[m]);
        y[2 * m] = u.re;
        y[5 - 2 * m] = -u.im;
    }
}

#include "layer3/hybrid_lanes.inc"

// In-place alias reduction of the first `boundaries` subband boundaries,
// eight butterflies each.
template <class L> void AntialiasLanes(float *lines, int32_t boundaries, const float *cs, const float *ca) {
    typedef typename L::V V;
    const V cs0 = L::Load(cs), cs1 = L::Load(cs + 4), ca0 = L::Load(ca), ca1 = L::Load(ca + 4);
    for (int32_t sb = 0; sb < boundaries; ++sb) {
        float *p = lines + 18 * sb;
        // bu: line 17 - i of subband sb, bd: line i of subband sb + 1.
        const V bu0 = L::Reverse(L::Load(p + 14)), bu1 = L::Reverse(L::Load(p + 10));
        const V bd0 = L::Load(p + 18), bd1 = L::Load(p + 22);
        L::Store(p + 14, L::Reverse(L::Sub(L::Mul(bu0, cs0), L::Mul(bd0, ca0))));
        L::Store(p + 10, L::Reverse(L::Sub(L::Mul(bu1, cs1), L::Mul(bd1, ca1))));
        L::Store(p + 18, L::Add(L::Mul(bd0, cs0), L::Mul(bu0, ca0)));
        L::Store(p + 22, L::Add(L::Mul(bd1, cs1), L::Mul(bu1, ca1)));
    }
}

// Subbands up to the last one holding a non-zero line.
template <class L> int32_t CountActiveSubbands(const float *lines, int32_t bound) {
    int32_t n = bound < 0 ? 0 : (bound >= 576 ? 576 : (bound + 3) & ~3);
    while (n >= 4 && L::IsZero(L::Load(lines + n - 4)))
        n -= 4;
    while (n > 0 && lines[n - 1] == 0.0f)
        --n;
    return (n + 17) / 18;
}

} // namespace

void AntialiasScalar(float *lines, int32_t boundaries, const float *cs, const float *ca) {
    AntialiasLanes<ScalarLanes>(lines, boundaries, cs, ca);
}

void HybridGranuleScalar(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                         int32_t blockType, bool mixed) {
    HybridLanes<ScalarLanes>(lines, overlap, slots, groups, overlapGroups, blockType, mixed, kImdctLanes);
}

#if defined(MPEGAUDIO_HAVE_SIMD4)
void AntialiasSimd(float *lines, int32_t boundaries, const float *cs, const float *ca) {
    AntialiasLanes<SimdLanes>(lines, boundaries, cs, ca);
}

void HybridGranuleSimd(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                       int32_t blockType, bool mixed) {
    HybridLanes<SimdLanes>(lines, overlap, slots, groups, overlapGroups, blockType, mixed, kImdctLanes);
}

#if defined(MPEGAUDIO_HAVE_AVX2)
void HybridGroupSimd(const float *lines, float *overlap, float *slots, int32_t g, int32_t groups,
                     int32_t overlapGroups, int32_t blockType, bool mixed) {
    if (g >= groups)
        QuietGroupLanes<SimdLanes>(overlap + 72 * g, slots + 4 * g, g >= overlapGroups);
    else
        ActiveGroupLanes<SimdLanes>(lines + 72 * g, overlap + 72 * g, slots + 4 * g, blockType, mixed && g == 0,
                                    kImdctLanes);
}
#endif
#endif

void CLayer3Decoder::Antialias(const GranuleInfo *gi) {
    std::memcpy(m_pHybridIn, m_reordered, 576 * sizeof(float));
    AntialiasLines(m_pHybridIn, gi, 32);
}

int32_t CLayer3Decoder::AntialiasLines(float *lines, const GranuleInfo *gi, int32_t subbands, bool portable) {
    if (m_antialiasReady == 0) {
        for (int32_t i = 0; i < 8; ++i) {
            const double c = kAntialiasCoefficients[i];
            const double q = std::sqrt(c * c + 1.0);
            m_cs[i] = static_cast<float>(1.0 / q);
            m_ca[i] = static_cast<float>(c / q);
        }
        m_antialiasReady = 1;
    }
    int32_t boundaries = 31;
    if (gi->window_switching_flag != 0 && gi->block_type == 2)
        boundaries = gi->mixed_block_flag != 0 ? 1 : 0;
    // A boundary between two silent subbands changes nothing; the one above
    // the last active subband makes the next one active.
    if (boundaries > subbands)
        boundaries = subbands;
    const SignalKernels &kernels = portable ? KernelsFor(SimdLevel::kScalar) : Kernels();
#if defined(MPEGAUDIO_HAVE_AVX2)
    if (kernels.level == SimdLevel::kAvx2)
        AntialiasAvx2(lines, boundaries, m_cs, m_ca);
    else
#endif
        kernels.antialias(lines, boundaries, m_cs, m_ca);
    return boundaries == subbands && subbands > 0 && subbands < 32 ? subbands + 1 : subbands;
}

int32_t CLayer3Decoder::ActiveSubbands(const float *lines, int32_t bound) {
    return CountActiveSubbands<Lanes>(lines, bound);
}

// The tables are process-wide constants (imdct_tables.cpp).
void CLayer3Decoder::BuildImdctTables() { m_imdctReady = 1; }

void CLayer3Decoder::InverseMdct(const float *in, float *out, int32_t blockType) {
    if (m_imdctReady == 0)
        BuildImdctTables();

    // The IMDCT output is the DCT-IV output shifted by half its length and
    // extended with its symmetries: y[N + n] = -y[N - 1 - n], y[2N + n] = -y[n].
    const ImdctTwiddles &tw = kImdctTwiddles;
    if (blockType == 2) {
        // Windowed 12-sample outputs of the three windows, overlapping by 6
        // at out[6 + 6w].
        const float *window = kImdctWindow[2];
        double x[3][12];
        for (int32_t w = 0; w < 3; ++w) {
            double y[6];
            Dct4Short(in + w, y, tw);
            for (int32_t p = 0; p < 3; ++p) {
                x[w][p] = window[p] * y[p + 3];
                x[w][p + 9] = -window[p + 9] * y[p];
            }
            for (int32_t p = 3; p < 9; ++p)
                x[w][p] = -window[p] * y[8 - p];
        }
        for (int32_t i = 0; i < 6; ++i) {
            out[i] = 0.0f;
            out[6 + i] = static_cast<float>(x[0][i]);
            out[12 + i] = static_cast<float>(x[0][6 + i] + x[1][i]);
            out[18 + i] = static_cast<float>(x[1][6 + i] + x[2][i]);
            out[24 + i] = static_cast<float>(x[2][6 + i]);
            out[30 + i] = 0.0f;
        }
        return;
    }
    double y[18];
    Dct4Long(in, y, tw);
    const float *window = kImdctWindow[blockType];
    for (int32_t i = 0; i < 9; ++i) {
        out[i] = static_cast<float>(window[i] * y[i + 9]);
        out[i + 27] = static_cast<float>(-window[i + 27] * y[i]);
    }
    for (int32_t i = 9; i < 27; ++i)
        out[i] = static_cast<float>(-window[i] * y[26 - i]);
    // Where the window is zero the output is zero, whatever the sum.
    if (blockType == 1)
        for (int32_t i = 30; i < 36; ++i)
            out[i] = 0.0f;
    else if (blockType == 3)
        for (int32_t i = 0; i < 6; ++i)
            out[i] = 0.0f;
}

void CLayer3Decoder::ResetOverlap() {
    if (m_pOverlap == nullptr)
        m_pOverlap = static_cast<float *>(AllocateMemory(2 * 32 * 18 * sizeof(float)));
    std::memset(m_pOverlap, 0, 2 * 32 * 18 * sizeof(float));
    m_overlapSubbands[0] = m_overlapSubbands[1] = 0;
}

int32_t CLayer3Decoder::HybridSynthesis(const float *in, float *out, int32_t sb, int32_t ch, const GranuleInfo *gi) {
    if (m_pOverlap == nullptr) {
        try {
            ResetOverlap();
        } catch (CMemEx *) {
            return 0;
        }
    }
    int32_t blockType = gi->block_type & 3;
    if (gi->window_switching_flag != 0 && gi->mixed_block_flag != 0 && sb < 2)
        blockType = 0;
    float raw[36];
    InverseMdct(in, raw, blockType);
    float *prev = m_pOverlap + OverlapIndex(ch, sb, 0);
    for (int32_t k = 0; k < 18; ++k) {
        out[k] = raw[k] + prev[4 * k];
        prev[4 * k] = raw[k + 18];
    }
    if (m_overlapSubbands[ch & 1] < 32)
        m_overlapSubbands[ch & 1] = 32; // no longer known to be zero anywhere
    return 1;
}

void CLayer3Decoder::HybridSynthesisGranule(const float *lines, float *slots, int32_t subbands, int32_t ch,
                                            const GranuleInfo *gi, bool portable) {
    if (m_imdctReady == 0)
        BuildImdctTables();
    ch &= 1;
    const int32_t blockType = gi->block_type & 3;
    const bool mixed = gi->window_switching_flag != 0 && gi->mixed_block_flag != 0;
    const int32_t groups = (subbands + 3) / 4;
    const int32_t overlapGroups = (m_overlapSubbands[ch] + 3) / 4;
    float *overlap = m_pOverlap + OverlapIndex(ch, 0, 0);
    (portable ? KernelsFor(SimdLevel::kScalar) : Kernels()).hybrid(lines, overlap, slots, groups, overlapGroups,
                                                                  blockType, mixed);
    m_overlapSubbands[ch] = 4 * groups;
}

void CLayer3Decoder::InvertFrequencies() {
    float *block = m_pHybridOut;
    for (int32_t sb = 1; sb < 32; sb += 2)
        for (int32_t k = 1; k < 18; k += 2)
            block[18 * sb + k] = -block[18 * sb + k];
}
