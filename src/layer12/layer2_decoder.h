// The Layer II decoder: allocation, scale-factor selection, scale factors and
// grouped/ungrouped sample requantization, driven by the expanded table.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"
#include "layer12/layer2_alloc_tables.h"

class CLayer2Decoder : public CAudioDecoder {
public:
    explicit CLayer2Decoder(int32_t *pError);
    ~CLayer2Decoder() override;

    int32_t Initialize() override;
    int32_t IsSupportedLayer() override;
    void ReadAllocation() override;
    void ReadSamples(int32_t part) override;
    int32_t GetGroupSize() override;
    void ComputeCrc(int32_t *pCrc) override;
    // Chooses the allocation table for the current header; expands it only
    // when the choice changes.
    int32_t GetSbLimit() override;
    int32_t GetSamplesPerFrame() override;
    virtual int32_t GetFrameOutputBytes();

    // Entry k - 1 scales a sample value taken at k fraction bits: 2^-31.
    float m_codeScale[18];
    int32_t m_allocation[32][2];
    int32_t m_scaleFactorIndex[3][32][2];
    int32_t m_scfsi[32][2];
    AllocEntry *m_allocBuffer = nullptr; // [32][16], owned
};
