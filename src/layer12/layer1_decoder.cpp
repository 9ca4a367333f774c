#include "layer12/layer1_decoder.h"

#include <cstring>

#include "core/clear_in_pieces.h"
#include "core/cpu_features.h"
#include "layer12/layer12_scale.h"
#include "stream/check_word.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A code into a slot's codes: the standard's fraction with its top bit
// inverted, as in Requantize. Intensity stereo: one code, two scale factors;
// stored twice rather than tested.
inline void PutCode(int32_t *codes, const Layer1Field &f, uint32_t code) {
    const int32_t x = static_cast<int32_t>(((code + 1u) << f.shift) ^ 0x80000000u);
    codes[f.index] = x;
    codes[f.copy] = x;
}

} // namespace

CLayer1Decoder::CLayer1Decoder(int32_t *pError)
    : CAudioDecoder(pError), m_protectedBits(0), m_fieldCount(0), m_slotBits(0) {}

CLayer1Decoder::~CLayer1Decoder() = default;

int32_t CLayer1Decoder::IsSupportedLayer() { return m_header.layer == 1 ? 1 : 0; }
int32_t CLayer1Decoder::GetSamplesPerFrame() { return 384; }
// Six slots at a time, so that synthesis takes its rows in pairs.
int32_t CLayer1Decoder::GetGroupSize() { return kGroupRows; }
int32_t CLayer1Decoder::GetBitsPerSlot() { return 32; }
int32_t CLayer1Decoder::GetFrameOutputBytes() { return 4 * GetSamplesPerFrame(); }

// With b = 3 and code 14, 15 << 28 with its top bit inverted gives x = 7 * 2^28; times 1 / (15 *
// 2^27) that is 14/15 of the multiplier. Code 7 gives 0 and code 0 gives -14/15.
float CLayer1Decoder::Requantize(uint32_t code, int32_t b, float multiplier) const {
    // The standard's fraction with its top bit inverted, formed by shifts.
    const uint32_t shifted = ((code + 1u) << (31 - b)) ^ 0x80000000u;
    const int32_t x = static_cast<int32_t>(shifted);
    return static_cast<float>(static_cast<double>(kLayer1RequantFactors[b]) * multiplier * x);
}

template <bool kInside> void CLayer1Decoder::ReadAllocationFrom(CBitWindow &window) {
    const int32_t jsBound = Clamp(m_jsBound, 0, 32);
    CBitRun<kInside> bits(window);
    const int64_t protectedStart = bits.Position();
    if (m_channels == 2) {
        int32_t sb = 0;
        for (; sb < jsBound; ++sb) {
            m_allocation[sb][0] = static_cast<uint8_t>(bits.Read(4));
            m_allocation[sb][1] = static_cast<uint8_t>(bits.Read(4));
        }
        for (; sb < 32; ++sb)
            m_allocation[sb][0] = m_allocation[sb][1] = static_cast<uint8_t>(bits.Read(4));
        m_protectedStart = static_cast<int32_t>(protectedStart);
        m_protectedBits = static_cast<uint32_t>(bits.Position() - protectedStart);
        for (sb = 0; sb < 32; ++sb)
            for (int32_t ch = 0; ch < 2; ++ch)
                m_scaleFactorIndex[sb][ch] = static_cast<uint8_t>(m_allocation[sb][ch] != 0 ? bits.Read(6) : 63);
    } else {
        for (int32_t sb = 0; sb < 32; ++sb)
            m_allocation[sb][0] = static_cast<uint8_t>(bits.Read(4));
        m_protectedStart = static_cast<int32_t>(protectedStart);
        m_protectedBits = static_cast<uint32_t>(bits.Position() - protectedStart);
        for (int32_t sb = 0; sb < 32; ++sb)
            m_scaleFactorIndex[sb][0] = static_cast<uint8_t>(m_allocation[sb][0] != 0 ? bits.Read(6) : 63);
    }
}

void CLayer1Decoder::ReadAllocation() {
    {
        CBitWindow window(m_reader);
        // 64 allocations and 64 scale factors at most.
        if (window.Fits(64 * (4 + 6)))
            ReadAllocationFrom<true>(window);
        else
            ReadAllocationFrom<false>(window);
    }

    // The frame's plan for ReadSamples, in its read order.
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const int32_t limit = Clamp(m_sbLimit, 0, 32);
    const int32_t bound = Clamp(m_jsBound, 0, limit);
    ClearInPieces(m_factor);
    int32_t fieldCount = 0;
    int32_t slotBits = 0;
    for (int32_t sb = 0; sb < (channels == 2 ? limit : bound); ++sb) {
        const bool shared = sb >= bound;
        for (int32_t ch = 0; ch < (shared ? 1 : channels); ++ch) {
            const int32_t b = m_allocation[sb][ch];
            if (b == 0)
                continue;
            Layer1Field &f = m_fields[fieldCount++];
            f.bits = static_cast<uint8_t>(b + 1);
            slotBits += b + 1;
            f.shift = static_cast<uint8_t>(31 - b);
            f.index = static_cast<uint8_t>(32 * ch + sb);
            f.copy = static_cast<uint8_t>(shared ? 32 + sb : 32 * ch + sb);
            const double requant = kLayer1RequantFactors[b];
            m_factor[ch][sb] = requant * kScaleFactorMultipliers[m_scaleFactorIndex[sb][ch]];
            if (shared)
                m_factor[1][sb] = requant * kScaleFactorMultipliers[m_scaleFactorIndex[sb][1]];
        }
    }
    m_fieldCount = static_cast<uint32_t>(fieldCount);
    m_slotBits = static_cast<uint32_t>(slotBits);
}

template <bool kInside> void CLayer1Decoder::ReadSlotsFrom(CBitWindow &window, int32_t rows) {
    // A slot's codes in the integer form x of Requantize, 0 where nothing
    // is coded: on the stack, as a context need not keep them.
    int32_t slot[2][32];
    ClearInPieces(slot);
    int32_t *const codes = &slot[0][0];
    const Layer1Field *const fields = m_fields;
    const int32_t count = m_fieldCount;
    const int32_t channels = m_channels == 2 ? 2 : 1;
    // Requantize's last product and rounding, a channel's row at a time.
    const auto scale = Kernels().scaleCodes;
    CBitRun<kInside> bits(window);
    for (int32_t row = 0; row < rows; ++row) {
        int32_t i = 0;
        if constexpr (kInside) {
            // Three codes of 2 to 16 bits from one load of 57 bits or more.
            for (; i + 3 <= count; i += 3) {
                const Layer1Field f0 = fields[i], f1 = fields[i + 1], f2 = fields[i + 2];
                uint64_t w = bits.Word();
                const uint32_t c0 = static_cast<uint32_t>(w >> (64 - f0.bits));
                w <<= f0.bits;
                const uint32_t c1 = static_cast<uint32_t>(w >> (64 - f1.bits));
                w <<= f1.bits;
                const uint32_t c2 = static_cast<uint32_t>(w >> (64 - f2.bits));
                bits.Skip(f0.bits + f1.bits + f2.bits);
                PutCode(codes, f0, c0);
                PutCode(codes, f1, c1);
                PutCode(codes, f2, c2);
            }
        }
        for (; i < count; ++i) {
            const Layer1Field f = fields[i];
            PutCode(codes, f, static_cast<uint32_t>(bits.Read(f.bits)));
        }
        for (int32_t ch = 0; ch < channels; ++ch)
            scale(m_subbandBuffer + kSubbandChannelStride * ch + 32 * row, slot[ch], m_factor[ch], 1);
    }
}

void CLayer1Decoder::ReadSlots(CBitWindow &window, int32_t rows) {
    if (window.Fits(rows * static_cast<int64_t>(m_slotBits)))
        ReadSlotsFrom<true>(window, rows);
    else
        ReadSlotsFrom<false>(window, rows);
}

void CLayer1Decoder::ReadSamples(int32_t) {
    CBitWindow window(m_reader);
    ReadSlots(window, 1);
}

void CLayer1Decoder::ReadGroup(int32_t) {
    CBitWindow window(m_reader);
    ReadSlots(window, kGroupRows);
}

void CLayer1Decoder::ComputeCrc(int32_t *pCrc) {
    // The allocation is the bits right behind the check word, taken as
    // they stand in the frame.
    *pCrc = static_cast<int32_t>(check_word::UpdateBits(check_word::HeaderStart(*m_pHeader), m_reader.m_data,
                                                        m_reader.m_size, m_protectedStart,
                                                        static_cast<int32_t>(m_protectedBits)));
}
