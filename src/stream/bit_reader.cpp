#include "stream/bit_reader.h"

#include "stream/frame_header.h"

void CBitReader::Attach(const uint8_t *const *start, const uint8_t *end) {
    m_data = start != nullptr ? *start : nullptr;
    m_size = 0;
    if (end != nullptr && m_data != nullptr) {
        // A range longer than int32 is read only as far as int32 reaches; an
        // end far before start must stay negative, not wrap to a positive size.
        long long size = static_cast<long long>(end - m_data);
        m_size = size > INT32_MAX ? INT32_MAX : size < INT32_MIN ? INT32_MIN : static_cast<int32_t>(size);
    }
    m_bitCount = 0;
    m_byteIndex = -1;
    m_bitsLeft = 0;
    m_overrun = 0;
    m_curByte = 0;
    m_mpeg25 = 0;
}

int32_t CBitReader::ReadBits(int32_t n) {
    m_bitCount += n;
    uint32_t result = 0;
    while (n > 0) {
        if (m_bitsLeft == 0)
            Refill();
        int32_t m = n < m_bitsLeft ? n : m_bitsLeft;
        n -= m;
        // The mask drops the bits already handed out and the shift those not wanted yet: with 5
        // bits left and 3 asked for, the mask is 0x1F and bits 4 to 2 come out.
        uint32_t chunk = (m_curByte & ((1u << m_bitsLeft) - 1u)) >> (m_bitsLeft - m);
        m_bitsLeft -= m;
        result |= chunk << n;
    }
    return static_cast<int32_t>(result);
}

int32_t CBitReader::FindSync(uint32_t pattern, int32_t width) {
    if (m_bitCount % 8 != 0)
        ReadBits(8 - m_bitCount % 8);
    uint32_t mask = (1u << width) - 1u;
    uint32_t v = static_cast<uint32_t>(ReadBits(width));
    while ((v & mask) != pattern && m_overrun == 0)
        v = (v << 8) | static_cast<uint32_t>(ReadBits(8));
    return m_overrun == 0 ? 1 : 0;
}

int32_t CBitReader::FindHeaderSync() {
    if (m_bitCount % 8 != 0)
        ReadBits(8 - m_bitCount % 8);
    uint32_t v = static_cast<uint32_t>(ReadBits(12));
    for (;;) {
        if (m_overrun != 0) {
            m_mpeg25 = 0;
            return 0;
        }
        if ((v & 0xFFFu) == 0xFFFu) {
            m_mpeg25 = 0;
            return 1;
        }
        // The window ends four bits into the byte held, whose next three
        // bits are ID and the layer code: 0 and 01.
        if ((v & 0xFFFu) == 0xFFEu && (m_curByte & 0x0Eu) == 0x02u) {
            m_mpeg25 = 1;
            return 1;
        }
        // Moves on by one whole byte, so the 12-bit window still starts on a byte boundary.
        v = (v << 8) | static_cast<uint32_t>(ReadBits(8));
    }
}

void CBitReader::ParseHeader(FrameHeader *out) {
    out->mpeg25 = m_mpeg25;
    // The 20 bits after the sync word in one read; the window leaves the
    // reader as the field-by-field reads would (zeros and m_overrun past
    // the end).
    uint32_t h;
    {
        CBitWindow window(*this);
        h = static_cast<uint32_t>(window.Read(20));
    }
    out->ID = static_cast<int32_t>(h >> 19 & 1u);
    out->layer = 4 - static_cast<int32_t>(h >> 17 & 3u);
    out->error_protection = (h >> 16 & 1u) == 0 ? 1 : 0;
    out->bitrate_index = static_cast<int32_t>(h >> 12 & 15u);
    out->sampling_frequency = static_cast<int32_t>(h >> 10 & 3u);
    out->padding_bit = static_cast<int32_t>(h >> 9 & 1u);
    out->private_bit = static_cast<int32_t>(h >> 8 & 1u);
    out->mode = static_cast<int32_t>(h >> 6 & 3u);
    out->mode_extension = static_cast<int32_t>(h >> 4 & 3u);
    out->copyright = static_cast<int32_t>(h >> 3 & 1u);
    out->original_copy = static_cast<int32_t>(h >> 2 & 1u);
    out->emphasis = static_cast<int32_t>(h & 3u);
}
