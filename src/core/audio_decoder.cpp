#include "core/audio_decoder.h"

#include <cstring>

#include "core/pcm_interleave.h"
#include "mpegaudio.h"
#include "stream/frame_start.h"
#include "stream/header_tables.h"

const int32_t kJointStereoBound[4][4] = {
    {0, 0, 0, 0},
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
};

namespace {

// Bytes from p up to end, clamped to [0, INT32_MAX].
int32_t BytesUntil(const uint8_t *p, const uint8_t *end) {
    if (p == nullptr || end == nullptr)
        return 0;
    long long n = end - p;
    if (n < 0)
        return 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// What makes frames one stream: version, layer, sampling frequency, and
// whether it is free format.
int32_t StreamKey(const FrameHeader &h) {
    return ((VersionRow(h) * 4 + (h.layer & 3)) * 4 + (h.sampling_frequency & 3)) * 2 + (h.bitrate_index == 0 ? 1 : 0);
}

} // namespace

CAudioDecoder::CAudioDecoder(int32_t *pError) : m_pError(pError), m_pHeader(&m_header) {}

CAudioDecoder::~CAudioDecoder() = default;

int32_t CAudioDecoder::Initialize() {
    if (m_synthesis.Prepare() == 0) {
        LatchError(m_pError, MPEGAUDIO_E_NOMEMORY);
        return 0;
    }
    return 1;
}

SubbandFrameBuffers *CAudioDecoder::UseFrameBuffers(SubbandFrameBuffers *buffers) {
    SubbandFrameBuffers *const previous = m_subbandFrameBuffers;
    m_subbandFrameBuffers = buffers;
    m_subbandBuffer = buffers != nullptr ? &buffers->subbands[0][0][0] : nullptr;
    UseStaging(buffers != nullptr ? &buffers->pcm[0][0] : nullptr, 32 * kGroupRows, kGroupRows,
               buffers != nullptr ? &buffers->pcmFloat[0][0] : nullptr);
    return previous;
}

void CAudioDecoder::UseStaging(int16_t *pcm, int32_t channelStride, int32_t rows, float *pcmFloat) {
    m_pcmBuffer = pcm;
    m_pcmFloat = pcm != nullptr ? pcmFloat : nullptr;
    m_pcmStride = pcm != nullptr ? channelStride : 0;
    m_pcmRows = pcm != nullptr ? rows : 0;
}

void CAudioDecoder::SetOutputType(int32_t type) {
    m_outputType = type;
    m_pairBytes = type == MPEGAUDIO_OUTPUT_INT16 ? 4 : 8;
}

void CAudioDecoder::SynthesizeRows(const float *in, int32_t c, int32_t first, int32_t rows) {
    if (m_outputType == MPEGAUDIO_OUTPUT_INT16)
        m_synthesis.SynthesizeRows(in, c, rows, m_pcmBuffer + m_pcmStride * c + 32 * first);
    else
        m_synthesis.SynthesizeRows(in, c, rows, m_pcmFloat + m_pcmStride * c + 32 * first);
}

int32_t CAudioDecoder::Reset() {
    m_allocTableIndex = -1;
    m_pHeader = &m_header;
    m_allocTable = nullptr;
    m_freeKey = -1;
    m_freeSlots = 0;
    m_lastKey = -1;
    m_synthesis.Prepare();
    return 1;
}

int32_t CAudioDecoder::FrameStart(const uint8_t **pRead, const uint8_t *end) {
    if (*m_pError != 0)
        return 0;
    m_reader.Attach(pRead, end);
    m_outputCount = 0;
    return m_reader.FindHeaderSync();
}

int32_t CAudioDecoder::GetHeader(const uint8_t **pRead, const uint8_t *end, FrameHeader *out) {
    if (FrameStart(pRead, end) == 0)
        return 0;
    m_reader.ParseHeader(out);
    return m_reader.m_overrun == 0 ? 1 : 0;
}

int32_t CAudioDecoder::SkipToSync(const uint8_t **pRead, const uint8_t *end, int32_t *pSkipped) {
    if (FrameStart(pRead, end) == 0)
        return 0;
    const int32_t k = m_reader.m_byteIndex - 1;
    if (k > 0) {
        *pSkipped = k;
        *pRead += k;
    }
    return 1;
}

int32_t CAudioDecoder::GetOutputBytes(const uint8_t **pRead, const uint8_t *end) {
    if (FrameStart(pRead, end) == 0)
        return 0;
    m_reader.ParseHeader(m_pHeader);
    if (m_reader.m_overrun != 0)
        return 0;
    return m_pairBytes * GetSamplesPerFrame();
}

int32_t CAudioDecoder::LocateFrame(const uint8_t *start, const uint8_t *end, int32_t *pOffset,
                                   int32_t *pFrameBytes) {
    int32_t skipped = 0; // bytes before start + skipped hold no frame
    for (;;) {
        const uint8_t *at = start + skipped;
        if (FrameStart(&at, end) == 0)
            return 0;
        const int32_t k = m_reader.m_byteIndex - 1;
        m_reader.ParseHeader(m_pHeader);
        if (m_reader.m_overrun != 0)
            return 0;
        const FrameHeader &h = *m_pHeader;
        const uint8_t *frame = at + k;
        const int32_t available = m_reader.m_size - k; // bytes from the sync word on
        *pOffset = skipped + k;
        *pFrameBytes = 4;
        // An MPEG 2.5 header with a reserved rate or bit rate is no frame
        // at all: that sync word is common in other data.
        if (h.mpeg25 != 0 && (h.sampling_frequency == 3 || h.bitrate_index == 15)) {
            m_lastKey = -1;
            skipped += k + 1;
            continue;
        }
        // A reserved layer or sampling frequency has no frame length: such
        // a frame is consumed as its header alone, without output.
        if (h.layer < 1 || h.layer > 3 || h.sampling_frequency == 3) {
            m_frameBytes = 0;
            return 1;
        }

        // A frame of another layer is measured with its own layer's constants.
        const bool own = IsSupportedLayer() != 0;
        const int32_t spf = own ? GetSamplesPerFrame() : LayerSamplesPerFrame(h.ID, h.layer);
        const int32_t bytesPerSlot = (own ? GetBitsPerSlot() : LayerBitsPerSlot(h.layer)) / 8;
        const bool freeFormat = h.bitrate_index == 0;
        const int32_t key = StreamKey(h);
        int32_t frameBytes = 0;
        bool successorSeen = false;
        if (!freeFormat) {
            frameBytes = FrameLengthBytes(VersionRow(h), h.layer, h.bitrate_index, h.sampling_frequency,
                                          h.padding_bit, spf, 8 * bytesPerSlot);
        } else if (key == m_freeKey) {
            frameBytes = (m_freeSlots + h.padding_bit) * bytesPerSlot;
        } else {
            // The stream's first free-format frame runs to the next header
            // of the stream; until that is in the input it is incomplete.
            frameBytes = MeasureFreeFormatFrame(frame, frame + available);
            if (frameBytes < 0)
                return 0;
            if (frameBytes > 0) {
                successorSeen = true;
                m_freeKey = key;
                m_freeSlots = frameBytes / bytesPerSlot - h.padding_bit;
            }
        }
        bool isFrame = frameBytes > 0 || !freeFormat;
        // The layers size their data by the length the header gives (the
        // padding slot alone for bit-rate index 15); the frame consumes
        // never less than its header, so every frame makes progress.
        m_frameBytes = frameBytes;
        if (frameBytes < 4)
            frameBytes = 4;
        // Free-format and MPEG 2.5 headers are common in noise: one that
        // does not continue the stream just decoded is a frame only with the
        // next header of its stream behind it.
        if (isFrame && (freeFormat || h.mpeg25 != 0) && !successorSeen && !(*pOffset == 0 && key == m_lastKey)) {
            if (frameBytes > available - 4)
                return 0;
            isFrame = IsSameStreamHeader(frame, frame + frameBytes);
        }
        if (isFrame) {
            *pFrameBytes = frameBytes;
            return frameBytes <= available ? 1 : 0;
        }
        // Not a frame: searched on from the byte after its first, as a sync
        // word may start inside it.
        m_lastKey = -1;
        skipped += k + 1;
    }
}

int32_t CAudioDecoder::DecodeFrame(const uint8_t **pRead, const uint8_t *end, int32_t *pConsumed,
                                   uint8_t **pWrite, uint8_t *writeEnd, int32_t *pProduced) {
    *pConsumed = 0;
    *pProduced = 0;
    int32_t offset = 0;
    int32_t frameBytes = 0;
    if (LocateFrame(*pRead, end, &offset, &frameBytes) == 0)
        return 0;
    const int32_t room = BytesUntil(*pWrite, writeEnd);
    if (*pWrite == nullptr || writeEnd < *pWrite || m_pairBytes * GetSamplesPerFrame() > room)
        return 0;

    const FrameHeader &h = *m_pHeader;
    const bool measurable = h.layer >= 1 && h.layer <= 3 && h.sampling_frequency != 3;
    m_channels = h.mode == 3 ? 1 : 2;
    m_sbLimit = GetSbLimit();
    m_jsBound = h.mode == 1 ? GetJointStereoBound(h.layer, h.mode_extension) : m_sbLimit;

    if (measurable) {
        if (DecodeFrameBody(pRead, end, pWrite, writeEnd) == 0)
            return 0;
    }

    m_lastKey = measurable ? StreamKey(h) : -1;
    const int32_t consumed = offset + frameBytes;
    *pConsumed = consumed;
    *pRead += consumed;
    const int32_t produced = m_pairBytes * m_outputCount;
    *pProduced = produced;
    *pWrite += produced;
    return 1;
}

int32_t CAudioDecoder::DecodeFrameBody(const uint8_t **, const uint8_t *, uint8_t **pWrite, uint8_t *writeEnd) {
    if (IsSupportedLayer() == 0)
        return 1;
    SubbandFrameBuffers buffers;
    const FrameBufferScope<CAudioDecoder> scope(*this, &buffers);
    int32_t stored = 0;
    if (m_pHeader->error_protection == 1)
        ReadCrc(&stored);
    ReadAllocation();
    if (m_pHeader->error_protection == 1) {
        int32_t computed = 0;
        ComputeCrc(&computed);
        if (computed != stored) {
            ClearOutput();
            LatchError(m_pError, MPEGAUDIO_E_CRC);
            return 0;
        }
    }
    const int32_t channels = m_channels == 2 ? 2 : 1;
    // The subband buffer holds kGroupRows rows per channel. The channels'
    // histories are independent, so each channel's rows go through in
    // turn, two at a time where there are two.
    const int32_t rows = GetGroupSize() < kGroupRows ? GetGroupSize() : kGroupRows;
    const int32_t groups = GetSamplesPerFrame() / (32 * rows);
    for (int32_t i = 0; i < groups; ++i) {
        // Layer II's three parts are twelve rows each.
        ReadGroup(i * rows / 12);
        for (int32_t c = 0; c < channels; ++c)
            SynthesizeRows(m_subbandBuffer + kSubbandChannelStride * c, c, 0, rows);
        uint8_t *out = *pWrite + m_pairBytes * m_outputCount;
        if (Interleave(out, rows, BytesUntil(out, writeEnd)) == 0) {
            LatchError(m_pError, MPEGAUDIO_E_OUTPUT);
            return 0;
        }
    }
    return 1;
}

int32_t CAudioDecoder::Interleave(uint8_t *out, int32_t rows, int32_t bytesAvailable) {
    // No more rows than the staging buffer holds can be copied.
    if (m_pcmBuffer == nullptr || rows < 0 || rows > m_pcmRows)
        return 0;
    // A negative count is no room at all, not a huge unsigned one.
    const int32_t pairsAvailable = bytesAvailable > 0 ? bytesAvailable / m_pairBytes : 0;
    const int32_t n = rows * 32;
    // Write the pairs that fit, as the row-by-row copy would, then refuse.
    const int32_t pairs = n > pairsAvailable ? pairsAvailable : n;
    const int32_t rightOffset = m_channels == 2 ? m_pcmStride : 0;
    if (m_outputType == MPEGAUDIO_OUTPUT_INT16) {
        InterleavePairs(m_pcmBuffer, m_pcmBuffer + rightOffset, pairs, out);
    } else {
        if (m_pcmFloat == nullptr)
            return 0;
        const SignalKernels &k = Kernels();
        if (m_outputType == MPEGAUDIO_OUTPUT_FLOAT)
            k.interleaveFloat(m_pcmFloat, m_pcmFloat + rightOffset, pairs, out);
        else
            k.interleaveInt32(m_pcmFloat, m_pcmFloat + rightOffset, pairs, out);
    }
    if (pairs < n)
        return 0;
    m_outputCount += n;
    return 1;
}

int32_t CAudioDecoder::GetJointStereoBound(int32_t layer, int32_t mode_extension) {
    if (layer < 1 || layer > 3 || mode_extension < 0 || mode_extension > 3) {
        LatchError(m_pError, MPEGAUDIO_E_BOUND);
        return m_sbLimit;
    }
    return kJointStereoBound[layer][mode_extension];
}

int32_t CAudioDecoder::IsSupportedLayer() { return 0; }
void CAudioDecoder::ReadAllocation() {}
void CAudioDecoder::ReadSamples(int32_t) {}
void CAudioDecoder::ReadGroup(int32_t part) { ReadSamples(part); }
int32_t CAudioDecoder::GetGroupSize() { return 1; }

void CAudioDecoder::UpdateCrc(int32_t value, int32_t bitCount, int32_t *pCrc) {
    uint32_t crc = static_cast<uint32_t>(*pCrc);
    for (int32_t i = bitCount - 1; i >= 0; --i) {
        const uint32_t b = (static_cast<uint32_t>(value) >> i) & 1u;
        const uint32_t t = (crc >> 15) & 1u;
        // Without a branch: the data bits are unpredictable.
        crc = (crc << 1) ^ (0x8005u & (0u - (b ^ t)));
    }
    *pCrc = static_cast<int32_t>(crc & 0xFFFFu);
}

void CAudioDecoder::ReadCrc(int32_t *pCrc) { *pCrc = m_reader.ReadBits(16); }

void CAudioDecoder::ComputeCrc(int32_t *pCrc) {
    const FrameHeader &h = *m_pHeader;
    *pCrc = 0xFFFF;
    UpdateCrc(h.bitrate_index, 4, pCrc);
    UpdateCrc(h.sampling_frequency, 2, pCrc);
    UpdateCrc(h.padding_bit, 1, pCrc);
    UpdateCrc(h.private_bit, 1, pCrc);
    UpdateCrc(h.mode, 2, pCrc);
    UpdateCrc(h.mode_extension, 2, pCrc);
    UpdateCrc(h.copyright, 1, pCrc);
    UpdateCrc(h.original_copy, 1, pCrc);
    UpdateCrc(h.emphasis, 2, pCrc);
}

void CAudioDecoder::ClearOutput() {
    // As floats when the staging holds them: zero bits are 0.0f too.
    if (m_pcmBuffer != nullptr)
        std::memset(m_pcmBuffer, 0,
                    2 * static_cast<size_t>(m_pcmStride) * (m_pcmFloat != nullptr ? sizeof(float) : sizeof(int16_t)));
}
int32_t CAudioDecoder::GetSbLimit() { return 32; }
int32_t CAudioDecoder::GetSamplesPerFrame() { return 0; }
int32_t CAudioDecoder::GetBitsPerSlot() { return 8; }
