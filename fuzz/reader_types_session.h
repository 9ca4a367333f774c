// The reader's sample types and channel settings under fuzzing: a file read
// from memory with ReadFloat in each layout (the stream's own channels, one,
// two) is the reference; a second reader reads it with Read, ReadFloat and
// ReadInt32 mixed at random, in random counts, changing the channels set
// between reads, and every value it delivers must be the reference's in the
// layout and type of that read (16-bit and 32-bit: the float converted with
// the decoder's rounding), with GetFormat's channels the count set, Tell
// following, and nothing written beyond the room. With MPEGAUDIO_FUZZ_SEEK set
// in the environment, random seeks too (fuzzed streams still find places where
// priming misses the continuous decoder).
//
// Input layout: as the host session's (reader_session.h), kTypesControlBytes
// bytes of steering, then the file; the steering is read differently.
// Header-only so that the fuzz target and the corpus replay test share it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpegaudio.h"
#include "mpegaudio_reader.h"

namespace readertypesfuzz {

const size_t kTypesControlBytes = 8;

inline uint64_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// The decoder's conversions (mpegaudio.h).
inline int16_t To16(float f) {
    const float v = f * 32768.0f;
    if (v > 0.0f)
        return !(v < 32767.5f) ? int16_t(32767) : int16_t(int32_t(v + 0.5f));
    return !(v > -32768.5f) ? int16_t(-32768) : int16_t(int32_t(v - 0.5f));
}
inline int32_t To32(float f) {
    const float v = f * 2147483648.0f;
    if (v > 0.0f)
        return !(v < 2147483648.0f) ? INT32_MAX : int32_t(v < 8388608.0f ? v + 0.5f : v);
    return !(v > -2147483648.0f) ? INT32_MIN : int32_t(v > -8388608.0f ? v - 0.5f : v);
}

// A whole reading in floats: the samples, and where each sample frame's
// values start in them.
struct Reference {
    std::vector<float> samples;
    std::vector<size_t> offsets{0};
    bool complete = false;
};

inline Reference ReadReference(const uint8_t *file, size_t size, int32_t options, int32_t channels) {
    Reference ref;
    MpegAudioReader *r = MpegAudioReader_OpenMemory(file, size, nullptr);
    if (r == nullptr)
        return ref;
    MpegAudioReader_SetOptions(r, options);
    MpegAudioReader_SetChannels(r, channels);
    std::vector<float> pcm(2 * 4096);
    for (int calls = 0; calls < 1 << 20; ++calls) {
        MpegAudioFormat f = {};
        MpegAudioReader_GetFormat(r, &f);
        const int64_t got = MpegAudioReader_ReadFloat(r, pcm.data(), 4096);
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (got <= 0) {
            ref.complete = got == 0;
            break;
        }
        for (int64_t i = 0; i < got; ++i) {
            ref.offsets.push_back(ref.offsets.back() + size_t(f.channels));
            for (int32_t c = 0; c < f.channels; ++c)
                ref.samples.push_back(pcm[size_t(i * f.channels + c)]);
        }
    }
    MpegAudioReader_Close(r);
    return ref;
}

inline std::string RunTypesSession(const uint8_t *data, size_t size) {
    if (size < kTypesControlBytes)
        return "";
    const uint8_t *control = data;
    const uint8_t *file = data + kTypesControlBytes;
    const size_t fileSize = size - kTypesControlBytes;
    const int32_t options = (control[6] & 1) != 0 ? MPEGAUDIO_READER_NO_GAPLESS : 0;
    const bool seeks = std::getenv("MPEGAUDIO_FUZZ_SEEK") != nullptr && (control[6] & 2) != 0;
    uint64_t state = 0;
    for (size_t i = 0; i < kTypesControlBytes; ++i)
        state = state << 8 | control[i];
    state = state * 0x9E3779B97F4A7C15ull | 1;
    Reference refs[3];
    for (int32_t c = 0; c < 3; ++c) {
        refs[c] = ReadReference(file, fileSize, options, c);
        if (!refs[c].complete)
            return ""; // no audio, or an error: nothing to compare
        if (refs[c].offsets.size() != refs[0].offsets.size())
            return "the layouts read different lengths";
    }
    const int64_t total = int64_t(refs[0].offsets.size()) - 1;

    MpegAudioReader *r = MpegAudioReader_OpenMemory(file, fileSize, nullptr);
    if (r == nullptr)
        return "a second open failed";
    MpegAudioReader_SetOptions(r, options);
    int32_t channels = int32_t(Next(state) % 3);
    MpegAudioReader_SetChannels(r, channels);
    const uint32_t maxRead = 1 + uint32_t(control[7]) * 10;
    int64_t at = 0;
    std::string fault;
    std::vector<uint8_t> buffer;
    for (int calls = 0; calls < 1 << 16 && fault.empty(); ++calls) {
        const uint64_t pick = Next(state);
        if (pick % 11 == 0) {
            channels = int32_t((pick >> 8) % 3);
            if (MpegAudioReader_SetChannels(r, channels) != 0)
                fault = "SetChannels failed";
            continue;
        }
        if (seeks && pick % 13 == 1) {
            const int64_t to = int64_t((pick >> 8) % uint64_t(total + 1));
            if (MpegAudioReader_Seek(r, to) != 0) {
                fault = "a seek within the length failed";
                break;
            }
            at = to;
            continue;
        }
        MpegAudioFormat f = {};
        const int64_t want = int64_t(1 + (pick >> 16) % maxRead);
        const int type = int((pick >> 40) % 3);
        const size_t bytes = type == 0 ? 2 : 4;
        buffer.assign(size_t(want) * 2 * bytes + 8, 0xA5);
        int64_t got = 0;
        if (type == 0)
            got = MpegAudioReader_Read(r, reinterpret_cast<int16_t *>(buffer.data()), want);
        else if (type == 1)
            got = MpegAudioReader_ReadFloat(r, reinterpret_cast<float *>(buffer.data()), want);
        else
            got = MpegAudioReader_ReadInt32(r, reinterpret_cast<int32_t *>(buffer.data()), want);
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (got < 0) {
            fault = "Read failed where the reference did not";
            break;
        }
        if (got == 0) {
            if (at != total)
                fault = "the end came early";
            break;
        }
        if (got > want || at + got > total) {
            fault = "Read gave more than asked for or than there is";
            break;
        }
        // The layout of this read: the format told before it.
        const Reference &ref = refs[channels];
        MpegAudioReader_GetFormat(r, &f);
        if (channels != 0 && f.channels != channels) {
            fault = "GetFormat does not tell the channels set";
            break;
        }
        const size_t first = ref.offsets[size_t(at)], values = ref.offsets[size_t(at + got)] - first;
        if (values != size_t(got) * size_t(f.channels)) {
            fault = "the samples are not in the channels told";
            break;
        }
        // The whole room may serve the decoder; past it nothing is written.
        for (size_t i = size_t(want) * size_t(f.channels) * bytes; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5) {
                fault = "Read wrote beyond its room";
                break;
            }
        for (size_t k = 0; k < values && fault.empty(); ++k) {
            const float x = ref.samples[first + k];
            const uint8_t *p = buffer.data() + k * bytes;
            if (type == 0) {
                int16_t v;
                std::memcpy(&v, p, 2);
                if (v != To16(x))
                    fault = "a 16-bit value is not the float converted";
            } else if (type == 1) {
                if (std::memcmp(p, &x, 4) != 0)
                    fault = "a float value differs from the float reading";
            } else {
                int32_t v;
                std::memcpy(&v, p, 4);
                if (v != To32(x))
                    fault = "a 32-bit value is not the float converted";
            }
        }
        at += got;
        if (fault.empty() && MpegAudioReader_Tell(r) != at)
            fault = "Tell does not follow";
    }
    MpegAudioReader_Close(r);
    return fault.empty() ? "" : fault + " (at sample frame " + std::to_string(at) + ")";
}

} // namespace readertypesfuzz
