#include "layer12/layer2_decoder.h"

#include <cstring>

#include "core/cpu_features.h"
#include "layer12/layer12_scale.h"
#include "layer12/layer1_decoder.h"
#include "stream/check_word.h"
#include "mpegaudio.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The three values of every code of a grouped quantizer, so that ungrouping
// is one lookup instead of two divisions. Each digit is taken modulo steps,
// so codes above steps^3 - 1 still give in-range values.
template <int32_t Steps, int32_t Codes> struct UngroupTable {
    Layer2Ungrouped codes[Codes];
    constexpr UngroupTable() : codes() {
        for (int32_t c = 0; c < Codes; ++c) {
            int32_t rest = c;
            for (int32_t r = 0; r < 3; ++r) {
                codes[c].y[r] = static_cast<int8_t>(2 * (rest % Steps) - (Steps - 1));
                rest /= Steps;
            }
            codes[c].y[3] = 0;
        }
    }
};

constexpr UngroupTable<3, 32> kUngroup3;
constexpr UngroupTable<5, 128> kUngroup5;
constexpr UngroupTable<9, 1024> kUngroup9;

// The ungrouping table of a grouped entry, found by its quantization class
// where the entry's steps and code width are the class's; null for three
// codes, and for a grouped entry of no class here (ungrouped by division).
struct GroupedClass {
    const Layer2Ungrouped *codes;
    int32_t steps;
    int32_t bits;
};
constexpr GroupedClass kGroupedClasses[17] = {
    {kUngroup3.codes, 3, 5}, {kUngroup5.codes, 5, 7}, {}, {kUngroup9.codes, 9, 10}};

const Layer2Ungrouped *UngroupTableFor(const AllocEntry &e) {
    const GroupedClass &g = kGroupedClasses[static_cast<uint32_t>(e.quant) % 17u];
    const bool match = e.group == 1 && g.steps == e.steps && g.bits == e.bits;
    return match ? g.codes : nullptr;
}

// 2^-k for k = 0..31.
struct PowersOfHalf {
    float p[32];
    constexpr PowersOfHalf() : p() {
        float v = 1.0f;
        for (int32_t k = 0; k < 32; ++k) {
            p[k] = v;
            v *= 0.5f;
        }
    }
};
constexpr PowersOfHalf kPowersOfHalf;

} // namespace

CLayer2Decoder::CLayer2Decoder(int32_t *pError)
    : CAudioDecoder(pError), m_protectedBits(0), m_fieldCount(0), m_groupBits(0) {}

CLayer2Decoder::~CLayer2Decoder() {}

int32_t CLayer2Decoder::Initialize() { return CAudioDecoder::Initialize(); }

int32_t CLayer2Decoder::IsSupportedLayer() { return m_header.layer == 2 ? 1 : 0; }
// Two granules at a time, so that synthesis takes its rows in pairs.
static_assert(kGroupRows == 2 * 3, "a group is two granules");
int32_t CLayer2Decoder::GetGroupSize() { return kGroupRows; }
int32_t CLayer2Decoder::GetSamplesPerFrame() { return 1152; }
int32_t CLayer2Decoder::GetFrameOutputBytes() { return 4 * GetSamplesPerFrame(); }

int32_t CLayer2Decoder::GetSbLimit() {
    const int32_t table = SelectAllocTable(*m_pHeader, m_channels, m_frameBytes - m_pHeader->padding_bit);
    if (table == m_allocTableIndex)
        return m_sbLimit;
    m_allocTableIndex = table;
    m_allocTable = kLayer2ExpandedTables[table];
    return kLayer2AllocTables[table].sblimit;
}

template <bool kInside> void CLayer2Decoder::ReadAllocationFrom(CBitWindow &window) {
    // Without a table no subband is coded.
    const int32_t limit = m_allocTable != nullptr ? Clamp(m_sbLimit, 0, 32) : 0;
    const int32_t bound = Clamp(m_jsBound, 0, limit);
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const AllocEntry *table = m_allocTable;
    CBitRun<kInside> bits(window);
    const int64_t protectedStart = bits.Position();

    int32_t sb = 0;
    if (channels == 2) {
        for (; sb < bound; ++sb) {
            const int32_t nbal = table[kAllocValues * sb].bits;
            m_allocation[sb][0] = static_cast<uint8_t>(bits.Read(nbal));
            m_allocation[sb][1] = static_cast<uint8_t>(bits.Read(nbal));
        }
        for (; sb < limit; ++sb)
            m_allocation[sb][0] = m_allocation[sb][1] = static_cast<uint8_t>(bits.Read(table[kAllocValues * sb].bits));
        for (; sb < 32; ++sb)
            m_allocation[sb][0] = m_allocation[sb][1] = 0;
    } else {
        for (; sb < limit; ++sb)
            m_allocation[sb][0] = static_cast<uint8_t>(bits.Read(table[kAllocValues * sb].bits));
        for (; sb < 32; ++sb)
            m_allocation[sb][0] = 0;
    }

    // scfsi where allocated; a width of 0 reads nothing and gives 0.
    for (sb = 0; sb < limit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_scfsi[sb][ch] = static_cast<uint8_t>(bits.Read(m_allocation[sb][ch] != 0 ? 2 : 0));
    for (; sb < 32; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_scfsi[sb][ch] = 0;
    m_protectedStart = static_cast<int32_t>(protectedStart);
    m_protectedBits = static_cast<uint32_t>(bits.Position() - protectedStart);

    // Scale factors, and with them the frame's decoding plan. The one to
    // three 6-bit scale factors of a subband are read as one field; scfsi
    // says how many were sent and which one each part takes. For every
    // quantizer of the tables D is (2^k - steps + 1) / 2^k, so
    // C (s''' + D) M is C M / 2^k times the integer 2v - (steps - 1): one
    // multiplication per sample.
    static const int32_t kShift[4][3] = {{12, 6, 0}, {6, 6, 0}, {0, 0, 0}, {6, 0, 0}};
    // The values of subbands without codes are 0; their factors need not be.
    std::memset(m_values, 0, sizeof m_values);
    int32_t fieldCount = 0;
    int32_t groupBits = 0;
    for (sb = 0; sb < limit; ++sb) {
        const bool shared = channels == 2 && sb >= bound;
        for (int32_t ch = 0; ch < channels; ++ch) {
            const int32_t allocation = m_allocation[sb][ch];
            if (allocation == 0) {
                m_scaleFactorIndex[0][sb][ch] = m_scaleFactorIndex[1][sb][ch] = m_scaleFactorIndex[2][sb][ch] = 63;
                continue;
            }
            const int32_t scfsi = m_scfsi[sb][ch] & 3;
            // 6 x {3, 2, 1, 2} by scfsi, from a register.
            const int32_t sentBits = static_cast<int32_t>((0x0C06'0C12u >> (8 * scfsi)) & 0xFFu);
            const uint32_t sent = static_cast<uint32_t>(bits.Read(sentBits));
            const int32_t s0 = static_cast<int32_t>((sent >> kShift[scfsi][0]) & 63);
            const int32_t s1 = static_cast<int32_t>((sent >> kShift[scfsi][1]) & 63);
            const int32_t s2 = static_cast<int32_t>((sent >> kShift[scfsi][2]) & 63);
            m_scaleFactorIndex[0][sb][ch] = static_cast<uint8_t>(s0);
            m_scaleFactorIndex[1][sb][ch] = static_cast<uint8_t>(s1);
            m_scaleFactorIndex[2][sb][ch] = static_cast<uint8_t>(s2);

            const AllocEntry &e = table[kAllocValues * sb + allocation];
            if (e.group != 1 && e.group != 3)
                continue; // an entry no table defines: silence
            // C / 2^k is exact in single precision, so its product with M is
            // rounded once, as the double-precision product would be.
            const float scale = kQuantizerC[e.quant] * kPowersOfHalf.p[e.fractionBits & 31];
            m_factor[0][ch][sb] = scale * kScaleFactorMultipliers[s0];
            m_factor[1][ch][sb] = scale * kScaleFactorMultipliers[s1];
            m_factor[2][ch][sb] = scale * kScaleFactorMultipliers[s2];
            if (shared && ch == 1)
                continue; // channel 0's field carries the codes
            Layer2Field &f = m_fields[fieldCount++];
            f.index = static_cast<uint8_t>(96 * ch + sb);
            f.shared = shared ? 1 : 0;
            f.offset = static_cast<uint16_t>(e.steps - 1);
            // Grouped or three codes, chosen without a branch: the kinds
            // of neighbouring subbands follow no pattern.
            const int32_t triple = e.group == 3 ? 1 : 0;
            const int32_t fieldBits = e.bits + 2 * triple * e.bits;
            f.bits = static_cast<uint8_t>(fieldBits);
            f.shift = static_cast<uint8_t>(64 - fieldBits);
            f.codeBits = static_cast<uint8_t>(triple * e.bits);
            f.ungroup = UngroupTableFor(e);
            groupBits += f.bits;
        }
    }
    m_fieldCount = static_cast<uint32_t>(fieldCount);
    m_groupBits = static_cast<uint32_t>(groupBits);
    for (; sb < 32; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch)
            m_scaleFactorIndex[0][sb][ch] = m_scaleFactorIndex[1][sb][ch] = m_scaleFactorIndex[2][sb][ch] = 63;
}

void CLayer2Decoder::ReadAllocation() {
    CBitWindow window(m_reader);
    // Allocations of up to 4 bits, scfsi and three scale factors for 64 fields at most.
    if (window.Fits(64 * (4 + 2 + 18)))
        ReadAllocationFrom<true>(window);
    else
        ReadAllocationFrom<false>(window);
}

template <bool kInside> void CLayer2Decoder::ReadCodes(CBitWindow &window) {
    int32_t *const values = &m_values[0][0][0];
    const Layer2Field *const fields = m_fields;
    const int32_t count = m_fieldCount;
    // Inside the range the position stays in a register.
    int64_t pos = window.Position();
    for (int32_t i = 0; i < count; ++i) {
        const Layer2Field &f = fields[i];
        uint64_t field;
        if (kInside) {
            field = window.WordAt(pos) >> f.shift; // fields of 5 to 48 bits
            pos += f.bits;
        } else {
            field = window.Read(f.bits);
        }
        int32_t y0, y1, y2;
        if (f.ungroup != nullptr) {
            const Layer2Ungrouped &u = f.ungroup[field];
            y0 = u.y[0];
            y1 = u.y[1];
            y2 = u.y[2];
        } else if (f.codeBits != 0) {
            const int32_t b = f.codeBits;
            const uint32_t mask = (1u << b) - 1u;
            const int32_t offset = f.offset;
            y0 = 2 * static_cast<int32_t>(field >> (2 * b)) - offset;
            y1 = 2 * static_cast<int32_t>((field >> b) & mask) - offset;
            y2 = 2 * static_cast<int32_t>(field & mask) - offset;
        } else {
            const int32_t offset = f.offset;
            const uint32_t steps = static_cast<uint32_t>(offset + 1);
            uint32_t c = static_cast<uint32_t>(field);
            y0 = 2 * static_cast<int32_t>(c % steps) - offset;
            c /= steps;
            y1 = 2 * static_cast<int32_t>(c % steps) - offset;
            c /= steps;
            y2 = 2 * static_cast<int32_t>(c % steps) - offset;
        }
        int32_t *v = values + f.index;
        v[0] = y0;
        v[32] = y1;
        v[64] = y2;
        if (f.shared != 0) {
            // One code serves both channels; only the scale factor differs.
            v[96] = y0;
            v[128] = y1;
            v[160] = y2;
        }
    }
    if (kInside)
        window.MoveTo(pos);
}

void CLayer2Decoder::ReadGranules(int32_t part, int32_t count) {
    CBitWindow window(m_reader);
    const float(&factor)[2][32] = m_factor[Clamp(part, 0, 2)];
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const auto scale = Kernels().scaleValues;
    for (int32_t g = 0; g < count; ++g) {
        if (window.Fits(m_groupBits))
            ReadCodes<true>(window);
        else
            ReadCodes<false>(window);
        // Every sample of the granule, silent ones included.
        for (int32_t ch = 0; ch < channels; ++ch)
            scale(m_subbandBuffer + kSubbandChannelStride * ch + 32 * 3 * g, m_values[ch][0], factor[ch], 3);
    }
}

void CLayer2Decoder::ReadSamples(int32_t part) { ReadGranules(part, 1); }
void CLayer2Decoder::ReadGroup(int32_t part) { ReadGranules(part, 2); }

void CLayer2Decoder::ComputeCrc(int32_t *pCrc) {
    // The allocation and scfsi are the bits right behind the check word,
    // taken as they stand in the frame.
    *pCrc = static_cast<int32_t>(check_word::UpdateBits(check_word::HeaderStart(*m_pHeader), m_reader.m_data,
                                                        m_reader.m_size, m_protectedStart,
                                                        static_cast<int32_t>(m_protectedBits)));
}
