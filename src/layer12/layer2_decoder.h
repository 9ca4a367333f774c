// The Layer II decoder.
#pragma once

#include <cstdint>

#include "core/audio_decoder.h"

class CLayer2Decoder : public CAudioDecoder {
public:
    explicit CLayer2Decoder(int32_t *pError);
    ~CLayer2Decoder() override;

    int32_t Initialize() override;
    int32_t IsSupportedLayer() override;
    int32_t GetSamplesPerFrame() override;
};
