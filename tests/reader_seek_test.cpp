// Seeking: after Seek(n), Read delivers bit for bit what a read from the
// start delivers from sample n on, a change of format reported before the
// first sample under it, and Tell follows every call. Random seeks and reads
// on every compliance and reference stream and on concatenated encoder
// files, from every input, held to a continuous read of the same input;
// and, on real streams of each layer, that priming from PrimingStart gives
// the continuous decoder's output where starting one frame later does not.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <sstream>

#include "reader/priming.h"
#include "reader/reader_state.h"
#include "reader_harness.h"

using namespace reader_test;
using testing_support::ReadFile;
using testing_support::VectorPath;

namespace {

bool SameFormat(const MpegAudioFormat &a, const MpegAudioFormat &b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.layer == b.layer && a.version == b.version;
}

std::string Describe(const MpegAudioFormat &f) {
    std::ostringstream s;
    s << f.sample_rate << " Hz, " << f.channels << " ch, layer " << f.layer << ", version " << f.version;
    return s.str();
}

// A continuous read from the start: its samples, in runs of one format.
class Truth {
public:
    explicit Truth(const Output &o) : m_out(o) {
        size_t sample = 0;
        for (size_t i = 0; i < o.formats.size(); ++i) {
            m_runs.push_back(Run{i == 0 ? 0 : o.changedAt[i - 1], sample, o.formats[i]});
            sample += size_t(o.framesPerFormat[i] * o.formats[i].channels);
        }
    }
    int64_t Frames() const { return m_out.frames; }
    const MpegAudioFormat &First() const { return m_out.formats[0]; }
    size_t Changes() const { return m_out.changedAt.size(); }
    int64_t ChangeAt(size_t i) const { return m_out.changedAt[i]; }
    const MpegAudioFormat &ChangeTo(size_t i) const { return m_out.formats[i + 1]; }
    // The format sample p comes under: the last run starting at or before
    // it (a run without samples starts where the next one does).
    const MpegAudioFormat &FormatAt(int64_t p) const { return RunAt(p).format; }
    // Sample frames [p, p + n), within one run.
    Pcm Samples(int64_t p, int64_t n) const {
        const Run &run = RunAt(p);
        const size_t ch = size_t(run.format.channels);
        return Slice(m_out.pcm, run.sample + size_t(p - run.at) * ch, size_t(n) * ch);
    }

private:
    struct Run {
        int64_t at;
        size_t sample; // its first sample's index in pcm
        MpegAudioFormat format;
    };
    const Run &RunAt(int64_t p) const {
        size_t i = 0;
        while (i + 1 < m_runs.size() && m_runs[i + 1].at <= p)
            ++i;
        return m_runs[i];
    }
    Output m_out;
    std::vector<Run> m_runs;
};

// A reader under seeks and reads, held to the continuous read: the model
// says what every call must return, and Tell and the format after it.
class Session {
public:
    Session(MpegAudioReader *r, const Truth &t, bool seekable) : m_r(r), m_t(t), m_seekable(seekable) {
        EXPECT_EQ(MpegAudioReader_GetFormat(r, &m_reported), 0);
        EXPECT_TRUE(SameFormat(m_reported, t.First())) << Describe(m_reported);
        m_length = m_reported.length;
        if (seekable) {
            EXPECT_EQ(m_length, t.Frames());
        }
    }

    void Seek(int64_t n) {
        const int32_t rc = MpegAudioReader_Seek(m_r, n);
        if (n < 0) {
            EXPECT_EQ(rc, MPEGAUDIO_READER_E_ARGUMENT) << "seek to " << n;
        } else if (!m_seekable) {
            EXPECT_EQ(rc, MPEGAUDIO_READER_E_NOSEEK) << "seek to " << n;
        } else if (n > m_t.Frames()) {
            EXPECT_EQ(rc, MPEGAUDIO_READER_E_RANGE) << "seek to " << n;
        } else {
            EXPECT_EQ(rc, 0) << "seek to " << n << ": " << MpegAudioReader_ErrorText(rc);
            m_tell = n;
            m_next = 0;
            while (m_next < m_t.Changes() && m_t.ChangeAt(m_next) <= n)
                ++m_next;
            // The changes at n come as one; at the end there is none.
            m_pending.clear();
            if (n < m_t.Frames() && !SameFormat(m_t.FormatAt(n), m_reported))
                m_pending.push_back(m_t.FormatAt(n));
        }
        Check();
    }

    void Read(int64_t want) {
        if (m_pending.empty())
            while (m_next < m_t.Changes() && m_t.ChangeAt(m_next) == m_tell)
                m_pending.push_back(m_t.ChangeTo(m_next++));
        const int channels = m_reported.channels;
        const size_t room = size_t(want * channels);
        m_buffer.assign(room + 8, int16_t(0x5A5A));
        const int64_t got = MpegAudioReader_Read(m_r, m_buffer.data(), want);
        EXPECT_TRUE(std::all_of(m_buffer.begin() + long(room), m_buffer.end(),
                                [](int16_t v) { return v == int16_t(0x5A5A); }))
            << "Read wrote beyond its room";
        if (!m_pending.empty() && want > 0) {
            EXPECT_EQ(got, MPEGAUDIO_READER_FORMAT_CHANGED) << "at " << m_tell;
            m_reported = m_pending.front();
            m_pending.pop_front();
        } else {
            const int64_t stop = m_next < m_t.Changes() ? m_t.ChangeAt(m_next) : m_t.Frames();
            const int64_t n = std::min(want, stop - m_tell);
            EXPECT_EQ(got, n) << "at " << m_tell << ", " << want << " asked for";
            if (got == n && n > 0) {
                EXPECT_TRUE(Pcm(m_buffer.begin(), m_buffer.begin() + long(n * channels)) == m_t.Samples(m_tell, n))
                    << n << " sample frames from " << m_tell;
            }
            m_tell += n;
        }
        Check();
    }

    int64_t Tell() const { return m_tell; }

private:
    void Check() {
        EXPECT_EQ(MpegAudioReader_Tell(m_r), m_tell);
        MpegAudioFormat f = {};
        EXPECT_EQ(MpegAudioReader_GetFormat(m_r, &f), 0);
        EXPECT_TRUE(SameFormat(f, m_reported)) << Describe(f) << " told, " << Describe(m_reported) << " expected";
        if (m_seekable) {
            EXPECT_EQ(f.length, m_length);
        }
    }

    MpegAudioReader *m_r;
    const Truth &m_t;
    bool m_seekable;
    MpegAudioFormat m_reported = {};
    int64_t m_length = -1;
    int64_t m_tell = 0;
    size_t m_next = 0; // the first change not yet met
    std::deque<MpegAudioFormat> m_pending;
    Pcm m_buffer;
};

// `seeks` seeks of every kind, each followed by reads of random lengths;
// stops at the first failure.
void RandomSeeks(Session &s, const Truth &t, uint32_t seed, int seeks) {
    std::mt19937 rng(seed);
    const int64_t end = t.Frames();
    auto below = [&](int64_t n) { return n > 0 ? int64_t(rng() % uint64_t(n)) : 0; };
    int64_t last = 0;
    for (int i = 0; i < seeks && !::testing::Test::HasFailure(); ++i) {
        int64_t to = 0;
        switch (rng() % 14) {
        case 0: to = 0; break;
        case 1: to = std::max<int64_t>(end - 1, 0); break;
        case 2: to = end; break;
        case 3: to = end + 1 + below(100000); break;
        case 4: to = s.Tell(); break;
        case 5: to = std::max<int64_t>(0, s.Tell() - 1 - below(3000)); break; // back a little
        case 6: to = std::min(end, s.Tell() + 1 + below(3000)); break;        // on a little
        case 7: to = last; break;                                             // again
        case 8: // about a change of format
            to = t.Changes() == 0 ? below(end + 1)
                                  : std::max<int64_t>(0, t.ChangeAt(size_t(below(int64_t(t.Changes())))) + below(5) - 2);
            break;
        case 9: to = std::max<int64_t>(0, below(end + 1) / 1152 * 1152 + below(3) - 1); break; // about a frame edge
        case 10: to = -1 - below(3); break;
        default: to = below(end + 1); break;
        }
        s.Seek(to);
        if (to >= 0 && to <= end)
            last = to;
        for (int reads = 1 + int(rng() % 3); reads > 0; --reads) {
            int64_t want = 1 + below(1500);
            switch (rng() % 16) {
            case 0: case 1: want = 1 + below(16); break;
            case 2: want = below(2); break;
            case 3: case 4: case 5: want = 1 + below(6000); break;
            case 6: want = rng() % 8 == 0 ? end + 10 : 1 + below(300); break; // now and then on to the end
            default: break;
            }
            s.Read(want);
        }
    }
}

// The continuous read of one kind of input with the options, then random
// seeks on another reader of the same kind held to it.
void SeeksMatchTheContinuousRead(const Bytes &bytes, const std::string &path, Feed feed, int32_t options,
                                 uint32_t seed, int seeks, Output *continuous = nullptr) {
    SCOPED_TRACE(std::string(FeedName(feed)) + (options & MPEGAUDIO_READER_NO_GAPLESS ? ", untrimmed" : ", gapless"));
    Opened whole;
    Open(&whole, feed, bytes, path, seed);
    ASSERT_NE(whole.reader, nullptr) << MpegAudioReader_ErrorText(whole.error);
    ASSERT_EQ(MpegAudioReader_SetOptions(whole.reader, options), 0);
    const Output out = ReadAll(whole.reader, seed);
    ASSERT_EQ(out.end, 0) << MpegAudioReader_ErrorText(out.end);
    ASSERT_GT(out.frames, 0);
    if (continuous != nullptr)
        *continuous = out;
    const Truth truth(out);

    Opened o;
    Open(&o, feed, bytes, path, seed + 1);
    ASSERT_NE(o.reader, nullptr);
    ASSERT_EQ(MpegAudioReader_SetOptions(o.reader, options), 0);
    Session s(o.reader, truth, Seekable(feed));
    RandomSeeks(s, truth, seed, seeks);
    // Seeking or reading has begun: the trimming stays.
    if (!::testing::Test::HasFailure()) {
        EXPECT_EQ(MpegAudioReader_SetOptions(o.reader, options ^ MPEGAUDIO_READER_NO_GAPLESS), MPEGAUDIO_READER_E_STATE);
    }
}

// ---- Every compliance and reference stream ----

std::vector<std::string> VectorStreams() {
    std::vector<std::string> names;
    auto add = [&](const std::string &dir, const std::string &prefix, std::initializer_list<const char *> suffixes) {
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                for (const char *s : suffixes) {
                    const std::string suffix = s;
                    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                        names.push_back(prefix + n);
                }
            }
            closedir(d);
        }
    };
    add(MPEGAUDIO_VECTORS_DIR, "", {".bit"});
    add(std::string(MPEGAUDIO_VECTORS_DIR) + "/reference", "reference/", {".mp3", ".mp2"});
    std::sort(names.begin(), names.end());
    return names;
}

class VectorStream : public ::testing::TestWithParam<std::string> {};

struct InputRun {
    Feed feed;
    int32_t options;
};
const InputRun kSeekableRuns[] = {
    {Feed::kMemory, 0},
    {Feed::kFile, MPEGAUDIO_READER_NO_GAPLESS},
    {Feed::kPiecesSeekSize, 0},
    {Feed::kPiecesSeek, MPEGAUDIO_READER_NO_GAPLESS},
};

TEST_P(VectorStream, RandomSeeksReadAsTheContinuousRead) {
    const std::string path = VectorPath(GetParam());
    const Bytes bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    uint32_t seed = 100;
    for (const InputRun &run : kSeekableRuns) {
        SeeksMatchTheContinuousRead(bytes, path, run.feed, run.options, seed += 2, 100);
        if (HasFailure())
            return;
    }
}

TEST_P(VectorStream, SeekWithoutSeekCallbackChangesNothing) {
    const std::string path = VectorPath(GetParam());
    SeeksMatchTheContinuousRead(ReadFile(path), path, Feed::kPiecesPipe, 0, 300, 40);
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorStream, ::testing::ValuesIn(VectorStreams()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return TestName(info.param); });

// ---- Files concatenated ----

// A file of the encoders' (lame's with a cover image, binary with real
// frames inside, in its ID3v2 tag), or a compliance stream (options: its name).
struct Part {
    enum Kind { kLame, kLameWithCover, kTwolame, kVector } kind;
    long samples;
    int rate, channels;
    const char *options;
};

struct ConcatCase {
    const char *name;
    std::vector<Part> parts;
    size_t changes; // of format, in the continuous read
};

void PrintTo(const ConcatCase &c, std::ostream *os) { *os << c.name; }

const ConcatCase kConcats[] = {
    // Its tag tells the length: no scan at open, the first seek walks.
    {"OneVbrFile", {{Part::kLame, 90001, 44100, 2, "-V 5 --resample 44.1"}}, 0},
    {"CbrThenVbrTaggedWithCoverArt",
     {{Part::kLameWithCover, 40001, 44100, 2, "-b 128 --resample 44.1"},
      {Part::kLameWithCover, 30001, 44100, 2, "-V 2 --resample 44.1"}},
     0},
    {"OtherRateBetween",
     {{Part::kLame, 30001, 44100, 2, "-b 128 --resample 44.1"},
      {Part::kLame, 20001, 32000, 2, "-b 96 --resample 32"},
      {Part::kLame, 25001, 44100, 2, "-V 4 --resample 44.1"}},
     2},
    {"Mpeg2ThenMpeg1",
     {{Part::kLame, 22051, 22050, 2, "-b 64 --resample 22.05"},
      {Part::kLame, 30001, 44100, 1, "-b 64 --resample 44.1"}},
     1},
    {"FreeFormat",
     {{Part::kLame, 30001, 44100, 2, "--freeformat -b 560 --resample 44.1"},
      {Part::kLame, 20001, 44100, 2, "--freeformat -b 560 --resample 44.1"},
      {Part::kLame, 20001, 48000, 2, "--freeformat -b 400 --resample 48"}},
     1},
    // Untagged: one stream to the decoder, whose free-format length and
    // channel mode change together.
    {"FreeFormatUntaggedMonoBetween",
     {{Part::kLame, 30001, 44100, 2, "-t --freeformat -b 400 --resample 44.1"},
      {Part::kLame, 20001, 44100, 1, "-t --freeformat -b 320 -m m --resample 44.1"},
      {Part::kLame, 20001, 44100, 2, "-t --freeformat -b 480 --resample 44.1"}},
     2},
    // At 16 kbit/s the frames are too short for lame's tag.
    {"Mpeg25",
     {{Part::kLame, 12001, 8000, 2, "-b 16 --resample 8"},
      {Part::kLame, 9001, 8000, 1, "-V 6 --resample 8"},
      {Part::kLame, 10001, 8000, 2, "-b 32 --resample 8"}},
     2},
    {"UntaggedOneRun",
     {{Part::kLame, 20001, 44100, 2, "-t -b 128 --resample 44.1"},
      {Part::kLame, 15001, 44100, 2, "-t -V 3 --resample 44.1"}},
     0},
    {"TwolameLayer2",
     {{Part::kTwolame, 30001, 48000, 2, "-b 192"},
      {Part::kTwolame, 20001, 48000, 1, "-m m -b 96"},
      {Part::kTwolame, 15001, 32000, 2, "-b 128"}},
     2},
    // One stream whose channel mode changes: the decoder runs on.
    {"Layer1StereoMonoStereo",
     {{Part::kVector, 0, 0, 0, "l1-fl1.bit"},
      {Part::kVector, 0, 0, 0, "l1-fl4.bit"},
      {Part::kVector, 0, 0, 0, "l1-fl1.bit"}},
     2},
    {"Layer2StereoMonoStereo",
     {{Part::kVector, 0, 0, 0, "l2-fl10.bit"},
      {Part::kVector, 0, 0, 0, "l2-fl13.bit"},
      {Part::kVector, 0, 0, 0, "l2-fl10.bit"}},
     2},
    {"Layer2MonoStereoTwolame",
     {{Part::kTwolame, 20001, 48000, 1, "-m m -b 96"},
      {Part::kTwolame, 30001, 48000, 2, "-b 192"},
      {Part::kTwolame, 20001, 48000, 1, "-m m -b 64"},
      {Part::kTwolame, 30001, 48000, 2, "-b 160"}},
     3},
};

// JPEG markers around noise, frame headers, "Xing" and real frames.
Bytes CoverArt() {
    std::mt19937 rng(9);
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    for (int i = 0; i < 3000; ++i)
        b.push_back(uint8_t(rng()));
    for (int i = 0; i < 16; ++i)
        b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x64, 'X', 'i', 'n', 'g', 0, 0, 0, 15});
    const Bytes frames = testing_support::ReadVector("l3-hecommon.bit");
    b.insert(b.end(), frames.begin(), frames.begin() + long(std::min<size_t>(frames.size(), 8000)));
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

Bytes MakePart(const TempDir &dir, const std::string &name, const Part &p) {
    if (p.kind == Part::kVector)
        return testing_support::ReadVector(p.options);
    if (p.kind == Part::kTwolame) {
        const std::string out = dir / name;
        const std::string command = "sox -r " + std::to_string(p.rate) + " -c " + std::to_string(p.channels) +
                                    " -n -b 16 -D '" + out + ".wav' synth " + std::to_string(p.samples) +
                                    "s sine 200-4000 sine 300-5000 gain -6 && twolame --quiet " + p.options +
                                    " '" + out + ".wav' '" + out + ".mp2'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadFile(out + ".mp2");
    }
    std::string options = p.options;
    if (p.kind == Part::kLameWithCover) {
        WriteFile(dir / "cover.jpg", CoverArt());
        options += " --tt Seeking --ta Tests --ti '" + (dir / "cover.jpg") + "'";
    }
    return LameStream(dir, name, p.samples, p.rate, p.channels, options);
}

class Concatenated : public ::testing::TestWithParam<ConcatCase> {
protected:
    void SetUp() override {
        READER_REQUIRE_ENCODER();
        const ConcatCase &c = GetParam();
        for (const Part &p : c.parts)
            if (p.kind == Part::kTwolame && !HaveTool("twolame"))
                GTEST_SKIP() << "twolame is needed to make the Layer II streams";
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const Bytes part = MakePart(dir, "part" + std::to_string(i), c.parts[i]);
            ASSERT_FALSE(part.empty());
            if (c.parts[i].kind == Part::kLameWithCover) {
                const std::string text(part.begin(), part.begin() + long(std::min<size_t>(part.size(), 64)));
                ASSERT_EQ(text.substr(0, 3), "ID3");
                const Bytes apic = Text("APIC");
                EXPECT_NE(std::search(part.begin(), part.end(), apic.begin(), apic.end()), part.end());
            }
            // With lame's tag a file alone delivers the encoder's input.
            MpegAudioStreamInfo info = {};
            const int64_t alone = ReadBytes(part, 0, &info).frames;
            if (info.encoder_delay >= 0) {
                EXPECT_EQ(alone, c.parts[i].samples) << "part " << i;
            }
            bytes.insert(bytes.end(), part.begin(), part.end());
            parts.push_back(part);
        }
        path = dir / "all.mp3";
        WriteFile(path, bytes);
    }
    TempDir dir;
    Bytes bytes;
    std::vector<Bytes> parts;
    std::string path;
};

TEST_P(Concatenated, RandomSeeksReadAsTheContinuousRead) {
    const ConcatCase &c = GetParam();
    uint32_t seed = 500;
    for (int32_t options : {0, MPEGAUDIO_READER_NO_GAPLESS}) {
        // Each file delivers what it does alone.
        int64_t alone = 0;
        for (const Bytes &part : parts)
            alone += ReadBytes(part, options).frames;
        for (Feed feed : {Feed::kFile, Feed::kMemory, Feed::kPiecesSeekSize, Feed::kPiecesSeek}) {
            Output continuous;
            SeeksMatchTheContinuousRead(bytes, path, feed, options, seed += 2, 120, &continuous);
            if (HasFailure())
                return;
            EXPECT_EQ(continuous.changedAt.size(), c.changes);
            EXPECT_EQ(continuous.frames, alone);
        }
    }
}

TEST_P(Concatenated, SeekWithoutSeekCallbackChangesNothing) {
    uint32_t seed = 700;
    for (int32_t options : {0, MPEGAUDIO_READER_NO_GAPLESS})
        SeeksMatchTheContinuousRead(bytes, path, Feed::kPiecesPipe, options, seed += 2, 60);
}

INSTANTIATE_TEST_SUITE_P(Encoders, Concatenated, ::testing::ValuesIn(kConcats),
                         [](const ::testing::TestParamInfo<ConcatCase> &info) { return std::string(info.param.name); });

// ---- Where priming starts ----

using mpareader::CWalk;
using mpareader::WalkFrame;

// Every frame as the seek's header walk meets it, from the stream start.
std::vector<WalkFrame> WalkAll(MpegAudioReader *r) {
    using namespace mpareader;
    std::vector<WalkFrame> frames;
    EXPECT_TRUE(r->window.SeekTo(r->origin.offset));
    r->demux.Resume(r->origin.header, r->origin.freeSlots);
    CTimeline timeline;
    timeline.Restore(r->origin.timeline);
    Format format = FormatOf(r->origin.header);
    int64_t tell = 0;
    FrameUnit u;
    while (r->demux.Next(&u, nullptr)) {
        frames.push_back(WalkStep(r, timeline, format, u, int64_t(frames.size()), tell));
        tell += frames.back().kept;
        r->demux.Consume(u);
    }
    return frames;
}

// WalkAll over a stream in memory; none where it does not open.
std::vector<WalkFrame> WalkBytes(const Bytes &bytes) {
    MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), nullptr);
    EXPECT_NE(r, nullptr);
    if (r == nullptr)
        return {};
    std::vector<WalkFrame> frames = WalkAll(r);
    MpegAudioReader_Close(r);
    return frames;
}

// The continuous read of a stream in memory, which must end cleanly and meet
// no damage.
void ReadUndamaged(const Bytes &bytes, Output *out) {
    Opened whole;
    Open(&whole, Feed::kMemory, bytes, "");
    ASSERT_NE(whole.reader, nullptr);
    *out = ReadAll(whole.reader);
    ASSERT_EQ(out->end, 0);
    EXPECT_EQ(MpegAudioReader_GetDamagedCount(whole.reader), 0);
}

// A fresh decoder over the stream from frame `from` on: the output of each
// of `count` frames. The decoder must take the frames the walk found.
std::vector<Pcm> DecodeFrames(const Bytes &bytes, const std::vector<WalkFrame> &frames, size_t from, size_t count) {
    std::vector<Pcm> out;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    const uint8_t *in = bytes.data() + frames[from].point.offset;
    const uint8_t *end = bytes.data() + bytes.size();
    Pcm pcm(2 * 1152);
    for (size_t i = from; i < from + count; ++i) {
        uint8_t *write = reinterpret_cast<uint8_t *>(pcm.data());
        int32_t consumed = 0, produced = 0;
        EXPECT_EQ(MpegAudio_DecodeOne(h, &in, end, &consumed, &write, write + 2 * pcm.size(), &produced), 1);
        EXPECT_EQ(MpegAudio_DecodeGetFatalError(h), 0);
        EXPECT_EQ(uint64_t(in - bytes.data()), frames[i + 1].point.offset) << "frame " << i;
        out.emplace_back(pcm.begin(), pcm.begin() + produced / 2);
    }
    MpegAudio_DecodeTerm(h);
    return out;
}

// Streams, each compliance or reference streams one after the other.
struct PrimingFamily {
    const char *name;
    std::vector<std::vector<const char *>> streams;
};

void PrintTo(const PrimingFamily &f, std::ostream *os) { *os << f.name; }

const PrimingFamily kPriming[] = {
    {"LayerI", {{"l1-fl6.bit"}, {"l1-fl4.bit"}, {"l1-fl2.bit"}}},
    {"LayerII", {{"l2-fl16.bit"}, {"l2-fl13.bit"}, {"l2-test32.bit"}}},
    {"LayerIIIMpeg1",
     {{"l3-sin1k0db.bit"}, {"l3-he_44khz.bit"}, {"l3-he_free.bit"}, {"reference/l3-freeformat-560.mp3"}}},
    {"LayerIIIMpeg2And25",
     {{"M2L3_noise.bit"},
      {"reference/l3-freeformat-lsf-mono.mp3"},
      {"reference/mpeg25-8k-stereo.mp3"},
      {"reference/mpeg25-11k-mono-vbr.mp3"}}},
    // Channel 1 runs in two-channel frames only.
    {"ChannelModeChanges",
     {{"l3-he_mode.bit"}, {"l1-fl1.bit", "l1-fl4.bit", "l1-fl1.bit"}, {"l2-fl10.bit", "l2-fl13.bit", "l2-fl10.bit"}}},
};

class Priming : public ::testing::TestWithParam<PrimingFamily> {};

// For random targets: PrimingStart from a walk ending at the target; a fresh
// decoder from there gives the target's samples of the decoder that ran
// from the start, bit for bit; from one frame later it does not, for some
// targets of every stream, and for some where PrimingStart already starts
// before the frames the target takes its state from directly.
TEST_P(Priming, FromPrimingStartExactOneFrameLaterNot) {
    int familyBeyondLowestDiffers = 0;
    for (const std::vector<const char *> &names : GetParam().streams) {
        std::string stream;
        Bytes bytes;
        for (const char *name : names) {
            stream += (stream.empty() ? "" : "+") + std::string(name);
            const Bytes part = ReadFile(VectorPath(name));
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        SCOPED_TRACE(stream);
        const std::vector<WalkFrame> frames = WalkBytes(bytes);
        ASSERT_GT(frames.size(), 40u);
        // The last frame has no header behind it to confirm it.
        const size_t usable = frames.size() - 1;
        const std::vector<Pcm> continuous = DecodeFrames(bytes, frames, 0, usable);
        if (HasFailure())
            return;

        std::mt19937 rng(17);
        int targets = 0, laterDiffers = 0, deepest = 0, beyondLowest = 0, beyondLowestDiffers = 0;
        for (int k = 0; k < 160 && !HasFailure(); ++k) {
            const size_t t = 8 + rng() % (usable - 8);
            if (continuous[t].empty())
                continue; // no main data yet
            CWalk walk;
            const size_t first = t >= CWalk::kFrames ? t - CWalk::kFrames + 1 : 0;
            for (size_t i = first; i <= t; ++i)
                walk.Push(frames[i]);
            const int64_t at = mpareader::PrimingStart(walk);
            ASSERT_GE(at, 0) << "target " << t;
            const size_t s = first + size_t(at);
            ASSERT_LT(s, t);
            targets += 1;
            deepest = std::max(deepest, int(t - s));
            EXPECT_TRUE(DecodeFrames(bytes, frames, s, t - s + 1).back() == continuous[t])
                << "target " << t << " primed from " << s;
            const bool differs = DecodeFrames(bytes, frames, s + 1, t - s).back() != continuous[t];
            laterDiffers += differs ? 1 : 0;
            // Before the frames whose state the target takes up directly.
            const size_t nearest = t - (frames[t].unit.header.layer == 2 ? 1 : 2);
            if (s < nearest) {
                beyondLowest += 1;
                beyondLowestDiffers += differs ? 1 : 0;
            }
        }
        std::printf("%s: %d targets, primed from up to %d frames back; one frame later differs for %d; "
                    "%d start before the nearest frames, of which %d differ one frame later\n",
                    stream.c_str(), targets, deepest, laterDiffers, beyondLowest, beyondLowestDiffers);
        EXPECT_GT(targets, 100);
        EXPECT_GT(laterDiffers, 0);
        familyBeyondLowestDiffers += beyondLowestDiffers;
    }
    EXPECT_GT(familyBeyondLowestDiffers, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Priming, ::testing::ValuesIn(kPriming),
                         [](const ::testing::TestParamInfo<PrimingFamily> &info) { return std::string(info.param.name); });


// ---- Frames the decoder passes over ----

// Every seventh frame of a stream made to claim, in its granules' lengths,
// main data up to a few bytes before its own end, past where the next
// frame's main data begins (which must lie more than those bytes back): the
// decoder, having read beyond that place, passes over the next frame, whose
// samples are silence, and goes on with the first frame whose main data
// begins after it. Nothing is damaged: the bits read stay within what the
// decoder holds.
struct Overreaching {
    Bytes bytes;
    std::vector<WalkFrame> frames;
    std::vector<size_t> changed; // the frames that claim more
};

uint32_t Field(const Bytes &b, size_t bit) {
    uint32_t v = 0;
    for (size_t i = bit; i < bit + 12; ++i)
        v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1u);
    return v;
}

void SetField(Bytes &b, size_t bit, uint32_t v) {
    for (size_t i = 0; i < 12; ++i) {
        const size_t at = bit + i;
        const uint8_t mask = uint8_t(0x80 >> (at % 8));
        b[at / 8] = uint8_t(((v >> (11 - i)) & 1u) != 0 ? b[at / 8] | mask : b[at / 8] & ~mask);
    }
}

// Where each granule's part2_3_length is, in bits from the input's start.
std::vector<size_t> LengthFields(const WalkFrame &f) {
    const mpareader::FrameInfo &h = f.unit.header;
    const bool lsf = h.version != 10;
    std::vector<size_t> fields;
    for (int i = 0; i < (lsf ? 1 : 2) * h.channels; ++i)
        fields.push_back(8 * (f.point.offset + 4 + 2 * size_t(h.protection)) +
                         (lsf ? (h.channels == 1 ? 9 : 10) : (h.channels == 1 ? 18 : 20)) + size_t(i) * (lsf ? 63 : 59));
    return fields;
}

Overreaching MakeOverreaching(const std::string &name) {
    using mpareader::CTimeline;
    Overreaching o;
    o.bytes = ReadFile(VectorPath(name));
    o.frames = WalkBytes(o.bytes);
    // Main-data positions as the decoder stores them.
    std::vector<int64_t> at(1, 0);
    for (const WalkFrame &f : o.frames)
        at.push_back(at.back() + CTimeline::MainDataBytes(f.unit));
    const int64_t kShort = 4; // of the frame's end: the decoder's look-ahead stays within its bytes
    for (size_t k = 7; k + 3 < o.frames.size(); k += 7) {
        const WalkFrame &f = o.frames[k];
        if (o.frames[k + 1].mainDataBegin <= kShort)
            continue;
        const std::vector<size_t> fields = LengthFields(f);
        int64_t more = 8 * (at[k + 1] - kShort - (at[k] - f.mainDataBegin)), room = 0;
        for (size_t field : fields) {
            more -= Field(o.bytes, field);
            room += 4095 - Field(o.bytes, field);
        }
        if (more <= 0 || more > room)
            continue;
        for (size_t j = fields.size(); j-- > 0;) {
            const uint32_t was = Field(o.bytes, fields[j]);
            const uint32_t add = uint32_t(std::min<int64_t>(more, 4095 - was));
            SetField(o.bytes, fields[j], was + add);
            more -= add;
        }
        o.changed.push_back(k);
    }
    return o;
}

class PassedOver : public ::testing::TestWithParam<const char *> {};

// The continuous read has the silence and no damage; seeks to the frames
// passed over, to those after them and at random read as it does.
TEST_P(PassedOver, SeeksReadAsTheContinuousRead) {
    const Overreaching o = MakeOverreaching(GetParam());
    ASSERT_GE(o.changed.size(), 5u);
    Output out;
    ASSERT_NO_FATAL_FAILURE(ReadUndamaged(o.bytes, &out));
    const Truth truth(out);
    for (size_t k : o.changed) {
        const WalkFrame &next = o.frames[k + 1];
        const Pcm pcm = truth.Samples(next.point.tell, next.kept);
        EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; })) << "frame " << k + 1;
    }

    Opened o2;
    Open(&o2, Feed::kMemory, o.bytes, "", 2);
    ASSERT_NE(o2.reader, nullptr);
    Session s(o2.reader, truth, true);
    for (size_t k : o.changed) {
        const WalkFrame &passed = o.frames[k + 1], &after = o.frames[k + 2];
        for (int64_t to : {passed.point.tell, after.point.tell - 1, after.point.tell,
                           after.point.tell + int64_t(after.kept / 2), o.frames[k + 3].point.tell}) {
            s.Seek(to);
            s.Read(3 * 1152);
            if (HasFailure())
                return;
        }
    }
    RandomSeeks(s, truth, 900, 60);
}

// MPEG-1 whose channel mode changes, MPEG-2 stereo, MPEG 2.5 mono VBR.
INSTANTIATE_TEST_SUITE_P(Streams, PassedOver,
                         ::testing::Values("l3-he_mode.bit", "M2L3_noise.bit", "reference/mpeg25-11k-mono-vbr.mp3"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return TestName(info.param); });


// ---- A free-format frame holding headers of its stream ----

// Two copies of a frame's header inside its data, the second as far behind
// the first as the first behind the frame's start: a decoder measuring the
// stream's length there, as one does at its first frame after a reset,
// takes the wrong one. The continuous decoder measured at the stream start.
TEST(FreeFormatSeek, HeadersInsideAFrameDoNotMisleadPriming) {
    Bytes bytes = ReadFile(VectorPath("reference/l3-freeformat-560.mp3"));
    const std::vector<WalkFrame> frames = WalkBytes(bytes);
    ASSERT_GT(frames.size(), 200u);
    const size_t kPlanted[] = {40, 90, 140, 190};
    const size_t kAt = 700;
    for (size_t k : kPlanted) {
        ASSERT_GT(frames[k].unit.bytes, int32_t(2 * kAt + 4));
        const size_t p = frames[k].point.offset;
        std::copy(bytes.begin() + long(p), bytes.begin() + long(p + 4), bytes.begin() + long(p + kAt));
        std::copy(bytes.begin() + long(p), bytes.begin() + long(p + 4), bytes.begin() + long(p + 2 * kAt));
    }
    Output out;
    ASSERT_NO_FATAL_FAILURE(ReadUndamaged(bytes, &out));
    const Truth truth(out);
    Opened o;
    Open(&o, Feed::kMemory, bytes, "", 2);
    ASSERT_NE(o.reader, nullptr);
    Session s(o.reader, truth, true);
    for (size_t k : kPlanted)
        for (size_t i = k - 2; i <= k + 12 && !HasFailure(); ++i) {
            s.Seek(frames[i].point.tell);
            s.Read(2 * 1152);
        }
}


// An Info frame whose granules claim 3000 bits each, more than the frame
// brings: the decoder rejects it and starts afresh behind it, as reading
// does without counting damage (the frame is no audio).
TEST(BrokenInfoFrame, SeeksReadAsTheContinuousRead) {
    Bytes bytes = ReadFile(VectorPath("reference/gapless/ffmpeg-mono-96.mp3"));
    const std::vector<WalkFrame> frames = WalkBytes(bytes);
    ASSERT_GT(frames.size(), 40u);
    ASSERT_EQ(frames[0].kept, 0u); // the Info frame
    for (size_t field : LengthFields(frames[0]))
        SetField(bytes, field, 3000);
    Output out;
    ASSERT_NO_FATAL_FAILURE(ReadUndamaged(bytes, &out));
    const Truth truth(out);
    Opened o;
    Open(&o, Feed::kMemory, bytes, "", 2);
    ASSERT_NE(o.reader, nullptr);
    Session s(o.reader, truth, true);
    for (size_t i = 1; i < 24 && !HasFailure(); ++i) {
        s.Seek(frames[i].point.tell);
        s.Read(2 * 1152);
    }
    RandomSeeks(s, truth, 950, 40);
}

} // namespace
