// The exported functions.
#include <cstdint>
#include <new>

#include "api/decode_context.h"
#include "api/memory.h"
#include "core/audio_decoder.h"
#include "mpegaudio.h"
#include "stream/frame_start.h"
#include "stream/header_tables.h"

namespace {

// The handle is the context's own address, so a null handle stays null through the cast and each
// caller can test the result.
CDecodeContext *ContextOf(MpegAudioHandle h) { return reinterpret_cast<CDecodeContext *>(h); }

} // namespace

extern "C" {

// Only the context is allocated here; AcquireDecoder creates the decoder once a header shows the
// layer. The allocator's exception is caught and turned into a null handle, so it never crosses
// the C interface.
MPEGAUDIO_API MpegAudioHandle MPEGAUDIO_CALL MpegAudio_DecodeInit(void) {
    void *block = nullptr;
    try {
        block = AllocateMemory(sizeof(CDecodeContext));
    } catch (CMemEx *) {
        return nullptr;
    }
    // This form of new leaves the plain struct's fields uninitialised, so each one must be set
    // below.
    CDecodeContext *context = new (block) CDecodeContext;
    context->m_error = 0;
    context->m_layer = 0;
    context->m_outputType = MPEGAUDIO_OUTPUT_INT16;
    context->m_pDecoder = nullptr;
    return reinterpret_cast<MpegAudioHandle>(context);
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeTerm(MpegAudioHandle h) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return 1;
    // The decoder goes first, as its pointer lives in the context freed next.
    DestroyDecoder(context->m_pDecoder);
    FreeMemory(context);
    return 1;
}

// Dropping the decoder together with the layer lock lets the next stream be of another layer. The
// output type is kept, and AcquireDecoder hands it to the next decoder.
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeReset(MpegAudioHandle h) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    if (context->m_pDecoder != nullptr) {
        context->m_error = 0;
        context->m_layer = 0;
        DestroyDecoder(context->m_pDecoder);
        context->m_pDecoder = nullptr;
    }
    return 1;
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeGetFatalError(MpegAudioHandle h) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    return context->m_pDecoder != nullptr ? context->m_error : 0;
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeSetOutputType(MpegAudioHandle h, int32_t type) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    // An unknown type changes nothing.
    if (type != MPEGAUDIO_OUTPUT_INT16 && type != MPEGAUDIO_OUTPUT_FLOAT && type != MPEGAUDIO_OUTPUT_INT32)
        return 0;
    // Kept in the context for decoders created later; one that already exists is told at once, and
    // its next frame uses the new sample size.
    context->m_outputType = type;
    if (context->m_pDecoder != nullptr)
        context->m_pDecoder->SetOutputType(type);
    return 1;
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeInfo(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, MpegAudioInfo *pInfo,
                                                          MpegAudioHeader *pHeader) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    CAudioDecoder *decoder = AcquireDecoder(context, pRead, end);
    if (decoder == nullptr)
        return 0;
    FrameHeader header = {};
    // Fails on a latched error, without a sync word, or when end cuts the header off; neither
    // output struct is written then.
    if (decoder->GetHeader(pRead, end, &header) == 0)
        return 0;
    if (pHeader != nullptr) {
        pHeader->ID = header.ID;
        pHeader->layer = 4 - header.layer;
        // The header bit is inverted: 0 means that a CRC follows.
        pHeader->protection_bit = 1 - header.error_protection;
        pHeader->bitrate_index = header.bitrate_index;
        pHeader->sampling_frequency = header.sampling_frequency;
        pHeader->padding_bit = header.padding_bit;
        pHeader->private_bit = header.private_bit;
        pHeader->mode = header.mode;
        pHeader->mode_extension = header.mode_extension;
        pHeader->copyright = header.copyright;
        pHeader->original_copy = header.original_copy;
        pHeader->emphasis = header.emphasis;
    }
    if (pInfo != nullptr) {
        // A reserved layer reports 0 for layer and bit rate instead of indexing the bit-rate
        // table.
        const bool known = header.layer >= 1 && header.layer <= 3;
        pInfo->layer = known ? header.layer : 0;
        pInfo->bitrate = known ? kBitrates[header.ID][header.layer][header.bitrate_index] : 0;
        pInfo->sampling_rate = kSamplingRatesHz[VersionRow(header)][header.sampling_frequency];
        // Depends on the output type: 1152 sample frames take 4608 bytes as 16-bit pairs and 9216
        // as float or 32-bit ones. Mono is written as pairs too.
        pInfo->output_bytes = decoder->GetOutputBytes(pRead, end);
    }
    return 1;
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeSkip(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, int32_t *pSkipped) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    CAudioDecoder *decoder = AcquireDecoder(context, pRead, end);
    if (decoder == nullptr)
        return 0;
    // Writes *pSkipped only when at least one byte is skipped, so the host must set it beforehand.
    return decoder->SkipToSync(pRead, end, pSkipped);
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeOne(MpegAudioHandle h, const uint8_t **pRead,
                                                         const uint8_t *end, int32_t *pConsumed,
                                                         uint8_t **pWrite, uint8_t *writeEnd,
                                                         int32_t *pProduced) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    FindFrameStart(pRead, end);
    CAudioDecoder *decoder = AcquireDecoder(context, pRead, end);
    if (decoder == nullptr)
        return 0;
    // Without an output buffer this is a size query: it returns the bytes the next frame needs and
    // decodes nothing.
    if (pWrite == nullptr || writeEnd == nullptr)
        return decoder->GetOutputBytes(pRead, end);
    return decoder->DecodeFrame(pRead, end, pConsumed, pWrite, writeEnd, pProduced);
}

MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_Decode(MpegAudioHandle h, const uint8_t **pRead,
                                                      const uint8_t *end, int32_t *pConsumed,
                                                      uint8_t **pWrite, uint8_t *writeEnd,
                                                      int32_t *pProduced) {
    CDecodeContext *context = ContextOf(h);
    if (context == nullptr)
        return -1;
    // Kept for the end: DecodeFrame counts only from the read position it is given, so these bytes
    // are added to *pConsumed after the loop.
    const int32_t skipped = FindFrameStart(pRead, end);
    CAudioDecoder *decoder = AcquireDecoder(context, pRead, end);
    if (decoder == nullptr)
        return 0;
    if (pWrite == nullptr || writeEnd == nullptr)
        return decoder->GetOutputBytes(pRead, end);
    *pConsumed = 0;
    *pProduced = 0;
    int32_t frames = 0;
    for (;;) {
        // Stop well before a counter could overflow; the host calls again.
        if (*pConsumed > INT32_MAX - (1 << 20) || *pProduced > INT32_MAX - (1 << 20) || frames == INT32_MAX)
            break;
        // DecodeFrame zeroes its counters on entry, so each frame counts into locals that are then
        // summed: two frames of 4608 bytes make *pProduced 9216.
        int32_t c = 0;
        int32_t o = 0;
        // Zero means incomplete input, too little output room or a latched error. Both positions
        // then still stand after the last complete frame, so the host can go on from there with
        // more input or room.
        if (decoder->DecodeFrame(pRead, end, &c, pWrite, writeEnd, &o) == 0)
            break;
        *pConsumed += c;
        *pProduced += o;
        ++frames;
    }
    *pConsumed += skipped;
    return frames;
}

} // extern "C"
