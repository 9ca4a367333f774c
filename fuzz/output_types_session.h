// The decoder's output types under fuzzing: the input decoded frame by frame
// as floats, and again with the type chosen at random before every frame;
// each frame of the second decode must be the first's, in its type (16-bit
// and 32-bit: the float converted with the decoder's rounding), frame for
// frame, byte for byte of input consumed.
// Header-only so that the fuzz targets and the corpus replay tests share it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpegaudio.h"

namespace outputtypesfuzz {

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

inline std::string RunOutputTypesSession(const uint8_t *data, size_t size) {
    MpegAudioHandle a = MpegAudio_DecodeInit(), b = MpegAudio_DecodeInit();
    if (a == nullptr || b == nullptr) {
        MpegAudio_DecodeTerm(a);
        MpegAudio_DecodeTerm(b);
        return "";
    }
    MpegAudio_DecodeSetOutputType(a, MPEGAUDIO_OUTPUT_FLOAT);
    uint64_t state = uint64_t(size) * 0x9E3779B97F4A7C15ull | 1;
    for (size_t i = 0; i < size && i < 16; ++i)
        state = state * 31 + data[i];
    const uint8_t *readA = data, *readB = data, *end = data + size;
    std::vector<float> floats(2 * 1152);
    std::vector<uint8_t> other(8 * 1152);
    std::string fault;
    for (int frames = 0; frames < 100000 && fault.empty(); ++frames) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const int32_t type = int32_t(state % 3);
        if (MpegAudio_DecodeSetOutputType(b, type) != 1) {
            fault = "SetOutputType refused a type";
            break;
        }
        const int32_t pairBytes = type == MPEGAUDIO_OUTPUT_INT16 ? 4 : 8;
        // The size query as the type has it.
        const uint8_t *query = readB;
        const int32_t sizeA = MpegAudio_DecodeOne(a, &query, end, nullptr, nullptr, nullptr, nullptr);
        query = readB;
        const int32_t sizeB = MpegAudio_DecodeOne(b, &query, end, nullptr, nullptr, nullptr, nullptr);
        if (sizeA > 0 && sizeB * 8 != sizeA * pairBytes) {
            fault = "the size query does not follow the type";
            break;
        }
        uint8_t *writeA = reinterpret_cast<uint8_t *>(floats.data());
        uint8_t *writeB = other.data();
        int32_t consumedA = 0, producedA = 0, consumedB = 0, producedB = 0;
        const uint8_t *beforeA = readA;
        const int32_t na = MpegAudio_DecodeOne(a, &readA, end, &consumedA, &writeA, writeA + 8 * 1152, &producedA);
        const int32_t nb = MpegAudio_DecodeOne(b, &readB, end, &consumedB, &writeB, writeB + pairBytes * 1152,
                                               &producedB);
        if (na != nb || readA - data != readB - data || producedB * 8 != producedA * pairBytes) {
            fault = "the typed decode takes other frames or sizes than the float one";
            break;
        }
        const int32_t values = producedA / 4;
        for (int32_t k = 0; k < values && fault.empty(); ++k) {
            const float x = floats[size_t(k)];
            if (type == MPEGAUDIO_OUTPUT_INT16) {
                int16_t v;
                std::memcpy(&v, other.data() + 2 * k, 2);
                if (v != To16(x))
                    fault = "a 16-bit sample is not the float one converted";
            } else if (type == MPEGAUDIO_OUTPUT_INT32) {
                int32_t v;
                std::memcpy(&v, other.data() + 4 * k, 4);
                if (v != To32(x))
                    fault = "a 32-bit sample is not the float one converted";
            } else if (std::memcmp(other.data() + 4 * k, &x, 4) != 0) {
                fault = "the float samples differ";
            }
        }
        const int32_t errorA = MpegAudio_DecodeGetFatalError(a), errorB = MpegAudio_DecodeGetFatalError(b);
        if (errorA != errorB) {
            fault = "the decodes latch different errors";
            break;
        }
        if (errorA != 0) {
            MpegAudio_DecodeReset(a);
            MpegAudio_DecodeReset(b);
        }
        if (na <= 0 && readA == beforeA)
            break;
    }
    MpegAudio_DecodeTerm(a);
    MpegAudio_DecodeTerm(b);
    return fault;
}

} // namespace outputtypesfuzz
