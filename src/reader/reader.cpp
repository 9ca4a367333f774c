// The reader's functions: opening (tags, the length scan), reading frame by
// frame through the decoder's exported functions, and the queries.
#include <cstring>
#include <new>

#include "reader/reader_state.h"

using namespace mpareader;

namespace mpareader {

SeekPoint PointOf(const FrameUnit &unit, const CDemuxer &demux, int64_t number, int64_t tell,
                  const CTimeline &timeline) {
    SeekPoint p;
    p.offset = unit.offset;
    p.frame = number;
    p.tell = tell;
    p.header = unit.header;
    p.freeSlots = unit.freeSlots;
    p.free = demux.Free();
    p.timeline = timeline.Save();
    return p;
}

// The decoder input for the frame at the window's position: the frame and
// a header of its stream behind it, so that the decoder takes exactly this
// frame as the reader found it (a free-format or MPEG 2.5 frame needs the
// header behind it). A cut-off frame is completed with zero bytes.
// A decoder that has not measured a free-format stream yet also needs the
// header one frame further on; the reader's own stand-ins give it both.
void DecoderInput(MpegAudioReader *r, const uint8_t **begin, const uint8_t **end) {
    const FrameUnit &u = r->unit;
    const uint8_t *frame = r->window.Data();
    const size_t bytes = size_t(u.bytes);
    const bool free = u.header.kbps == 0;
    // What the decoder takes for a header of the frame's stream: the same
    // second byte and sampling frequency, free format or a bit rate alike.
    auto sameStream = [&](const uint8_t *p) {
        const int32_t index = p[2] >> 4;
        return p[0] == 0xFF && p[1] == frame[1] && ((p[2] ^ frame[2]) & 0x0C) == 0 &&
               (free ? index == 0 : index != 0 && index != 15);
    };
    if (u.available == u.bytes && r->window.Held() >= bytes + 4) {
        const uint8_t *next = frame + bytes;
        if (sameStream(next)) {
            const size_t confirm = free ? bytes + size_t((u.freeSlots + ((next[2] >> 1) & 1)) * u.header.slotBytes) : 0;
            if (!free || (r->window.Held() >= confirm + 4 && sameStream(frame + confirm))) {
                *begin = frame;
                *end = frame + (free ? confirm : bytes) + 4;
                return;
            }
        }
    }
    // The frame (completed with zero bytes when cut off), then its own
    // header as the next frame's, and again behind that.
    uint8_t *s = r->scratch.data();
    std::memcpy(s, frame, size_t(u.available));
    std::memset(s + u.available, 0, 2 * bytes - size_t(u.available));
    std::memcpy(s + bytes, frame, 4);
    std::memcpy(s + 2 * bytes, frame, 4);
    *begin = s;
    *end = s + (free ? 2 * bytes : bytes) + 4;
}

namespace {

void NoteDamage(MpegAudioReader *r) {
    if (r->damagedCount < kDamagedKept)
        r->damaged.push_back(int64_t(r->unit.offset));
    r->damagedCount += 1;
}

} // namespace

int32_t Decode(MpegAudioReader *r, void *pairs, int32_t room) {
    const uint8_t *in = nullptr;
    const uint8_t *inEnd = nullptr;
    DecoderInput(r, &in, &inEnd);
    if (pairs == nullptr) {
        pairs = r->pcm;
        room = kMaxFrameSamples;
    }
    uint8_t *out = static_cast<uint8_t *>(pairs);
    int32_t consumed = 0, produced = 0;
    MpegAudio_DecodeOne(r->decoder, &in, inEnd, &consumed, &out, out + PairBytes(r->decoderType) * room, &produced);
    return produced;
}

int32_t Step(MpegAudioReader *r, void *pairs, int32_t room, int32_t type) {
    if (pairs == nullptr) {
        pairs = r->pcm;
        room = kMaxFrameSamples;
    }
    if (type != r->decoderType) {
        MpegAudio_DecodeSetOutputType(r->decoder, type);
        r->decoderType = type;
    }
    if (r->error != 0)
        return r->error;
    if (!FindUnit(r))
        return r->window.Failed() ? Fail(r, MPEGAUDIO_READER_E_UNREADABLE) : 0;
    const FrameUnit &u = r->unit;
    // Once a read has failed, the frames read whole right behind the last
    // one are still the stream's; any other may be a guess at an end that
    // was an error.
    if (r->window.Failed() && (!u.contiguous || u.available != u.bytes))
        return Fail(r, MPEGAUDIO_READER_E_UNREADABLE);
    // The unit must be the frame the window holds now.
    if (u.offset != r->window.Position() || size_t(u.available) > r->window.Held())
        return Fail(r, MPEGAUDIO_READER_E_UNREADABLE);
    const uint8_t *frame = r->window.Data();
    r->pcmFirst = r->pcmEnd = 0;

    FrameRole role;
    AccountFormat(r->timeline, r->streamFormat, u, &role);
    // With the channels set, a change of channel mode alone is none to
    // the reading.
    if (role.formatChange && Delivered(r, r->streamFormat) != r->format)
        r->formatPending = true;
    if (role.restart)
        MpegAudio_DecodeReset(r->decoder);
    if (r->source->Seekable() && r->index.Wants(r->number))
        OfferPoint(r, PointOf(u, r->demux, r->number, r->position, r->timeline));
    AccountFrame(r->timeline, Gapless(r), u, frame, &role);
    r->position += role.count;

    if (role.segment) {
        r->totals.segments += 1;
        MpegAudio_DecodeReset(r->decoder);
        Decode(r);
        if (MpegAudio_DecodeGetFatalError(r->decoder) != 0)
            MpegAudio_DecodeReset(r->decoder);
        ConsumeUnit(r);
        return 1;
    }
    const int32_t produced = Decode(r, pairs, room);
    const bool broken = MpegAudio_DecodeGetFatalError(r->decoder) != 0;
    const uint32_t samples = uint32_t(u.header.samples);
    const int32_t channels = u.header.channels;
    r->totals.Add(u);
    if (role.count > 0)
        r->totals.Delivered(u.header);
    if (broken) {
        NoteDamage(r);
        MpegAudio_DecodeReset(r->decoder);
    }
    ConsumeUnit(r);
    if (broken && (r->options & MPEGAUDIO_READER_STRICT) != 0) {
        r->damagedPending = true;
        return 1;
    }
    if (!role.delivers)
        return 1;
    if (broken || produced != PairBytes(type) * int32_t(samples))
        std::memset(pairs, 0, size_t(PairBytes(type)) * samples); // timing holds: silence of the frame's length
    r->pcmType = type;
    r->pcmChannels = channels;
    r->pcmFirst = role.first;
    r->pcmEnd = role.first + role.count;
    return 1;
}

} // namespace mpareader

namespace {

// Walks every frame from the window's position without decoding: the
// length reading delivers, the stream's totals and the seek index.
void ScanLength(MpegAudioReader *r) {
    CTimeline timeline;
    Format format = r->streamFormat;
    int64_t tell = 0;
    int64_t number = r->number;
    r->scan = Totals();
    FrameUnit u;
    while (r->demux.Next(&u, nullptr)) {
        const uint8_t *frame = r->window.Data();
        FrameRole role;
        AccountFormat(timeline, format, u, &role);
        if (r->index.Wants(number))
            OfferPoint(r, PointOf(u, r->demux, number, tell, timeline));
        AccountFrame(timeline, Gapless(r), u, frame, &role);
        if (role.segment)
            r->scan.segments += 1;
        else
            r->scan.Add(u);
        if (role.count > 0)
            r->scan.Delivered(u.header);
        tell += role.count;
        number += 1;
        r->demux.Consume(u);
        // The Layer I and II frames behind it that repeat it, as most do:
        // each is what the steps above make of it (the same format, no
        // segment, its samples delivered), and is walked in place.
        if (u.header.layer != 3)
            r->demux.TakeRepeats([&](const FrameUnit &repeat) {
                if (r->index.Wants(number))
                    return false;
                timeline.DeliversAlways(repeat.header);
                uint32_t first = 0, count = 0;
                timeline.Keep(uint32_t(repeat.header.samples), &first, &count);
                r->scan.Add(repeat);
                if (count > 0)
                    r->scan.Delivered(repeat.header);
                tell += count;
                number += 1;
                return true;
            });
    }
    r->length = r->window.Failed() ? -1 : tell;
    r->scanned = !r->window.Failed();
}

// The length and totals for the current options, from the stream start;
// leaves the reader at its first frame.
bool FindLength(MpegAudioReader *r) {
    r->index.Clear();
    r->index.Offer(r->origin);
    // Even where a Xing/Info frame counts the frames, the headers are
    // walked: a stream damaged inside gives other counts, and the length
    // told must be what reading delivers.
    r->haveUnit = false;
    ScanLength(r);
    r->demux.Forget();
    // A scan stopped by a failed read leaves the length unknown; reading
    // tries the input again from the start.
    r->window.Recover();
    return r->window.SeekTo(r->origin.offset) && FindUnit(r);
}

// Takes what another reader's length scan found on the same input, in place
// of a scan of its own.
void TakeScan(MpegAudioReader *r, const MpegAudioReader *from) {
    r->scan = from->scan;
    r->scanned = true;
    r->length = from->length;
    r->index = from->index; // into the room reserved: no allocation
}

// from: a reader on the same bytes whose scan is taken (null: none).
MpegAudioReader *Open(CSource *source, int32_t *pError, const MpegAudioReader *from = nullptr) {
    int32_t ignored = 0;
    int32_t &error = pError != nullptr ? *pError : ignored;
    if (source == nullptr) {
        error = MPEGAUDIO_READER_E_NOMEMORY;
        return nullptr;
    }
    MpegAudioReader *r = new (std::nothrow) MpegAudioReader;
    if (r == nullptr) {
        delete source;
        error = MPEGAUDIO_READER_E_NOMEMORY;
        return nullptr;
    }
    r->source = source;
    auto fail = [&](int32_t code) -> MpegAudioReader * {
        error = code;
        MpegAudioReader_Close(r);
        return nullptr;
    };
    // The window before the seek index's reservation: closing a reader then
    // hands the allocator a free block whose end is index pages never
    // touched, and the next reader's window finds its pages still mapped.
    if (!r->window.Attach(source))
        return fail(MPEGAUDIO_READER_E_NOMEMORY);
    try {
        r->scratch.resize(2 * size_t(kMaxFrameBytes) + 4);
        r->damaged.reserve(size_t(kDamagedKept));
        if (source->Seekable())
            r->index.Reserve();
    } catch (const std::bad_alloc &) {
        return fail(MPEGAUDIO_READER_E_NOMEMORY);
    }
    r->decoder = MpegAudio_DecodeInit();
    if (r->decoder == nullptr)
        return fail(MPEGAUDIO_READER_E_NOMEMORY);
#if defined(MPEGAUDIO_READER_FLOAT_FIRST)
    MpegAudio_DecodeSetOutputType(r->decoder, r->decoderType);
#endif
    if (source->Size() == 0 || (source->Size() < 0 && r->window.Ensure(1) == 0))
        return fail(source->Failed() ? MPEGAUDIO_READER_E_UNREADABLE : MPEGAUDIO_READER_E_EMPTY);

    // Tags at the end are found from the end, where the input allows it.
    uint64_t audioEnd = UINT64_MAX;
    if (source->Seekable() && source->Size() > 0) {
        const uint64_t size = uint64_t(source->Size());
        const ReadAtFn readAt = [r, size](uint64_t offset, void *buffer, size_t n) {
            if (offset > size || n > size - offset || !r->window.SeekTo(offset))
                return false;
            return r->window.Ensure(n) == n && (std::memcpy(buffer, r->window.Data(), n), true);
        };
        TagText apeAndId3v1;
        std::vector<TagSpan> appended;
        audioEnd = FindTrailingTags(readAt, size, &apeAndId3v1, &appended);
        // ID3v2 found from its footer claims the fields before the others
        // at the end; in file order.
        TagText trailing;
        for (auto span = appended.rbegin(); span != appended.rend(); ++span)
            if (r->window.SeekTo(span->offset))
                ReadTag(r->window, span->bytes, &trailing);
        trailing.Complete(apeAndId3v1);
        if (!r->window.SeekTo(0))
            return fail(MPEGAUDIO_READER_E_UNREADABLE);
        r->window.SetLimit(audioEnd);
        // The leading tags come first in their claim on the fields.
        FrameUnit u;
        r->haveUnit = r->demux.Next(&u, &r->tags);
        r->unit = u;
        r->tags.Complete(trailing);
    } else {
        r->haveUnit = r->demux.Next(&r->unit, &r->tags);
    }
    if (!r->haveUnit)
        return fail(r->window.Failed() ? MPEGAUDIO_READER_E_UNREADABLE : MPEGAUDIO_READER_E_NOAUDIO);
    r->format = r->streamFormat = FormatOf(r->unit.header);
    if (r->unit.header.layer == 3)
        r->firstVbr = ParseVbrHeader(r->window.Data(), size_t(r->unit.available), r->unit.header);
    r->origin = PointOf(r->unit, r->demux, 0, 0, r->timeline);
    r->index.Offer(r->origin);

    if (from != nullptr) {
        r->options = from->options;
        r->channels = from->channels;
        r->format = Delivered(r, r->streamFormat);
        if (from->scanned && source->Seekable()) {
            TakeScan(r, from);
            error = 0;
            return r;
        }
    }
    if (source->Seekable() && !FindLength(r))
        return fail(MPEGAUDIO_READER_E_UNREADABLE);
    error = 0;
    return r;
}

} // namespace

extern "C" {

MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenFile(const char *path, int32_t *pError) {
    int32_t ignored = 0;
    int32_t &error = pError != nullptr ? *pError : ignored;
    if (path == nullptr) {
        error = MPEGAUDIO_READER_E_ARGUMENT;
        return nullptr;
    }
    CSource *source = OpenFileSource(path, &error);
    if (source == nullptr)
        return nullptr;
    return Open(source, pError);
}

MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenMemory(const void *data, size_t size, int32_t *pError) {
    if (data == nullptr && size != 0) {
        if (pError != nullptr)
            *pError = MPEGAUDIO_READER_E_ARGUMENT;
        return nullptr;
    }
    static const uint8_t kNothing = 0;
    return Open(OpenMemorySource(data != nullptr ? data : &kNothing, size), pError);
}

MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenCallbacks(const MpegAudioReaderCallbacks *callbacks,
                                                                     void *user, int32_t *pError) {
    if (callbacks == nullptr || callbacks->read == nullptr) {
        if (pError != nullptr)
            *pError = MPEGAUDIO_READER_E_ARGUMENT;
        return nullptr;
    }
    return Open(OpenCallbackSource(*callbacks, user), pError);
}

MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenAgain(const MpegAudioReader *first, int32_t *pError) {
    int32_t ignored = 0;
    int32_t &error = pError != nullptr ? *pError : ignored;
    if (first == nullptr || first->source == nullptr) {
        error = MPEGAUDIO_READER_E_ARGUMENT;
        return nullptr;
    }
    CSource *source = first->source->Reopen(&error);
    if (source == nullptr)
        return nullptr;
    return Open(source, pError, first);
}

MPEGAUDIO_READER_API void MpegAudioReader_Close(MpegAudioReader *reader) {
    if (reader == nullptr)
        return;
    if (reader->decoder != nullptr)
        MpegAudio_DecodeTerm(reader->decoder);
    CSource *source = reader->source;
    delete reader;
    delete source;
}

MPEGAUDIO_READER_API int32_t MpegAudioReader_GetFormat(const MpegAudioReader *reader, MpegAudioFormat *format) {
    if (reader == nullptr || format == nullptr)
        return MPEGAUDIO_READER_E_ARGUMENT;
    format->sample_rate = reader->format.rate;
    format->channels = reader->format.channels;
    format->layer = reader->format.layer;
    format->version = reader->format.version;
    format->length = reader->length;
    return 0;
}

MPEGAUDIO_READER_API int32_t MpegAudioReader_SetOptions(MpegAudioReader *reader, int32_t options) {
    if (reader == nullptr || (options & ~(MPEGAUDIO_READER_STRICT | MPEGAUDIO_READER_NO_GAPLESS)) != 0)
        return MPEGAUDIO_READER_E_ARGUMENT;
    const bool gaplessChanges = ((options ^ reader->options) & MPEGAUDIO_READER_NO_GAPLESS) != 0;
    if (gaplessChanges && reader->begun)
        return MPEGAUDIO_READER_E_STATE;
    reader->options = options;
    // The length and the seek index depend on the trimming.
    if (gaplessChanges && reader->length >= 0 && !FindLength(reader))
        return Fail(reader, MPEGAUDIO_READER_E_UNREADABLE);
    return 0;
}

MPEGAUDIO_READER_API const char *MpegAudioReader_GetTag(const MpegAudioReader *reader, int32_t field) {
    if (reader == nullptr || field < 0 || field >= kTagFields || reader->tags.field[field].empty())
        return nullptr;
    return reader->tags.field[field].c_str();
}

MPEGAUDIO_READER_API int32_t MpegAudioReader_GetStreamInfo(const MpegAudioReader *reader,
                                                           MpegAudioStreamInfo *info) {
    if (reader == nullptr || info == nullptr)
        return MPEGAUDIO_READER_E_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    const Totals &t = reader->scanned ? reader->scan : reader->totals;
    const VbrHeader &v = reader->firstVbr;
    info->frames = t.frames;
    info->segments = t.segments;
    info->vbr = t.vbr || v.kind == VbrHeader::kXing || v.kind == VbrHeader::kVbri ? 1 : 0;
    info->free_format = t.freeFormat ? 1 : 0;
    if (t.seconds > 0)
        info->bitrate = int32_t(double(t.bytes) * 8 / t.seconds / 1000 + 0.5);
    info->encoder_delay = v.hasLame ? v.delay : -1;
    info->encoder_padding = v.hasLame ? v.padding : -1;
    std::memcpy(info->encoder, v.encoder, sizeof v.encoder);
    return 0;
}

MPEGAUDIO_READER_API int32_t MpegAudioReader_GetStreamFormats(const MpegAudioReader *reader, int32_t *channels,
                                                              int64_t *changes) {
    if (reader == nullptr)
        return MPEGAUDIO_READER_E_ARGUMENT;
    const Totals &t = reader->scanned ? reader->scan : reader->totals;
    if (channels != nullptr)
        *channels = t.maxChannels;
    if (changes != nullptr)
        *changes = t.formatChanges;
    return 0;
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_GetDamagedCount(const MpegAudioReader *reader) {
    return reader != nullptr ? reader->damagedCount : MPEGAUDIO_READER_E_ARGUMENT;
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_GetDamagedOffset(const MpegAudioReader *reader, int64_t index) {
    if (reader == nullptr || index < 0 || index >= int64_t(reader->damaged.size()))
        return -1;
    return reader->damaged[size_t(index)];
}

MPEGAUDIO_READER_API const char *MpegAudioReader_ErrorText(int32_t code) {
    switch (code) {
    case 0: return "no error";
    case MPEGAUDIO_READER_E_ARGUMENT: return "invalid argument";
    case MPEGAUDIO_READER_E_NOFILE: return "no such file";
    case MPEGAUDIO_READER_E_DIRECTORY: return "is a directory";
    case MPEGAUDIO_READER_E_UNREADABLE: return "cannot be read";
    case MPEGAUDIO_READER_E_EMPTY: return "empty input";
    case MPEGAUDIO_READER_E_NOAUDIO: return "no MPEG audio frames";
    case MPEGAUDIO_READER_E_NOMEMORY: return "out of memory";
    case MPEGAUDIO_READER_E_DAMAGED: return "damaged frame";
    case MPEGAUDIO_READER_E_STATE: return "not possible once reading has begun";
    case MPEGAUDIO_READER_E_NOSEEK: return "the input cannot seek";
    case MPEGAUDIO_READER_E_RANGE: return "beyond the end of the stream";
    case MPEGAUDIO_READER_FORMAT_CHANGED: return "the format changed";
    default: return "unknown error";
    }
}

} // extern "C"
