// Contexts share nothing but the allocator and constant tables: many
// contexts decoding different streams in different threads at the same time
// give exactly the output each gives alone.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mpegaudio.h"
#include "test_support.h"

namespace {

using testing_support::LoadManifest;
using testing_support::ReadFile;
using testing_support::VectorPath;

struct Output {
    std::vector<uint8_t> pcm;
    int32_t frames = 0;
    int32_t error = 0;
    bool ok = true; // every call kept to its ranges
};

// A host decoding in pieces of pieceSize bytes into an output of room bytes,
// with no test-framework calls, so that it can run on any thread.
class Host {
public:
    Host(const std::vector<uint8_t> *stream, size_t pieceSize, size_t room)
        : m_stream(stream), m_piece(pieceSize), m_out(room), m_h(MpegAudio_DecodeInit()) {
        m_result.ok = m_h != nullptr;
    }
    ~Host() { MpegAudio_DecodeTerm(m_h); }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    bool Done() const { return m_done || !m_result.ok; }

    // Appends one piece and decodes what it completes.
    void Step() {
        const size_t n = std::min(m_piece, m_stream->size() - m_fed);
        m_input.insert(m_input.end(), m_stream->begin() + static_cast<long>(m_fed),
                       m_stream->begin() + static_cast<long>(m_fed + n));
        m_fed += n;
        for (;;) {
            const uint8_t *read = m_input.data();
            const uint8_t *end = read + m_input.size();
            uint8_t *write = m_out.data();
            int32_t consumed = 0, produced = 0;
            const int32_t r = MpegAudio_Decode(m_h, &read, end, &consumed, &write, m_out.data() + m_out.size(), &produced);
            if (r < 0 || read < m_input.data() || read > end || write < m_out.data() ||
                write > m_out.data() + m_out.size() || (r > 0 && produced != write - m_out.data())) {
                m_result.ok = false;
                return;
            }
            m_result.frames += r;
            m_result.pcm.insert(m_result.pcm.end(), m_out.data(), write);
            const size_t used = static_cast<size_t>(read - m_input.data());
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(used));
            if (r == 0 && used == 0)
                break;
        }
        if (m_fed == m_stream->size()) {
            m_done = true;
            m_result.error = MpegAudio_DecodeGetFatalError(m_h);
        }
    }

    Output Take() { return std::move(m_result); }

private:
    const std::vector<uint8_t> *m_stream;
    size_t m_piece;
    size_t m_fed = 0;
    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_out;
    MpegAudioHandle m_h;
    bool m_done = false;
    Output m_result;
};

Output DecodeAlone(const std::vector<uint8_t> &stream, size_t piece, size_t room) {
    Host host(&stream, piece, room);
    while (!host.Done())
        host.Step();
    return host.Take();
}

struct Job {
    size_t stream;
    size_t piece;
    size_t room;
};

TEST(ThreadTest, ContextsInParallelThreadsMatchTheirSoloOutput) {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> streams;
    for (const auto &e : LoadManifest()) {
        std::vector<uint8_t> s = ReadFile(VectorPath(e.stream + ".bit"));
        if (s.empty())
            continue;
        names.push_back(e.stream);
        // The start of each stream is enough to overlap the threads' work
        // in every layer's code.
        if (s.size() > 60000)
            s.resize(60000);
        streams.push_back(std::move(s));
    }
    ASSERT_GE(streams.size(), 2u);

    // Each thread runs three contexts side by side, a piece at a time, each on
    // a different stream; across the threads every stream is decoded several
    // times with different piece sizes and output room.
    const size_t kThreads = 8, kPerThread = 3;
    std::vector<std::vector<Job>> jobs(kThreads);
    for (size_t t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < kPerThread; ++k)
            jobs[t].push_back({(t * kPerThread + k) % streams.size(), 517 + 1000 * ((t + k) % 5), 4608 * (1 + (t + 2 * k) % 4) + 3});

    std::vector<std::vector<Output>> expected(kThreads);
    size_t totalBytes = 0;
    for (size_t t = 0; t < kThreads; ++t)
        for (const Job &j : jobs[t]) {
            expected[t].push_back(DecodeAlone(streams[j.stream], j.piece, j.room));
            totalBytes += expected[t].back().pcm.size();
        }
    ASSERT_GT(totalBytes, 0u);

    std::vector<std::vector<Output>> actual(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Host>> hosts;
            for (const Job &j : jobs[t])
                hosts.emplace_back(new Host(&streams[j.stream], j.piece, j.room));
            for (bool busy = true; busy;) {
                busy = false;
                for (auto &h : hosts)
                    if (!h->Done()) {
                        h->Step();
                        busy = true;
                    }
            }
            for (auto &h : hosts)
                actual[t].push_back(h->Take());
        });
    }
    for (std::thread &th : threads)
        th.join();

    for (size_t t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < kPerThread; ++k) {
            const Output &a = actual[t][k];
            const Output &e = expected[t][k];
            SCOPED_TRACE("thread " + std::to_string(t) + ", stream " + names[jobs[t][k].stream]);
            EXPECT_TRUE(a.ok);
            EXPECT_EQ(a.frames, e.frames);
            EXPECT_EQ(a.error, e.error);
            EXPECT_TRUE(a.pcm == e.pcm) << a.pcm.size() << " bytes against " << e.pcm.size() << " alone";
        }
}

} // namespace
