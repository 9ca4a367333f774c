// Allocation failures at every block the interface and the decoders of each
// layer allocate, the states they leave behind, and that decoding allocates
// nothing more.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/decode_context.h"
#include "api/memory.h"
#include "crafted_stream.h"
#include "mpegaudio.h"
#include "test_support.h"

using crafted::GuardedOutput;

namespace {

const int32_t kL1Output = 4 * 384;

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AllocHooks::Available());
        AllocHooks::ResetCounters();
        stream = testing_support::ReadVector("l1-fl1.bit");
        ASSERT_GT(stream.size(), 576u * 10);
    }
    void TearDown() override { AllocHooks::ResetCounters(); }

    CDecodeContext *Record(MpegAudioHandle h) { return reinterpret_cast<CDecodeContext *>(h); }

    // Decodes up to n frames from the start of the stream.
    int32_t DecodeFrames(MpegAudioHandle h, size_t n, std::vector<uint8_t> *pcm = nullptr) {
        const uint8_t *read = stream.data();
        GuardedOutput out(n * kL1Output);
        uint8_t *write = out.begin();
        int32_t consumed = -9, produced = -9;
        const int32_t r = MpegAudio_Decode(h, &read, stream.data() + stream.size(), &consumed, &write, out.end(), &produced);
        if (pcm != nullptr)
            pcm->assign(out.begin(), write);
        return r;
    }

    // Allocations made by the first decoding call of a new context.
    int32_t DecoderAllocations() {
        MpegAudioHandle h = MpegAudio_DecodeInit();
        const int32_t before = AllocHooks::AllocationCount();
        EXPECT_EQ(DecodeFrames(h, 1), 1);
        const int32_t n = AllocHooks::AllocationCount() - before;
        MpegAudio_DecodeTerm(h);
        return n;
    }

    std::vector<uint8_t> stream;
};

TEST_F(Memory, InitReturnsNullWhenItsRecordFails) {
    AllocHooks::FailAt(1);
    EXPECT_EQ(MpegAudio_DecodeInit(), nullptr);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(MpegAudio_DecodeTerm(h), 1);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

TEST_F(Memory, DecoderObjectFailureLeavesTheContextUnlocked) {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    AllocHooks::FailAt(1);
    EXPECT_EQ(DecodeFrames(h, 3), 0);
    EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY);
    EXPECT_EQ(Record(h)->m_layer, 0);
    EXPECT_EQ(Record(h)->m_pDecoder, nullptr);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0); // no decoder, nothing reported
    EXPECT_EQ(AllocHooks::LiveBlocks(), 1);
    // Reset without a decoder changes nothing.
    EXPECT_EQ(MpegAudio_DecodeReset(h), 1);
    EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY);
    // The next call creates it.
    EXPECT_EQ(DecodeFrames(h, 3), 3);
    EXPECT_EQ(Record(h)->m_error, 0);
    EXPECT_EQ(Record(h)->m_layer, 1);
    MpegAudio_DecodeTerm(h);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

TEST_F(Memory, InitializeFailureLocksTheContextWithoutDecoder) {
    std::vector<uint8_t> expected;
    {
        MpegAudioHandle h = MpegAudio_DecodeInit();
        ASSERT_EQ(DecodeFrames(h, 4, &expected), 4);
        MpegAudio_DecodeTerm(h);
    }
    const int32_t n = DecoderAllocations();
    ASSERT_GE(n, 2); // the object, then what Initialize allocates
    RecordProperty("decoder_allocations", n);
    for (int32_t k = 2; k <= n; ++k) {
        AllocHooks::ResetCounters();
        MpegAudioHandle h = MpegAudio_DecodeInit();
        AllocHooks::FailAt(k);
        EXPECT_EQ(DecodeFrames(h, 4), 0) << "allocation " << k;
        EXPECT_EQ(Record(h)->m_layer, 1) << k;
        EXPECT_EQ(Record(h)->m_pDecoder, nullptr) << k;
        EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY) << k;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0) << k;
        EXPECT_EQ(AllocHooks::LiveBlocks(), 1) << k; // what was obtained is released
        EXPECT_EQ(MpegAudio_DecodeReset(h), 1);
        EXPECT_EQ(Record(h)->m_layer, 1) << k;
        EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY) << k;

        // The next call retries, and decodes as a new context would.
        std::vector<uint8_t> pcm;
        EXPECT_EQ(DecodeFrames(h, 4, &pcm), 4) << k;
        EXPECT_EQ(pcm, expected) << k;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
        MpegAudio_DecodeTerm(h);
        EXPECT_EQ(AllocHooks::LiveBlocks(), 0) << k;
    }
}

// Every block the first call of a Layer II or Layer III context takes (the
// tables are constant, so only state remains) failing in turn: a block of the
// decoder's creation leaves the context without decoder and reports
// NOMEMORY; a block the decoder takes later (the Layer III overlap) costs no
// frame. Either way the next call decodes as a new context would.
TEST_F(Memory, EveryBlockOfLayerTwoAndThreeFailsCleanly) {
    for (const char *name : {"l2-fl10.bit", "l3-compl.bit", "M2L3_compl24.bit"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> s = testing_support::ReadVector(name);
        const size_t room = 4 * 1152 * 4;
        auto decode = [&](MpegAudioHandle h, std::vector<uint8_t> *pcm) {
            const uint8_t *read = s.data();
            GuardedOutput out(room);
            uint8_t *write = out.begin();
            int32_t consumed = 0, produced = 0;
            const int32_t r = MpegAudio_Decode(h, &read, s.data() + s.size(), &consumed, &write, out.end(), &produced);
            pcm->assign(out.begin(), write);
            return r;
        };
        std::vector<uint8_t> expected;
        AllocHooks::ResetCounters();
        MpegAudioHandle h = MpegAudio_DecodeInit();
        const int32_t frames = decode(h, &expected);
        ASSERT_GT(frames, 0);
        const int32_t n = AllocHooks::AllocationCount() - 1;
        MpegAudio_DecodeTerm(h);
        ASSERT_GE(n, 2);
        for (int32_t k = 1; k <= n; ++k) {
            AllocHooks::ResetCounters();
            h = MpegAudio_DecodeInit();
            AllocHooks::FailAt(k);
            std::vector<uint8_t> pcm;
            const int32_t r = decode(h, &pcm);
            AllocHooks::FailAt(0);
            if (Record(h)->m_pDecoder == nullptr) {
                EXPECT_EQ(r, 0) << k;
                EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY) << k;
                EXPECT_EQ(AllocHooks::LiveBlocks(), 1) << k;
            } else {
                EXPECT_EQ(r, frames) << k;
                EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0) << k;
            }
            MpegAudio_DecodeTerm(h);
            EXPECT_EQ(AllocHooks::LiveBlocks(), 0) << k;

            h = MpegAudio_DecodeInit();
            AllocHooks::FailAt(k);
            decode(h, &pcm);
            AllocHooks::FailAt(0);
            MpegAudio_DecodeReset(h);
            EXPECT_EQ(decode(h, &pcm), frames) << k;
            EXPECT_EQ(pcm, expected) << k;
            MpegAudio_DecodeTerm(h);
        }
    }
}

TEST_F(Memory, LockedWithoutDecoderStillStepsOverOtherLayers) {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    AllocHooks::FailFrom(2); // every allocation of Initialize fails
    EXPECT_EQ(DecodeFrames(h, 1), 0);
    EXPECT_EQ(DecodeFrames(h, 1), 0); // still failing: still no decoder
    EXPECT_EQ(Record(h)->m_layer, 1);
    EXPECT_EQ(Record(h)->m_error, MPEGAUDIO_E_NOMEMORY);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 1);
    AllocHooks::FailFrom(0);

    std::vector<uint8_t> in = crafted::Frame(crafted::Header().Layer(2).Bitrate(8).Rate(0).Mode(0), 417);
    crafted::Append(in, std::vector<uint8_t>(stream.begin(), stream.begin() + 576));
    const uint8_t *read = in.data();
    MpegAudioInfo info = {};
    EXPECT_EQ(MpegAudio_DecodeInfo(h, &read, in.data() + in.size(), &info, nullptr), 1);
    EXPECT_EQ(read, in.data() + 4);
    EXPECT_EQ(info.layer, 1);
    EXPECT_NE(Record(h)->m_pDecoder, nullptr);
    EXPECT_EQ(Record(h)->m_error, 0);
    MpegAudio_DecodeTerm(h);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

TEST_F(Memory, DecodingAllocatesNothingOnceTheDecoderExists) {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    ASSERT_EQ(DecodeFrames(h, 1), 1);
    const int32_t count = AllocHooks::AllocationCount();
    const int32_t live = AllocHooks::LiveBlocks();

    // The rest of the stream through every stream-reading call, then the
    // other protected and unprotected vectors on the same context.
    for (const char *name : {"l1-fl1", "l1-fl4", "l1-fl7", "l1-fl8"}) {
        const std::vector<uint8_t> s = testing_support::ReadVector(std::string(name) + ".bit");
        const uint8_t *read = s.data();
        const uint8_t *end = s.data() + s.size();
        GuardedOutput out(4 * kL1Output);
        int32_t frames = 0;
        for (int call = 0;; ++call) {
            uint8_t *write = out.begin();
            int32_t consumed = 0, produced = 0, skipped = 0;
            MpegAudioInfo info;
            MpegAudio_DecodeInfo(h, &read, end, &info, nullptr);
            MpegAudio_DecodeSkip(h, &read, end, &skipped);
            const int32_t r = call % 2 ? MpegAudio_DecodeOne(h, &read, end, &consumed, &write, out.end(), &produced)
                                       : MpegAudio_Decode(h, &read, end, &consumed, &write, out.end(), &produced);
            if (r <= 0)
                break;
            frames += r;
        }
        EXPECT_GT(frames, 40) << name;
    }
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
    EXPECT_EQ(AllocHooks::AllocationCount(), count);
    EXPECT_EQ(AllocHooks::LiveBlocks(), live);
    MpegAudio_DecodeTerm(h);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

TEST_F(Memory, ResetAndTermFreeEverything) {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_EQ(AllocHooks::LiveBlocks(), 1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(DecodeFrames(h, 2), 2);
        EXPECT_GT(AllocHooks::LiveBlocks(), 1);
        EXPECT_EQ(MpegAudio_DecodeReset(h), 1);
        EXPECT_EQ(AllocHooks::LiveBlocks(), 1);
    }
    ASSERT_EQ(DecodeFrames(h, 2), 2);
    EXPECT_EQ(MpegAudio_DecodeTerm(h), 1);
    EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
}

} // namespace
