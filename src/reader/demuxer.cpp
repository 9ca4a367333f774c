#include "reader/demuxer.h"

#include <cstring>

namespace mpareader {

int32_t CDemuxer::LengthAt(const uint8_t *p, size_t n, const FrameInfo &h, int32_t *freeSlots,
                           bool *measured) const {
    *freeSlots = 0;
    *measured = false;
    if (h.kbps != 0)
        return FrameBytes(h, 0);
    if (m_freeSlots > 0 && SameStream(m_freeStream, h)) {
        const int32_t length = FrameBytes(h, m_freeSlots);
        // Another free-format stream at another bit rate (a concatenation)
        // shows where the kept length meets no header of the stream: it is
        // measured afresh when that succeeds.
        FrameInfo next;
        const bool fits = size_t(length) + 4 > n || TagBytesAt(p + length, n - size_t(length)) != 0 ||
                          (ParseFrameHeader(p + length, &next) && SameStream(h, next));
        int32_t slots = 0;
        const int32_t again = fits ? 0 : Measure(p, n, h, &slots);
        if (again > 0 && slots != m_freeSlots) {
            *freeSlots = slots;
            *measured = true;
            return again;
        }
        *freeSlots = m_freeSlots;
        return length;
    }
    *measured = true;
    return Measure(p, n, h, freeSlots);
}

int32_t CDemuxer::Measure(const uint8_t *p, size_t n, const FrameInfo &h, int32_t *freeSlots) {
    *freeSlots = 0;
    // As the decoder measures it: the first header of the stream at a
    // distance its frame can have, confirmed by the header one frame of the
    // same slot count further on. A stream of fewer than three such frames
    // has no measured length.
    const int32_t last = FreeFormatMaxBytes(h);
    for (int32_t d = FreeFormatMinBytes(h); d <= last; d += h.slotBytes) {
        if (size_t(d) + 4 > n)
            return 0;
        FrameInfo next;
        if (!ParseFrameHeader(p + d, &next) || !SameStream(h, next) || p[1] != p[d + 1])
            continue;
        const int32_t slots = d / h.slotBytes - h.padding;
        const size_t confirm = size_t(d) + size_t(FrameBytes(next, slots));
        FrameInfo third;
        if (confirm + 4 > n)
            return 0;
        if (ParseFrameHeader(p + confirm, &third) && SameStream(h, third) && p[1] == p[confirm + 1]) {
            *freeSlots = slots;
            return d;
        }
    }
    return 0;
}

bool CDemuxer::Chains(const uint8_t *base, size_t n, size_t at, const FrameInfo &h, int32_t freeSlots,
                      int depth) const {
    if (at + 4 > n) {
        if (n >= kLookAhead)
            return true; // beyond the look-ahead: taken on trust
        // The input ends: right behind the frame, or inside or behind a
        // second frame already seen to follow.
        return at == n || depth == 0;
    }
    if (TagBytesAt(base + at, n - at) != 0)
        return true;
    FrameInfo next;
    if (!ParseFrameHeader(base + at, &next) || !SameStream(h, next))
        return false;
    if (depth == 0)
        return true;
    const int32_t length = next.kbps != 0 ? FrameBytes(next, 0) : FrameBytes(next, freeSlots);
    return Chains(base, n, at + size_t(length), h, freeSlots, depth - 1);
}

void CDemuxer::FindTail() {
    if (m_w.Held() >= kTailBytes)
        return;
    const size_t held = m_w.Ensure(kTailBytes);
    if (held == kTailBytes)
        return;
    // The rest of the input is in the window.
    const uint8_t *data = m_w.Data();
    const ReadAtFn readAt = [data, held](uint64_t offset, void *buffer, size_t n) {
        if (offset > held || n > held - offset)
            return false;
        std::memcpy(buffer, data + offset, n);
        return true;
    };
    m_w.SetLimit(m_w.Position() + FindTrailingTags(readAt, held, &m_tailText));
}

bool CDemuxer::Search(FrameUnit *out, TagText *text) {
    const bool found = NextUnit(out, text);
    if (text != nullptr)
        text->Complete(m_tailText);
    return found;
}

bool CDemuxer::NextUnit(FrameUnit *out, TagText *text) {
    for (;;) {
        if (m_w.Limit() == UINT64_MAX)
            FindTail();
        const size_t n = m_w.Ensure(kLookAhead);
        if (n < 4) {
            m_w.Skip(n);
            return false;
        }
        const uint8_t *p = m_w.Data();
        const uint64_t here = m_w.Position();
        if (Repeats(p, here)) {
            TakeRepeat(p, n, here, out);
            return true;
        }
        uint64_t tag = TagBytesAt(p, n);
        // An ID3v2 tag that claims more than the input holds: its frames
        // tell where it ends, and the audio may follow.
        if (tag != 0 && p[0] == 'I' && m_w.Limit() != UINT64_MAX && tag > m_w.Limit() - here && m_w.CanSeek())
            tag = Id3v2BytesByFrames(m_w, m_w.Limit());
        if (tag != 0) {
            if (text != nullptr)
                ReadTag(m_w, tag, text);
            else
                m_w.Skip(tag);
            m_havePrevious = false;
            continue;
        }
        FrameInfo h;
        if (p[0] == 0xFF && ParseFrameHeader(p, &h)) {
            const bool contiguous = m_havePrevious && here == m_previousEnd && SameStream(m_previous, h);
            int32_t freeSlots = 0;
            bool measured = false;
            const int32_t length = LengthAt(p, n, h, &freeSlots, &measured);
            bool take = false;
            if (length > 0) {
                if (contiguous) {
                    // Within a stream every header is a frame; only the
                    // last may be cut off.
                    take = true;
                } else if (size_t(length) <= n) {
                    // After other bytes: its successor and the frame after
                    // that must follow, or the input end or a tag.
                    take = Chains(p, n, size_t(length), h, freeSlots, 1);
                }
            }
            if (take) {
                out->offset = here;
                out->bytes = length;
                out->available = size_t(length) <= n ? length : static_cast<int32_t>(n);
                out->header = h;
                out->freeSlots = freeSlots;
                out->contiguous = contiguous;
                // A free-format stream measured anew where one was measured
                // before is another stream: the decoder, which keeps its
                // measurement, must start afresh.
                out->newStream = measured && m_freeSlots > 0 && freeSlots != m_freeSlots;
                if (h.kbps == 0) {
                    m_freeSlots = freeSlots;
                    m_freeStream = h;
                }
                return true;
            }
        }
        // No frame here.
        m_w.Advance(1);
        m_havePrevious = false;
    }
}

void CDemuxer::Resume(const FrameInfo &h, int32_t freeSlots) {
    Forget();
    if (h.kbps == 0 && freeSlots > 0) {
        m_freeSlots = freeSlots;
        m_freeStream = h;
    }
    // The frame here was found before, maybe right behind another, where
    // its successors were not asked for: it is taken again as it was.
    m_havePrevious = true;
    m_previous = h;
    m_previousEnd = m_w.Position();
    std::memset(m_previousBytes, 0, sizeof m_previousBytes); // no header to repeat: the full test
}

void CDemuxer::Forget() {
    m_havePrevious = false;
    m_freeSlots = 0;
}

} // namespace mpareader
