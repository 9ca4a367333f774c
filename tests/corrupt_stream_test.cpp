// Damaged compliance streams: truncated, bits flipped, bytes inserted and
// deleted, frames of other layers and versions spliced in. Every decode ends
// and keeps to its ranges, and every frame that lies wholly before the damage
// comes out exactly as from the undamaged stream.
//
// Which frames count as "wholly before the damage" at byte p:
// - The frame's bytes end at or before p. For Layer III this is enough too:
//   a frame's main data starts main_data_begin bytes back, in earlier frames,
//   and ends inside the frame itself (the reservoir holds nothing later while
//   the frame is decoded), so damage after the frame cannot reach it. Later
//   frames whose main data reaches back into the damage may differ, as may
//   everything after the damage.
// - The resynchronisation scan that starts every decoding call accepts a
//   frame only when the next two headers follow it at its frame length, so
//   it reads the first three bytes of the two headers after it. Damage there
//   can make the scan step past the frame. A host that calls per frame or
//   feeds small pieces starts calls at many frames, so for it a frame is
//   safe only when those six header bytes lie before p as well. A host that
//   decodes the whole stream in one call runs the scan once, at the start.
//   Truncation never makes the scan step past a frame: a run of headers cut
//   off by the end of the data is taken as it is.
// Free format: a frame's length is the distance to the next header of its
// stream, taken only where the header one frame further on (of the same slot
// count) confirms it. So the scan at a free-format frame, which measures it
// and the two frames after it, reads every byte up to the first three bytes
// of the fourth header after it. The first frame of a free-format stream is
// complete only with the header after next, the confirming one, wholly in
// the input, so it is safe from truncation only when that header lies before
// p; the later frames keep the measured slot count and need only their own
// bytes.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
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
using testing_support::LoadManifest;
using testing_support::ReadVector;

// Frames of each stream that take part: enough for the reservoir and the
// synthesis history to matter, few enough to keep the test quick.
const size_t kFramesUsed = 40;

struct Frame {
    size_t begin, end;        // bytes of the stream
    size_t pcmBegin, pcmEnd;  // bytes of the decoded output
    size_t scanReach;         // end of the bytes the scan at this frame reads
    size_t needs;             // end of the bytes that must be in the input for it to decode
};

struct Reference {
    std::string name;
    int layer = 0, ID = 0;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> pcm;
    std::vector<Frame> frames;
};

// Frame by frame, whole stream in memory, ample room; at most maxFrames.
std::vector<Frame> DecodeFrames(const std::vector<uint8_t> &stream, size_t maxFrames, std::vector<uint8_t> *pcm) {
    std::vector<Frame> frames;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    const uint8_t *read = stream.data();
    const uint8_t *end = read + stream.size();
    uint8_t out[4608];
    while (frames.size() < maxFrames) {
        uint8_t *write = out;
        int32_t consumed = 0, produced = 0;
        if (MpegAudio_DecodeOne(h, &read, end, &consumed, &write, out + sizeof(out), &produced) != 1)
            break;
        Frame f;
        f.end = static_cast<size_t>(read - stream.data());
        f.begin = f.end - static_cast<size_t>(consumed);
        f.pcmBegin = pcm->size();
        pcm->insert(pcm->end(), out, write);
        f.pcmEnd = pcm->size();
        frames.push_back(f);
    }
    MpegAudio_DecodeTerm(h);
    return frames;
}

Reference MakeReference(const testing_support::ManifestEntry &e) {
    Reference ref;
    ref.name = e.stream;
    ref.layer = e.layer;
    ref.ID = e.ID;
    std::vector<uint8_t> whole = ReadVector(e.stream + ".bit");
    std::vector<uint8_t> pcm;
    const std::vector<Frame> frames = DecodeFrames(whole, kFramesUsed + 1, &pcm);
    if (frames.size() > kFramesUsed)
        whole.resize(frames[kFramesUsed].begin);
    ref.stream = whole;
    ref.frames = DecodeFrames(ref.stream, kFramesUsed, &ref.pcm);
    for (size_t i = 0; i < ref.frames.size(); ++i) {
        Frame &f = ref.frames[i];
        const bool freeFormat = (ref.stream[f.begin + 2] >> 4) == 0;
        const size_t n = ref.frames.size();
        if (!freeFormat)
            f.scanReach = ref.frames[std::min(i + 2, n - 1)].begin + 3;
        else
            f.scanReach = i + 4 < n ? ref.frames[i + 4].begin + 3 : ref.stream.size();
        f.needs = freeFormat && i == 0 ? ref.frames[std::min<size_t>(2, n - 1)].begin + 4 : f.end;
    }
    return ref;
}

// Built on first use, one stream at a time.
const Reference *FindReference(const std::string &name) {
    static std::map<std::string, Reference> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return &it->second;
    const testing_support::ManifestEntry *e = testing_support::FindEntry(name);
    if (e == nullptr || ReadVector(name + ".bit").empty())
        return nullptr;
    return &cache.emplace(name, MakeReference(*e)).first->second;
}

enum class Host {
    kWholeCall,  // the whole stream, one Decode call with room for all of it
    kPerFrame,   // the whole stream, DecodeOne per frame
    kPieces,     // random pieces, Decode after each
};

enum class Damage { kTruncate, kOther };

// Output bytes that must match: those of the leading frames wholly before
// the damage at p, as this host sees it.
size_t ProtectedOutput(const Reference &ref, size_t p, Host host, Damage damage) {
    size_t bytes = 0;
    for (const Frame &f : ref.frames) {
        if (f.needs > p)
            break;
        if (damage == Damage::kOther) {
            const size_t reach = host == Host::kWholeCall ? ref.frames.front().scanReach : f.scanReach;
            if (reach > p)
                break;
        }
        bytes = f.pcmEnd;
    }
    return bytes;
}

DecodeResult DecodeAs(const std::vector<uint8_t> &stream, const Reference &ref, Host host, uint32_t seed) {
    FeedPlan plan;
    // Room for everything the undamaged stream gives and then some, so that
    // the whole-call host never ends a call for lack of room.
    plan.outputRoom = ref.pcm.size() + 8 * 4608;
    if (host == Host::kPerFrame)
        plan.useDecodeOne = true;
    if (host == Host::kPieces) {
        plan.mode = FeedPlan::kRandom;
        plan.seed = seed;
    }
    AllocHooks::ResetCounters();
    DecodeResult r = DecodeStream(stream, plan);
    if (AllocHooks::Available()) {
        EXPECT_EQ(AllocHooks::LiveBlocks(), 0) << "blocks left allocated";
    }
    return r;
}

std::string Describe(const std::string &what, size_t p) { return what + " at byte " + std::to_string(p); }

// Decodes a damaged stream with every host and compares the protected output.
void CheckDamaged(const Reference &ref, const std::vector<uint8_t> &damaged, size_t p, Damage damage,
                  const std::string &what, uint32_t seed) {
    SCOPED_TRACE(Describe(what, p));
    for (Host host : {Host::kWholeCall, Host::kPerFrame, Host::kPieces}) {
        SCOPED_TRACE(host == Host::kWholeCall ? "one call" : host == Host::kPerFrame ? "per frame" : "pieces");
        const DecodeResult r = DecodeAs(damaged, ref, host, seed);
        EXPECT_TRUE(fuzzhost::detail::ValidErrorCode(r.fatalError)) << r.fatalError;
        EXPECT_NE(r.fatalError, MPEGAUDIO_E_OUTPUT);
        EXPECT_NE(r.fatalError, MPEGAUDIO_E_NOMEMORY);
        const size_t want = ProtectedOutput(ref, p, host, damage);
        const size_t got = r.pcm.size() * 2;
        ASSERT_GE(got, want) << "frames before the damage are missing";
        if (want > 0) {
            EXPECT_EQ(std::memcmp(r.pcm.data(), ref.pcm.data(), want), 0) << "output before the damage differs";
        }
    }
    // The same stream under the fuzzing host's guards: exact-size input
    // blocks, canaries around the output, counters against position moves.
    if (seed % 3 == 0) {
        std::vector<uint8_t> input(fuzzhost::kControlBytes);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<uint8_t>(seed * 131 + i * 7);
        input[0] &= 0xE0; // no second run
        input.insert(input.end(), damaged.begin(), damaged.end());
        fuzzhost::SessionOptions options;
        options.profile = fuzzhost::kDecode;
        EXPECT_EQ(fuzzhost::RunSession(input.data(), input.size(), options), "");
    }
}

// Streams that give fewer frames are left out.
const size_t kMinFrames = 8;

class CorruptStream : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_ref = FindReference(GetParam());
        ASSERT_NE(m_ref, nullptr);
        if (m_ref->frames.size() < kMinFrames)
            GTEST_SKIP() << GetParam() << " decodes only " << m_ref->frames.size() << " frames";
    }
    const Reference &Ref() const { return *m_ref; }
    const Reference *m_ref = nullptr;
};

// Cut at frame boundaries, one byte either side of them, inside headers and
// at random points.
TEST_P(CorruptStream, Truncated) {
    const Reference &ref = Ref();
    std::mt19937 rng(1);
    std::vector<size_t> cuts = {0, 1, 3, 4, 5};
    for (size_t j : {size_t(1), size_t(2), ref.frames.size() / 2, ref.frames.size() - 1}) {
        cuts.push_back(ref.frames[j].begin);
        cuts.push_back(ref.frames[j].begin + 2);
        cuts.push_back(ref.frames[j].begin - 1);
        cuts.push_back(ref.frames[j].begin + 1);
        cuts.push_back(ref.frames[j].begin + 4); // a whole header: the confirming one of a free-format start
    }
    for (int k = 0; k < 12; ++k)
        cuts.push_back(rng() % ref.stream.size());
    uint32_t seed = 0;
    for (size_t p : cuts) {
        const std::vector<uint8_t> damaged(ref.stream.begin(), ref.stream.begin() + static_cast<long>(p));
        CheckDamaged(ref, damaged, p, Damage::kTruncate, "truncated", ++seed);
    }
}

// One bit flipped: in headers (sync, layer, bit rate, sampling frequency,
// mode), just after them (check word, allocation, side information) and at
// random points.
TEST_P(CorruptStream, BitFlipped) {
    const Reference &ref = Ref();
    std::mt19937 rng(2);
    std::vector<std::pair<size_t, int>> flips;
    for (size_t j : {size_t(0), size_t(3), ref.frames.size() / 2})
        for (size_t off = 0; off < 8; ++off)
            flips.push_back({ref.frames[j].begin + off, static_cast<int>(rng() % 8)});
    for (int k = 0; k < 40; ++k)
        flips.push_back({rng() % ref.stream.size(), static_cast<int>(rng() % 8)});
    uint32_t seed = 100;
    for (const auto &flip : flips) {
        std::vector<uint8_t> damaged = ref.stream;
        damaged[flip.first] ^= static_cast<uint8_t>(1u << flip.second);
        CheckDamaged(ref, damaged, flip.first, Damage::kOther, "bit " + std::to_string(flip.second) + " flipped",
                     ++seed);
    }
}

// Bytes inserted (random, or a false sync word) and deleted.
TEST_P(CorruptStream, BytesInsertedAndDeleted) {
    const Reference &ref = Ref();
    std::mt19937 rng(3);
    uint32_t seed = 200;
    for (int k = 0; k < 16; ++k) {
        const size_t p = k < 2 ? ref.frames[2 + k].begin : rng() % ref.stream.size();
        const size_t n = 1 + rng() % 8;
        std::vector<uint8_t> bytes(n);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng());
        if (k % 3 == 0) {
            bytes[0] = 0xFF;
            if (n > 1)
                bytes[1] = static_cast<uint8_t>(0xF0 | (rng() & 0x0F));
        }
        std::vector<uint8_t> inserted = ref.stream;
        inserted.insert(inserted.begin() + static_cast<long>(p), bytes.begin(), bytes.end());
        CheckDamaged(ref, inserted, p, Damage::kOther, std::to_string(n) + " bytes inserted", ++seed);

        const size_t q = k < 2 ? ref.frames[3 + k].begin + 1 : rng() % ref.stream.size();
        std::vector<uint8_t> deleted = ref.stream;
        const size_t m = std::min(n, deleted.size() - q);
        deleted.erase(deleted.begin() + static_cast<long>(q), deleted.begin() + static_cast<long>(q + m));
        CheckDamaged(ref, deleted, q, Damage::kOther, std::to_string(m) + " bytes deleted", ++seed);
    }
}

// One frame of another layer or version spliced in at a frame boundary.
// A frame of another layer is measured with its own layer's frame length and
// passed over without output and without touching any decoding state, so
// a host decoding in one call gets exactly the undamaged output. A frame of
// the same layer but the other version is decoded; only the frames before it
// are protected. In a free-format stream a frame spliced in where the scan
// at the first frame reads (up to its fourth header) breaks the measured run
// there: the scan steps past the first frame, and for a host decoding in one
// call nothing is protected.
TEST_P(CorruptStream, ForeignFramesSplicedIn) {
    const Reference &ref = Ref();
    const char *donors[] = {"l1-fl1", "l2-fl10", "l2-test32", "l3-si", "M2L3_compl24"};
    uint32_t seed = 300;
    for (const char *name : donors) {
        const Reference *donor = FindReference(name);
        if (donor == nullptr || donor->name == ref.name || donor->frames.size() < 4)
            continue;
        if (donor->layer == ref.layer && donor->ID == ref.ID)
            continue;
        const Frame &df = donor->frames[3];
        for (size_t j : {size_t(1), size_t(4), ref.frames.size() / 2}) {
            const size_t p = ref.frames[j].begin;
            std::vector<uint8_t> damaged = ref.stream;
            damaged.insert(damaged.begin() + static_cast<long>(p), donor->stream.begin() + static_cast<long>(df.begin),
                           donor->stream.begin() + static_cast<long>(df.end));
            const std::string what = std::string("frame of ") + name + " spliced in";
            const bool freeFormat = (ref.stream[ref.frames[0].begin + 2] >> 4) == 0;
            const bool inFirstScan = freeFormat && p < ref.frames.front().scanReach;
            if (donor->layer != ref.layer && !inFirstScan) {
                SCOPED_TRACE(Describe(what, p));
                const DecodeResult r = DecodeAs(damaged, ref, Host::kWholeCall, seed);
                EXPECT_EQ(r.fatalError, 0);
                EXPECT_EQ(r.pcm.size() * 2, ref.pcm.size());
                EXPECT_TRUE(r.pcm.size() * 2 == ref.pcm.size() &&
                            std::memcmp(r.pcm.data(), ref.pcm.data(), ref.pcm.size()) == 0)
                    << "a frame of another layer changed the output";
            }
            CheckDamaged(ref, damaged, p, Damage::kOther, what, ++seed);
        }
    }
}

std::vector<std::string> StreamNames() {
    std::vector<std::string> names;
    for (const auto &e : LoadManifest())
        if (!ReadVector(e.stream + ".bit").empty())
            names.push_back(e.stream);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Streams, CorruptStream, ::testing::ValuesIn(StreamNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
