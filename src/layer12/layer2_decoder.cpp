// Placeholder until the Layer II decoder lands: creation fails cleanly.
#include "layer12/layer2_decoder.h"

CLayer2Decoder::CLayer2Decoder(int32_t *pError) : CAudioDecoder(pError) {}
CLayer2Decoder::~CLayer2Decoder() = default;
int32_t CLayer2Decoder::Initialize() { return 0; }
int32_t CLayer2Decoder::IsSupportedLayer() { return m_header.layer == 2 ? 1 : 0; }
int32_t CLayer2Decoder::GetSamplesPerFrame() { return 1152; }
