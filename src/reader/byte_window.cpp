/*
 * Gives callers a view of upcoming input bytes that they can inspect before consuming. Attach
 * selects the mode: a memory source is exposed whole in place, while other sources are read
 * piecewise into m_buffer. A byte's input offset is m_offset plus its index in m_data, so code
 * that shifts or empties the buffer must adjust m_offset too. Attach has to come before reading or
 * seeking, which use m_source unchecked.
 */
#include "reader/byte_window.h"

#include <cstring>
#include <new>

namespace mpareader {

bool CByteWindow::Attach(CSource *source) {
    m_source = source;
    m_head = m_held = 0;
    m_offset = 0;
    m_ended = false;
    if (source->Direct() != nullptr) {
        m_data = source->Direct();
        m_held = static_cast<size_t>(source->Size());
        // While this is set, Ensure does not call Fill, which writes to m_buffer, left unallocated
        // here.
        m_ended = true;
        return true;
    }
    try {
        m_buffer.resize(kCapacity);
    } catch (const std::bad_alloc &) {
        return false;
    }
    m_data = m_buffer.data();
    return true;
}

void CByteWindow::Recover() {
    if (!Failed())
        return;
    m_source->ClearFailure();
    // Taken before m_head is cleared, since Position adds the two.
    m_offset = Position();
    m_head = m_held = 0;
    m_ended = false;
    m_lost = true;
}

void CByteWindow::Fill(size_t n) {
    // Move what is held to the front, then fill behind it.
    const size_t held = Held();
    if (m_head > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_head, held);
        m_offset += m_head;
        m_head = 0;
        m_held = held;
    }
    if (m_lost) {
        // Only after Recover without a SeekTo: back where the bytes go on.
        if (!m_source->Seekable() || !m_source->Seek(m_offset + m_held)) {
            m_ended = true;
            return;
        }
        m_lost = false;
    }
    while (m_held < n && !m_ended) {
        // Asks for all the free room, not just n, to save later reads. With m_head 60000 and
        // m_held 65536, 5536 bytes moved to the front and 60000 are requested.
        const size_t got = m_source->Read(m_buffer.data() + m_held, kCapacity - m_held);
        if (got == 0)
            m_ended = true;
        m_held += got;
    }
}

void CByteWindow::Skip(uint64_t n) {
    if (n <= Held()) {
        m_head += static_cast<size_t>(n);
        return;
    }
    const uint64_t target = Position() + n;
    if (m_source->Seekable() && m_source->Direct() == nullptr) {
        // A seek that fails goes past the end: nothing more, as from memory.
        if (!SeekTo(target)) {
            m_head = m_held;
            m_ended = true;
        }
        return;
    }
    if (m_source->Direct() != nullptr) {
        // Past the end of memory: nothing more.
        m_head = m_held;
        return;
    }
    // Held bytes count towards the distance: with 100 held, Skip(1000) reads and drops 900.
    uint64_t left = n - Held();
    m_offset += m_held;
    m_head = m_held = 0;
    while (left > 0 && !m_ended) {
        const size_t want = left < kCapacity ? static_cast<size_t>(left) : kCapacity;
        const size_t got = m_source->Read(m_buffer.data(), want);
        if (got == 0)
            m_ended = true;
        left -= got;
        m_offset += got;
    }
}

bool CByteWindow::SeekTo(uint64_t offset) {
    if (m_source->Direct() != nullptr) {
        const uint64_t size = static_cast<uint64_t>(m_source->Size());
        m_head = static_cast<size_t>(offset < size ? offset : size);
        return offset <= size;
    }
    // Inside what is held: no input call.
    if (!m_lost && offset >= m_offset && offset <= m_offset + m_held) {
        m_head = static_cast<size_t>(offset - m_offset);
        return true;
    }
    if (!m_source->Seekable() || !m_source->Seek(offset))
        return false;
    m_offset = offset;
    m_head = m_held = 0;
    m_ended = false;
    m_lost = false;
    return true;
}

} // namespace mpareader
