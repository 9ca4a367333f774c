/*
 * Resets run and segment state, and computes a segment's kept length without walking its frames.
 */
#include "reader/timeline.h"

namespace mpareader {

void CTimeline::StartRun() {
    // m_trim and m_position stay, so trimming carries on across runs within a segment.
    m_started = false;
    m_decoded = false;
    m_stored = 0;
    m_readBits = 0;
    m_runDecoded = 0;
    m_rightDecoded = 0;
    m_lastChannels = 0;
}

void CTimeline::StartSegment(const TrimWindow &trim) {
    StartRun();
    m_trim = trim;
    m_position = 0;
}

uint64_t CTimeline::KeptOf(uint64_t total) const {
    if (total <= m_trim.skip)
        return 0;
    // Cannot wrap, as total exceeds skip here: 4000 less 1105 leaves 2895.
    const uint64_t after = total - m_trim.skip;
    return after < m_trim.keep ? after : m_trim.keep;
}

} // namespace mpareader
