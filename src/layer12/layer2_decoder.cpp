#include "layer12/layer2_decoder.h"

#include <cstring>

#include "api/memory.h"
#include "layer12/layer1_decoder.h"
#include "mpegaudio.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

CLayer2Decoder::CLayer2Decoder(int32_t *pError) : CAudioDecoder(pError) {
    m_codeScale[0] = 0.0f;
    for (int32_t k = 1; k <= 17; ++k)
        m_codeScale[k] = 4.656612873077392578125e-10f; // 2^-31
}

CLayer2Decoder::~CLayer2Decoder() {
    if (m_allocBuffer != nullptr)
        FreeMemory(m_allocBuffer);
}

int32_t CLayer2Decoder::Initialize() {
    if (CAudioDecoder::Initialize() == 0)
        return 0;
    if (m_allocBuffer != nullptr)
        return 1;
    try {
        m_allocBuffer = static_cast<AllocEntry *>(AllocateMemory(kAllocBufferBytes));
    } catch (CMemEx *) {
        LatchError(m_pError, MPEGAUDIO_E_NOMEMORY);
        return 0;
    }
    std::memset(m_allocBuffer, 0, kAllocBufferBytes);
    return 1;
}

int32_t CLayer2Decoder::IsSupportedLayer() { return m_header.layer == 2 ? 1 : 0; }
int32_t CLayer2Decoder::GetGroupSize() { return 3; }
int32_t CLayer2Decoder::GetSamplesPerFrame() { return 1152; }
int32_t CLayer2Decoder::GetFrameOutputBytes() { return 4 * GetSamplesPerFrame(); }

int32_t CLayer2Decoder::GetSbLimit() {
    const int32_t table = SelectAllocTable(*m_pHeader, m_channels);
    if (table == m_allocTableIndex)
        return m_sbLimit;
    if (m_allocBuffer == nullptr)
        return 0; // not initialised: nothing can be decoded
    m_allocTableIndex = table;
    m_allocTable = m_allocBuffer;
    return ExpandAllocTable(table, m_allocBuffer);
}

void CLayer2Decoder::ReadAllocation() {
    // Without a table no subband is coded.
    const int32_t limit = m_allocTable != nullptr ? Clamp(m_sbLimit, 0, 32) : 0;
    const int32_t bound = Clamp(m_jsBound, 0, limit);
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const AllocEntry *table = m_allocTable;

    for (int32_t sb = 0; sb < limit; ++sb) {
        const int32_t nbal = table[kAllocValues * sb].bits;
        if (channels == 2 && sb >= bound) {
            m_allocation[sb][0] = m_allocation[sb][1] = m_reader.ReadBits(nbal);
        } else {
            for (int32_t ch = 0; ch < channels; ++ch)
                m_allocation[sb][ch] = m_reader.ReadBits(nbal);
        }
    }
    for (int32_t sb = limit; sb < 32; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_allocation[sb][ch] = 0;

    for (int32_t sb = 0; sb < limit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_scfsi[sb][ch] = m_allocation[sb][ch] != 0 ? m_reader.ReadBits(2) : 0;
    for (int32_t sb = limit; sb < 32; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_scfsi[sb][ch] = 0;

    for (int32_t sb = 0; sb < 32; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            int32_t s0 = 63, s1 = 63, s2 = 63;
            if (sb < limit && m_allocation[sb][ch] != 0) {
                switch (m_scfsi[sb][ch]) {
                case 0:
                    s0 = m_reader.ReadBits(6);
                    s1 = m_reader.ReadBits(6);
                    s2 = m_reader.ReadBits(6);
                    break;
                case 1:
                    s0 = s1 = m_reader.ReadBits(6);
                    s2 = m_reader.ReadBits(6);
                    break;
                case 2:
                    s0 = s1 = s2 = m_reader.ReadBits(6);
                    break;
                default:
                    s0 = m_reader.ReadBits(6);
                    s1 = s2 = m_reader.ReadBits(6);
                    break;
                }
            }
            m_scaleFactorIndex[0][sb][ch] = s0;
            m_scaleFactorIndex[1][sb][ch] = s1;
            m_scaleFactorIndex[2][sb][ch] = s2;
        }
    }
}

void CLayer2Decoder::ReadSamples(int32_t part) {
    const int32_t limit = m_allocTable != nullptr ? Clamp(m_sbLimit, 0, 32) : 0;
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const int32_t p = Clamp(part, 0, 2);
    const AllocEntry *table = m_allocTable;
    float *const out[2] = {m_subbandBuffer, m_subbandBuffer + 96}; // row r at +32 r

    for (int32_t sb = 0; sb < limit; ++sb) {
        const bool shared = channels == 2 && sb >= m_jsBound;
        const int32_t n = shared ? 1 : channels;
        for (int32_t ch = 0; ch < n; ++ch) {
            float *dst = out[ch] + sb;
            const AllocEntry &e = table[kAllocValues * sb + m_allocation[sb][ch]];
            uint32_t v[3];
            if (e.group == 3) {
                v[0] = static_cast<uint32_t>(m_reader.ReadBits(e.bits));
                v[1] = static_cast<uint32_t>(m_reader.ReadBits(e.bits));
                v[2] = static_cast<uint32_t>(m_reader.ReadBits(e.bits));
            } else if (e.group == 1) {
                const uint32_t steps = static_cast<uint32_t>(e.steps);
                uint32_t c = static_cast<uint32_t>(m_reader.ReadBits(e.bits));
                v[0] = c % steps;
                c /= steps;
                v[1] = c % steps;
                c /= steps;
                v[2] = c % steps;
            } else {
                // Allocation 0 (or an entry no table defines): silence.
                for (int32_t r = 0; r < 3; ++r) {
                    dst[32 * r] = 0.0f;
                    if (shared)
                        out[1][sb + 32 * r] = 0.0f;
                }
                continue;
            }
            const int32_t shift = 32 - e.fractionBits;
            const double scale = m_codeScale[e.fractionBits - 1];
            const double c = kQuantizerC[e.quant];
            const double d = kQuantizerD[e.quant];
            const double m0 = kScaleFactorMultipliers[m_scaleFactorIndex[p][sb][ch]];
            for (int32_t r = 0; r < 3; ++r) {
                // The standard's fraction with its top bit inverted, by shifts.
                const int32_t x = static_cast<int32_t>((v[r] << shift) ^ 0x80000000u);
                const double f = x * scale;
                dst[32 * r] = static_cast<float>(((f + d) * c) * m0);
            }
            if (shared) {
                // One code serves both channels; only the scale factor differs.
                const double m1 = kScaleFactorMultipliers[m_scaleFactorIndex[p][sb][1]];
                for (int32_t r = 0; r < 3; ++r) {
                    const int32_t x = static_cast<int32_t>((v[r] << shift) ^ 0x80000000u);
                    const double f = x * scale;
                    out[1][sb + 32 * r] = static_cast<float>(((f + d) * m1) * c);
                }
            }
        }
    }
    for (int32_t ch = 0; ch < channels; ++ch)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t sb = limit; sb < 32; ++sb)
                out[ch][32 * r + sb] = 0.0f;
}

void CLayer2Decoder::ComputeCrc(int32_t *pCrc) {
    CAudioDecoder::ComputeCrc(pCrc);
    const int32_t limit = m_allocTable != nullptr ? Clamp(m_sbLimit, 0, 32) : 0;
    const int32_t channels = m_channels == 2 ? 2 : 1;
    for (int32_t sb = 0; sb < limit; ++sb) {
        const int32_t nbal = m_allocTable[kAllocValues * sb].bits;
        const int32_t n = sb < m_jsBound ? channels : 1;
        for (int32_t ch = 0; ch < n; ++ch)
            UpdateCrc(m_allocation[sb][ch], nbal, pCrc);
    }
    for (int32_t sb = 0; sb < limit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            if (m_allocation[sb][ch] != 0)
                UpdateCrc(m_scfsi[sb][ch], 2, pCrc);
}
