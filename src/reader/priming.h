// Where priming starts: the frames a fresh decoder must decode before a
// target frame so that the target decodes bit for bit as in a read from the
// start.
//
// What priming must rebuild, frame by frame:
// - Layer I and II: the synthesis filter's history, its last 16 slots of
//   subband samples. A Layer II frame has 36 slots, so the frame before the
//   target suffices; a Layer I frame has 12, so it takes two.
// - Layer III: the synthesis history (16 of the 18 slots of a granule), the
//   IMDCT overlap of the granule before, and the main data: a frame's main
//   data starts main_data_begin bytes (up to 511, 255 in MPEG-2 and 2.5)
//   before its own, in earlier frames. The state at the target depends on
//   the spectra of the two granules decoded before it, which in MPEG-2 and
//   2.5 are the two frames decoded before it (in MPEG-1 the frame before,
//   taken as two to keep one rule); each of those frames and the target
//   need all their main data in the primed decoder's reservoir, so priming
//   starts at the latest frame whose own main data begins at or before the
//   earliest byte any of them reaches back to. How many frames that is
//   depends on the bit rate: one or two at common rates, dozens at the
//   lowest ones.
// - Layer III, which frames are decoded: the decoder passes over a frame
//   whose main data begins before the place where its reading of the
//   frame before stopped (CTimeline). A fresh decoder reads nothing before
//   its first frame, so it may decode a frame that the continuous one
//   passes over; the two agree from the first frame both decode on, which
//   must come no later than the first of those two frames.
// - All layers: the synthesis filter sums its 16 window products in an
//   order that turns with every slot and comes round after 16 slots, and a
//   float sum depends on its order. The primed decoder must have run a
//   number of slots congruent, modulo 16, to that of a decoder running since
//   the last restart, so priming may start up to 3 frames earlier (7 for
//   the 18-slot frames of MPEG-2 and 2.5 Layer III).
// - Channel 1 runs in two-channel frames only, so where the channel mode
//   changes within a stream its order counts those frames alone: Layer III
//   starts it afresh at a two-channel frame after a single-channel one,
//   Layer I and II leave it as it was across single-channel frames, whose
//   priming thus reaches back to the last two-channel frames before them.
// - Free format: a fresh decoder measures the frame length at its first
//   frame, from the headers behind it, and a frame's data may hold a
//   header's bytes; priming starts only where it measures the length the
//   frames have (the caller's test).
// A restart (the stream start, a new segment, a new format) inside the
// frames before the target ends the search there: the decoder starts
// afresh at it in both reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/demuxer.h"
#include "reader/seek_index.h"

namespace mpareader {

// A frame met on the way to the target, with the state before it.
struct WalkFrame {
    SeekPoint point;
    FrameUnit unit;
    int32_t mainDataBegin = 0;
    int32_t mainDataBits = 0;
    bool decoded = false; // by the decoder of a read from the start
    bool restart = false;
    uint32_t kept = 0;
};

// The latest frames of a walk; the oldest go first.
class CWalk {
public:
    static const size_t kFrames = 2048;
    CWalk() : m_frames(kFrames) {}
    void Push(const WalkFrame &f) {
        if (m_count < kFrames) {
            m_frames[(m_head + m_count) % kFrames] = f;
            m_count += 1;
        } else {
            m_frames[m_head] = f;
            m_head = (m_head + 1) % kFrames;
        }
    }
    const WalkFrame &At(size_t i) const { return m_frames[(m_head + i) % kFrames]; }
    size_t Count() const { return m_count; }
    void Clear() { m_head = m_count = 0; }

private:
    std::vector<WalkFrame> m_frames;
    size_t m_head = 0, m_count = 0;
};

// Whether a fresh decoder may start at a walk frame (other than at a
// restart, where the continuous one starts too).
using StartTest = bool (*)(void *context, const WalkFrame &frame);

// The walk frame to start priming at for the target, the walk's last
// frame; -1 when the walk does not reach back far enough.
int64_t PrimingStart(const CWalk &walk, StartTest test = nullptr, void *context = nullptr);

} // namespace mpareader
