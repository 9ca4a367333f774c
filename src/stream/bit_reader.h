// Most-significant-bit-first reader over a range of the caller's bytes.
// Past the end it yields zero bits and sets m_overrun; it never reads a byte
// outside [m_data, m_data + m_size).
#pragma once

#include <cstdint>

struct FrameHeader;

class CBitReader {
public:
    const uint8_t *m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_bitCount = 0;
    int32_t m_byteIndex = -1;
    int32_t m_bitsLeft = 0;
    int32_t m_overrun = 0;
    uint32_t m_curByte = 0;

    // start/end may be null; see the .cpp for the rules.
    void Attach(const uint8_t *const *start, const uint8_t *end);

    uint32_t ReadBit() {
        m_bitCount += 1;
        if (m_bitsLeft == 0)
            Refill();
        m_bitsLeft -= 1;
        return (m_curByte >> m_bitsLeft) & 1u;
    }

    // n from 0 to 32.
    int32_t ReadBits(int32_t n);

    int32_t FindSync(uint32_t pattern, int32_t width);
    void ParseHeader(FrameHeader *out);

private:
    void Refill() {
        m_bitsLeft = 8;
        m_byteIndex += 1;
        if (m_byteIndex < m_size) {
            m_curByte = m_data[m_byteIndex];
        } else {
            m_overrun = 1;
            m_curByte = 0;
        }
    }
};
