// The Layer III decoder: construction, lifetime of its blocks and the
// granule loop that runs the stages of one frame.
#include "layer3/layer3_decoder.h"

#include <cstring>

#include "api/memory.h"
#include "mpegaudio.h"

namespace {

const size_t kHybridBytes = 32 * 18 * sizeof(float);

void Release(void *block) {
    if (block != nullptr)
        FreeMemory(block);
}

// Bytes from p up to end, clamped to [0, INT32_MAX].
int32_t BytesUntil(const uint8_t *p, const uint8_t *end) {
    if (p == nullptr || end == nullptr || end < p)
        return 0;
    const long long n = end - p;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

} // namespace

CLayer3Decoder::CLayer3Decoder(int32_t *pError) : CAudioDecoder(pError), m_reservoir(&m_reader, pError) {}

CLayer3Decoder::~CLayer3Decoder() {
    Release(m_pHybridOut);
    Release(m_pOverlap);
}

Layer3FrameBuffers *CLayer3Decoder::UseFrameBuffers(Layer3FrameBuffers *buffers) {
    Layer3FrameBuffers *const previous = m_frameBuffers;
    m_frameBuffers = buffers;
    m_stereoLines = buffers != nullptr ? buffers->stereoLines : nullptr;
    m_xr = buffers != nullptr ? buffers->xr : nullptr;
    m_huffLines = buffers != nullptr ? buffers->huffLines : nullptr;
    m_reordered = buffers != nullptr ? buffers->reordered : nullptr;
    m_pHybridIn = buffers != nullptr ? buffers->xr[0] : nullptr;
    m_pSynthesisIn = buffers != nullptr ? buffers->synthesisIn : nullptr;
    UseStaging(buffers != nullptr ? &buffers->pcm[0][0] : nullptr, 576, 18,
               buffers != nullptr ? &buffers->pcmFloat[0][0] : nullptr);
    return previous;
}

int32_t CLayer3Decoder::Initialize() {
    if (CAudioDecoder::Initialize() == 0)
        return 0;
    m_reservoir.Clear();
    try {
        if (m_pHybridOut == nullptr)
            m_pHybridOut = static_cast<float *>(AllocateMemory(kHybridBytes));
    } catch (CMemEx *) {
        LatchError(m_pError, MPEGAUDIO_E_NOMEMORY);
        return 0;
    }
    std::memset(m_pHybridOut, 0, kHybridBytes);
    return 1;
}

int32_t CLayer3Decoder::Reset() {
    CAudioDecoder::Reset();
    m_reservoir.Clear();
    try {
        ResetOverlap();
    } catch (CMemEx *) {
        // The overlap block is allocated again on first use.
    }
    m_storedBytes = 0;
    m_lastChannels = 0;
    return 1;
}

int32_t CLayer3Decoder::IsSupportedLayer() { return m_header.layer == 3 ? 1 : 0; }

int32_t CLayer3Decoder::GetSamplesPerFrame() { return m_header.ID == 1 ? 1152 : 576; }

void CLayer3Decoder::SilenceChannelOne() {
    // Single-channel frames code no right channel, so a right channel that
    // reappears starts from silence, as at the stream start: its overlap and
    // synthesis history are whatever the last two-channel frame left, possibly
    // long ago, and would add a stale tail to the first granules. (Handing it
    // channel 0's state instead is wrong: the encoder's right channel does not
    // continue the left one.)
    if (m_pOverlap != nullptr) {
        std::memset(m_pOverlap + 32 * 18, 0, 32 * 18 * sizeof(float));
        m_overlapSubbands[1] = 0;
    }
    CSynthesisFilter &f = m_synthesis;
    if (f.m_vStore != nullptr)
        std::memset(f.m_vStore + 2 * 512, 0, 2 * 512 * sizeof(float));
    f.m_slotOffset[1] = 0;
    f.m_half[1] = 0;
}

void CLayer3Decoder::SynthesizeChannelBySubbands(int32_t ch, const GranuleInfo *gi) {
    Reorder(m_stereoLines[ch], gi);
    Antialias(gi);
    for (int32_t sb = 0; sb < 32; ++sb)
        HybridSynthesis(m_pHybridIn + 18 * sb, m_pHybridOut + 18 * sb, sb, ch, gi);
    InvertFrequencies();
    for (int32_t t = 0; t < 18; ++t) {
        for (int32_t sb = 0; sb < 32; ++sb)
            m_pSynthesisIn[sb] = m_pHybridOut[18 * sb + t];
        SynthesizeRows(m_pSynthesisIn, ch, t, 1);
    }
}

int32_t CLayer3Decoder::DecodeFrameBody(const uint8_t **, const uint8_t *, uint8_t **pWrite, uint8_t *writeEnd) {
    if (IsSupportedLayer() == 0)
        return 1;
    Layer3FrameBuffers buffers;
    const FrameBufferScope<CLayer3Decoder> scope(*this, &buffers);
    const FrameHeader &h = *m_pHeader;
    if (h.error_protection == 1) {
        int32_t crc = 0;
        ReadCrc(&crc); // Layer III check words are not verified
    }
    if (h.ID == 1)
        ReadSideInfo();
    else
        ReadSideInfoLsf();
    if (!LocateMainData(GetMainDataLength()))
        return 1;

    if (m_channels == 2 && m_lastChannels == 1)
        SilenceChannelOne();
    m_lastChannels = m_channels;

    const int32_t granules = h.ID == 1 ? 2 : 1;
    const bool intensity = m_channels == 2 && h.mode == 1 && (h.mode_extension & 1) != 0;
    const bool midSide = m_channels == 2 && h.mode == 1 && (h.mode_extension & 2) != 0;
    for (int32_t gr = 0; gr < granules; ++gr) {
        // Lines from lineEnd[ch] on are zero.
        int32_t lineEnd[2] = {576, 576};
        for (int32_t ch = 0; ch < m_channels; ++ch) {
            const GranuleInfo *gi = &m_sideInfo.ch[ch].gr[gr];
            const uint32_t part2Start = m_reservoir.m_bitCount;
            if (h.ID == 1)
                ReadScaleFactors(gr, ch);
            else
                ReadScaleFactorsLsf(gr, ch);
            // Requantized as the lines are decoded.
            RequantizeScales(gi, ch, &buffers.scales);
            DecodeHuffmanSpectrum(ch, gr, part2Start, false, m_xr[ch], &buffers.scales, &lineEnd[ch]);
        }
        // Without intensity coding the later stages work on the requantized
        // lines themselves, middle/side turned into left/right in place
        // (the same products), so that no copy is made of either.
        float *rows[2] = {m_stereoLines[0], m_stereoLines[1]};
        if (intensity || m_pOverlap == nullptr) {
            ProcessStereo(&m_sideInfo.ch[0].gr[gr], &m_sideInfo.ch[1].gr[gr]);
            lineEnd[0] = lineEnd[1] = 576;
        } else {
            rows[0] = m_xr[0];
            rows[1] = m_xr[1];
            if (midSide) {
                const int32_t n = lineEnd[0] > lineEnd[1] ? lineEnd[0] : lineEnd[1];
                MidSideInPlace(m_xr[0], m_xr[1], n);
                lineEnd[0] = lineEnd[1] = n;
            }
        }
        for (int32_t ch = 0; ch < m_channels; ++ch) {
            const GranuleInfo *gi = &m_sideInfo.ch[ch].gr[gr];
            if (m_pOverlap == nullptr) {
                try {
                    ResetOverlap();
                } catch (CMemEx *) {
                    // Without the overlap block, the stages one subband at a
                    // time (each leaves its previous output).
                    SynthesizeChannelBySubbands(ch, gi);
                    continue;
                }
            }
            // The stages work in place on the channel's lines (reordered
            // ones for short blocks) up to the last subband with a non-zero
            // line; the IMDCT writes the time slots in synthesis order.
            float *lines = rows[ch];
            int32_t bound = lineEnd[ch];
            if (gi->window_switching_flag != 0 && gi->block_type == 2) {
                Reorder(lines, gi);
                lines = m_reordered;
                bound = 576;
            }
            const int32_t subbands = AntialiasLines(lines, gi, ActiveSubbands(lines, bound));
            HybridSynthesisGranule(lines, m_pSynthesisIn, subbands, ch, gi);
            SynthesizeRows(m_pSynthesisIn, ch, 0, 18);
        }
        uint8_t *out = *pWrite + m_pairBytes * m_outputCount;
        if (Interleave(out, 18, BytesUntil(out, writeEnd)) == 0) {
            LatchError(m_pError, MPEGAUDIO_E_OUTPUT);
            return 0;
        }
    }
    return 1;
}
