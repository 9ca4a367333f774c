// The float samples the reader delivers for every compliance, reference and
// robustness stream and for the JavaScript package's fixtures, as md5s, are
// those js/test/digests.tsv records: the WebAssembly build's tests (js/test)
// hold their decode, streaming and seek results to the same file, so the
// two builds cannot drift apart.
//
// A digest is the md5 of the samples as 32-bit little-endian floats,
// interleaved. "decode": everything from the start, in two channels when any
// part has two (one-channel parts in both), up to the first change of
// sampling rate. "seek:N": everything after a seek to sample frame N, each
// part in its own channels. An input the reader cannot open records its code.
//
// MPEGAUDIO_WRITE_WASM_DIGESTS=<file> writes the table anew instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mpegaudio_reader.h"
#include "test_support.h"

#ifndef MPEGAUDIO_SOURCE_DIR
// The fallback goes two levels up from the vectors directory. The pieces are joined as adjacent
// string literals, so the macro has to be a literal too.
#define MPEGAUDIO_SOURCE_DIR MPEGAUDIO_VECTORS_DIR "/../.."
#endif

namespace {

// RFC 1321.
class Md5 {
public:
    // The running byte count is also the position in the block, so data may arrive in pieces of
    // any size with the same result.
    void Add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            m_block[m_bytes++ % 64] = p[i];
            if (m_bytes % 64 == 0)
                Block();
        }
    }
    void AddFloats(const float *f, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // The bits are copied and written out low byte first, so the digest does not depend on
            // the host's byte order. It is exact: even 0.0 and -0.0 give different digests.
            uint32_t bits;
            std::memcpy(&bits, &f[i], 4);
            const uint8_t le[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
            Add(le, 4);
        }
    }
    std::string Hex() {
        // Taken before the padding, because Add goes on counting. The padding also changes the
        // state for good, so Hex is called once, after the last data.
        const uint64_t bits = m_bytes * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        // Stops eight bytes short of a full block to leave room for the length. Empty input gets
        // 0x80 and 55 zeros; with 60 bytes of data the zeros run on through a second block. The
        // eighth length byte fills the block and starts the last Block call.
        while (m_bytes % 64 != 56)
            Add(&zero, 1);
        for (int i = 0; i < 8; ++i) {
            const uint8_t b = static_cast<uint8_t>(bits >> (8 * i));
            Add(&b, 1);
        }
        std::string s;
        char buf[3];
        for (uint32_t h : m_h)
            for (int i = 0; i < 4; ++i) {
                // Each state word is printed low byte first, the order in which md5 sums are
                // normally written.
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
        // Four shifts for each of the four rounds, used in turn: step 17 is in round 1 at place 1
        // and takes r[5] = 9.
        static const int r[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t w[16];
        // Words are read low byte first. The top byte is widened to unsigned before its shift, as
        // a promoted int could overflow into the sign bit.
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
            // Uses the old a, which is replaced only below, and the f computed before the
            // variables moved along.
            const uint32_t x = a + f + k[i] + w[g];
            const int s = r[(i / 16) * 4 + i % 4];
            // A rotation to the left; the shifts lie between 4 and 23, so neither half shifts by 0
            // or 32.
            b = b + ((x << s) | (x >> (32 - s)));
            a = t;
        }
        m_h[0] += a, m_h[1] += b, m_h[2] += c, m_h[3] += d;
    }

    // The starting state is set once per object, so each digest needs a new Md5.
    uint32_t m_h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t m_block[64] = {};
    uint64_t m_bytes = 0;
};

// Has to stay above kTable, which is built from it: within one file such objects are initialised
// in the order they are written.
const std::string kRoot = MPEGAUDIO_SOURCE_DIR;
const std::string kTable = kRoot + "/js/test/digests.tsv";

// The inputs, relative to the source tree.
std::vector<std::string> Inputs() {
    std::vector<std::string> names;
    std::ifstream md5s(kRoot + "/tests/vectors/decode_md5.txt");
    std::string line;
    while (std::getline(md5s, line)) {
        // Comments and empty lines are skipped. In the other lines only the second column, the
        // name, is used; the digest there is not compared with anything here.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string digest, name;
        fields >> digest >> name;
        names.push_back("tests/vectors/" + name);
    }
    for (const char *robust :
         {"ILL2_center2.bit", "ILL2_dual.bit", "ILL2_dynx22.bit", "ILL2_layer1.bit", "ILL2_layer3.bit",
          "ILL2_mono.bit", "ILL2_overalloc1.bit", "ILL2_scf63.bit", "ILL2_wrongcrc.bit", "ILL4_ext_id1.bit",
          "ILL4_sync.bit", "ILL4_wrong_length1.bit", "ILL4_wrongcrc.bit", "l2-nonstandard-free_format.bit",
          "l3-compl-cut.mp3", "l3-nonstandard-apetag.bit", "l3-nonstandard-big-iscf.bit"})
        names.push_back(std::string("tests/vectors/robustness/") + robust);
    for (const char *fixture : {"concat-tags.mp3", "mono.mp3", "damaged.mp2"})
        names.push_back(std::string("js/test/fixtures/") + fixture);
    return names;
}

// Up to n sample frames as floats, `channels` per frame.
int64_t ReadFloats(MpegAudioReader *r, float *pcm, int64_t n) { return MpegAudioReader_ReadFloat(r, pcm, n); }

struct Part {
    int32_t channels = 0;
    std::vector<float> samples;
};

// Everything the reader delivers from where it is: the parts of each
// format, up to the first change of sampling rate when stopAtRate.
std::vector<Part> ReadParts(MpegAudioReader *r, bool stopAtRate) {
    std::vector<Part> parts;
    MpegAudioFormat format;
    MpegAudioReader_GetFormat(r, &format);
    const int32_t rate = format.sample_rate;
    // Room for 4096 sample frames of two channels, the most that one call below asks for.
    std::vector<float> buffer(4096 * 2);
    for (;;) {
        const int64_t n = ReadFloats(r, buffer.data(), 4096);
        // This result carries no samples. The format has to be fetched again before the next read,
        // because the channel count decides how many floats a sample frame takes.
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED) {
            MpegAudioReader_GetFormat(r, &format);
            if (stopAtRate && format.sample_rate != rate)
                break;
            continue;
        }
        // Zero and all other negative results end the reading alike, and what was delivered until
        // then is kept.
        if (n <= 0)
            break;
        // Only a new channel count starts a new part; after a change of rate alone the samples
        // join the last one.
        if (parts.empty() || parts.back().channels != format.channels)
            parts.push_back(Part{format.channels, {}});
        parts.back().samples.insert(parts.back().samples.end(), buffer.begin(),
                                    buffer.begin() + n * format.channels);
    }
    return parts;
}

struct Digest {
    int64_t frames = 0;
    int32_t channels = 0;
    std::string md5;
};

Digest Decoded(const std::vector<Part> &parts) {
    int32_t channels = 0;
    // The widest part sets the channel count for the whole digest, so all parts have to be known
    // before the first sample is hashed.
    for (const Part &p : parts)
        channels = p.channels > channels ? p.channels : channels;
    Md5 md5;
    Digest d;
    d.channels = channels;
    for (const Part &p : parts) {
        const size_t frames = p.samples.size() / size_t(p.channels);
        d.frames += int64_t(frames);
        if (p.channels == channels) {
            md5.AddFloats(p.samples.data(), p.samples.size());
            continue;
        }
        // Repeats each sample for every channel: a mono part a, b is hashed as a, a, b, b. Index i
        // is a sample frame only because the part has one channel.
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                md5.AddFloats(&p.samples[i], 1);
    }
    d.md5 = md5.Hex();
    return d;
}

// Unlike Decoded, hashes the samples just as they came. The channel count is only the largest
// seen, so mono and stereo parts may both be in the digest.
Digest AsDelivered(const std::vector<Part> &parts) {
    Md5 md5;
    Digest d;
    for (const Part &p : parts) {
        d.frames += int64_t(p.samples.size() / size_t(p.channels));
        d.channels = d.channels > p.channels ? d.channels : p.channels;
        md5.AddFloats(p.samples.data(), p.samples.size());
    }
    d.md5 = md5.Hex();
    return d;
}

// name -> path -> "frames channels md5" (or "error CODE").
using Table = std::map<std::string, std::map<std::string, std::string>>;

// The separators are those of the file, so Load can keep the end of a line as one string and
// compare it directly.
std::string Row(const Digest &d) {
    return std::to_string(d.frames) + "\t" + std::to_string(d.channels) + "\t" + d.md5;
}

Table Compute() {
    Table table;
    for (const std::string &name : Inputs()) {
        const std::vector<uint8_t> bytes = testing_support::ReadFile(kRoot + "/" + name);
        int32_t error = 0;
        MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), &error);
        if (r == nullptr) {
            // A refused input is a result as well: its code is recorded under "open", and it has
            // no other rows.
            table[name]["open"] = "error\t" + std::to_string(error);
            continue;
        }
        MpegAudioFormat format;
        MpegAudioReader_GetFormat(r, &format);
        // Reads up to the end or a change of rate, so the seeks below start from a reader that has
        // already been used, each from where the last one stopped.
        table[name]["decode"] = Row(Decoded(ReadParts(r, true)));
        // With no positive length there are no targets. Otherwise they lie at the quarters: a
        // length of 1000 gives seek:250, seek:500 and seek:750.
        for (int k = 1; k <= 3 && format.length > 0; ++k) {
            const int64_t at = format.length * k / 4;
            // A refused seek leaves no row, rather than one with an error.
            if (MpegAudioReader_Seek(r, at) != 0)
                continue;
            table[name]["seek:" + std::to_string(at)] = Row(AsDelivered(ReadParts(r, false)));
        }
        MpegAudioReader_Close(r);
    }
    return table;
}

Table Load() {
    Table table;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first two tabs split the line. The rest keeps its own tabs and is exactly what
        // Row, or the error text, produced.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        table[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return table;
}

TEST(ReaderWasmDigests, TheRecordedTableIsWhatTheReaderDelivers) {
    const Table computed = Compute();
    // In this mode nothing is compared. The test ends as skipped, so writing the table cannot pass
    // for checking it.
    if (const char *out = std::getenv("MPEGAUDIO_WRITE_WASM_DIGESTS")) {
        std::ofstream file(out);
        file << "# Written by tests/reader_wasm_digests_test.cpp (MPEGAUDIO_WRITE_WASM_DIGESTS=<this file>):\n"
                "# input\tpath\tsample frames\tchannels\tmd5 of the float samples, interleaved, little-endian\n";
        // The maps are sorted by name and path, so writing the same results again gives the same
        // file.
        for (const auto &input : computed)
            for (const auto &path : input.second)
                file << input.first << "\t" << path.first << "\t" << path.second << "\n";
        GTEST_SKIP() << "wrote " << out;
    }
    const Table recorded = Load();
    // A table that cannot be opened loads as empty, and this turns it into a clear failure that
    // names the path.
    ASSERT_FALSE(recorded.empty()) << kTable;
    // The loop below starts from the computed inputs; the count shows when the table has a
    // different number of them.
    EXPECT_EQ(recorded.size(), computed.size());
    for (const auto &input : computed)
        for (const auto &path : input.second) {
            auto row = recorded.find(input.first);
            // Fatal, because the iterator is used on the next line and must not be the end.
            ASSERT_NE(row, recorded.end()) << input.first;
            auto cell = row->second.find(path.first);
            ASSERT_NE(cell, row->second.end()) << input.first << " " << path.first;
            EXPECT_EQ(cell->second, path.second) << input.first << " " << path.first;
        }
}

} // namespace
