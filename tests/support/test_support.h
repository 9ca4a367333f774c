// Shared helpers of the tests: vectors, whole-stream decoding, PCM comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpegaudio.h"

namespace testing_support {

std::vector<uint8_t> ReadFile(const std::string &path);
std::string VectorPath(const std::string &name);
std::vector<uint8_t> ReadVector(const std::string &name);

struct ManifestEntry {
    std::string stream;
    int layer = 0, ID = 0, rate = 0, kbps = 0, mode = 0, isProtected = 0;
    int refChannels = 0, refSkip = 0, compared = 0;
};
std::vector<ManifestEntry> LoadManifest();
const ManifestEntry *FindEntry(const std::string &stream);

// A compliance stream with its manifest entry and reference PCM.
struct ConformanceCase {
    const ManifestEntry *entry = nullptr;
    std::vector<uint8_t> stream;
    std::vector<int16_t> reference;
};
// False (with a failure recorded) when the entry, stream or reference is missing.
bool LoadConformanceCase(const std::string &name, ConformanceCase *out);

// How a host feeds the decoder.
struct FeedPlan {
    enum Mode { kWhole, kFixed, kRandom } mode = kWhole;
    size_t pieceSize = 0;   // kFixed: bytes appended per step
    uint32_t seed = 1;      // kRandom
    size_t outputRoom = 1 << 20; // bytes of output offered per call
    bool useDecodeOne = false;
};

struct DecodeResult {
    std::vector<int16_t> pcm;  // interleaved stereo
    int32_t frames = 0;        // frames reported decoded
    int32_t fatalError = 0;
    std::vector<int32_t> producedPerFrame; // DecodeOne only
};

// Decodes a whole stream the way a host would: input appended in pieces to a
// buffer, output drained after each call. Asserts the counters agree with the
// position moves.
DecodeResult DecodeStream(const std::vector<uint8_t> &stream, const FeedPlan &plan);

struct PcmComparison {
    double rms = 0;      // in LSB
    int maxDiff = 0;     // in LSB
    size_t compared = 0; // sample frames
};
// Compares decoded stereo PCM with a reference of refChannels channels,
// skipping refSkip sample frames of the decoded output.
PcmComparison ComparePcm(const std::vector<int16_t> &decoded, const std::vector<int16_t> &reference,
                         int refChannels, int refSkip, size_t frames);

// Within ISO/IEC 11172-4 full accuracy.
inline bool FullAccuracy(const PcmComparison &c) { return c.rms < 0.28867513 && c.maxDiff <= 2; }

// 16-bit samples in machine order, as the decoder writes them.
std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes);
// 16-bit little-endian samples, as the reference files hold them.
std::vector<int16_t> LittleEndianSamples(const std::vector<uint8_t> &bytes);

// The feeds a host may use: pieces of 1, 7, 13, 417 and 1000 bytes, two random
// piece sequences, and output room of exactly one frame, one frame + 1, two
// frames - 1, three frames - 1 and three frames + 2.
std::vector<FeedPlan> HostFeedPlans(size_t frameBytes);

// Decodes the stream with every host feed, through MpegAudio_Decode and
// through MpegAudio_DecodeOne; each must give the frames, error and PCM of
// `expected`.
void ExpectSameForEveryFeed(const std::vector<uint8_t> &stream, const DecodeResult &expected, size_t frameBytes);

// Layer III: a frame whose main data reaches back before the stream start
// yields no PCM. The decoded PCM put back on the stream's frame grid (one
// silent frame per frame without output); fails the test unless the frames
// without output are exactly the leading ones, and stores their count.
std::vector<int16_t> OnFrameGrid(const DecodeResult &r, int samplesPerFrame, int *leadingSilent);

// A stream name as a test name ('-' is not allowed there).
std::string StreamTestName(const ::testing::TestParamInfo<std::string> &info);

} // namespace testing_support
