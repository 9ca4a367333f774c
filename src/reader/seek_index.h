// Where frames are, for seeking: a sparse list of frame starts with all
// that reading needs to go on from each exactly as a read from the start
// does there. Filled while the headers are scanned or the frames read;
// bounded, so it thins itself out on long inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/timeline.h"

namespace mpareader {

struct SeekPoint {
    uint64_t offset = 0;     // input offset of an audio frame
    int64_t frame = 0;       // its number among the stream's frames
    int64_t tell = 0;        // sample frames delivered before it
    int32_t rate = 0, channels = 0, layer = 0, version = 0; // the format there
    int32_t freeSlots = 0;   // free format: the stream's slot count
    CTimeline::State timeline; // before the frame
};

class CSeekIndex {
public:
    static const size_t kMaxPoints = 4096;

    // Takes a point for frame `frame` when the spacing asks for one and it
    // lies beyond the last point.
    void Offer(const SeekPoint &point);
    // The last point whose tell is at most n, and the one before it; null
    // when there is none.
    const SeekPoint *Find(int64_t n, const SeekPoint **before) const;
    bool Empty() const { return m_points.empty(); }
    const SeekPoint &Last() const { return m_points.back(); }
    void Reserve() { m_points.reserve(kMaxPoints); }

private:
    std::vector<SeekPoint> m_points;
    int64_t m_spacing = 32; // frames between points
};

} // namespace mpareader
