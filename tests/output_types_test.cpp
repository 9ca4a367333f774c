// The output sample types: every compliance, reference and robustness
// stream gives 16-bit and 32-bit output that is its float output converted
// with the decoder's own rounding and saturation, bit for bit; sizes follow
// the type set; the type may change between frames and survives a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <string>
#include <vector>

#include "core/pcm_interleave.h"
#include "core/synthesis_filter.h"
#include "mpegaudio.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Every stream of the three sets, as paths below the vectors directory.
std::vector<std::string> AllStreams() {
    std::vector<std::string> names;
    for (const std::string dir : {"", "reference/", "robustness/"}) {
        DIR *d = opendir(VectorPath(dir).c_str());
        if (d == nullptr)
            continue;
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            const size_t dot = n.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : n.substr(dot);
            if (ext == ".bit" || ext == ".mp3" || ext == ".mp2" || ext == ".mp1")
                names.push_back(dir + n);
        }
        closedir(d);
    }
    return names;
}

struct Decoded {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> consumedPerCall;
    std::vector<int32_t> producedPerCall;
    int32_t frames = 0;
};

// The whole stream in memory through MpegAudio_Decode, a damaged frame
// followed by a reset, as a host does. types[i % size] is set before call i
// (one frame per call when more than one type is asked for).
Decoded DecodeAll(const std::vector<uint8_t> &stream, const std::vector<int32_t> &types) {
    Decoded out;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    const uint8_t *read = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    std::vector<uint8_t> buffer(8 * 1152 * 16);
    for (size_t call = 0;; ++call) {
        const int32_t type = types[call % types.size()];
        EXPECT_EQ(MpegAudio_DecodeSetOutputType(h, type), 1);
        // Room for the same frames whatever the type.
        const size_t room = (type == MPEGAUDIO_OUTPUT_INT16 ? 4 : 8) * 1152 * 16;
        uint8_t *write = buffer.data();
        int32_t consumed = 0, produced = 0;
        const uint8_t *before = read;
        const int32_t n = types.size() > 1
                              ? MpegAudio_DecodeOne(h, &read, end, &consumed, &write, buffer.data() + room, &produced)
                              : MpegAudio_Decode(h, &read, end, &consumed, &write, buffer.data() + room, &produced);
        out.bytes.insert(out.bytes.end(), buffer.data(), write);
        out.consumedPerCall.push_back(int32_t(read - before));
        out.producedPerCall.push_back(int32_t(write - buffer.data()));
        if (n > 0)
            out.frames += types.size() > 1 ? 1 : n;
        if (MpegAudio_DecodeGetFatalError(h) != 0)
            MpegAudio_DecodeReset(h);
        if (n <= 0 && read == before)
            break;
    }
    MpegAudio_DecodeTerm(h);
    return out;
}

template <class T> std::vector<T> As(const std::vector<uint8_t> &bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) // no memcpy from or to a null pointer, even of nothing
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

int16_t To16(float f) {
    int32_t clips = 0;
    return ConvertSample(f * 32768.0f, &clips);
}

TEST(OutputTypes, SixteenAndThirtyTwoBitsAreTheFloatOutputConvertedOnEveryStream) {
    const std::vector<std::string> streams = AllStreams();
    ASSERT_GT(streams.size(), 60u);
    size_t samples = 0, saturated = 0;
    for (const std::string &name : streams) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = ReadVector(name);
        const Decoded s16 = DecodeAll(stream, {MPEGAUDIO_OUTPUT_INT16});
        const Decoded f32 = DecodeAll(stream, {MPEGAUDIO_OUTPUT_FLOAT});
        const Decoded s32 = DecodeAll(stream, {MPEGAUDIO_OUTPUT_INT32});
        ASSERT_EQ(f32.bytes.size(), 2 * s16.bytes.size());
        ASSERT_EQ(s32.bytes.size(), f32.bytes.size());
        EXPECT_EQ(f32.frames, s16.frames);
        EXPECT_EQ(s32.frames, s16.frames);
        EXPECT_EQ(f32.consumedPerCall, s16.consumedPerCall);
        const std::vector<int16_t> a = As<int16_t>(s16.bytes);
        const std::vector<float> f = As<float>(f32.bytes);
        const std::vector<int32_t> b = As<int32_t>(s32.bytes);
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i], To16(f[i])) << "sample " << i << " float " << f[i];
            ASSERT_EQ(b[i], ConvertSample32(f[i])) << "sample " << i << " float " << f[i];
            saturated += std::fabs(f[i]) >= 1.0f;
        }
        samples += a.size();
    }
    EXPECT_GT(samples, 10000000u);
    EXPECT_GT(saturated, 0u); // some streams go beyond full scale: the float output keeps it
}

TEST(OutputTypes, TheTypeMayChangeBetweenFramesAndSurvivesReset) {
    const std::vector<uint8_t> stream = ReadVector("l3-he_mode.bit");
    const Decoded whole = DecodeAll(stream, {MPEGAUDIO_OUTPUT_FLOAT});
    const std::vector<int32_t> cycle = {MPEGAUDIO_OUTPUT_INT16, MPEGAUDIO_OUTPUT_FLOAT, MPEGAUDIO_OUTPUT_INT32,
                                        MPEGAUDIO_OUTPUT_FLOAT, MPEGAUDIO_OUTPUT_INT16};
    const Decoded mixed = DecodeAll(stream, cycle);
    const std::vector<float> f = As<float>(whole.bytes);
    // The mixed output call by call, each in its type.
    size_t at = 0, sample = 0;
    for (size_t call = 0; call < mixed.producedPerCall.size(); ++call) {
        const int32_t type = cycle[call % cycle.size()];
        const size_t size = type == MPEGAUDIO_OUTPUT_INT16 ? 2 : 4;
        const size_t values = size_t(mixed.producedPerCall[call]) / size;
        for (size_t k = 0; k < values; ++k, ++sample) {
            ASSERT_LT(sample, f.size());
            const uint8_t *p = mixed.bytes.data() + at + size * k;
            if (type == MPEGAUDIO_OUTPUT_INT16) {
                int16_t v;
                std::memcpy(&v, p, 2);
                ASSERT_EQ(v, To16(f[sample])) << "call " << call;
            } else if (type == MPEGAUDIO_OUTPUT_INT32) {
                int32_t v;
                std::memcpy(&v, p, 4);
                ASSERT_EQ(v, ConvertSample32(f[sample])) << "call " << call;
            } else {
                float v;
                std::memcpy(&v, p, 4);
                ASSERT_EQ(std::memcmp(&v, &f[sample], 4), 0) << "call " << call;
            }
        }
        at += size * values;
    }
    EXPECT_EQ(sample, f.size());

    // Sizes: the query, DecodeInfo and the room a frame needs follow the type, and Reset keeps it.
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_EQ(MpegAudio_DecodeSetOutputType(nullptr, MPEGAUDIO_OUTPUT_FLOAT), -1);
    EXPECT_EQ(MpegAudio_DecodeSetOutputType(h, 3), 0);
    EXPECT_EQ(MpegAudio_DecodeSetOutputType(h, -1), 0);
    const uint8_t *end = stream.data() + stream.size();
    struct Case {
        int32_t type;
        int32_t bytes;
    } cases[] = {{MPEGAUDIO_OUTPUT_INT16, 4608}, {MPEGAUDIO_OUTPUT_FLOAT, 9216}, {MPEGAUDIO_OUTPUT_INT32, 9216}};
    for (const Case &c : cases) {
        ASSERT_EQ(MpegAudio_DecodeSetOutputType(h, c.type), 1);
        EXPECT_EQ(MpegAudio_DecodeSetOutputType(h, 7), 0); // an unknown type leaves it
        for (bool reset : {false, true}) {
            if (reset)
                MpegAudio_DecodeReset(h);
            const uint8_t *read = stream.data();
            EXPECT_EQ(MpegAudio_DecodeOne(h, &read, end, nullptr, nullptr, nullptr, nullptr), c.bytes);
            EXPECT_EQ(MpegAudio_Decode(h, &read, end, nullptr, nullptr, nullptr, nullptr), c.bytes);
            MpegAudioInfo info = {};
            ASSERT_EQ(MpegAudio_DecodeInfo(h, &read, end, &info, nullptr), 1);
            EXPECT_EQ(info.output_bytes, c.bytes);
            std::vector<uint8_t> out(size_t(c.bytes));
            uint8_t *write = out.data();
            int32_t consumed = 0, produced = 0;
            EXPECT_EQ(MpegAudio_DecodeOne(h, &read, end, &consumed, &write, out.data() + c.bytes - 1, &produced), 0);
            EXPECT_EQ(read, stream.data());
            EXPECT_EQ(MpegAudio_DecodeOne(h, &read, end, &consumed, &write, out.data() + c.bytes, &produced), 1);
            EXPECT_EQ(produced, c.bytes);
        }
    }
    MpegAudio_DecodeTerm(h);
}

TEST(OutputTypes, ThirtyTwoBitConversionRoundsHalfAwayAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float lsb = 1.0f / 2147483648.0f;
    struct Case {
        float in;
        int32_t out;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.5f * lsb, 1},
        {-0.5f * lsb, -1},
        {0.49f * lsb, 0},
        {1.5f * lsb, 2},
        {-2.5f * lsb, -3},
        {8388609.0f * lsb, 8388609}, // odd whole numbers from 2^23 on stay as they are
        {-8388609.0f * lsb, -8388609},
        {8388607.5f * lsb, 8388608},
        {0.5f, 1073741824},
        {-0.5f, -1073741824},
        {2147483520.0f * lsb, 2147483520}, // the largest float below 1.0
        {1.0f, INT32_MAX},
        {-1.0f, INT32_MIN},
        {3.0f, INT32_MAX},
        {-3.0f, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConvertSample32(c.in), c.out) << c.in;
}

} // namespace
