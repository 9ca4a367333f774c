// Illegal and nonstandard streams (tests/vectors/robustness): each decodes or
// is refused cleanly — every call returns, stays in its ranges, frees what it
// allocated — however the host feeds it.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/host_session.h"
#include "api/memory.h"
#include "mpegaudio.h"
#include "test_support.h"

namespace {

using testing_support::DecodeResult;
using testing_support::DecodeStream;
using testing_support::FeedPlan;
using testing_support::ReadFile;
using testing_support::VectorPath;

std::vector<std::string> RobustnessStreams() {
    std::vector<std::string> names;
    const std::string dir = VectorPath("robustness");
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> Stream(const std::string &name) { return ReadFile(VectorPath("robustness/" + name)); }

class RobustnessStream : public ::testing::TestWithParam<std::string> {};

// Whole, in small fixed pieces, in random pieces with a little output room,
// and frame by frame: every way ends, and none leaves a block allocated.
TEST_P(RobustnessStream, DecodesOrIsRefusedCleanlyHoweverFed) {
    const std::vector<uint8_t> stream = Stream(GetParam());
    ASSERT_FALSE(stream.empty());
    FeedPlan plans[5];
    plans[1].mode = FeedPlan::kFixed;
    plans[1].pieceSize = 7;
    plans[2].mode = FeedPlan::kRandom;
    plans[2].seed = 11;
    plans[2].outputRoom = 4608 + 1;
    plans[3].useDecodeOne = true;
    plans[4].mode = FeedPlan::kRandom;
    plans[4].seed = 5;
    plans[4].useDecodeOne = true;
    plans[4].outputRoom = 2304;
    for (const FeedPlan &plan : plans) {
        AllocHooks::ResetCounters();
        const DecodeResult r = DecodeStream(stream, plan);
        EXPECT_TRUE(fuzzhost::detail::ValidErrorCode(r.fatalError)) << r.fatalError;
        EXPECT_NE(r.fatalError, MPEGAUDIO_E_OUTPUT);
        EXPECT_NE(r.fatalError, MPEGAUDIO_E_NOMEMORY);
        EXPECT_EQ(r.pcm.size() % 2, 0u);
        if (AllocHooks::Available()) {
            EXPECT_EQ(AllocHooks::LiveBlocks(), 0);
        }
    }
}

// The fuzzing host's checks (exact-size input blocks, guarded output, counters
// against position moves, error latching) over a few fixed host behaviours.
TEST_P(RobustnessStream, KeepsToTheHostRulesUnderMixedCalls) {
    const std::vector<uint8_t> stream = Stream(GetParam());
    for (uint8_t seed = 0; seed < 6; ++seed) {
        std::vector<uint8_t> input(fuzzhost::kControlBytes);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<uint8_t>(seed * 37 + i * 101 + (i >> 2));
        if (seed >= 3)
            input[0] |= 0x1F; // run twice: reset against a new context
        input.insert(input.end(), stream.begin(), stream.end());
        fuzzhost::SessionOptions options;
        options.profile = seed % 2 ? fuzzhost::kDecode : fuzzhost::kApi;
        EXPECT_EQ(fuzzhost::RunSession(input.data(), input.size(), options), "") << "control seed " << int(seed);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, RobustnessStream, ::testing::ValuesIn(RobustnessStreams()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Outcomes that follow from what the streams are.
struct Expected {
    const char *name;
    int32_t error; // fatal error after decoding the whole stream
    bool output;   // whether any PCM comes out
};

const Expected kExpected[] = {
    // Protected frames turned into free format without a new check word: the
    // first frame's check fails, so nothing comes out.
    {"l2-nonstandard-fl1_fl2_ff.bit", MPEGAUDIO_E_CRC, false},
    {"l2-nonstandard-free_format.bit", MPEGAUDIO_E_CRC, false},
    // Too short for a frame: nothing decodes, nothing is latched.
    {"l3-nonstandard-small.bit", 0, false},
    // Tags only, no audio frame.
    {"l3-nonstandard-id3v2-only.bit", 0, false},
};

TEST(RobustnessOutcome, StreamsWithAKnownOutcome) {
    for (const Expected &e : kExpected) {
        SCOPED_TRACE(e.name);
        const DecodeResult r = DecodeStream(Stream(e.name), FeedPlan());
        EXPECT_EQ(r.fatalError, e.error);
        EXPECT_EQ(!r.pcm.empty(), e.output) << r.pcm.size() << " samples";
    }
}

// The outcome of every stream (frames, bytes out, error code) as a table for
// the record: --gtest_also_run_disabled_tests --gtest_filter=*PrintTable.
TEST(RobustnessOutcome, DISABLED_PrintTable) {
    for (const std::string &name : RobustnessStreams()) {
        const DecodeResult r = DecodeStream(Stream(name), FeedPlan());
        std::printf("| %s | %d | %zu | %d |\n", name.c_str(), r.frames, r.pcm.size() * 2, r.fatalError);
    }
}

} // namespace
