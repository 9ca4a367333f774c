// A damaged frame does not end the file: mpadec names the frame's byte
// offset, the reader puts silence in its place and decodes on, so the output
// keeps its length and the rest of the audio. --strict stops there instead.
#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

// Frame offsets of a stream, walking its headers; a free-format frame is as
// long as the first one, which ends at the next header of its kind.
std::vector<size_t> FrameOffsets(const Bytes &s) {
    static const int kKbps[2][3][16] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};
    static const int kRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    std::vector<size_t> offsets;
    size_t pos = 0, freeBytes = 0;
    while (pos + 4 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xE0) == 0xE0) {
        offsets.push_back(pos);
        const int id = (s[pos + 1] >> 3) & 1, layer = 4 - ((s[pos + 1] >> 1) & 3);
        const int kbps = kKbps[id][layer - 1][s[pos + 2] >> 4];
        const int rate = kRates[(s[pos + 1] & 0x10) ? id : 2][(s[pos + 2] >> 2) & 3];
        const int pad = (s[pos + 2] >> 1) & 1;
        if (kbps == 0 && freeBytes == 0) {
            size_t q = pos + 4;
            while (q + 3 < s.size() && !(s[q] == 0xFF && s[q + 1] == s[pos + 1] && (s[q + 2] & 0xFC) == (s[pos + 2] & 0xFC)))
                ++q;
            freeBytes = q - pos - size_t(pad * (layer == 1 ? 4 : 1));
        }
        if (kbps == 0)
            pos += freeBytes + size_t(pad * (layer == 1 ? 4 : 1));
        else
            pos += layer == 1 ? size_t(4 * (12000 * kbps / rate + pad))
                              : size_t((layer == 3 && id == 0 ? 72 : 144) * 1000 * kbps / rate + pad);
    }
    return offsets;
}

// Sets count bits from bit position bit (MSB first) of the bytes at p.
void SetBits(uint8_t *p, int bit, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const int b = bit + i;
        const uint8_t mask = uint8_t(0x80 >> (b % 8));
        if ((value >> (count - 1 - i)) & 1)
            p[b / 8] |= mask;
        else
            p[b / 8] &= uint8_t(~mask);
    }
}

struct DamageCase {
    const char *name;
    int samplesPerFrame;
    int frame;               // which frame is damaged
    void (*damage)(uint8_t *frame);
    int rate;                // of the lame stream, mono without a tag frame
    const char *lame;        // nullptr: l1-fl1, protected frames
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// Layer I: a changed allocation no longer matches the check word.
void BreakCheckWord(uint8_t *f) { f[6] ^= 0x10; }
// Layer III, MPEG-1 mono: part2_3_length of granule 0 at its maximum reads
// far past the main data there is.
void OverrunReservoir(uint8_t *f) { SetBits(f + 4, 18, 12, 0xFFF); }
// Layer III, MPEG-2 or 2.5 mono: window switching with block_type 0.
void IllegalBlockType(uint8_t *f) { SetBits(f + 4, 47, 3, 0x4); }

const DamageCase kCases[] = {
    {"CrcLayer1", 384, 5, BreakCheckWord, 32000, nullptr},
    {"ReservoirLayer3", 1152, 10, OverrunReservoir, 44100, "-b 64 --resample 44.1"},
    {"ReservoirLayer3FreeFormat", 1152, 10, OverrunReservoir, 44100, "--freeformat -b 64 --resample 44.1"},
    {"BlockTypeLayer3Lsf", 576, 10, IllegalBlockType, 22050, "-b 64 --resample 22.05"},
    {"BlockTypeLayer3Mpeg25", 576, 10, IllegalBlockType, 8000, "-b 16 --resample 8"},
};

class Damage : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        const DamageCase &c = GetParam();
        if (c.lame == nullptr) {
            stream = ReadBytes(VectorPath("l1-fl1.bit"));
        } else {
            MPADEC_REQUIRE_ENCODER();
            // Without a tag frame (-t), so frame n's samples start at n frames.
            ASSERT_TRUE(MakeLameStream(dir, "s", 44100, c.rate, 1, std::string("-t ") + c.lame));
            stream = ReadBytes(dir / "s.mp3");
        }
        offsets = FrameOffsets(stream);
        ASSERT_GT(offsets.size(), 30u);
        WriteBytes(dir / "good.mp3", stream);
        ASSERT_EQ(RunMpadec({"-q", dir / "good.mp3"}).status, 0);
        good = ParseWav(ReadBytes(dir / "good.wav"));
        ASSERT_EQ(good.frames(), offsets.size() * size_t(c.samplesPerFrame));
    }

    // The stream with the case's damage in the given frames.
    std::string Damaged(std::initializer_list<int> frames) {
        Bytes s = stream;
        for (int f : frames)
            GetParam().damage(s.data() + offsets[size_t(f)]);
        WriteBytes(dir / "bad.mp3", s);
        return dir / "bad.mp3";
    }

    TempDir dir;
    Bytes stream;
    std::vector<size_t> offsets;
    Wav good;
};

TEST_P(Damage, IsReportedWithItsOffsetAndSkipped) {
    const DamageCase &c = GetParam();
    const RunResult r = RunMpadec({"-q", Damaged({c.frame})});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("damaged frame at byte " + std::to_string(offsets[size_t(c.frame)]) + "; skipped"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 damaged frame(s) skipped"), std::string::npos) << r.err;

    const Wav out = ParseWav(ReadBytes(dir / "bad.wav"));
    ASSERT_EQ(out.frames(), good.frames());  // silence kept the timing
    // Interleaved samples of one frame.
    const size_t spf = size_t(c.samplesPerFrame) * out.channels;
    const size_t damagedAt = size_t(c.frame) * spf;
    EXPECT_TRUE(std::equal(good.samples.begin(), good.samples.begin() + long(damagedAt), out.samples.begin()));
    EXPECT_TRUE(std::all_of(out.samples.begin() + long(damagedAt), out.samples.begin() + long(damagedAt + spf),
                            [](int16_t v) { return v == 0; }));
    // Decoding came back: the end of the file is as it should be (a fresh
    // synthesis filter may round differently by a step).
    const size_t tail = 5 * spf;
    int maxDiff = 0;
    for (size_t i = good.samples.size() - tail; i < good.samples.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(int(good.samples[i]) - int(out.samples[i])));
    EXPECT_LE(maxDiff, 2);
}

TEST_P(Damage, EveryDamagedFrameIsCounted) {
    const DamageCase &c = GetParam();
    const RunResult r = RunMpadec({"-q", Damaged({c.frame, c.frame + 10})});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f : {c.frame, c.frame + 10})
        EXPECT_NE(r.err.find("at byte " + std::to_string(offsets[size_t(f)]) + ";"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 damaged frame(s) skipped"), std::string::npos) << r.err;
    EXPECT_EQ(ParseWav(ReadBytes(dir / "bad.wav")).frames(), good.frames());
}

TEST_P(Damage, StrictStopsWithoutWritingTheFile) {
    const DamageCase &c = GetParam();
    const RunResult r = RunMpadec({"--strict", Damaged({c.frame}), "-o", dir / "strict.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged frame at byte " + std::to_string(offsets[size_t(c.frame)]) + "; stopped"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(dir / "strict.wav"));
}

INSTANTIATE_TEST_SUITE_P(Mpadec, Damage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

} // namespace
