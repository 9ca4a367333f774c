// The Layer II decoder: allocation, scale-factor selection, scale factors and
// grouped/ungrouped sample requantization, driven by the expanded table.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"
#include "stream/check_word.h"
#include "layer12/layer2_alloc_tables.h"

// Three sample values 2v - (steps - 1) of one grouped code, first sample first.
struct Layer2Ungrouped {
    int8_t y[4];
};

// The codes of one allocation field in one group, as ReadSamples meets them
// in the stream: one grouped code, or three codes of codeBits bits read as
// one field.
struct Layer2Field {
    const Layer2Ungrouped *ungroup; // grouped: the values of each code; null otherwise
    uint16_t offset;  // steps - 1
    uint8_t bits;     // of the whole field
    uint8_t shift;    // 64 - bits: the field from the top of a 64-bit window
    uint8_t codeBits; // ungrouped: per code; grouped without table: 0
    uint8_t index;    // of row 0 in m_values: 96 ch + sb
    uint8_t shared;   // the values serve channel 1 too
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
    // Where ReadAllocation found the bits the check word covers (at most
    // 384), and the size of the frame's plan below: packed into the room
    // the plan's count alone took before.
    int32_t m_protectedStart = 0;
    uint32_t m_protectedBits : 10;
    uint32_t m_fieldCount : 7;  // up to 64
    uint32_t m_groupBits : 15;  // of all the fields, up to 64 x 48

    // Set by ReadAllocation for the frame: the fields with codes in read
    // order, and per part, channel and subband the factor C * M / 2^k that
    // turns a sample value 2v - (steps - 1) into the sample (where nothing
    // is allocated 0 or the positive factor of an earlier frame: the value
    // there is 0, so the sample is +0 either way).
    Layer2Field m_fields[64];
    float m_factor[3][2][32] = {};
    // The sample values of the current group, channel, row and subband; 0
    // where nothing is allocated.
    int32_t m_values[2][3][32] = {};

private:
    template <bool kInside> void ReadAllocationFrom(CBitWindow &window);
    template <bool kInside> void ReadCodes(CBitWindow &window);
    void ReadGranules(int32_t part, int32_t count);
};
