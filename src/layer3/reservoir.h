// The main-data reservoir: a 4096-byte ring holding the main data of the
// latest frames, with its own MSB-first bit reader.
#pragma once

#include <cstdint>

class CBitReader;

class CMainDataReservoir {
public:
    static const int32_t kSize = 4096;

    CMainDataReservoir(CBitReader *pReader, int32_t *pError);
    virtual ~CMainDataReservoir();

    void Clear();
    uint32_t ReadBits(uint32_t n);
    uint32_t ReadBit();
    void Append(int32_t n);
    void RewindBits(uint32_t n);
    void RewindBytes(int32_t n);

    CBitReader *m_pReader;
    int32_t *m_pError;
    uint32_t m_buffer[kSize];
    uint32_t m_curByte;
    uint32_t m_bitsLeft;
    uint32_t m_writeCount;
    uint32_t m_bitCount;
    int32_t m_readIndex;
};
