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
    // its first min(available, 8 + side information) bytes.
    bool Delivers(const FrameUnit &unit, const uint8_t *frame);
    // The same for a frame whose main data begins mainDataBegin bytes back.
    bool Delivers(const FrameUnit &unit, int32_t mainDataBegin);
    // Delivers for a frame that is no Layer III one: it always delivers.
    void DeliversAlways(const FrameInfo &h) {
        m_started = true;
        CountDelivered(h);
    }
    // Layer III: main_data_begin of the frame (0 when cut off before it),
    // and the main-data bytes it brings.
    static int32_t MainDataBegin(const FrameUnit &unit, const uint8_t *frame);
    static int32_t MainDataBytes(const FrameUnit &unit);

    // Of the next n samples the segment delivers, those kept:
    // [*first, *first + *count) of them. Advances the segment's position.
    void Keep(uint32_t n, uint32_t *first, uint32_t *count);

    // Samples kept of a segment that delivers `total` in all.
    uint64_t KeptOf(uint64_t total) const;

    // Frames that delivered since the run started: the decoder's
    // synthesis runs once per such frame.
    int64_t RunDelivered() const { return m_runDelivered; }
    // The same for the synthesis of channel 1, which only two-channel
    // frames run, and which Layer III starts afresh where two channels
    // follow one.
    int64_t RightDelivered() const { return m_rightDelivered; }

    // All of it, to resume at a frame found again by a seek.
    struct State {
        bool started = false;
        int64_t stored = 0;
        int64_t runDelivered = 0;
        int64_t rightDelivered = 0;
        int32_t lastChannels = 0;
        TrimWindow trim;
        uint64_t position = 0;
    };
    State Save() const {
        return State{m_started, m_stored, m_runDelivered, m_rightDelivered, m_lastChannels, m_trim, m_position};
    }
    void Restore(const State &s) {
        m_started = s.started;
        m_stored = s.stored;
        m_runDelivered = s.runDelivered;
        m_rightDelivered = s.rightDelivered;
        m_lastChannels = s.lastChannels;
        m_trim = s.trim;
        m_position = s.position;
    }

private:
    void CountDelivered(const FrameInfo &h);

    bool m_started = false;
    int64_t m_stored = 0;   // main-data bytes the run has stored
    int64_t m_runDelivered = 0;
    int64_t m_rightDelivered = 0;
    int32_t m_lastChannels = 0; // of the last frame that delivered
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

inline bool CTimeline::Delivers(const FrameUnit &unit, const uint8_t *frame) {
    return Delivers(unit, MainDataBegin(unit, frame));
}

inline bool CTimeline::Delivers(const FrameUnit &unit, int32_t mainDataBegin) {
    if (m_started || unit.header.layer != 3) {
        DeliversAlways(unit.header);
        return true;
    }
    const bool delivers = mainDataBegin <= m_stored;
    m_stored += MainDataBytes(unit); // as the decoder counts, negative too
    m_started = delivers;
    if (delivers)
        CountDelivered(unit.header);
    return delivers;
}

inline void CTimeline::CountDelivered(const FrameInfo &h) {
    m_runDelivered += 1;
    if (h.channels == 2) {
        if (h.layer == 3 && m_lastChannels == 1)
            m_rightDelivered = 0;
        m_rightDelivered += 1;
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
