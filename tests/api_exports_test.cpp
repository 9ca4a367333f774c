// The exported functions: results, counters and position moves, the layer
// lock, the latched check-word error, and the context's life.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/decode_context.h"
#include "crafted_stream.h"
#include "mpegaudio.h"
#include "test_support.h"

using crafted::Append;
using crafted::Frame;
using crafted::Garbage;
using crafted::GuardedOutput;
using crafted::Header;

namespace {

const int32_t kL1Output = 4 * 384;

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        Append(all, p);
    return all;
}

// l1-fl4: 48-byte single-channel frames; l1-fl1: 576-byte protected stereo frames.
const std::vector<uint8_t> &Fl4() {
    // Read on the first call and kept for the whole run. Tests take slices, which are copies, so a
    // test that flips a bit leaves the shared bytes as they were.
    static const std::vector<uint8_t> s = testing_support::ReadVector("l1-fl4.bit");
    return s;
}
const std::vector<uint8_t> &Fl1() {
    static const std::vector<uint8_t> s = testing_support::ReadVector("l1-fl1.bit");
    return s;
}
std::vector<uint8_t> Fl4Frames(size_t first, size_t n) { return Slice(Fl4(), 48 * first, 48 * n); }

const Header kLayer2 = Header().Layer(2).Bitrate(8).Rate(0).Mode(0);  // 417 bytes
const Header kLayer3 = Header().Layer(1).Bitrate(9).Rate(0).Mode(0);  // 417 bytes

// Owns one handle for a test's scope and ends it on every way out, a failed ASSERT included.
// Helpers take it by reference, since a copy would end the same handle a second time. record()
// looks behind the handle, so that tests can check the locked layer and whether a decoder exists.
struct Context {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    Context() { EXPECT_NE(h, nullptr); }
    ~Context() { MpegAudio_DecodeTerm(h); }
    CDecodeContext *record() const { return reinterpret_cast<CDecodeContext *>(h); }
};

// What one call returned and moved. The counters start at -9, a value no real count can have, so a
// counter left unwritten can be told from one set to 0.
struct Call {
    int32_t r = 0;
    int32_t consumed = -9, produced = -9, skipped = -9;
    long readMoved = 0, writeMoved = 0;
    std::vector<uint8_t> pcm; // the bytes the write position passed over
};

enum class Fn { kDecode, kDecodeOne };

// Decodes in[from, end) into out.
Call Decode(Context &c, const std::vector<uint8_t> &in, size_t from, GuardedOutput &out, Fn fn = Fn::kDecode,
            size_t end = SIZE_MAX) {
    Call k;
    const uint8_t *start = in.data() + from;
    const uint8_t *read = start;
    const uint8_t *stop = in.data() + (end == SIZE_MAX ? in.size() : end);
    uint8_t *write = out.begin();
    k.r = fn == Fn::kDecode ? MpegAudio_Decode(c.h, &read, stop, &k.consumed, &write, out.end(), &k.produced)
                            : MpegAudio_DecodeOne(c.h, &read, stop, &k.consumed, &write, out.end(), &k.produced);
    k.readMoved = static_cast<long>(read - start);
    k.writeMoved = static_cast<long>(write - out.begin());
    k.pcm.assign(out.begin(), write);
    return k;
}

Call Skip(Context &c, const std::vector<uint8_t> &in, size_t from = 0) {
    Call k;
    const uint8_t *read = in.data() + from;
    k.r = MpegAudio_DecodeSkip(c.h, &read, in.data() + in.size(), &k.skipped);
    k.readMoved = static_cast<long>(read - (in.data() + from));
    return k;
}

Call Info(Context &c, const std::vector<uint8_t> &in, MpegAudioInfo *info = nullptr, MpegAudioHeader *header = nullptr,
          size_t from = 0) {
    Call k;
    const uint8_t *read = in.data() + from;
    k.r = MpegAudio_DecodeInfo(c.h, &read, in.data() + in.size(), info, header);
    k.readMoved = static_cast<long>(read - (in.data() + from));
    return k;
}

// Locks a context to Layer I by decoding one frame.
void LockToLayer1(Context &c) {
    // A failed ASSERT returns from this helper alone; the calling test goes on with a context that
    // may not be locked.
    GuardedOutput out(kL1Output);
    ASSERT_EQ(Decode(c, Fl4Frames(0, 1), 0, out).r, 1);
    ASSERT_EQ(c.record()->m_layer, 1);
}

// A call on a null handle must leave the caller's variables alone: positions stay put and counters
// keep their -9. Ending a null handle is the one call here that succeeds, with 1; the others
// return -1.
TEST(Exports, NullHandle) {
    const std::vector<uint8_t> in = Fl4Frames(0, 3);
    const uint8_t *read = in.data();
    const uint8_t *end = in.data() + in.size();
    std::vector<uint8_t> out(kL1Output);
    uint8_t *write = out.data();
    int32_t consumed = -9, produced = -9, skipped = -9;
    MpegAudioInfo info;
    MpegAudioHeader header;
    EXPECT_EQ(MpegAudio_DecodeTerm(nullptr), 1);
    EXPECT_EQ(MpegAudio_DecodeReset(nullptr), -1);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(nullptr), -1);
    EXPECT_EQ(MpegAudio_DecodeInfo(nullptr, &read, end, &info, &header), -1);
    EXPECT_EQ(MpegAudio_DecodeSkip(nullptr, &read, end, &skipped), -1);
    EXPECT_EQ(MpegAudio_DecodeOne(nullptr, &read, end, &consumed, &write, out.data() + out.size(), &produced), -1);
    EXPECT_EQ(MpegAudio_Decode(nullptr, &read, end, &consumed, &write, out.data() + out.size(), &produced), -1);
    EXPECT_EQ(read, in.data());
    EXPECT_EQ(write, out.data());
    EXPECT_EQ(consumed, -9);
    EXPECT_EQ(produced, -9);
    EXPECT_EQ(skipped, -9);
}

// Asking for the error and resetting read no stream, so they leave m_pDecoder null and m_layer 0.
// The four calls that do read one must each set both on a new context, and a reset must clear them
// again.
TEST(Exports, OnlyStreamReadingCallsCreateTheDecoder) {
    const std::vector<uint8_t> in = Fl4Frames(0, 3);
    {
        Context c;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), 0);
        EXPECT_EQ(MpegAudio_DecodeReset(c.h), 1);
        EXPECT_EQ(c.record()->m_pDecoder, nullptr);
        EXPECT_EQ(c.record()->m_layer, 0);
        EXPECT_EQ(c.record()->m_error, 0);
    }
    for (int fn = 0; fn < 4; ++fn) {
        Context c;
        GuardedOutput out(kL1Output);
        switch (fn) {
        case 0: EXPECT_EQ(Info(c, in).r, 1); break;
        case 1: EXPECT_EQ(Skip(c, in).r, 1); break;
        case 2: EXPECT_EQ(Decode(c, in, 0, out, Fn::kDecodeOne).r, 1); break;
        case 3: EXPECT_EQ(Decode(c, in, 0, out).r, 1); break;
        }
        EXPECT_NE(c.record()->m_pDecoder, nullptr) << fn;
        EXPECT_EQ(c.record()->m_layer, 1) << fn;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), 0);
        EXPECT_EQ(MpegAudio_DecodeReset(c.h), 1);
        EXPECT_EQ(c.record()->m_pDecoder, nullptr);
        EXPECT_EQ(c.record()->m_layer, 0);
    }
}

TEST(Exports, InfoRecords) {
    Header lsf;
    lsf.ID = 0;
    lsf.protectionBit = 1;
    lsf.bitrateIndex = 5;
    lsf.samplingFrequency = 1;
    lsf.padding = 1;
    lsf.privateBit = 1;
    lsf.mode = 1;
    lsf.modeExtension = 2;
    lsf.copyright = 1;
    lsf.original = 0;
    lsf.emphasis = 2;
    const Header freeFormat = Header().Bitrate(0);
    // For ID 0 and Layer III, bit-rate index 2 is 16 kbit/s, and at 8000 Hz a frame takes 576 *
    // 16000 / (8000 * 8) = 144 bytes. The next header must sit at just that distance, hence the
    // 144 in its case.
    const Header m25 = Header().Mpeg25().Layer(1).Bitrate(2).Rate(2).Mode(1, 2);
    struct Case {
        const char *what;
        std::vector<uint8_t> in;
        MpegAudioInfo info;
        MpegAudioHeader header;
    };
    // The header record holds raw field values, so its layer is the code (3 for Layer I) and its
    // protection bit is 0 when a check word follows, while the info record holds the layer number
    // and the rates looked up. Some inputs are 8 bytes long: there a header is enough. For free
    // format, 40-byte frames put the confirming header at byte 80, so 84 bytes are needed.
    const Case cases[] = {
        {"l1-fl1", Slice(Fl1(), 0, 576), {1, 384, 32000, kL1Output}, {1, 3, 0, 12, 2, 0, 0, 0, 0, 0, 1, 0}},
        {"l1-fl4 behind garbage", Concat({Garbage(7), Fl4Frames(0, 1)}), {1, 32, 32000, kL1Output},
         {1, 3, 1, 1, 2, 0, 0, 3, 0, 0, 1, 0}},
        {"MPEG-2 Layer I, every field set", Frame(lsf, 8), {1, 80, 24000, kL1Output}, {0, 3, 1, 5, 1, 1, 1, 1, 2, 1, 0, 2}},
        // These two are reported only as the start of a frame: free format with
        // the next frame and the header after it, MPEG 2.5 with the next header.
        {"free format", Concat({Frame(freeFormat, 40), Frame(freeFormat, 40), crafted::HeaderBytes(freeFormat)}),
         {1, 0, 32000, kL1Output}, {1, 3, 1, 0, 2, 0, 0, 3, 0, 0, 0, 0}},
        {"MPEG 2.5 Layer III", Concat({Frame(m25, 144), crafted::HeaderBytes(m25)}), {3, 16, 8000, 2304},
         {0, 1, 1, 2, 2, 0, 0, 1, 2, 0, 0, 0}},
        {"forbidden bit rate, reserved rate", Frame(Header().Bitrate(15).Rate(3), 8), {1, 0, 0, kL1Output},
         {1, 3, 1, 15, 3, 0, 0, 3, 0, 0, 0, 0}},
        {"MPEG-1 Layer II", Frame(Header(kLayer2).Protected(), 417), {2, 128, 44100, 4608}, {1, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"MPEG-2 Layer III", Frame(Header().Id(0).Layer(1).Bitrate(8).Rate(1), 192), {3, 64, 24000, 2304},
         {0, 1, 1, 8, 1, 0, 0, 3, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        Context c;
        MpegAudioInfo info;
        MpegAudioHeader header;
        // A fill that no expected record contains, so a field the call leaves unwritten fails the
        // comparison of the whole record.
        std::memset(&info, 0x5A, sizeof info);
        std::memset(&header, 0x5A, sizeof header);
        const Call call = Info(c, k.in, &info, &header);
        EXPECT_EQ(call.r, 1) << k.what;
        // Stays 0 even for the case with 7 bytes of garbage in front: the header is found and
        // reported, but the position is not moved up to it.
        EXPECT_EQ(call.readMoved, 0) << k.what;
        EXPECT_EQ(0, std::memcmp(&info, &k.info, sizeof info)) << k.what << ": " << info.layer << " " << info.bitrate
                                                                  << " " << info.sampling_rate << " " << info.output_bytes;
        EXPECT_EQ(0, std::memcmp(&header, &k.header, sizeof header)) << k.what;
        EXPECT_EQ(Info(c, k.in).r, 1) << "without records";
        EXPECT_EQ(c.record()->m_layer, k.info.layer) << k.what; // the first call fixed the layer
    }
}

TEST(Exports, InfoWithoutAWholeHeader) {
    for (const std::vector<uint8_t> &in :
         {Concat({Garbage(10), {0xFF, 0xFF}}), Garbage(30), std::vector<uint8_t>{0xFF, 0xFF, 0x18}}) {
        Context c;
        LockToLayer1(c);
        MpegAudioInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const MpegAudioInfo before = info;
        const Call call = Info(c, in, &info);
        EXPECT_EQ(call.r, 0);
        EXPECT_EQ(call.readMoved, 0);
        EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info));
    }
}

TEST(Exports, OutputSizeQueryForEachKindOfFrame) {
    const std::vector<uint8_t> l2 = Frame(kLayer2, 417);
    const std::vector<uint8_t> m2l3 = Frame(Header().Id(0).Layer(1).Bitrate(8).Rate(1), 192);
    struct Case {
        std::vector<uint8_t> in;
        int32_t bytes;
    };
    // The answer is the size of one frame, however many follow: 1152 samples at 4 bytes give 4608
    // for Layer II, and 576 give 2304 for MPEG-2 Layer III. Without a frame it is 0.
    const Case cases[] = {{Fl4Frames(0, 1), kL1Output}, {Concat({l2, l2, l2}), 4608}, {Concat({m2l3, m2l3}), 2304},
                          {Garbage(40), 0}};
    for (const Case &k : cases)
        for (int fn = 0; fn < 2; ++fn) {
            Context c;
            const uint8_t *read = k.in.data();
            int32_t consumed = -9, produced = -9;
            const int32_t r = fn == 0 ? MpegAudio_Decode(c.h, &read, k.in.data() + k.in.size(), &consumed, nullptr,
                                                         nullptr, &produced)
                                      : MpegAudio_DecodeOne(c.h, &read, k.in.data() + k.in.size(), &consumed, nullptr,
                                                            nullptr, &produced);
            EXPECT_EQ(r, k.bytes) << fn;
            EXPECT_EQ(read, k.in.data());
            EXPECT_EQ(consumed, -9);
            EXPECT_EQ(produced, -9);
        }
}

TEST(Exports, OutputSizeQueryDecodesNothing) {
    const std::vector<uint8_t> in = Concat({Garbage(3), Fl4Frames(0, 3)});
    for (int fn = 0; fn < 2; ++fn)
        for (int which = 0; which < 2; ++which) {
            Context c;
            std::vector<uint8_t> out(kL1Output, 0xA5);
            // Either null is enough to make the call a query: which 0 passes no write position but
            // a real end, which 1 a position but no end. The fill in out shows that no sample was
            // written in either case.
            uint8_t *write = which == 0 ? nullptr : out.data();
            uint8_t **pWrite = which == 0 ? nullptr : &write;
            uint8_t *writeEnd = which == 0 ? out.data() + out.size() : nullptr;
            const uint8_t *read = in.data();
            int32_t consumed = -9, produced = -9;
            const int32_t r =
                fn == 0 ? MpegAudio_Decode(c.h, &read, in.data() + in.size(), &consumed, pWrite, writeEnd, &produced)
                        : MpegAudio_DecodeOne(c.h, &read, in.data() + in.size(), &consumed, pWrite, writeEnd, &produced);
            EXPECT_EQ(r, kL1Output) << fn << which;
            EXPECT_EQ(read, in.data() + 3); // only the resync scan moved it
            EXPECT_EQ(consumed, -9);
            EXPECT_EQ(produced, -9);
            EXPECT_EQ(out, std::vector<uint8_t>(kL1Output, 0xA5));
            // The next real call decodes from the first frame.
            GuardedOutput room(3 * kL1Output);
            EXPECT_EQ(Decode(c, in, 3, room).r, 3);
        }
}

TEST(Exports, DecodeWithLessThanOneFrameOfRoom) {
    const std::vector<uint8_t> in = Concat({Garbage(5), Fl4Frames(0, 4)});
    // From no room at all to one byte short of a frame, 1535. Unlike a query this is a real call:
    // the counters are written, the 5 bytes of garbage count as consumed, and the frame behind
    // them waits for more room.
    for (size_t room : {size_t(0), size_t(4), size_t(kL1Output - 1)}) {
        Context c;
        GuardedOutput out(room);
        const Call call = Decode(c, in, 0, out);
        EXPECT_EQ(call.r, 0);
        EXPECT_EQ(call.produced, 0);
        EXPECT_EQ(call.consumed, 5);
        EXPECT_EQ(call.readMoved, 5);
        EXPECT_EQ(call.writeMoved, 0);
        EXPECT_TRUE(out.GuardsIntact() && out.RangeUntouched(0, room));
    }
}

TEST(Exports, TwoAndAHalfFrames) {
    struct Case {
        const std::vector<uint8_t> *stream;
        size_t frameBytes, garbage;
    };
    const Case cases[] = {{&Fl4(), 48, 0}, {&Fl4(), 48, 3}, {&Fl1(), 576, 0}, {&Fl1(), 576, 11}};
    for (const Case &k : cases) {
        const size_t len = k.frameBytes;
        // The half frame at the end is there to be left alone. With 3 bytes of garbage and 48-byte
        // frames the call stops at 3 + 96 = 99, before the last 24 bytes, and consumed includes
        // the garbage.
        const std::vector<uint8_t> in = Concat({Garbage(k.garbage), Slice(*k.stream, 0, 2 * len + len / 2)});
        Context c;
        GuardedOutput out(10 * kL1Output);
        const Call call = Decode(c, in, 0, out);
        EXPECT_EQ(call.r, 2) << len;
        EXPECT_EQ(call.readMoved, static_cast<long>(k.garbage + 2 * len));
        EXPECT_EQ(call.consumed, static_cast<int32_t>(k.garbage + 2 * len));
        EXPECT_EQ(call.produced, 2 * kL1Output);
        EXPECT_EQ(call.writeMoved, 2 * kL1Output);
        EXPECT_TRUE(out.RangeUntouched(2 * kL1Output, out.room()) && out.GuardsIntact());

        Context one;
        const Call first = Decode(one, in, 0, out, Fn::kDecodeOne);
        EXPECT_EQ(first.r, 1);
        EXPECT_EQ(first.consumed, static_cast<int32_t>(len)); // the scan's bytes are not counted here
        EXPECT_EQ(first.readMoved, static_cast<long>(k.garbage + len));
        EXPECT_EQ(first.produced, kL1Output);
        EXPECT_EQ(Decode(one, in, k.garbage + len, out, Fn::kDecodeOne).r, 1);
        // With just half a frame left the counters are set to 0 and the position stays, so the
        // caller can come back with the rest.
        const Call last = Decode(one, in, k.garbage + 2 * len, out, Fn::kDecodeOne);
        EXPECT_EQ(last.r, 0);
        EXPECT_EQ(last.consumed, 0);
        EXPECT_EQ(last.produced, 0);
        EXPECT_EQ(last.readMoved, 0);
    }
}

TEST(Exports, SkipToTheNextSyncWord) {
    const std::vector<uint8_t> frames = Fl4Frames(0, 3);
    struct Case {
        std::vector<uint8_t> in;
        int32_t result;
        long moved;
        int32_t skipped; // -9: not written
    };
    // The counter is written only when bytes were skipped: on a sync word already, the call
    // returns 1 and leaves skipped at -9, so a caller must set it before the call to rely on it.
    const Case cases[] = {
        {frames, 1, 0, -9},
        {Concat({Garbage(1), frames}), 1, 1, 1},
        {Concat({Garbage(333), frames}), 1, 333, 333},
        {Concat({Garbage(2), {0xFF, 0xFF}}), 1, 2, 2}, // a sync word, even without a whole header
    };
    for (const Case &k : cases) {
        Context c;
        LockToLayer1(c);
        const Call call = Skip(c, k.in);
        EXPECT_EQ(call.r, k.result);
        EXPECT_EQ(call.readMoved, k.moved);
        EXPECT_EQ(call.skipped, k.skipped);
        // Now on the sync word: nothing moves.
        const Call again = Skip(c, k.in, static_cast<size_t>(k.moved));
        EXPECT_EQ(again.r, 1);
        EXPECT_EQ(again.readMoved, 0);
        EXPECT_EQ(again.skipped, -9);
    }
    Context c;
    LockToLayer1(c);
    // A fruitless search gives the position back instead of leaving it at the end of the 100
    // bytes.
    const Call none = Skip(c, Garbage(100));
    EXPECT_EQ(none.r, 0);
    EXPECT_EQ(none.readMoved, 0);
    EXPECT_EQ(none.skipped, -9);
}

TEST(Exports, LockedContextStepsOverOtherLayersHeaders) {
    const std::vector<uint8_t> l3 = Frame(kLayer3, 417);
    struct Case {
        const char *what;
        std::vector<uint8_t> in;
        int32_t infoResult;
        long readAfter; // 4 bytes after the last header stepped over
    };
    const Case cases[] = {
        {"two Layer III frames, then Layer I", Concat({l3, l3, Fl4Frames(0, 2)}), 1, 417 + 4},
        {"Layer II and reserved-layer headers", Concat({Frame(kLayer2, 417), Frame(Header().Layer(0), 9), Fl4Frames(0, 1)}),
         1, 417 + 4},
        {"Layer III frames to the end", Concat({l3, l3}), 0, 417 + 4},
        {"a Layer III header cut off by end", Concat({l3, {0xFF, 0xFB}}), 0, 417 + 2},
        {"a Layer III header as the last bytes", Concat({Garbage(3), crafted::HeaderBytes(kLayer3)}), 0, 3 + 4},
        {"nothing to step over", Fl4Frames(0, 1), 1, 0},
    };
    for (const Case &k : cases) {
        Context c;
        LockToLayer1(c);
        MpegAudioInfo info = {};
        const Call call = Info(c, k.in, &info);
        EXPECT_EQ(call.r, k.infoResult) << k.what;
        EXPECT_EQ(call.readMoved, k.readAfter) << k.what;
        EXPECT_LE(call.readMoved, static_cast<long>(k.in.size())) << k.what;
        if (call.r == 1) {
            EXPECT_EQ(info.layer, 1) << k.what;
        }
        EXPECT_EQ(c.record()->m_layer, 1);
    }
}

TEST(Exports, LockedDecodeCountsOnlyTheFramesItDecodes) {
    // The scan finds the run at the start; the stepped-over headers are not counted.
    const std::vector<uint8_t> l3 = Frame(kLayer3, 417);
    const std::vector<uint8_t> in = Concat({l3, l3, Fl4Frames(0, 3)});
    Context c;
    LockToLayer1(c);
    GuardedOutput out(10 * kL1Output);
    const Call call = Decode(c, in, 0, out);
    EXPECT_EQ(call.r, 3);
    EXPECT_EQ(call.readMoved, static_cast<long>(in.size()));
    EXPECT_EQ(call.consumed, static_cast<int32_t>(in.size() - (417 + 4)));
    EXPECT_EQ(call.produced, 3 * kL1Output);
}

TEST(Exports, OtherLayersFramesInsideTheDecodeLoop) {
    struct Case {
        const char *what;
        std::vector<uint8_t> frame;
        int32_t frames;
        int32_t error;
        bool waits = false; // the call stops before the frame: what measures it is not in the input
    };
    const Header l3Free = Header().Layer(1).Bitrate(0);
    // The expected result counts stepped-over frames too: 3 + 1 + 3 = 7, or 9 with three
    // free-format frames. The two reserved-layer headers differ only in mode: the joint stereo one
    // ends the call with an error, after being counted, so 3 + 1 = 4.
    const Case cases[] = {
        {"Layer II", Frame(kLayer2, 417), 7, 0},
        {"MPEG-1 Layer III, padded", Frame(Header().Layer(1).Bitrate(9).Rate(0).Pad(1), 418), 7, 0},
        {"MPEG-2 Layer III", Frame(Header().Id(0).Layer(1).Bitrate(8).Rate(1), 192), 7, 0},
        {"Layer II, forbidden bit rate", crafted::HeaderBytes(Header().Layer(2).Bitrate(15)), 7, 0},
        {"Layer III, free format, measured to the next header and confirmed by the one after it",
         Concat({Frame(l3Free, 100), Frame(l3Free, 100), Frame(l3Free, 100)}), 9, 0},
        {"Layer III, free format, the input ending before its successor could be seen", crafted::HeaderBytes(l3Free),
         3, 0, true},
        {"Layer III, free format, two frames: the input ending before the header confirming the first",
         Concat({Frame(l3Free, 100), Frame(l3Free, 100)}), 3, 0, true},
        {"reserved layer", crafted::HeaderBytes(Header().Layer(0)), 7, 0},
        {"Layer I, reserved rate", crafted::HeaderBytes(Header().Rate(3)), 7, 0},
        {"reserved layer, joint stereo", crafted::HeaderBytes(Header().Layer(0).Mode(1)), 4, MPEGAUDIO_E_BOUND},
    };
    // The six frames with nothing between them. Output that matches this byte for byte shows that
    // the foreign frame left the samples of the frames behind it unchanged.
    Context plain;
    GuardedOutput expected(6 * kL1Output);
    ASSERT_EQ(Decode(plain, Fl4Frames(0, 6), 0, expected).r, 6);
    for (const Case &k : cases) {
        const std::vector<uint8_t> in = Concat({Fl4Frames(0, 3), k.frame, Fl4Frames(3, 3)});
        Context c;
        GuardedOutput out(8 * kL1Output);
        const Call call = Decode(c, in, 0, out);
        EXPECT_EQ(call.r, k.frames) << k.what;
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), k.error) << k.what;
        if (k.waits) {
            EXPECT_EQ(call.readMoved, 3 * 48) << k.what;
            EXPECT_EQ(call.consumed, 3 * 48) << k.what;
            EXPECT_EQ(call.produced, 3 * kL1Output) << k.what;
            EXPECT_EQ(0, std::memcmp(out.begin(), expected.begin(), 3 * kL1Output)) << k.what;
        } else if (k.error == 0) {
            // The whole input is used up, but the output is that of six frames: what is stepped
            // over adds to the result and to consumed, not to produced.
            EXPECT_EQ(call.readMoved, static_cast<long>(in.size())) << k.what;
            EXPECT_EQ(call.consumed, static_cast<int32_t>(in.size())) << k.what;
            EXPECT_EQ(call.produced, 6 * kL1Output) << k.what;
            EXPECT_EQ(0, std::memcmp(out.begin(), expected.begin(), 6 * kL1Output)) << k.what;
        } else {
            // The position ends behind the 4-byte header that raised the error, at 148, while the
            // output ends with the three good frames.
            EXPECT_EQ(call.readMoved, static_cast<long>(3 * 48 + k.frame.size())) << k.what;
            EXPECT_EQ(call.produced, 3 * kL1Output) << k.what;
        }
        EXPECT_TRUE(out.GuardsIntact());
    }
}

// A free-format header creates no decoder and locks no layer before it is
// seen to start a frame. One that starts none (no header of its stream at any
// distance its frame can have) is stepped over: the Layer III stream behind
// it is reported and decoded from its first frame.
TEST(Exports, AFreeFormatHeaderLocksNoLayerBeforeItIsSeenToStartAFrame) {
    {
        // Two frames, the input ending before the header that confirms the
        // first: too short to tell.
        const Header freeFormat = Header().Bitrate(0);
        // The next header is found at distance 40, so the confirming one would be at byte 80,
        // where the input ends. The result is 0 with nothing moved or locked, so the same bytes
        // can be offered again with more behind them.
        Context c;
        const Call call = Info(c, Concat({Frame(freeFormat, 40), Frame(freeFormat, 40)}));
        EXPECT_EQ(call.r, 0);
        EXPECT_EQ(call.readMoved, 0);
        EXPECT_EQ(c.record()->m_pDecoder, nullptr);
        EXPECT_EQ(c.record()->m_layer, 0);
    }
    // A header cut off by the end, before or after its bit-rate index.
    for (size_t n : {size_t(2), size_t(3)}) {
        Context c;
        const Call call = Info(c, Concat({Garbage(37), Slice(crafted::HeaderBytes(Header().Bitrate(0)), 0, n)}));
        EXPECT_EQ(call.r, 0) << n;
        EXPECT_EQ(c.record()->m_pDecoder, nullptr) << n;
        EXPECT_EQ(c.record()->m_layer, 0) << n;
    }
    const std::vector<uint8_t> l3 = Frame(kLayer3, 417);
    const std::vector<uint8_t> stream = Concat({l3, l3, l3});
    // The garbage is longer than the longest free-format frame of this header: 448 kbit/s at 32
    // kHz is 168 slots, with padding 169 * 4 = 676 bytes, and the Layer III stream starts 704
    // bytes after the header. The search can thus end with no successor instead of running out of
    // data.
    const std::vector<uint8_t> in =
        Concat({Garbage(37), crafted::HeaderBytes(Header().Bitrate(0).Mode(0)), Garbage(700), stream});
    Context c;
    MpegAudioInfo info = {};
    const Call call = Info(c, in, &info);
    EXPECT_EQ(call.r, 1);
    EXPECT_EQ(call.readMoved, 38); // one byte past the first byte of the free-format header
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.bitrate, 128);
    EXPECT_EQ(c.record()->m_layer, 3);
    GuardedOutput out(3 * 4608);
    const Call decode = Decode(c, in, static_cast<size_t>(call.readMoved), out);
    EXPECT_EQ(decode.r, 3);
    // The way from byte 38 to the stream counts as consumed: 703 bytes and three frames of 417
    // make 1954.
    EXPECT_EQ(decode.consumed, static_cast<int32_t>(in.size() - 38));
    EXPECT_EQ(decode.readMoved, decode.consumed);
    EXPECT_EQ(decode.produced, 3 * 4608);
    Context alone;
    GuardedOutput ref(3 * 4608);
    const Call own = Decode(alone, stream, 0, ref);
    EXPECT_EQ(own.r, 3);
    EXPECT_EQ(decode.pcm, own.pcm);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), 0);
}

TEST(Exports, CheckWordMismatchLatchesUntilReset) {
    std::vector<uint8_t> in = Slice(Fl1(), 0, 576 * 6);
    // Four header bytes and the two of the check word come first, so byte 6 is the first one
    // behind them. The check word itself is left as it was and no longer fits.
    in[576 + 6] ^= 0x10; // an allocation bit of the second frame
    Context c;
    GuardedOutput out(10 * kL1Output);
    // The good frame in front is delivered and counted, and the position stops at the start of the
    // bad one.
    const Call first = Decode(c, in, 0, out);
    EXPECT_EQ(first.r, 1);
    EXPECT_EQ(first.consumed, 576);
    EXPECT_EQ(first.readMoved, 576);
    EXPECT_EQ(first.produced, kL1Output);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), MPEGAUDIO_E_CRC);

    // Every later call refuses, from the bad frame or from a good one.
    for (size_t from : {size_t(576), size_t(576 * 2)}) {
        // The counters are set to 0 here, not left at -9, although nothing is decoded. Starting at
        // byte 1152, a good frame, makes no difference: the error belongs to the context, not to
        // the position.
        const Call again = Decode(c, in, from, out);
        EXPECT_EQ(again.r, 0);
        EXPECT_EQ(again.consumed, 0);
        EXPECT_EQ(again.produced, 0);
        EXPECT_EQ(again.readMoved, 0);
        const Call one = Decode(c, in, from, out, Fn::kDecodeOne);
        EXPECT_EQ(one.r, 0);
        EXPECT_EQ(one.readMoved, 0);
        EXPECT_EQ(Info(c, in, nullptr, nullptr, from).r, 0);
        EXPECT_EQ(Skip(c, in, from).r, 0);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), MPEGAUDIO_E_CRC);
    }
    EXPECT_EQ(Decode(c, in, 576, out, Fn::kDecodeOne).consumed, 0);

    // Reset clears the latched error and drops the decoder and the layer lock along with it.
    EXPECT_EQ(MpegAudio_DecodeReset(c.h), 1);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), 0);
    EXPECT_EQ(c.record()->m_pDecoder, nullptr);
    EXPECT_EQ(c.record()->m_layer, 0);
    // Decoding resumes with a fresh decoder: the same samples as a new context.
    const Call resumed = Decode(c, in, 576 * 2, out);
    EXPECT_EQ(resumed.r, 4);
    Context fresh;
    GuardedOutput freshOut(10 * kL1Output);
    const Call reference = Decode(fresh, in, 576 * 2, freshOut);
    EXPECT_EQ(reference.r, 4);
    EXPECT_EQ(resumed.pcm, reference.pcm);
    // The bad frame itself still fails after the reset.
    EXPECT_EQ(Decode(c, in, 576, out, Fn::kDecodeOne).r, 0);
    EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), MPEGAUDIO_E_CRC);
}

// A reserved layer code gives a new context no layer to lock to, so Info and Skip stop at this
// header, where a locked context would step over it. No error is latched, and the context stays as
// it was made.
TEST(Exports, ReservedLayerOnANewContext) {
    const std::vector<uint8_t> reserved = Frame(Header().Layer(0), 4);
    {
        const std::vector<uint8_t> in = Concat({reserved, Garbage(60)});
        Context c;
        GuardedOutput out(4 * kL1Output);
        EXPECT_EQ(Info(c, in).r, 0);
        EXPECT_EQ(Info(c, in).readMoved, 0);
        const Call skip = Skip(c, in);
        EXPECT_EQ(skip.r, 0);
        EXPECT_EQ(skip.readMoved, 0);
        for (Fn fn : {Fn::kDecode, Fn::kDecodeOne}) {
            const Call call = Decode(c, in, 0, out, fn);
            EXPECT_EQ(call.r, 0);
            EXPECT_EQ(call.readMoved, 0);
            EXPECT_EQ(call.consumed, -9); // no decoder: counters untouched
        }
        EXPECT_EQ(c.record()->m_pDecoder, nullptr);
        EXPECT_EQ(c.record()->m_layer, 0);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(c.h), 0);
    }
    {
        // Only the scan moves past it, to a run of good headers.
        const std::vector<uint8_t> in = Concat({reserved, Garbage(5), Fl4Frames(0, 3)});
        Context c;
        // Info gives up at the reserved header and locks nothing, so the lock seen after Decode
        // comes from the run of headers its scan found.
        EXPECT_EQ(Info(c, in).r, 0);
        EXPECT_EQ(c.record()->m_layer, 0);
        GuardedOutput out(4 * kL1Output);
        const Call call = Decode(c, in, 0, out);
        EXPECT_EQ(call.r, 3);
        // The bytes the scan passed count as well: 4 of the reserved header, 5 of garbage and 3 *
        // 48 of frames make 153.
        EXPECT_EQ(call.consumed, static_cast<int32_t>(in.size()));
        EXPECT_EQ(c.record()->m_layer, 1);
    }
}

} // namespace
