// The decoder base class: the frame pipeline shared by all layers and the
// Layer I/II frame body. The layer classes supply the bitstream steps.
#pragma once

#include <cstdint>

#include "core/synthesis_filter.h"
#include "stream/bit_reader.h"
#include "stream/frame_header.h"

struct AllocEntry;

extern const int32_t kJointStereoBound[4][4];

// Rows of 32 subband samples per channel that a Layer I/II group holds at
// most: six, so that synthesis takes every row of a frame in pairs.
const int32_t kGroupRows = 6;
// A channel's place in the subband buffer.
const int32_t kSubbandChannelStride = 32 * kGroupRows;

// A Layer I/II frame's working buffers: the subband samples of one group
// and their PCM. Nothing in them outlives the frame, so they live on the
// stack of the call that decodes it and a context keeps only what carries
// from frame to frame.
struct SubbandFrameBuffers {
    alignas(32) float subbands[2][kGroupRows][32];
    // The staged samples of the output type: 16-bit, or float for the
    // float and 32-bit outputs.
    union {
        alignas(32) int16_t pcm[2][32 * kGroupRows];
        alignas(32) float pcmFloat[2][32 * kGroupRows];
    };
};

// Stores code into the error cell unless an error is already latched.
inline void LatchError(int32_t *pError, int32_t code) {
    if (*pError == 0)
        *pError = code;
}

// Binds a frame's stack buffers to a decoder for one call and restores the
// binding it found, so buffers a caller bound stay bound.
template <class Decoder> class FrameBufferScope {
public:
    using Buffers = typename Decoder::FrameBuffers;
    FrameBufferScope(Decoder &d, Buffers *buffers) : m_d(d), m_saved(d.UseFrameBuffers(buffers)) {}
    ~FrameBufferScope() { m_d.UseFrameBuffers(m_saved); }
    FrameBufferScope(const FrameBufferScope &) = delete;
    FrameBufferScope &operator=(const FrameBufferScope &) = delete;

private:
    Decoder &m_d;
    Buffers *m_saved;
};

class CAudioDecoder {
public:
    using FrameBuffers = SubbandFrameBuffers;

    explicit CAudioDecoder(int32_t *pError);
    virtual ~CAudioDecoder();
    CAudioDecoder(const CAudioDecoder &) = delete;
    CAudioDecoder &operator=(const CAudioDecoder &) = delete;

    virtual int32_t Initialize();
    virtual int32_t Reset();
    virtual int32_t GetHeader(const uint8_t **pRead, const uint8_t *end, FrameHeader *out);
    virtual int32_t SkipToSync(const uint8_t **pRead, const uint8_t *end, int32_t *pSkipped);
    virtual int32_t DecodeFrame(const uint8_t **pRead, const uint8_t *end, int32_t *pConsumed,
                                uint8_t **pWrite, uint8_t *writeEnd, int32_t *pProduced);
    virtual int32_t GetOutputBytes(const uint8_t **pRead, const uint8_t *end);
    virtual int32_t DecodeFrameBody(const uint8_t **pRead, const uint8_t *end, uint8_t **pWrite,
                                    uint8_t *writeEnd);
    virtual int32_t IsSupportedLayer();
    virtual void ReadAllocation();
    virtual void ReadSamples(int32_t part);
    // The samples of GetGroupSize() rows; by default one ReadSamples.
    virtual void ReadGroup(int32_t part);
    virtual int32_t GetGroupSize();
    virtual void UpdateCrc(int32_t value, int32_t bitCount, int32_t *pCrc);
    virtual void ReadCrc(int32_t *pCrc);
    virtual void ComputeCrc(int32_t *pCrc);
    virtual void ClearOutput();
    virtual int32_t GetSbLimit();
    virtual int32_t GetSamplesPerFrame();
    virtual int32_t GetBitsPerSlot();

    int32_t FrameStart(const uint8_t **pRead, const uint8_t *end);
    // Finds the frame to decode at or after start, stepping over headers
    // that start no frame: its offset from start and its length. 0 when no
    // whole frame is in [start, end); else m_reader stands behind its header.
    int32_t LocateFrame(const uint8_t *start, const uint8_t *end, int32_t *pOffset, int32_t *pFrameBytes);
    // Copies rows x 32 sample pairs from the staging buffer to out.
    int32_t Interleave(uint8_t *out, int32_t rows, int32_t bytesAvailable);
    // Points the subband and staging buffers at a frame's buffers (null:
    // none); DecodeFrameBody binds its own for the call and then restores
    // the binding it found. Returns the previous binding.
    SubbandFrameBuffers *UseFrameBuffers(SubbandFrameBuffers *buffers);
    void UseStaging(int16_t *pcm, int32_t channelStride, int32_t rows, float *pcmFloat = nullptr);
    // MPEGAUDIO_OUTPUT_INT16, _FLOAT or _INT32 (mpegaudio.h), for the frames
    // decoded from now on.
    void SetOutputType(int32_t type);
    int32_t PairBytes() const { return m_pairBytes; }
    // The synthesis of rows subband rows of channel c from in (32 samples
    // each) into the staging buffer, row `first` on, in the output type.
    void SynthesizeRows(const float *in, int32_t c, int32_t first, int32_t rows);
    int32_t GetJointStereoBound(int32_t layer, int32_t mode_extension);


    int32_t *m_pError;
    FrameHeader m_header = {};
    CSynthesisFilter m_synthesis;
    CBitReader m_reader;
    // Bound to a frame's buffers while it is decoded (see UseFrameBuffers).
    SubbandFrameBuffers *m_subbandFrameBuffers = nullptr;
    int16_t *m_pcmBuffer = nullptr;     // [2][m_pcmStride], m_pcmRows x 32 per channel
    float *m_pcmFloat = nullptr;        // the same place, as floats (null: 16-bit only)
    int32_t m_pcmStride = 0;
    int32_t m_pcmRows = 0;
    float *m_subbandBuffer = nullptr;   // [2][kGroupRows][32]
    FrameHeader *m_pHeader;
    const AllocEntry *m_allocTable = nullptr;
    int32_t m_allocTableIndex = -1;
    int32_t m_channels = 0;
    int32_t m_jsBound = 0;
    int32_t m_sbLimit = 0;
    int32_t m_outputCount = 0;
    int32_t m_outputType = 0; // MPEGAUDIO_OUTPUT_*
    int32_t m_pairBytes = 4;  // bytes of one output sample pair
    // Bytes of the current frame, counted from its sync word (measured for
    // free format; the padding slot alone for bit-rate index 15).
    int32_t m_frameBytes = 0;
    // Free format: the slot count measured for the stream with key
    // m_freeKey (see StreamKey), padding slot excluded; -1 when none.
    int32_t m_freeKey = -1;
    int32_t m_freeSlots = 0;
    // Key of the latest frame consumed as a frame, -1 when none: a frame
    // of the same stream right behind it is taken without a look at its
    // successor.
    int32_t m_lastKey = -1;
};

// A decoder that holds its frame buffers itself, bound for its whole life:
// for running the stages one by one outside a frame's decode.
template <class Decoder> class WithFrameBuffers : public Decoder {
public:
    explicit WithFrameBuffers(int32_t *pError) : Decoder(pError) { this->UseFrameBuffers(&m_buffers); }
    typename Decoder::FrameBuffers m_buffers;
};
