// The main-data reservoir: a 4096-byte ring holding the main data of the
// latest frames, with its own MSB-first bit reader.
#pragma once

#include <cstdint>

class CBitReader;

class CMainDataReservoir {
public:
    static const int32_t kSize = 4096;
    static const uint32_t kSlotMask = kSize - 1;

    CMainDataReservoir(CBitReader *pReader, int32_t *pError);
    virtual ~CMainDataReservoir();

    void Clear();
    // Scale factors read a few bits at a time: most reads stay inside the
    // current byte.
    uint32_t ReadBits(uint32_t n) {
        if (n > m_bitsLeft)
            return ReadBitsAcross(n);
        m_bitCount += n;
        m_bitsLeft -= n;
        return (m_curByte >> m_bitsLeft) & ((1u << n) - 1u);
    }
    uint32_t ReadBit() {
        if (m_bitsLeft == 0)
            FetchByte();
        m_bitCount += 1;
        m_bitsLeft -= 1;
        return (m_curByte >> m_bitsLeft) & 1u;
    }
    void Append(int32_t n);
    void RewindBits(uint32_t n);
    void RewindBytes(int32_t n);
    // Moves the read position by delta bits, forward or back, after a
    // CReservoirWindow read up to reach bits ahead of it: the bytes up to
    // reach get the overrun test a bit-by-bit read would have given them,
    // and the counters end as ReadBits and RewindBits would leave them.
    void Seek(int32_t delta, uint32_t reach);

    CBitReader *m_pReader;
    int32_t *m_pError;
    uint8_t m_buffer[kSize];
    uint32_t m_curByte;
    uint32_t m_bitsLeft;
    uint32_t m_writeCount;
    uint32_t m_bitCount;
    int32_t m_readIndex;

private:
    uint32_t ReadBitsAcross(uint32_t n);
    void FetchByte();
};

// Reads ahead of the reservoir's position through a 64-bit window without
// moving the reservoir; the owner reports the outcome with Seek. Bits beyond
// the stored data are the ring's stale slots, as for the reservoir itself.
class CReservoirWindow {
public:
    // The window starts prefixBits (0 to 8) before the reservoir's position,
    // with those bits in the low bits of prefix.
    CReservoirWindow(const CMainDataReservoir &r, uint32_t prefix, uint32_t prefixBits)
        : m_buffer(r.m_buffer), m_next(r.m_readIndex + 1), m_first(r.m_readIndex + 1) {
        const uint32_t own = r.m_bitsLeft;
        const uint64_t bits = (static_cast<uint64_t>(prefix & ((1u << prefixBits) - 1u)) << own) |
                              (r.m_curByte & ((1u << own) - 1u));
        m_bits = prefixBits + own;
        m_start = m_bits;
        m_acc = m_bits == 0 ? 0 : bits << (64 - m_bits);
    }

    // At least 57 bits in the window afterwards: a whole code word with its
    // escape and sign bits.
    void Refill() {
        while (m_bits <= 56) {
            m_acc |= static_cast<uint64_t>(m_buffer[static_cast<uint32_t>(m_next) & CMainDataReservoir::kSlotMask])
                     << (56 - m_bits);
            m_next += 1;
            m_bits += 8;
        }
    }
    // At least 32 bits afterwards, in one step of four bytes: taken about
    // once in six code words, so the branch is well predicted.
    void Refill32() {
        if (m_bits >= 32)
            return;
        const uint32_t k = static_cast<uint32_t>(m_next);
        const uint32_t mask = CMainDataReservoir::kSlotMask;
        const uint32_t at = k & mask;
        uint64_t word;
        if (at <= mask - 3) {
            // Four bytes in a row: one load.
            const uint8_t *p = m_buffer + at;
            word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                   (static_cast<uint32_t>(p[2]) << 8) | p[3];
        } else {
            word = (static_cast<uint32_t>(m_buffer[k & mask]) << 24) |
                   (static_cast<uint32_t>(m_buffer[(k + 1) & mask]) << 16) |
                   (static_cast<uint32_t>(m_buffer[(k + 2) & mask]) << 8) | m_buffer[(k + 3) & mask];
        }
        m_acc |= word << (32 - m_bits);
        m_next += 4;
        m_bits += 32;
    }
    // At least 56 bits afterwards without a branch on the count: eight bytes
    // loaded behind the bits held, of which the whole bytes that fit are
    // taken (the rest, the same bits, arrive again with the next load).
    // Where the ring would wrap within them, Refill.
    void RefillWide() {
        const uint32_t at = static_cast<uint32_t>(m_next) & CMainDataReservoir::kSlotMask;
        if (at > CMainDataReservoir::kSlotMask - 7) {
            Refill();
            return;
        }
        const uint8_t *p = m_buffer + at;
        const uint64_t word = (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
                              (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
                              (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
                              (static_cast<uint64_t>(p[6]) << 8) | p[7];
        // A full window (64 bits, after Refill) takes nothing and gives back
        // its last byte, whose bits stay as they are.
        m_acc |= (word >> (m_bits & 63)) & (0 - static_cast<uint64_t>(m_bits < 64));
        const int32_t bytes = (63 - static_cast<int32_t>(m_bits)) >> 3;
        m_next += bytes;
        m_bits = static_cast<uint32_t>(static_cast<int32_t>(m_bits) + 8 * bytes);
    }
    uint32_t Peek8() const { return static_cast<uint32_t>(m_acc >> 56); }
    // n from 1 to 32.
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(m_acc >> (64 - n)); }
    // The two bits after the first `skip` (skip + 2 at most the bits held).
    uint32_t PeekTwoAfter(uint32_t skip) const { return static_cast<uint32_t>((m_acc << skip) >> 62); }
    // n from 1 to 32.
    uint32_t Take(uint32_t n) {
        const uint32_t value = static_cast<uint32_t>(m_acc >> (64 - n));
        Skip(n);
        return value;
    }
    uint32_t TakeBit() {
        const uint32_t value = static_cast<uint32_t>(m_acc >> 63);
        Skip(1);
        return value;
    }
    void Skip(uint32_t n) {
        m_acc <<= n;
        m_bits -= n;
    }
    // Bits taken since the start of the window.
    uint32_t Consumed() const { return 8u * static_cast<uint32_t>(m_next - m_first) + m_start - m_bits; }

private:
    const uint8_t *m_buffer;
    uint64_t m_acc;
    uint32_t m_bits;
    uint32_t m_start;
    int32_t m_next;
    int32_t m_first;
};
