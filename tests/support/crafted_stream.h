// Hand-made stream bytes for the framing, pipeline and interface tests:
// headers with any field values, frames of a given length, a bit writer.
#pragma once

#include <cstdint>
#include <vector>

namespace crafted {

// Header fields as transmitted (raw codes): layerCode 3 = Layer I, 2 = II,
// 1 = III, 0 reserved; protectionBit 0 = a check word follows; syncLast is
// the last bit of the 12-bit sync, 0 for MPEG 2.5 (with ID 0) and for the
// reserved version (with ID 1).
struct Header {
    int syncLast = 1, ID = 1, layerCode = 3, protectionBit = 1, bitrateIndex = 1, samplingFrequency = 2, padding = 0,
        privateBit = 0, mode = 3, modeExtension = 0, copyright = 0, original = 0, emphasis = 0;

    Header &Layer(int code) { layerCode = code; return *this; }
    Header &Id(int id) { ID = id; return *this; }
    Header &Bitrate(int index) { bitrateIndex = index; return *this; }
    Header &Rate(int sf) { samplingFrequency = sf; return *this; }
    Header &Pad(int p) { padding = p; return *this; }
    Header &Mode(int m, int ext = 0) { mode = m; modeExtension = ext; return *this; }
    Header &Protected() { protectionBit = 0; return *this; }
    Header &Mpeg25() { syncLast = 0; ID = 0; return *this; }
};

inline std::vector<uint8_t> HeaderBytes(const Header &h) {
    const uint32_t word = (0xFFEu | uint32_t(h.syncLast & 1)) << 20 | uint32_t(h.ID & 1) << 19 |
                          uint32_t(h.layerCode & 3) << 17 | uint32_t(h.protectionBit & 1) << 16 |
                          uint32_t(h.bitrateIndex & 15) << 12 | uint32_t(h.samplingFrequency & 3) << 10 |
                          uint32_t(h.padding & 1) << 9 |
                          uint32_t(h.privateBit & 1) << 8 | uint32_t(h.mode & 3) << 6 |
                          uint32_t(h.modeExtension & 3) << 4 | uint32_t(h.copyright & 1) << 3 |
                          uint32_t(h.original & 1) << 2 | uint32_t(h.emphasis & 3);
    return {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}

// A header followed by zero bytes up to totalBytes (at least the header).
inline std::vector<uint8_t> Frame(const Header &h, size_t totalBytes) {
    std::vector<uint8_t> bytes = HeaderBytes(h);
    if (totalBytes > bytes.size())
        bytes.resize(totalBytes, 0);
    return bytes;
}

inline void Append(std::vector<uint8_t> &to, const std::vector<uint8_t> &what) {
    to.insert(to.end(), what.begin(), what.end());
}

// Bytes that contain no 0xFF, so no sync word can start in them.
inline std::vector<uint8_t> Garbage(size_t n, uint8_t seed = 0x11) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t((seed + 37 * i) % 0xFF); // never 0xFF
    return bytes;
}

// The check word's CRC-16 (x^16 + x^15 + x^2 + 1) continued over bitCount
// bits of data from bit fromBit on, most significant bit first.
inline uint32_t Crc16(const uint8_t *data, size_t fromBit, size_t bitCount, uint32_t crc = 0xFFFF) {
    for (size_t i = fromBit; i < fromBit + bitCount; ++i) {
        const uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1u;
        crc = ((crc << 1) ^ (((crc >> 15) ^ bit) & 1u ? 0x8005u : 0u)) & 0xFFFFu;
    }
    return crc;
}

// Most-significant-bit-first writer.
class BitWriter {
public:
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes.back() |= uint8_t(0x80u >> (m_bits % 8));
            ++m_bits;
        }
    }
    void PutBytes(const std::vector<uint8_t> &bytes) {
        for (uint8_t b : bytes)
            Put(b, 8);
    }
    size_t Bits() const { return m_bits; }
    // Zero-padded to whole bytes, then to at least totalBytes.
    std::vector<uint8_t> Bytes(size_t totalBytes = 0) const {
        std::vector<uint8_t> bytes = m_bytes;
        if (bytes.size() < totalBytes)
            bytes.resize(totalBytes, 0);
        return bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

// An output range with canary bytes on both sides, to show that nothing
// outside the offered range is ever written.
class GuardedOutput {
public:
    static constexpr size_t kGuard = 256;
    static constexpr uint8_t kCanary = 0xA5;
    explicit GuardedOutput(size_t room) : m_bytes(room + 2 * kGuard, kCanary), m_room(room) {}
    uint8_t *begin() { return m_bytes.data() + kGuard; }
    uint8_t *end() { return begin() + m_room; }
    size_t room() const { return m_room; }
    bool GuardsIntact() const { return Untouched(0, kGuard) && Untouched(kGuard + m_room, m_bytes.size()); }
    // Offsets relative to begin().
    bool RangeUntouched(size_t from, size_t to) const { return Untouched(kGuard + from, kGuard + to); }
    void Refill() { m_bytes.assign(m_bytes.size(), kCanary); }

private:
    bool Untouched(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (m_bytes[i] != kCanary)
                return false;
        return true;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_room;
};

} // namespace crafted
