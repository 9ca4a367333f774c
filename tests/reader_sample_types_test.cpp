// The three Read types and the channel settings: every compliance and
// reference stream read with ReadFloat, ReadInt32 and Read mixed at random,
// in random counts, from memory and from a pipe, and after random seeks,
// gives the decoder's own value of each type (its float output, and that
// converted with its rounding); one channel mixes a two-channel frame in
// float, two duplicate a one-channel frame, and with either set a change of
// channel mode is no format change.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/pcm_interleave.h"
#include "core/synthesis_filter.h"
#include "reader_harness.h"

using namespace reader_test;
using testing_support::ReadFile;
using testing_support::VectorPath;

namespace {

struct Case {
    std::string path; // under tests/vectors
    bool infoFrame = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.path; }

std::vector<Case> Streams() {
    std::vector<Case> cases;
    std::vector<std::string> names;
    if (DIR *d = opendir(MPEGAUDIO_VECTORS_DIR)) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bit") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        cases.push_back({n, false});
    std::ifstream in(VectorPath("reference/manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("stream", 0) == 0)
            continue;
        std::istringstream fields(line);
        std::string stream, version, bitRate, mode;
        int layer = 0, rate = 0, crc = 0, info = 0;
        fields >> stream >> layer >> version >> rate >> bitRate >> mode >> crc >> info;
        cases.push_back({"reference/" + stream, info == 1});
    }
    return cases;
}

// The decoder's float output of every frame (DecodeOne, the whole input),
// laid out as reading delivers it with `channels` set: the pairs of a
// one-channel frame are its sample twice.
struct Expected {
    std::vector<float> samples; // interleaved, `channels` per frame (0: each frame's own)
    std::vector<int> frameChannels; // of each sample frame
};

Expected DecoderFloat(const Bytes &stream, bool infoFrame, int channels) {
    // A cut-off last frame completed with zero bytes and a header behind, as
    // the reader completes it (see DecoderOutput).
    size_t missing = 0;
    const std::vector<FrameAt> walk = WalkFrames(stream, &missing);
    Bytes whole = stream;
    if (missing > 0) {
        whole.resize(stream.size() + missing, 0);
        whole.insert(whole.end(), stream.begin() + long(walk.back().offset),
                     stream.begin() + long(walk.back().offset + 4));
    }
    MpegAudioHandle h = MpegAudio_DecodeInit();
    MpegAudio_DecodeSetOutputType(h, MPEGAUDIO_OUTPUT_FLOAT);
    const uint8_t *read = whole.data();
    const uint8_t *end = whole.data() + whole.size();
    std::vector<float> frame(2 * 1152);
    Expected e;
    for (size_t i = 0;; ++i) {
        uint8_t *write = reinterpret_cast<uint8_t *>(frame.data());
        int32_t consumed = 0, produced = 0;
        if (MpegAudio_DecodeOne(h, &read, end, &consumed, &write, write + 8 * 1152, &produced) != 1)
            break;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
        if (i == 0 && infoFrame)
            continue;
        const int own = i < walk.size() ? walk[i].channels : 2;
        for (int32_t k = 0; k < produced / 8; ++k) {
            const float l = frame[2 * size_t(k)], r = frame[2 * size_t(k) + 1];
            const int out = channels != 0 ? channels : own;
            if (out == 2) {
                e.samples.push_back(l);
                e.samples.push_back(r);
            } else {
                e.samples.push_back(own == 1 ? l : (l + r) * 0.5f);
            }
            e.frameChannels.push_back(out);
        }
    }
    MpegAudio_DecodeTerm(h);
    return e;
}

int16_t To16(float f) {
    int32_t clips = 0;
    return ConvertSample(f * 32768.0f, &clips);
}

// Reads to the end from the reader's position (sample frame `at`), in
// random types and counts, holding every value to the expected one; returns
// the sample frames read. With channels set, no format change may come.
int64_t ReadMixed(MpegAudioReader *r, const Expected &e, int64_t at, std::mt19937 &rng, bool fixed) {
    std::vector<size_t> offsets(1, 0); // of each sample frame in e.samples
    for (int c : e.frameChannels)
        offsets.push_back(offsets.back() + size_t(c));
    const int64_t total = int64_t(e.frameChannels.size());
    int64_t start = at;
    std::vector<uint8_t> buffer;
    for (int calls = 0; calls < 100000; ++calls) {
        MpegAudioFormat f = {};
        EXPECT_EQ(MpegAudioReader_GetFormat(r, &f), 0);
        const int64_t want = 1 + int64_t(rng() % (rng() % 4 == 0 ? 5000u : 700u));
        const int type = int(rng() % 3);
        const size_t size = type == 0 ? 2 : 4;
        buffer.assign(size_t(want) * 2 * size + 16, 0xA5);
        int64_t got = 0;
        if (type == 0)
            got = MpegAudioReader_Read(r, reinterpret_cast<int16_t *>(buffer.data()), want);
        else if (type == 1)
            got = MpegAudioReader_ReadFloat(r, reinterpret_cast<float *>(buffer.data()), want);
        else
            got = MpegAudioReader_ReadInt32(r, reinterpret_cast<int32_t *>(buffer.data()), want);
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED) {
            EXPECT_FALSE(fixed) << "a format change with the channels set";
            continue;
        }
        EXPECT_GE(got, 0) << MpegAudioReader_ErrorText(int32_t(got));
        if (got <= 0)
            break;
        EXPECT_LE(got, want);
        EXPECT_LE(at + got, total);
        if (at + got > total)
            break;
        const size_t values = offsets[size_t(at + got)] - offsets[size_t(at)];
        // The channels told hold for every frame read.
        EXPECT_EQ(values, size_t(got) * size_t(f.channels)) << "at " << at;
        for (size_t i = size_t(got * f.channels) * size; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5) {
                ADD_FAILURE() << "Read wrote beyond its room";
                break;
            }
        for (size_t k = 0; k < values; ++k) {
            const float x = e.samples[offsets[size_t(at)] + k];
            const uint8_t *p = buffer.data() + k * size;
            if (type == 0) {
                int16_t v;
                std::memcpy(&v, p, 2);
                if (v != To16(x)) {
                    ADD_FAILURE() << "16-bit value " << k << " of the read at " << at << ": " << v << " for " << x;
                    return at - start;
                }
            } else if (type == 1) {
                if (std::memcmp(p, &x, 4) != 0) {
                    float v;
                    std::memcpy(&v, p, 4);
                    ADD_FAILURE() << "float value " << k << " of the read at " << at << ": " << v << " for " << x;
                    return at - start;
                }
            } else {
                int32_t v;
                std::memcpy(&v, p, 4);
                if (v != ConvertSample32(x)) {
                    ADD_FAILURE() << "32-bit value " << k << " of the read at " << at << ": " << v << " for " << x;
                    return at - start;
                }
            }
        }
        at += got;
        EXPECT_EQ(MpegAudioReader_Tell(r), at);
    }
    EXPECT_EQ(at, total);
    return at - start;
}

class SampleTypes : public ::testing::TestWithParam<Case> {};

TEST_P(SampleTypes, EveryTypeAndLayoutIsTheDecodersFromMemoryPipeAndSeeks) {
    const Case &c = GetParam();
    const std::string path = VectorPath(c.path);
    const Bytes bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    std::mt19937 rng(uint32_t(bytes.size()));
    for (int channels : {0, 1, 2}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        const Expected e = DecoderFloat(bytes, c.infoFrame, channels);
        ASSERT_FALSE(e.samples.empty());
        for (Feed feed : {Feed::kMemory, Feed::kPiecesPipe}) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, bytes, path, rng());
            ASSERT_NE(o.reader, nullptr);
            ASSERT_EQ(MpegAudioReader_SetOptions(o.reader, MPEGAUDIO_READER_NO_GAPLESS), 0);
            ASSERT_EQ(MpegAudioReader_SetChannels(o.reader, channels), 0);
            MpegAudioFormat f = {};
            ASSERT_EQ(MpegAudioReader_GetFormat(o.reader, &f), 0);
            EXPECT_EQ(f.channels, channels != 0 ? channels : e.frameChannels[0]);
            ReadMixed(o.reader, e, 0, rng, channels != 0);
            if (!Seekable(feed))
                continue;
            // Seeks anywhere, then mixed reads on to the end.
            const int64_t total = int64_t(e.frameChannels.size());
            for (int s = 0; s < 4; ++s) {
                const int64_t to = s == 0 ? 0 : int64_t(rng() % uint64_t(total + 1));
                ASSERT_EQ(MpegAudioReader_Seek(o.reader, to), 0) << to;
                ReadMixed(o.reader, e, to, rng, channels != 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, SampleTypes, ::testing::ValuesIn(Streams()),
                         [](const ::testing::TestParamInfo<Case> &info) { return TestName(info.param.path); });

// The reader of a stream that changes its channel mode, with nothing set:
// a format change at each switch; with 1 or 2 set: none, and GetFormat
// tells the count set. Set after reading has begun, the next Read reports
// the change first.
TEST(SetChannels, ChannelModeChangesAndChangesOfTheSetting) {
    const Bytes bytes = ReadFile(VectorPath("l3-he_mode.bit"));
    ASSERT_FALSE(bytes.empty());
    for (int channels : {0, 1, 2}) {
        MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(MpegAudioReader_SetChannels(r, channels), 0);
        const Output out = ReadAll(r);
        EXPECT_EQ(out.end, 0);
        if (channels == 0) {
            EXPECT_GT(out.formats.size(), 2u);
        } else {
            ASSERT_EQ(out.formats.size(), 1u);
            EXPECT_EQ(out.formats[0].channels, channels);
        }
        MpegAudioReader_Close(r);
    }

    MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MpegAudioReader_SetChannels(r, 3), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_SetChannels(r, -1), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_SetChannels(nullptr, 1), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_ReadFloat(nullptr, nullptr, 0), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_ReadInt32(r, nullptr, 5), MPEGAUDIO_READER_E_ARGUMENT);
    MpegAudioFormat f = {};
    ASSERT_EQ(MpegAudioReader_SetChannels(r, 2), 0);
    ASSERT_EQ(MpegAudioReader_GetFormat(r, &f), 0);
    EXPECT_EQ(f.channels, 2);
    const Expected two = DecoderFloat(bytes, false, 2), one = DecoderFloat(bytes, false, 1);
    std::vector<float> pcm(2 * 1000);
    // Part of a frame in two channels, the rest of it in one, mixed.
    ASSERT_EQ(MpegAudioReader_ReadFloat(r, pcm.data(), 700), 700);
    EXPECT_EQ(std::memcmp(pcm.data(), two.samples.data(), 4 * 1400), 0);
    ASSERT_EQ(MpegAudioReader_SetChannels(r, 2), 0); // no change: none reported
    ASSERT_EQ(MpegAudioReader_ReadFloat(r, pcm.data(), 10), 10);
    EXPECT_EQ(std::memcmp(pcm.data(), two.samples.data() + 1400, 4 * 20), 0);
    ASSERT_EQ(MpegAudioReader_SetChannels(r, 1), 0);
    EXPECT_EQ(MpegAudioReader_ReadFloat(r, pcm.data(), 1000), MPEGAUDIO_READER_FORMAT_CHANGED);
    ASSERT_EQ(MpegAudioReader_GetFormat(r, &f), 0);
    EXPECT_EQ(f.channels, 1);
    ASSERT_EQ(MpegAudioReader_ReadFloat(r, pcm.data(), 1000), 1000);
    EXPECT_EQ(std::memcmp(pcm.data(), one.samples.data() + 710, 4 * 1000), 0);
    EXPECT_EQ(MpegAudioReader_Tell(r), 1710);
    MpegAudioReader_Close(r);
}

} // namespace
