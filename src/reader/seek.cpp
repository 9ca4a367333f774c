// Seeking: the frame that holds a sample is found from the seek index and
// the frame headers after it, without decoding; then the decoder is primed
// on the frames before it (priming.h says how many), so that reading goes
// on bit for bit as a read from the start does there.
#include <new>
#include <vector>

#include "reader/priming.h"
#include "reader/reader_state.h"

using namespace mpareader;

namespace {

enum WalkResult { kFound, kEnd, kFailed };

} // namespace

WalkFrame mpareader::WalkStep(const MpegAudioReader *r, CTimeline &timeline, Format &format, const FrameUnit &u,
                              int64_t number, int64_t tell) {
    const uint8_t *frame = r->window.Data();
    FrameRole role;
    AccountFormat(timeline, format, u, &role);
    WalkFrame f;
    f.point = PointOf(u, r->demux, number, tell, timeline);
    f.unit = u;
    f.mainDataBegin = CTimeline::MainDataBegin(u, frame);
    f.mainDataBits = u.header.layer == 3 ? CTimeline::MainDataBits(u, frame) : 0;
    AccountFrame(timeline, Gapless(r), u, frame, &role);
    f.decoded = timeline.Decoded();
    // The stream start is a restart too.
    f.restart = role.restart || number == 0;
    f.kept = role.count;
    return f;
}

namespace {

// Walks the headers from point `start` up to the frame whose kept samples
// hold sample n, which the window is left at; *endTell is the samples the
// stream delivers in all when it ends first.
WalkResult WalkTo(MpegAudioReader *r, const SeekPoint &start, int64_t n, CWalk *walk, int64_t *endTell) {
    if (!r->window.SeekTo(start.offset))
        return kFailed;
    r->demux.Resume(start.header, start.freeSlots, start.free);
    CTimeline timeline;
    timeline.Restore(start.timeline);
    Format format = FormatOf(start.header);
    int64_t tell = start.tell;
    int64_t number = start.frame;
    FrameUnit u;
    while (r->demux.Next(&u, nullptr)) {
        // Past a failed read the frames are guesses.
        if (r->window.Failed())
            return kFailed;
        const WalkFrame f = WalkStep(r, timeline, format, u, number, tell);
        r->index.Offer(f.point);
        walk->Push(f);
        if (f.kept > 0 && tell + f.kept > n)
            return kFound;
        tell += f.kept;
        number += 1;
        r->demux.Consume(u);
    }
    *endTell = tell;
    return r->window.Failed() ? kFailed : kEnd;
}

// Whether a decoder reset at the frame measures a free-format stream's
// frames as the reader takes them: it measures at its first frame, from
// the headers behind it, and that frame's data may hold a header's bytes.
bool MeasuresAsRead(void *context, const WalkFrame &f) {
    if (f.unit.header.kbps != 0)
        return true;
    MpegAudioReader *r = static_cast<MpegAudioReader *>(context);
    if (!r->window.SeekTo(f.point.offset))
        return false;
    r->demux.Resume(f.unit.header, f.unit.freeSlots, f.point.free);
    r->haveUnit = false;
    if (!FindUnit(r) || r->unit.offset != f.point.offset)
        return false;
    const uint8_t *in = nullptr;
    const uint8_t *end = nullptr;
    DecoderInput(r, &in, &end);
    int32_t slots = 0;
    return CDemuxer::Measure(in, size_t(end - in), r->unit.header, &slots) == r->unit.bytes;
}

// Decodes the walk frames from `start` up to the target without delivering
// them, then the target, and leaves the reader at sample n.
int32_t Prime(MpegAudioReader *r, const CWalk &walk, int64_t start, int64_t n) {
    const int64_t t = int64_t(walk.Count()) - 1;
    const WalkFrame &first = walk.At(size_t(start));
    const WalkFrame &target = walk.At(size_t(t));
    if (!r->window.SeekTo(first.point.offset))
        return MPEGAUDIO_READER_E_UNREADABLE;
    r->demux.Resume(first.unit.header, first.unit.freeSlots, first.point.free);
    r->haveUnit = false;
    MpegAudio_DecodeReset(r->decoder);
    for (int64_t i = start; i < t; ++i) {
        if (!FindUnit(r) || r->unit.offset != walk.At(size_t(i)).point.offset)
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
    r->formatPending = r->format != Delivered(r, r->streamFormat);
    r->damagedPending = false;
    const int32_t s = Step(r);
    if (s < 0)
        return s;
    const int64_t skip = n - target.point.tell;
    r->pcmFirst += uint32_t(skip < int64_t(r->pcmEnd - r->pcmFirst) ? skip : int64_t(r->pcmEnd - r->pcmFirst));
    r->tell = n;
    return 0;
}

// Moves the reader to sample frame `frame`; on failure its state is
// whatever the walk left.
int32_t SeekExact(MpegAudioReader *r, int64_t frame) {
    CWalk *walk = r->walk.get();
    r->error = 0;
    r->window.Recover();
    r->haveUnit = false; // the walk moves the window
    r->pcmFirst = r->pcmEnd = 0;
    int32_t result = 0;
    // Start two index points back, further when priming needs more.
    for (int64_t back = 2;; back *= 2) {
        const int64_t found = r->index.Find(frame);
        const int64_t from = found - back < 0 ? 0 : found - back;
        const SeekPoint start = found < 0 ? r->origin : r->index.At(from);
        walk->Clear();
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
        const int64_t prime = PrimingStart(*walk, MeasuresAsRead, r);
        if (prime < 0 && from > 0)
            continue;
        result = Prime(r, *walk, prime < 0 ? 0 : prime, frame);
        break;
    }
    return result;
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
    if (r->walk == nullptr) {
        try {
            r->walk.reset(new CWalk);
        } catch (const std::bad_alloc &) {
            return MPEGAUDIO_READER_E_NOMEMORY;
        }
    }
    r->begun = true;
    const int32_t errorBefore = r->error;
    const int64_t tellBefore = r->tell;
    const int32_t result = SeekExact(r, frame);
    if (result == 0)
        return 0;
    // Past the end of a stream of unknown length: the walk went there, so
    // the reader goes back to where it was.
    if (result == MPEGAUDIO_READER_E_RANGE && errorBefore == 0 && SeekExact(r, tellBefore) == 0)
        return result;
    Fail(r, errorBefore != 0 ? errorBefore : MPEGAUDIO_READER_E_UNREADABLE);
    r->tell = tellBefore;
    return result;
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_Tell(const MpegAudioReader *reader) {
    return reader != nullptr ? reader->tell : MPEGAUDIO_READER_E_ARGUMENT;
}

} // extern "C"
