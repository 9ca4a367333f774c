/*
 * Resets the sample accounting for a decoder run or a segment, and computes a frame's main-data
 * size and a segment's kept length.
 */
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

int32_t CTimeline::MainDataBytes(const FrameUnit &unit) {
    const FrameInfo &h = unit.header;
    // A 417-byte frame without check word and with 32 side-information bytes brings 381.
    return unit.bytes - 4 - 2 * h.protection - SideInfoBytes(h);
}

uint64_t CTimeline::KeptOf(uint64_t total) const {
    if (total <= m_trim.skip)
        return 0;
    const uint64_t after = total - m_trim.skip;
    return after < m_trim.keep ? after : m_trim.keep;
}

} // namespace mpareader
