// Corrupted Layer III streams: random side information, random main data,
// extreme main_data_begin, truncated frames and bit flips. Every call must
// keep the positions inside the caller's buffers, agree with its counters
// and make progress; a latched error is cleared by a reset so that the rest
// of the stream is exercised too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mpegaudio.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Byte offsets of one frame in the stream: header, side information, main data and the first byte
// past the frame. Only end is clipped to the stream size, so in a cut last frame mainStart can lie
// beyond end; users have to test both.
struct FrameSpan {
    size_t start, sideStart, mainStart, end;
};

// Frame layout of an unbroken Layer III stream.
std::vector<FrameSpan> Frames(const std::vector<uint8_t> &s) {
    static const int kBr[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                   {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kRate[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
    std::vector<FrameSpan> frames;
    size_t i = 0;
    while (i + 1 < s.size() && !(s[i] == 0xFF && (s[i + 1] & 0xE0) == 0xE0))
        ++i; // leading bytes before the first frame
    while (i + 4 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xE0) == 0xE0) {
        const int ID = (s[i + 1] >> 3) & 1;
        const bool prot = (s[i + 1] & 1) == 0;
        const int br = kBr[ID][s[i + 2] >> 4];
        const int rate = kRate[ID][(s[i + 2] >> 2) & 3];
        // Free format (index 0), index 15 and the reserved sampling rate have no length in the
        // tables, so the walk ends here; this also keeps rate from being a zero divisor below.
        if (br == 0 || rate == 0)
            break;
        const bool mono = (s[i + 3] >> 6) == 3;
        // MPEG-1 at 128 kbit/s and 44100 Hz: 144 * 128 * 1000 / 44100 = 417 after integer
        // division, 418 with the padding bit.
        const size_t len = static_cast<size_t>((ID ? 144 : 72) * br * 1000 / rate + ((s[i + 2] >> 1) & 1));
        const size_t side = i + 4 + (prot ? 2 : 0);
        const size_t sideBytes = ID ? (mono ? 17 : 32) : (mono ? 9 : 17);
        frames.push_back({i, side, side + sideBytes, std::min(i + len, s.size())});
        i += len;
    }
    return frames;
}

// The order is shared with kNames in CaseName, and kCorruptionCount must stay last because
// AllCases counts up to it.
enum Corruption { kSideInfo, kMainData, kMainDataBegin, kTruncate, kBitFlips, kCorruptionCount };

// Damages a copy of s at places found through frames, whose offsets must belong to s. All choices
// come from rng, so the same seed gives the same damage.
std::vector<uint8_t> Corrupt(const std::vector<uint8_t> &s, const std::vector<FrameSpan> &frames, Corruption kind,
                             std::mt19937 &rng) {
    std::vector<uint8_t> out = s;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    switch (kind) {
    case kSideInfo:
        for (const FrameSpan &f : frames)
            if (pick(3) == 0)
                for (size_t b = f.sideStart; b < f.mainStart && b < f.end; ++b)
                    out[b] = static_cast<uint8_t>(rng());
        break;
    case kMainData:
        for (const FrameSpan &f : frames)
            if (pick(2) == 0 && f.mainStart < f.end)
                for (int k = 0; k < 16; ++k)
                    out[f.mainStart + pick(f.end - f.mainStart)] = static_cast<uint8_t>(rng());
        break;
    case kMainDataBegin:
        // The largest back reference, mostly beyond the stored bytes.
        for (const FrameSpan &f : frames)
            if (pick(4) == 0 && f.sideStart + 1 < f.end) {
                const bool lsf = ((s[f.start + 1] >> 3) & 1) == 0;
                // main_data_begin is 9 bits in MPEG-1, the first byte plus the top bit of the
                // second, and 8 bits in the lower sampling rates: the values become 511 and 255.
                // The other seven bits of the second byte stay as they were.
                out[f.sideStart] = 0xFF;
                if (!lsf)
                    out[f.sideStart + 1] |= 0x80;
            }
        break;
    case kTruncate: {
        std::vector<uint8_t> cut;
        for (const FrameSpan &f : frames) {
            size_t end = f.end;
            // The cut length is 0 to one less than the frame, so a frame may lose part of its
            // header or vanish altogether, and the next header arrives earlier than the previous
            // one announced.
            if (pick(5) == 0)
                end = f.start + pick(f.end - f.start);
            cut.insert(cut.end(), s.begin() + static_cast<long>(f.start), s.begin() + static_cast<long>(end));
        }
        out = cut;
        break;
    }
    case kBitFlips:
        for (size_t k = 0, n = s.size() / 64; k < n; ++k)
            out[pick(out.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
    default:
        break;
    }
    return out;
}

struct HostileRun {
    int calls = 0, frames = 0, errors = 0;
};

// Feeds the stream in random pieces with random output room; input and
// output live in exactly sized blocks so that any access outside them is
// caught by the sanitizer builds.
HostileRun Feed(const std::vector<uint8_t> &stream, std::mt19937 &rng, bool useDecodeOne) {
    // The outer loop appends input to pending, the inner one decodes until a call makes no
    // progress; pending holds the bytes the decoder has not yet taken.
    HostileRun run;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_NE(h, nullptr);
    std::vector<uint8_t> pending;
    size_t fed = 0;
    while (fed < stream.size() || !pending.empty()) {
        const size_t piece = std::min(stream.size() - fed, static_cast<size_t>(rng() % 2500 + 1));
        pending.insert(pending.end(), stream.begin() + static_cast<long>(fed),
                       stream.begin() + static_cast<long>(fed + piece));
        fed += piece;
        const bool last = fed == stream.size();
        for (int inner = 0; inner < 10000; ++inner) {
            ++run.calls;
            std::vector<uint8_t> input(pending); // exactly sized
            // A third of the calls get 0 to 4699 bytes, usually less than the 4608 of a full
            // stereo frame of 16-bit samples; the others get room for one to three such frames.
            const size_t room = rng() % 3 == 0 ? rng() % 4700 : 4 * 1152 * (1 + rng() % 3);
            std::vector<uint8_t> output(room + 1); // never a null block, even for no room
            const uint8_t *read = input.data();
            const uint8_t *end = read + input.size();
            uint8_t *write = output.data();
            uint8_t *writeEnd = write + room;
            // Start values no correct call can leave behind: a positive result with an unset
            // counter fails the checks below.
            int32_t consumed = -7, produced = -7;
            const int32_t r = useDecodeOne
                                  ? MpegAudio_DecodeOne(h, &read, end, &consumed, &write, writeEnd, &produced)
                                  : MpegAudio_Decode(h, &read, end, &consumed, &write, writeEnd, &produced);
            EXPECT_GE(r, 0);
            EXPECT_GE(read, input.data());
            EXPECT_LE(read, end);
            EXPECT_GE(write, output.data());
            EXPECT_LE(write, writeEnd);
            const long used = read - input.data();
            const long written = write - output.data();
            if (r > 0) {
                run.frames += r;
                EXPECT_EQ(produced, written);
                EXPECT_EQ(produced % 4, 0);
                EXPECT_GE(consumed, 0);
                EXPECT_LE(consumed, used);
                if (useDecodeOne) {
                    // After a reset the context may lock to another layer.
                    EXPECT_TRUE(produced == 0 || produced == 4 * 1152 || produced == 4 * 576 || produced == 4 * 384)
                        << produced;
                }
            }
            // Leave before used is applied: with read out of range, the erase below would itself
            // run outside pending. The same test after the inner loop ends the outer one, so that
            // the handle is still released.
            if (testing::Test::HasFailure())
                break;
            if (MpegAudio_DecodeGetFatalError(h) != 0) {
                ++run.errors;
                MpegAudio_DecodeReset(h);
            }
            pending.erase(pending.begin(), pending.begin() + used);
            // A call that takes no input but writes output still counts as progress. Without
            // progress the loop waits for the next piece or, at the end of the stream, has to
            // shorten pending itself.
            if (used == 0 && (r <= 0 || written == 0)) {
                if (last && !pending.empty()) {
                    // Nothing more comes out of what is left: drop it up to
                    // the next possible sync byte.
                    auto next = std::find(pending.begin() + 1, pending.end(), uint8_t(0xFF));
                    // The search starts at the second byte, so at least one byte goes each time
                    // and the loop must end.
                    pending.erase(pending.begin(), next);
                    continue;
                }
                break;
            }
        }
        if (testing::Test::HasFailure())
            break;
    }
    MpegAudio_DecodeTerm(h);
    return run;
}

struct HostileCase {
    std::string stream;
    Corruption kind;
};

class Layer3Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Layer3Hostile, CorruptedCopiesStayInBounds) {
    const HostileCase c = GetParam();
    const std::vector<uint8_t> stream = ReadVector(c.stream + ".bit");
    ASSERT_FALSE(stream.empty());
    // Keep each copy short: the first 60 frames.
    std::vector<FrameSpan> frames = Frames(stream);
    ASSERT_GT(frames.size(), 10u);
    if (frames.size() > 60)
        frames.resize(60);
    const std::vector<uint8_t> head(stream.begin(), stream.begin() + static_cast<long>(frames.back().end));
    int totalFrames = 0, totalErrors = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // The kind is below 7919, so no two pairs of seed and kind share a generator state: seed 2
        // with kind 3 gives 15841.
        std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(c.kind));
        const std::vector<uint8_t> bad = Corrupt(head, frames, c.kind, rng);
        const HostileRun run = Feed(bad, rng, seed % 2 == 0);
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
        totalFrames += run.frames;
        totalErrors += run.errors;
    }
    // Guards against a decoder that rejects everything, which would satisfy the bounds checks
    // without decoding.
    EXPECT_GT(totalFrames, 0);
    RecordProperty("frames", totalFrames);
    RecordProperty("errors", totalErrors);
}

std::vector<HostileCase> AllCases() {
    std::vector<HostileCase> cases;
    for (const char *s : {"l3-si", "l3-hecommon", "l3-si_block", "l3-sin1k0db", "M2L3_compl24", "M2L3_noise",
                          "l3-he_mode"})
        for (int k = 0; k < kCorruptionCount; ++k)
            cases.push_back({s, static_cast<Corruption>(k)});
    return cases;
}

// Test names may hold only letters, digits and underscores, so l3-si with kSideInfo becomes
// l3_si_SideInfo.
std::string CaseName(const ::testing::TestParamInfo<HostileCase> &info) {
    static const char *const kNames[] = {"SideInfo", "MainData", "MainDataBegin", "Truncate", "BitFlips"};
    std::string name = info.param.stream + "_" + kNames[info.param.kind];
    for (char &ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Hostile, ::testing::ValuesIn(AllCases()), CaseName);

// Random bytes behind valid Layer III headers of every kind (MPEG-1, MPEG-2,
// MPEG 2.5), including free format and the reserved bit-rate index.
TEST(Layer3Hostile, RandomFramesBehindValidHeaders) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> stream;
        for (int f = 0; f < 30; ++f) {
            const int version = static_cast<int>(rng() % 3); // 0 MPEG-2, 1 MPEG-1, 2 MPEG 2.5
            const uint8_t sync = version == 2 ? 0xE0 : static_cast<uint8_t>(0xF0 | version << 3);
            const uint8_t b1 = static_cast<uint8_t>(sync | (1 << 1) | (rng() % 2));
            const uint8_t b2 = static_cast<uint8_t>((rng() % 16) << 4 | (rng() % 4) << 2 | (rng() % 2) << 1);
            const uint8_t b3 = static_cast<uint8_t>(rng());
            stream.insert(stream.end(), {0xFF, b1, b2, b3});
            // The length ignores what the header announces, so the next header is seldom where a
            // decoder expects it.
            const size_t body = rng() % 1500;
            for (size_t i = 0; i < body; ++i)
                stream.push_back(static_cast<uint8_t>(rng()));
        }
        // Feed goes on with the same generator and draws per call, so the data of later rounds
        // depends on how many calls the earlier ones took; a single round can't be replayed
        // without those before it.
        const HostileRun run = Feed(stream, rng, round % 2 == 1);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        (void)run;
    }
}

} // namespace
