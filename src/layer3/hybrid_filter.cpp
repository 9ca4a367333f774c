// Layer III hybrid filterbank: alias reduction, IMDCT with windowing and
// overlap-add, and the frequency inversion of odd subbands.
#include <cmath>
#include <cstring>

#include "api/memory.h"
#include "layer3/layer3_decoder.h"

const float kAntialiasCoefficients[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

namespace {

const double kPi = 3.14159265358979;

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
        m_imdctReady = 1;
    }

    if (blockType == 2) {
        for (int32_t i = 0; i < 36; ++i)
            out[i] = 0.0f;
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t p = 0; p < 12; ++p) {
                double y = 0.0;
                for (int32_t k = 0; k < 6; ++k)
                    y += static_cast<double>(in[3 * k + w]) * m_imdctShortCos[w][p][k];
                out[6 + 6 * w + p] = static_cast<float>(out[6 + 6 * w + p] + m_imdctWindow[2][p] * y);
            }
        return;
    }
    const float *window = m_imdctWindow[blockType];
    for (int32_t i = 0; i < 36; ++i) {
        if (window[i] == 0.0f) {
            out[i] = 0.0f;
            continue;
        }
        double sum = 0.0;
        for (int32_t k = 0; k < 18; ++k)
            sum += static_cast<double>(in[k]) * m_imdctLongCos[i][k];
        out[i] = static_cast<float>(window[i] * sum);
    }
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
