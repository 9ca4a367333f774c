// The main-data reservoir and the decoder step that positions it at a
// frame's main_data_begin.
#include "layer3/reservoir.h"

#include <cstring>

#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"
#include "stream/bit_reader.h"

namespace {

// m_storedBytes never falls below this: a long run of frames without main
// data (free format, bit-rate index 15) would otherwise drive it towards
// overflow. Far below anything a real main_data_begin can reach.
const int32_t kStoredBytesFloor = -(1 << 24);

} // namespace

CMainDataReservoir::CMainDataReservoir(CBitReader *pReader, int32_t *pError)
    : m_pReader(pReader), m_pError(pError), m_buffer{}, m_curByte(0), m_bitsLeft(0), m_writeCount(0),
      m_bitCount(0), m_readIndex(-1) {}

CMainDataReservoir::~CMainDataReservoir() = default;

void CMainDataReservoir::Clear() {
    m_curByte = 0;
    m_bitsLeft = 0;
    m_writeCount = 0;
    m_bitCount = 0;
    m_readIndex = -1;
}

void CMainDataReservoir::FetchByte() {
    m_readIndex += 1;
    m_bitsLeft = 8;
    // Unconditional: the reservoir's code replaces any earlier one.
    if (static_cast<uint32_t>(m_readIndex) > m_writeCount)
        *m_pError = MPEGAUDIO_E_RESERVOIR;
    m_curByte = m_buffer[static_cast<uint32_t>(m_readIndex) & kSlotMask];
}

uint32_t CMainDataReservoir::ReadBitsAcross(uint32_t n) {
    m_bitCount += n;
    uint32_t result = 0;
    while (n > 0) {
        if (m_bitsLeft == 0)
            FetchByte();
        const uint32_t k = m_bitsLeft;
        const uint32_t take = n < k ? n : k;
        m_bitsLeft = k - take;
        n -= take;
        const uint32_t chunk = (m_curByte & ((1u << k) - 1u)) >> (k - take);
        // n < 32 here unless the caller asked for more than 32 bits.
        if (n < 32)
            result |= chunk << n;
    }
    return result;
}

void CMainDataReservoir::Append(int32_t n) {
    if (n <= 0)
        return;
    CBitReader &reader = *m_pReader;
    // The direct copy never reaches past the reader's range; on a frame
    // shorter than its main-data length the rest comes through ReadBits,
    // which yields zero bytes beyond the end.
    int32_t direct = 0;
    if (reader.m_bitsLeft == 0) {
        const int32_t available = reader.m_size - 1 - reader.m_byteIndex;
        direct = available <= 0 ? 0 : (n < available ? n : available);
        reader.m_bitCount += 8 * direct;
        // In at most two runs: to the end of the ring, then from its start.
        const uint8_t *in = reader.m_data + reader.m_byteIndex + 1;
        int32_t done = 0;
        while (done < direct) {
            const uint32_t slot = (m_writeCount + static_cast<uint32_t>(done)) & kSlotMask;
            const int32_t room = kSize - static_cast<int32_t>(slot);
            const int32_t run = direct - done < room ? direct - done : room;
            std::memcpy(m_buffer + slot, in + done, static_cast<size_t>(run));
            done += run;
        }
        reader.m_byteIndex += direct;
        m_writeCount += static_cast<uint32_t>(direct);
    }
    for (int32_t i = direct; i < n; ++i) {
        m_buffer[m_writeCount & kSlotMask] = static_cast<uint8_t>(reader.ReadBits(8));
        m_writeCount += 1;
    }
}

void CMainDataReservoir::RewindBits(uint32_t n) {
    m_bitCount -= n;
    m_bitsLeft += n;
    while (m_bitsLeft >= 8) {
        m_bitsLeft -= 8;
        m_readIndex -= 1;
    }
    m_curByte = m_buffer[static_cast<uint32_t>(m_readIndex) & kSlotMask];
}

void CMainDataReservoir::RewindBytes(int32_t n) {
    m_bitCount -= 8u * static_cast<uint32_t>(n);
    m_readIndex -= n;
    m_curByte = m_buffer[static_cast<uint32_t>(m_readIndex) & kSlotMask];
}

void CMainDataReservoir::Seek(int32_t delta, uint32_t reach) {
    if (reach > m_bitsLeft) {
        // Bytes m_readIndex + 1 to last would have been fetched, in order; the
        // highest of them as unsigned decides the overrun test (a range from
        // below 0 to 0 or more holds -1, the highest of all).
        const int32_t first = m_readIndex + 1;
        const int32_t last = m_readIndex + static_cast<int32_t>((reach - m_bitsLeft + 7u) / 8u);
        const uint32_t highest = first < 0 && last >= 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(last);
        if (highest > m_writeCount)
            *m_pError = MPEGAUDIO_E_RESERVOIR;
    }
    // Position relative to the start of byte m_readIndex, then the form both
    // ReadBits and RewindBits leave: 0 to 7 bits left in the byte.
    const int32_t at = 8 - static_cast<int32_t>(m_bitsLeft) + delta;
    const uint32_t left = (8u - (static_cast<uint32_t>(at) & 7u)) & 7u;
    m_readIndex += (at + static_cast<int32_t>(left)) / 8 - 1;
    m_bitsLeft = left;
    m_bitCount += static_cast<uint32_t>(delta);
    m_curByte = m_buffer[static_cast<uint32_t>(m_readIndex) & kSlotMask];
}

bool CLayer3Decoder::LocateMainData(int32_t length) {
    m_reservoir.Append(length);

    const uint32_t bitsPerSlot = static_cast<uint32_t>(GetBitsPerSlot());
    int32_t consumed = static_cast<int32_t>(m_reservoir.m_bitCount / bitsPerSlot);
    const uint32_t r = m_reservoir.m_bitCount % bitsPerSlot;
    if (r != 0) {
        m_reservoir.ReadBits(bitsPerSlot - r);
        consumed += 1;
    }

    const int32_t skip = m_storedBytes - m_sideInfo.main_data_begin - consumed;

    if (consumed > CMainDataReservoir::kSize) {
        m_storedBytes -= CMainDataReservoir::kSize;
        m_reservoir.RewindBytes(CMainDataReservoir::kSize);
        // The write count moves with the read position, or reads past the
        // stored data would take the ring's stale slots unflagged from here
        // on (both move by the ring's size, so every byte keeps its slot).
        // Below the ring's size the reading is past the data already.
        if (m_reservoir.m_writeCount >= static_cast<uint32_t>(CMainDataReservoir::kSize))
            m_reservoir.m_writeCount -= CMainDataReservoir::kSize;
    }

    m_storedBytes += length;
    if (m_storedBytes < kStoredBytesFloor)
        m_storedBytes = kStoredBytesFloor;

    if (skip < 0)
        return false;
    for (int32_t i = 0; i < skip; ++i)
        m_reservoir.ReadBits(8);
    return true;
}
