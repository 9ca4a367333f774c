#include "reader/timeline.h"

namespace mpareader {

void CTimeline::StartRun() {
    m_started = false;
    m_stored = 0;
    m_runDelivered = 0;
    m_rightDelivered = 0;
    m_lastChannels = 0;
}

void CTimeline::StartSegment(const TrimWindow &trim) {
    StartRun();
    m_trim = trim;
    m_position = 0;
}

int32_t CTimeline::MainDataBegin(const FrameUnit &unit, const uint8_t *frame) {
    const FrameInfo &h = unit.header;
    const int32_t at = 4 + 2 * h.protection;
    if (h.layer != 3 || unit.available < at + 2)
        return 0;
    const uint32_t bits = (uint32_t(frame[at]) << 8) | frame[at + 1];
    return static_cast<int32_t>(h.version == 10 ? bits >> 7 : bits >> 8);
}

int32_t CTimeline::MainDataBytes(const FrameUnit &unit) {
    const FrameInfo &h = unit.header;
    return unit.bytes - 4 - 2 * h.protection - SideInfoBytes(h);
}

bool CTimeline::Delivers(const FrameUnit &unit, const uint8_t *frame) {
    return Delivers(unit, MainDataBegin(unit, frame));
}

bool CTimeline::Delivers(const FrameUnit &unit, int32_t mainDataBegin) {
    if (m_started || unit.header.layer != 3) {
        m_started = true;
        CountDelivered(unit.header);
        return true;
    }
    const bool delivers = mainDataBegin <= m_stored;
    m_stored += MainDataBytes(unit); // as the decoder counts, negative too
    m_started = delivers;
    if (delivers)
        CountDelivered(unit.header);
    return delivers;
}

void CTimeline::CountDelivered(const FrameInfo &h) {
    m_runDelivered += 1;
    if (h.channels == 2) {
        if (h.layer == 3 && m_lastChannels == 1)
            m_rightDelivered = 0;
        m_rightDelivered += 1;
    }
    m_lastChannels = h.channels;
}

void CTimeline::Keep(uint32_t n, uint32_t *first, uint32_t *count) {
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

uint64_t CTimeline::KeptOf(uint64_t total) const {
    if (total <= m_trim.skip)
        return 0;
    const uint64_t after = total - m_trim.skip;
    return after < m_trim.keep ? after : m_trim.keep;
}

} // namespace mpareader
