// The record behind the host's handle: the error cell, the layer lock, the
// output type and the decoder.
#pragma once

#include <cstdint>

class CAudioDecoder;

struct CDecodeContext {
    int32_t m_error;
    int32_t m_layer;             // 0 = not locked yet, else 1..3
    int32_t m_outputType;        // MPEGAUDIO_OUTPUT_*; kept across resets
    CAudioDecoder *m_pDecoder;   // owned; null when none exists
};

// Steps over headers of other layers and creates the decoder on first use.
CAudioDecoder *AcquireDecoder(CDecodeContext *context, const uint8_t **pRead, const uint8_t *end);
void DestroyDecoder(CAudioDecoder *decoder);
