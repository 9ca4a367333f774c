#include "layer12/layer1_decoder.h"

#include <cmath>

CLayer1Decoder::CLayer1Decoder(int32_t *pError) : CAudioDecoder(pError) {
    for (int32_t b = 1; b <= 17; ++b)
        m_requantFactor[b] = static_cast<float>(1.0 / ((std::pow(2.0, b + 1) - 1.0) * std::pow(2.0, 30 - b)));
    m_requantFactor[0] = 0.0f;
}

CLayer1Decoder::~CLayer1Decoder() = default;

int32_t CLayer1Decoder::IsSupportedLayer() { return m_header.layer == 1 ? 1 : 0; }
int32_t CLayer1Decoder::GetSamplesPerFrame() { return 384; }
int32_t CLayer1Decoder::GetBitsPerSlot() { return 32; }
int32_t CLayer1Decoder::GetFrameOutputBytes() { return 4 * GetSamplesPerFrame(); }

float CLayer1Decoder::Requantize(uint32_t code, int32_t b, float multiplier) const {
    // The standard's fraction with its top bit inverted, formed by shifts.
    const uint32_t shifted = ((code + 1u) << (31 - b)) ^ 0x80000000u;
    const int32_t x = static_cast<int32_t>(shifted);
    return static_cast<float>(static_cast<double>(m_requantFactor[b]) * multiplier * x);
}

void CLayer1Decoder::ReadAllocation() {
    if (m_channels == 2) {
        for (int32_t sb = 0; sb < m_jsBound; ++sb) {
            m_allocation[sb][0] = m_reader.ReadBits(4);
            m_allocation[sb][1] = m_reader.ReadBits(4);
        }
        for (int32_t sb = m_jsBound; sb < 32; ++sb)
            m_allocation[sb][0] = m_allocation[sb][1] = m_reader.ReadBits(4);
        for (int32_t sb = 0; sb < 32; ++sb)
            for (int32_t ch = 0; ch < 2; ++ch)
                m_scaleFactorIndex[sb][ch] = m_allocation[sb][ch] != 0 ? m_reader.ReadBits(6) : 63;
    } else {
        for (int32_t sb = 0; sb < 32; ++sb)
            m_allocation[sb][0] = m_reader.ReadBits(4);
        for (int32_t sb = 0; sb < 32; ++sb)
            m_scaleFactorIndex[sb][0] = m_allocation[sb][0] != 0 ? m_reader.ReadBits(6) : 63;
    }
}

void CLayer1Decoder::ReadSamples(int32_t) {
    float *row0 = m_subbandBuffer;       // channel 0, row 0
    float *row1 = m_subbandBuffer + 96;  // channel 1, row 0
    const int32_t limit = m_sbLimit < 32 ? m_sbLimit : 32;
    const int32_t bound = m_jsBound < limit ? m_jsBound : limit;
    int32_t sb = 0;
    if (m_channels == 2) {
        for (; sb < bound; ++sb) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                const int32_t b = m_allocation[sb][ch];
                float *row = ch == 0 ? row0 : row1;
                row[sb] = b == 0 ? 0.0f
                                 : Requantize(static_cast<uint32_t>(m_reader.ReadBits(b + 1)), b,
                                              kScaleFactorMultipliers[m_scaleFactorIndex[sb][ch]]);
            }
        }
        for (; sb < limit; ++sb) {
            const int32_t b = m_allocation[sb][0];
            if (b == 0) {
                row0[sb] = row1[sb] = 0.0f;
                continue;
            }
            const uint32_t code = static_cast<uint32_t>(m_reader.ReadBits(b + 1));
            row0[sb] = Requantize(code, b, kScaleFactorMultipliers[m_scaleFactorIndex[sb][0]]);
            row1[sb] = Requantize(code, b, kScaleFactorMultipliers[m_scaleFactorIndex[sb][1]]);
        }
        for (; sb < 32; ++sb)
            row0[sb] = row1[sb] = 0.0f;
    } else {
        for (; sb < bound; ++sb) {
            const int32_t b = m_allocation[sb][0];
            row0[sb] = b == 0 ? 0.0f
                              : Requantize(static_cast<uint32_t>(m_reader.ReadBits(b + 1)), b,
                                           kScaleFactorMultipliers[m_scaleFactorIndex[sb][0]]);
        }
        for (; sb < 32; ++sb)
            row0[sb] = 0.0f;
    }
}

void CLayer1Decoder::ComputeCrc(int32_t *pCrc) {
    CAudioDecoder::ComputeCrc(pCrc);
    for (int32_t sb = 0; sb < 32; ++sb) {
        const int32_t n = sb < m_jsBound ? m_channels : 1;
        for (int32_t ch = 0; ch < n; ++ch)
            UpdateCrc(m_allocation[sb][ch], 4, pCrc);
    }
}
