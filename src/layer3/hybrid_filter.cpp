// Layer III hybrid filterbank: alias reduction, IMDCT with windowing and
// overlap-add, and the frequency inversion of odd subbands.
#include <cmath>
#include <cstring>

#include "api/memory.h"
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

} // namespace

void CLayer3Decoder::Antialias(const GranuleInfo *gi) {
    if (m_antialiasReady == 0) {
        for (int32_t i = 0; i < 8; ++i) {
            const double c = kAntialiasCoefficients[i];
            const double q = std::sqrt(c * c + 1.0);
            m_cs[i] = static_cast<float>(1.0 / q);
            m_ca[i] = static_cast<float>(c / q);
        }
        m_antialiasReady = 1;
    }
    float *out = m_pHybridIn;
    std::memcpy(out, m_reordered, sizeof(m_reordered));

    int32_t boundaries = 31;
    if (gi->window_switching_flag != 0 && gi->block_type == 2)
        boundaries = gi->mixed_block_flag != 0 ? 1 : 0;
    for (int32_t sb = 0; sb < boundaries; ++sb) {
        const float *src = m_reordered + 18 * sb;
        float *dst = out + 18 * sb;
        for (int32_t i = 0; i < 8; ++i) {
            const double bu = src[17 - i];
            const double bd = src[18 + i];
            dst[17 - i] = static_cast<float>(bu * m_cs[i] - bd * m_ca[i]);
            dst[18 + i] = static_cast<float>(bd * m_cs[i] + bu * m_ca[i]);
        }
    }
}

void CLayer3Decoder::InverseMdct(const float *in, float *out, int32_t blockType) {
    if (m_imdctReady == 0) {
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
        m_imdctReady = 1;
    }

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
    float *prev = m_pOverlap + (ch * 32 + sb) * 18;
    for (int32_t k = 0; k < 18; ++k) {
        out[k] = raw[k] + prev[k];
        prev[k] = raw[k + 18];
    }
    return 1;
}

void CLayer3Decoder::InvertFrequencies() {
    float *block = m_pHybridOut;
    for (int32_t sb = 1; sb < 32; sb += 2)
        for (int32_t k = 1; k < 18; k += 2)
            block[18 * sb + k] = -block[18 * sb + k];
}
