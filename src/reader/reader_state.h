// The reader's state and the steps that reading, the length scan and
// seeking share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mpegaudio.h"
#include "mpegaudio_reader.h"
#include "reader/byte_window.h"
#include "reader/demuxer.h"
#include "reader/priming.h"
#include "reader/seek_index.h"
#include "reader/source.h"
#include "reader/tags.h"
#include "reader/timeline.h"
#include "reader/vbr_header.h"

namespace mpareader {

const int64_t kDamagedKept = 1024;
const int32_t kMaxFrameSamples = 1152;

struct Format {
    int32_t rate = 0, channels = 0, layer = 0, version = 0;
    bool operator!=(const Format &o) const {
        return rate != o.rate || channels != o.channels || layer != o.layer || version != o.version;
    }
};

inline Format FormatOf(const FrameInfo &h) {
    Format f;
    f.rate = h.rateHz;
    f.channels = h.channels;
    f.layer = h.layer;
    f.version = h.version;
    return f;
}

// What the stream tells of itself, from the length scan or as read.
struct Totals {
    int64_t frames = 0;   // audio frames
    int64_t bytes = 0;    // their bytes
    double seconds = 0;   // their duration
    int32_t segments = 0; // Xing/Info/VBRI frames
    bool vbr = false;
    bool freeFormat = false;
    int32_t firstKbps = -1;
    // Of the frames whose samples are delivered: the most channels, and
    // the changes of rate, layer or version from one to the next.
    int32_t maxChannels = 0;
    int64_t formatChanges = 0;
    Format last;

    void Delivered(const FrameInfo &h) {
        if (maxChannels > 0 && (h.rateHz != last.rate || h.layer != last.layer || h.version != last.version))
            formatChanges += 1;
        last = FormatOf(h);
        if (h.channels > maxChannels)
            maxChannels = h.channels;
    }
    void Add(const FrameUnit &u) { Add(u.header, u.bytes, u.freeSlots); }
    void Add(const FrameInfo &h, int32_t frameBytes, int32_t freeSlots) {
        frames += 1;
        freeFormat = freeFormat || h.kbps == 0;
        bytes += frameBytes;
        seconds += double(h.samples) / h.rateHz;
        const int32_t kbps = h.kbps != 0 ? h.kbps : -2 - freeSlots;
        if (firstKbps == -1)
            firstKbps = kbps;
        else if (kbps != firstKbps)
            vbr = true;
    }
};

// What one frame is to the reading, in the order every walk applies it:
// first the format (a new stream, or a new channel mode within one), then
// the frame itself.
struct FrameRole {
    bool formatChange = false;
    bool restart = false;  // the decoder starts afresh at this frame
    bool segment = false;  // a Xing/Info/VBRI frame: its segment's trimming, no samples
    bool delivers = false; // gives samples
    uint32_t first = 0, count = 0; // of them, those kept
};
// Every frame of every walk takes these steps: inline, as are the
// timeline's.
inline void AccountFormat(CTimeline &timeline, Format &format, const FrameUnit &unit, FrameRole *role) {
    *role = FrameRole();
    const Format f = FormatOf(unit.header);
    if (unit.newStream) {
        role->restart = true;
        timeline.StartRun();
    }
    if (!(f != format))
        return;
    format = f;
    role->formatChange = true;
    // A new stream starts afresh; a change of channel mode within one
    // stream keeps the decoder's state, which the frames after it build on
    // (unless the frame starts afresh anyway, at a new free-format length).
    if (!unit.contiguous && !role->restart) {
        role->restart = true;
        timeline.StartRun();
    }
}
inline void AccountFrame(CTimeline &timeline, bool gapless, const FrameUnit &unit, const uint8_t *frame,
                         FrameRole *role) {
    const FrameInfo &h = unit.header;
    if (h.layer == 3 && HasVbrHeader(frame, size_t(unit.available), h)) {
        const VbrHeader vbr = ParseVbrHeader(frame, size_t(unit.available), h);
        // A new segment: its own trimming, a fresh decoder. The frame goes
        // through the decoder as in a decode of every frame, which leaves
        // the state the frames after it expect; it delivers nothing.
        role->segment = true;
        role->restart = true;
        timeline.StartSegment(gapless ? GaplessWindow(vbr, h) : TrimWindow());
        timeline.Delivers(unit, frame);
        // A broken one is rejected, and the decoder reset behind it.
        if (timeline.Overran())
            timeline.RestartDecoder();
        return;
    }
    role->delivers = timeline.Delivers(unit, frame);
    if (role->delivers)
        timeline.Keep(uint32_t(h.samples), &role->first, &role->count);
}

} // namespace mpareader

struct MpegAudioReader {
    mpareader::CSource *source = nullptr;
    mpareader::CByteWindow window;
    mpareader::CDemuxer demux{window};
    MpegAudioHandle decoder = nullptr;
    int32_t options = 0;
    bool begun = false;

    mpareader::TagText tags;
    mpareader::VbrHeader firstVbr;
    mpareader::Totals totals; // as read so far
    bool scanned = false;     // scan and length cover the whole stream
    mpareader::Totals scan;
    int64_t length = -1;

    mpareader::FrameUnit unit; // the next frame, found but not yet decoded
    bool haveUnit = false;
    int64_t number = 0;             // of the next frame, from the stream start
    int64_t position = 0;           // samples kept before the next frame
    mpareader::Format format;       // as reported
    mpareader::Format streamFormat; // of the frames reached
    mpareader::CTimeline timeline;
    bool formatPending = false;  // Read reports the new format next
    bool damagedPending = false; // strict reading stopped at a damaged frame
    // A read of the input failed (or a seek that needed one): Read returns
    // this until a Seek succeeds. The window then holds nothing to go on from.
    int32_t error = 0;
    mpareader::CSeekIndex index;
    mpareader::SeekPoint origin; // the first frame
    // Taken at the first seek and kept: a walk is too big to take each time.
    std::unique_ptr<mpareader::CWalk> walk;

    // The channels reading delivers (SetChannels): 0 the stream's own.
    int32_t channels = 0;
    // The decoder's output type, as last set on it.
#if defined(MPEGAUDIO_READER_FLOAT_FIRST)
    // Reads ask for floats alone (the WebAssembly module): the frames decoded
    // before any read (a seek's priming) take them too.
    int32_t decoderType = MPEGAUDIO_OUTPUT_FLOAT;
#else
    int32_t decoderType = MPEGAUDIO_OUTPUT_INT16;
#endif
    // Aligned for the decoder's and the copies' vector stores. The staged
    // frame's sample pairs, of type pcmType, from a frame of pcmChannels
    // channels. Between reads they are floats, which convert exactly to
    // every type; a frame is staged in another type only when the read that
    // decodes it takes all of its samples.
    alignas(64) float pcm[2 * mpareader::kMaxFrameSamples] = {};
    int32_t pcmType = MPEGAUDIO_OUTPUT_FLOAT;
    int32_t pcmChannels = 2;
    uint32_t pcmFirst = 0, pcmEnd = 0; // staged sample frames of pcm
    int64_t tell = 0;

    std::vector<uint8_t> scratch;
    std::vector<int64_t> damaged;
    int64_t damagedCount = 0;
};

namespace mpareader {

inline bool Gapless(const MpegAudioReader *r) { return (r->options & MPEGAUDIO_READER_NO_GAPLESS) == 0; }
// Finds the next frame into r->unit; false at the end.
inline bool FindUnit(MpegAudioReader *r) {
    if (!r->haveUnit)
        r->haveUnit = r->demux.Next(&r->unit, nullptr);
    return r->haveUnit;
}
// Stops the reading at an error: nothing found before it is used again.
inline int32_t Fail(MpegAudioReader *r, int32_t code) {
    r->error = code;
    r->haveUnit = false;
    r->pcmFirst = r->pcmEnd = 0;
    r->formatPending = r->damagedPending = false;
    r->demux.Forget();
    return code;
}
// Frames found after a failed read may have been taken for the input's
// end where there was none: the index keeps only what was read whole.
inline void OfferPoint(MpegAudioReader *r, const SeekPoint &point) {
    if (!r->window.Failed())
        r->index.Offer(point);
}
inline void ConsumeUnit(MpegAudioReader *r) {
    r->demux.Consume(r->unit);
    r->haveUnit = false;
    r->number += 1;
}
// Bytes of a sample pair of a decoder output type.
inline int32_t PairBytes(int32_t type) { return type == MPEGAUDIO_OUTPUT_INT16 ? 4 : 8; }
// The format as reading delivers it: the channels set, if any.
inline Format Delivered(const MpegAudioReader *r, Format f) {
    if (r->channels != 0)
        f.channels = r->channels;
    return f;
}
// The bytes the decoder is given for r->unit, at the window's position.
void DecoderInput(MpegAudioReader *r, const uint8_t **begin, const uint8_t **end);
// Decodes r->unit (at the window's position) into pairs, with room there
// for `room` sample frames, at least the unit's (null: the staging buffer),
// as samples of the decoder's type; returns the bytes produced.
int32_t Decode(MpegAudioReader *r, void *pairs = nullptr, int32_t room = 0);
// Decodes the next frame into pairs (null: the staging buffer), room as
// for Decode, as samples of `type` (MPEGAUDIO_OUTPUT_*), and marks its kept
// samples there, [pcmFirst, pcmEnd) (maybe none). Returns 1, 0 at the end,
// or a negative code.
int32_t Step(MpegAudioReader *r, void *pairs = nullptr, int32_t room = 0, int32_t type = MPEGAUDIO_OUTPUT_FLOAT);
// The seek point of r->unit with the state before it.
SeekPoint PointOf(const FrameUnit &unit, const CDemuxer &demux, int64_t number, int64_t tell,
                  const CTimeline &timeline);
// The seek's header walk, one frame: `unit`, at the window's position,
// accounted as reading accounts it (timeline and format move on), with the
// state before it; number and tell are its own.
WalkFrame WalkStep(const MpegAudioReader *r, CTimeline &timeline, Format &format, const FrameUnit &unit,
                   int64_t number, int64_t tell);

} // namespace mpareader
