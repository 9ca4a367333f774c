// The Layer II decoder: allocation, scale-factor selection, scale factors and
// grouped/ungrouped sample requantization, driven by the expanded table.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"
#include "stream/check_word.h"
#include "layer12/layer2_alloc_tables.h"

// The three codes of a group's subband as the sample values' digits v
// (2v - (steps - 1) is the value), first sample first, and a 0; one 8-byte
// store.
struct Layer2Codes {
    uint16_t v[4];
};

// The codes of one allocation field in one group, packed in 8 bytes. Every
// field's place in the group is fixed by the frame's allocation, so the
// fields are read by their offset in any order: those ungrouped by table
// first, the rest after, each kind in a loop of its own.
struct Layer2Field {
    uint16_t start;   // bit offset from the group's first bit
    uint16_t base;    // by table: code 0's entry in the ungrouping table; otherwise steps - 1
    uint8_t shift;    // 64 - bits of the whole field: the field from the top of a 64-bit window
    uint8_t codeBits; // three codes: per code; grouped without table: 0
    uint8_t slot;     // in m_codes: 32 ch + DigitSlot(sb)
    uint8_t reserved;
};

class CLayer2Decoder : public CAudioDecoder {
public:
    explicit CLayer2Decoder(int32_t *pError);
    ~CLayer2Decoder() override;

    int32_t Initialize() override;
    int32_t IsSupportedLayer() override;
    void ReadAllocation() override;
    // One granule of three rows into rows 0 to 2 of the subband buffer.
    void ReadSamples(int32_t part) override;
    // Two granules of the same part into rows 0 to 5.
    void ReadGroup(int32_t part) override;
    int32_t GetGroupSize() override;
    void ComputeCrc(int32_t *pCrc) override;
    // Chooses the allocation table for the current header (one of the
    // constant expanded tables).
    int32_t GetSbLimit() override;
    int32_t GetSamplesPerFrame() override;
    virtual int32_t GetFrameOutputBytes();

    // Narrow, as a context holds them: up to 4, 6 and 2 bits.
    uint8_t m_allocation[32][2];
    uint8_t m_scaleFactorIndex[3][32][2];
    uint8_t m_scfsi[32][2];
    // Where ReadAllocation found the bits the check word covers (how many
    // follows from the allocations: ComputeCrc counts them again).
    int32_t m_protectedStart = 0;
    uint16_t m_groupBits = 0;  // of all the fields, up to 64 x 48
    uint8_t m_tableFields = 0; // ungrouped by table: m_fields[0] on
    uint8_t m_otherFields = 0; // the rest: m_fields[63] down

    // Set by ReadAllocation for the frame: the fields with codes, and per
    // part, channel and subband the factor C * M / 2^k that turns a sample
    // value 2v - (steps - 1) into the sample (where nothing is allocated 0
    // or the positive factor of an earlier frame: the value there is 0, so
    // the sample is +0 either way), and per channel and subband steps - 1
    // (0 where nothing is allocated).
    Layer2Field m_fields[64];
    float m_factor[3][2][32] = {};
    int32_t m_offset[2][32] = {};
    // The codes of the current two granules by channel and subband (at
    // DigitSlot(sb)); 0 where nothing is allocated. Both granules are read
    // before either is scaled, so that fewer of the scaling's loads wait for
    // stores of the codes still on their way to the cache.
    Layer2Codes m_codes[2][2][32] = {};

private:
    // The frame's coded subbands (limit), those of two channels (bound) and
    // the channel count, as the base's fields give them.
    void CodedSubbands(int32_t *limit, int32_t *bound, int32_t *channels) const;
    template <bool kInside> void ReadAllocationFrom(CBitWindow &window);
    // One group's codes from the group's first byte and bit in it.
    void ReadCodes(const uint8_t *bytes, uint32_t bit, Layer2Codes (&codes)[2][32]);
    void ReadGranules(int32_t part, int32_t count);
};
