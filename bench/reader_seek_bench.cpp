// Seeking in an hour of audio (bench/make_streams.sh: <streams>/hour, VBR
// and CBR): CPU time of opening; of the first seek to a random point in the
// last minute, which walks the headers from the start, with one second read
// there; of later seeks there (from the seek index) with one second read;
// and, to hold them to, of reading two seconds on through the reader and of
// decoding two seconds with a bare decoder. A later seek with its second
// must cost less than two seconds of decoding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mpegaudio.h"
#include "mpegaudio_reader.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

MpegAudioReader *Open(const std::string &path, MpegAudioFormat *format) {
    MpegAudioReader *r = MpegAudioReader_OpenFile(path.c_str(), nullptr);
    if (r != nullptr)
        MpegAudioReader_GetFormat(r, format);
    return r;
}

// Reads n sample frames on; false when fewer come.
bool ReadOn(MpegAudioReader *r, std::vector<int16_t> &pcm, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        const int64_t k = MpegAudioReader_Read(r, pcm.data() + 2 * got, n - got);
        if (k == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (k <= 0)
            return false;
        got += k;
    }
    benchmark::DoNotOptimize(pcm.data());
    return true;
}

// Random sample frames in the last minute, with a second after them.
class LastMinute {
public:
    explicit LastMinute(const MpegAudioFormat &f) : m_rate(f.sample_rate), m_length(f.length) {}
    bool Usable() const { return m_length > 61 * int64_t(m_rate); }
    int64_t Next() { return m_length - 60 * int64_t(m_rate) + int64_t(m_rng() % uint64_t(59 * int64_t(m_rate))); }
    int32_t Rate() const { return m_rate; }

private:
    int32_t m_rate;
    int64_t m_length;
    std::mt19937_64 m_rng{2024};
};

void OpenOnly(benchmark::State &state, const std::string &path) {
    MpegAudioFormat f = {};
    for (auto _ : state) {
        MpegAudioReader *r = Open(path, &f);
        state.PauseTiming();
        if (r == nullptr) {
            state.SkipWithError("cannot open");
            break;
        }
        MpegAudioReader_Close(r);
        state.ResumeTiming();
    }
}

// A fresh reader each time: the seek walks the headers from the start.
void FirstSeek(benchmark::State &state, const std::string &path) {
    MpegAudioFormat f = {};
    MpegAudioReader *probe = Open(path, &f);
    const bool opened = probe != nullptr;
    MpegAudioReader_Close(probe);
    LastMinute points(f);
    if (!opened || !points.Usable()) {
        state.SkipWithError("no hour-long stream of known length");
        return;
    }
    std::vector<int16_t> pcm(2 * size_t(points.Rate()));
    for (auto _ : state) {
        state.PauseTiming();
        MpegAudioReader *r = Open(path, &f);
        state.ResumeTiming();
        if (MpegAudioReader_Seek(r, points.Next()) != 0 || !ReadOn(r, pcm, points.Rate())) {
            state.SkipWithError("seek failed");
            break;
        }
        state.PauseTiming();
        MpegAudioReader_Close(r);
        state.ResumeTiming();
    }
}

// One reader after its first seek: later seeks start from the seek index.
void LaterSeek(benchmark::State &state, const std::string &path) {
    MpegAudioFormat f = {};
    MpegAudioReader *r = Open(path, &f);
    LastMinute points(f);
    if (r == nullptr || !points.Usable()) {
        state.SkipWithError("no hour-long stream of known length");
        MpegAudioReader_Close(r);
        return;
    }
    std::vector<int16_t> pcm(2 * size_t(points.Rate()));
    MpegAudioReader_Seek(r, points.Next());
    for (auto _ : state) {
        if (MpegAudioReader_Seek(r, points.Next()) != 0 || !ReadOn(r, pcm, points.Rate())) {
            state.SkipWithError("seek failed");
            break;
        }
    }
    MpegAudioReader_Close(r);
}

// Two seconds read on through the reader, in the last minute.
void ReadTwoSeconds(benchmark::State &state, const std::string &path) {
    MpegAudioFormat f = {};
    MpegAudioReader *r = Open(path, &f);
    LastMinute points(f);
    if (r == nullptr || !points.Usable()) {
        state.SkipWithError("no hour-long stream of known length");
        MpegAudioReader_Close(r);
        return;
    }
    const int64_t two = 2 * int64_t(points.Rate());
    const int64_t from = f.length - 60 * int64_t(points.Rate());
    std::vector<int16_t> pcm(2 * size_t(two));
    MpegAudioReader_Seek(r, from);
    for (auto _ : state) {
        if (MpegAudioReader_Tell(r) + two > f.length) {
            state.PauseTiming();
            MpegAudioReader_Seek(r, from);
            state.ResumeTiming();
        }
        if (!ReadOn(r, pcm, two)) {
            state.SkipWithError("read failed");
            break;
        }
    }
    MpegAudioReader_Close(r);
}

// A bare decoder, fresh, over the bytes of the last minute until it has
// given two seconds (the first frames, short of main data, give nothing).
void DecodeTwoSeconds(benchmark::State &state, const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    MpegAudioFormat f = {};
    MpegAudioReader *probe = Open(path, &f);
    const bool opened = probe != nullptr;
    MpegAudioReader_Close(probe);
    if (!opened || bytes.size() < 1000000) {
        state.SkipWithError("no hour-long stream");
        return;
    }
    const uint8_t *start = bytes.data() + bytes.size() - bytes.size() / 60;
    const uint8_t *end = bytes.data() + bytes.size();
    const int32_t wanted = 2 * f.sample_rate * 4;
    std::vector<uint8_t> out(4608);
    MpegAudioHandle h = MpegAudio_DecodeInit();
    for (auto _ : state) {
        MpegAudio_DecodeReset(h);
        const uint8_t *in = start;
        int32_t total = 0;
        while (total < wanted) {
            uint8_t *write = out.data();
            int32_t consumed = 0, produced = 0;
            if (MpegAudio_DecodeOne(h, &in, end, &consumed, &write, out.data() + out.size(), &produced) != 1)
                break;
            total += produced;
            benchmark::DoNotOptimize(out.data());
        }
        if (total < wanted) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    MpegAudio_DecodeTerm(h);
}

const char *const kKinds[] = {"open", "first seek + 1 s", "later seek + 1 s", "read 2 s", "decode 2 s"};

// Keeps each run's CPU time per iteration and prints a table, with the
// requirement checked, last.
class SeekReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, std::map<std::string, double>> table;
        for (const auto &entry : m_cpu) {
            const size_t slash = entry.first.find('/');
            if (slash != std::string::npos)
                table[entry.first.substr(slash + 1)][entry.first.substr(0, slash)] = entry.second;
        }
        std::printf("\nCPU ms per operation\n%-16s", "stream");
        for (const char *kind : kKinds)
            std::printf(" %17s", kind);
        std::printf(" %28s\n", "later seek + 1 s / 2 s");
        bool met = !table.empty();
        for (const auto &row : table) {
            std::printf("%-16s", row.first.c_str());
            for (const char *kind : kKinds) {
                const auto it = row.second.find(kind);
                std::printf(" %17.3f", it != row.second.end() ? it->second : -1.0);
            }
            const auto later = row.second.find("later seek + 1 s");
            const auto read = row.second.find("read 2 s");
            const auto decode = row.second.find("decode 2 s");
            if (later == row.second.end() || read == row.second.end() || decode == row.second.end()) {
                met = false;
                std::printf("\n");
                continue;
            }
            const double cheaper = std::min(read->second, decode->second);
            met = met && later->second < cheaper;
            std::printf("   %.3f (read), %.3f (decode)\n", later->second / read->second,
                        later->second / decode->second);
        }
        std::printf("a later seek with one second read costs less CPU than decoding two seconds: %s\n",
                    met ? "yes" : "NO");
    }

private:
    std::map<std::string, double> m_cpu;
};

} // namespace

int main(int argc, char **argv) {
    const char *env = std::getenv("MPEGAUDIO_BENCH_STREAMS");
    const std::string dir = std::string(env != nullptr ? env : MPEGAUDIO_BENCH_STREAMS_DIR) + "/hour";
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".mp3") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (names.empty())
        std::printf("no streams in %s: run bench/make_streams.sh\n", dir.c_str());
    typedef void (*Bench)(benchmark::State &, const std::string &);
    const Bench kBenches[] = {OpenOnly, FirstSeek, LaterSeek, ReadTwoSeconds, DecodeTwoSeconds};
    for (const std::string &n : names)
        for (size_t k = 0; k < 5; ++k)
            benchmark::RegisterBenchmark((std::string(kKinds[k]) + "/" + n).c_str(), kBenches[k], dir + "/" + n)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    SeekReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
