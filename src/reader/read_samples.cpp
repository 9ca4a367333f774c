// Reading samples in each type (16-bit, float, 32-bit) and channel layout:
// the Read functions and SetChannels.
#include <cstring>

#include "reader/mono_samples.h"
#include "reader/sample_convert.h"
#include "reader/reader_state.h"

using namespace mpareader;

namespace {

template <class T> struct Sample;
template <> struct Sample<int16_t> {
    static const int32_t kType = MPEGAUDIO_OUTPUT_INT16;
};
template <> struct Sample<float> {
    static const int32_t kType = MPEGAUDIO_OUTPUT_FLOAT;
};
template <> struct Sample<int32_t> {
    static const int32_t kType = MPEGAUDIO_OUTPUT_INT32;
};

// The left sample of each of n pairs staged in the read's own type.
template <class T> void TakeSame(const T *pairs, T *out, int64_t n) { TakeMono(pairs, out, n); }

// Staged floats into the read's type (floats are never staged for a float
// read of the same layout: that is the copy above).
void Convert(const float *in, float *out, int64_t n) { std::memcpy(out, in, size_t(n) * sizeof(float)); }
template <class T> void Convert(const float *in, T *out, int64_t n) { ConvertSamples(in, out, n); }

// n staged sample frames from frame `first` on into out, in T and the
// channels reading delivers. Staged samples of another type than T are
// floats (see MpegAudioReader::pcm).
template <class T> void Deliver(const MpegAudioReader *r, uint32_t first, int64_t n, T *out) {
    const float *floats = r->pcm + 2 * first;
    if (r->format.channels == 1 && r->pcmChannels == 2) {
        // (left + right) / 2 before any rounding: a frame to mix is staged as floats.
        MixPairs(floats, out, n);
        return;
    }
    if (r->pcmType == Sample<T>::kType) {
        const T *from = reinterpret_cast<const T *>(r->pcm) + 2 * first;
        if (r->format.channels == 2)
            std::memcpy(out, from, size_t(n) * 2 * sizeof(T));
        else
            TakeSame(from, out, n);
        return;
    }
    if (r->format.channels == 2)
        Convert(floats, out, 2 * n);
    else
        TakeLeft(floats, out, n);
}

template <class T> int64_t ReadSamples(MpegAudioReader *reader, T *pcm, int64_t frames) {
    if (reader == nullptr || (pcm == nullptr && frames != 0) || frames < 0)
        return MPEGAUDIO_READER_E_ARGUMENT;
    MpegAudioReader *r = reader;
    r->begun = true;
    if (r->error != 0)
        return r->error;
    const int32_t type = Sample<T>::kType;
    int64_t written = 0;
    int32_t code = 0;
    while (written < frames) {
        // A new format is reported before its first samples.
        if (r->formatPending) {
            if (written == 0) {
                r->formatPending = false;
                r->format = Delivered(r, r->streamFormat);
                code = MPEGAUDIO_READER_FORMAT_CHANGED;
            }
            break;
        }
        const int32_t channels = r->format.channels;
        if (r->pcmFirst < r->pcmEnd) {
            int64_t n = int64_t(r->pcmEnd - r->pcmFirst);
            if (n > frames - written)
                n = frames - written;
            Deliver(r, r->pcmFirst, n, pcm + written * channels);
            r->pcmFirst += uint32_t(n);
            written += n;
            continue;
        }
        if (r->damagedPending) {
            if (written == 0) {
                r->damagedPending = false;
                code = MPEGAUDIO_READER_E_DAMAGED;
            }
            break;
        }
        // With room for any frame in the caller's buffer, the decoder
        // writes a stereo frame there and the kept samples are moved into
        // place, saving the copy out of the staging buffer. The room is the
        // staging buffer's, so that the decoder sees the same whatever the
        // count asked for (it may take other bytes than the reader's frame
        // for a frame of another length). A mono frame's pairs are twice its
        // samples: they go to the staging buffer, which stays in cache, and
        // only the samples to the caller.
        //
        // A frame is decoded in the caller's type when this read takes all
        // its samples; else (its samples wait for a later read, which may
        // ask for another type, or a format to be reported first) and where
        // two channels are mixed into one, as floats, which convert to
        // every type exactly.
        const int64_t room = frames - written < kMaxFrameSamples ? frames - written : kMaxFrameSamples;
        const bool found = FindUnit(r);
        const bool sameFormat = found && !(FormatOf(r->unit.header) != r->streamFormat);
        const bool mix = found && channels == 1 && r->unit.header.channels == 2;
        const bool whole = sameFormat && !mix && room >= r->unit.header.samples;
        const bool direct = whole && channels == 2 && room == kMaxFrameSamples;
        T *to = pcm + written * channels;
        const int32_t s = direct ? Step(r, to, int32_t(room), type) : Step(r, nullptr, 0, whole ? type : MPEGAUDIO_OUTPUT_FLOAT);
        if (s <= 0) {
            if (written == 0)
                code = s;
            break;
        }
        if (direct && r->pcmFirst < r->pcmEnd) {
            const int64_t n = int64_t(r->pcmEnd - r->pcmFirst);
            if (r->pcmFirst != 0)
                std::memmove(to, to + 2 * r->pcmFirst, size_t(n) * 2 * sizeof(T));
            r->pcmFirst = r->pcmEnd = 0;
            written += n;
        }
    }
    r->tell += written;
    return code != 0 ? code : written;
}

} // namespace

extern "C" {

MPEGAUDIO_READER_API int64_t MpegAudioReader_Read(MpegAudioReader *reader, int16_t *pcm, int64_t frames) {
    return ReadSamples(reader, pcm, frames);
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_ReadFloat(MpegAudioReader *reader, float *pcm, int64_t frames) {
    return ReadSamples(reader, pcm, frames);
}

MPEGAUDIO_READER_API int64_t MpegAudioReader_ReadInt32(MpegAudioReader *reader, int32_t *pcm, int64_t frames) {
    return ReadSamples(reader, pcm, frames);
}

MPEGAUDIO_READER_API int32_t MpegAudioReader_SetChannels(MpegAudioReader *reader, int32_t channels) {
    if (reader == nullptr || channels < 0 || channels > 2)
        return MPEGAUDIO_READER_E_ARGUMENT;
    MpegAudioReader *r = reader;
    r->channels = channels;
    // Before reading, the format told is the new one at once; once reading
    // has begun, Read reports the change before the next samples, as for a
    // change in the stream. (Staged samples are floats between reads, so
    // they take any layout.)
    const Format now = Delivered(r, r->streamFormat);
    if (!r->begun)
        r->format = now;
    else if (now != r->format)
        r->formatPending = true;
    return 0;
}

} // extern "C"
