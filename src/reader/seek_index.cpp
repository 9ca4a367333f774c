/*
 * Keeps a bounded list of seek points in frame order, thinned as it fills, and binary-searches it
 * by sample position.
 */
#include "reader/seek_index.h"

namespace mpareader {

void CSeekIndex::Offer(const SeekPoint &point) {
    if (!m_points.empty() && point.frame < m_points.back().frame + m_spacing)
        return;
    if (point.frame % m_spacing != 0 && !m_points.empty())
        return;
    // With points at frames 0, 32 up to 32736, offering 32768 keeps 0, 64 up to 32704, then adds
    // 32768, a multiple of 64.
    if (m_points.size() == kMaxPoints) {
        // Every other point goes: the spacing doubles, the reach stays.
        size_t out = 0;
        for (size_t i = 0; i < m_points.size(); i += 2)
            m_points[out++] = m_points[i];
        m_points.resize(out);
        m_spacing *= 2;
        if (point.frame % m_spacing != 0)
            return;
    }
    m_points.push_back(point);
}

// Needs tells that never fall.
int64_t CSeekIndex::Find(int64_t n) const {
    size_t lo = 0, hi = m_points.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_points[mid].tell <= n)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int64_t(lo) - 1;
}

} // namespace mpareader
