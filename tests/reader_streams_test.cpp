// Every compliance and reference stream read through the reader, from a file,
// from memory and from callbacks that hand out a few bytes at a time (with
// and without seek and size), with Read asked for random counts: the samples
// are the decoder's own, bit for bit, and the length told at open is the
// count delivered.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "reader_harness.h"

using namespace reader_test;
using testing_support::FindEntry;
using testing_support::ReadFile;
using testing_support::VectorPath;

namespace {

// One stream and what the manifests claim for it. A rate of 0 marks the other three numbers as
// unknown too, and the stream test then skips its format checks.
struct StreamCase {
    std::string path;  // under tests/vectors
    bool infoFrame = false;
    // From the manifests; 0 where they say nothing.
    int rate = 0, channels = 0, layer = 0, version = 0;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.path; }

// Lists the names in a directory that end in one of the suffixes, without the directory part. A
// name must be longer than the suffix, so a file called just ".bit" is left out. A directory that
// can't be opened gives an empty list.
std::vector<std::string> Files(const std::string &dir, const std::vector<std::string> &suffixes) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            for (const std::string &s : suffixes)
                if (n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0)
                    names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the order of the test cases the same on every
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the cases from two places: the .bit files in the vectors directory, looked up in the
// manifest by name, and the rows of the reference manifest.
std::vector<StreamCase> DecodableStreams() {
    std::vector<StreamCase> cases;
    for (const std::string &name : Files(MPEGAUDIO_VECTORS_DIR, {".bit"})) {
        StreamCase c;
        c.path = name;
        // The manifest key is the file name without its four-character ".bit". A stream with no
        // entry is still tested, with its numbers left at 0.
        if (const testing_support::ManifestEntry *e = FindEntry(name.substr(0, name.size() - 4))) {
            c.rate = e->rate;
            // Mode 3 is single channel in an MPEG audio header; the other modes carry two
            // channels.
            c.channels = e->mode == 3 ? 1 : 2;
            c.layer = e->layer;
            // Versions are held as ten times their number, to match the reader's format: 10 for
            // MPEG-1, 20 for MPEG-2 and 25 for MPEG-2.5.
            c.version = e->ID == 1 ? 10 : 20;
        }
        cases.push_back(c);
    }
    std::ifstream in(VectorPath("reference/manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        // Skips blank lines, remarks and the heading row; rfind with position 0 tests only the
        // start of the line.
        if (line.empty() || line[0] == '#' || line.rfind("stream", 0) == 0)
            continue;
        std::istringstream fields(line);
        std::string stream, version, bitRate, mode;
        int layer = 0, rate = 0, crc = 0, info = 0;
        // Columns are taken by position, so bitRate and crc are read just to reach the fields
        // after them.
        fields >> stream >> layer >> version >> rate >> bitRate >> mode >> crc >> info;
        StreamCase c;
        c.path = "reference/" + stream;
        c.infoFrame = info == 1;
        c.rate = rate;
        c.channels = mode == "mono" ? 1 : 2;
        c.layer = layer;
        c.version = version == "1" ? 10 : version == "2" ? 20 : 25;
        cases.push_back(c);
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<StreamCase> &info) { return TestName(info.param.path); }

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, EqualsTheDecoderFromEveryInputAndReadSize) {
    const StreamCase &c = GetParam();
    const std::string path = VectorPath(c.path);
    const Bytes bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    // Raised before each open, so every feed gets its own seed, and the same seed then drives the
    // read sizes. The values are fixed, so a failure can be repeated.
    uint32_t seed = 1;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        Opened o;
        Open(&o, feed, bytes, path, ++seed);
        ASSERT_NE(o.reader, nullptr) << MpegAudioReader_ErrorText(o.error);
        // Set before the format is asked for and before any read: the expected samples are
        // untrimmed, and f.length must count them the same way.
        ASSERT_EQ(MpegAudioReader_SetOptions(o.reader, MPEGAUDIO_READER_NO_GAPLESS), 0);
        MpegAudioFormat f = {};
        ASSERT_EQ(MpegAudioReader_GetFormat(o.reader, &f), 0);
        if (c.rate != 0) {
            EXPECT_EQ(f.sample_rate, c.rate);
            EXPECT_EQ(f.channels, c.channels);
            EXPECT_EQ(f.layer, c.layer);
            EXPECT_EQ(f.version, c.version);
        }
        int32_t decodedFrames = 0;
        const Pcm expected = DecoderOutput(bytes, c.infoFrame, &decodedFrames);
        ASSERT_FALSE(expected.empty());

        const Output out = ReadAll(o.reader, seed);
        EXPECT_EQ(out.end, 0) << MpegAudioReader_ErrorText(out.end);
        // A change of channel mode is a change of format; nothing else in
        // these streams is.
        std::vector<int> runs;
        // Folds the frames into runs of equal channel count: 2, 2, 1, 1, 2 becomes 2, 1, 2, which
        // calls for three formats from the reader.
        for (const FrameAt &frame : WalkFrames(bytes))
            if (runs.empty() || runs.back() != frame.channels)
                runs.push_back(frame.channels);
        // Fatal on purpose, since the loop below indexes out.formats by the positions in runs.
        ASSERT_EQ(out.formats.size(), runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(out.formats[i].channels, runs[i]);
        EXPECT_EQ(out.pcm.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print the sample arrays.
        EXPECT_TRUE(out.pcm == expected);
        if (Seekable(feed)) {
            EXPECT_EQ(f.length, out.frames);
        } else {
            // Without seeking the length may be unknown, told as -1, but a length that is told
            // must be right.
            EXPECT_TRUE(f.length == -1 || f.length == out.frames) << f.length;
        }
        EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);

        MpegAudioStreamInfo info = {};
        ASSERT_EQ(MpegAudioReader_GetStreamInfo(o.reader, &info), 0);
        EXPECT_EQ(info.frames, decodedFrames);
        EXPECT_EQ(info.segments, c.infoFrame ? 1 : 0);
        EXPECT_GT(info.bitrate, 0);
        // Reading on at the end gives nothing more.
        int16_t pcm[4];
        // The count is in sample frames, so two of them fill the four values when the stream is
        // stereo.
        EXPECT_EQ(MpegAudioReader_Read(o.reader, pcm, 2), 0);
    }
}

// With a LAME tag, gapless reading is the middle of the untrimmed samples:
// the tag's delay (and the decoder's own) off the front, its padding off
// the back.
class TaggedStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TaggedStream, GaplessReadingIsTheUntrimmedSamplesCut) {
    const StreamCase &c = GetParam();
    const Bytes bytes = ReadFile(VectorPath(c.path));
    MpegAudioStreamInfo info = {};
    const Output all = ReadBytes(bytes, MPEGAUDIO_READER_NO_GAPLESS, &info);
    const Output trimmed = ReadBytes(bytes);
    ASSERT_GE(info.encoder_delay, 0) << "no LAME tag";
    ASSERT_GE(info.encoder_padding, 0);
    EXPECT_EQ(std::string(info.encoder).rfind("LAME", 0), 0u) << info.encoder;
    const int ch = all.formats[0].channels;
    const int64_t skip = info.encoder_delay + 529;
    // The decoder's 529 samples move the kept window later without shortening it. With 11520
    // frames, a delay of 576 and a padding of 1000, skip is 1105 and keep is 9944; the window ends
    // at 11049, so 471 frames, the padding less 529, are cut from the back.
    const int64_t keep = all.frames - info.encoder_delay - info.encoder_padding;
    EXPECT_EQ(trimmed.frames, keep);
    EXPECT_EQ(trimmed.formats[0].length, keep);
    // Samples are interleaved, so frame counts are multiplied by the channels to give positions in
    // pcm.
    EXPECT_TRUE(trimmed.pcm == Slice(all.pcm, size_t(skip * ch), size_t(keep * ch)));
}

std::vector<StreamCase> TaggedStreams() {
    std::vector<StreamCase> cases;
    for (const StreamCase &c : DecodableStreams())
        if (c.infoFrame)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Vectors, Stream, ::testing::ValuesIn(DecodableStreams()), CaseName);
INSTANTIATE_TEST_SUITE_P(Vectors, TaggedStream, ::testing::ValuesIn(TaggedStreams()), CaseName);

// Broken and odd streams: whatever they hold, every input gives what memory
// gives, and the length told is what is delivered.
class OddStream : public ::testing::TestWithParam<std::string> {};

TEST_P(OddStream, EveryInputGivesTheSameAndTheLengthHolds) {
    const std::string path = VectorPath("robustness/" + GetParam());
    const Bytes bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    Output first;
    // Baseline from the file feed with default options. It relies on kAllFeeds naming kFile before
    // the others; if the file doesn't open, a later feed that does is held against an empty output
    // and a count of -1.
    int64_t firstDamaged = -1;
    uint32_t seed = 11;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        for (int32_t options : {0, MPEGAUDIO_READER_NO_GAPLESS}) {
            Opened o;
            Open(&o, feed, bytes, path, ++seed);
            if (o.reader == nullptr) {
                // Finding no audio is the one accepted reason for a failed open.
                EXPECT_TRUE(o.error == MPEGAUDIO_READER_E_NOAUDIO) << MpegAudioReader_ErrorText(o.error);
                continue;
            }
            // Each option gets a freshly opened reader. The untrimmed pass checks only the end
            // code and the length; samples and damage counts are compared for the default options.
            ASSERT_EQ(MpegAudioReader_SetOptions(o.reader, options), 0);
            const Output out = ReadAll(o.reader, seed);
            EXPECT_EQ(out.end, 0);
            if (Seekable(feed)) {
                EXPECT_EQ(out.formats[0].length, out.frames);
            }
            if (options == 0 && feed == Feed::kFile) {
                first = out;
                firstDamaged = MpegAudioReader_GetDamagedCount(o.reader);
            } else if (options == 0) {
                EXPECT_TRUE(out.pcm == first.pcm);
                EXPECT_EQ(out.changedAt, first.changedAt);
                EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), firstDamaged);
            }
        }
    }
}

// What GetStreamFormats tells at open, from the header scan, is what
// reading then meets: the most channels and the changes of rate, layer or
// version; on a pipe it tells what reading has met so far.
void ExpectFormatsAsRead(const Bytes &bytes, const std::string &path) {
    uint32_t seed = 3;
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(FeedName(feed));
        Opened o;
        Open(&o, feed, bytes, path, ++seed);
        if (o.reader == nullptr)
            continue;
        int32_t atOpen = -1;
        int64_t changesAtOpen = -1;
        // Asked before the first read, so a seekable feed must answer from its scan alone.
        ASSERT_EQ(MpegAudioReader_GetStreamFormats(o.reader, &atOpen, &changesAtOpen), 0);
        const Output out = ReadAll(o.reader, seed);
        // Of the formats that delivered samples.
        int32_t channels = 0;
        int64_t changes = 0;
        // The last format that delivered samples. Empty ones are passed over, so A, an empty B,
        // then A again counts no change, while layers 2, 3, 1, 3 count three.
        const MpegAudioFormat *e = nullptr;
        for (size_t i = 0; i < out.formats.size(); ++i) {
            const MpegAudioFormat &f = out.formats[i];
            if (out.framesPerFormat[i] == 0)
                continue;
            channels = std::max(channels, f.channels);
            // A change of channels alone isn't counted here; it shows only in the maximum above.
            if (e != nullptr)
                changes += f.sample_rate != e->sample_rate || f.layer != e->layer || f.version != e->version;
            e = &f;
        }
        int32_t atEnd = -1;
        int64_t changesAtEnd = -1;
        ASSERT_EQ(MpegAudioReader_GetStreamFormats(o.reader, &atEnd, &changesAtEnd), 0);
        EXPECT_EQ(atEnd, channels);
        EXPECT_EQ(changesAtEnd, changes);
        if (Seekable(feed)) {
            EXPECT_EQ(atOpen, channels);
            EXPECT_EQ(changesAtOpen, changes);
        }
    }
}

TEST(StreamFormats, TheScanTellsWhatReadingMeets) {
    TempDir dir;
    using testing_support::ReadVector;
    const Bytes l1 = ReadVector("l1-fl4.bit"), l2 = ReadVector("l2-fl10.bit"), he = ReadVector("l3-he_mode.bit");
    const Bytes lsf = ReadVector("M2L3_compl24.bit");
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"channel modes changing", he},
        {"layers and rates changing", Concat({l2, lsf, l1, lsf})},
        {"one stream", l1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fatal failure in the helper returns only from the helper, so the remaining cases still
        // run.
        ExpectFormatsAsRead(c.bytes, dir / "formats");
    }
    EXPECT_EQ(MpegAudioReader_GetStreamFormats(nullptr, nullptr, nullptr), MPEGAUDIO_READER_E_ARGUMENT);
}

TEST_P(OddStream, TheScanTellsTheFormatsReadingMeets) {
    const std::string path = VectorPath("robustness/" + GetParam());
    // Streams that don't open are passed over by the helper; the test above checks their error.
    ExpectFormatsAsRead(ReadFile(path), path);
}

// Gives bare file names; the tests put "robustness/" in front again.
std::vector<std::string> OddStreams() {
    return Files(std::string(MPEGAUDIO_VECTORS_DIR) + "/robustness", {".bit", ".mp3", ".mp2"});
}

INSTANTIATE_TEST_SUITE_P(Robustness, OddStream, ::testing::ValuesIn(OddStreams()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return TestName(info.param); });

} // namespace
