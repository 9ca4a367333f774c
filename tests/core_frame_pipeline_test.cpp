// The frame pipeline of the decoder base class, driven through a Layer I
// decoder: completeness and room checks, consumed lengths (including the
// frames it cannot decode), the check word, interleaving and the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/audio_decoder.h"
#include "crafted_stream.h"
#include "layer12/layer1_decoder.h"
#include "mpegaudio.h"
#include "test_support.h"

using crafted::Append;
using crafted::Frame;
using crafted::Garbage;
using crafted::GuardedOutput;
using crafted::Header;

namespace {

const size_t kL1Output = 4 * 384;

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

// l1-fl4: 48-byte single-channel frames without check word; l1-fl1: 576-byte
// stereo frames with check word.
const std::vector<uint8_t> &Fl4() {
    static const std::vector<uint8_t> s = testing_support::ReadVector("l1-fl4.bit");
    return s;
}
const std::vector<uint8_t> &Fl1() {
    static const std::vector<uint8_t> s = testing_support::ReadVector("l1-fl1.bit");
    return s;
}

struct Layer1 {
    int32_t error = 0;
    WithFrameBuffers<CLayer1Decoder> d{&error};
    Layer1() { EXPECT_EQ(d.Initialize(), 1); }

    struct Result {
        int32_t r, consumed, produced;
        long readMoved, writeMoved;
    };
    // Decodes from the start of in, with avail bytes offered, into out.
    Result Decode(const std::vector<uint8_t> &in, size_t avail, GuardedOutput &out) {
        const uint8_t *read = in.data();
        uint8_t *write = out.begin();
        Result res{};
        res.consumed = res.produced = -9;
        res.r = d.DecodeFrame(&read, in.data() + avail, &res.consumed, &write, out.end(), &res.produced);
        res.readMoved = static_cast<long>(read - in.data());
        res.writeMoved = static_cast<long>(write - out.begin());
        return res;
    }
    Result Decode(const std::vector<uint8_t> &in, GuardedOutput &out) { return Decode(in, in.size(), out); }
};

TEST(Crc16, StandardCheckValueAndMasking) {
    Layer1 t;
    int32_t crc = 0xFFFF;
    for (char c : std::string("123456789"))
        t.d.UpdateCrc(static_cast<uint8_t>(c), 8, &crc);
    EXPECT_EQ(crc, 0xAEE7); // CRC-16, polynomial 0x8005, initial 0xFFFF, not reflected

    crc = 0x12345;
    t.d.UpdateCrc(0x7, 0, &crc);
    EXPECT_EQ(crc, 0x2345);
    crc = -1;
    t.d.UpdateCrc(0, 0, &crc);
    EXPECT_EQ(crc, 0xFFFF);
    // Only the n low bits of value count.
    int32_t a = 0xFFFF, b = 0xFFFF;
    t.d.UpdateCrc(0x5, 3, &a);
    t.d.UpdateCrc(0xFD, 3, &b);
    EXPECT_EQ(a, b);
}

TEST(Crc16, KnownCheckWordOfAProtectedFrame) {
    // The first l1-fl1 frame: stereo, so the protected bits are header bits
    // 16..31 and the 256 allocation bits behind the check word.
    const std::vector<uint8_t> &s = Fl1();
    Layer1 t;
    int32_t crc = 0xFFFF;
    for (size_t i : {2, 3})
        t.d.UpdateCrc(s[i], 8, &crc);
    for (size_t i = 6; i < 6 + 32; ++i)
        t.d.UpdateCrc(s[i], 8, &crc);
    EXPECT_EQ(crc, s[4] << 8 | s[5]);
    EXPECT_EQ(crc, 0x93EC);

    // The base's header part is the same 16 bits.
    const uint8_t *read = s.data();
    ASSERT_EQ(t.d.FrameStart(&read, s.data() + s.size()), 1);
    t.d.m_reader.ParseHeader(t.d.m_pHeader);
    int32_t header = 0, direct = 0xFFFF;
    t.d.CAudioDecoder::ComputeCrc(&header);
    t.d.UpdateCrc(s[2] << 8 | s[3], 16, &direct);
    EXPECT_EQ(header, direct);
}

TEST(Interleave, CopiesWholePairsWithinTheRoom) {
    struct Case {
        int channels, rows;
        int32_t bytesAvailable;
        int32_t result;
        size_t bytesWritten;
    };
    const Case cases[] = {
        {2, 1, 128, 1, 128},  {2, 1, 129, 1, 128},  {2, 1, 131, 1, 128}, {2, 1, 127, 0, 124},
        {2, 1, 4, 0, 4},      {2, 1, 3, 0, 0},      {2, 1, 0, 0, 0},     {2, 1, -4, 0, 0},
        {2, 3, 384, 1, 384},  {2, 3, 383, 0, 380},  {1, 1, 128, 1, 128}, {1, 18, 2304, 1, 2304},
        {2, 18, 2305, 1, 2304}, {2, 18, 2303, 0, 2300},
    };
    for (const Case &c : cases) {
        Layer1 t;
        std::vector<int16_t> staging(1152); // a granule's, the largest
        t.d.UseStaging(staging.data(), 576, 18);
        for (int i = 0; i < 1152; ++i)
            t.d.m_pcmBuffer[i] = static_cast<int16_t>(i * 7 - 3000);
        t.d.m_channels = c.channels;
        t.d.m_outputCount = 5;
        GuardedOutput out(static_cast<size_t>(c.bytesAvailable > 0 ? c.bytesAvailable : 0));
        EXPECT_EQ(t.d.Interleave(out.begin(), c.rows, c.bytesAvailable), c.result)
            << c.channels << " " << c.rows << " " << c.bytesAvailable;
        EXPECT_EQ(t.d.m_outputCount, 5 + (c.result ? 32 * c.rows : 0));
        EXPECT_TRUE(out.GuardsIntact());
        EXPECT_TRUE(out.RangeUntouched(c.bytesWritten, out.room())) << c.bytesAvailable;
        for (size_t p = 0; p < c.bytesWritten / 4; ++p) {
            int16_t pair[2];
            std::memcpy(pair, out.begin() + 4 * p, 4);
            EXPECT_EQ(pair[0], t.d.m_pcmBuffer[p]);
            EXPECT_EQ(pair[1], t.d.m_pcmBuffer[c.channels == 2 ? 576 + p : p]);
        }
    }
}

TEST(FramePipeline, DecodesAFrameThatExactlyFits) {
    const std::vector<uint8_t> frame = Slice(Fl4(), 0, 48);
    struct Case {
        size_t avail, room;
        int32_t result;
    };
    const Case cases[] = {{48, kL1Output, 1}, {48, kL1Output + 3, 1}, {47, kL1Output, 0}, {48, kL1Output - 1, 0},
                          {4, kL1Output, 0},  {3, kL1Output, 0},      {0, kL1Output, 0}};
    for (const Case &c : cases) {
        Layer1 t;
        GuardedOutput out(c.room);
        const Layer1::Result res = t.Decode(frame, c.avail, out);
        EXPECT_EQ(res.r, c.result) << c.avail << " " << c.room;
        EXPECT_EQ(res.consumed, c.result ? 48 : 0);
        EXPECT_EQ(res.readMoved, res.consumed);
        EXPECT_EQ(res.produced, c.result ? static_cast<int32_t>(kL1Output) : 0);
        EXPECT_EQ(res.writeMoved, res.produced);
        EXPECT_TRUE(out.GuardsIntact());
        if (!c.result) {
            EXPECT_TRUE(out.RangeUntouched(0, out.room()));
        }
        EXPECT_EQ(t.error, 0);
    }
}

TEST(FramePipeline, GarbageBeforeTheSyncIsConsumedWithTheFrame) {
    for (size_t k : {1, 5, 200}) {
        std::vector<uint8_t> in = Garbage(k);
        Append(in, Slice(Fl4(), 0, 48 * 2));
        Layer1 t;
        GuardedOutput out(kL1Output);
        EXPECT_EQ(t.Decode(in, k + 47, out).r, 0) << k;
        const Layer1::Result res = t.Decode(in, k + 48, out);
        EXPECT_EQ(res.r, 1);
        EXPECT_EQ(res.consumed, static_cast<int32_t>(k + 48));
        EXPECT_EQ(res.readMoved, res.consumed);
    }
}

TEST(FramePipeline, SingleChannelPairsCarryTheSampleTwice) {
    Layer1 t;
    GuardedOutput out(kL1Output);
    std::vector<int16_t> pcm;
    int nonZero = 0;
    for (size_t f = 0; f < 10; ++f) {
        out.Refill();
        ASSERT_EQ(t.Decode(Slice(Fl4(), 48 * f, 48), out).r, 1);
        for (size_t p = 0; p < 384; ++p) {
            int16_t pair[2];
            std::memcpy(pair, out.begin() + 4 * p, 4);
            EXPECT_EQ(pair[0], pair[1]);
            nonZero += pair[0] != 0;
        }
    }
    EXPECT_GT(nonZero, 1000);
}

// Single channel: subband 0 has allocation 3 (4-bit codes) and a scale
// factor, every other subband allocation 0: 128 + 6 + 12 * 4 = 182 bits
// behind the header, zero bits up to totalBytes.
std::vector<uint8_t> FreeFormatFrame(const Header &h, size_t totalBytes) {
    crafted::BitWriter w;
    w.PutBytes(crafted::HeaderBytes(h));
    w.Put(3, 4);
    for (int sb = 1; sb < 32; ++sb)
        w.Put(0, 4);
    w.Put(3, 6);
    for (int s = 0; s < 12; ++s)
        w.Put(14, 4);
    EXPECT_EQ(w.Bits(), 32u + 182u);
    return w.Bytes(totalBytes);
}

TEST(FramePipeline, FreeFormatFrameRunsToTheNextHeaderOfItsStream) {
    // 40 bytes (10 slots), or 44 with the padding slot.
    const std::vector<uint8_t> plain = FreeFormatFrame(Header().Bitrate(0), 40);
    const std::vector<uint8_t> padded = FreeFormatFrame(Header().Bitrate(0).Pad(1), 44);
    for (size_t k : {0, 3}) {
        for (bool padFirst : {false, true}) {
            const std::vector<uint8_t> &first = padFirst ? padded : plain;
            const std::vector<uint8_t> &second = padFirst ? plain : padded;
            std::vector<uint8_t> in = Garbage(k);
            Append(in, first);
            Append(in, second);
            Append(in, first);
            Layer1 t;
            GuardedOutput out(kL1Output);
            // The distance to the next header counts only with the header one
            // frame further on: incomplete until that whole header is there.
            const size_t confirming = k + first.size() + second.size();
            for (size_t avail : {k + first.size() + 4, confirming + 3}) {
                const Layer1::Result early = t.Decode(in, avail, out);
                EXPECT_EQ(early.r, 0) << avail;
                EXPECT_EQ(early.readMoved, 0) << avail;
            }
            EXPECT_TRUE(out.RangeUntouched(0, out.room()));
            const Layer1::Result res = t.Decode(in, confirming + 4, out);
            EXPECT_EQ(res.r, 1);
            EXPECT_EQ(res.consumed, static_cast<int32_t>(k + first.size()));
            EXPECT_EQ(res.readMoved, res.consumed);
            EXPECT_EQ(res.produced, static_cast<int32_t>(kL1Output));
            // The slot count is kept: the next frames need only their own bytes.
            const std::vector<uint8_t> rest = Slice(in, k + first.size(), second.size() + first.size());
            const Layer1::Result next = t.Decode(rest, second.size(), out);
            EXPECT_EQ(next.r, 1);
            EXPECT_EQ(next.consumed, static_cast<int32_t>(second.size()));
            const std::vector<uint8_t> last = Slice(rest, second.size(), first.size());
            EXPECT_EQ(t.Decode(last, first.size() - 1, out).r, 0);
            const Layer1::Result third = t.Decode(last, out);
            EXPECT_EQ(third.r, 1);
            EXPECT_EQ(third.consumed, static_cast<int32_t>(first.size()));
            EXPECT_EQ(t.error, 0);
        }
    }
}

// A header of the stream inside a free-format frame's data (where the body
// does not read) ends the frame only with a header of the stream one frame of
// that length further on.
TEST(FramePipeline, FreeFormatSuccessorNeedsAConfirmingHeader) {
    const Header h = Header().Bitrate(0);
    struct Case {
        const char *what;
        std::vector<size_t> planted; // header copies inside the first frame
        bool otherProtection;        // the copies have a check word, the stream none
        int32_t consumed;
    };
    const Case cases[] = {
        {"a header 36 bytes on, none 36 bytes further", {36}, false, 80},
        {"a header 36 and 72 bytes on", {36, 72}, false, 36},
        {"headers 36 and 72 bytes on that differ in the protection bit", {36, 72}, true, 80},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> in = FreeFormatFrame(h, 80);
        const std::vector<uint8_t> copy = crafted::HeaderBytes(c.otherProtection ? Header(h).Protected() : h);
        for (size_t at : c.planted)
            std::copy(copy.begin(), copy.end(), in.begin() + static_cast<long>(at));
        Append(in, FreeFormatFrame(h, 80));
        Append(in, FreeFormatFrame(h, 80));
        Layer1 t;
        GuardedOutput out(kL1Output);
        const Layer1::Result res = t.Decode(in, out);
        EXPECT_EQ(res.r, 1) << c.what;
        EXPECT_EQ(res.consumed, c.consumed) << c.what;
        EXPECT_EQ(res.produced, static_cast<int32_t>(kL1Output)) << c.what;
        EXPECT_EQ(t.error, 0) << c.what;
    }
}

TEST(FramePipeline, FreeFormatFrameWithoutItsSuccessor) {
    // The input ends before the next header could be seen: the frame waits,
    // however much its body would read.
    std::vector<uint8_t> in = Garbage(2);
    Append(in, crafted::HeaderBytes(Header().Bitrate(0).Mode(0)));
    in.resize(in.size() + 6, 0xFF);
    Layer1 t;
    GuardedOutput out(kL1Output);
    const Layer1::Result res = t.Decode(in, out);
    EXPECT_EQ(res.r, 0);
    EXPECT_EQ(res.consumed, 0);
    EXPECT_EQ(res.readMoved, 0);
    EXPECT_TRUE(out.RangeUntouched(0, out.room()) && out.GuardsIntact());

    // No next header anywhere in its search range (at most 676 bytes at
    // 32 kHz): no frame; the decoder goes on to the frame after it.
    std::vector<uint8_t> lone = Garbage(2);
    Append(lone, FreeFormatFrame(Header().Bitrate(0), 700));
    Append(lone, Slice(Fl4(), 0, 48));
    const Layer1::Result after = t.Decode(lone, out);
    EXPECT_EQ(after.r, 1);
    EXPECT_EQ(after.consumed, static_cast<int32_t>(lone.size()));
    EXPECT_EQ(after.produced, static_cast<int32_t>(kL1Output));
    EXPECT_EQ(t.error, 0);
}

TEST(FramePipeline, FramesItCannotDecodeAreConsumedWithoutOutput) {
    struct Case {
        const char *what;
        Header h;
        size_t length;  // bytes consumed, counted from the sync word
        int32_t error;  // latched afterwards
        bool measured = false;  // free format: the next frame of its stream behind it, and the header after that
    };
    const Case cases[] = {
        {"Layer II, 128 kbit/s, 44.1 kHz", Header().Layer(2).Bitrate(8).Rate(0).Mode(0), 417, 0},
        {"MPEG-1 Layer III, padded", Header().Layer(1).Bitrate(9).Rate(0).Pad(1), 418, 0},
        {"MPEG-2 Layer III, 64 kbit/s, 24 kHz", Header().Id(0).Layer(1).Bitrate(8).Rate(1), 192, 0},
        {"Layer II, forbidden bit rate", Header().Layer(2).Bitrate(15), 4, 0},
        {"Layer III, forbidden bit rate, padded", Header().Layer(1).Bitrate(15).Pad(1), 4, 0},
        {"Layer II, free format, measured", Header().Layer(2).Bitrate(0), 300, 0, true},
        {"reserved layer", Header().Layer(0).Bitrate(8), 4, 0},
        {"Layer I, reserved rate", Header().Bitrate(8).Rate(3).Mode(0), 4, 0},
        {"Layer II, reserved rate", Header().Layer(2).Bitrate(8).Rate(3), 4, 0},
        {"reserved layer, joint stereo", Header().Layer(0).Bitrate(8).Mode(1, 2), 4, MPEGAUDIO_E_BOUND},
    };
    for (const Case &c : cases) {
        for (size_t k : {0, 5}) {
            std::vector<uint8_t> in = Garbage(k);
            Append(in, Frame(c.h, c.length));
            if (c.measured) {
                Append(in, Frame(c.h, c.length));
                Append(in, crafted::HeaderBytes(c.h));
            }
            in.resize(in.size() + 700, 0xFF); // anything behind the frame is not read
            Layer1 t;
            GuardedOutput out(kL1Output);
            const Layer1::Result res = t.Decode(in, out);
            EXPECT_EQ(res.r, 1) << c.what;
            EXPECT_EQ(res.consumed, static_cast<int32_t>(k + c.length)) << c.what;
            EXPECT_EQ(res.readMoved, res.consumed) << c.what;
            EXPECT_EQ(res.produced, 0) << c.what;
            EXPECT_EQ(res.writeMoved, 0) << c.what;
            EXPECT_TRUE(out.RangeUntouched(0, out.room()) && out.GuardsIntact()) << c.what;
            EXPECT_EQ(t.error, c.error) << c.what;

            // Not all of it there (free format: up to the whole header that
            // confirms its length), or no room for a Layer I frame's output:
            // refused.
            const size_t needs = k + (c.measured ? 2 * c.length + 4 : c.length);
            EXPECT_EQ(Layer1().Decode(in, needs - 1, out).r, 0) << c.what;
            Layer1 u;
            GuardedOutput small(kL1Output - 1);
            EXPECT_EQ(u.Decode(in, small).r, 0) << c.what;
            EXPECT_EQ(u.Decode(in, k + c.length - 1, out).r, 0) << c.what;
        }
    }
}

TEST(FramePipeline, CheckWordMismatchLatchesAndStopsTheDecoder) {
    std::vector<uint8_t> in = Slice(Fl1(), 0, 576 * 3);
    in[576 + 6] ^= 0x10; // an allocation bit of the second frame
    Layer1 t;
    GuardedOutput out(kL1Output);
    ASSERT_EQ(t.Decode(in, out).r, 1);
    out.Refill();
    const std::vector<uint8_t> rest(in.begin() + 576, in.end());
    const Layer1::Result bad = t.Decode(rest, out);
    EXPECT_EQ(bad.r, 0);
    EXPECT_EQ(bad.consumed, 0);
    EXPECT_EQ(bad.produced, 0);
    EXPECT_EQ(bad.readMoved, 0);
    EXPECT_TRUE(out.RangeUntouched(0, out.room()) && out.GuardsIntact());
    EXPECT_EQ(t.error, MPEGAUDIO_E_CRC);

    // Every later operation is refused and moves nothing.
    const std::vector<uint8_t> third(in.begin() + 1152, in.end());
    EXPECT_EQ(t.Decode(third, out).r, 0);
    const uint8_t *read = third.data();
    const uint8_t *end = third.data() + third.size();
    FrameHeader h = {};
    int32_t skipped = -3;
    EXPECT_EQ(t.d.GetHeader(&read, end, &h), 0);
    EXPECT_EQ(t.d.SkipToSync(&read, end, &skipped), 0);
    EXPECT_EQ(t.d.GetOutputBytes(&read, end), 0);
    EXPECT_EQ(read, third.data());
    EXPECT_EQ(skipped, -3);
    EXPECT_EQ(t.error, MPEGAUDIO_E_CRC);
}

TEST(FramePipeline, UnprotectedFramesAreNeverChecked) {
    std::vector<uint8_t> frame = Slice(Fl4(), 0, 48);
    frame[4] ^= 0x40; // an allocation bit; there is no check word
    Layer1 t;
    GuardedOutput out(kL1Output);
    EXPECT_EQ(t.Decode(frame, out).r, 1);
    EXPECT_EQ(t.error, 0);
}

TEST(FramePipeline, OutputRefusalInsideTheBodyNeverWritesBeyondTheEnd) {
    const std::vector<uint8_t> frame = Slice(Fl4(), 0, 48);
    Layer1 t;
    const uint8_t *read = frame.data();
    const uint8_t *end = frame.data() + frame.size();
    ASSERT_EQ(t.d.FrameStart(&read, end), 1);
    t.d.m_reader.ParseHeader(t.d.m_pHeader);
    t.d.m_channels = 1;
    t.d.m_sbLimit = t.d.m_jsBound = 32;
    GuardedOutput out(1000);
    uint8_t *write = out.begin();
    EXPECT_EQ(t.d.DecodeFrameBody(&read, end, &write, out.end()), 0);
    EXPECT_EQ(t.error, MPEGAUDIO_E_OUTPUT);
    EXPECT_EQ(t.d.m_outputCount, 192); // the group of six slots that fitted whole
    EXPECT_EQ(write, out.begin());
    EXPECT_TRUE(out.GuardsIntact());
}

TEST(FramePipeline, ResetStartsTheSynthesisAfresh) {
    const std::vector<uint8_t> &s = Fl1();
    Layer1 used, fresh;
    GuardedOutput a(kL1Output), b(kL1Output);
    for (size_t f = 0; f < 4; ++f)
        ASSERT_EQ(used.Decode(Slice(s, 576 * f, 576), a).r, 1);
    used.d.m_allocTableIndex = 3;
    EXPECT_EQ(used.d.Reset(), 1);
    EXPECT_EQ(used.d.m_allocTableIndex, -1);
    EXPECT_EQ(used.d.m_allocTable, nullptr);
    EXPECT_EQ(used.d.m_pHeader, &used.d.m_header);
    const std::vector<uint8_t> frame = Slice(s, 576 * 5, 576);
    ASSERT_EQ(used.Decode(frame, a).r, 1);
    ASSERT_EQ(fresh.Decode(frame, b).r, 1);
    EXPECT_EQ(0, std::memcmp(a.begin(), b.begin(), kL1Output));
}

TEST(JointStereoBound, TableAndInvalidPairs) {
    const int32_t bound[4][4] = {{0, 0, 0, 0}, {4, 8, 12, 16}, {4, 8, 12, 16}, {0, 4, 8, 16}};
    for (int layer = 1; layer <= 3; ++layer)
        for (int ext = 0; ext < 4; ++ext) {
            Layer1 t;
            EXPECT_EQ(t.d.GetJointStereoBound(layer, ext), bound[layer][ext]);
            EXPECT_EQ(t.error, 0);
        }
    for (auto pair : {std::make_pair(4, 0), std::make_pair(0, 1), std::make_pair(1, 4), std::make_pair(2, -1)}) {
        Layer1 t;
        t.d.GetJointStereoBound(pair.first, pair.second);
        EXPECT_EQ(t.error, MPEGAUDIO_E_BOUND) << pair.first << " " << pair.second;
        t.error = MPEGAUDIO_E_CRC; // the first code stored wins
        t.d.GetJointStereoBound(pair.first, pair.second);
        EXPECT_EQ(t.error, MPEGAUDIO_E_CRC);
    }
}

} // namespace
