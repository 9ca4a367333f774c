// What the reader tests share: opening a reader on bytes in every way a host
// can (a file, memory, callbacks handing out a few bytes at a time), reading
// to the end with random counts, and the decoder's own output to hold the
// reader to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mpegaudio_reader.h"
#include "test_support.h"

namespace reader_test {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

template <class T>
std::vector<T> Concat(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> out;
    for (const std::vector<T> &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline void WriteFile(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string TestsDir() { return std::string(MPEGAUDIO_VECTORS_DIR) + "/.."; }

// A directory of its own, removed afterwards.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/reader_test_XXXXXX";
        EXPECT_NE(::mkdtemp(&pattern[0]), nullptr);
        m_path = pattern;
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool HaveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define READER_REQUIRE_ENCODER()                                                \
    do {                                                                        \
        if (!reader_test::HaveTool("lame") || !reader_test::HaveTool("sox"))    \
            GTEST_SKIP() << "lame and sox are needed to make the test streams"; \
    } while (0)

// dir/name.mp3 from a sweep of `samples` sample frames (reader_make_stream.sh).
inline Bytes LameStream(const TempDir &dir, const std::string &name, long samples, int rate, int channels,
                        const std::string &lameOptions) {
    const std::string command = "'" + TestsDir() + "/reader_make_stream.sh' '" + (dir / name) + "' " +
                                std::to_string(samples) + " " + std::to_string(rate) + " " +
                                std::to_string(channels) + " " + lameOptions;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testing_support::ReadFile(dir / (name + ".mp3"));
}

// The forms a LAME tag's check word is written in: over the frame up to
// the word (LAME), over 190 bytes with the word as zero and zeros behind a
// shorter frame (ffmpeg's muxer), or matching neither.
enum class TagForm { kLame, kFixed190, kNeither };

inline uint16_t TagCheckWord(const uint8_t *p, size_t n, uint16_t crc = 0) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Rewrites the check word of the LAME tag in the first frame of a file that
// starts with it (as lame writes files), of frameBytes bytes; false when
// there is no such tag.
inline bool RewriteTagCheckWord(Bytes *file, size_t frameBytes, TagForm form) {
    Bytes &f = *file;
    size_t at = 0;
    for (size_t i = 4; i + 8 <= 64 && i + 8 <= f.size(); ++i)
        if (std::memcmp(&f[i], "Info", 4) == 0 || std::memcmp(&f[i], "Xing", 4) == 0) {
            at = i;
            break;
        }
    if (at == 0)
        return false;
    const uint32_t flags = uint32_t(f[at + 4]) << 24 | uint32_t(f[at + 5]) << 16 | uint32_t(f[at + 6]) << 8 | f[at + 7];
    const size_t lame = at + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    const size_t word = lame + 34;
    if (word + 2 > frameBytes)
        return false;
    const uint16_t lameForm = TagCheckWord(f.data(), word);
    Bytes fixed(f.begin(), f.begin() + long(std::min<size_t>(frameBytes, 190)));
    fixed.resize(190, 0);
    if (word + 2 <= fixed.size())
        fixed[word] = fixed[word + 1] = 0; // else the two forms are one
    const uint16_t fixedForm = TagCheckWord(fixed.data(), fixed.size());
    uint16_t crc = form == TagForm::kLame ? lameForm : fixedForm;
    if (form == TagForm::kNeither)
        crc = uint16_t(lameForm ^ 0x5555) != fixedForm ? uint16_t(lameForm ^ 0x5555) : uint16_t(lameForm ^ 0xAAAA);
    f[word] = uint8_t(crc >> 8);
    f[word + 1] = uint8_t(crc);
    return true;
}

// Callbacks over bytes in memory: each read hands out 1..maxPiece bytes,
// and fails (-1) once failAt bytes have gone out.
struct PieceSource {
    const Bytes *data = nullptr;
    size_t at = 0;
    std::mt19937 rng{1};
    int maxPiece = 7;
    size_t failAt = SIZE_MAX;
    bool closed = false; // set by the test after Close: no call may come then

    static int64_t Read(void *user, void *buffer, int64_t size) {
        PieceSource *s = static_cast<PieceSource *>(user);
        EXPECT_FALSE(s->closed);
        EXPECT_GT(size, 0);
        if (s->at >= s->failAt)
            return -1;
        size_t n = std::min<size_t>(size_t(size), 1 + s->rng() % unsigned(s->maxPiece));
        n = std::min(n, s->data->size() - s->at);
        n = std::min(n, s->failAt - s->at);
        if (n > 0)
            std::memcpy(buffer, s->data->data() + s->at, n);
        s->at += n;
        return int64_t(n);
    }
    static int32_t Seek(void *user, int64_t offset) {
        PieceSource *s = static_cast<PieceSource *>(user);
        EXPECT_FALSE(s->closed);
        if (offset < 0 || uint64_t(offset) > s->data->size())
            return -1;
        s->at = size_t(offset);
        return 0;
    }
    static int64_t Size(void *user) {
        PieceSource *s = static_cast<PieceSource *>(user);
        EXPECT_FALSE(s->closed);
        return int64_t(s->data->size());
    }
};

// The ways of opening.
enum class Feed { kFile, kMemory, kPiecesSeekSize, kPiecesSeek, kPiecesPipe };
const Feed kAllFeeds[] = {Feed::kFile, Feed::kMemory, Feed::kPiecesSeekSize, Feed::kPiecesSeek, Feed::kPiecesPipe};

inline const char *FeedName(Feed f) {
    switch (f) {
    case Feed::kFile: return "file";
    case Feed::kMemory: return "memory";
    case Feed::kPiecesSeekSize: return "callbacks with seek and size";
    case Feed::kPiecesSeek: return "callbacks with seek";
    case Feed::kPiecesPipe: return "callbacks, read only";
    }
    return "?";
}

inline bool Seekable(Feed f) { return f != Feed::kPiecesPipe; }

// A reader and what it reads from, closed together.
class Opened {
public:
    Opened() = default;
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened() { Close(); }
    void Close() {
        MpegAudioReader_Close(reader);
        reader = nullptr;
        if (source)
            source->closed = true;
    }

    MpegAudioReader *reader = nullptr;
    int32_t error = 0;
    Bytes bytes;
    std::unique_ptr<PieceSource> source;
};

// Opens bytes the given way; path is the file holding them (kFile), written
// there unless it holds them already.
inline void Open(Opened *o, Feed feed, const Bytes &bytes, const std::string &path, uint32_t seed = 1) {
    o->bytes = bytes;
    o->error = 12345;
    switch (feed) {
    case Feed::kFile: {
        if (testing_support::ReadFile(path) != bytes)
            WriteFile(path, bytes);
        o->reader = MpegAudioReader_OpenFile(path.c_str(), &o->error);
        break;
    }
    case Feed::kMemory:
        o->reader = MpegAudioReader_OpenMemory(o->bytes.data(), o->bytes.size(), &o->error);
        break;
    default: {
        o->source.reset(new PieceSource);
        o->source->data = &o->bytes;
        o->source->rng.seed(seed);
        MpegAudioReaderCallbacks cb = {PieceSource::Read, nullptr, nullptr};
        if (feed != Feed::kPiecesPipe)
            cb.seek = PieceSource::Seek;
        if (feed == Feed::kPiecesSeekSize)
            cb.size = PieceSource::Size;
        o->reader = MpegAudioReader_OpenCallbacks(&cb, o->source.get(), &o->error);
        break;
    }
    }
    if (o->reader != nullptr) {
        EXPECT_EQ(o->error, 0);
    } else {
        EXPECT_LT(o->error, 0);
    }
}

// What reading to the end gave.
struct Output {
    Pcm pcm;                  // interleaved, the format's channels
    int64_t frames = 0;       // sample frames
    int32_t end = 0;          // 0, or the error code reading stopped at
    std::vector<MpegAudioFormat> formats;  // at the start and after every change
    std::vector<int64_t> changedAt;        // sample frames delivered before each change
    std::vector<int64_t> framesPerFormat;  // sample frames delivered under each format
};

// Reads until the end or an error, asking for 1..maxFrames sample frames a
// time (random), and checks every call's result against what it wrote.
inline Output ReadAll(MpegAudioReader *r, uint32_t seed = 7, int maxFrames = 3000) {
    Output out;
    std::mt19937 rng(seed);
    MpegAudioFormat f = {};
    EXPECT_EQ(MpegAudioReader_GetFormat(r, &f), 0);
    out.formats.push_back(f);
    out.framesPerFormat.push_back(0);
    Pcm buffer;
    for (;;) {
        const int64_t want = 1 + int64_t(rng() % unsigned(maxFrames));
        const int channels = out.formats.back().channels;
        // A guard after the asked-for room: nothing is written there.
        buffer.assign(size_t(want * channels) + 16, int16_t(0x5A5A));
        const int64_t got = MpegAudioReader_Read(r, buffer.data(), want);
        for (size_t i = size_t(want * channels); i < buffer.size(); ++i)
            if (buffer[i] != int16_t(0x5A5A)) {
                ADD_FAILURE() << "Read wrote beyond the room it was given";
                break;
            }
        if (got == MPEGAUDIO_READER_FORMAT_CHANGED) {
            MpegAudioFormat g = {};
            EXPECT_EQ(MpegAudioReader_GetFormat(r, &g), 0);
            out.changedAt.push_back(out.frames);
            out.formats.push_back(g);
            out.framesPerFormat.push_back(0);
            if (out.changedAt.size() > 100) {
                ADD_FAILURE() << "format changes without end";
                break;
            }
            continue;
        }
        if (got < 0) {
            out.end = int32_t(got);
            break;
        }
        EXPECT_LE(got, want);
        if (got == 0)
            break;
        out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + got * channels);
        out.frames += got;
        out.framesPerFormat.back() += got;
    }
    return out;
}

// A frame as the tests find it, walking headers on their own.
struct FrameAt {
    size_t offset = 0, bytes = 0;
    int channels = 0, samples = 0, rate = 0, layer = 0;
};

// The run of frames from the first header that the next one follows (free
// format: measured to it), to the end; *missing is the bytes the last frame
// lacks when the input cuts it off.
inline std::vector<FrameAt> WalkFrames(const Bytes &s, size_t *missing = nullptr) {
    static const int kKbps[2][3][16] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    // Header at i: false when there is none; slots 0 for free format.
    auto parse = [&](size_t i, FrameAt *f, int *slots, int *pad, int *kind) {
        if (i + 4 > s.size() || s[i] != 0xFF || (s[i + 1] & 0xE0) != 0xE0)
            return false;
        const int v = (s[i + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
        const int code = (s[i + 1] >> 1) & 3, index = s[i + 2] >> 4, sf = (s[i + 2] >> 2) & 3;
        if (v == 1 || code == 0 || index == 15 || sf == 3 || (v == 0 && code != 1))
            return false;
        f->layer = 4 - code;
        f->rate = kRates[v == 3 ? 0 : v == 2 ? 1 : 2][sf];
        f->channels = (s[i + 3] >> 6) == 3 ? 1 : 2;
        f->samples = f->layer == 1 ? 384 : (f->layer == 3 && v != 3) ? 576 : 1152;
        const int kbps = kKbps[v == 3 ? 1 : 0][f->layer - 1][index];
        const int slotBytes = f->layer == 1 ? 4 : 1;
        *pad = (s[i + 2] >> 1) & 1;
        *slots = kbps == 0 ? 0 : f->samples / 8 * kbps * 1000 / f->rate / slotBytes;
        *kind = (s[i + 1] & 0xFE) << 8 | (s[i + 2] & 0x0C) | (kbps == 0 ? 1 : 0);
        return true;
    };
    std::vector<FrameAt> frames;
    if (missing != nullptr)
        *missing = 0;
    for (size_t start = 0; start + 4 <= s.size() && frames.empty(); ++start) {
        FrameAt f;
        int slots = 0, pad = 0, kind = 0;
        if (!parse(start, &f, &slots, &pad, &kind))
            continue;
        const int slotBytes = f.layer == 1 ? 4 : 1;
        int freeSlots = 0;
        if (slots == 0) {
            for (size_t d = 8; start + d + 4 <= s.size() && d < 8000 && freeSlots == 0; ++d) {
                FrameAt g;
                int gs, gp, gk;
                if (parse(start + d, &g, &gs, &gp, &gk) && gk == kind && d % size_t(slotBytes) == 0)
                    freeSlots = int(d) / slotBytes - pad;
            }
            if (freeSlots == 0)
                continue;
        }
        size_t at = start;
        std::vector<FrameAt> run;
        while (at + 4 <= s.size()) {
            int k;
            if (!parse(at, &f, &slots, &pad, &k) || k != kind)
                break;
            f.offset = at;
            f.bytes = size_t((slots != 0 ? slots : freeSlots) + pad) * size_t(slotBytes);
            run.push_back(f);
            at += f.bytes;
        }
        if (run.size() > 1 || (run.size() == 1 && at >= s.size())) {
            frames = run;
            if (missing != nullptr && at > s.size())
                *missing = at - s.size();
        }
    }
    return frames;
}

// The decoder's output (DecodeOne, the whole input at once, a cut-off last
// frame completed with zero bytes and its header behind, as a next frame's
// would be) as the reader delivers it: the first
// frame's samples left out when it is a Xing/Info frame, and each mono
// frame's second channel dropped. With onGrid, a frame without output (its
// main data before the input's start) stands as silence of its length.
inline Pcm DecoderOutput(const Bytes &stream, bool firstIsInfoFrame, int32_t *frames = nullptr,
                         bool onGrid = false) {
    size_t missing = 0;
    const std::vector<FrameAt> walk = WalkFrames(stream, &missing);
    Bytes whole = stream;
    if (missing > 0) {
        whole.resize(stream.size() + missing, 0);
        whole.insert(whole.end(), stream.begin() + long(walk.back().offset),
                     stream.begin() + long(walk.back().offset + 4));
    }
    testing_support::FeedPlan plan;
    plan.useDecodeOne = true;
    const testing_support::DecodeResult d = testing_support::DecodeStream(whole, plan);
    EXPECT_EQ(d.fatalError, 0);
    EXPECT_EQ(d.producedPerFrame.size(), walk.size());
    if (frames != nullptr)
        *frames = d.frames - (firstIsInfoFrame ? 1 : 0);
    Pcm out;
    size_t at = 0;
    for (size_t i = 0; i < d.producedPerFrame.size(); ++i) {
        const size_t n = size_t(d.producedPerFrame[i]) / 2;
        const int channels = i < walk.size() ? walk[i].channels : 2;
        if (!(i == 0 && firstIsInfoFrame)) {
            for (size_t k = at; k + 1 < at + n && k + 1 < d.pcm.size(); k += 2) {
                out.push_back(d.pcm[k]);
                if (channels == 2)
                    out.push_back(d.pcm[k + 1]);
            }
            if (n == 0 && onGrid && i < walk.size())
                out.resize(out.size() + size_t(walk[i].samples * channels), 0);
        }
        at += n;
    }
    return out;
}

// Reads the whole of bytes from memory, with the given options.
inline Output ReadBytes(const Bytes &bytes, int32_t options = 0, MpegAudioStreamInfo *info = nullptr) {
    MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), nullptr);
    EXPECT_NE(r, nullptr);
    if (r == nullptr)
        return Output();
    EXPECT_EQ(MpegAudioReader_SetOptions(r, options), 0);
    Output out = ReadAll(r);
    if (info != nullptr) {
        EXPECT_EQ(MpegAudioReader_GetStreamInfo(r, info), 0);
    }
    MpegAudioReader_Close(r);
    return out;
}

inline Pcm Slice(const Pcm &pcm, size_t from, size_t count) {
    from = std::min(from, pcm.size());
    count = std::min(count, pcm.size() - from);
    return Pcm(pcm.begin() + long(from), pcm.begin() + long(from + count));
}

// A file name as a test name: its extension off, other than letters and
// digits made '_'.
inline std::string TestName(std::string name) {
    name = name.substr(0, name.rfind('.'));
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace reader_test
