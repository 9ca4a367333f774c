// Layer III hybrid filterbank: alias reduction, IMDCT with windowing and
// overlap-add, and the frequency inversion of odd subbands.
#include <cmath>
#include <cstring>

#include "api/memory.h"
#include "core/simd4.h"
#include "layer3/layer3_decoder.h"

const float kAntialiasCoefficients[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

namespace {

const double kPi = 3.14159265358979;

struct Complex {
    double re, im;
};

void SetAngle(double angle, double out[2]) {
    out[0] = std::cos(angle);
    out[1] = std::sin(angle);
}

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

// Loops over lanes of four subbands are unrolled so that their arrays of
// vectors become registers.
#if defined(__GNUC__)
#define MPEGAUDIO_UNROLL _Pragma("GCC unroll 18")
#else
#define MPEGAUDIO_UNROLL
#endif

// The fast transforms above on four subbands at once, one per lane, in
// single precision: the same steps, so the results agree with the per-subband
// transforms to float rounding.
template <class L> struct LaneComplex {
    typename L::V re, im;
};

template <class L> inline LaneComplex<L> RotateLanes(LaneComplex<L> z, const float (*angle)[4]) {
    typedef typename L::V V;
    const V c = L::Load(angle[0]), s = L::Load(angle[1]);
    return {L::Add(L::Mul(z.re, c), L::Mul(z.im, s)), L::Sub(L::Mul(z.im, c), L::Mul(z.re, s))};
}

template <class L>
inline void Dft3Lanes(LaneComplex<L> &x0, LaneComplex<L> &x1, LaneComplex<L> &x2, typename L::V sqrt3Half,
                      typename L::V half) {
    typedef typename L::V V;
    const V sr = L::Add(x1.re, x2.re), si = L::Add(x1.im, x2.im);
    const V dr = L::Sub(x1.re, x2.re), di = L::Sub(x1.im, x2.im);
    const V mr = L::Sub(x0.re, L::Mul(half, sr)), mi = L::Sub(x0.im, L::Mul(half, si));
    const V hdi = L::Mul(sqrt3Half, di), hdr = L::Mul(sqrt3Half, dr);
    x0 = {L::Add(x0.re, sr), L::Add(x0.im, si)};
    x1 = {L::Add(mr, hdi), L::Sub(mi, hdr)};
    x2 = {L::Sub(mr, hdi), L::Add(mi, hdr)};
}

// Dct4Long on lanes up to the post-rotation: x[0..17] in, t[9] out, with
// output m of the 9-point DFT at t[3 (m % 3) + m / 3].
#if defined(__GNUC__)
#define MPEGAUDIO_INLINE inline __attribute__((always_inline))
#else
#define MPEGAUDIO_INLINE inline
#endif

template <class L> MPEGAUDIO_INLINE void Dft9Lanes(const typename L::V *x, LaneComplex<L> *t, const ImdctLaneConstants &tw) {
    typedef typename L::V V;
    const V h = L::Load(tw.sqrt3Half), half = L::Load(tw.half);
    MPEGAUDIO_UNROLL
    for (int32_t p = 0; p < 9; ++p)
        t[p] = RotateLanes<L>({x[2 * p], x[17 - 2 * p]}, tw.longPre[p]);
    MPEGAUDIO_UNROLL
    for (int32_t b = 0; b < 3; ++b)
        Dft3Lanes<L>(t[b], t[3 + b], t[6 + b], h, half);
    t[4] = RotateLanes<L>(t[4], tw.longInner[1]);
    t[5] = RotateLanes<L>(t[5], tw.longInner[2]);
    t[7] = RotateLanes<L>(t[7], tw.longInner[2]);
    t[8] = RotateLanes<L>(t[8], tw.longInner[4]);
    MPEGAUDIO_UNROLL
    for (int32_t c = 0; c < 3; ++c)
        Dft3Lanes<L>(t[3 * c], t[3 * c + 1], t[3 * c + 2], h, half);
}

// The post-rotation of output m: y[2m] and y[17 - 2m].
template <class L>
inline void PostRotateLanes(const LaneComplex<L> &z, const float (*angle)[4], typename L::V &even, typename L::V &odd) {
    // y = (re c + im s, -(im c - re s)), the minus folded into the order.
    const typename L::V c = L::Load(angle[0]), s = L::Load(angle[1]);
    even = L::Add(L::Mul(z.re, c), L::Mul(z.im, s));
    odd = L::Sub(L::Mul(z.re, s), L::Mul(z.im, c));
}

// Dct4Long on lanes: x[0..17] in, y[0..17] out.
template <class L> inline void Dct4LongLanes(const typename L::V *x, typename L::V *y, const ImdctLaneConstants &tw) {
    LaneComplex<L> t[9];
    Dft9Lanes<L>(x, t, tw);
    MPEGAUDIO_UNROLL
    for (int32_t m = 0; m < 9; ++m)
        PostRotateLanes<L>(t[3 * (m % 3) + m / 3], tw.longPost[m], y[2 * m], y[17 - 2 * m]);
}

// A long block of four subbands from its lines to the time slots and the new
// overlap, without the 36 windowed samples in between: y[j], j >= 9, gives
// samples j - 9 and 26 - j; y[17 - j] gives their overlap values. So each
// pair of DCT-IV outputs completes two time samples. As LongOutputLanes and
// the overlap-add: the same operations.
template <class L>
inline void LongBlockLanes(const typename L::V *x, int32_t blockType, const ImdctLaneConstants &tw, float *prev,
                           float *out) {
    typedef typename L::V V;
    const float(*window)[4] = tw.window[blockType];
    LaneComplex<L> t[9];
    Dft9Lanes<L>(x, t, tw);
    MPEGAUDIO_UNROLL
    for (int32_t m = 0; m < 9; ++m) {
        V even, odd;
        PostRotateLanes<L>(t[3 * (m % 3) + m / 3], tw.longPost[m], even, odd);
        const int32_t high = m <= 4 ? 17 - 2 * m : 2 * m; // index of the y that makes samples
        const V yHigh = m <= 4 ? odd : even, yLow = m <= 4 ? even : odd;
        const int32_t samples[2] = {high - 9, 26 - high};
        MPEGAUDIO_UNROLL
        for (int32_t n = 0; n < 2; ++n) {
            const int32_t k = samples[n];
            // The window is zero at samples 0..5 of a stop block and 30..35 of
            // a start block: those stay zero whatever the sum.
            const V raw = blockType == 3 && k < 6 ? L::Zero() : L::Mul(L::Load(window[k]), yHigh);
            const V v = L::Add(raw, L::Load(prev + 4 * k));
            L::Store(out + 32 * k, (k & 1) ? L::NegateOddLanes(v) : v);
            const V tail = blockType == 1 && k >= 12 ? L::Zero() : L::Mul(L::Load(window[18 + k]), yLow);
            L::Store(prev + 4 * k, tail);
        }
    }
}

// Dct4Short on lanes for window w: input k at x[3k + w].
template <class L>
inline void Dct4ShortLanes(const typename L::V *x, int32_t w, typename L::V *y, const ImdctLaneConstants &tw) {
    LaneComplex<L> t[3];
    MPEGAUDIO_UNROLL
    for (int32_t p = 0; p < 3; ++p)
        t[p] = RotateLanes<L>({x[3 * 2 * p + w], x[3 * (5 - 2 * p) + w]}, tw.shortPre[p]);
    Dft3Lanes<L>(t[0], t[1], t[2], L::Load(tw.sqrt3Half), L::Load(tw.half));
    MPEGAUDIO_UNROLL
    for (int32_t m = 0; m < 3; ++m) {
        const LaneComplex<L> z = t[m];
        const typename L::V c = L::Load(tw.shortPost[m][0]), s = L::Load(tw.shortPost[m][1]);
        y[2 * m] = L::Add(L::Mul(z.re, c), L::Mul(z.im, s));
        y[5 - 2 * m] = L::Sub(L::Mul(z.re, s), L::Mul(z.im, c));
    }
}

// The windowed 36-point output of a long block from its DCT-IV, as
// InverseMdct: zero where the window is zero.
template <class L>
inline void LongOutputLanes(const typename L::V *y, const float (*window)[4], int32_t blockType,
                            typename L::V *raw) {
    MPEGAUDIO_UNROLL
    for (int32_t i = 0; i < 9; ++i) {
        raw[i] = L::Mul(L::Load(window[i]), y[i + 9]);
        raw[i + 27] = L::Mul(L::Load(window[i + 27]), y[i]);
    }
    MPEGAUDIO_UNROLL
    for (int32_t i = 9; i < 27; ++i)
        raw[i] = L::Mul(L::Load(window[i]), y[26 - i]);
    if (blockType == 1) {
        MPEGAUDIO_UNROLL
        for (int32_t i = 30; i < 36; ++i)
            raw[i] = L::Zero();
    } else if (blockType == 3) {
        MPEGAUDIO_UNROLL
        for (int32_t i = 0; i < 6; ++i)
            raw[i] = L::Zero();
    }
}

// The three windowed 12-point outputs of a short block, overlapping by 6.
template <class L>
inline void ShortOutputLanes(const typename L::V *in, const float (*window)[4], const ImdctLaneConstants &tw,
                             typename L::V *raw) {
    typedef typename L::V V;
    V x[3][12];
    MPEGAUDIO_UNROLL
    for (int32_t w = 0; w < 3; ++w) {
        V y[6];
        Dct4ShortLanes<L>(in, w, y, tw);
        MPEGAUDIO_UNROLL
        for (int32_t p = 0; p < 3; ++p) {
            x[w][p] = L::Mul(L::Load(window[p]), y[p + 3]);
            x[w][p + 9] = L::Mul(L::Load(window[p + 9]), y[p]);
        }
        MPEGAUDIO_UNROLL
        for (int32_t p = 3; p < 9; ++p)
            x[w][p] = L::Mul(L::Load(window[p]), y[8 - p]);
    }
    MPEGAUDIO_UNROLL
    for (int32_t i = 0; i < 6; ++i) {
        raw[i] = L::Zero();
        raw[6 + i] = x[0][i];
        raw[12 + i] = L::Add(x[0][6 + i], x[1][i]);
        raw[18 + i] = L::Add(x[1][6 + i], x[2][i]);
        raw[24 + i] = x[2][6 + i];
        raw[30 + i] = L::Zero();
    }
}

// Lines 0..17 of four subbands (18 floats apart) as 18 vectors, lane l
// holding subband l.
template <class L> inline void GatherLanes(const float *lines, typename L::V *x) {
    typedef typename L::V V;
    MPEGAUDIO_UNROLL
    for (int32_t k = 0; k < 16; k += 4) {
        V a = L::Load(lines + k), b = L::Load(lines + 18 + k), c = L::Load(lines + 36 + k), d = L::Load(lines + 54 + k);
        L::Transpose(a, b, c, d);
        x[k] = a;
        x[k + 1] = b;
        x[k + 2] = c;
        x[k + 3] = d;
    }
    // Lines 14..17, of which 16 and 17 are new: no read past the block.
    V a = L::Load(lines + 14), b = L::Load(lines + 32), c = L::Load(lines + 50), d = L::Load(lines + 68);
    L::Transpose(a, b, c, d);
    x[16] = c;
    x[17] = d;
}

// The hybrid filter of one channel and granule, four subbands per step:
// IMDCT, overlap-add with the lane-ordered overlap block, frequency
// inversion, and the 18 time samples stored straight into time-slot order
// (slots[32 t + sb]). Groups from `groups` on have zero lines: they emit only
// their overlap tail, or zeros when that is known to be zero.
template <class L>
void HybridLanes(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                 int32_t blockType, bool mixed, const ImdctLaneConstants &tw) {
    typedef typename L::V V;
    for (int32_t g = 0; g < 8; ++g) {
        float *prev = overlap + 72 * g;
        float *out = slots + 4 * g;
        if (g >= groups) {
            if (g >= overlapGroups) {
                for (int32_t t = 0; t < 18; ++t)
                    L::Store(out + 32 * t, L::Zero());
                continue;
            }
            MPEGAUDIO_UNROLL
            for (int32_t t = 0; t < 18; ++t) {
                const V v = L::Load(prev + 4 * t);
                L::Store(out + 32 * t, (t & 1) ? L::NegateOddLanes(v) : v);
                L::Store(prev + 4 * t, L::Zero());
            }
            continue;
        }
        V x[18], raw[36];
        GatherLanes<L>(lines + 72 * g, x);
        if (blockType != 2 && !(mixed && g == 0)) {
            LongBlockLanes<L>(x, blockType, tw, prev, out);
            continue;
        }
        if (blockType == 2 && !(mixed && g == 0)) {
            ShortOutputLanes<L>(x, tw.window[2], tw, raw);
        } else {
            V y[18];
            Dct4LongLanes<L>(x, y, tw);
            if (mixed && g == 0) {
                // Subbands 0 and 1 of a mixed block are long with the normal window.
                V other[36];
                LongOutputLanes<L>(y, tw.window[0], 0, raw);
                if (blockType == 2)
                    ShortOutputLanes<L>(x, tw.window[2], tw, other);
                else
                    LongOutputLanes<L>(y, tw.window[blockType], blockType, other);
                MPEGAUDIO_UNROLL
                for (int32_t i = 0; i < 36; ++i)
                    raw[i] = L::LowHigh(raw[i], other[i]);
            } else {
                LongOutputLanes<L>(y, tw.window[blockType], blockType, raw);
            }
        }
        MPEGAUDIO_UNROLL
        for (int32_t t = 0; t < 18; ++t) {
            const V v = L::Add(raw[t], L::Load(prev + 4 * t));
            L::Store(out + 32 * t, (t & 1) ? L::NegateOddLanes(v) : v);
            L::Store(prev + 4 * t, raw[18 + t]);
        }
    }
}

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
template <class L> int32_t CountActiveSubbands(const float *lines) {
    int32_t n = 576;
    while (n >= 4 && L::IsZero(L::Load(lines + n - 4)))
        n -= 4;
    while (n > 0 && lines[n - 1] == 0.0f)
        --n;
    return (n + 17) / 18;
}

} // namespace

void CLayer3Decoder::Antialias(const GranuleInfo *gi) {
    std::memcpy(m_pHybridIn, m_reordered, sizeof(m_reordered));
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
    if (portable)
        AntialiasLanes<ScalarLanes>(lines, boundaries, m_cs, m_ca);
    else
        AntialiasLanes<Lanes>(lines, boundaries, m_cs, m_ca);
    return boundaries == subbands && subbands > 0 && subbands < 32 ? subbands + 1 : subbands;
}

int32_t CLayer3Decoder::ActiveSubbands(const float *lines) { return CountActiveSubbands<Lanes>(lines); }

void CLayer3Decoder::BuildImdctTables() {
    for (int32_t i = 0; i < 36; ++i) {
        const float longSine = static_cast<float>(std::sin((i + 0.5) * kPi / 36.0));
        m_imdctWindow[0][i] = longSine;
        m_imdctWindow[1][i] = i < 18   ? longSine
                              : i < 24 ? 1.0f
                              : i < 30 ? static_cast<float>(std::sin((i + 0.5 - 18.0) * kPi / 12.0))
                                       : 0.0f;
        m_imdctWindow[2][i] = i < 12 ? static_cast<float>(std::sin((i + 0.5) * kPi / 12.0)) : 0.0f;
        m_imdctWindow[3][i] = i < 6    ? 0.0f
                              : i < 12 ? static_cast<float>(std::sin((i + 0.5 - 6.0) * kPi / 12.0))
                              : i < 18 ? 1.0f
                                       : longSine;
    }
    for (int32_t w = 0; w < 3; ++w)
        for (int32_t p = 0; p < 12; ++p)
            for (int32_t k = 0; k < 6; ++k)
                m_imdctShortCos[w][p][k] = static_cast<float>(std::cos((2 * p + 7) * (2 * k + 1) * kPi / 24.0));
    for (int32_t i = 0; i < 36; ++i)
        for (int32_t k = 0; k < 18; ++k)
            m_imdctLongCos[i][k] = static_cast<float>(std::cos(((2 * i + 19) * (2 * k + 1) % 144) * kPi / 72.0));
    // The cosine tables define the transforms; the sums themselves are
    // computed by the fast transforms from these constants.
    ImdctTwiddles &tw = m_imdctTwiddles;
    for (int32_t p = 0; p < 9; ++p) {
        SetAngle(kPi * (4 * p + 1) / 72.0, tw.longPre[p]);
        SetAngle(kPi * p / 18.0, tw.longPost[p]);
    }
    for (int32_t n = 0; n < 5; ++n)
        SetAngle(2.0 * kPi * n / 9.0, tw.longInner[n]);
    for (int32_t p = 0; p < 3; ++p) {
        SetAngle(kPi * (4 * p + 1) / 24.0, tw.shortPre[p]);
        SetAngle(kPi * p / 6.0, tw.shortPost[p]);
    }
    tw.sqrt3Half = std::sqrt(3.0) / 2.0;
    ImdctLaneConstants &lc = m_imdctLanes;
    for (int32_t lane = 0; lane < 4; ++lane) {
        for (int32_t t = 0; t < 4; ++t)
            for (int32_t i = 0; i < 36; ++i)
                lc.window[t][i][lane] = (t == 2 ? i < 3 : i < 9) ? m_imdctWindow[t][i] : -m_imdctWindow[t][i];
        for (int32_t j = 0; j < 2; ++j) {
            for (int32_t p = 0; p < 9; ++p) {
                lc.longPre[p][j][lane] = static_cast<float>(tw.longPre[p][j]);
                lc.longPost[p][j][lane] = static_cast<float>(tw.longPost[p][j]);
            }
            for (int32_t n = 0; n < 5; ++n)
                lc.longInner[n][j][lane] = static_cast<float>(tw.longInner[n][j]);
            for (int32_t p = 0; p < 3; ++p) {
                lc.shortPre[p][j][lane] = static_cast<float>(tw.shortPre[p][j]);
                lc.shortPost[p][j][lane] = static_cast<float>(tw.shortPost[p][j]);
            }
        }
        lc.sqrt3Half[lane] = static_cast<float>(tw.sqrt3Half);
        lc.half[lane] = 0.5f;
    }
    m_imdctReady = 1;
}

void CLayer3Decoder::InverseMdct(const float *in, float *out, int32_t blockType) {
    if (m_imdctReady == 0)
        BuildImdctTables();

    // The IMDCT output is the DCT-IV output shifted by half its length and
    // extended with its symmetries: y[N + n] = -y[N - 1 - n], y[2N + n] = -y[n].
    const ImdctTwiddles &tw = m_imdctTwiddles;
    if (blockType == 2) {
        // Windowed 12-sample outputs of the three windows, overlapping by 6
        // at out[6 + 6w].
        const float *window = m_imdctWindow[2];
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
    const float *window = m_imdctWindow[blockType];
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
    if (portable)
        HybridLanes<ScalarLanes>(lines, overlap, slots, groups, overlapGroups, blockType, mixed, m_imdctLanes);
    else
        HybridLanes<Lanes>(lines, overlap, slots, groups, overlapGroups, blockType, mixed, m_imdctLanes);
    m_overlapSubbands[ch] = 4 * groups;
}

void CLayer3Decoder::InvertFrequencies() {
    float *block = m_pHybridOut;
    for (int32_t sb = 1; sb < 32; sb += 2)
        for (int32_t k = 1; k < 18; k += 2)
            block[18 * sb + k] = -block[18 * sb + k];
}
