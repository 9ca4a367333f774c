// Hostile input through the exported functions: random bytes and damaged
// Layer I streams, fed in random pieces with random output room. Every call
// must return, keep both positions inside their ranges, report counters that
// agree with the moves, and never write outside the offered output.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crafted_stream.h"
#include "mpegaudio.h"
#include "test_support.h"

using crafted::GuardedOutput;

namespace {

using Rng = std::mt19937;

// Builds pseudo-random byte streams, some noise and some damaged vector files, and pushes each one
// through the exported decoder calls in random pieces. After each call it compares the return
// value, the moved positions and the counters with what that call may report. Generator and host
// draw from one Rng per seed, so a seed fixes the stream and the whole call sequence; adding or
// reordering a draw changes what follows for that seed. Counters start at -9, which lets the
// checks tell an untouched counter from one set to 0.
size_t Below(Rng &rng, size_t n) { return n == 0 ? 0 : rng() % n; }

// A header with random fields, valid or not.
std::vector<uint8_t> RandomHeader(Rng &rng) {
    // Each field is drawn over its whole code range, so reserved layer, bitrate and sampling codes
    // turn up next to usable ones.
    crafted::Header h;
    h.ID = static_cast<int>(rng() & 1);
    h.layerCode = static_cast<int>(rng() & 3);
    h.protectionBit = static_cast<int>(rng() & 1);
    h.bitrateIndex = static_cast<int>(rng() % 16);
    h.samplingFrequency = static_cast<int>(rng() % 4);
    h.padding = static_cast<int>(rng() & 1);
    h.mode = static_cast<int>(rng() % 4);
    h.modeExtension = static_cast<int>(rng() % 4);
    return crafted::HeaderBytes(h);
}

std::vector<uint8_t> RandomBytes(Rng &rng) {
    std::vector<uint8_t> s;
    const size_t n = 16 + Below(rng, 12000);
    while (s.size() < n) {
        // Out of ten draws, one appends a header, three append 0xFF and six append a random byte.
        // The many 0xFF bytes matter because a frame header starts with one, so the search for a
        // frame meets frequent false starts.
        const size_t kind = Below(rng, 10);
        if (kind == 0)
            crafted::Append(s, RandomHeader(rng));
        else if (kind < 4)
            s.push_back(0xFF);
        else
            s.push_back(static_cast<uint8_t>(rng()));
    }
    return s;
}

std::vector<uint8_t> DamagedLayer1(Rng &rng) {
    static const char *names[] = {"l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5", "l1-fl6", "l1-fl7", "l1-fl8"};
    std::vector<uint8_t> s = testing_support::ReadVector(std::string(names[Below(rng, 8)]) + ".bit");
    // The min makes this a cut only: a short vector keeps its length and is never padded with
    // zeros.
    s.resize(std::min(s.size(), 2000 + Below(rng, 12000)));
    // The inner draw picks a bound from 1 to 40 and the outer one a value below it. An inner 9
    // gives bound 10, so 1 to 10 damages.
    const size_t damages = 1 + Below(rng, 1 + Below(rng, 40)); // mostly few
    for (size_t d = 0; d < damages && !s.empty(); ++d) {
        const size_t at = Below(rng, s.size());
        switch (Below(rng, 6)) {
        case 0: s[at] ^= static_cast<uint8_t>(1u << Below(rng, 8)); break;
        case 1: s[at] = 0xFF; break;
        case 2: {
            const std::vector<uint8_t> h = RandomHeader(rng);
            s.insert(s.begin() + static_cast<long>(at), h.begin(), h.end());
            break;
        }
        // The erase length is clamped to the end and may be 0. It can also empty the stream, which
        // is why the loop tests for empty before drawing the next position.
        case 3: s.erase(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(std::min(s.size(), at + Below(rng, 600)))); break;
        case 4: {
            const size_t n = std::min(s.size() - at, Below(rng, 300));
            // The piece is copied out first, since inserting a vector's own range into itself is
            // not allowed.
            const std::vector<uint8_t> copy(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
            s.insert(s.begin() + static_cast<long>(Below(rng, s.size())), copy.begin(), copy.end());
            break;
        }
        case 5:
            for (size_t i = at; i < std::min(s.size(), at + 64); ++i)
                s[i] = static_cast<uint8_t>(rng());
            break;
        }
    }
    return s;
}

bool KnownError(int32_t e) {
    for (int32_t k : {0, MPEGAUDIO_E_HUFFMAN, MPEGAUDIO_E_BOUND, MPEGAUDIO_E_RESERVOIR, MPEGAUDIO_E_BLOCKTYPE,
                      MPEGAUDIO_E_NOMEMORY, MPEGAUDIO_E_OUTPUT, MPEGAUDIO_E_CRC})
        if (e == k)
            return true;
    return false;
}

// Four bytes for each of 384, 576 or 1152 samples, thus 1536, 2304 or 4608; 0 stands for no frame
// to size.
bool FrameOutputSize(int32_t n) { return n == 0 || n == 4 * 384 || n == 4 * 576 || n == 4 * 1152; }

// kOpCount is the bound for the random choice, so it must stay last. A new operation needs a case
// in both switches of RunHost.
enum Op { kDecode, kDecodeOne, kSizeQuery, kInfo, kSkip, kReset, kOpCount };

struct HostStats {
    long calls = 0, frames = 0, producedBytes = 0;
};

// Feeds one stream like a host and checks every call. A host that gets
// nowhere with what it has drops a few bytes, so the whole stream is tried.
void RunHost(const std::vector<uint8_t> &stream, Rng &rng, HostStats &stats) {
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_NE(h, nullptr);
    std::vector<uint8_t> pending;
    size_t fed = 0;
    int calls = 0, idle = 0, sinceFrame = 0;
    while (calls < 50000 && (fed < stream.size() || !pending.empty())) {
        if (fed < stream.size() && (pending.size() < 8 || Below(rng, 3) == 0)) {
            // Two times in three the piece has at most 100 bytes, otherwise up to 3000, so frames
            // often arrive split over several calls.
            const size_t piece = std::min(stream.size() - fed, 1 + Below(rng, Below(rng, 3) ? 100 : 3000));
            pending.insert(pending.end(), stream.begin() + static_cast<long>(fed),
                           stream.begin() + static_cast<long>(fed + piece));
            fed += piece;
        }
        // An exactly sized copy, so a checked build sees any read past end.
        const std::vector<uint8_t> in(pending);
        const uint8_t *start = in.data();
        const uint8_t *end = start + in.size();
        // A backwards call puts read on the last byte and the end at or before it. With 10 bytes,
        // read is at index 9 and the end somewhere from 0 to 9, so there is nothing to read.
        const bool backwards = Below(rng, 40) == 0 && in.size() > 1;
        const uint8_t *callEnd = backwards ? start + Below(rng, in.size()) : end;
        const uint8_t *read = backwards ? start + in.size() - 1 : start;
        const uint8_t *before = read;

        // A quarter of the calls get under 1600 bytes, often too little for even one 1536-byte
        // frame. The others get up to 18438, just over four frames of 4608.
        const size_t room = Below(rng, 4) == 0 ? Below(rng, 1600) : Below(rng, 4 * 4608 + 7);
        GuardedOutput out(room);
        uint8_t *write = out.begin();
        // One call in 50 gets an output end 1 to 16 bytes before its start, which must count as no
        // room.
        uint8_t *writeEnd = Below(rng, 50) == 0 ? out.begin() - 1 - Below(rng, 16) : out.end();

        // Decode gets half the draws outright plus a sixth of the rest, about 58 percent, so that
        // streams advance.
        const Op op = Below(rng, 10) < 5 ? kDecode : static_cast<Op>(Below(rng, kOpCount));
        int32_t consumed = -9, produced = -9, skipped = -9;
        int32_t r = 0;
        MpegAudioInfo info = {};
        MpegAudioHeader header = {};
        switch (op) {
        case kDecode: r = MpegAudio_Decode(h, &read, callEnd, &consumed, &write, writeEnd, &produced); break;
        case kDecodeOne: r = MpegAudio_DecodeOne(h, &read, callEnd, &consumed, &write, writeEnd, &produced); break;
        case kSizeQuery:
            // Either a null write pointer or a null output end turns a decoding call into a size
            // query.
            r = Below(rng, 2) ? MpegAudio_Decode(h, &read, callEnd, &consumed, nullptr, writeEnd, &produced)
                              : MpegAudio_DecodeOne(h, &read, callEnd, &consumed, &write, nullptr, &produced);
            break;
        case kInfo: r = MpegAudio_DecodeInfo(h, &read, callEnd, &info, &header); break;
        case kSkip: r = MpegAudio_DecodeSkip(h, &read, callEnd, &skipped); break;
        case kReset: r = MpegAudio_DecodeReset(h); break;
        case kOpCount: break;
        }
        ++calls;
        const long readMoved = static_cast<long>(read - before);
        const long writeMoved = static_cast<long>(write - out.begin());
        const std::string where = "call " + std::to_string(calls) + " op " + std::to_string(op);

        EXPECT_TRUE(out.GuardsIntact()) << where;
        if (backwards) {
            // Reset is exempt because it takes no positions and returns 1 regardless.
            EXPECT_TRUE(r == 0 || op == kReset) << where;
            EXPECT_EQ(readMoved, 0) << where;
        } else {
            EXPECT_GE(read, start) << where;
            EXPECT_LE(read, end) << where;
        }
        EXPECT_GE(write, out.begin()) << where;
        EXPECT_LE(write, out.end()) << where;
        const int32_t error = MpegAudio_DecodeGetFatalError(h);
        EXPECT_TRUE(KnownError(error)) << where << " error " << error;

        switch (op) {
        case kDecode:
            EXPECT_GE(r, 0) << where;
            if (r > 0) {
                EXPECT_EQ(produced, writeMoved) << where;
                EXPECT_EQ(produced % 4, 0) << where;
                // Each frame has at least its 4-byte header, so 3 frames must consume 12 bytes or
                // more. Read may move further than consumed says, but not less.
                EXPECT_GE(consumed, 4 * r) << where;
                EXPECT_LE(consumed, readMoved) << where;
            } else {
                EXPECT_EQ(writeMoved, 0) << where;
                // Without a frame the counters may stay untouched. If they were set, Decode may
                // still report consumed bytes, whereas DecodeOne must report 0.
                if (consumed != -9) {
                    EXPECT_EQ(produced, 0) << where;
                    EXPECT_LE(consumed, readMoved) << where;
                }
            }
            break;
        case kDecodeOne:
            EXPECT_TRUE(r == 0 || r == 1) << where;
            if (r == 1) {
                EXPECT_EQ(produced, writeMoved) << where;
                EXPECT_GE(consumed, 4) << where;
                EXPECT_LE(consumed, readMoved) << where;
            } else {
                EXPECT_EQ(writeMoved, 0) << where;
                if (consumed != -9) {
                    EXPECT_EQ(consumed, 0) << where;
                    EXPECT_EQ(produced, 0) << where;
                }
            }
            break;
        case kSizeQuery:
            EXPECT_TRUE(FrameOutputSize(r)) << where << " size " << r;
            EXPECT_EQ(consumed, -9) << where;
            EXPECT_EQ(produced, -9) << where;
            EXPECT_EQ(writeMoved, 0) << where;
            break;
        case kInfo:
            EXPECT_TRUE(r == 0 || r == 1) << where;
            if (r == 1) {
                EXPECT_TRUE(info.layer >= 1 && info.layer <= 3) << where;
                EXPECT_EQ(header.layer, 4 - info.layer) << where;
                EXPECT_GE(info.bitrate, 0) << where;
                EXPECT_TRUE(FrameOutputSize(info.output_bytes)) << where;
            }
            break;
        case kSkip:
            EXPECT_TRUE(r == 0 || r == 1) << where;
            if (skipped != -9) {
                EXPECT_EQ(r, 1) << where;
                EXPECT_GT(skipped, 0) << where;
                EXPECT_LE(skipped, readMoved) << where;
            }
            break;
        case kReset:
            EXPECT_EQ(r, 1) << where;
            break;
        case kOpCount: break;
        }
        if (::testing::Test::HasFailure())
            break;

        // A size query also returns a positive number, but that is bytes, so the operation is
        // tested before r counts as frames.
        if ((op == kDecode || op == kDecodeOne) && r > 0) {
            stats.frames += r;
            stats.producedBytes += writeMoved;
            sinceFrame = 0;
        } else if (++sinceFrame > 40) {
            // A context locked to a layer it cannot decode stays so: start anew.
            EXPECT_EQ(MpegAudio_DecodeTerm(h), 1);
            // Pending input is kept, so the new context tries the same bytes again.
            h = MpegAudio_DecodeInit();
            sinceFrame = 0;
        }
        if (!backwards && readMoved > 0) {
            pending.erase(pending.begin(), pending.begin() + (read - start));
            idle = 0;
        } else if (fed == stream.size() && ++idle >= 4) {
            // Once all input is fed, four calls without movement drop 1 to 64 bytes. Otherwise a
            // tail too short for a frame would keep the loop going up to the call limit.
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(std::min(pending.size(), 1 + Below(rng, 64))));
            idle = 0;
        }
        // Leave a latched error now and then, as a host would.
        if (error != 0 && Below(rng, 4) == 0) {
            EXPECT_EQ(MpegAudio_DecodeReset(h), 1);
        }
    }
    EXPECT_EQ(MpegAudio_DecodeTerm(h), 1);
    stats.calls += calls;
}

TEST(HostileInput, RandomBytes) {
    HostStats stats;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Rng rng(seed);
        const std::vector<uint8_t> s = RandomBytes(rng);
        RunHost(s, rng, stats);
        // Stops at the first failing seed and names it, which is enough to replay the stream and
        // its calls.
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
    }
    EXPECT_GT(stats.calls, 5000);
}

TEST(HostileInput, DamagedLayer1Streams) {
    HostStats stats;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        // The offset gives seeds 1001 to 1200, apart from those of the other test.
        Rng rng(1000 + seed);
        const std::vector<uint8_t> s = DamagedLayer1(rng);
        RunHost(s, rng, stats);
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
    }
    // Most of each stream still decodes: the checks above ran on real frames.
    EXPECT_GT(stats.frames, 1500);
}

} // namespace
