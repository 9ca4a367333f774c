// The 16-bit check word of protected frames (generator 0x8005, first bit
// most significant), over the header's last 16 bits and a run of bits after
// the check word.
#pragma once

#include <cstdint>

#include "stream/frame_header.h"

namespace check_word {

// Bit by bit: `bitCount` bits of value, its most significant first. The
// table-driven form is tested against this one.
uint32_t UpdateSerial(uint32_t crc, uint32_t value, int32_t bitCount);

// `bitCount` bits from bit `bitStart` of data[0, size), a byte at a time
// from a table where the bits are whole bytes; bytes at size and beyond
// read as zeros, as the bit reader gives them.
uint32_t UpdateBits(uint32_t crc, const uint8_t *data, int64_t size, int64_t bitStart, int64_t bitCount);

// The register after the header's last 16 bits (bit rate index to
// emphasis), from its start value.
inline uint32_t HeaderStart(const FrameHeader &h) {
    const uint32_t low = static_cast<uint32_t>(h.bitrate_index & 15) << 12 |
                         static_cast<uint32_t>(h.sampling_frequency & 3) << 10 |
                         static_cast<uint32_t>(h.padding_bit & 1) << 9 | static_cast<uint32_t>(h.private_bit & 1) << 8 |
                         static_cast<uint32_t>(h.mode & 3) << 6 | static_cast<uint32_t>(h.mode_extension & 3) << 4 |
                         static_cast<uint32_t>(h.copyright & 1) << 3 | static_cast<uint32_t>(h.original_copy & 1) << 2 |
                         static_cast<uint32_t>(h.emphasis & 3);
    const uint8_t bytes[2] = {static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low)};
    return UpdateBits(0xFFFFu, bytes, 2, 0, 16);
}

} // namespace check_word
