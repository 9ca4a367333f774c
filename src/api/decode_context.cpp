#include "api/decode_context.h"

#include <new>

#include "api/memory.h"
#include "layer12/layer1_decoder.h"
#include "layer12/layer2_decoder.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"
#include "stream/bit_reader.h"
#include "stream/frame_start.h"

namespace {

template <class T> CAudioDecoder *CreateDecoder(int32_t *pError) {
    void *block = AllocateMemory(sizeof(T));
    return new (block) T(pError);
}

} // namespace

void DestroyDecoder(CAudioDecoder *decoder) {
    if (decoder == nullptr)
        return;
    decoder->~CAudioDecoder();
    FreeMemory(decoder);
}

CAudioDecoder *AcquireDecoder(CDecodeContext *context, const uint8_t **pRead, const uint8_t *end) {
    // A sync word of the locked layer at the read position, the common case
    // in a stream, needs no search: the loop below would stop there at once.
    if (context->m_pDecoder != nullptr && end - *pRead >= 4) {
        const uint8_t *p = *pRead;
        const bool sync = p[0] == 0xFF && ((p[1] & 0xF0) == 0xF0 || (p[1] & 0xFE) == 0xE2);
        if (sync && 4 - ((p[1] >> 1) & 3) == context->m_layer)
            return context->m_pDecoder;
    }
    FrameHeader header = {};
    for (;;) {
        if (!(*pRead < end))
            return context->m_pDecoder;
        CBitReader reader;
        reader.Attach(pRead, end);
        if (reader.FindHeaderSync() == 0)
            return context->m_pDecoder;
        const uint8_t *sync = *pRead + (reader.m_byteIndex - 1);
        reader.ParseHeader(&header);
        // A free-format or MPEG 2.5 header locks no layer before it is seen
        // to start a frame: such headers are common in other data.
        if (context->m_pDecoder == nullptr && (header.bitrate_index == 0 || header.mpeg25 != 0)) {
            // Cut off by end (the bit-rate index may not even be there yet):
            // wait for the rest.
            if (reader.m_overrun != 0)
                return nullptr;
            const int32_t start = CheckStreamStart(sync, end);
            if (start < 0)
                return nullptr;
            if (start == 0) {
                *pRead = sync + 1;
                continue;
            }
        }
        if (context->m_layer != 0 && header.layer != context->m_layer) {
            // Step over this header: to the first byte after it, never past end.
            const long long left = end - *pRead;
            long long step = static_cast<long long>(reader.m_byteIndex) + 1;
            if (step > left)
                step = left;
            *pRead += step;
            continue;
        }
        break;
    }
    if (context->m_pDecoder != nullptr)
        return context->m_pDecoder;

    context->m_error = 0;
    CAudioDecoder *decoder = nullptr;
    try {
        switch (header.layer) {
        case 1: decoder = CreateDecoder<CLayer1Decoder>(&context->m_error); break;
        case 2: decoder = CreateDecoder<CLayer2Decoder>(&context->m_error); break;
        case 3: decoder = CreateDecoder<CLayer3Decoder>(&context->m_error); break;
        default: return nullptr; // reserved layer code: nothing is created
        }
    } catch (CMemEx *) {
        context->m_error = MPEGAUDIO_E_NOMEMORY;
        return context->m_pDecoder;
    }
    context->m_pDecoder = decoder;
    context->m_layer = header.layer;
    decoder->SetOutputType(context->m_outputType);
    if (decoder->Initialize() == 0) {
        DestroyDecoder(decoder);
        context->m_pDecoder = nullptr;
        return nullptr;
    }
    return decoder;
}
