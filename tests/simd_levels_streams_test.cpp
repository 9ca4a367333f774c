// Every compliance and reference stream decodes, through MpegAudio_Decode in
// memory, to the PCM whose md5 vectors/decode_md5.txt records, and to the
// float output whose md5 vectors/decode_float_md5.txt records, at the level
// this process runs (CTest runs it capped at each level through
// MPEGAUDIO_SIMD_LEVEL).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "mpegaudio.h"
#include "test_support.h"

namespace {

// RFC 1321.
class Md5 {
public:
    // The buffer fills bytewise and is hashed the moment it holds 64 bytes, so no full block waits
    // between calls and input may be split anywhere.
    void Add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            m_block[m_bytes++ % 64] = p[i];
            if (m_bytes % 64 == 0)
                Block();
        }
    }
    // Padding goes through Add and changes the state, so an object gives its digest once, after
    // the last data.
    std::string Hex() {
        // Taken before the padding, which moves m_bytes as well.
        const uint64_t bits = m_bytes * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        // The length must end a block, so zeros run up to 56 of 64. A 3-byte message takes 0x80
        // and 52 zeros; a 60-byte one spills over and ends at 128.
        while (m_bytes % 64 != 56)
            Add(&zero, 1);
        // The eighth length byte completes the block, so m_h is final after this loop.
        for (int i = 0; i < 8; ++i) {
            const uint8_t b = static_cast<uint8_t>(bits >> (8 * i));
            Add(&b, 1);
        }
        std::string s;
        char buf[3];
        for (uint32_t h : m_h)
            for (int i = 0; i < 4; ++i) {
                // Lowest byte first: a word 0x67452301 prints as 01234567.
                std::snprintf(buf, sizeof buf, "%02x", (h >> (8 * i)) & 0xFF);
                s += buf;
            }
        return s;
    }

private:
    void Block() {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        // Four rotations per round of 16 steps, used in turn: step 21 is in round 1 at place 1, so
        // r[5] = 9.
        static const int r[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t w[16];
        // Words are read lowest byte first on any host. The cast keeps the top byte from being
        // shifted into the sign bit of an int.
        for (int i = 0; i < 16; ++i)
            w[i] = m_block[4 * i] | m_block[4 * i + 1] << 8 | m_block[4 * i + 2] << 16 |
                   static_cast<uint32_t>(m_block[4 * i + 3]) << 24;
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16)
                f = (b & c) | (~b & d), g = i;
            else if (i < 32)
                f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48)
                f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else
                f = c ^ (b | ~d), g = (7 * i) % 16;
            const uint32_t t = d;
            d = c;
            c = b;
            const uint32_t x = a + f + k[i] + w[g];
            const int s = r[(i / 16) * 4 + i % 4];
            // s lies between 4 and 23, so neither shift reaches the word's width of 32.
            b = b + ((x << s) | (x >> (32 - s)));
            a = t;
        }
        m_h[0] += a, m_h[1] += b, m_h[2] += c, m_h[3] += d;
    }

    uint32_t m_h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t m_block[64] = {};
    // Counts padding too; modulo 64 it is the next free place in m_block.
    uint64_t m_bytes = 0;
};

// The md5 of the output's samples in little-endian order: 16-bit, or the
// bits of each float.
std::string DecodeMd5(const std::vector<uint8_t> &stream, int32_t type = MPEGAUDIO_OUTPUT_INT16) {
    Md5 md5;
    std::vector<uint8_t> out(9216 * 16);
    MpegAudioHandle h = MpegAudio_DecodeInit();
    MpegAudio_DecodeSetOutputType(h, type);
    const uint8_t *read = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    for (;;) {
        // Each call writes from the start of the buffer again, so its output has to be hashed
        // before the next turn.
        uint8_t *write = out.data();
        int32_t consumed = 0, produced = 0;
        const uint8_t *before = read;
        const int32_t n = MpegAudio_Decode(h, &read, end, &consumed, &write, out.data() + out.size(), &produced);
        if (type == MPEGAUDIO_OUTPUT_FLOAT) {
            for (int32_t i = 0; i + 3 < produced; i += 4) {
                uint32_t bits;
                std::memcpy(&bits, out.data() + i, 4);
                // Shifting the value, not copying its memory, gives the same md5 on a big-endian
                // host.
                const uint8_t le[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                       static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
                md5.Add(le, 4);
            }
        } else {
            for (int32_t i = 0; i + 1 < produced; i += 2) {
                int16_t s;
                std::memcpy(&s, out.data() + i, 2);
                const uint8_t le[2] = {static_cast<uint8_t>(s & 0xFF), static_cast<uint8_t>((s >> 8) & 0xFF)};
                md5.Add(le, 2);
            }
        }
        // Ends when a call neither returns a positive count nor moves the read position. A call
        // that just skips bytes keeps the loop going, and the last call's output is already
        // hashed.
        if (n <= 0 && read == before)
            break;
    }
    MpegAudio_DecodeTerm(h);
    return md5.Hex();
}

void ExpectRecordedMd5s(const char *file, int32_t type) {
    // A cap above the detected level would only repeat a lower level's run, so it is skipped. An
    // unknown name falls back to scalar here and does not skip.
    const char *cap = std::getenv("MPEGAUDIO_SIMD_LEVEL");
    if (cap != nullptr && ParseSimdLevel(cap, SimdLevel::kScalar) > DetectedSimdLevel())
        GTEST_SKIP() << cap << " is beyond this processor";
    std::ifstream list(testing_support::VectorPath(file));
    // The fatal assertions and the skip return from this function alone, which is enough as the
    // tests do nothing after it.
    ASSERT_TRUE(list.good());
    std::string line;
    int streams = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string md5, name;
        fields >> md5 >> name;
        const std::vector<uint8_t> stream = testing_support::ReadVector(name);
        ASSERT_FALSE(stream.empty()) << name;
        EXPECT_EQ(DecodeMd5(stream, type), md5) << name << " at level " << SimdLevelName(ActiveSimdLevel());
        ++streams;
    }
    // A list holding nothing but comments would otherwise pass.
    EXPECT_GT(streams, 0);
}

TEST(SimdLevelStreams, EveryStreamGivesTheRecordedPcm) { ExpectRecordedMd5s("decode_md5.txt", MPEGAUDIO_OUTPUT_INT16); }

TEST(SimdLevelStreams, EveryStreamGivesTheRecordedFloatOutput) {
    ExpectRecordedMd5s("decode_float_md5.txt", MPEGAUDIO_OUTPUT_FLOAT);
}

} // namespace
