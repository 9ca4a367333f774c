// Most-significant-bit-first reader over a range of the caller's bytes.
// Past the end it yields zero bits and sets m_overrun; it never reads a byte
// outside [m_data, m_data + m_size).
#pragma once

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
#include <cstdint>
#include <cstring>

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
    // 1 when the latest FindHeaderSync found an MPEG 2.5 sync word.
    int32_t m_mpeg25 = 0;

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
    // FindSync for a frame header: the 12-bit 0xFFF, or the 11-bit sync of
    // MPEG 2.5 (0xFFE) when the ID and layer bits behind it are those of
    // its only form, Layer III with ID 0. Sets m_mpeg25 for ParseHeader.
    int32_t FindHeaderSync();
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

// Reads a run of fields from a CBitReader's range with one 8-byte load per
// field instead of a refill per byte. Release (also run by the destructor)
// hands the position back, leaving the reader exactly as ReadBits would have:
// the same m_bitCount, m_byteIndex, m_bitsLeft, m_curByte and m_overrun. The
// reader must not be used while a window over it is open.
class CBitWindow {
public:
    explicit CBitWindow(CBitReader &reader)
        : m_reader(reader), m_data(reader.m_data), m_size(reader.m_data != nullptr ? reader.m_size : 0),
          m_start(8 * (static_cast<int64_t>(reader.m_byteIndex) + 1) - reader.m_bitsLeft), m_pos(m_start) {}
    ~CBitWindow() { Release(); }
    CBitWindow(const CBitWindow &) = delete;
    CBitWindow &operator=(const CBitWindow &) = delete;

    // The next n bits (0 to 57), first bit most significant; zero bits past
    // the end of the range.
    uint64_t Read(int32_t n) {
        const int64_t byte = m_pos >> 3;
        const uint64_t w = byte + 8 <= m_size ? LoadBig64(m_data + byte) : LoadTail(byte);
        const uint64_t top = w << (m_pos & 7); // at least 57 bits from the position on
        m_pos += n;
        return (top >> 1) >> (63 - n);
    }

    // Whether the next bits, in fields of up to 57 bits each, can all be
    // read with ReadAt: every 8-byte load they make lies in the range.
    bool Fits(int64_t bits) const { return ((m_pos + bits) >> 3) + 8 <= m_size; }

    // For a loop that keeps the position in a register: the n bits (0 to
    // 57) at bit pos of the range, without the end check (see Fits).
    uint64_t ReadAt(int64_t pos, int32_t n) const {
        const uint64_t top = LoadBig64(m_data + (pos >> 3)) << (pos & 7);
        return (top >> 1) >> (63 - n);
    }
    // The n bits (0 to 57) at bit pos of the range, zero bits past its end;
    // the position stays.
    uint64_t PeekAt(int64_t pos, int32_t n) const {
        const int64_t byte = pos >> 3;
        const uint64_t w = byte + 8 <= m_size ? LoadBig64(m_data + byte) : LoadTail(byte);
        return ((w << (pos & 7)) >> 1) >> (63 - n);
    }
    // The bits from bit pos on, the first most significant, at least 57 of
    // them valid; no end check (see Fits).
    uint64_t WordAt(int64_t pos) const { return LoadBig64(m_data + (pos >> 3)) << (pos & 7); }
    void MoveTo(int64_t pos) { m_pos = pos; }

    // Bytes to read the next `bits` bits from with 8-byte loads at any bit
    // among them (LoadBig64(p + (i >> 3)) << (i & 7) for bit i from pos & 7
    // on): the range's own from the byte holding bit pos, or where those
    // loads would pass the range's end a copy in spare (SpareBytes(bits)
    // long) with zeros past the end, as Read gives them.
    static constexpr int32_t SpareBytes(int32_t bits) { return (bits + 7) / 8 + 9; }
    const uint8_t *BytesFrom(int64_t pos, int32_t bits, uint8_t *spare) const {
        const int64_t first = pos >> 3;
        if (((pos + bits) >> 3) + 8 <= m_size)
            return m_data + first;
        const int64_t n = SpareBytes(bits);
        const int64_t kept = first < m_size ? (m_size - first < n ? m_size - first : n) : 0;
        if (kept > 0)
            std::memcpy(spare, m_data + first, static_cast<size_t>(kept));
        std::memset(spare + kept, 0, static_cast<size_t>(n - kept));
        return spare;
    }

    // The bit position from the start of the reader's range.
    int64_t Position() const { return m_pos; }
    // The range's first byte, for a loop that loads from it directly (see
    // Fits and ReadAt).
    const uint8_t *Data() const { return m_data; }

    void Release() {
        if (m_pos == m_start)
            return;
        CBitReader &r = m_reader;
        r.m_bitCount += static_cast<int32_t>(m_pos - m_start);
        // The byte that holds the last bit read is the reader's current byte.
        const int64_t last = ((m_pos + 7) >> 3) - 1;
        if (last != r.m_byteIndex) {
            if (last >= r.m_size)
                r.m_overrun = 1;
            r.m_curByte = last < m_size ? m_data[last] : 0u;
            r.m_byteIndex = static_cast<int32_t>(last);
        }
        r.m_bitsLeft = static_cast<int32_t>(8 * (last + 1) - m_pos);
        m_start = m_pos;
    }

    // The 8 bytes at p, the first most significant.
    static uint64_t LoadBig64(const uint8_t *p) {
#if defined(__wasm_simd128__)
        // WebAssembly has no byte swap (it becomes 22 shifts and masks): one
        // lane shuffle instead.
        const v128_t v = wasm_v128_load64_zero(p);
        return static_cast<uint64_t>(
            wasm_i64x2_extract_lane(wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0));
#else
        // Compilers turn this into one load and a byte swap.
        return uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 | uint64_t(p[3]) << 32 |
               uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 | uint64_t(p[6]) << 8 | uint64_t(p[7]);
#endif
    }

private:
    uint64_t LoadTail(int64_t byte) const {
        if (byte >= m_size)
            return 0;
        // The range's last eight bytes, moved up to the position: the bits
        // below come in as the zeros past the end. A frame's last fields
        // come this way wherever the input ends at the frame.
        if (m_size >= 8)
            return LoadBig64(m_data + m_size - 8) << (8 * (byte - (m_size - 8)));
        uint64_t w = 0;
        for (int64_t i = byte; i < byte + 8; ++i)
            w = w << 8 | (i < m_size ? m_data[i] : 0u);
        return w;
    }

    CBitReader &m_reader;
    const uint8_t *m_data;
    int64_t m_size;
    int64_t m_start; // bit position at the last hand-back
    int64_t m_pos;   // bit position from m_data
};

// A CBitWindow's reads with the position kept in a register, for a run of
// fields that Fits found inside the range (kInside) or not; the window
// takes the position back at the end.
template <bool kInside> class CBitRun {
public:
    explicit CBitRun(CBitWindow &window) : m_window(window), m_pos(window.Position()) {}
    ~CBitRun() {
        if (kInside)
            m_window.MoveTo(m_pos);
    }
    CBitRun(const CBitRun &) = delete;
    CBitRun &operator=(const CBitRun &) = delete;

    uint64_t Read(int32_t n) {
        if (!kInside)
            return m_window.Read(n);
        const uint64_t v = m_window.ReadAt(m_pos, n);
        m_pos += n;
        return v;
    }
    int64_t Position() const { return kInside ? m_pos : m_window.Position(); }
    // Inside only: several short fields from one load, then their bits skipped.
    uint64_t Word() const { return m_window.WordAt(m_pos); }
    void Skip(int32_t n) { m_pos += n; }

private:
    CBitWindow &m_window;
    int64_t m_pos;
};
