// The Layer III decoder class: lifetime and allocation rules, latched
// errors, frames without main data and the frame kinds the pipeline must
// survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/decode_context.h"
#include "api/memory.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"
#include "crafted_stream.h"
#include "huffman_codebook.h"
#include "test_support.h"

using namespace testing_support;

namespace {

using crafted::BitWriter;

// Describes one test frame; the defaults give a 44.1 kHz MPEG-1 single-channel frame of 417 bytes
// whose granules carry no bits. The two override fields replace only what is written into the
// header. The frame's size still comes from bitrateIndex and sf, so an invalid header value never
// reaches the table lookups.
struct FrameSpec {
    int ID = 1;
    int bitrateIndex = 9; // 128 kbit/s (MPEG-1), 80 (LSF)
    int sf = 0;
    int mode = 3;
    int protectedFrame = 0;
    int checkWord = 0;
    int bitrateOverride = -1; // raw bit-rate field, e.g. 0 or 15
    int sfOverride = -1;
    int mainDataBegin = 0;
    int part2_3_length = 0;
    int switching = 0, blockType = 0;
    int globalGain = 140;
    uint8_t mainDataFill = 0;
    int frameBytes = 0; // 0: the length of the bit rate
};

// Works out the unpadded frame length in bytes, rounded down. The factor is 144 for MPEG-1 and 72
// for LSF, because an LSF frame covers half as many samples. With the default fields, 144 * 128000
// / 44100 gives 417; with ID 0 it is 72 * 80000 / 22050, giving 261. An sf of 3 would index past
// the rate table, so a reserved rate has to go through sfOverride.
int FrameLength(const FrameSpec &s) {
    static const int kBr[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                   {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    return (s.ID == 1 ? 144 : 72) * kBr[s.ID][s.bitrateIndex] * 1000 / kRate[s.ID][s.sf];
}

// One Layer III frame: header, check word, side information of all-zero
// granules except the fields given, main data filled with one byte value.
std::vector<uint8_t> MakeFrame(const FrameSpec &s) {
    BitWriter w;
    w.Put(0xFFF, 12);
    w.Put(s.ID, 1);
    w.Put(1, 2);
    // The protection bit is inverted: 0 announces the 16-bit check word that follows the header, 1
    // means there is none.
    w.Put(s.protectedFrame ? 0 : 1, 1);
    w.Put(s.bitrateOverride >= 0 ? s.bitrateOverride : s.bitrateIndex, 4);
    w.Put(s.sfOverride >= 0 ? s.sfOverride : s.sf, 2);
    // Padding and private bit stay zero, which is why the length needs no extra byte for padding.
    w.Put(0, 2);
    w.Put(s.mode, 2);
    w.Put(0, 6);
    if (s.protectedFrame)
        w.Put(s.checkWord, 16);
    const int channels = s.mode == 3 ? 1 : 2;
    const bool lsf = s.ID == 0;
    // The side information changes width with version and channel count, and each field has to
    // keep its exact size or every later one shifts. MPEG-1 takes 17 bytes for one channel and 32
    // for two, LSF takes 9 and 17. As a check for single-channel MPEG-1: 9 + 5 + 4 bits, then two
    // granules of 59 bits, make 136 bits.
    w.Put(s.mainDataBegin, lsf ? 8 : 9);
    w.Put(0, lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
    // Scale factor sharing between granules exists only in MPEG-1, as an LSF frame has a single
    // granule.
    if (!lsf)
        w.Put(0, 4 * channels);
    for (int g = 0; g < (lsf ? 1 : 2); ++g) {
        for (int c = 0; c < channels; ++c) {
            w.Put(s.part2_3_length, 12);
            w.Put(0, 9);
            w.Put(s.globalGain, 8);
            w.Put(0, lsf ? 9 : 4);
            // Both branches write 22 bits after the flag, so window switching does not change the
            // size of the side information. Switching with block type 0 is a reserved combination,
            // which the error tests use on purpose.
            w.Put(s.switching, 1);
            if (s.switching) {
                w.Put(s.blockType, 2);
                w.Put(0, 1 + 10 + 9);
            } else {
                w.Put(0, 15 + 7);
            }
            w.Put(0, lsf ? 2 : 3);
        }
    }
    std::vector<uint8_t> bytes = w.Bytes();
    const int length = s.frameBytes > 0 ? s.frameBytes : FrameLength(s);
    // Everything after the side information becomes main data of the fill value. A frameBytes
    // value shorter than the bytes already written would cut the frame off instead of extending
    // it.
    bytes.resize(static_cast<size_t>(length), s.mainDataFill);
    return bytes;
}

// Puts n identical frames back to back, so a test can see what a second call does after the first
// frame has latched an error.
std::vector<uint8_t> Repeat(const FrameSpec &s, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> f = MakeFrame(s);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Bundles a decoder with its error cell and output buffer. The error cell is declared before the
// decoder because members are constructed in that order and the decoder is given its address. For
// the same reason a copy of this struct would hold a decoder that still refers to the original's
// cell. The buffer has room for four full MPEG-1 frames of 4608 bytes.
struct Decoder {
    int32_t error = 0;
    CLayer3Decoder d{&error};
    std::vector<uint8_t> out = std::vector<uint8_t>(4 * 1152 * 4);

    // Decodes one frame at *pRead; returns DecodeFrame's result.
    int32_t Frame(const uint8_t **pRead, const uint8_t *end, int32_t *consumed, int32_t *produced) {
        // The write position starts at the front of the buffer on each call, so one frame's PCM
        // replaces that of the frame before it.
        uint8_t *write = out.data();
        return d.DecodeFrame(pRead, end, consumed, &write, out.data() + out.size(), produced);
    }
};

// The frames are single-channel, yet the expected size counts two 16-bit channels: 1152 * 4 = 4608
// bytes for MPEG-1 and 576 * 4 = 2304 for LSF. Asking for the size also parses the header, which
// the layer check afterwards depends on.
TEST(Layer3Decoder, SamplesPerFrameFollowTheVersion) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    for (int ID : {1, 0}) {
        FrameSpec s;
        s.ID = ID;
        const std::vector<uint8_t> f = MakeFrame(s);
        const uint8_t *p = f.data();
        EXPECT_EQ(t.d.GetOutputBytes(&p, p + f.size()), ID == 1 ? 4608 : 2304);
        EXPECT_EQ(t.d.IsSupportedLayer(), 1);
    }
    // Changes the parsed header directly; the frames built here carry layer field 1, the header
    // code for Layer III.
    t.d.m_header.layer = 2;
    EXPECT_EQ(t.d.IsSupportedLayer(), 0);
}

TEST(Layer3Decoder, SilentFramesDecodeAndAProtectedFrameIsNotChecked) {
    for (int ID : {1, 0}) {
        Decoder t;
        ASSERT_EQ(t.d.Initialize(), 1);
        FrameSpec s;
        s.ID = ID;
        s.protectedFrame = 1;
        // The wrong check word must cause neither an error nor a skipped frame, and its two bytes
        // must still be stepped over before the side information is read.
        s.checkWord = 0x1234; // not the CRC of anything
        const std::vector<uint8_t> f = MakeFrame(s);
        const uint8_t *p = f.data();
        int32_t consumed = 0, produced = 0;
        EXPECT_EQ(t.Frame(&p, p + f.size(), &consumed, &produced), 1);
        EXPECT_EQ(consumed, static_cast<int32_t>(f.size()));
        EXPECT_EQ(produced, ID == 1 ? 4608 : 2304);
        EXPECT_EQ(t.error, 0);
        for (int32_t i = 0; i < produced; ++i)
            ASSERT_EQ(t.out[static_cast<size_t>(i)], 0) << "byte " << i;
    }
}

TEST(Layer3Decoder, FrameReachingBeforeTheStreamYieldsNoPcm) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    s.mainDataBegin = 100;
    const std::vector<uint8_t> f = MakeFrame(s);
    const uint8_t *p = f.data();
    // Starting at -1 proves that the decoder itself stores the zero when a frame gives no PCM.
    int32_t consumed = 0, produced = -1;
    EXPECT_EQ(t.Frame(&p, p + f.size(), &consumed, &produced), 1);
    EXPECT_EQ(consumed, static_cast<int32_t>(f.size()));
    EXPECT_EQ(produced, 0);
    // Although nothing was decoded, the frame's main data is kept for its successors: 417 bytes
    // less 17 of side information and 4 of header leaves 396. That covers the 100 bytes the next
    // frame reaches back for.
    EXPECT_EQ(t.d.m_storedBytes, 417 - 17 - 4);
    // The next frame finds its 100 bytes in the first one's main data.
    const uint8_t *q = f.data();
    EXPECT_EQ(t.Frame(&q, q + f.size(), &consumed, &produced), 1);
    EXPECT_EQ(produced, 4608);
    EXPECT_EQ(t.error, 0);
}

// An error found inside a frame does not cut that frame short: the call still returns 1 with all
// 2304 bytes. Only the following call sees the latched code, and it returns 0 without consuming
// input.
TEST(Layer3Decoder, BlockTypeErrorFinishesTheFrameAndStopsTheContext) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    s.ID = 0;
    s.switching = 1;
    s.blockType = 0;
    const std::vector<uint8_t> stream = Repeat(s, 2);
    const uint8_t *p = stream.data();
    const uint8_t *end = p + stream.size();
    int32_t consumed = 0, produced = 0;
    EXPECT_EQ(t.Frame(&p, end, &consumed, &produced), 1);
    EXPECT_EQ(produced, 2304);
    EXPECT_EQ(t.error, MPEGAUDIO_E_BLOCKTYPE);
    EXPECT_EQ(t.Frame(&p, end, &consumed, &produced), 0);
    EXPECT_EQ(consumed, 0);
}

TEST(Layer3Decoder, ReservoirOverrunFinishesTheFrameAndStopsTheContext) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    // The frame is single-channel, so it has two granules. Its 417 bytes leave 396 for main data,
    // which is 3168 bits, so the first granule's claim alone is already more than there is.
    s.part2_3_length = 4095; // four granules of 4095 bits from 381 bytes
    const std::vector<uint8_t> stream = Repeat(s, 2);
    const uint8_t *p = stream.data();
    const uint8_t *end = p + stream.size();
    int32_t consumed = 0, produced = 0;
    EXPECT_EQ(t.Frame(&p, end, &consumed, &produced), 1);
    EXPECT_EQ(produced, 4608);
    EXPECT_EQ(t.error, MPEGAUDIO_E_RESERVOIR);
    EXPECT_EQ(t.Frame(&p, end, &consumed, &produced), 0);
}

// Combines both faults in one frame: the reserved block type in the side information, and a
// granule claiming 4095 bits where the 261-byte frame holds 248 bytes, or 1984 bits. The code left
// at the end must be the reservoir one, so the first error does not stay in place.
TEST(Layer3Decoder, ReservoirErrorOverwritesALatchedCode) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    s.ID = 0;
    s.switching = 1;
    s.blockType = 0;
    s.part2_3_length = 4095;
    const std::vector<uint8_t> f = MakeFrame(s);
    const uint8_t *p = f.data();
    int32_t consumed = 0, produced = 0;
    EXPECT_EQ(t.Frame(&p, p + f.size(), &consumed, &produced), 1);
    EXPECT_EQ(t.error, MPEGAUDIO_E_RESERVOIR);
}

// The two field values are raw header codes. The result and consumed members are what DecodeFrame
// must return and report, and bodyRuns tells whether the side information is expected to have been
// processed.
struct OddFrameCase {
    const char *name;
    int bitrateField, sfField;
    int frameBytes;
    int32_t result, consumed;
    bool bodyRuns;
};

class Layer3OddFrames : public ::testing::TestWithParam<OddFrameCase> {};

// Frames without a usable length never make the reservoir read beyond the
// frame's bytes; a reserved sampling frequency never reaches the body; a
// free-format frame alone has no length yet (its successor is not there)
// and waits.
TEST_P(Layer3OddFrames, StayWithinTheInput) {
    const OddFrameCase c = GetParam();
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    s.mode = 0;
    s.bitrateOverride = c.bitrateField;
    s.sfOverride = c.sfField;
    // The input is 36 bytes: 4 of header and 32 of two-channel side information, with no main data
    // at all. Any read past the side information would therefore leave the vector.
    s.frameBytes = c.frameBytes;
    s.mainDataFill = 0x5A;
    const std::vector<uint8_t> f = MakeFrame(s);
    // Exactly the frame's bytes: anything beyond would be outside the input.
    std::vector<uint8_t> input(f.begin(), f.end());
    const uint8_t *p = input.data();
    int32_t consumed = 0, produced = 0;
    EXPECT_EQ(t.Frame(&p, p + input.size(), &consumed, &produced), c.result);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_LE(t.d.m_reader.m_byteIndex, static_cast<int32_t>(input.size()));
    EXPECT_EQ(t.d.m_reservoir.m_writeCount, 0u) << "a negative main-data length appends nothing";
    // When the body runs on a frame of length 0, the main-data size comes to 0 - 4 - 32 = -36, and
    // the stored count takes that value. When the body does not run, the count stays at its
    // initial 0.
    EXPECT_EQ(t.d.m_storedBytes, c.bodyRuns ? -36 : 0);
}

// The free-format case returns 0 and consumes nothing, so the caller can come back with more
// input. The other two return 1 and consume just the 4 header bytes, and they differ in whether
// the body was entered.
INSTANTIATE_TEST_SUITE_P(Cases, Layer3OddFrames,
                         ::testing::Values(OddFrameCase{"FreeFormatAlone", 0, 0, 36, 0, 0, false},
                                           OddFrameCase{"BitrateIndex15", 15, 0, 36, 1, 4, true},
                                           OddFrameCase{"ReservedRate", 9, 3, 36, 1, 4, false}),
                         [](const ::testing::TestParamInfo<OddFrameCase> &info) { return info.param.name; });

// Frames 0 to 4 of a stereo compliance stream, then silent frames of the
// given modes; returns the PCM of the last frame.
std::vector<int16_t> LastFrameAfter(const std::vector<int> &silentModes) {
    const std::vector<uint8_t> music = ReadVector("l3-hecommon.bit");
    std::vector<uint8_t> stream;
    size_t end = 0;
    for (int f = 0; f < 5; ++f) {
        // The stream is cut at frame borders by walking its headers: 417 bytes each, plus one when
        // the padding bit, bit 1 of the third header byte, is set. This holds only for a 128
        // kbit/s stream at 44.1 kHz.
        const int padding = (music[end + 2] >> 1) & 1;
        end += 417 + static_cast<size_t>(padding);
    }
    stream.assign(music.begin(), music.begin() + static_cast<long>(end));
    for (int mode : silentModes) {
        FrameSpec s;
        s.mode = mode;
        const std::vector<uint8_t> f = MakeFrame(s);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Decoder t;
    EXPECT_EQ(t.d.Initialize(), 1);
    const uint8_t *p = stream.data();
    const uint8_t *e = p + stream.size();
    int32_t consumed = 0, produced = 0;
    int frames = 0;
    // The loop ends when the decoder returns 0, which is also what a latched error would cause.
    // The frame count and the error check after it tell the two apart.
    while (t.Frame(&p, e, &consumed, &produced) == 1) {
        EXPECT_EQ(produced, 4608);
        ++frames;
    }
    EXPECT_EQ(frames, 5 + static_cast<int>(silentModes.size()));
    EXPECT_EQ(t.error, 0);
    std::vector<int16_t> pcm(2 * 1152);
    // The buffer is refilled from its start for each frame, so after the loop it holds the last
    // one: 1152 left and right pairs, 4608 bytes.
    std::memcpy(pcm.data(), t.out.data(), 4608);
    return pcm;
}

// Samples alternate left and right, so ch 0 or 1 picks the start and a step of two stays in that
// channel. Widening to int first keeps the absolute value of -32768 representable.
int Peak(const std::vector<int16_t> &pcm, int ch) {
    int peak = 0;
    for (size_t i = static_cast<size_t>(ch); i < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    return peak;
}

TEST(Layer3Decoder, RightChannelReturningAfterSingleChannelFramesStartsFromSilence) {
    // Straight after music, a silent stereo frame still carries the tail of
    // both channels' overlap and synthesis history.
    const std::vector<int16_t> direct = LastFrameAfter({0});
    EXPECT_GT(Peak(direct, 1), 0);
    // After single-channel frames the left channel has run out, and the right
    // channel must not bring back its tail from before them.
    const std::vector<int16_t> afterMono = LastFrameAfter({3, 3, 0});
    EXPECT_EQ(Peak(afterMono, 0), 0);
    EXPECT_EQ(Peak(afterMono, 1), 0);
}

TEST(Layer3Decoder, NoRoomForAGranuleLatchesTheOutputError) {
    Decoder t;
    ASSERT_EQ(t.d.Initialize(), 1);
    FrameSpec s;
    const std::vector<uint8_t> f = MakeFrame(s);
    const uint8_t *p = f.data();
    // Repeats by hand the steps that lead up to the frame body, so that the body can be called
    // with an output limit of the test's choosing. The reader must be attached and the header
    // parsed before the side information can be read.
    t.d.m_reader.Attach(&p, p + f.size());
    t.d.m_reader.FindSync(0xFFF, 12);
    t.d.m_reader.ParseHeader(t.d.m_pHeader);
    t.d.m_channels = 1;
    uint8_t *write = t.out.data();
    // Room for one granule only: the second one is refused.
    EXPECT_EQ(t.d.DecodeFrameBody(&p, p + f.size(), &write, write + 4 * 576 + 3), 0);
    EXPECT_EQ(t.error, MPEGAUDIO_E_OUTPUT);
    EXPECT_EQ(t.d.m_outputCount, 576);
}

TEST(Layer3Decoder, ResetStartsOverAsANewDecoder) {
    const std::vector<uint8_t> stream = ReadVector("l3-hecommon.bit");
    int32_t error = 0;
    CLayer3Decoder fresh(&error);
    ASSERT_EQ(fresh.Initialize(), 1);
    size_t position = 0;
    std::vector<uint8_t> out(4608);
    // Decodes n frames from the beginning of the stream on every call and returns their PCM, so
    // the fresh and the reset decoder get identical input. It requires each of the n calls to
    // succeed.
    auto frames = [&](CLayer3Decoder &d, int n) {
        std::vector<uint8_t> pcm;
        const uint8_t *p = stream.data();
        const uint8_t *end = p + stream.size();
        for (int i = 0; i < n; ++i) {
            uint8_t *write = out.data();
            int32_t consumed = 0, produced = 0;
            EXPECT_EQ(d.DecodeFrame(&p, end, &consumed, &write, out.data() + out.size(), &produced), 1);
            pcm.insert(pcm.end(), out.begin(), out.begin() + produced);
        }
        position = static_cast<size_t>(p - stream.data());
        return pcm;
    };
    const std::vector<uint8_t> expected = frames(fresh, 6);
    int32_t error2 = 0;
    CLayer3Decoder used(&error2);
    ASSERT_EQ(used.Initialize(), 1);
    frames(used, 9); // reservoir, overlap and synthesis history all in use
    EXPECT_GT(position, 0u);
    // After nine frames the decoder holds state that would change the first frames of a new run.
    // Equal PCM for six frames afterwards shows that none of it survives the reset.
    EXPECT_EQ(used.Reset(), 1);
    EXPECT_EQ(used.m_storedBytes, 0);
    EXPECT_EQ(frames(used, 6), expected);
    EXPECT_EQ(error2, 0);
}

// ---- Allocation ----

TEST(Layer3Allocation, InitializeFailureIsNoMemoryAndLeaksNothing) {
    ASSERT_TRUE(AllocHooks::Available());
    // Fails the first allocation, then the second, and so on until Initialize gets through. If it
    // needed three, n = 1 to 3 would fail and n = 4 would succeed, so the final n is one more than
    // the number of allocations. The limit of 50 ends the loop should it never succeed.
    for (int n = 1;; ++n) {
        AllocHooks::ResetCounters();
        AllocHooks::FailAt(n);
        bool done = false;
        {
            int32_t error = 0;
            CLayer3Decoder d(&error);
            const int32_t r = d.Initialize();
            if (r == 1) {
                done = true;
                EXPECT_EQ(error, 0);
            } else {
                EXPECT_EQ(error, MPEGAUDIO_E_NOMEMORY) << "allocation " << n;
            }
        }
        // The decoder has left its scope by now, so its destructor has run and every block still
        // alive is a leak. Injection is switched off before the check.
        AllocHooks::FailAt(0);
        EXPECT_EQ(AllocHooks::LiveBlocks(), 0) << "allocation " << n;
        if (done) {
            EXPECT_GT(n, 2); // the base buffers and the two blocks here
            break;
        }
        ASSERT_LT(n, 50);
    }
}

TEST(Layer3Allocation, InitializeFailureThroughTheInterface) {
    const std::vector<uint8_t> stream = ReadVector("l3-si.bit");
    ASSERT_FALSE(stream.empty());
    MpegAudioHandle h = MpegAudio_DecodeInit();
    ASSERT_NE(h, nullptr);
    AllocHooks::ResetCounters();
    AllocHooks::FailFrom(2); // the decoder object itself succeeds
    const uint8_t *read = stream.data();
    std::vector<uint8_t> out(4608);
    uint8_t *write = out.data();
    int32_t consumed = 0, produced = 0;
    EXPECT_EQ(MpegAudio_Decode(h, &read, read + stream.size(), &consumed, &write, out.data() + out.size(), &produced),
              0);
    AllocHooks::FailFrom(0);
    // The out-of-memory code is kept in the context, while the public call reports 0, so the test
    // has to look into the context behind the handle.
    EXPECT_EQ(reinterpret_cast<CDecodeContext *>(h)->m_error, MPEGAUDIO_E_NOMEMORY);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0) << "no decoder exists";
    // The next call creates the decoder again and decodes.
    write = out.data();
    EXPECT_EQ(MpegAudio_Decode(h, &read, read + stream.size(), &consumed, &write, out.data() + out.size(), &produced),
              1);
    MpegAudio_DecodeTerm(h);
}

// Decodes a compliance stream through a decoder object frame by frame.
struct StreamRun {
    int frames = 0, framesWithOutput = 0;
    std::vector<int16_t> pcm;
};

// Decodes until maxFrames is reached or the decoder returns 0, for end of input and error alike,
// so callers check the error cell themselves. A frame without PCM counts in frames but not in
// framesWithOutput. When position is given, decoding starts there and the place reached is stored
// back, which lets a second call continue with the same decoder.
StreamRun RunStream(CLayer3Decoder &d, const std::vector<uint8_t> &stream, int maxFrames = 1 << 30,
                    size_t *position = nullptr) {
    StreamRun run;
    std::vector<uint8_t> out(4608);
    const uint8_t *p = stream.data() + (position != nullptr ? *position : 0);
    const uint8_t *end = stream.data() + stream.size();
    while (run.frames < maxFrames) {
        uint8_t *write = out.data();
        int32_t consumed = 0, produced = 0;
        if (d.DecodeFrame(&p, end, &consumed, &write, out.data() + out.size(), &produced) == 0)
            break;
        ++run.frames;
        if (produced > 0)
            ++run.framesWithOutput;
        const size_t base = run.pcm.size();
        run.pcm.resize(base + static_cast<size_t>(produced) / 2);
        std::memcpy(run.pcm.data() + base, out.data(), static_cast<size_t>(produced));
    }
    if (position != nullptr)
        *position = static_cast<size_t>(p - stream.data());
    return run;
}

TEST(Layer3Allocation, NoAllocationPerFrameOnceTheTablesExist) {
    for (const char *name : {"l3-hecommon", "M2L3_noise"}) {
        const std::vector<uint8_t> stream = ReadVector(std::string(name) + ".bit");
        int32_t error = 0;
        CLayer3Decoder d(&error);
        ASSERT_EQ(d.Initialize(), 1);
        size_t position = 0;
        // Five warm-up frames bring the overlap buffer into being. The counter is cleared only
        // after that, and the second run goes on from the same position, so the zero covers steady
        // decoding alone.
        RunStream(d, stream, 5, &position);
        ASSERT_NE(d.m_pOverlap, nullptr);
        AllocHooks::ResetCounters();
        const StreamRun run = RunStream(d, stream, 1 << 30, &position);
        EXPECT_GT(run.frames, 20);
        // RunStream grows vectors of its own during this run, so the expected zero relies on the
        // hooks not counting them.
        EXPECT_EQ(AllocHooks::AllocationCount(), 0) << name;
        EXPECT_EQ(error, 0);
    }
}

// A failed lazy allocation costs no error and no output: the stage gives up
// for that granule and the next granule tries again.
TEST(Layer3Allocation, LazyTableFailureKeepsDecodingAndRetries) {
    const std::vector<uint8_t> stream = ReadVector("l3-hecommon.bit");
    int lazy = 0;
    {
        int32_t error = 0;
        CLayer3Decoder d(&error);
        ASSERT_EQ(d.Initialize(), 1);
        AllocHooks::ResetCounters();
        // A first run without failures counts the allocations made after Initialize. The loop
        // below then fails each of them in turn, with a new decoder every time.
        RunStream(d, stream, 4);
        lazy = AllocHooks::AllocationCount();
    }
    ASSERT_GE(lazy, 1); // the overlap; the Huffman and power tables are constant
    for (int n = 1; n <= lazy; ++n) {
        int32_t error = 0;
        CLayer3Decoder d(&error);
        ASSERT_EQ(d.Initialize(), 1);
        AllocHooks::ResetCounters();
        AllocHooks::FailAt(n);
        const StreamRun run = RunStream(d, stream);
        AllocHooks::FailAt(0);
        EXPECT_EQ(error, 0) << "allocation " << n;
        EXPECT_EQ(run.frames, 30);
        EXPECT_EQ(run.framesWithOutput, 30) << "allocation " << n;
        // The overlap buffer exists at the end even when its allocation was the one that failed,
        // which shows that a later granule asked again.
        EXPECT_NE(d.m_pOverlap, nullptr);
    }
    // Every lazy allocation failing for good: frames still come out.
    int32_t error = 0;
    CLayer3Decoder d(&error);
    ASSERT_EQ(d.Initialize(), 1);
    AllocHooks::ResetCounters();
    // Failures begin only after Initialize has succeeded, so its buffers are in place and just the
    // lazy ones are refused. The test checks that frames keep coming out, not what they contain.
    AllocHooks::FailFrom(1);
    const StreamRun run = RunStream(d, stream);
    AllocHooks::FailFrom(0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(run.framesWithOutput, 30);
    EXPECT_EQ(d.m_pOverlap, nullptr);
}

// Mode and modeExtension are raw header values: mode 3 is single channel and 1 is joint stereo. In
// the extension, 2 turns on mid/side and 1 intensity, so 3 means both.
struct MixedBlockCase {
    const char *name;
    int sf;            // 0 11.025, 1 12, 2 8 kHz
    int mode, modeExtension;
    bool rightCoded;   // false: the right channel has no values (all intensity stereo)
};

// MPEG 2.5 frames (48 kbit/s) of one mixed block: window switching,
// block_type 2, mixed_block_flag 1, and each coded channel's 576 lines all
// +-1 (Huffman table 1 throughout, no scale factor bits). Three alike, so
// that the first is a start.
std::vector<uint8_t> Mpeg25MixedBlockFrames(const MixedBlockCase &c) {
    const huffman_test::Codebook &book = huffman_test::Codebook::Get();
    std::string lines;
    // Big values are coded in pairs, so 288 pairs fill all 576 lines. The signs follow periods of
    // three and two, so all four sign combinations occur. Table 1 spends 3 code bits and 2 sign
    // bits on such a pair, which makes 1440 bits or 180 bytes per coded channel.
    for (int pair = 0; pair < 288; ++pair)
        lines += book.Pair(1, pair % 3 == 0 ? -1 : 1, pair % 2 == 0 ? 1 : -1);
    const int channels = c.mode == 3 ? 1 : 2;
    const crafted::Header header =
        crafted::Header().Mpeg25().Layer(1).Bitrate(6).Rate(c.sf).Mode(c.mode, c.modeExtension);
    BitWriter w;
    w.PutBytes(crafted::HeaderBytes(header));
    w.Put(0, 8);        // main_data_begin
    w.Put(0, channels); // private bits
    for (int ch = 0; ch < channels; ++ch) {
        const bool coded = ch == 0 || c.rightCoded;
        // An uncoded right channel has both its bit count and its pair count at zero, yet its side
        // information is still written in full, because the header announces two channels.
        w.Put(coded ? static_cast<uint32_t>(lines.size()) : 0, 12); // part2_3_length
        w.Put(coded ? 288 : 0, 9);                                   // big_values
        w.Put(180, 8);                                               // global_gain
        w.Put(0, 9);                                                 // scalefac_compress: no scale factor bits
        w.Put(1, 1);                                                 // window_switching_flag
        w.Put(2, 2);                                                 // block_type
        w.Put(1, 1);                                                 // mixed_block_flag
        w.Put(1, 5);                                                 // table_select, both regions
        w.Put(1, 5);
        w.Put(0, 9);                                                 // subblock_gain
        w.Put(0, 2);                                                 // scalefac_scale, count1table_select
    }
    for (int ch = 0; ch < channels; ++ch)
        if (ch == 0 || c.rightCoded)
            for (char bit : lines)
                w.Put(bit == '1' ? 1 : 0, 1);
    static const int kRates[3] = {11025, 12000, 8000};
    const std::vector<uint8_t> frame = w.Bytes(static_cast<size_t>(72 * 48000 / kRates[c.sf]));
    // Catches a case whose bits exceed the frame. Two coded channels need 4 + 17 + 360 = 381
    // bytes, which fit the 432 bytes of a frame at 8 kHz but not the 288 at 12 kHz.
    EXPECT_EQ(frame.size(), static_cast<size_t>(72 * 48000 / kRates[c.sf])) << "frame overfull";
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i)
        crafted::Append(stream, frame);
    return stream;
}

// GoogleTest finds this by argument type and prints the case's name in its messages; without it
// the struct would appear as raw bytes.
void PrintTo(const MixedBlockCase &c, std::ostream *os) { *os << c.name; }

class Layer3Mpeg25MixedBlock : public ::testing::TestWithParam<MixedBlockCase> {};

// The long and short bands of a mixed block at the MPEG 2.5 rates, full
// lines to the top: decoding stays within the lines (shown under the
// sanitizers) and every frame gives its output.
TEST_P(Layer3Mpeg25MixedBlock, DecodesWithinTheLines) {
    ASSERT_TRUE(huffman_test::Codebook::Get().Loaded());
    const std::vector<uint8_t> stream = Mpeg25MixedBlockFrames(GetParam());
    for (bool one : {false, true}) {
        FeedPlan plan;
        plan.useDecodeOne = one;
        const DecodeResult r = DecodeStream(stream, plan);
        EXPECT_EQ(r.fatalError, 0);
        EXPECT_EQ(r.frames, 3);
        EXPECT_EQ(r.pcm.size(), 3u * 2 * 576);
        // The right frame count and size would also come from silence, so at least one non-zero
        // sample is required to show that the lines reached the output.
        bool sound = false;
        for (int16_t v : r.pcm)
            sound = sound || v != 0;
        EXPECT_TRUE(sound) << "the lines were not decoded";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layer3Mpeg25MixedBlock,
                         ::testing::Values(MixedBlockCase{"Mono8k", 2, 3, 0, true},
                                           MixedBlockCase{"MidSide8k", 2, 1, 2, true},
                                           MixedBlockCase{"IntensityAndMidSide8k", 2, 1, 3, false},
                                           MixedBlockCase{"Mono11k", 0, 3, 0, true},
                                           MixedBlockCase{"Mono12k", 1, 3, 0, true}),
                         [](const ::testing::TestParamInfo<MixedBlockCase> &info) { return info.param.name; });

} // namespace
