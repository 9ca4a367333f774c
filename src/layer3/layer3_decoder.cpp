// Placeholder until the granule loop lands: creation fails cleanly.
#include "layer3/layer3_decoder.h"

#include "stream/bit_reader.h"

CLayer3Decoder::CLayer3Decoder(int32_t *pError) : CAudioDecoder(pError), m_reservoir(&m_reader, pError) {}
CLayer3Decoder::~CLayer3Decoder() = default;
int32_t CLayer3Decoder::Initialize() { return 0; }
int32_t CLayer3Decoder::Reset() { return CAudioDecoder::Reset(); }
int32_t CLayer3Decoder::DecodeFrameBody(const uint8_t **, const uint8_t *, uint8_t **, uint8_t *) { return 1; }
int32_t CLayer3Decoder::IsSupportedLayer() { return m_header.layer == 3 ? 1 : 0; }
int32_t CLayer3Decoder::GetSamplesPerFrame() { return m_header.ID == 1 ? 1152 : 576; }
