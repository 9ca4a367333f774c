// The Layer II decoder in the frame pipeline and behind the interface: check
// words, frames of other layers, memory, and joint-stereo streams.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/decode_context.h"
#include "api/memory.h"
#include "layer12/layer2_decoder.h"
#include "mpegaudio.h"
#include "stream/frame_header.h"
#include "test_support.h"

using namespace testing_support;

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Cuts a stream that starts on a frame into whole frames.
Frames SplitFrames(const std::vector<uint8_t> &stream) {
    Frames frames;
    size_t pos = 0;
    while (pos + 4 <= stream.size() && stream[pos] == 0xFF && (stream[pos + 1] & 0xF0) == 0xF0) {
        const int ID = (stream[pos + 1] >> 3) & 1;
        const int layer = 4 - ((stream[pos + 1] >> 1) & 3);
        const int bitrateIndex = stream[pos + 2] >> 4;
        const int sf = (stream[pos + 2] >> 2) & 3;
        const int padding = (stream[pos + 2] >> 1) & 1;
        const int32_t length = FrameLengthBytes(ID, layer, bitrateIndex, sf, padding, LayerSamplesPerFrame(ID, layer),
                                                LayerBitsPerSlot(layer));
        if (length <= 4 || pos + static_cast<size_t>(length) > stream.size())
            break;
        frames.emplace_back(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + length));
        pos += static_cast<size_t>(length);
    }
    return frames;
}

Frames FramesOf(const std::string &vector) {
    Frames f = SplitFrames(ReadVector(vector));
    EXPECT_GT(f.size(), 4u) << vector;
    return f;
}

std::vector<uint8_t> Join(const std::vector<const std::vector<uint8_t> *> &parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> *p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

struct Call {
    int32_t result = 0, consumed = -1, produced = -1;
    size_t readOffset = 0, writeOffset = 0;
};

// One MpegAudio_DecodeOne or MpegAudio_Decode call over the whole buffer;
// the PCM written is appended to pcm.
Call DecodeCall(MpegAudioHandle h, const std::vector<uint8_t> &in, bool one, std::vector<int16_t> *pcm = nullptr,
                size_t room = 1 << 20) {
    std::vector<uint8_t> out(room);
    const uint8_t *read = in.data();
    uint8_t *write = out.data();
    Call c;
    c.result = one ? MpegAudio_DecodeOne(h, &read, in.data() + in.size(), &c.consumed, &write, out.data() + out.size(),
                                         &c.produced)
                   : MpegAudio_Decode(h, &read, in.data() + in.size(), &c.consumed, &write, out.data() + out.size(),
                                      &c.produced);
    c.readOffset = static_cast<size_t>(read - in.data());
    c.writeOffset = static_cast<size_t>(write - out.data());
    if (pcm != nullptr) {
        const std::vector<int16_t> s = ToSamples(std::vector<uint8_t>(out.begin(), out.begin() + c.writeOffset));
        pcm->insert(pcm->end(), s.begin(), s.end());
    }
    return c;
}

// ---- Check words ----

struct Corruption {
    const char *what;
    size_t offset;
    uint8_t mask;
    bool caught;
};

TEST(Layer2Crc, ProtectedBitsAreCheckedAndAMismatchLatchesUntilReset) {
    const Frames frames = FramesOf("l2-fl10.bit"); // protected, stereo, table 1
    ASSERT_EQ(frames[0][1] & 1, 0);
    const Corruption cases[] = {
        {"check word, high byte", 4, 0x10, true},
        {"check word, low byte", 5, 0x01, true},
        {"allocation of subband 0", 6, 0x80, true},
        {"sample data near the frame's end", frames[0].size() - 3, 0x04, false},
    };
    for (const Corruption &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = Join({&frames[0], &frames[1], &frames[2]});
        bad[c.offset] ^= c.mask;
        MpegAudioHandle h = MpegAudio_DecodeInit();
        ASSERT_NE(h, nullptr);
        const Call first = DecodeCall(h, bad, true);
        if (!c.caught) {
            EXPECT_EQ(first.result, 1);
            EXPECT_EQ(first.produced, 4608);
            EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
            MpegAudio_DecodeTerm(h);
            continue;
        }
        EXPECT_EQ(first.result, 0);
        EXPECT_EQ(first.consumed, 0);
        EXPECT_EQ(first.produced, 0);
        EXPECT_EQ(first.readOffset, 0u);
        EXPECT_EQ(first.writeOffset, 0u);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), MPEGAUDIO_E_CRC);

        // Everything is refused, good frames too, until the host resets.
        const std::vector<uint8_t> good = Join({&frames[1], &frames[2], &frames[3]});
        EXPECT_EQ(DecodeCall(h, good, true).result, 0);
        const Call loop = DecodeCall(h, good, false);
        EXPECT_EQ(loop.result, 0);
        EXPECT_EQ(loop.consumed, 0);
        EXPECT_EQ(loop.produced, 0);
        const uint8_t *read = good.data();
        MpegAudioInfo info = {};
        EXPECT_EQ(MpegAudio_DecodeInfo(h, &read, good.data() + good.size(), &info, nullptr), 0);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), MPEGAUDIO_E_CRC);

        EXPECT_EQ(MpegAudio_DecodeReset(h), 1);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
        const Call after = DecodeCall(h, good, true);
        EXPECT_EQ(after.result, 1);
        EXPECT_EQ(after.consumed, static_cast<int32_t>(frames[1].size()));
        EXPECT_EQ(after.produced, 4608);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
        MpegAudio_DecodeTerm(h);
    }
}

// ---- Frames of other layers ----

TEST(Layer2OtherLayers, InsideTheDecodeLoopTheyAreConsumedWithoutOutput) {
    const Frames l2 = FramesOf("l2-fl13.bit");
    const Frames l1 = FramesOf("l1-fl4.bit");
    const Frames l3 = FramesOf("l3-compl.bit");
    const std::vector<uint8_t> mixed =
        Join({&l2[0], &l2[1], &l2[2], &l1[0], &l1[1], &l3[0], &l3[1], &l2[3], &l2[4]});
    const std::vector<uint8_t> plain = Join({&l2[0], &l2[1], &l2[2], &l2[3], &l2[4]});

    MpegAudioHandle h = MpegAudio_DecodeInit();
    std::vector<int16_t> mixedPcm;
    const Call c = DecodeCall(h, mixed, false, &mixedPcm);
    EXPECT_EQ(c.result, 9); // the foreign frames count as frames
    EXPECT_EQ(c.consumed, static_cast<int32_t>(mixed.size()));
    EXPECT_EQ(c.readOffset, mixed.size());
    EXPECT_EQ(c.produced, 5 * 4608);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
    MpegAudio_DecodeTerm(h);

    h = MpegAudio_DecodeInit();
    std::vector<int16_t> plainPcm;
    EXPECT_EQ(DecodeCall(h, plain, false, &plainPcm).result, 5);
    MpegAudio_DecodeTerm(h);
    EXPECT_TRUE(mixedPcm == plainPcm);
}

TEST(Layer2OtherLayers, ALockedContextStepsOverTheirHeaders) {
    const Frames l2 = FramesOf("l2-fl13.bit");
    const Frames l1 = FramesOf("l1-fl4.bit");
    const Frames l3 = FramesOf("l3-compl.bit");

    MpegAudioHandle h = MpegAudio_DecodeInit();
    std::vector<int16_t> pcm;
    ASSERT_EQ(DecodeCall(h, l2[0], true, &pcm).result, 1); // locks the context to Layer II

    const std::vector<uint8_t> afterL1 = Join({&l1[0], &l1[1], &l1[2], &l1[3], &l2[1], &l2[2], &l2[3]});
    const Call c = DecodeCall(h, afterL1, true, &pcm);
    EXPECT_EQ(c.result, 1);
    // Each foreign header is stepped over by its 4 bytes, uncounted; the rest
    // of the last foreign frame lies before the sync word the frame pipeline
    // finds, and is counted with the frame.
    EXPECT_EQ(c.consumed, static_cast<int32_t>(l1[3].size() - 4 + l2[1].size()));
    EXPECT_EQ(c.readOffset, 4 * l1[0].size() + l2[1].size());
    EXPECT_EQ(c.produced, 4608);

    const std::vector<uint8_t> afterL3 = Join({&l3[0], &l3[1], &l3[2], &l2[2]});
    const uint8_t *read = afterL3.data();
    MpegAudioInfo info = {};
    EXPECT_EQ(MpegAudio_DecodeInfo(h, &read, afterL3.data() + afterL3.size(), &info, nullptr), 1);
    EXPECT_EQ(info.layer, 2);
    EXPECT_EQ(info.output_bytes, 4608);
    EXPECT_EQ(static_cast<size_t>(read - afterL3.data()), 2 * l3[0].size() + 4); // just past the last foreign header
    EXPECT_EQ(DecodeCall(h, afterL3, true, &pcm).produced, 4608);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
    MpegAudio_DecodeTerm(h);

    // The same output as the Layer II frames alone.
    h = MpegAudio_DecodeInit();
    std::vector<int16_t> plainPcm;
    EXPECT_EQ(DecodeCall(h, Join({&l2[0], &l2[1], &l2[2]}), false, &plainPcm).result, 3);
    MpegAudio_DecodeTerm(h);
    EXPECT_TRUE(pcm == plainPcm);
}

// ---- Memory ----

TEST(Layer2Memory, NoAllocationPerFrameAcrossTableChanges) {
    ASSERT_TRUE(AllocHooks::Available());
    // Tables 1, 3, 0 and 4 in turn: fl10 stereo 192 at 32, fl13 mono 32 at 32,
    // fl12 stereo 192 at 48, test32 lower sampling frequency.
    std::vector<uint8_t> stream;
    int frameCount = 0;
    for (const char *name : {"l2-fl10.bit", "l2-fl13.bit", "l2-fl12.bit", "l2-test32.bit"}) {
        for (const std::vector<uint8_t> &f : FramesOf(name)) {
            stream.insert(stream.end(), f.begin(), f.end());
            ++frameCount;
        }
    }
    AllocHooks::ResetCounters();
    MpegAudioHandle h = MpegAudio_DecodeInit();
    ASSERT_EQ(DecodeCall(h, stream, true).result, 1);
    const int32_t afterFirst = AllocHooks::AllocationCount();

    std::vector<uint8_t> out(8 << 20);
    const uint8_t *read = stream.data();
    uint8_t *write = out.data();
    int32_t consumed = 0, produced = 0;
    const int32_t frames =
        MpegAudio_Decode(h, &read, stream.data() + stream.size(), &consumed, &write, out.data() + out.size(), &produced);
    EXPECT_EQ(frames, frameCount);
    EXPECT_EQ(produced, frameCount * 4608);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
    EXPECT_EQ(AllocHooks::AllocationCount(), afterFirst);
    MpegAudio_DecodeTerm(h);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

TEST(Layer2Memory, InitializeFailureIsNoMemoryAndLeaksNothing) {
    ASSERT_TRUE(AllocHooks::Available());
    for (int n = 1;; ++n) {
        AllocHooks::ResetCounters();
        AllocHooks::FailAt(n);
        bool done = false;
        {
            int32_t error = 0;
            CLayer2Decoder d(&error);
            const int32_t r = d.Initialize();
            AllocHooks::FailAt(0);
            if (r == 1) {
                done = true;
                EXPECT_EQ(error, 0);
                EXPECT_NE(d.m_synthesis.m_vStore, nullptr);
                // Only the synthesis history: the allocation tables are
                // constant and a frame's buffers live on the stack.
                EXPECT_EQ(AllocHooks::AllocationCount(), n - 1);
            } else {
                EXPECT_EQ(error, MPEGAUDIO_E_NOMEMORY) << "allocation " << n;
            }
        }
        EXPECT_EQ(AllocHooks::LiveBlocks(), 0) << "allocation " << n;
        if (done)
            break;
        ASSERT_LT(n, 50);
    }
}

TEST(Layer2Memory, LastBlockFailureThroughTheInterface) {
    ASSERT_TRUE(AllocHooks::Available());
    const Frames frames = FramesOf("l2-fl16.bit");
    const std::vector<uint8_t> in = Join({&frames[0], &frames[1], &frames[2]});

    // How many blocks a successful first call takes; the last one fails.
    MpegAudioHandle h = MpegAudio_DecodeInit();
    AllocHooks::ResetCounters();
    ASSERT_EQ(DecodeCall(h, in, true).result, 1);
    const int32_t blocks = AllocHooks::AllocationCount();
    MpegAudio_DecodeTerm(h);

    h = MpegAudio_DecodeInit();
    AllocHooks::ResetCounters();
    AllocHooks::FailAt(blocks);
    const Call failed = DecodeCall(h, in, true);
    AllocHooks::FailAt(0);
    EXPECT_EQ(failed.result, 0);
    EXPECT_EQ(failed.readOffset, 0u);
    EXPECT_EQ(reinterpret_cast<CDecodeContext *>(h)->m_error, MPEGAUDIO_E_NOMEMORY);
    EXPECT_EQ(reinterpret_cast<CDecodeContext *>(h)->m_pDecoder, nullptr);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0); // no decoder exists
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);

    const Call retry = DecodeCall(h, in, true);
    EXPECT_EQ(retry.result, 1);
    EXPECT_EQ(retry.produced, 4608);
    MpegAudio_DecodeTerm(h);
}

// ---- Joint stereo ----

// Power of one frequency in one channel of interleaved stereo PCM.
double TonePower(const std::vector<int16_t> &pcm, int ch, double hz, double rate) {
    const double w = 2.0 * std::acos(-1.0) * hz / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = static_cast<size_t>(ch); i < pcm.size(); i += 2) {
        const double s0 = pcm[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

struct JointStream {
    const char *name;
    double rate;
    int sblimit;
};

// Made with sox and twolame (encoder) from 0.5 s of a 440 Hz sine on the left,
// 1000 Hz on the right, and independent white noise on both:
//   sox -n -r 44100 -c 2 -b 16 a.wav synth 0.5 sine 440 sine 1000 gain -9
//   sox -n -r 44100 -c 2 -b 16 n.wav synth 0.5 whitenoise whitenoise gain -6
//   sox -m a.wav n.wav jsn.wav   (resampled with sox to 32 and 48 kHz for the others)
//   twolame --quiet -m j -p -b <kbps> <wav> <bit>
// Every frame is protected, so every check word tests the allocation fields
// read under the frame's bound.
TEST(Layer2JointStereo, EncodedStreamsDecodeWithEveryCheckWordRight) {
    const JointStream streams[] = {
        {"l2-joint-44k-192.bit", 44100, 30}, // table 1, bounds 4 to 16 frame by frame
        {"l2-joint-48k-64.bit", 48000, 8},   // table 2, bound 4
        {"l2-joint-32k-96.bit", 32000, 12},  // table 3, bound 8 in joint frames
    };
    for (const JointStream &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> stream = ReadVector(s.name);
        const Frames frames = SplitFrames(stream);
        ASSERT_GT(frames.size(), 10u);
        int joint = 0;
        for (const std::vector<uint8_t> &f : frames) {
            EXPECT_EQ(f[1] & 1, 0); // protected
            joint += (f[3] >> 6) == 1;
        }
        EXPECT_GT(joint, 0);

        const DecodeResult r = DecodeStream(stream, FeedPlan());
        EXPECT_EQ(r.fatalError, 0);
        EXPECT_EQ(r.frames, static_cast<int32_t>(frames.size()));
        EXPECT_EQ(r.pcm.size(), frames.size() * 2304);
        // Each tone stays in its own channel (both lie below every bound).
        const double l440 = TonePower(r.pcm, 0, 440, s.rate), l1000 = TonePower(r.pcm, 0, 1000, s.rate);
        const double r440 = TonePower(r.pcm, 1, 440, s.rate), r1000 = TonePower(r.pcm, 1, 1000, s.rate);
        EXPECT_GT(l440, 100 * l1000);
        EXPECT_GT(r1000, 100 * r440);
        EXPECT_GT(l440, 0.3 * r1000);
        EXPECT_GT(r1000, 0.3 * l440);
    }
}

} // namespace
