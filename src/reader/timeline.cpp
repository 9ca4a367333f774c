#include "reader/timeline.h"

namespace mpareader {

void CTimeline::StartRun() {
    m_started = false;
    m_stored = 0;
    m_runDelivered = 0;
}

void CTimeline::StartSegment(const TrimWindow &trim) {
    StartRun();
    m_trim = trim;
    m_position = 0;
}

bool CTimeline::Delivers(const FrameUnit &unit, const uint8_t *frame) {
    if (m_started) {
        m_runDelivered += 1;
        return true;
    }
    const FrameInfo &h = unit.header;
    if (h.layer != 3) {
        m_started = true;
        m_runDelivered += 1;
        return true;
    }
    const int32_t at = 4 + 2 * h.protection;
    const int32_t mainData = unit.bytes - at - SideInfoBytes(h);
    int32_t begin = 0;
    if (unit.available >= at + 2) {
        const uint32_t bits = (uint32_t(frame[at]) << 8) | frame[at + 1];
        begin = static_cast<int32_t>(h.version == 10 ? bits >> 7 : bits >> 8);
    }
    const bool delivers = begin <= m_stored;
    m_stored += mainData; // as the decoder counts, negative too
    m_started = delivers;
    m_runDelivered += delivers ? 1 : 0;
    return delivers;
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
