/*
 * Reads test vectors from disk, decodes whole streams through the public C interface under varied
 * feeding patterns, and measures the PCM against references. A feed plan goes into the decode
 * loop, which returns samples, frame count and fatal error in one result; the comparison and
 * frame-grid helpers work on that result. Checks inside the helpers are non-fatal, so a helper
 * records a failure in the running test and still returns a value.
 */
#include "test_support.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace testing_support {

// A file that can't be opened gives an empty vector, the same as an empty file, so callers check
// for emptiness. Binary mode keeps bytes from being translated as line ends.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string VectorPath(const std::string &name) { return std::string(MPEGAUDIO_VECTORS_DIR) + "/" + name; }

std::vector<uint8_t> ReadVector(const std::string &name) { return ReadFile(VectorPath(name)); }

std::vector<ManifestEntry> LoadManifest() {
    std::vector<ManifestEntry> entries;
    std::ifstream in(VectorPath("manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        // The prefix test drops the column title row, and would also drop an entry whose name
        // begins with "stream".
        if (line.empty() || line[0] == '#' || line.rfind("stream", 0) == 0)
            continue;
        std::istringstream fields(line);
        ManifestEntry e;
        // A row with too few columns is still kept, its missing numbers staying 0.
        fields >> e.stream >> e.layer >> e.ID >> e.rate >> e.kbps >> e.mode >> e.isProtected >> e.refChannels >>
            e.refSkip >> e.compared;
        entries.push_back(e);
    }
    return entries;
}

const ManifestEntry *FindEntry(const std::string &stream) {
    // Loaded on the first call and never changed afterwards, so the returned pointers stay valid
    // between tests.
    static const std::vector<ManifestEntry> entries = LoadManifest();
    for (const ManifestEntry &e : entries)
        if (e.stream == stream)
            return &e;
    return nullptr;
}

bool LoadConformanceCase(const std::string &name, ConformanceCase *out) {
    out->entry = FindEntry(name);
    out->stream = ReadVector(name + ".bit");
    out->reference = LittleEndianSamples(ReadVector(name + ".pcm"));
    // All three are checked before returning, so one run reports everything that is missing.
    EXPECT_NE(out->entry, nullptr) << name;
    EXPECT_FALSE(out->stream.empty()) << name;
    EXPECT_FALSE(out->reference.empty()) << name;
    return out->entry != nullptr && !out->stream.empty() && !out->reference.empty();
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> LittleEndianSamples(const std::vector<uint8_t> &bytes) {
    // An odd last byte is dropped. Bytes 34 12 (hex) give 0x1234 and FF FF gives -1, whatever the
    // machine's byte order.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

DecodeResult DecodeStream(const std::vector<uint8_t> &stream, const FeedPlan &plan) {
    DecodeResult result;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_NE(h, nullptr);
    // ASSERT macros need a function returning void, hence the explicit return.
    if (h == nullptr)
        return result;
    std::mt19937 rng(plan.seed);
    std::vector<uint8_t> input;       // bytes handed over so far, not yet consumed
    std::vector<uint8_t> output(plan.outputRoom);
    size_t fed = 0;
    // The body runs before the end test, so even an empty stream gets one decode call.
    for (;;) {
        // Append the next piece.
        size_t piece = stream.size() - fed;
        // A fixed plan needs a pieceSize of at least 1, because a piece of 0 never advances fed.
        // Whole mode leaves the piece at everything that remains.
        if (plan.mode == FeedPlan::kFixed)
            piece = std::min(piece, plan.pieceSize);
        else if (plan.mode == FeedPlan::kRandom)
            piece = std::min(piece, static_cast<size_t>(rng() % 3000 + 1));
        input.insert(input.end(), stream.begin() + fed, stream.begin() + fed + piece);
        fed += piece;
        const bool last = fed == stream.size();

        // Decode until nothing more comes out of what is there.
        for (;;) {
            const uint8_t *read = input.data();
            const uint8_t *end = input.data() + input.size();
            uint8_t *write = output.data();
            uint8_t *writeEnd = output.data() + output.size();
            // No byte count can be -7, so a call that reports frames without setting produced
            // fails the equality check below.
            int32_t consumed = -7, produced = -7;
            int32_t r;
            if (plan.useDecodeOne)
                r = MpegAudio_DecodeOne(h, &read, end, &consumed, &write, writeEnd, &produced);
            else
                r = MpegAudio_Decode(h, &read, end, &consumed, &write, writeEnd, &produced);
            EXPECT_GE(r, 0);
            EXPECT_GE(read, input.data());
            EXPECT_LE(read, end);
            EXPECT_GE(write, output.data());
            EXPECT_LE(write, writeEnd);
            if (r > 0) {
                EXPECT_EQ(produced, write - output.data());
                if (!plan.useDecodeOne)
                    EXPECT_LE(consumed, read - input.data()); // stepped-over headers are not counted
                else
                    EXPECT_GE(consumed, 0);
                result.frames += r;
                if (plan.useDecodeOne)
                    result.producedPerFrame.push_back(produced);
            }
            const size_t used = static_cast<size_t>(read - input.data());
            const size_t written = static_cast<size_t>(write - output.data());
            const size_t pcmBase = result.pcm.size();
            result.pcm.resize(pcmBase + written / 2);
            if (written >= 2)
                if (written >= 2) // an empty vector's data() may be null
                std::memcpy(result.pcm.data() + pcmBase, output.data(), written & ~size_t(1));
            // Unconsumed bytes move to the front and the next insert may reallocate, so the
            // pointers are taken afresh on each pass.
            input.erase(input.begin(), input.begin() + static_cast<long>(used));
            // No frame and no bytes taken means that the decoder needs more input. If bytes were
            // taken without a frame and some remain, the loop calls again, as a frame may follow
            // the skipped bytes.
            if (r <= 0 && used == 0)
                break;
            if (r <= 0 && used > 0 && input.empty())
                break;
        }
        if (last)
            break;
    }
    result.fatalError = MpegAudio_DecodeGetFatalError(h);
    MpegAudio_DecodeTerm(h);
    return result;
}

PcmComparison ComparePcm(const std::vector<int16_t> &decoded, const std::vector<int16_t> &reference, int refChannels,
                         int refSkip, size_t frames) {
    PcmComparison c;
    const size_t decodedFrames = decoded.size() / 2;
    const size_t refFrames = reference.size() / refChannels;
    size_t n = frames;
    // Clamps to what both sides hold. With 1000 decoded frames, refSkip 100 and frames 950, n
    // becomes 900; a reference of 800 frames lowers it to 800.
    if (decodedFrames < refSkip + n)
        n = decodedFrames > static_cast<size_t>(refSkip) ? decodedFrames - refSkip : 0;
    if (refFrames < n)
        n = refFrames;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int d = decoded[2 * (i + refSkip) + ch];
            // A mono reference is compared with both decoded channels.
            const int r = reference[i * refChannels + (refChannels == 2 ? ch : 0)];
            const int diff = std::abs(d - r);
            if (diff > c.maxDiff)
                c.maxDiff = diff;
            // The difference can reach 65535, whose square overflows an int, so the product is
            // made in double.
            sum += static_cast<double>(diff) * diff;
            ++count;
        }
    }
    c.compared = n;
    // With nothing compared, rms and maxDiff are both 0 and look like a perfect match; only
    // compared tells the two apart.
    c.rms = count ? std::sqrt(sum / count) : 0;
    return c;
}

std::vector<FeedPlan> HostFeedPlans(size_t frameBytes) {
    std::vector<FeedPlan> plans;
    for (size_t piece : {size_t(1), size_t(7), size_t(13), size_t(417), size_t(1000)}) {
        FeedPlan p;
        p.mode = FeedPlan::kFixed;
        p.pieceSize = piece;
        plans.push_back(p);
    }
    for (uint32_t seed : {1u, 2u}) {
        FeedPlan p;
        p.mode = FeedPlan::kRandom;
        p.seed = seed;
        plans.push_back(p);
    }
    // For frameBytes 2304 the rooms are 2304, 2305, 4607, 6911 and 6914, so most leave a remainder
    // too small for another frame.
    for (size_t room : {frameBytes, frameBytes + 1, 2 * frameBytes - 1, 3 * frameBytes - 1, 3 * frameBytes + 2}) {
        FeedPlan p;
        p.outputRoom = room;
        p.mode = FeedPlan::kFixed;
        p.pieceSize = 1000;
        plans.push_back(p);
    }
    return plans;
}

void ExpectSameForEveryFeed(const std::vector<uint8_t> &stream, const DecodeResult &expected, size_t frameBytes) {
    for (const FeedPlan &p : HostFeedPlans(frameBytes)) {
        for (bool one : {false, true}) {
            FeedPlan q = p;
            q.useDecodeOne = one;
            const DecodeResult r = DecodeStream(stream, q);
            EXPECT_EQ(r.frames, expected.frames);
            EXPECT_EQ(r.fatalError, expected.fatalError);
            // In a failure message, piece 0 marks a random plan, whose pieceSize keeps its
            // default.
            EXPECT_TRUE(r.pcm == expected.pcm)
                << "piece " << p.pieceSize << " room " << p.outputRoom << (one ? " DecodeOne" : " Decode");
        }
    }
}

std::vector<int16_t> OnFrameGrid(const DecodeResult &r, int samplesPerFrame, int *leadingSilent) {
    const size_t pairs = r.pcm.size() / 2;
    EXPECT_EQ(pairs % samplesPerFrame, 0u);
    // Ten reported frames with 9216 sample pairs at 1152 per frame give 8 with output and 2
    // missing, so 4608 zeros go in front.
    const int withOutput = static_cast<int>(pairs / samplesPerFrame);
    const int missing = r.frames - withOutput;
    EXPECT_GE(missing, 0);
    if (!r.producedPerFrame.empty()) {
        // A full frame is 4 bytes per sample pair, two 16-bit channels. Only DecodeOne results
        // carry per-frame sizes; for others the position of the silent frames is not checked here.
        for (int i = 0; i < r.frames; ++i)
            EXPECT_EQ(r.producedPerFrame[i], i < missing ? 0 : 4 * samplesPerFrame) << "frame " << i;
    }
    *leadingSilent = missing;
    // The check above does not stop the function, so a negative count is cut to 0 before it could
    // become a huge size.
    std::vector<int16_t> grid(static_cast<size_t>(missing > 0 ? missing : 0) * samplesPerFrame * 2, 0);
    grid.insert(grid.end(), r.pcm.begin(), r.pcm.end());
    return grid;
}

// Two streams differing only in '-' against '_' would get the same test name.
std::string StreamTestName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

} // namespace testing_support
