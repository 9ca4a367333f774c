// The Layer I decoder: allocation, scale factors and sample requantization.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"
#include "stream/check_word.h"

// Layer I and II scale factors 2^(1 - i/3); entry 63 silences.
extern const float kScaleFactorMultipliers[64];

// One allocated subband's code in a time slot, as ReadSamples meets it.
struct Layer1Field {
    uint8_t bits;   // b + 1
    uint8_t shift;  // 31 - b
    uint8_t index;  // in a slot's codes: 32 ch + sb
    uint8_t copy;   // where the code goes again: index + 32 where it serves channel 1 too, else index
};

// Requantization factor per allocation value b: 1 / ((2^(b + 1) - 1) * 2^(30 - b))
// in double rounded to float, 0 for b = 0 (tools/gen/gen_layer1_factors.py).
extern const float kLayer1RequantFactors[18];

class CLayer1Decoder : public CAudioDecoder {
public:
    explicit CLayer1Decoder(int32_t *pError);
    ~CLayer1Decoder() override;

    int32_t IsSupportedLayer() override;
    void ReadAllocation() override;
    // One slot into row 0 of the subband buffer.
    void ReadSamples(int32_t part) override;
    // GetGroupSize() slots into rows 0 to kGroupRows - 1.
    void ReadGroup(int32_t part) override;
    int32_t GetGroupSize() override;
    void ComputeCrc(int32_t *pCrc) override;
    int32_t GetSamplesPerFrame() override;
    int32_t GetBitsPerSlot() override;
    virtual int32_t GetFrameOutputBytes();

    // value of a code a of b + 1 bits with multiplier m.
    float Requantize(uint32_t code, int32_t b, float multiplier) const;

    // Narrow, as a context holds them: 4 and 6 bits.
    uint8_t m_allocation[32][2];
    uint8_t m_scaleFactorIndex[32][2];
    // Where ReadAllocation found the bits the check word covers (at most
    // 256), and the size of the frame's plan below: packed into the room
    // the plan's count alone took before.
    int32_t m_protectedStart = 0;
    uint32_t m_protectedBits : 10;
    uint32_t m_fieldCount : 7; // up to 64
    uint32_t m_slotBits : 15;  // of all the fields, up to 64 x 16

    // Set by ReadAllocation for the frame: the coded subbands in read order,
    // and per channel and subband the exact double product of the
    // requantization factor and the multiplier (0 where nothing is coded),
    // so that a sample costs what Requantize costs after its first product.
    Layer1Field m_fields[64];
    double m_factor[2][32] = {};

private:
    template <bool kInside> void ReadAllocationFrom(CBitWindow &window);
    // rows slots into rows 0 to rows - 1.
    void ReadSlots(CBitWindow &window, int32_t rows);
    template <bool kInside> void ReadSlotsFrom(CBitWindow &window, int32_t rows);
};
