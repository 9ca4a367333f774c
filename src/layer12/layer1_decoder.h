// The Layer I decoder: allocation, scale factors and sample requantization.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"

// Layer I and II scale factors 2^(1 - i/3); entry 63 silences.
extern const float kScaleFactorMultipliers[64];

class CLayer1Decoder : public CAudioDecoder {
public:
    explicit CLayer1Decoder(int32_t *pError);
    ~CLayer1Decoder() override;

    int32_t IsSupportedLayer() override;
    void ReadAllocation() override;
    void ReadSamples(int32_t part) override;
    void ComputeCrc(int32_t *pCrc) override;
    int32_t GetSamplesPerFrame() override;
    int32_t GetBitsPerSlot() override;
    virtual int32_t GetFrameOutputBytes();

    // value of a code a of b + 1 bits with multiplier m.
    float Requantize(uint32_t code, int32_t b, float multiplier) const;

    int32_t m_allocation[32][2];
    int32_t m_scaleFactorIndex[32][2];
    float m_requantFactor[18];
};
