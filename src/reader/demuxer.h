// Walks the input frame by frame without decoding: steps over tags and
// over bytes that are no frame, measures free-format frames, and takes a
// header for a frame only where the stream around it says so.
#pragma once

#include <cstdint>
#include <cstring>

#include "reader/byte_window.h"
#include "reader/frame_header.h"
#include "reader/tags.h"

namespace mpareader {

struct FrameUnit {
    uint64_t offset = 0;   // input offset of the header
    int32_t bytes = 0;     // the frame's length
    int32_t available = 0; // bytes of it in the input: fewer for a cut-off last frame
    FrameInfo header;
    int32_t freeSlots = 0; // free format: the stream's slot count
    bool contiguous = false; // right behind the previous frame, same stream
    bool newStream = false;  // free format at a new measured length
};

class CDemuxer {
public:
    explicit CDemuxer(CByteWindow &window) : m_w(window) {}

    // The next frame at or after the window's position, which is left at
    // the frame's header with all of its available bytes held (and the
    // next four after it when the input has them). False at the end. The
    // text of tags met is added to text when it is not null.
    bool Next(FrameUnit *out, TagText *text) {
        // Most frames repeat the one before: found without the search and,
        // with the window holding enough, without asking it for more.
        if (text == nullptr && NextRepeat(out))
            return true;
        return Search(out, text);
    }
    // Moves past the frame Next returned.
    void Consume(const FrameUnit &unit) {
        Remember(m_w.Data(), unit);
        m_w.Advance(size_t(unit.available));
    }
    // The frames from the window's position on that repeat the previous
    // one, as Next and Consume would take them one by one, walked in place:
    // for each, take(unit) says whether it is taken; the first it refuses,
    // and all after it, are left for Next. Only frames that Next would take
    // by its shortcut with all of their bytes are walked.
    template <class Take> void TakeRepeats(Take &&take) {
        if (!m_havePrevious || m_previous.kbps == 0)
            return;
        const uint8_t *base = m_w.Data();
        const size_t held = m_w.Held();
        const uint64_t start = m_w.Position();
        const uint64_t limit = m_w.Limit();
        const uint64_t room = limit == UINT64_MAX ? UINT64_MAX : limit > start ? limit - start : 0;
        size_t at = 0;
        for (;;) {
            const size_t left = held - at;
            if (left < kLookAhead || (limit == UINT64_MAX && left < kTailBytes) ||
                (room != UINT64_MAX && room - at < kLookAhead))
                break;
            const uint8_t *p = base + at;
            // Each header's place hangs on the one before: without a look
            // ahead, bytes that are not in cache yet stall every frame.
            LookAhead(p, left);
            if (!Repeats(p, start + at))
                break;
            FrameUnit unit;
            TakeRepeat(p, left, start + at, &unit);
            if (!take(unit))
                break;
            Remember(p, unit);
            at += size_t(unit.bytes);
        }
        m_w.Advance(at);
    }
    // Forgets the previous frame and the free-format measurement: the next
    // frame is found as after other bytes (a seek, a new segment).
    void Forget();
    // Goes on at a frame found before with header h, where the window is:
    // that frame is taken as it was (whatever follows it), with the
    // free-format slot count the stream was measured with.
    void Resume(const FrameInfo &h, int32_t freeSlots);
    // The free-format length the frames after the one found last are
    // measured against; a seek restores it with Resume, as the frames
    // taken after a point depend on it.
    struct FreeMemory {
        int32_t slots = 0;
        FrameInfo stream;
    };
    FreeMemory Free() const { return FreeMemory{m_freeSlots, m_freeStream}; }
    void Resume(const FrameInfo &h, int32_t freeSlots, const FreeMemory &free) {
        Resume(h, freeSlots);
        m_freeSlots = free.slots;
        m_freeStream = free.stream;
    }
    // Where the end of the audio was not set as the window's limit (an
    // input that cannot be searched from its end), the input is read ahead
    // of the frames, so that the tags in its last kTailBytes are known, and
    // their bytes cut off, before a frame inside them could be taken. Their
    // text goes where Next is given text, after that of the tags before.
    const TagText &TailText() const { return m_tailText; }
    static const size_t kTailBytes = CByteWindow::kCapacity / 2;
    // Enough for a frame, its successor's frame and the header after that.
    static constexpr size_t kLookAhead = 2 * kMaxFrameBytes + 8;
    // A free-format frame's length measured from the headers after it, as
    // the decoder measures it; 0 when not found within the n bytes at p.
    static int32_t Measure(const uint8_t *p, size_t n, const FrameInfo &h, int32_t *freeSlots);

private:
    // Length of the frame with header h at p (n bytes held there), 0 when
    // its free-format successor is not within them.
    int32_t LengthAt(const uint8_t *p, size_t n, const FrameInfo &h, int32_t *freeSlots, bool *measured) const;
    // True when a header of h's stream starts at p with its frame ending at
    // another one (or at the end of the input, or at a tag).
    bool Chains(const uint8_t *base, size_t n, size_t at, const FrameInfo &h, int32_t freeSlots, int depth) const;

    // Asks for the header kLookAheadFrames frames of the previous one's
    // length past p (n bytes held there), far enough for the load to land
    // before the walk gets there.
    static const size_t kLookAheadFrames = 8;
    void LookAhead(const uint8_t *p, size_t n) const {
        const size_t distance = kLookAheadFrames * size_t(m_previousLength);
        if (n <= distance + 64)
            return;
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(p + distance);
#else
        (void)p;
#endif
    }

    CByteWindow &m_w;
    bool m_havePrevious = false;
    FrameInfo m_previous;
    uint64_t m_previousEnd = 0;
    uint8_t m_previousBytes[4] = {}; // its header; none after Resume
    int32_t m_previousLength = 0;
    int32_t m_freeSlots = 0; // measured for m_freeStream
    FrameInfo m_freeStream;
    TagText m_tailText;

    void FindTail();
    // The frame with header bytes at p, taken: the one the next repeats.
    void Remember(const uint8_t *p, const FrameUnit &unit) {
        std::memcpy(m_previousBytes, p, 4);
        m_previousLength = unit.bytes;
        m_havePrevious = true;
        m_previous = unit.header;
        m_previousEnd = unit.offset + uint64_t(unit.bytes);
    }
    bool NextUnit(FrameUnit *out, TagText *text);
    // Within a stream a header mostly repeats the one before but for its
    // padding bit: such a frame is what the full test of NextUnit would
    // find. p holds four bytes at input offset here.
    bool Repeats(const uint8_t *p, uint64_t here) const {
        return m_havePrevious && here == m_previousEnd && m_previous.kbps != 0 && p[0] == 0xFF &&
               p[1] == m_previousBytes[1] && ((p[2] ^ m_previousBytes[2]) & 0xFD) == 0 &&
               ((p[3] ^ m_previousBytes[3]) & 0xC0) == 0;
    }
    // The repeating frame at p, n bytes delivered there.
    void TakeRepeat(const uint8_t *p, size_t n, uint64_t here, FrameUnit *out) const {
        FrameInfo h = m_previous;
        h.padding = (p[2] >> 1) & 1;
        const int32_t length = m_previousLength + (h.padding - m_previous.padding) * h.slotBytes;
        out->offset = here;
        out->bytes = length;
        out->available = size_t(length) <= n ? length : static_cast<int32_t>(n);
        out->header = h;
        out->freeSlots = 0;
        out->contiguous = true;
        out->newStream = false;
    }
    // NextUnit's result where the next frame repeats the previous one and
    // NextUnit would need nothing more from the window; false otherwise.
    bool NextRepeat(FrameUnit *out) {
        // What NextUnit does first is then nothing: the tail is known (or
        // far), and the window already holds all that it asks for.
        if (m_w.Held() < kLookAhead || (m_w.Limit() == UINT64_MAX && m_w.Held() < kTailBytes))
            return false;
        const size_t n = m_w.Ensure(kLookAhead);
        const uint8_t *p = m_w.Data();
        const uint64_t here = m_w.Position();
        LookAhead(p, m_w.Held());
        if (n < 4 || !Repeats(p, here))
            return false;
        TakeRepeat(p, n, here, out);
        return true;
    }
    // Next without the shortcut.
    bool Search(FrameUnit *out, TagText *text);
};

} // namespace mpareader
