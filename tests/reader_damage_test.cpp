// Damaged and cut-off frames: a frame the decoder rejects comes out as
// silence of its length, so the timing of everything after it holds; the
// reader counts it and tells where it was; strict reading stops there. A
// last frame that the input cuts off is completed with zero bytes.
#include "reader_harness.h"

using namespace reader_test;
using testing_support::ReadVector;

namespace {

struct DamageCase {
    const char *stream;
    const char *how;
    void (*damage)(Bytes &stream, const FrameAt &frame);
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.stream << " " << c.how; }

// Layer I/II: the check word no longer matches.
void BreakCheckWord(Bytes &s, const FrameAt &f) { s[f.offset + 4] ^= 0x5A; }
// MPEG-2 Layer III, mono: window switching with block type 0 in the side
// information, which the decoder refuses.
void BreakBlockType(Bytes &s, const FrameAt &f) {
    s[f.offset + 9] |= 0x01;
    s[f.offset + 10] &= 0x3F;
}

const DamageCase kDamage[] = {
    {"l1-fl1.bit", "check word", BreakCheckWord},
    {"l1-fl5.bit", "check word", BreakCheckWord},
    {"l2-fl10.bit", "check word", BreakCheckWord},
    {"l2-fl14.bit", "check word", BreakCheckWord},
    {"M2L3_compl24.bit", "block type", BreakBlockType},
};

class Damage : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        clean = ReadVector(GetParam().stream);
        frames = WalkFrames(clean);
        ASSERT_GT(frames.size(), 12u);
        reference = ReadBytes(clean);
        channels = reference.formats[0].channels;
        spf = frames[0].samples;
        // Every frame of these streams delivers.
        ASSERT_EQ(reference.frames, int64_t(frames.size()) * spf);
    }
    // Samples (interleaved values) of frames [from, to) of the clean reading.
    size_t At(size_t frame) const { return frame * size_t(spf * channels); }

    Bytes clean;
    std::vector<FrameAt> frames;
    Output reference;
    int channels = 0, spf = 0;
};

TEST_P(Damage, SilenceOfTheFramesLengthThenTheStreamFromTheNextFrame) {
    const std::vector<size_t> hit = {5, 6, frames.size() / 2, frames.size() - 1};
    Bytes damaged = clean;
    for (size_t k : hit)
        GetParam().damage(damaged, frames[k]);
    {
        // The decoder itself rejects the damage.
        testing_support::FeedPlan plan;
        EXPECT_NE(testing_support::DecodeStream(damaged, plan).fatalError, 0);
    }
    uint32_t seed = 0;
    TempDir dir;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        Opened o;
        Open(&o, feed, damaged, dir / "damaged", ++seed);
        ASSERT_NE(o.reader, nullptr);
        const Output out = ReadAll(o.reader, seed);
        EXPECT_EQ(out.end, 0);
        EXPECT_EQ(out.frames, reference.frames);
        if (Seekable(feed)) {
            EXPECT_EQ(out.formats[0].length, reference.frames);
        }
        ASSERT_EQ(MpegAudioReader_GetDamagedCount(o.reader), int64_t(hit.size()));
        for (size_t i = 0; i < hit.size(); ++i)
            EXPECT_EQ(MpegAudioReader_GetDamagedOffset(o.reader, int64_t(i)), int64_t(frames[hit[i]].offset));
        EXPECT_EQ(MpegAudioReader_GetDamagedOffset(o.reader, int64_t(hit.size())), -1);
        EXPECT_EQ(MpegAudioReader_GetDamagedOffset(o.reader, -1), -1);

        // Before the first damaged frame: the clean samples.
        EXPECT_TRUE(Slice(out.pcm, 0, At(hit[0])) == Slice(reference.pcm, 0, At(hit[0])));
        for (size_t i = 0; i < hit.size(); ++i) {
            const size_t k = hit[i];
            // The damaged frame: silence.
            EXPECT_TRUE(Slice(out.pcm, At(k), At(1)) == Pcm(At(1), 0)) << "frame " << k;
            // Up to the next damaged one: the decoder's output for the
            // stream from the frame after it, as a fresh decoder gives it.
            const size_t next = i + 1 < hit.size() ? hit[i + 1] : frames.size();
            if (next == k + 1)
                continue;
            const Bytes tail(damaged.begin() + long(frames[k + 1].offset),
                             damaged.begin() + long(frames[next - 1].offset + frames[next - 1].bytes));
            const Pcm expected = DecoderOutput(tail, false, nullptr, true);
            EXPECT_EQ(expected.size(), At(next - k - 1));
            EXPECT_TRUE(Slice(out.pcm, At(k + 1), At(next - k - 1)) == expected) << "after frame " << k;
        }
    }
}

TEST_P(Damage, StrictReadingStopsAtTheDamagedFrame) {
    const size_t k = frames.size() / 3;
    Bytes damaged = clean;
    GetParam().damage(damaged, frames[k]);
    MpegAudioReader *r = MpegAudioReader_OpenMemory(damaged.data(), damaged.size(), nullptr);
    ASSERT_NE(r, nullptr);
    // Strict may be set at any time, after reading has begun too.
    Pcm pcm(size_t(spf * channels));
    ASSERT_EQ(MpegAudioReader_Read(r, pcm.data(), 1), 1);
    ASSERT_EQ(MpegAudioReader_SetOptions(r, MPEGAUDIO_READER_STRICT), 0);
    Output out = ReadAll(r, 9);
    EXPECT_EQ(out.end, MPEGAUDIO_READER_E_DAMAGED);
    EXPECT_EQ(out.frames + 1, int64_t(k) * spf);
    EXPECT_TRUE(Concat({Pcm(pcm.begin(), pcm.begin() + channels), out.pcm}) == Slice(reference.pcm, 0, At(k)));
    EXPECT_EQ(MpegAudioReader_GetDamagedCount(r), 1);
    EXPECT_EQ(MpegAudioReader_GetDamagedOffset(r, 0), int64_t(frames[k].offset));
    // Reading may go on past it: the frames after it, the damaged one left out.
    ASSERT_EQ(MpegAudioReader_SetOptions(r, 0), 0);
    out = ReadAll(r, 10);
    EXPECT_EQ(out.end, 0);
    const Bytes tail(damaged.begin() + long(frames[k + 1].offset), damaged.end());
    EXPECT_TRUE(out.pcm == DecoderOutput(tail, false, nullptr, true));
    MpegAudioReader_Close(r);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Damage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase> &info) { return TestName(info.param.stream); });

// ---- A cut-off last frame ----

class CutOff : public ::testing::TestWithParam<std::string> {};

TEST_P(CutOff, LastFrameCompletedWithZeroBytes) {
    const Bytes whole = ReadVector(GetParam());
    const std::vector<FrameAt> frames = WalkFrames(whole);
    ASSERT_GT(frames.size(), 3u);
    const FrameAt &last = frames.back();
    const Output all = ReadBytes(whole);
    const int64_t spf = last.samples;
    TempDir dir;
    uint32_t seed = 0;
    // Cut inside the header, right behind it, inside the frame, one byte short.
    for (size_t keep : {size_t(2), size_t(4), size_t(10), last.bytes / 2, last.bytes - 1}) {
        SCOPED_TRACE("bytes of the last frame: " + std::to_string(keep));
        const Bytes cut(whole.begin(), whole.begin() + long(last.offset + keep));
        const bool header = keep >= 4;
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, cut, dir / "cut", ++seed);
            ASSERT_NE(o.reader, nullptr);
            const Output out = ReadAll(o.reader, seed);
            EXPECT_EQ(out.end, 0);
            EXPECT_EQ(out.frames, header ? all.frames : all.frames - spf);
            if (Seekable(feed)) {
                EXPECT_EQ(out.formats[0].length, out.frames);
            }
            // All frames before the last are untouched.
            const size_t before = size_t((all.frames - spf) * last.channels);
            EXPECT_TRUE(Slice(out.pcm, 0, before) == Slice(all.pcm, 0, before));
            if (header) {
                EXPECT_TRUE(out.pcm == DecoderOutput(cut, false));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, CutOff,
                         ::testing::Values("l1-fl4.bit", "l2-fl13.bit", "l3-hecommon.bit", "M2L3_noise.bit"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return TestName(info.param); });

} // namespace

// ---- Stray bytes between the frames of a stream ----

// Not audio: the samples are the stream's without them, and a seek to any
// sample after them gives what reading on from the start gives there (the
// frame behind stray bytes is found again as it was found before).
TEST(StrayBytes, NeverHeardAndSeekingStaysExact) {
    TempDir dir;
    for (const char *name : {"l1-fl4.bit", "l3-hecommon.bit", "M2L3_compl24.bit"}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadVector(name);
        const std::vector<FrameAt> frames = WalkFrames(stream);
        const Output bare = ReadBytes(stream);
        const int channels = bare.formats[0].channels;
        Bytes strayed;
        for (size_t i = 0; i < frames.size(); ++i) {
            strayed.insert(strayed.end(), stream.begin() + long(frames[i].offset),
                           stream.begin() + long(frames[i].offset + frames[i].bytes));
            if (i % 3 == 2)
                strayed.push_back(i % 2 ? 0x00 : 0xFF);
        }
        uint32_t seed = 0;
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, strayed, dir / "strayed", ++seed);
            ASSERT_NE(o.reader, nullptr);
            const Output out = ReadAll(o.reader, seed);
            EXPECT_TRUE(out.pcm == bare.pcm);
            if (Seekable(feed)) {
                EXPECT_EQ(out.formats[0].length, bare.frames);
            }
        }
        MpegAudioReader *r = MpegAudioReader_OpenMemory(strayed.data(), strayed.size(), nullptr);
        ASSERT_NE(r, nullptr);
        const int64_t spf = frames[0].samples;
        for (int64_t at = spf * int64_t(frames.size()) - 1; at >= 0; at -= spf - 1) {
            ASSERT_EQ(MpegAudioReader_Seek(r, at), 0) << at;
            Pcm pcm(size_t(700 * channels));
            const int64_t got = MpegAudioReader_Read(r, pcm.data(), 700);
            ASSERT_GT(got, 0) << at;
            pcm.resize(size_t(got * channels));
            EXPECT_TRUE(pcm == Slice(bare.pcm, size_t(at * channels), pcm.size())) << "after a seek to " << at;
        }
        MpegAudioReader_Close(r);
    }
}
