// The decoder base class: the frame pipeline shared by all layers and the
// Layer I/II frame body. The layer classes supply the bitstream steps.
#pragma once

#include <cstdint>

#include "core/synthesis_filter.h"
#include "stream/bit_reader.h"
#include "stream/frame_header.h"

struct AllocEntry;

extern const int32_t kJointStereoBound[4][4];

// Stores code into the error cell unless an error is already latched.
inline void LatchError(int32_t *pError, int32_t code) {
    if (*pError == 0)
        *pError = code;
}

class CAudioDecoder {
public:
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
    int32_t GetJointStereoBound(int32_t layer, int32_t mode_extension);

    static const int32_t kPcmBufferBytes = 2304;
    static const int32_t kSubbandBufferBytes = 768;

    int32_t *m_pError;
    FrameHeader m_header = {};
    CSynthesisFilter m_synthesis;
    CBitReader m_reader;
    int16_t *m_pcmBuffer = nullptr;     // [2][576]
    float *m_subbandBuffer = nullptr;   // [2][3][32]
    FrameHeader *m_pHeader;
    const AllocEntry *m_allocTable = nullptr;
    int32_t m_allocTableIndex = -1;
    int32_t m_channels = 0;
    int32_t m_jsBound = 0;
    int32_t m_sbLimit = 0;
    int32_t m_outputCount = 0;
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
