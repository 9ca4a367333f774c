// Which frames deliver samples and which samples of a segment are kept:
// the accounting that reading and the length scan share, so that the
// length found without decoding is what reading delivers.
//
// A decoder run starts at the stream start, at every segment (a
// Xing/Info/VBRI frame, which itself delivers nothing) and at every change
// of format; the decoder is reset there. In a run, a Layer III frame whose
// main data begins before the bytes the run has stored gives no samples
// (the decoder has nothing to decode it from); from the first frame that
// gives samples on, every frame delivers its samples, as silence when it is
// damaged, so timing holds.
//
// The decoder also passes over a Layer III frame whose main data begins
// before the point where it stopped reading the frame before it decoded
// (granules that claim more bits than their frames give): the frame is
// silence, and the overlap, synthesis and read position stay as they were.
// The timeline follows that read position from the side information, so
// that a seek knows which frames the decoder of a read from the start
// decoded.
#pragma once

#include <cstdint>

#include "reader/demuxer.h"
#include "reader/vbr_header.h"

namespace mpareader {

class CTimeline {
public:
    // A new decoder run; a segment start also sets its trimming.
    void StartRun();
    void StartSegment(const TrimWindow &trim);

    // Whether the audio frame delivers its samples; frame holds at least
    // its first min(available, 4 + check word + side information) bytes.
    bool Delivers(const FrameUnit &unit, const uint8_t *frame);
    // The same for a frame whose main data begins mainDataBegin bytes back
    // and whose granules take mainDataBits bits of it.
    bool Delivers(const FrameUnit &unit, int32_t mainDataBegin, int32_t mainDataBits);
    // Delivers for a frame that is no Layer III one: it always delivers.
    void DeliversAlways(const FrameInfo &h) {
        m_started = true;
        m_decoded = true;
        CountDecoded(h);
    }
    // Whether the decoder decodes the frame Delivers took last (else it
    // gives nothing, or silence once the run delivers).
    bool Decoded() const { return m_decoded; }
    // Whether that frame's granules claim bits beyond the byte after the
    // main data stored: the decoder's reading of it fails for certain.
    bool Overran() const { return m_decoded && m_readBits > 8 * (m_stored + 1); }
    // The decoder starts afresh behind that frame; what the run delivers
    // stays as it was.
    void RestartDecoder() {
        m_decoded = false;
        m_stored = m_readBits = m_runDecoded = m_rightDecoded = 0;
        m_lastChannels = 0;
    }
    // Layer III: main_data_begin of the frame (0 when cut off before it),
    // the main-data bytes it brings, and the bits its granules claim (the
    // sum of their part2_3_length, with the bytes cut off read as zeros).
    static int32_t MainDataBegin(const FrameUnit &unit, const uint8_t *frame);
    static int32_t MainDataBytes(const FrameUnit &unit);
    static int32_t MainDataBits(const FrameUnit &unit, const uint8_t *frame);

    // Of the next n samples the segment delivers, those kept:
    // [*first, *first + *count) of them. Advances the segment's position.
    void Keep(uint32_t n, uint32_t *first, uint32_t *count);

    // Samples kept of a segment that delivers `total` in all.
    uint64_t KeptOf(uint64_t total) const;

    // Frames decoded since the run started: the decoder's synthesis runs
    // once per such frame.
    int64_t RunDecoded() const { return m_runDecoded; }
    // The same for the synthesis of channel 1, which only two-channel
    // frames run, and which Layer III starts afresh where two channels
    // follow one.
    int64_t RightDecoded() const { return m_rightDecoded; }

    // All of it, to resume at a frame found again by a seek.
    struct State {
        bool started = false;
        int64_t stored = 0;
        int64_t readBits = 0;
        int64_t runDecoded = 0;
        int64_t rightDecoded = 0;
        int32_t lastChannels = 0;
        TrimWindow trim;
        uint64_t position = 0;
    };
    State Save() const {
        return State{m_started, m_stored, m_readBits, m_runDecoded, m_rightDecoded, m_lastChannels, m_trim, m_position};
    }
    void Restore(const State &s) {
        m_started = s.started;
        m_stored = s.stored;
        m_readBits = s.readBits;
        m_runDecoded = s.runDecoded;
        m_rightDecoded = s.rightDecoded;
        m_lastChannels = s.lastChannels;
        m_trim = s.trim;
        m_position = s.position;
    }

private:
    void CountDecoded(const FrameInfo &h);

    bool m_started = false;
    bool m_decoded = false;
    // Layer III, in the decoder's terms: the main-data bytes the run has
    // stored, and the bit the decoder's reading stopped at, counted in them.
    int64_t m_stored = 0;
    int64_t m_readBits = 0;
    int64_t m_runDecoded = 0;
    int64_t m_rightDecoded = 0;
    int32_t m_lastChannels = 0; // of the last frame decoded
    TrimWindow m_trim;
    uint64_t m_position = 0; // samples the segment delivered so far
};

// The steps every frame takes, here so that the walks inline them.

inline int32_t CTimeline::MainDataBegin(const FrameUnit &unit, const uint8_t *frame) {
    const FrameInfo &h = unit.header;
    const int32_t at = 4 + 2 * h.protection;
    if (h.layer != 3 || unit.available < at + 2)
        return 0;
    const uint32_t bits = (uint32_t(frame[at]) << 8) | frame[at + 1];
    return static_cast<int32_t>(h.version == 10 ? bits >> 7 : bits >> 8);
}

inline int32_t CTimeline::MainDataBytes(const FrameUnit &unit) {
    const FrameInfo &h = unit.header;
    const int32_t side = h.version == 10 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    return unit.bytes - 4 - 2 * h.protection - side;
}

inline int32_t CTimeline::MainDataBits(const FrameUnit &unit, const uint8_t *frame) {
    const FrameInfo &h = unit.header;
    // part2_3_length leads each granule's side information, at fixed places;
    // four bytes from the byte that holds a field's first bit hold all of
    // it and lie within the side information.
    const bool lsf = h.version != 10;
    const int32_t first = lsf ? (h.channels == 1 ? 9 : 10) : (h.channels == 1 ? 18 : 20);
    const int32_t stride = lsf ? 63 : 59;
    const int32_t fields = (lsf ? 1 : 2) * h.channels;
    const int32_t at = 4 + 2 * h.protection;
    const int32_t side = lsf ? (h.channels == 1 ? 9 : 17) : (h.channels == 1 ? 17 : 32);
    int32_t bits = 0;
    if (unit.available >= at + side) {
        for (int32_t i = 0, bit = first; i < fields; ++i, bit += stride) {
            const uint8_t *p = frame + at + bit / 8;
            const uint32_t word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            bits += int32_t((word >> (20 - bit % 8)) & 0xFFF);
        }
        return bits;
    }
    // Cut off: the decoder reads zeros in place of the missing bytes.
    for (int32_t i = 0, bit = first; i < fields; ++i, bit += stride) {
        const int32_t byte = at + bit / 8;
        uint32_t word = 0;
        for (int32_t k = 0; k < 3; ++k)
            word = (word << 8) | (byte + k < unit.available ? frame[byte + k] : 0u);
        bits += int32_t((word >> (12 - bit % 8)) & 0xFFF);
    }
    return bits;
}

inline bool CTimeline::Delivers(const FrameUnit &unit, const uint8_t *frame) {
    if (unit.header.layer != 3) {
        DeliversAlways(unit.header);
        return true;
    }
    return Delivers(unit, MainDataBegin(unit, frame), MainDataBits(unit, frame));
}

inline bool CTimeline::Delivers(const FrameUnit &unit, int32_t mainDataBegin, int32_t mainDataBits) {
    if (unit.header.layer != 3) {
        DeliversAlways(unit.header);
        return true;
    }
    // The decoder's test: the main data begins at or after the byte its
    // reading has reached (none before the first frame it decodes), which
    // at the run's start means within the bytes stored.
    const int64_t begin = m_stored - mainDataBegin;
    m_decoded = begin >= (m_readBits + 7) / 8;
    m_stored += MainDataBytes(unit); // as the decoder counts, negative too
    if (m_decoded) {
        m_readBits = 8 * begin + mainDataBits;
        CountDecoded(unit.header);
    }
    m_started = m_started || m_decoded;
    return m_started;
}

inline void CTimeline::CountDecoded(const FrameInfo &h) {
    m_runDecoded += 1;
    if (h.channels == 2) {
        if (h.layer == 3 && m_lastChannels == 1)
            m_rightDecoded = 0;
        m_rightDecoded += 1;
    }
    m_lastChannels = h.channels;
}

inline void CTimeline::Keep(uint32_t n, uint32_t *first, uint32_t *count) {
    const uint64_t begin = m_position;
    const uint64_t end = begin + n;
    m_position = end;
    const uint64_t keepEnd = m_trim.keep == UINT64_MAX ? UINT64_MAX : m_trim.skip + m_trim.keep;
    const uint64_t from = begin > m_trim.skip ? begin : m_trim.skip;
    const uint64_t to = end < keepEnd ? end : keepEnd;
    if (from >= to) {
        *first = 0;
        *count = 0;
        return;
    }
    *first = static_cast<uint32_t>(from - begin);
    *count = static_cast<uint32_t>(to - from);
}

} // namespace mpareader
