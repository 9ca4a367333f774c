// Seeking: the frame that holds a sample is found from the seek index and
// the frame headers after it, without decoding; then the decoder is primed
// on frames before it, so that reading goes on bit for bit as a read from
// the start does there.
//
// What priming must rebuild, frame by frame:
// - Layer I and II: the synthesis filter's history, its last 16 slots of
//   subband samples. A Layer II frame has 36 slots, so the frame before the
//   target suffices; a Layer I frame has 12, so it takes two.
// - Layer III: the synthesis history (16 of the 18 slots of a granule), the
//   IMDCT overlap of the granule before, and the main data: a frame's main
//   data starts main_data_begin bytes (up to 511, 255 in MPEG-2 and 2.5)
//   before its own, in earlier frames. The state at the target depends on
//   the spectra of the two granules before it, which in MPEG-2 and 2.5 are
//   the two frames before it (in MPEG-1 the frame before, taken as two to
//   keep one rule); each of those frames and the target need all their
//   main data in the primed decoder's reservoir, so priming starts at the
//   latest frame whose own main data begins at or before the earliest byte
//   any of them reaches back to. How many frames that is depends on the bit
//   rate: one or two at common rates, dozens at the lowest ones.
// - All layers: the synthesis filter sums its 16 window products in an
//   order that turns with every slot and comes round after 16 slots, and a
//   float sum depends on its order. The primed decoder must have run a
//   number of slots congruent, modulo 16, to that of a decoder running since
//   the last restart, so priming may start up to 3 frames earlier (7 for
//   the 18-slot frames of MPEG-2 and 2.5 Layer III).
// A restart (the stream start, a new segment, a new format) inside the
// frames before the target ends the search there: the decoder starts
// afresh at it in both reads.
#include <new>
#include <vector>

#include "reader/reader_state.h"

using namespace mpareader;

namespace {

// A frame met on the way to the target, with the state before it.
struct WalkFrame {
    SeekPoint point;
    FrameUnit unit;
    int32_t mainDataBegin = 0;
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

private:
    std::vector<WalkFrame> m_frames;
    size_t m_head = 0, m_count = 0;
};

enum WalkResult { kFound, kEnd, kFailed };

// Walks the headers from point `start` up to the frame whose kept samples
// hold sample n, which the window is left at; *endTell is the samples the
// stream delivers in all when it ends first.
WalkResult WalkTo(MpegAudioReader *r, const SeekPoint &start, int64_t n, CWalk *walk, int64_t *endTell) {
    if (!r->window.SeekTo(start.offset))
        return kFailed;
    r->demux.Resume(start.header, start.freeSlots);
    CTimeline timeline;
    timeline.Restore(start.timeline);
    Format format = FormatOf(start.header);
    int64_t tell = start.tell;
    int64_t number = start.frame;
    FrameUnit u;
    while (r->demux.Next(&u, nullptr)) {
        const uint8_t *frame = r->window.Data();
        FrameRole role;
        AccountFormat(timeline, format, u, &role);
        WalkFrame f;
        f.point = PointOf(u, number, tell, timeline);
        f.unit = u;
        f.mainDataBegin = CTimeline::MainDataBegin(u, frame);
        r->index.Offer(f.point);
        AccountFrame(timeline, Gapless(r), u, frame, &role);
        // The stream start is a restart too.
        f.restart = role.restart || number == 0;
        f.kept = role.count;
        walk->Push(f);
        if (role.count > 0 && tell + role.count > n)
            return kFound;
        tell += role.count;
        number += 1;
        r->demux.Consume(u);
    }
    *endTell = tell;
    return r->window.Failed() ? kFailed : kEnd;
}

int64_t Gcd(int64_t a, int64_t b) { return b == 0 ? a : Gcd(b, a % b); }

// The walk frame to start priming at for the target, the last one; -1 when
// the walk does not reach back far enough.
int64_t PrimingStart(const CWalk &walk) {
    const int64_t t = int64_t(walk.Count()) - 1;
    const WalkFrame &target = walk.At(size_t(t));
    const FrameInfo &h = target.unit.header;
    int64_t run = -1; // the last restart at or before the target
    for (int64_t i = t; i >= 0 && run < 0; --i)
        if (walk.At(size_t(i)).restart)
            run = i;
    const int64_t lowest = t - (h.layer == 2 ? 1 : 2);
    if (lowest <= run)
        return run;
    if (lowest < 0)
        return -1;
    const int64_t base = run >= 0 ? run : 0;
    int64_t start = lowest;
    if (h.layer == 3) {
        // Main-data positions counted from the first walk frame of the run.
        std::vector<int64_t> at(size_t(t - base + 1));
        int64_t position = 0;
        for (int64_t i = base; i <= t; ++i) {
            at[size_t(i - base)] = position;
            position += CTimeline::MainDataBytes(walk.At(size_t(i)).unit);
        }
        int64_t earliest = INT64_MAX;
        for (int64_t g = lowest; g <= t; ++g) {
            const int64_t reach = at[size_t(g - base)] - walk.At(size_t(g)).mainDataBegin;
            if (reach < earliest)
                earliest = reach;
        }
        while (start > base && at[size_t(start - base)] > earliest)
            --start;
        if (at[size_t(start - base)] > earliest && run < 0)
            return -1;
    }
    // The synthesis order comes round after 16 slots.
    const int64_t slots = h.samples / 32;
    const int64_t period = 16 / Gcd(16, slots);
    const int64_t continuous = target.point.timeline.runDelivered;
    for (;;) {
        if (start == run)
            return start;
        CTimeline fresh;
        for (int64_t i = start; i < t; ++i)
            fresh.Delivers(walk.At(size_t(i)).unit, walk.At(size_t(i)).mainDataBegin);
        if ((continuous - fresh.RunDelivered()) % period == 0)
            return start;
        if (start == base)
            return run < 0 ? -1 : run;
        --start;
    }
}

// Decodes the walk frames from `start` up to the target without delivering
// them, then the target, and leaves the reader at sample n.
int32_t Prime(MpegAudioReader *r, const CWalk &walk, int64_t start, int64_t n) {
    const int64_t t = int64_t(walk.Count()) - 1;
    const WalkFrame &first = walk.At(size_t(start));
    const WalkFrame &target = walk.At(size_t(t));
    if (!r->window.SeekTo(first.point.offset))
        return MPEGAUDIO_READER_E_UNREADABLE;
    r->demux.Resume(first.unit.header, first.unit.freeSlots);
    r->haveUnit = false;
    MpegAudio_DecodeReset(r->decoder);
    for (int64_t i = start; i < t; ++i) {
        if (!FindUnit(r))
            return MPEGAUDIO_READER_E_UNREADABLE;
        Decode(r);
        if (MpegAudio_DecodeGetFatalError(r->decoder) != 0)
            MpegAudio_DecodeReset(r->decoder);
        ConsumeUnit(r);
    }
    if (!FindUnit(r) || r->unit.offset != target.point.offset)
        return MPEGAUDIO_READER_E_UNREADABLE;
    r->timeline.Restore(target.point.timeline);
    r->streamFormat = FormatOf(target.unit.header);
    r->number = target.point.frame;
    r->position = target.point.tell;
    r->formatPending = r->format != r->streamFormat;
    r->damagedPending = false;
    const int32_t s = Step(r);
    if (s < 0)
        return s;
    const int64_t skip = n - target.point.tell;
    r->pcmFirst += uint32_t(skip < int64_t(r->pcmEnd - r->pcmFirst) ? skip : int64_t(r->pcmEnd - r->pcmFirst));
    r->tell = n;
    return 0;
}

} // namespace

extern "C" {

MPEGAUDIO_READER_API int32_t MpegAudioReader_Seek(MpegAudioReader *reader, int64_t frame) {
    if (reader == nullptr || frame < 0)
        return MPEGAUDIO_READER_E_ARGUMENT;
    MpegAudioReader *r = reader;
    if (!r->source->Seekable())
        return MPEGAUDIO_READER_E_NOSEEK;
    if (r->length >= 0 && frame > r->length)
        return MPEGAUDIO_READER_E_RANGE;
    r->begun = true;
    r->pcmFirst = r->pcmEnd = 0;
    CWalk *walk = new (std::nothrow) CWalk;
    if (walk == nullptr)
        return MPEGAUDIO_READER_E_NOMEMORY;
    int32_t result = 0;
    // Start two index points back, further when priming needs more.
    for (int64_t back = 2;; back *= 2) {
        const int64_t found = r->index.Find(frame);
        const int64_t from = found - back < 0 ? 0 : found - back;
        const SeekPoint start = found < 0 ? r->origin : r->index.At(from);
        *walk = CWalk();
        int64_t endTell = 0;
        const WalkResult w = WalkTo(r, start, frame, walk, &endTell);
        if (w == kFailed) {
            result = MPEGAUDIO_READER_E_UNREADABLE;
            break;
        }
        if (w == kEnd) {
            if (frame > endTell) {
                result = MPEGAUDIO_READER_E_RANGE;
                break;
            }
            // At the end: nothing more to read.
            r->haveUnit = false;
            r->tell = r->position = frame;
            r->formatPending = false;
            r->damagedPending = false;
            break;
        }
        const int64_t prime = PrimingStart(*walk);
        if (prime < 0 && from > 0)
            continue;
        result = Prime(r, *walk, prime < 0 ? 0 : prime, frame);
        break;
    }
    delete walk;
    return result;
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_Tell(const MpegAudioReader *reader) {
    return reader != nullptr ? reader->tell : MPEGAUDIO_READER_E_ARGUMENT;
}

} // extern "C"
