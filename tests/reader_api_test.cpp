// The reader's functions at their edges: every way opening fails and the
// code it gives, null and out-of-range arguments to every function, read
// errors of a caller's stream, options and when they may change, inputs
// that are no regular file, and readers opened again on one input.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "reader_harness.h"

using namespace reader_test;
using testing_support::ReadVector;
using testing_support::VectorPath;

namespace {

// A short, good stream without tags, for tests where only the way it is opened or read matters.
const char kStream[] = "l1-fl4.bit";

// Opens the path twice, with and without a place for the code, and hands back the code of the
// first try. The checks are EXPECT, since the ASSERT macros only work in functions that return
// void. An open that succeeds unexpectedly leaves the code at 0, unless the reader writes one.
int32_t OpenFileError(const std::string &path) {
    int32_t error = 0;
    MpegAudioReader *r = MpegAudioReader_OpenFile(path.c_str(), &error);
    EXPECT_EQ(r, nullptr) << path;
    // Null when the open failed as expected, which Close accepts; after an unexpected success this
    // frees the reader.
    MpegAudioReader_Close(r);
    // Without a place for the code it fails the same way.
    EXPECT_EQ(MpegAudioReader_OpenFile(path.c_str(), nullptr), nullptr);
    return error;
}

TEST(OpenFile, EachFailureHasItsCode) {
    TempDir dir;
    WriteFile(dir / "empty.mp3", {});
    // ASCII text has no byte 0xFF, so no frame header can begin anywhere in it.
    WriteFile(dir / "text.mp3", Text(std::string(5000, 'x') + "no audio in here"));
    WriteFile(dir / "zeros.mp3", Bytes(20000, 0));
    // Headers that no frame of their stream follows.
    Bytes lone(9000, 0x20);
    // FF FB 90 announces a frame of 144 * 128000 / 44100 = 417 bytes, but the headers stand 97
    // apart. 417 is 4 * 97 + 29, so the place where the next frame should begin holds filler. The
    // bound keeps all three writes inside the buffer.
    for (size_t i = 0; i + 4 < lone.size(); i += 97) {
        lone[i] = 0xFF;
        lone[i + 1] = 0xFB;
        lone[i + 2] = 0x90;
    }
    WriteFile(dir / "lone.mp3", lone);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // A missing file, a missing parent directory, a regular file used as a directory and an empty
    // path all have to give the same code. /dev/null is a device, but a read of it ends at once,
    // so it counts as empty.
    const struct {
        std::string path;
        int32_t code;
    } cases[] = {
        {dir / "missing.mp3", MPEGAUDIO_READER_E_NOFILE},
        {dir / "missing/below.mp3", MPEGAUDIO_READER_E_NOFILE},
        {dir / "empty.mp3/below.mp3", MPEGAUDIO_READER_E_NOFILE},
        {"", MPEGAUDIO_READER_E_NOFILE},
        {dir / "sub", MPEGAUDIO_READER_E_DIRECTORY},
        {"/", MPEGAUDIO_READER_E_DIRECTORY},
        {dir / "empty.mp3", MPEGAUDIO_READER_E_EMPTY},
        {"/dev/null", MPEGAUDIO_READER_E_EMPTY},
        {dir / "text.mp3", MPEGAUDIO_READER_E_NOAUDIO},
        {dir / "zeros.mp3", MPEGAUDIO_READER_E_NOAUDIO},
        {dir / "lone.mp3", MPEGAUDIO_READER_E_NOAUDIO},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenFileError(c.path), c.code) << c.path;
    // Null cannot go through OpenFileError, whose std::string must not be built from a null
    // pointer.
    int32_t error = 0;
    EXPECT_EQ(MpegAudioReader_OpenFile(nullptr, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_ARGUMENT);
}

TEST(OpenFile, UnreadableFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    TempDir dir;
    WriteFile(dir / "locked.mp3", ReadVector(kStream));
    // The file holds a good stream and loses its mode only after it is written, so nothing but the
    // permission can make the open fail.
    ASSERT_EQ(::chmod((dir / "locked.mp3").c_str(), 0), 0);
    EXPECT_EQ(OpenFileError(dir / "locked.mp3"), MPEGAUDIO_READER_E_UNREADABLE);
}

// A named pipe is read in order, as it comes: the samples of the file, no
// length.
TEST(OpenFile, NamedPipe) {
    TempDir dir;
    const Bytes stream = ReadVector(kStream);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until its other end is opened too, so the writer needs a thread of its
    // own: on one thread the first open would wait forever.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (size_t at = 0; at < stream.size();) {
            // Small pieces make the reader cope with reads shorter than it asked for. A write may
            // also take less than it was given, so the position moves by what was really written.
            const ssize_t n = ::write(fd, stream.data() + at, std::min<size_t>(333, stream.size() - at));
            if (n <= 0)
                break;
            at += size_t(n);
        }
        ::close(fd);
    });
    int32_t error = 0;
    MpegAudioReader *r = MpegAudioReader_OpenFile(fifo.c_str(), &error);
    ASSERT_NE(r, nullptr) << MpegAudioReader_ErrorText(error);
    const Output out = ReadAll(r);
    MpegAudioReader_Close(r);
    // A pipe gives end of file only once its writer has closed it, so after a complete reading the
    // thread is about to end.
    writer.join();
    // A pipe can be neither measured nor rewound, so the length has to be reported as unknown, -1.
    EXPECT_EQ(out.formats[0].length, -1);
    EXPECT_TRUE(out.pcm == ReadBytes(stream).pcm);
}

TEST(OpenMemory, Failures) {
    const uint8_t byte = 0;
    const Bytes zeros(4096, 0);
    // Begins with the letters that open an ID3v2 tag, but prose stands where the version, flags
    // and size would be. Whether it is taken for a tag or not, no frame can be found.
    const Bytes text = Text("ID3 is not a tag here, and there is no audio either");
    // Size 0 is an empty input whatever the pointer is; null with a size of 10 is a wrong
    // argument. A single byte is not empty, but too short for a four-byte frame header, so it
    // counts as no audio.
    const struct {
        const void *data;
        size_t size;
        int32_t code;
    } cases[] = {
        {nullptr, 0, MPEGAUDIO_READER_E_EMPTY},
        {&byte, 0, MPEGAUDIO_READER_E_EMPTY},
        {nullptr, 10, MPEGAUDIO_READER_E_ARGUMENT},
        {zeros.data(), zeros.size(), MPEGAUDIO_READER_E_NOAUDIO},
        {text.data(), text.size(), MPEGAUDIO_READER_E_NOAUDIO},
        {&byte, 1, MPEGAUDIO_READER_E_NOAUDIO},
    };
    for (const auto &c : cases) {
        int32_t error = 0;
        EXPECT_EQ(MpegAudioReader_OpenMemory(c.data, c.size, &error), nullptr);
        EXPECT_EQ(error, c.code) << c.size;
        EXPECT_EQ(MpegAudioReader_OpenMemory(c.data, c.size, nullptr), nullptr);
    }
}

// Callbacks over a stream that fails: at once, after some bytes, or by
// claiming more bytes than it was asked for.
struct FailingSource {
    Bytes data;
    size_t at = 0;
    size_t failAt = 0;
    bool overRead = false;
    bool seekFails = false;
    static int64_t Read(void *user, void *buffer, int64_t size) {
        FailingSource *s = static_cast<FailingSource *>(user);
        if (s->at >= s->failAt)
            return -1;
        const size_t n = std::min({size_t(size), s->data.size() - s->at, s->failAt - s->at, size_t(1000)});
        if (n > 0)
            std::memcpy(buffer, s->data.data() + s->at, n);
        s->at += n;
        return s->overRead && n > 0 ? size + 1 : int64_t(n);
    }
    static int32_t Seek(void *user, int64_t offset) {
        FailingSource *s = static_cast<FailingSource *>(user);
        if (s->seekFails || offset < 0 || uint64_t(offset) > s->data.size())
            return -1;
        s->at = size_t(offset);
        return 0;
    }
    static int64_t Size(void *user) { return int64_t(static_cast<FailingSource *>(user)->data.size()); }
    static int64_t NoSize(void *) { return -1; }
};

TEST(OpenCallbacks, Failures) {
    int32_t error = 0;
    EXPECT_EQ(MpegAudioReader_OpenCallbacks(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_ARGUMENT);
    // The user pointer passed with this table is null, and Seek and Size would dereference it. The
    // missing read function has to be noticed before either is called.
    MpegAudioReaderCallbacks noRead = {nullptr, FailingSource::Seek, FailingSource::Size};
    EXPECT_EQ(MpegAudioReader_OpenCallbacks(&noRead, nullptr, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_OpenCallbacks(&noRead, nullptr, nullptr), nullptr);

    const Bytes stream = ReadVector(kStream);
    const MpegAudioReaderCallbacks kinds[] = {
        {FailingSource::Read, FailingSource::Seek, FailingSource::Size},
        {FailingSource::Read, FailingSource::Seek, FailingSource::NoSize},
        {FailingSource::Read, nullptr, nullptr},
    };
    for (const MpegAudioReaderCallbacks &cb : kinds) {
        // The read-only table is recognised by its null seek, which is tested first because its
        // size is null as well.
        SCOPED_TRACE(cb.seek == nullptr ? "read only" : cb.size == FailingSource::Size ? "sized" : "no size");
        // A read error has to win over the other codes: ten bytes are too few to find audio in,
        // yet the answer is unreadable and not no audio. In the third case no read returns -1, and
        // only the impossible count gives the source away.
        const struct {
            Bytes data;
            size_t failAt;
            bool overRead;
            int32_t code;
        } cases[] = {
            {stream, 0, false, MPEGAUDIO_READER_E_UNREADABLE},
            {stream, 10, false, MPEGAUDIO_READER_E_UNREADABLE},
            {stream, SIZE_MAX, true, MPEGAUDIO_READER_E_UNREADABLE},
            {{}, SIZE_MAX, false, MPEGAUDIO_READER_E_EMPTY},
            {Bytes(3000, 0), SIZE_MAX, false, MPEGAUDIO_READER_E_NOAUDIO},
        };
        for (const auto &c : cases) {
            // A new source for each case, so that reading starts at 0 and nothing is left over
            // from the open before.
            FailingSource s;
            s.data = c.data;
            s.failAt = c.failAt;
            s.overRead = c.overRead;
            // Cleared so that the code of the case before cannot pass for this one.
            error = 0;
            EXPECT_EQ(MpegAudioReader_OpenCallbacks(&cb, &s, &error), nullptr);
            EXPECT_EQ(error, c.code) << c.data.size() << " " << c.failAt;
        }
    }
}

// A read error in the middle is never taken for the end of the stream:
// opening or reading reports it, after samples of the stream only, and
// every Read after it reports it again.
TEST(OpenCallbacks, ReadErrorLaterOn) {
    const Bytes stream = ReadVector("l3-hecommon.bit");
    const Output clean = ReadBytes(stream);
    for (bool seekable : {true, false}) {
        for (size_t failAt : {size_t(1500), stream.size() / 2, stream.size() - 10}) {
            SCOPED_TRACE(std::to_string(failAt) + (seekable ? " seekable" : " read only"));
            FailingSource s;
            s.data = stream;
            s.failAt = failAt;
            const MpegAudioReaderCallbacks cb = {FailingSource::Read, seekable ? FailingSource::Seek : nullptr,
                                                 seekable ? FailingSource::Size : nullptr};
            int32_t error = 0;
            MpegAudioReader *r = MpegAudioReader_OpenCallbacks(&cb, &s, &error);
            if (r == nullptr) {
                EXPECT_EQ(error, MPEGAUDIO_READER_E_UNREADABLE);
                continue;
            }
            const Output out = ReadAll(r);
            EXPECT_EQ(out.end, MPEGAUDIO_READER_E_UNREADABLE);
            ASSERT_LE(out.frames, clean.frames);
            // Nothing past the error: not the frame it cut off, completed.
            EXPECT_TRUE(out.pcm == Slice(clean.pcm, 0, out.pcm.size()));
            int16_t more[64];
            EXPECT_EQ(MpegAudioReader_Read(r, more, 32), MPEGAUDIO_READER_E_UNREADABLE);
            EXPECT_EQ(MpegAudioReader_Tell(r), out.frames);
            MpegAudioReader_Close(r);
        }
    }
}

// A seek whose reads (or whose seek call) fail leaves the reader stopped
// where it was: Tell unchanged, Read reporting the error, nothing read from
// the bytes held before. Once the input works again, a seek goes on from
// there as a seek on a sound input does. The stream is larger than the
// reader's window, so the seek has to ask the input.
TEST(OpenCallbacks, FailedSeekStopsReadingUntilASeekSucceeds) {
    const Bytes one = ReadVector("l2-fl16.bit");
    const Bytes stream = Concat<uint8_t>({one, one, one, one});
    const Output clean = ReadBytes(stream);
    const int64_t target = clean.frames * 3 / 4;
    for (bool seekCallbackFails : {false, true}) {
        SCOPED_TRACE(seekCallbackFails ? "seek call fails" : "reads fail");
        FailingSource s;
        s.data = stream;
        s.failAt = SIZE_MAX;
        const MpegAudioReaderCallbacks cb = {FailingSource::Read, FailingSource::Seek, FailingSource::Size};
        MpegAudioReader *r = MpegAudioReader_OpenCallbacks(&cb, &s, nullptr);
        ASSERT_NE(r, nullptr);
        Pcm pcm(2 * 4000); // room for two channels
        ASSERT_EQ(MpegAudioReader_Read(r, pcm.data(), 3000), 3000);
        if (seekCallbackFails)
            s.seekFails = true;
        else
            s.failAt = 0;
        EXPECT_EQ(MpegAudioReader_Seek(r, target), MPEGAUDIO_READER_E_UNREADABLE);
        EXPECT_EQ(MpegAudioReader_Tell(r), 3000);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(MpegAudioReader_Read(r, pcm.data(), 4000), MPEGAUDIO_READER_E_UNREADABLE);
        // Not even to bytes the window held before the reads failed.
        if (!seekCallbackFails) {
            EXPECT_EQ(MpegAudioReader_Seek(r, 100), MPEGAUDIO_READER_E_UNREADABLE);
            EXPECT_EQ(MpegAudioReader_Tell(r), 3000);
        }

        s.seekFails = false;
        s.failAt = SIZE_MAX;
        ASSERT_EQ(MpegAudioReader_Seek(r, target), 0);
        EXPECT_EQ(MpegAudioReader_Tell(r), target);
        const Output rest = ReadAll(r);
        EXPECT_EQ(rest.end, 0);
        const size_t from = size_t(target) * size_t(clean.formats[0].channels);
        EXPECT_TRUE(rest.pcm == Slice(clean.pcm, from, clean.pcm.size() - from));
        MpegAudioReader_Close(r);
    }
}

// Every function with a null reader or argument: an error, never a crash.
TEST(Arguments, NullAndOutOfRange) {
    const Bytes stream = ReadVector(kStream);
    MpegAudioReader *r = MpegAudioReader_OpenMemory(stream.data(), stream.size(), nullptr);
    ASSERT_NE(r, nullptr);
    MpegAudioFormat f = {};
    MpegAudioStreamInfo info = {};
    // Room for four frames of two channels, as Read counts frames and not single values.
    int16_t pcm[8];
    EXPECT_EQ(MpegAudioReader_GetFormat(nullptr, &f), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_GetFormat(r, nullptr), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_Read(nullptr, pcm, 4), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_Read(r, nullptr, 4), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_Read(r, pcm, -1), MPEGAUDIO_READER_E_ARGUMENT);
    // Asking for no frames is valid even without a buffer, and gives 0.
    EXPECT_EQ(MpegAudioReader_Read(r, nullptr, 0), 0);
    EXPECT_EQ(MpegAudioReader_Seek(nullptr, 0), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_Seek(r, -1), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_Tell(nullptr), MPEGAUDIO_READER_E_ARGUMENT);
    // The refused reads and seeks above must not have moved the position.
    EXPECT_EQ(MpegAudioReader_Tell(r), 0);
    EXPECT_EQ(MpegAudioReader_SetOptions(nullptr, 0), MPEGAUDIO_READER_E_ARGUMENT);
    // A value with bits outside the known options is refused as a whole.
    EXPECT_EQ(MpegAudioReader_SetOptions(r, 4), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_SetOptions(r, -1), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_GetTag(nullptr, MPEGAUDIO_TAG_TITLE), nullptr);
    // Null stands both for a tag number out of range and for a tag the stream does not have, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(MpegAudioReader_GetTag(r, -1), nullptr);
    EXPECT_EQ(MpegAudioReader_GetTag(r, 7), nullptr);
    EXPECT_EQ(MpegAudioReader_GetTag(r, MPEGAUDIO_TAG_TITLE), nullptr); // the stream has no tags
    EXPECT_EQ(MpegAudioReader_GetStreamInfo(nullptr, &info), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_GetStreamInfo(r, nullptr), MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_GetDamagedCount(nullptr), MPEGAUDIO_READER_E_ARGUMENT);
    // Answers -1 for a null reader as well as for an index outside the list, unlike the functions
    // above, which give the argument error. Index 0 is already outside while no damaged frame has
    // been counted.
    EXPECT_EQ(MpegAudioReader_GetDamagedOffset(nullptr, 0), -1);
    EXPECT_EQ(MpegAudioReader_GetDamagedOffset(r, 0), -1);
    EXPECT_EQ(MpegAudioReader_GetDamagedOffset(r, -5), -1);
    MpegAudioReader_Close(nullptr);
    // The reader is still whole.
    EXPECT_EQ(ReadAll(r).pcm, ReadBytes(stream).pcm);
    MpegAudioReader_Close(r);
}

TEST(Arguments, ErrorTexts) {
    // Texts met so far: two codes that share one could not be told apart in a message.
    std::vector<std::string> seen;
    for (int32_t code = -20; code <= 0; ++code) {
        const char *text = MpegAudioReader_ErrorText(code);
        ASSERT_NE(text, nullptr);
        // Success, the codes from -1 to -11 and the format change have texts of their own. A new
        // error code has to be added here too, or its text fails the test.
        const bool known = code == 0 || code >= -11 || code == MPEGAUDIO_READER_FORMAT_CHANGED;
        if (known) {
            EXPECT_STRNE(text, "unknown error") << code;
            EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
            seen.push_back(text);
        } else {
            EXPECT_STREQ(text, "unknown error") << code;
        }
    }
    // Values outside the range of codes at both ends. INT32_MIN has no positive counterpart, so a
    // lookup that negates the code first would overflow.
    EXPECT_STREQ(MpegAudioReader_ErrorText(1), "unknown error");
    EXPECT_STREQ(MpegAudioReader_ErrorText(INT32_MIN), "unknown error");
}

// No gapless trimming is chosen before reading; strict at any time.
TEST(Options, WhenTheyMayChange) {
    const Bytes stream = ReadVector("reference/mpeg25-12k-crc.mp3");
    MpegAudioReader *r = MpegAudioReader_OpenMemory(stream.data(), stream.size(), nullptr);
    ASSERT_NE(r, nullptr);
    MpegAudioFormat trimmed = {}, untrimmed = {};
    ASSERT_EQ(MpegAudioReader_GetFormat(r, &trimmed), 0);
    ASSERT_EQ(MpegAudioReader_SetOptions(r, MPEGAUDIO_READER_NO_GAPLESS), 0);
    ASSERT_EQ(MpegAudioReader_GetFormat(r, &untrimmed), 0);
    MpegAudioStreamInfo info = {};
    ASSERT_EQ(MpegAudioReader_GetStreamInfo(r, &info), 0);
    // A delay of -1 would mean that the stream has no such tag, and the sum below would say
    // nothing.
    ASSERT_GE(info.encoder_delay, 0);
    // Trimming takes away delay plus padding in total. A delay of 576 and a padding of 1000, for
    // instance, make the untrimmed length 1576 frames longer.
    EXPECT_EQ(untrimmed.length, trimmed.length + info.encoder_delay + info.encoder_padding);
    // And back: the length follows.
    ASSERT_EQ(MpegAudioReader_SetOptions(r, 0), 0);
    MpegAudioFormat again = {};
    ASSERT_EQ(MpegAudioReader_GetFormat(r, &again), 0);
    EXPECT_EQ(again.length, trimmed.length);
    ASSERT_EQ(MpegAudioReader_SetOptions(r, MPEGAUDIO_READER_NO_GAPLESS), 0);
    int16_t pcm[2 * 100];
    // From the first delivered samples on, the choice of trimming is fixed.
    ASSERT_EQ(MpegAudioReader_Read(r, pcm, 100), 100);
    // Options are set as a whole, so 0 would turn trimming back on in the middle of the stream.
    EXPECT_EQ(MpegAudioReader_SetOptions(r, 0), MPEGAUDIO_READER_E_STATE);
    // Trimming stays as it was and only strict changes, which is allowed; the next call takes
    // strict away again.
    EXPECT_EQ(MpegAudioReader_SetOptions(r, MPEGAUDIO_READER_NO_GAPLESS | MPEGAUDIO_READER_STRICT), 0);
    EXPECT_EQ(MpegAudioReader_SetOptions(r, MPEGAUDIO_READER_NO_GAPLESS), 0);
    const Output rest = ReadAll(r);
    // The refused call must have changed neither the option nor the position: the rest is the
    // untrimmed length less the 100 frames already read.
    EXPECT_EQ(rest.frames + 100, untrimmed.length);
    MpegAudioReader_Close(r);
}

// Readers share nothing: many at once give each the samples of one alone.
TEST(Threads, ReadersInParallel) {
    const Bytes a = ReadVector("l3-hecommon.bit"), b = ReadVector("l2-fl16.bit");
    // Made before any thread starts; the threads only read these and the streams, so they need no
    // lock.
    const Pcm expectA = ReadBytes(a).pcm, expectB = ReadBytes(b).pcm;
    // The threads only count failures, and the test checks the sum once all have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Odd threads read a and even ones b, so both streams are decoded side by side. The
            // number t is captured by value, since the loop goes on changing it.
            const Bytes &s = t % 2 ? a : b;
            for (int i = 0; i < 3; ++i) {
                MpegAudioReader *r = MpegAudioReader_OpenMemory(s.data(), s.size(), nullptr);
                if (r == nullptr) {
                    ++wrong;
                    continue;
                }
                Pcm pcm;
                int16_t buffer[2 * 777];
                // An error ends the loop just as the end does, and then shows as missing samples
                // in the comparison. Two values per frame: this relies on both streams being
                // stereo.
                for (int64_t n; (n = MpegAudioReader_Read(r, buffer, 777)) > 0;)
                    pcm.insert(pcm.end(), buffer, buffer + n * 2);
                MpegAudioReader_Close(r);
                if (pcm != (t % 2 ? expectA : expectB))
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Sample frames [begin, begin + count) of a reader opened again on first's
// input, read with Read after a Seek; format changes are stepped over.
Pcm ReadRange(MpegAudioReader *first, int64_t begin, int64_t count, uint32_t seed) {
    int32_t error = 12345;
    MpegAudioReader *r = MpegAudioReader_OpenAgain(first, &error);
    EXPECT_NE(r, nullptr) << MpegAudioReader_ErrorText(error);
    if (r == nullptr)
        return {};
    EXPECT_EQ(error, 0);
    EXPECT_EQ(MpegAudioReader_Tell(r), 0);
    EXPECT_EQ(MpegAudioReader_Seek(r, begin), 0);
    std::mt19937 rng(seed);
    Pcm pcm;
    int16_t buffer[2 * 1500];
    for (int64_t left = count; left > 0;) {
        const int64_t n = MpegAudioReader_Read(r, buffer, std::min<int64_t>(left, 1 + rng() % 1500));
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        EXPECT_GT(n, 0) << "at " << count - left << " of " << count;
        if (n <= 0)
            break;
        MpegAudioFormat f = {};
        MpegAudioReader_GetFormat(r, &f);
        pcm.insert(pcm.end(), buffer, buffer + n * f.channels);
        left -= n;
    }
    MpegAudioReader_Close(r);
    return pcm;
}

// Ranges read by readers opened again, each on a thread of its own, joined
// in order: the samples of one reader reading everything, for a file and
// for memory, across frames that lean on the ones before (Layer III's
// reservoir), a Xing length (no scan, so first is sought to the end to
// index it) and format changes.
TEST(OpenAgain, RangesJoinedAreOneReadersSamples) {
    TempDir dir;
    const Bytes joined = Concat({ReadVector("l3-he_32khz.bit"), ReadVector("l1-fl1.bit"),
                                 ReadVector("reference/mpeg25-11k-mono-vbr.mp3"), ReadVector("l2-fl10.bit")});
    const struct {
        std::string name;
        Bytes bytes;
    } streams[] = {{"compl", ReadVector("l3-compl.bit")},
                   {"xing", ReadVector("reference/mpeg25-12k-crc.mp3")},
                   {"joined", joined}};
    for (const auto &s : streams)
        for (Feed feed : {Feed::kFile, Feed::kMemory}) {
            SCOPED_TRACE(s.name + " " + FeedName(feed));
            const Output whole = ReadBytes(s.bytes);
            Opened first;
            Open(&first, feed, s.bytes, dir / (s.name + ".mp3"));
            ASSERT_NE(first.reader, nullptr);
            MpegAudioFormat f = {};
            ASSERT_EQ(MpegAudioReader_GetFormat(first.reader, &f), 0);
            ASSERT_EQ(f.length, whole.frames);
            ASSERT_EQ(MpegAudioReader_Seek(first.reader, f.length), 0);
            // Uneven cuts: one range of a single sample frame, one of many frames.
            const int64_t n = f.length;
            const int64_t cuts[] = {0, 1, 2, n / 7, n / 7 + 1153, n / 2, n / 2 + 576, n - 1, n};
            std::vector<Pcm> parts(std::size(cuts) - 1);
            std::vector<std::thread> threads;
            for (size_t i = 0; i + 1 < std::size(cuts); ++i)
                threads.emplace_back([&, i] {
                    parts[i] = ReadRange(first.reader, cuts[i], cuts[i + 1] - cuts[i], uint32_t(i));
                });
            for (std::thread &t : threads)
                t.join();
            Pcm all;
            for (const Pcm &p : parts)
                all.insert(all.end(), p.begin(), p.end());
            EXPECT_TRUE(all == whole.pcm);
        }
}

// The new reader takes first's options, channel setting and scan (not one
// of its own: bytes changed under the same size since first scanned do not
// change the length it tells), starts at the start whatever first has read,
// and outlives first.
TEST(OpenAgain, TakesOptionsChannelsAndTheScan) {
    TempDir dir;
    const std::string path = dir / "s.mp3";
    Bytes bytes = ReadVector("reference/mpeg25-8k-stereo.mp3");
    WriteFile(path, bytes);
    MpegAudioReader *first = MpegAudioReader_OpenFile(path.c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(MpegAudioReader_SetOptions(first, MPEGAUDIO_READER_NO_GAPLESS), 0);
    ASSERT_EQ(MpegAudioReader_SetChannels(first, 1), 0);
    MpegAudioFormat told = {};
    ASSERT_EQ(MpegAudioReader_GetFormat(first, &told), 0);
    int16_t pcm[2 * 300];
    ASSERT_EQ(MpegAudioReader_Read(first, pcm, 300), 300);

    // What a reader of its own with the same settings reads.
    MpegAudioReader *alone = MpegAudioReader_OpenFile(path.c_str(), nullptr);
    ASSERT_NE(alone, nullptr);
    MpegAudioReader_SetOptions(alone, MPEGAUDIO_READER_NO_GAPLESS);
    MpegAudioReader_SetChannels(alone, 1);
    const Output expected = ReadAll(alone);
    MpegAudioReader_Close(alone);
    ASSERT_EQ(expected.frames, told.length);

    std::fill(bytes.begin() + long(bytes.size() / 2), bytes.end(), uint8_t(0));
    WriteFile(path, bytes);
    MpegAudioReader *again = MpegAudioReader_OpenAgain(first, nullptr);
    ASSERT_NE(again, nullptr);
    MpegAudioReader_Close(first);
    MpegAudioFormat f = {};
    ASSERT_EQ(MpegAudioReader_GetFormat(again, &f), 0);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.length, told.length);
    EXPECT_EQ(MpegAudioReader_Tell(again), 0);
    // The samples untrimmed, up to the zeros, where the stream ends.
    const Output read = ReadAll(again);
    EXPECT_EQ(read.end, 0);
    ASSERT_GT(read.frames, 0);
    EXPECT_LT(read.frames, told.length);
    EXPECT_TRUE(read.pcm == Slice(expected.pcm, 0, read.pcm.size()));
    MpegAudioReader_Close(again);
}

TEST(OpenAgain, Failures) {
    TempDir dir;
    const Bytes stream = ReadVector(kStream);
    int32_t error = 0;
    EXPECT_EQ(MpegAudioReader_OpenAgain(nullptr, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_ARGUMENT);
    EXPECT_EQ(MpegAudioReader_OpenAgain(nullptr, nullptr), nullptr);

    // A caller's stream, even one that seeks.
    for (Feed feed : {Feed::kPiecesSeekSize, Feed::kPiecesPipe}) {
        Opened o;
        Open(&o, feed, stream, "");
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(MpegAudioReader_OpenAgain(o.reader, &error), nullptr);
        EXPECT_EQ(error, MPEGAUDIO_READER_E_NOSEEK) << FeedName(feed);
    }

    // A named pipe: read as it came, never again.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, stream.data(), stream.size()), ssize_t(stream.size()));
            ::close(fd);
        }
    });
    MpegAudioReader *piped = MpegAudioReader_OpenFile(fifo.c_str(), nullptr);
    writer.join();
    ASSERT_NE(piped, nullptr);
    EXPECT_EQ(MpegAudioReader_OpenAgain(piped, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_NOSEEK);
    MpegAudioReader_Close(piped);

    // The file gone, or another under its name.
    const std::string path = dir / "s.mp3";
    WriteFile(path, stream);
    MpegAudioReader *first = MpegAudioReader_OpenFile(path.c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    WriteFile(path, Concat({stream, stream}));
    EXPECT_EQ(MpegAudioReader_OpenAgain(first, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_UNREADABLE);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(MpegAudioReader_OpenAgain(first, &error), nullptr);
    EXPECT_EQ(error, MPEGAUDIO_READER_E_NOFILE);
    // first reads on from the file it holds open.
    EXPECT_TRUE(ReadAll(first).pcm == ReadBytes(stream).pcm);
    MpegAudioReader_Close(first);
}

} // namespace
