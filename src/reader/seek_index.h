// Where frames are, for seeking: a sparse list of frame starts with all
// that reading needs to go on from each exactly as a read from the start
// does there. Filled while the headers are scanned or the frames read;
// bounded, so it thins itself out on long inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/demuxer.h"
#include "reader/frame_header.h"
#include "reader/timeline.h"

namespace mpareader {

struct SeekPoint {
    uint64_t offset = 0;     // input offset of a frame
    int64_t frame = 0;       // its number among the stream's frames
    int64_t tell = 0;        // sample frames delivered before it
    FrameInfo header;        // its header: the format there
    int32_t freeSlots = 0;   // free format: the stream's slot count
    CDemuxer::FreeMemory free; // the demuxer's after finding the frame
    CTimeline::State timeline; // before the frame, its format taken up
};

class CSeekIndex {
public:
    // A point is about 190 bytes; an hour of 44.1 kHz frames fits at a
    // spacing of 256 frames, which a seek walks in well under a millisecond.
    static const size_t kMaxPoints = 1024;

    // Takes a point for frame `frame` when the spacing asks for one and it
    // lies beyond the last point.
    void Offer(const SeekPoint &point);
    // Whether Offer would take a point for this frame now.
    bool Wants(int64_t frame) const {
        return m_points.empty() || (frame >= m_points.back().frame + m_spacing && frame % m_spacing == 0);
    }
    // The index of the last point whose tell is at most n; -1 when none.
    int64_t Find(int64_t n) const;
    const SeekPoint &At(int64_t i) const { return m_points[size_t(i)]; }
    bool Empty() const { return m_points.empty(); }
    // All the room the index will take, so that adding never allocates.
    void Reserve() { m_points.reserve(kMaxPoints); }
    void Clear() {
        m_points.clear();
        m_spacing = 32;
    }

private:
    std::vector<SeekPoint> m_points;
    int64_t m_spacing = 32; // frames between points
};

} // namespace mpareader
