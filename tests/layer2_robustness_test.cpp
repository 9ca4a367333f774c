// Hostile Layer II input: randomly corrupted copies of compliance streams and
// random audio data must decode without reading or writing out of range,
// with counters that match the position moves and with progress on every
// call. Fixed seeds; meant to run under the sanitizers as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "crafted_stream.h"
#include "layer12/layer2_decoder.h"
#include "mpegaudio.h"
#include "test_support.h"

using namespace testing_support;

namespace {

enum class Damage { kFlips, kRuns, kRandomBodies, kHeaderFields, kTruncated, kEverything };

// Frame starts of an intact stream (sync word at every frame length).
std::vector<size_t> FrameStarts(const std::vector<uint8_t> &s) {
    std::vector<size_t> starts;
    const int kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int kbpsLsf[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    size_t pos = 0;
    while (pos + 4 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF6) == 0xF4) {
        const int ID = (s[pos + 1] >> 3) & 1;
        const int index = s[pos + 2] >> 4, sf = (s[pos + 2] >> 2) & 3;
        if (index == 0 || index == 15 || sf == 3)
            break;
        starts.push_back(pos);
        pos += static_cast<size_t>(144 * 1000 * (ID ? kbps[index] : kbpsLsf[index]) / rates[ID][sf]) +
               ((s[pos + 2] >> 1) & 1);
    }
    return starts;
}

std::vector<uint8_t> Corrupt(const std::vector<uint8_t> &original, Damage damage, std::mt19937 &rng) {
    std::vector<uint8_t> s = original;
    const std::vector<size_t> starts = FrameStarts(original);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto anyFrame = [&]() { return starts[1 + pick(starts.size() - 1)]; }; // the first frame stays intact
    const bool all = damage == Damage::kEverything;
    if (damage == Damage::kFlips || all) {
        for (size_t n = 1 + pick(40); n > 0; --n)
            s[pick(s.size())] ^= static_cast<uint8_t>(1 + pick(255));
    }
    if (damage == Damage::kRuns || all) {
        for (size_t n = 1 + pick(6); n > 0; --n) {
            const size_t at = pick(s.size()), len = std::min(s.size() - at, 1 + pick(64));
            for (size_t i = 0; i < len; ++i)
                s[at + i] = static_cast<uint8_t>(rng());
        }
    }
    if (damage == Damage::kRandomBodies || all) {
        // Random allocation, scfsi, scale factors and codes behind a valid
        // header; the check word is switched off so that the body is decoded.
        for (size_t n = 1 + pick(starts.size() / 2); n > 0; --n) {
            const size_t at = anyFrame();
            s[at + 1] |= 1;
            const size_t end = std::find(starts.begin(), starts.end(), at) + 1 < starts.end()
                                   ? *(std::find(starts.begin(), starts.end(), at) + 1)
                                   : s.size();
            const bool ones = pick(4) == 0; // all ones: the largest allocations and codes
            for (size_t i = at + 4; i < end; ++i)
                s[i] = ones ? 0xFF : static_cast<uint8_t>(rng());
        }
    }
    if (damage == Damage::kHeaderFields || all) {
        // Keep sync and layer, change everything else the header says:
        // free format, reserved rates, other tables, modes and bounds.
        for (size_t n = 1 + pick(starts.size() / 2); n > 0; --n) {
            const size_t at = anyFrame();
            s[at + 1] = static_cast<uint8_t>((s[at + 1] & 0xF6) | (rng() & 0x09));
            s[at + 2] = static_cast<uint8_t>(rng());
            s[at + 3] = static_cast<uint8_t>(rng());
        }
    }
    if (damage == Damage::kTruncated || all) {
        // Cut anywhere, often inside a frame, and end on a free-format header
        // whose body runs past the end of the input.
        s.resize(starts[1] + pick(s.size() - starts[1]));
        if (pick(2) == 0) {
            const uint8_t freeFormat[] = {0xFF, 0xFD, static_cast<uint8_t>(rng() & 0x0E), static_cast<uint8_t>(rng())};
            s.insert(s.end(), freeFormat, freeFormat + 4);
            for (size_t n = pick(40); n > 0; --n)
                s.push_back(static_cast<uint8_t>(rng()));
        }
    }
    return s;
}

struct SessionCounts {
    int calls = 0, frames = 0, resets = 0;
};

// Feeds the stream like a host, in random pieces and with random output
// room, and checks every call.
SessionCounts HostileSession(const std::vector<uint8_t> &stream, std::mt19937 &rng, bool useDecodeOne) {
    const size_t kGuard = 64;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    EXPECT_NE(h, nullptr);
    SessionCounts counts;
    if (h == nullptr)
        return counts;
    std::vector<uint8_t> input;
    size_t fed = 0;
    for (int round = 0; round < 100000; ++round) {
        const size_t piece = std::min(stream.size() - fed, static_cast<size_t>(1 + rng() % 2500));
        input.insert(input.end(), stream.begin() + static_cast<long>(fed),
                     stream.begin() + static_cast<long>(fed + piece));
        fed += piece;
        for (;;) {
            // Exactly sized copies, so that any read or write outside them is
            // seen by the sanitizers; guard bytes behind the output room.
            const std::vector<uint8_t> in(input);
            const size_t room = rng() % 4 == 0 ? static_cast<size_t>(rng() % 20000) : 4608 * (1 + rng() % 4);
            std::vector<uint8_t> out(room + kGuard, 0xA5);
            const uint8_t *read = in.data();
            const uint8_t *end = in.data() + in.size();
            uint8_t *write = out.data();
            uint8_t *writeEnd = out.data() + room;
            int32_t consumed = 0, produced = 0;
            const int32_t r = useDecodeOne ? MpegAudio_DecodeOne(h, &read, end, &consumed, &write, writeEnd, &produced)
                                           : MpegAudio_Decode(h, &read, end, &consumed, &write, writeEnd, &produced);
            ++counts.calls;
            counts.frames += r > 0 ? r : 0;
            EXPECT_GE(r, 0);
            EXPECT_TRUE(read >= in.data() && read <= end);
            EXPECT_TRUE(write >= out.data() && write <= writeEnd);
            const size_t used = static_cast<size_t>(read - in.data());
            const size_t written = static_cast<size_t>(write - out.data());
            EXPECT_GE(consumed, 0);
            EXPECT_LE(static_cast<size_t>(consumed), used); // stepped-over headers are not counted
            EXPECT_EQ(static_cast<size_t>(produced), written);
            EXPECT_EQ(written % 4, 0u);
            // A frame gives at most 4608 bytes (a reset context may lock to
            // another layer, with smaller frames).
            if (useDecodeOne) {
                EXPECT_LE(r, 1);
            }
            EXPECT_LE(written, 4608 * static_cast<size_t>(r > 0 ? r : 0));
            for (size_t i = room; i < out.size(); ++i) {
                if (out[i] != 0xA5) {
                    ADD_FAILURE() << "write beyond the output end at " << i - room;
                    break;
                }
            }
            const int32_t error = MpegAudio_DecodeGetFatalError(h);
            const int32_t known[] = {0, MPEGAUDIO_E_HUFFMAN, MPEGAUDIO_E_BOUND, MPEGAUDIO_E_RESERVOIR,
                                     MPEGAUDIO_E_BLOCKTYPE, MPEGAUDIO_E_CRC};
            EXPECT_NE(std::find(std::begin(known), std::end(known), error), std::end(known)) << error;
            input.erase(input.begin(), input.begin() + static_cast<long>(used));
            if (::testing::Test::HasFailure()) {
                MpegAudio_DecodeTerm(h);
                return counts;
            }
            if (error != 0) {
                // A host that wants to go on resets and moves past the byte.
                MpegAudio_DecodeReset(h);
                ++counts.resets;
                if (!input.empty())
                    input.erase(input.begin());
                continue;
            }
            if (used == 0 && written == 0)
                break; // nothing more to do with what is there
        }
        if (fed == stream.size())
            break;
    }
    MpegAudio_DecodeTerm(h);
    return counts;
}

std::vector<uint8_t> FirstFrames(const std::string &name, size_t count) {
    std::vector<uint8_t> s = ReadVector(name);
    const std::vector<size_t> starts = FrameStarts(s);
    EXPECT_GE(starts.size(), 8u) << name;
    if (starts.size() > count)
        s.resize(starts[count]);
    return s;
}

class Layer2Hostile : public ::testing::TestWithParam<const char *> {};

TEST_P(Layer2Hostile, CorruptedStreamsStayInBounds) {
    const std::vector<uint8_t> original = FirstFrames(GetParam(), 24);
    ASSERT_FALSE(original.empty());
    const Damage damages[] = {Damage::kFlips,        Damage::kRuns,      Damage::kRandomBodies,
                              Damage::kHeaderFields, Damage::kTruncated, Damage::kEverything};
    SessionCounts total;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        for (Damage damage : damages) {
            std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(damage));
            const std::vector<uint8_t> s = Corrupt(original, damage, rng);
            SCOPED_TRACE("seed " + std::to_string(seed) + " damage " + std::to_string(static_cast<int>(damage)));
            const SessionCounts c = HostileSession(s, rng, seed % 2 == 0);
            total.calls += c.calls;
            total.frames += c.frames;
            total.resets += c.resets;
            if (HasFailure())
                return;
        }
    }
    std::printf("%s: %d calls, %d frames, %d resets after an error\n", GetParam(), total.calls, total.frames,
                total.resets);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer2Hostile,
                         ::testing::Values("l2-fl10.bit", "l2-fl13.bit", "l2-fl14.bit", "l2-test32.bit",
                                           "l2-joint-44k-192.bit"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// Random audio data straight into the decoder for every table, channel
// layout and bound: every sample finite and within the largest value a
// quantizer can give (about 1.15 times the largest scale factor, 2.0).
TEST(Layer2HostileData, RandomAllocationScfsiAndCodesGiveBoundedSamples) {
    struct Layout {
        int ID, bitrateIndex, samplingFrequency, mode, modeExtension;
    };
    const Layout layouts[] = {
        {1, 8, 0, 0, 0}, {1, 10, 2, 3, 0}, {1, 6, 1, 1, 2}, {1, 6, 2, 1, 3},
        {0, 8, 1, 1, 0}, {1, 10, 0, 1, 1}, {1, 1, 1, 3, 0}, {1, 14, 1, 2, 0},
    };
    std::mt19937 rng(2024);
    int32_t error = 0;
    WithFrameBuffers<CLayer2Decoder> d(&error);
    ASSERT_EQ(d.Initialize(), 1);
    std::vector<uint8_t> bytes(1800);
    for (int iteration = 0; iteration < 400; ++iteration) {
        const Layout &l = layouts[iteration % 8];
        d.m_header = {};
        d.m_header.ID = l.ID;
        d.m_header.layer = 2;
        d.m_header.bitrate_index = l.bitrateIndex;
        d.m_header.sampling_frequency = l.samplingFrequency;
        d.m_header.mode = l.mode;
        d.m_header.mode_extension = l.modeExtension;
        d.m_channels = l.mode == 3 ? 1 : 2;
        d.m_sbLimit = d.GetSbLimit();
        d.m_jsBound = l.mode == 1 ? kJointStereoBound[2][l.modeExtension] : d.m_sbLimit;

        // Sometimes all ones, sometimes too short for the frame.
        const size_t size = iteration % 5 == 0 ? rng() % 64 : bytes.size();
        for (size_t i = 0; i < size; ++i)
            bytes[i] = iteration % 7 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        const uint8_t *read = bytes.data();
        d.m_reader.Attach(&read, bytes.data() + size);
        d.ReadAllocation();
        int32_t crc = 0;
        d.ComputeCrc(&crc);
        EXPECT_TRUE(crc >= 0 && crc <= 0xFFFF);
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < d.m_channels; ++ch) {
                ASSERT_TRUE(d.m_allocation[sb][ch] >= 0 && d.m_allocation[sb][ch] < 16);
                if (sb >= d.m_sbLimit) {
                    EXPECT_EQ(d.m_allocation[sb][ch], 0);
                }
                for (int part = 0; part < 3; ++part)
                    ASSERT_TRUE(d.m_scaleFactorIndex[part][sb][ch] >= 0 && d.m_scaleFactorIndex[part][sb][ch] <= 63);
            }
        }
        for (int group = 0; group < 12; ++group) {
            d.ReadSamples(group / 4);
            for (int i = 0; i < 32 * 3 * d.m_channels; ++i) {
                const float v = d.m_subbandBuffer[kSubbandChannelStride * (i / 96) + i % 96];
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 2.4f) << "iteration " << iteration << " value " << v;
            }
        }
        // Past the end the reader only counts; it flags exactly that case.
        EXPECT_EQ(d.m_reader.m_overrun, static_cast<size_t>(d.m_reader.m_bitCount) > 8 * size ? 1 : 0);
    }
    EXPECT_EQ(error, 0);
}

} // namespace
