#include "layer12/layer2_decoder.h"

#include <cstring>

#include "core/clear_in_pieces.h"
#include "core/cpu_features.h"
#include "layer12/layer12_scale.h"
#include "layer12/layer1_decoder.h"
#include "stream/check_word.h"
#include "mpegaudio.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The three digits of every code of the grouped quantizers of 3, 5 and 9
// steps, one quantizer after another, so that ungrouping is one lookup
// instead of two divisions. Each digit is taken modulo steps, so codes above
// steps^3 - 1 still give in-range values.
constexpr int32_t kUngroupEntries = 32 + 128 + 1024;
struct UngroupCodes {
    Layer2Codes codes[kUngroupEntries];
    constexpr void Fill() {
        int32_t at = 0;
        for (int32_t steps = 3; steps <= 9; steps = 2 * steps - 1) {
            const int32_t count = steps == 3 ? 32 : steps == 5 ? 128 : 1024;
            for (int32_t c = 0; c < count; ++c, ++at) {
                int32_t rest = c;
                for (int32_t r = 0; r < 3; ++r) {
                    codes[at].v[r] = static_cast<uint16_t>(rest % steps);
                    rest /= steps;
                }
                codes[at].v[3] = 0;
            }
        }
    }
};
#ifdef MPEGAUDIO_TABLES_AT_START_UP
// The WebAssembly module fills it at start-up: its loop is smaller than the table.
UngroupCodes kUngroupCodes;
__attribute__((constructor)) void FillUngroupCodes() { kUngroupCodes.Fill(); }
#else
constexpr UngroupCodes kUngroupCodes = [] {
    UngroupCodes t{};
    t.Fill();
    return t;
}();
#endif

// Where a grouped entry's codes start in kUngroupCodes, found by its
// quantization class where the entry's steps and code width are the
// class's; -1 for three codes, and for a grouped entry of no class here
// (ungrouped by division).
struct GroupedClass {
    int32_t base;
    int32_t steps;
    int32_t bits;
};
constexpr GroupedClass kGroupedClasses[17] = {{0, 3, 5}, {32, 5, 7}, {}, {160, 9, 10}};

int32_t UngroupBaseFor(const AllocEntry &e) {
    const GroupedClass &g = kGroupedClasses[static_cast<uint32_t>(e.quant) % 17u];
    const bool match = e.group == 1 && g.steps != 0 && g.steps == e.steps && g.bits == e.bits;
    return match ? g.base : -1;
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

// The field words' places of Layer2Field::start and ::slot (the rest of a
// word comes whole from the quantizer).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int32_t kFieldStartShift = 48;
constexpr int32_t kFieldSlotShift = 8;
#else
constexpr int32_t kFieldStartShift = 0;
constexpr int32_t kFieldSlotShift = 48;
#endif
static_assert(sizeof(Layer2Field) == 8, "a field is one word");

// What the plan takes from a subband's allocation value, set once per table
// rather than worked out from the entry in every frame.
struct Quantizer {
    float scale;    // C / 2^k
    int32_t offset; // steps - 1 to 16 bits
    // The field as Layer2Field holds it, start and slot 0.
    uint64_t field;
    // What a field of channel 0 or of two channels adds to the plan's
    // counts: 1 to those by table or to the rest, and its width to the
    // group's bits (kCount*); 0 for an entry no table defines (silence).
    uint32_t counts;
    uint32_t reserved;
};
constexpr int32_t kCountOthersShift = 8;
constexpr int32_t kCountBitsShift = 16;

Quantizer QuantizerFor(const AllocEntry &e) {
    Quantizer q = {};
    if (e.group != 1 && e.group != 3)
        return q;
    // C / 2^k is exact in single precision, so its product with M is
    // rounded once, as the double-precision product would be.
    q.scale = kQuantizerC[static_cast<uint32_t>(e.quant) % 17u] * kPowersOfHalf.p[e.fractionBits & 31];
    q.offset = static_cast<uint16_t>(e.steps - 1);
    const int32_t base = UngroupBaseFor(e);
    const int32_t triple = e.group == 3 ? 1 : 0;
    const int32_t fieldBits = e.bits + 2 * triple * e.bits;
    Layer2Field f = {};
    f.base = static_cast<uint16_t>(base >= 0 ? base : e.steps - 1);
    f.shift = static_cast<uint8_t>(64 - fieldBits);
    f.codeBits = static_cast<uint8_t>(triple * e.bits);
    std::memcpy(&q.field, &f, sizeof f);
    q.counts = static_cast<uint32_t>((base >= 0 ? 1 : 1 << kCountOthersShift) | fieldBits << kCountBitsShift);
    return q;
}

using Quantizers = Quantizer[kAllocSubbands * kAllocValues];

void FillQuantizers(const AllocEntry *table, Quantizers &out) {
    for (int32_t i = 0; i < kAllocSubbands * kAllocValues; ++i)
        out[i] = QuantizerFor(table[i]);
}

// Those of the constant tables, made once per process; null for any other.
const Quantizer *QuantizersOf(const AllocEntry *table) {
    struct All {
        Quantizers tables[5];
        All() {
            for (int32_t t = 0; t < 5; ++t)
                FillQuantizers(kLayer2ExpandedTables[t], tables[t]);
        }
    };
    static const All all;
    for (int32_t t = 0; t < 5; ++t)
        if (table == kLayer2ExpandedTables[t])
            return all.tables[t];
    return nullptr;
}

// A field of n bits at bit pos of the window's range (zeros past its end).
// Inside, from the range's bytes as a local pointer: the plan's byte stores
// would otherwise have every load take the window's pointer again.
template <bool kInside> uint64_t FieldAt(const CBitWindow &window, const uint8_t *bytes, int64_t pos, int32_t n) {
    if (kInside)
        return ((CBitWindow::LoadBig64(bytes + (pos >> 3)) << (pos & 7)) >> 1) >> (63 - n);
    return window.PeekAt(pos, n);
}

// DigitSlot(sb) by sb: a field's slot in its channel's codes.
struct DigitSlots {
    uint8_t slot[32];
    constexpr DigitSlots() : slot() {
        for (int32_t sb = 0; sb < 32; ++sb)
            slot[sb] = static_cast<uint8_t>(DigitSlot(sb));
    }
};
constexpr DigitSlots kDigitSlots;

} // namespace

CLayer2Decoder::CLayer2Decoder(int32_t *pError) : CAudioDecoder(pError) {}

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

void CLayer2Decoder::CodedSubbands(int32_t *limit, int32_t *bound, int32_t *channels) const {
    // Without a table no subband is coded.
    *limit = m_allocTable != nullptr ? Clamp(m_sbLimit, 0, 32) : 0;
    *bound = Clamp(m_jsBound, 0, *limit);
    *channels = m_channels == 2 ? 2 : 1;
}

template <bool kInside> void CLayer2Decoder::ReadAllocationFrom(CBitWindow &window) {
    int32_t limit, bound, channels;
    CodedSubbands(&limit, &bound, &channels);
    const AllocEntry *table = m_allocTable;
    const int64_t protectedStart = window.Position();
    const uint8_t *const bytes = window.Data();
    int64_t pos = protectedStart;

    // The allocations, and how many are not 0: the scfsi of those follow,
    // two bits each, then their scale factors, so both are read in one pass
    // from two places.
    std::memset(m_allocation, 0, sizeof m_allocation);
    int32_t coded = 0;
    int32_t sb = 0;
    if (channels == 2) {
        for (; sb < bound; ++sb) {
            const int32_t nbal = table[kAllocValues * sb].bits;
            const uint32_t a0 = static_cast<uint32_t>(FieldAt<kInside>(window, bytes, pos, nbal));
            const uint32_t a1 = static_cast<uint32_t>(FieldAt<kInside>(window, bytes, pos + nbal, nbal));
            pos += 2 * nbal;
            m_allocation[sb][0] = static_cast<uint8_t>(a0);
            m_allocation[sb][1] = static_cast<uint8_t>(a1);
            coded += (a0 != 0 ? 1 : 0) + (a1 != 0 ? 1 : 0);
        }
        for (; sb < limit; ++sb) {
            const int32_t nbal = table[kAllocValues * sb].bits;
            const uint32_t a = static_cast<uint32_t>(FieldAt<kInside>(window, bytes, pos, nbal));
            pos += nbal;
            m_allocation[sb][0] = m_allocation[sb][1] = static_cast<uint8_t>(a);
            coded += a != 0 ? 2 : 0;
        }
    } else {
        for (; sb < limit; ++sb) {
            const int32_t nbal = table[kAllocValues * sb].bits;
            const uint32_t a = static_cast<uint32_t>(FieldAt<kInside>(window, bytes, pos, nbal));
            pos += nbal;
            m_allocation[sb][0] = static_cast<uint8_t>(a);
            coded += a != 0 ? 1 : 0;
        }
    }
    int64_t scfsiPos = pos;
    int64_t factorPos = pos + 2 * coded;
    m_protectedStart = static_cast<int32_t>(protectedStart);

    Quantizers custom;
    const Quantizer *quantizers = QuantizersOf(table);
    if (quantizers == nullptr && table != nullptr) {
        FillQuantizers(table, custom);
        quantizers = custom;
    }

    // Scale factors, and with them the frame's decoding plan. The one to
    // three 6-bit scale factors of a subband are read as one field; scfsi
    // says how many were sent and which one each part takes. For every
    // quantizer of the tables D is (2^k - steps + 1) / 2^k, so
    // C (s''' + D) M is C M / 2^k times the integer 2v - (steps - 1): one
    // multiplication per sample.
    std::memset(m_scfsi, 0, sizeof m_scfsi);
    std::memset(m_scaleFactorIndex, 63, sizeof m_scaleFactorIndex);
    // The codes and offsets of subbands without codes are 0; their factors
    // need not be.
    ClearInPieces(m_codes);
    ClearInPieces(m_offset);
    // The plan's three counts in one word (kCount*), so that the loop keeps
    // one register for them.
    uint32_t counts = 0;
    const Quantizer *const row = quantizers;
    for (int32_t s = 0; s < limit; ++s) {
        // Channel 1 of a shared subband adds no field: its codes are
        // channel 0's.
        const uint32_t keep1 = s < bound ? ~0u : 0u;
        const uint64_t slot = kDigitSlots.slot[s];
        for (int32_t ch = 0; ch < channels; ++ch) {
            const int32_t allocation = m_allocation[s][ch];
            if (allocation == 0)
                continue;
            const int32_t k = static_cast<int32_t>(FieldAt<kInside>(window, bytes, scfsiPos, 2));
            scfsiPos += 2;
            m_scfsi[s][ch] = static_cast<uint8_t>(k);
            // 6 x {3, 2, 1, 2} by scfsi, from a register.
            const int32_t sentBits = static_cast<int32_t>((0x0C06'0C12u >> (8 * k)) & 0xFFu);
            const uint32_t sent = static_cast<uint32_t>(FieldAt<kInside>(window, bytes, factorPos, sentBits));
            factorPos += sentBits;
            // Each part's shift of the sent field, 6 bits a shift, by scfsi.
            const uint32_t shifts = static_cast<uint32_t>((0x0180'0000'0618'018Cull >> (18 * k)) & 0x3FFFFu);
            const int32_t s0 = static_cast<int32_t>((sent >> (shifts & 63)) & 63);
            const int32_t s1 = static_cast<int32_t>((sent >> ((shifts >> 6) & 63)) & 63);
            const int32_t s2 = static_cast<int32_t>((sent >> (shifts >> 12)) & 63);
            m_scaleFactorIndex[0][s][ch] = static_cast<uint8_t>(s0);
            m_scaleFactorIndex[1][s][ch] = static_cast<uint8_t>(s1);
            m_scaleFactorIndex[2][s][ch] = static_cast<uint8_t>(s2);

            // An entry no table defines is silence: its factors are 0 and it
            // adds no field.
            const Quantizer &q = row[kAllocValues * s + allocation];
            const float scale = q.scale;
            m_factor[0][ch][s] = scale * kScaleFactorMultipliers[s0];
            m_factor[1][ch][s] = scale * kScaleFactorMultipliers[s1];
            m_factor[2][ch][s] = scale * kScaleFactorMultipliers[s2];
            m_offset[ch][s] = q.offset;

            // The field goes to the front of m_fields or to the back by its
            // kind. It is written to both, so that neither the kind (which
            // follows no pattern from subband to subband) nor channel 1 of a
            // shared subband (whose values come with channel 0's) is a branch:
            // the two slots written meet at most, and a slot the counts leave
            // out is written again or never read.
            const uint32_t byTable = counts & 0xFFu;
            const uint32_t others = (counts >> kCountOthersShift) & 0xFFu;
            const uint64_t field = q.field | uint64_t(counts >> kCountBitsShift) << kFieldStartShift |
                                   (slot + 32u * static_cast<uint32_t>(ch)) << kFieldSlotShift;
            std::memcpy(&m_fields[byTable], &field, sizeof field);
            std::memcpy(&m_fields[63 - others], &field, sizeof field);
            counts += q.counts & (ch == 0 ? ~0u : keep1);
        }
    }
    window.MoveTo(factorPos);
    m_tableFields = static_cast<uint8_t>(counts & 0xFFu);
    m_otherFields = static_cast<uint8_t>((counts >> kCountOthersShift) & 0xFFu);
    m_groupBits = static_cast<uint16_t>(counts >> kCountBitsShift);
}

void CLayer2Decoder::ReadAllocation() {
    CBitWindow window(m_reader);
    // Allocations of up to 4 bits, scfsi and three scale factors for 64 fields at most.
    if (window.Fits(64 * (4 + 2 + 18)))
        ReadAllocationFrom<true>(window);
    else
        ReadAllocationFrom<false>(window);
}

void CLayer2Decoder::ReadCodes(const uint8_t *bytes, uint32_t bit, Layer2Codes (&group)[2][32]) {
    Layer2Codes *const codes = &group[0][0];
    const Layer2Field *const fields = m_fields;
    // No field's load waits for another's, and each field is one store.
    const int32_t byTable = m_tableFields;
    for (int32_t i = 0; i < byTable; ++i) {
        const Layer2Field &f = fields[i];
        const uint32_t p = bit + f.start;
        const uint64_t field = (CBitWindow::LoadBig64(bytes + (p >> 3)) << (p & 7)) >> f.shift;
        codes[f.slot] = kUngroupCodes.codes[f.base + field];
    }
    for (int32_t i = 64 - m_otherFields; i < 64; ++i) {
        const Layer2Field &f = fields[i];
        const uint32_t p = bit + f.start;
        const uint64_t field = (CBitWindow::LoadBig64(bytes + (p >> 3)) << (p & 7)) >> f.shift;
        // The digits put together in a register: stored as one word.
        uint64_t v0, v1, v2;
        if (f.codeBits != 0) {
            const int32_t b = f.codeBits;
            const uint64_t mask = (uint64_t(1) << b) - 1u;
            v0 = field >> (2 * b);
            v1 = (field >> b) & mask;
            v2 = field & mask;
        } else {
            const uint32_t steps = static_cast<uint32_t>(f.base + 1);
            uint32_t rest = static_cast<uint32_t>(field);
            v0 = rest % steps;
            rest /= steps;
            v1 = rest % steps;
            rest /= steps;
            v2 = rest % steps;
        }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint64_t word = v0 << 48 | v1 << 32 | v2 << 16;
#else
        const uint64_t word = v0 | v1 << 16 | v2 << 32;
#endif
        std::memcpy(&codes[f.slot], &word, sizeof word);
    }
    // One code serves both channels of a shared subband; only the scale
    // factor differs.
    int32_t limit, bound, channels;
    CodedSubbands(&limit, &bound, &channels);
    for (int32_t sb = bound; channels == 2 && sb < limit; ++sb)
        codes[32 + DigitSlot(sb)] = codes[DigitSlot(sb)];
}

void CLayer2Decoder::ReadGranules(int32_t part, int32_t count) {
    CBitWindow window(m_reader);
    const float(&factor)[2][32] = m_factor[Clamp(part, 0, 2)];
    const int32_t channels = m_channels == 2 ? 2 : 1;
    const ScaleDigitsFunction scale = ActiveScaleDigits();
    const int32_t groupBits = m_groupBits;
    const int32_t granules = Clamp(count, 0, 2);
    for (int32_t g = 0; g < granules; ++g) {
        const int64_t start = window.Position();
        uint8_t spare[CBitWindow::SpareBytes(64 * 48)];
        ReadCodes(window.BytesFrom(start, groupBits, spare), static_cast<uint32_t>(start & 7), m_codes[g]);
        window.MoveTo(start + groupBits);
    }
    // Every sample of the granules, silent ones included.
    for (int32_t g = 0; g < granules; ++g)
        for (int32_t ch = 0; ch < channels; ++ch)
            scale(m_subbandBuffer + kSubbandChannelStride * ch + 32 * 3 * g, m_codes[g][ch][0].v, m_offset[ch],
                  factor[ch]);
}

void CLayer2Decoder::ReadSamples(int32_t part) { ReadGranules(part, 1); }
void CLayer2Decoder::ReadGroup(int32_t part) { ReadGranules(part, 2); }

void CLayer2Decoder::ComputeCrc(int32_t *pCrc) {
    // The allocation and scfsi are the bits right behind the check word,
    // taken as they stand in the frame: the allocations' widths, and two
    // bits for each one not 0.
    int32_t limit, bound, channels;
    CodedSubbands(&limit, &bound, &channels);
    int32_t bits = 0;
    for (int32_t sb = 0; sb < limit; ++sb) {
        const int32_t nbal = m_allocTable[kAllocValues * sb].bits;
        bits += channels == 2 && sb < bound ? 2 * nbal : nbal;
        for (int32_t ch = 0; ch < channels; ++ch)
            bits += m_allocation[sb][ch] != 0 ? 2 : 0;
    }
    *pCrc = static_cast<int32_t>(check_word::UpdateBits(check_word::HeaderStart(*m_pHeader), m_reader.m_data,
                                                        m_reader.m_size, m_protectedStart, bits));
}
