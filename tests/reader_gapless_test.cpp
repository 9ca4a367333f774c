// Files that lame wrote: with its LAME tag the reader delivers exactly the
// samples that went into the encoder, segment by segment when files are
// concatenated, whatever lies between them, with the tag's check word in
// LAME's form and in ffmpeg's; without tags, every decoded sample; and a
// change of format between files is reported once, with no sample of one
// format delivered under the other.
#include <random>

#include "reader_harness.h"

using namespace reader_test;

namespace {

// Streams are made by running an outside encoder script, or read from stored vectors, then read
// back through the reader and compared value by value. The expected samples come from one of three
// places: the bare decoder's output, a slice of an untrimmed read, or each file read alone. Most
// tests first take that reference from memory with ReadBytes. The parameterized ones then run the
// same bytes through every Feed with Open and ReadAll, raising the seed each time so that piece
// sizes and read sizes vary. The fixtures own the temporary directory the encoded files go to, and
// skip their tests when the encoder tools are absent.
struct LameCase {
    const char *name;
    // Counted per channel, so Stereo44k stands for 44101 * 2 = 88202 values in a Pcm vector.
    long samples;
    // Both the rate of the source and the rate expected from the reader, so the --resample option
    // in the same row must name the same rate in kHz.
    int rate;
    int channels;
    const char *lame; // encoder options
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LameCase &c, std::ostream *os) { *os << c.name; }

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores. The sample counts do not fill whole frames: 44101 is 38 frames of 1152 and 325
// samples more, so the end has to be trimmed from inside a frame. The last row has fewer samples
// than one frame.
const LameCase kCases[] = {
    {"Stereo44k", 44101, 44100, 2, "-b 128 --resample 44.1"},
    {"MonoVbr48k", 30001, 48000, 1, "-V 4 --resample 48"},
    {"JointCrc32k", 32003, 32000, 2, "-p -b 96 --resample 32"},
    {"LsfStereo22k", 22051, 22050, 2, "-b 64 --resample 22.05"},
    {"LsfVbrMono16k", 16001, 16000, 1, "-V 2 --resample 16"},
    {"Mpeg25Stereo12k", 12001, 12000, 2, "-b 32 --resample 12"},
    {"Mpeg25VbrMono11k", 11027, 11025, 1, "-V 6 --resample 11.025"},
    {"FreeFormat44k", 44101, 44100, 2, "--freeformat -b 560 --resample 44.1"},
    {"ShorterThanAFrame", 1000, 44100, 2, "-b 128 --resample 44.1"},
};

class LameStreamTest : public ::testing::TestWithParam<std::tuple<LameCase, TagForm>> {
protected:
    // The skip inside the macro returns from SetUp, and GoogleTest then does not run the test
    // body.
    void SetUp() override { READER_REQUIRE_ENCODER(); }
    const LameCase &Case() const { return std::get<0>(GetParam()); }
    TagForm Form() const { return std::get<1>(GetParam()); }
    // The file lame writes, its tag's check word in the test's form.
    Bytes Make(const std::string &name, long samples, const std::string &extra = "") {
        const LameCase &c = Case();
        Bytes b = LameStream(dir, name, samples, c.rate, c.channels, std::string(c.lame) + " " + extra);
        const std::vector<FrameAt> frames = WalkFrames(b);
        // RewriteTagCheckWord looks for the tag from the first byte of the file, so the first
        // frame must stand at offset 0. The rewrite need not change anything: an Info mark at byte
        // 36 with all four optional fields puts the word at 36 + 8 + 112 + 34 = 190, and both
        // forms then cover the same 190 bytes.
        if (Form() != TagForm::kLame && !frames.empty() && frames[0].offset == 0)
            RewriteTagCheckWord(&b, frames[0].bytes, Form());
        return b;
    }
    TempDir dir;
};

TEST_P(LameStreamTest, DeliversTheEncodersInputFromEveryInput) {
    const LameCase &c = Case();
    const Bytes bytes = Make("a", c.samples);
    ASSERT_FALSE(bytes.empty());
    MpegAudioStreamInfo info = {};
    // This option keeps the delay and padding in the samples but still reports them in info, which
    // gives the numbers to cut the reference by.
    const Output untrimmed = ReadBytes(bytes, MPEGAUDIO_READER_NO_GAPLESS, &info);
    // Untrimmed, the Info frame aside, it is the decoder's output.
    EXPECT_TRUE(untrimmed.pcm == DecoderOutput(bytes, true));
    EXPECT_EQ(info.segments, 1);
    // Without a tag the delay is -1, and the slice below would start at a meaningless place, so
    // the test stops here.
    ASSERT_GE(info.encoder_delay, 0) << "no LAME tag";
    EXPECT_EQ(std::string(info.encoder).rfind("LAME", 0), 0u) << info.encoder;
    // Slice counts single values, not sample frames, hence the factor of the channels. With a
    // delay of 576 in stereo, (576 + 529) * 2 = 2210 values are dropped in front; the count then
    // cuts off the padding at the end.
    const Pcm gapless = Slice(untrimmed.pcm, size_t((info.encoder_delay + 529) * c.channels),
                              size_t(c.samples * c.channels));
    uint32_t seed = 3;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        Opened o;
        // This is the file that Make had written. Open writes it again only when its bytes differ,
        // as they do after the check word was changed.
        Open(&o, feed, bytes, dir / "a.mp3", ++seed);
        ASSERT_NE(o.reader, nullptr);
        MpegAudioFormat f = {};
        ASSERT_EQ(MpegAudioReader_GetFormat(o.reader, &f), 0);
        EXPECT_EQ(f.sample_rate, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.layer, 3);
        // The read-only feed offers neither seek nor size, so no length is required of it.
        if (Seekable(feed)) {
            EXPECT_EQ(f.length, c.samples);
        }
        // With at most 700 sample frames a call, a frame of 1152 takes at least two calls, so the
        // reader must keep the rest of a frame between them.
        const Output out = ReadAll(o.reader, seed, 700);
        EXPECT_EQ(out.end, 0);
        EXPECT_EQ(out.frames, c.samples);
        EXPECT_TRUE(out.pcm == gapless);
        MpegAudioStreamInfo i = {};
        ASSERT_EQ(MpegAudioReader_GetStreamInfo(o.reader, &i), 0);
        EXPECT_EQ(i.encoder_delay, info.encoder_delay);
        EXPECT_EQ(i.encoder_padding, info.encoder_padding);
        EXPECT_EQ(i.segments, 1);
    }
}

// What may stand between two files that are read as one.
struct Between {
    const char *name;
    // Called anew for each use; every function in the table returns the same bytes each time.
    Bytes (*bytes)();
};

Bytes Nothing() { return {}; }

// Text, zeros and lone frame headers that no frame follows.
Bytes Junk() {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    Bytes b = Text("junk between the files ");
    for (int i = 0; i < 700; ++i)
        b.push_back(uint8_t(rng()));
    // Each header announces MPEG-1 Layer III at 128 kbps and 44100 Hz, a frame of 144 * 128000 /
    // 44100 = 417 bytes. From the first of them, 48 bytes of headers and 300 zeros reach only to
    // 348, so the place where its next header should be lies 69 bytes into the following file,
    // past that file's own first header.
    for (int i = 0; i < 8; ++i)
        b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00});
    b.resize(b.size() + 300, 0);
    return b;
}

Bytes Id3v1() {
    Bytes t = Text("TAG");
    // An ID3v1 tag carries no size, so only its mark and the fixed length of 128 bytes tell where
    // it ends.
    t.resize(128, ' ');
    t[127] = 17;
    return t;
}

// An ID3v2.3 tag whose private frame is full of frame headers.
Bytes Id3v2() {
    Bytes data = Text("owner");
    // The zero ends the owner string of the PRIV frame; what follows is its private data.
    data.push_back(0);
    for (int i = 0; i < 200; ++i)
        data.insert(data.end(), {0xFF, 0xFB, 0x90, 0x64});
    const uint32_t n = uint32_t(data.size());
    // The tag's size counts the 10 bytes of the PRIV frame's header but not the tag's own 10. Here
    // n is 5 + 1 + 800 = 806 and size is 816.
    const uint32_t size = n + 10;
    // The tag's size is written with seven bits a byte, so 816 becomes 0, 0, 6, 48. In version 2.3
    // the frame's size is plain big-endian, so 806 becomes 0, 0, 3, 38.
    return Concat({Text("ID3"), {3, 0, 0},
                   {uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F), uint8_t((size >> 7) & 0x7F),
                    uint8_t(size & 0x7F)},
                   Text("PRIV"), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0}, data});
}

const Between kBetween[] = {
    {"Nothing", Nothing}, {"Junk", Junk}, {"Id3v1", Id3v1}, {"Id3v2", Id3v2},
};

TEST_P(LameStreamTest, ConcatenatedFilesReadAsEachAloneOneAfterTheOther) {
    const LameCase &c = Case();
    // For Stereo44k this is 22053, which makes 66154 sample frames for both files together.
    const long samplesB = c.samples / 2 + 3;
    const Bytes a = Make("a", c.samples);
    const Bytes b = Make("b", samplesB);
    const Output aloneA = ReadBytes(a), aloneB = ReadBytes(b);
    // The separate reads serve as the reference below, so they must have the exact lengths first.
    ASSERT_EQ(aloneA.frames, c.samples);
    ASSERT_EQ(aloneB.frames, samplesB);
    uint32_t seed = 20;
    for (const Between &between : kBetween) {
        SCOPED_TRACE(between.name);
        const Bytes both = Concat({a, between.bytes(), b});
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, both, dir / (std::string(between.name) + ".mp3"), ++seed);
            ASSERT_NE(o.reader, nullptr);
            MpegAudioFormat f = {};
            ASSERT_EQ(MpegAudioReader_GetFormat(o.reader, &f), 0);
            if (Seekable(feed)) {
                EXPECT_EQ(f.length, c.samples + samplesB);
            }
            const Output out = ReadAll(o.reader, seed, 900);
            EXPECT_EQ(out.end, 0);
            // The bytes in between hold headers of 44100 Hz stereo. Taking one for a frame in a
            // mono or 16 kHz case would show up here as a change of format.
            EXPECT_TRUE(out.changedAt.empty());
            EXPECT_EQ(out.frames, c.samples + samplesB);
            EXPECT_TRUE(Slice(out.pcm, 0, aloneA.pcm.size()) == aloneA.pcm);
            // SIZE_MAX takes all that is left, as Slice clamps the count, so surplus samples at
            // the end fail the comparison too.
            EXPECT_TRUE(Slice(out.pcm, aloneA.pcm.size(), SIZE_MAX) == aloneB.pcm);
            MpegAudioStreamInfo info = {};
            ASSERT_EQ(MpegAudioReader_GetStreamInfo(o.reader, &info), 0);
            EXPECT_EQ(info.segments, 2);
            // Tags and junk between the files must not be counted as damage.
            EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);
        }
    }
}

// Without tags nothing marks where one file ends: the reader delivers every
// decoded sample, as the decoder gives them for the bytes one after the other.
TEST_P(LameStreamTest, UntaggedFilesConcatenatedAreTheDecodersOutput) {
    // The option -t keeps lame from writing a tag, so the other form would only repeat the same
    // test.
    if (Form() != TagForm::kLame)
        GTEST_SKIP() << "no tag to write in another form";
    const LameCase &c = Case();
    const Bytes a = Make("a", c.samples, "-t");
    const Bytes b = Make("b", c.samples / 3 + 1, "-t");
    const Bytes both = Concat({a, b});
    const Output aloneA = ReadBytes(a), aloneB = ReadBytes(b);
    MpegAudioStreamInfo info = {};
    const Output out = ReadBytes(both, 0, &info);
    EXPECT_EQ(info.segments, 0);
    EXPECT_EQ(info.encoder_delay, -1);
    EXPECT_EQ(out.formats[0].length, aloneA.frames + aloneB.frames);
    // Only the counts are compared with the separate reads. The decoder carries its overlap and
    // filter state across the join, so the second file's first samples need not equal those it
    // gives alone.
    EXPECT_EQ(out.frames, aloneA.frames + aloneB.frames);
    EXPECT_TRUE(out.pcm == DecoderOutput(both, false));
}

// Nine cases in two forms make 18 instances of each test. Only the second form adds a suffix, as
// in Stereo44k and Stereo44k_Fixed190Check, which keeps the names distinct.
INSTANTIATE_TEST_SUITE_P(Lame, LameStreamTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(TagForm::kLame, TagForm::kFixed190)),
                         [](const ::testing::TestParamInfo<std::tuple<LameCase, TagForm>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == TagForm::kLame ? "" : "_Fixed190Check");
                         });

// Files that ffmpeg's muxer wrote around its LAME encoder, mono: their check
// word is over 190 bytes, which for a mono frame is not LAME's form. Each
// reads as exactly its source's samples.
TEST(TagCheckWord, FfmpegFilesReadAsTheirSources) {
    const struct {
        const char *file;
        int64_t sourceFrames;
    } kFiles[] = {{"ffmpeg-mono-96.mp3", 132300}, {"ffmpeg-mono-16k-vbr.mp3", 64000}};
    for (const auto &f : kFiles) {
        SCOPED_TRACE(f.file);
        // These are stored files, so the test runs without lame and sox.
        const Bytes bytes = testing_support::ReadFile(std::string(MPEGAUDIO_VECTORS_DIR) + "/reference/gapless/" + f.file);
        ASSERT_FALSE(bytes.empty());
        MpegAudioStreamInfo info = {};
        const Output out = ReadBytes(bytes, 0, &info);
        EXPECT_EQ(out.formats[0].length, f.sourceFrames);
        EXPECT_EQ(out.frames, f.sourceFrames);
        ASSERT_GE(info.encoder_delay, 0);
        EXPECT_EQ(std::string(info.encoder).rfind("Lavc", 0), 0u) << info.encoder;
        const Output untrimmed = ReadBytes(bytes, MPEGAUDIO_READER_NO_GAPLESS);
        const size_t channels = size_t(out.formats[0].channels);
        EXPECT_TRUE(out.pcm == Slice(untrimmed.pcm, size_t(info.encoder_delay + 529) * channels,
                                     size_t(f.sourceFrames) * channels));
    }
}

// A check word of neither form: the tag is not taken, as its delay and
// padding may be anything. Its frame still begins a segment and is no
// audio; every decoded sample is delivered.
TEST(TagCheckWord, MatchingNeitherFormTrimsNothing) {
    READER_REQUIRE_ENCODER();
    TempDir dir;
    // The word's place depends on the channels. With all four optional fields in the tag, an
    // MPEG-1 mono frame has its mark at byte 21 and the word at 175, where the two forms differ;
    // in stereo the word is at 190 and they agree.
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        Bytes bytes = LameStream(dir, "a", 30001, 44100, channels, "-b 128 --resample 44.1");
        const std::vector<FrameAt> frames = WalkFrames(bytes);
        ASSERT_FALSE(frames.empty());
        // False would mean that no tag was found, and the file would still carry its valid word.
        ASSERT_TRUE(RewriteTagCheckWord(&bytes, frames[0].bytes, TagForm::kNeither));
        MpegAudioStreamInfo info = {};
        const Output out = ReadBytes(bytes, 0, &info);
        EXPECT_EQ(info.encoder_delay, -1);
        EXPECT_EQ(info.encoder_padding, -1);
        EXPECT_EQ(info.segments, 1);
        // The walk counts the tag's frame, which delivers nothing: 28 frames found would mean 27 *
        // 1152 = 31104 sample frames.
        EXPECT_EQ(out.frames, int64_t(frames.size() - 1) * 1152);
        EXPECT_TRUE(out.pcm == ReadBytes(bytes, MPEGAUDIO_READER_NO_GAPLESS).pcm);
        EXPECT_TRUE(out.pcm == DecoderOutput(bytes, true));
    }
}

// Two files of different formats, one after the other.
struct ChangeCase {
    const char *name;
    // Their own names stay empty, as the name of the whole row is what gets printed.
    LameCase a, b;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

// The two files of a row must differ in rate or channels, or no change would be reported. Both
// must be either tagged or untagged, as the test looks only at the options of the first.
const ChangeCase kChanges[] = {
    {"Rate", {"", 20001, 44100, 2, "-b 128 --resample 44.1"}, {"", 15001, 32000, 2, "-b 128 --resample 32"}},
    {"RateUntagged", {"", 20001, 44100, 2, "-t -b 128 --resample 44.1"}, {"", 15001, 32000, 2, "-t -b 128 --resample 32"}},
    {"Version", {"", 20001, 44100, 2, "-b 128 --resample 44.1"}, {"", 10001, 22050, 2, "-b 64 --resample 22.05"}},
    {"Channels", {"", 20001, 44100, 1, "-b 64 --resample 44.1"}, {"", 15001, 44100, 2, "-b 128 --resample 44.1"}},
    {"ChannelsAndBack", {"", 20001, 48000, 2, "-b 128 --resample 48"}, {"", 15001, 48000, 1, "-b 64 --resample 48"}},
};

class FormatChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override { READER_REQUIRE_ENCODER(); }
    TempDir dir;
};

TEST_P(FormatChange, ReportedOnceBetweenTheFormatsSamples) {
    const ChangeCase &c = GetParam();
    const Bytes a = LameStream(dir, "a", c.a.samples, c.a.rate, c.a.channels, c.a.lame);
    const Bytes b = LameStream(dir, "b", c.b.samples, c.b.rate, c.b.channels, c.b.lame);
    const Output aloneA = ReadBytes(a), aloneB = ReadBytes(b);
    // This finds the text anywhere in the options, so a tagged row must not use an option that
    // contains it, such as --tt.
    const bool untagged = std::string(c.a.lame).find("-t") != std::string::npos;
    const Bytes both = Concat({a, b});
    uint32_t seed = 40;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        Opened o;
        Open(&o, feed, both, dir / "both.mp3", ++seed);
        ASSERT_NE(o.reader, nullptr);
        // A request may reach past the end of the first file. ReadAll sizes its buffer for the
        // current channels, so in the Channels row stereo samples delivered before the change is
        // reported could run into its guard values.
        const Output out = ReadAll(o.reader, seed, 1500);
        EXPECT_EQ(out.end, 0);
        // Exactly two are needed before the entries at index 1 are used below.
        ASSERT_EQ(out.formats.size(), 2u);
        EXPECT_EQ(out.formats[0].sample_rate, c.a.rate);
        EXPECT_EQ(out.formats[0].channels, c.a.channels);
        EXPECT_EQ(out.formats[1].sample_rate, c.b.rate);
        EXPECT_EQ(out.formats[1].channels, c.b.channels);
        // The two values cover the rates in kChanges: 22050 in the Version row expects 20, the
        // others 10. None of them is an MPEG 2.5 rate.
        EXPECT_EQ(out.formats[1].version, c.b.rate >= 32000 ? 10 : 20);
        EXPECT_EQ(out.framesPerFormat[0], aloneA.frames);
        EXPECT_EQ(out.framesPerFormat[1], aloneB.frames);
        if (Seekable(feed)) {
            EXPECT_EQ(out.formats[0].length, aloneA.frames + aloneB.frames);
            // The length is that of the whole stream in sample frames, whatever their rate, and
            // does not change with the format.
            EXPECT_EQ(out.formats[1].length, out.formats[0].length);
        }
        if (untagged) {
            EXPECT_EQ(out.frames, aloneA.frames + aloneB.frames);
        } else {
            // With tags, the counts compared above are thereby the encoder's input lengths;
            // without them they include the encoder's delay and padding.
            EXPECT_EQ(aloneA.frames, c.a.samples);
            EXPECT_EQ(aloneB.frames, c.b.samples);
        }
        // Each format's samples are those of its file read alone.
        EXPECT_TRUE(Slice(out.pcm, 0, aloneA.pcm.size()) == aloneA.pcm);
        // The offset is in values: in the Channels row 20001 mono values come first, then 15001 *
        // 2 = 30002 stereo ones.
        EXPECT_TRUE(Slice(out.pcm, aloneA.pcm.size(), SIZE_MAX) == aloneB.pcm);
    }
}

INSTANTIATE_TEST_SUITE_P(Lame, FormatChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

// Compliance streams of different layers: the change comes between them,
// each read as alone.
TEST(FormatChangeOfLayer, Layer1ThenLayer2ThenLayer1) {
    const Bytes l1 = testing_support::ReadVector("l1-fl4.bit");
    const Bytes l2 = testing_support::ReadVector("l2-fl13.bit");
    const Output one = ReadBytes(l1), two = ReadBytes(l2);
    // The first stream comes again at the end, so going back to an earlier format must be reported
    // like any other change.
    const Output out = ReadBytes(Concat({l1, l2, l1}));
    ASSERT_EQ(out.formats.size(), 3u);
    EXPECT_EQ(out.formats[0].layer, 1);
    EXPECT_EQ(out.formats[1].layer, 2);
    EXPECT_EQ(out.formats[2].layer, 1);
    EXPECT_EQ(out.framesPerFormat, (std::vector<int64_t>{one.frames, two.frames, one.frames}));
    // Equality with the separate reads shows that no decoder state from one layer reaches the
    // samples of the next.
    EXPECT_TRUE(out.pcm == Concat({one.pcm, two.pcm, one.pcm}));
    EXPECT_EQ(out.formats[0].length, 2 * one.frames + two.frames);
}

} // namespace
