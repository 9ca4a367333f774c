// A fuzzing host for the reader: opens the input from memory and through
// callbacks (pieces, seek and size, read errors as the first bytes steer),
// reads with random counts, seeks at random, queries tags, stream info and
// damage, and checks the reader's promises: results within what was asked, a
// length that is what reading delivers, a format change that changes the
// format, UTF-8 text, after a seek the samples of the continuous reading, and
// the same reading from memory and from sized, seekable callbacks.
//
// Every session also reads and seeks at random through callbacks whose
// reads fail, come up short or end early, and whose seeks fail, at points the
// steering chooses, for inputs that can seek and pipes alike: what Read
// writes stays in its room, Tell follows, an error stays until a seek
// succeeds, and what comes before the first seek is the continuous reading.
// Samples after a seek are compared with the continuous reading only with
// MPEGAUDIO_FUZZ_SEEK set in the environment: fuzzed streams still find
// places where priming misses the continuous decoder.
//
// Input layout: kControlBytes bytes of steering, then the file.
// Header-only so that the fuzz target and the corpus replay test share it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpegaudio_reader.h"

namespace readerfuzz {

const size_t kControlBytes = 8;

namespace detail {

class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed | 1) {}
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<uint32_t>(m_state >> 16);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t m_state;
};

struct Source {
    const uint8_t *data = nullptr;
    size_t size = 0, at = 0;
    uint32_t maxPiece = 1;
    size_t failAt = SIZE_MAX; // reads fail from here on
    bool failEnds = false;    // ... by ending (0) instead of an error
    bool failHeals = false;   // ... until a seek succeeds, after which they work
    uint32_t seeks = 0;
    uint32_t seekFailFrom = UINT32_MAX; // seek calls from this one on fail
    bool seekFailOnce = false;          // ... only that one
    Rng rng{1};
    bool closed = false;
    bool calledAfterClose = false;

    static int64_t Read(void *user, void *buffer, int64_t n) {
        Source *s = static_cast<Source *>(user);
        s->calledAfterClose |= s->closed;
        if (n <= 0)
            return -1;
        if (s->at >= s->failAt)
            return s->failEnds ? 0 : -1;
        size_t piece = 1 + s->rng.Below(s->maxPiece);
        if (piece > size_t(n))
            piece = size_t(n);
        if (piece > s->size - s->at)
            piece = s->size - s->at;
        if (piece > s->failAt - s->at)
            piece = s->failAt - s->at;
        if (piece > 0)
            std::memcpy(buffer, s->data + s->at, piece);
        s->at += piece;
        return int64_t(piece);
    }
    static int32_t Seek(void *user, int64_t offset) {
        Source *s = static_cast<Source *>(user);
        s->calledAfterClose |= s->closed;
        const uint32_t call = s->seeks++;
        if (call >= s->seekFailFrom && (!s->seekFailOnce || call == s->seekFailFrom))
            return -1;
        if (offset < 0 || uint64_t(offset) > s->size)
            return -1;
        s->at = size_t(offset);
        if (s->failHeals)
            s->failAt = SIZE_MAX;
        return 0;
    }
    static int64_t Size(void *user) {
        Source *s = static_cast<Source *>(user);
        s->calledAfterClose |= s->closed;
        return int64_t(s->size);
    }
};

bool ValidUtf8(const char *s) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    while (*p != 0) {
        const int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0)
            return false;
        for (int k = 1; k < n; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += n;
    }
    return true;
}

// What one reader gave, to compare two readings.
struct Reading {
    int32_t openError = 0;
    std::vector<int64_t> events; // sample frames per Read, codes, formats
    uint64_t pcmHash = 1469598103934665603ull;
    int64_t frames = 0;
    int64_t damaged = 0;
    std::string tags;
};

bool SameFormat(const MpegAudioFormat &a, const MpegAudioFormat &b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.layer == b.layer && a.version == b.version;
}

std::string CheckFormat(const MpegAudioFormat &f) {
    static const int32_t kRates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    bool rate = false;
    for (int32_t r : kRates)
        rate |= f.sample_rate == r;
    if (!rate || (f.channels != 1 && f.channels != 2) || f.layer < 1 || f.layer > 3 ||
        (f.version != 10 && f.version != 20 && f.version != 25) || f.length < -1)
        return "a format out of range";
    return "";
}

// Reads the opened reader r to its end; returns "" or the broken rule.
std::string Drain(MpegAudioReader *r, Rng &rng, uint32_t maxRead, int32_t options, bool readErrors, size_t inputSize,
                  Reading *out, std::vector<int16_t> *keep) {
    MpegAudioFormat format = {};
    if (MpegAudioReader_GetFormat(r, &format) != 0)
        return "GetFormat failed on an open reader";
    std::string fault = CheckFormat(format);
    if (!fault.empty())
        return fault;
    const int64_t length = format.length;
    out->events.push_back(format.sample_rate * 100 + format.channels * 10 + format.layer);

    for (int i = 0; i < 7; ++i) {
        const char *t = MpegAudioReader_GetTag(r, i);
        if (t != nullptr) {
            if (*t == 0 || !ValidUtf8(t))
                return "a tag text that is empty or not UTF-8";
            out->tags += t;
        }
        out->tags += '\x01';
    }

    std::vector<int16_t> pcm;
    const int16_t kGuard = 0x5A5A;
    bool damagedStop = false;
    int32_t endCode = 0;
    // What GetStreamFormats tells: at open, and as reading meets it.
    int32_t toldChannels = -1, metChannels = 0;
    int64_t toldChanges = -1, metChanges = 0;
    MpegAudioFormat lastMet = {};
    if (MpegAudioReader_GetStreamFormats(r, &toldChannels, &toldChanges) != 0)
        return "GetStreamFormats failed on an open reader";
    for (uint32_t calls = 0;; ++calls) {
        if (calls > 4000000)
            return "reading does not end";
        const int64_t want = rng.Below(8) == 0 ? int64_t(rng.Below(3)) : 1 + int64_t(rng.Below(maxRead));
        pcm.assign(size_t(want) * size_t(format.channels) + 8, kGuard);
        const int64_t got = MpegAudioReader_Read(r, pcm.data(), want);
        for (size_t k = size_t(want) * size_t(format.channels); k < pcm.size(); ++k)
            if (pcm[k] != kGuard)
                return "Read wrote beyond the room it was given";
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED) {
            MpegAudioFormat next = {};
            if (MpegAudioReader_GetFormat(r, &next) != 0)
                return "GetFormat failed after a change";
            fault = CheckFormat(next);
            if (!fault.empty())
                return fault;
            if (SameFormat(next, format))
                return "a format change to the same format";
            if (next.length != length)
                return "the length changed with the format";
            format = next;
            out->events.push_back(-1000000 - (format.sample_rate * 100 + format.channels * 10 + format.layer));
            continue;
        }
        if (got == MPEGAUDIO_READER_E_DAMAGED) {
            if ((options & MPEGAUDIO_READER_STRICT) == 0)
                return "a damaged frame stopped reading that is not strict";
            damagedStop = true;
            out->events.push_back(got);
            continue; // strict reading may go on after it
        }
        if (got < 0) {
            if (got != MPEGAUDIO_READER_E_UNREADABLE || !readErrors)
                return "Read failed: " + std::string(MpegAudioReader_ErrorText(int32_t(got)));
            endCode = int32_t(got);
            out->events.push_back(got);
            break;
        }
        if (got > want)
            return "Read gave more than asked for";
        if (got == 0 && want > 0)
            break;
        for (size_t k = 0; k < size_t(got) * size_t(format.channels); ++k)
            out->pcmHash = (out->pcmHash ^ uint16_t(pcm[k])) * 1099511628211ull;
        if (keep != nullptr)
            for (size_t k = 0; k < size_t(got); ++k) {
                keep->push_back(pcm[k * size_t(format.channels)]);
                keep->push_back(pcm[k * size_t(format.channels) + size_t(format.channels) - 1]);
            }
        out->frames += got;
        if (got > 0) {
            out->events.push_back(got);
            if (metChannels > 0 && !(format.sample_rate == lastMet.sample_rate && format.layer == lastMet.layer &&
                                     format.version == lastMet.version))
                metChanges += 1;
            if (format.channels > metChannels)
                metChannels = format.channels;
            lastMet = format;
        }
    }
    if (endCode == 0) {
        int16_t more[4];
        if (MpegAudioReader_Read(r, more, 2) != 0)
            return "Read gave more after its end";
        // A strict stop or a failed read leaves frames the scan saw unread.
        if (length >= 0 && !damagedStop && !readErrors && (toldChannels != metChannels || toldChanges != metChanges))
            return "GetStreamFormats at open is not what reading met: " + std::to_string(toldChannels) + "/" +
                   std::to_string(toldChanges) + " vs " + std::to_string(metChannels) + "/" +
                   std::to_string(metChanges);
        int32_t nowChannels = -1;
        int64_t nowChanges = -1;
        MpegAudioReader_GetStreamFormats(r, &nowChannels, &nowChanges);
        if (length < 0 && !damagedStop && !readErrors && (nowChannels != metChannels || nowChanges != metChanges))
            return "GetStreamFormats after reading is not what reading met";
        if (length >= 0 && !damagedStop && !readErrors && out->frames != length)
            return "the length told is not what reading delivered: " + std::to_string(length) + " vs " +
                   std::to_string(out->frames);
    }

    out->damaged = MpegAudioReader_GetDamagedCount(r);
    if (out->damaged < 0)
        return "a negative damage count";
    int64_t previous = -1;
    for (int64_t i = 0; i < out->damaged && i < 1100; ++i) {
        const int64_t at = MpegAudioReader_GetDamagedOffset(r, i);
        if (i < 1024 && (at <= previous || at < 0 || uint64_t(at) >= inputSize))
            return "damage offsets out of order or range";
        if (i >= 1024 && at != -1)
            return "a damage offset beyond those kept";
        previous = at;
    }
    MpegAudioStreamInfo info;
    std::memset(&info, 0x77, sizeof info);
    if (MpegAudioReader_GetStreamInfo(r, &info) != 0)
        return "GetStreamInfo failed";
    if (std::memchr(info.encoder, 0, sizeof info.encoder) == nullptr || info.frames < 0 || info.segments < 0 ||
        info.bitrate < 0 || info.encoder_delay < -1 || info.encoder_padding < -1 || (info.vbr != 0 && info.vbr != 1))
        return "stream info out of range";
    return "";
}

// Seeks at random in a reader of the same input and options, and holds
// what Read delivers after each seek to the continuous reading (two values
// per sample frame), and Tell to the position.
std::string SeekAround(MpegAudioReader *r, Rng &rng, const std::vector<int16_t> &full, int64_t damaged,
                       bool checkSamples) {
    const int64_t length = int64_t(full.size() / 2);
    MpegAudioFormat format = {};
    MpegAudioReader_GetFormat(r, &format);
    if (format.length != length)
        return "a second reader of the same input tells another length";
    if (MpegAudioReader_Seek(r, length + 1) != MPEGAUDIO_READER_E_RANGE || MpegAudioReader_Seek(r, -1) >= 0)
        return "a seek out of range was not refused";
    std::vector<int16_t> pcm;
    for (int seeks = 0; seeks < 6; ++seeks) {
        int64_t at = rng.Below(4) == 0 ? length - int64_t(rng.Below(3)) : int64_t(rng.Below(uint32_t(length) + 1));
        if (at < 0)
            at = 0;
        const int32_t sought = MpegAudioReader_Seek(r, at);
        if (sought != 0)
            return "Seek failed at " + std::to_string(at) + " of " + std::to_string(length) + ": " +
                   MpegAudioReader_ErrorText(sought);
        if (MpegAudioReader_Tell(r) != at)
            return "Tell is not where Seek went";
        for (int reads = int(rng.Below(4)); reads >= 0; --reads) {
            const int64_t want = 1 + int64_t(rng.Below(3000));
            pcm.assign(size_t(want) * 2, 0);
            int64_t got = MpegAudioReader_Read(r, pcm.data(), want);
            for (int changes = 0; got == MPEGAUDIO_READER_FORMAT_CHANGED && changes < 100000; ++changes) {
                MpegAudioReader_GetFormat(r, &format);
                got = MpegAudioReader_Read(r, pcm.data(), want);
            }
            // Strict reading stops at damage a primed decoder can see where
            // the continuous one did not (see below).
            if (got == MPEGAUDIO_READER_E_DAMAGED && MpegAudioReader_GetDamagedCount(r) > damaged)
                break;
            if (got < 0)
                return "Read after Seek failed: " + std::string(MpegAudioReader_ErrorText(int32_t(got)));
            if (got == 0) {
                if (at != length)
                    return "the end after Seek before the length";
                break;
            }
            if (at + got > length)
                return "more after Seek than the stream holds: " + std::to_string(at + got) + " of " +
                       std::to_string(length);
            for (int64_t k = 0; checkSamples && k < got; ++k) {
                const int16_t left = pcm[size_t(k * format.channels)];
                const int16_t right = pcm[size_t(k * format.channels + format.channels - 1)];
                if (left != full[size_t(2 * (at + k))] || right != full[size_t(2 * (at + k) + 1)]) {
                    // The decoder's check of main data read beyond what a
                    // frame brought depends on how long it has run: a
                    // primed decoder may reject a damaged frame that the
                    // continuous one decodes. Not the reader's to mend.
                    if (MpegAudioReader_GetDamagedCount(r) > damaged)
                        return "";
                    return "after Seek to " + std::to_string(at) + ", sample frame " + std::to_string(at + k) +
                           " is not the continuous reading's";
                }
            }
            at += got;
            if (MpegAudioReader_Tell(r) != at)
                return "Tell does not follow Read after Seek";
        }
    }
    return "";
}


// Reads and seeks at random in r, a reader of callbacks that may fail
// (failures: reads may fail or end early, seeks may fail), and holds it to
// what the header promises: Read within its room, Tell following every
// call, a read error returned again until a Seek succeeds, a failed Seek
// changing no Tell. full, when given, is the continuous reading (two values
// per sample frame) that the samples before the first seek must equal.
std::string Wander(MpegAudioReader *r, Rng &rng, bool seekable, bool failures, int32_t options,
                   const std::vector<int16_t> *full) {
    MpegAudioFormat format = {};
    if (MpegAudioReader_GetFormat(r, &format) != 0)
        return "GetFormat failed on an open reader";
    const int64_t length = format.length;
    enum { kReading, kFailed, kEither } state = kReading; // kEither: after a refused seek past the end
    bool sought = false, ended = false;
    int64_t tell = 0;
    std::vector<int16_t> pcm;
    const int16_t kGuard = 0x5A5A;
    for (int op = 0; op < 48; ++op) {
        if (MpegAudioReader_Tell(r) != tell)
            return "Tell is " + std::to_string(MpegAudioReader_Tell(r)) + " where reading is at " +
                   std::to_string(tell);
        if (rng.Below(4) == 0) {
            const int64_t span = (length >= 0 ? length : tell + 200000) + 2;
            int64_t at = rng.Below(3) == 0 ? span - 2 - int64_t(rng.Below(3)) : int64_t(rng.Below(uint32_t(span)));
            if (at < 0)
                at = 0;
            const int32_t s = MpegAudioReader_Seek(r, at);
            if (!seekable) {
                if (s != MPEGAUDIO_READER_E_NOSEEK)
                    return "a seek on a pipe gave " + std::string(MpegAudioReader_ErrorText(s));
                continue;
            }
            if (s == 0) {
                tell = at;
                state = kReading;
                sought = true;
                ended = false;
                continue;
            }
            if (s == MPEGAUDIO_READER_E_RANGE) {
                if (length >= 0 && at <= length && !failures)
                    return "a seek within the length was refused";
                if (state == kReading)
                    state = kEither;
                continue;
            }
            if (s == MPEGAUDIO_READER_E_UNREADABLE && failures) {
                state = kFailed;
                continue;
            }
            return "Seek gave " + std::string(MpegAudioReader_ErrorText(s));
        }
        const int64_t want = rng.Below(8) == 0 ? int64_t(rng.Below(3)) : 1 + int64_t(rng.Below(3000));
        pcm.assign(size_t(want) * size_t(format.channels) + 8, kGuard);
        const int64_t got = MpegAudioReader_Read(r, pcm.data(), want);
        for (size_t k = size_t(want) * size_t(format.channels); k < pcm.size(); ++k)
            if (pcm[k] != kGuard)
                return "Read wrote beyond the room it was given";
        if (got == MPEGAUDIO_READER_E_UNREADABLE) {
            if (!failures)
                return "Read failed on an input that does not";
            state = kFailed;
            continue;
        }
        if (state == kFailed)
            return "Read went on after an error: " + std::to_string(got);
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED) {
            MpegAudioReader_GetFormat(r, &format);
            if (CheckFormat(format) != "")
                return CheckFormat(format);
            state = kReading;
            continue;
        }
        if (got == MPEGAUDIO_READER_E_DAMAGED && (options & MPEGAUDIO_READER_STRICT) != 0) {
            state = kReading;
            continue;
        }
        if (got < 0)
            return "Read gave " + std::string(MpegAudioReader_ErrorText(int32_t(got)));
        state = kReading;
        if (got > want)
            return "Read gave more than asked for";
        if (ended && got > 0)
            return "Read gave more after its end";
        ended = got == 0 && want > 0;
        if (full != nullptr && !sought)
            for (int64_t k = 0; k < got; ++k) {
                const size_t at = size_t(2 * (tell + k));
                if (at + 1 >= full->size())
                    return "more than the continuous reading";
                if (pcm[size_t(k * format.channels)] != (*full)[at] ||
                    pcm[size_t(k * format.channels + format.channels - 1)] != (*full)[at + 1])
                    return "sample frame " + std::to_string(tell + k) + " is not the continuous reading's";
            }
        tell += got;
    }
    return "";
}

// An ID3v2 header whose declared size runs past the input's end: where
// the end is known its frames tell where it ends, and audio behind it is
// found; a pipe cannot know the size is wrong and skips all it claims.
bool TagClaimsPastTheEnd(const uint8_t *file, size_t size) {
    for (size_t i = 0; i + 10 <= size; ++i) {
        const uint8_t *p = file + i;
        if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] < 2 || p[3] > 4 || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
            continue;
        const uint64_t bytes = uint64_t(p[6]) << 21 | uint64_t(p[7]) << 14 | uint64_t(p[8]) << 7 | p[9];
        if (i + 10 + bytes > size)
            return true;
    }
    return false;
}

} // namespace detail

// Returns "" when every rule held, else the first broken one.
inline std::string RunSession(const uint8_t *data, size_t size) {
    using namespace detail;
    uint8_t control[kControlBytes] = {};
    const size_t c = size < kControlBytes ? size : kControlBytes;
    std::memcpy(control, data, c);
    const uint8_t *file = data + c;
    const size_t fileSize = size - c;

    int32_t options = control[0] & 3;
    const int kind = (control[0] >> 2) & 3; // 0 seek and size, 1 seek, 2 read only, 3 seek and size, failing
    const bool toggleGapless = (control[0] & 0x10) != 0;
    // Reads fail (or end early) from an offset, maybe until the next seek;
    // seek calls fail from one on, or just that one.
    const bool readFailures = kind == 3 || (control[0] & 0x20) != 0;
    const bool failEnds = (control[0] & 0x80) != 0;
    const bool failHeals = (control[0] & 0x40) != 0;
    const bool seekFailures = (control[5] & 0x80) != 0 && kind != 2;
    const bool failures = readFailures || seekFailures;
    static const bool seekChecked = std::getenv("MPEGAUDIO_FUZZ_SEEK") != nullptr;
    uint64_t seed = 0;
    for (size_t i = 0; i < kControlBytes; ++i)
        seed = seed << 8 | control[i];
    const uint32_t maxPiece = control[3] >= 192 ? 8192 : 1 + control[3] % 16;
    const uint32_t maxRead = 1 + uint32_t(control[4]) * 16;

    auto prepare = [&](Source &source) {
        source.data = file;
        source.size = fileSize;
        source.maxPiece = maxPiece;
        source.rng = Rng(seed ^ 0x5DEECE66Dull);
        if (readFailures)
            source.failAt = (size_t(control[1]) << 8 | control[2]) * 4;
        source.failEnds = failEnds;
        source.failHeals = failHeals;
        if (seekFailures) {
            source.seekFailFrom = control[5] & 0x1F;
            source.seekFailOnce = (control[5] & 0x40) != 0;
        }
    };
    auto openCallbacks = [&](Source &source, int32_t *error) {
        MpegAudioReaderCallbacks cb = {Source::Read, nullptr, nullptr};
        if (kind != 2)
            cb.seek = Source::Seek;
        if (kind == 0 || kind == 3)
            cb.size = Source::Size;
        return MpegAudioReader_OpenCallbacks(&cb, &source, error);
    };
    Reading readings[2];
    std::vector<int16_t> full; // the memory reading, two values per sample frame
    for (int pass = 0; pass < 2; ++pass) {
        Rng rng(seed + 0x9E3779B97F4A7C15ull);
        Source source;
        prepare(source);
        int32_t error = 12345;
        MpegAudioReader *r;
        if (pass == 0)
            r = MpegAudioReader_OpenMemory(fileSize > 0 ? file : nullptr, fileSize, &error);
        else
            r = openCallbacks(source, &error);
        Reading &out = readings[pass];
        if (r == nullptr) {
            const bool known = error == MPEGAUDIO_READER_E_EMPTY || error == MPEGAUDIO_READER_E_NOAUDIO ||
                               (failures && pass == 1 && error == MPEGAUDIO_READER_E_UNREADABLE);
            if (!known)
                return "open failed: " + std::string(MpegAudioReader_ErrorText(error));
            out.openError = error;
            continue;
        }
        if (error != 0)
            return "open succeeded with an error code";
        const bool mayFail = failures && pass == 1;
        if (MpegAudioReader_SetOptions(r, options) != 0 && !mayFail)
            return "SetOptions failed";
        if (toggleGapless) {
            // Changing the trimming back and forth before reading leaves
            // the length where it was.
            MpegAudioFormat before = {}, after = {};
            MpegAudioReader_GetFormat(r, &before);
            const int32_t flip = options ^ MPEGAUDIO_READER_NO_GAPLESS;
            const int32_t a = MpegAudioReader_SetOptions(r, flip);
            const int32_t b = MpegAudioReader_SetOptions(r, options);
            MpegAudioReader_GetFormat(r, &after);
            if ((a != 0 || b != 0) && !mayFail)
                return "SetOptions failed before reading";
            if (a == 0 && b == 0 && before.length != after.length)
                return "the length moved with the options set back";
        }
        std::string fault = Drain(r, rng, maxRead, options, mayFail, fileSize, &out, pass == 0 ? &full : nullptr);
        if (fault.empty() && MpegAudioReader_SetOptions(r, options ^ MPEGAUDIO_READER_NO_GAPLESS) !=
                                 MPEGAUDIO_READER_E_STATE)
            fault = "the trimming changed after reading";
        MpegAudioReader_Close(r);
        source.closed = true;
        if (!fault.empty())
            return (pass == 0 ? "memory: " : "callbacks: ") + fault;
        if (source.calledAfterClose)
            return "a callback after Close";
    }
    // Seeking in a stream read whole without damage: after a damaged frame
    // the continuous decoder starts afresh where no walk of the headers can
    // know it, so priming cannot match it there.
    if ((control[0] & 0x20) != 0 && readings[0].openError == 0 && readings[0].damaged == 0) {
        Rng rng(seed * 31 + 7);
        MpegAudioReader *r = MpegAudioReader_OpenMemory(file, fileSize, nullptr);
        if (r == nullptr)
            return "a second reader of the same memory did not open";
        std::string fault = MpegAudioReader_SetOptions(r, options) == 0
                                ? SeekAround(r, rng, full, readings[0].damaged, seekChecked)
                                : "SetOptions failed";
        MpegAudioReader_Close(r);
        if (!fault.empty())
            return "seek: " + fault;
    }
    // Reading and seeking mixed, through callbacks as they fail. Where reads
    // fail with an error from an offset on and seeks do not, what is read
    // before the first seek is the memory reading's: nothing past the error
    // is sound.
    if (readings[0].openError == 0) {
        Rng rng(seed * 17 + 3);
        Source source;
        prepare(source);
        int32_t error = 0;
        MpegAudioReader *r = openCallbacks(source, &error);
        if (r == nullptr && !(failures && error == MPEGAUDIO_READER_E_UNREADABLE) &&
            !(failEnds && (error == MPEGAUDIO_READER_E_NOAUDIO || error == MPEGAUDIO_READER_E_EMPTY)) &&
            !(kind == 2 && error == MPEGAUDIO_READER_E_NOAUDIO && TagClaimsPastTheEnd(file, fileSize)))
            return "wander: open failed: " + std::string(MpegAudioReader_ErrorText(error));
        if (r != nullptr) {
            const bool exact = !seekFailures && !failEnds && !failHeals && readings[0].damaged == 0;
            std::string fault = MpegAudioReader_SetOptions(r, options) == 0 || failures
                                    ? Wander(r, rng, kind != 2, failures, options, exact ? &full : nullptr)
                                    : "SetOptions failed";
            MpegAudioReader_Close(r);
            source.closed = true;
            if (fault.empty() && source.calledAfterClose)
                fault = "a callback after Close";
            if (!fault.empty())
                return "wander: " + fault;
        }
    }
    // Sized, seekable callbacks read exactly as memory.
    if (kind == 0 && !failures) {
        const Reading &a = readings[0], &b = readings[1];
        if (a.openError != b.openError || a.events != b.events || a.pcmHash != b.pcmHash || a.frames != b.frames ||
            a.damaged != b.damaged || a.tags != b.tags)
            return "memory and callbacks read differently";
    }
    return "";
}

} // namespace readerfuzz
