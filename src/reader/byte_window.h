// A window of input bytes at the reading position: what the frame walker
// looks at. It holds at most a fixed number of bytes (allocated once), or
// points straight into a memory source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/source.h"

namespace mpareader {

class CByteWindow {
public:
    // More than any frame, tag header or look-ahead needs at once.
    static const size_t kCapacity = 64 * 1024;

    // False when the buffer cannot be allocated.
    bool Attach(CSource *source);

    // Makes up to n bytes from the position available (n <= kCapacity / 2)
    // and returns how many are: fewer than n only at the end of the input
    // or of the limit.
    size_t Ensure(size_t n) {
        if (Held() < n && !m_ended)
            Fill(n);
        // The limit cuts what is delivered, not what is read.
        size_t held = Held();
        if (m_limit != UINT64_MAX) {
            const uint64_t here = Position();
            const uint64_t room = here < m_limit ? m_limit - here : 0;
            if (held > room)
                held = static_cast<size_t>(room);
        }
        return held < n ? held : n;
    }
    const uint8_t *Data() const { return m_data + m_head; }
    size_t Held() const { return m_held - m_head; }
    uint64_t Position() const { return m_offset + m_head; }
    // True when nothing is held and nothing more can come.
    bool AtEnd() { return Ensure(1) == 0; }

    // Never beyond what is held, whatever the caller was told.
    void Advance(size_t n) { m_head += n <= Held() ? n : Held(); }
    // Any distance: seeks when it can, else reads through.
    void Skip(uint64_t n);
    // Seekable sources only; false when the seek fails.
    bool SeekTo(uint64_t offset);
    // Bytes from this offset on are never delivered (UINT64_MAX: none).
    void SetLimit(uint64_t end) { m_limit = end; }
    uint64_t Limit() const { return m_limit; }
    bool Failed() const { return m_source != nullptr && m_source->Failed(); }
    bool CanSeek() const { return m_source != nullptr && m_source->Seekable(); }
    // After a failed read: forgets the failure, what is held and the end
    // the failure looked like, so that the next SeekTo asks the input
    // afresh. Nothing to do when no read failed.
    void Recover();

private:
    // Reads until n bytes are held or the input ends.
    void Fill(size_t n);

    CSource *m_source = nullptr;
    std::vector<uint8_t> m_buffer;
    const uint8_t *m_data = nullptr; // the buffer, or the memory source's bytes
    size_t m_head = 0;               // the position, within m_data
    size_t m_held = 0;               // bytes valid in m_data
    uint64_t m_offset = 0;           // input offset of m_data[0]
    uint64_t m_limit = UINT64_MAX;
    bool m_ended = false;            // the source gave its last byte
    bool m_lost = false;             // the source's position is not m_offset + m_held
};

} // namespace mpareader
