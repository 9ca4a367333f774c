// The reader's cost over the decoder's: each benchmark stream read from its
// file through the reader (open, length scan, reading, close), against a
// bare MpegAudio_Decode loop over the same bytes already in memory. CPU time
// per frame for both, then both in turn in every iteration ("paired"), and
// at the end the ratio of the paired medians for every stream; the same for
// float samples ("paired_float": MpegAudioReader_ReadFloat against the bare
// loop with the decoder's float output), and those with the reader opened on
// the bytes in memory ("paired_float_memory": the reader's own cost, without
// the system's copies of the file, which the length scan at open makes twice).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mpegaudio.h"
#include "mpegaudio_reader.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames decoded.
long long DecodeAll(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out,
                    int32_t type = MPEGAUDIO_OUTPUT_INT16) {
    long long frames = 0;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    MpegAudio_DecodeSetOutputType(h, type);
    const uint8_t *read = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    for (;;) {
        uint8_t *write = out.data();
        int32_t consumed = 0, produced = 0;
        const uint8_t *before = read;
        const int32_t n = MpegAudio_Decode(h, &read, end, &consumed, &write, out.data() + out.size(), &produced);
        if (n > 0)
            frames += n;
        benchmark::DoNotOptimize(out.data());
        if (n <= 0 && read == before)
            break;
    }
    MpegAudio_DecodeTerm(h);
    return frames;
}

int64_t ReadSome(MpegAudioReader *r, int16_t *pcm, int64_t frames) { return MpegAudioReader_Read(r, pcm, frames); }
int64_t ReadSome(MpegAudioReader *r, float *pcm, int64_t frames) { return MpegAudioReader_ReadFloat(r, pcm, frames); }

// Frames the reader read, or -1. From memory when bytes is not null.
template <class T>
long long ReadAll(const std::string &path, std::vector<T> &pcm, const std::vector<uint8_t> *bytes = nullptr) {
    MpegAudioReader *r = bytes != nullptr ? MpegAudioReader_OpenMemory(bytes->data(), bytes->size(), nullptr)
                                          : MpegAudioReader_OpenFile(path.c_str(), nullptr);
    if (r == nullptr)
        return -1;
    const int64_t room = int64_t(pcm.size() / 2);
    for (int64_t n; (n = ReadSome(r, pcm.data(), room)) != 0;) {
        if (n < 0 && n != MPEGAUDIO_READER_FORMAT_CHANGED)
            break;
        benchmark::DoNotOptimize(pcm.data());
    }
    MpegAudioStreamInfo info = {};
    MpegAudioReader_GetStreamInfo(r, &info);
    MpegAudioReader_Close(r);
    return info.frames;
}

// Shared by both kinds of benchmark so that their figures are worked out alike. 1000 frames in 5
// ms come out as 5 microseconds per frame.
void SetCounters(benchmark::State &state, long long frames) {
    state.counters["frames"] = double(frames);
    state.counters["us_per_frame"] = benchmark::Counter(
        double(frames) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Decoder(benchmark::State &state, const std::string &path) {
    // The file is loaded before the timed loop, so only decoding is measured, whereas Reader opens
    // and reads its file in every iteration.
    const std::vector<uint8_t> stream = ReadFile(path);
    std::vector<uint8_t> out(4608 * 64);
    long long frames = 0;
    for (auto _ : state)
        frames = DecodeAll(stream, out);
    if (frames == 0)
        state.SkipWithError("no frames decoded");
    SetCounters(state, frames);
}

void Reader(benchmark::State &state, const std::string &path) {
    std::vector<int16_t> pcm(2 * 4096);
    long long frames = 0;
    for (auto _ : state)
        frames = ReadAll(path, pcm);
    // Covers both a file that did not open, -1, and one without frames, 0.
    if (frames <= 0)
        state.SkipWithError("the reader read nothing");
    SetCounters(state, frames);
}

// CPU time of the calling thread only, so time spent waiting while other programs run does not
// count.
double ThreadSeconds() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes a copy because it sorts. For {4, 1, 3, 2} the middle values are 2 and 3 and the result is
// 2.5; an empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The two passes one after the other in every iteration, in turns, so that
// both see the same state of the machine: a ratio that drifts far less
// than one of two separate runs.
template <class T>
void PairedOf(benchmark::State &state, const std::string &path, int32_t type, bool fromMemory = false) {
    const std::vector<uint8_t> stream = ReadFile(path);
    std::vector<uint8_t> out(size_t(type == MPEGAUDIO_OUTPUT_INT16 ? 4608 : 9216) * 64);
    std::vector<T> pcm(2 * 4096);
    std::vector<double> bare, reader;
    for (auto _ : state) {
        const bool readerFirst = bare.size() % 2 == 1;
        for (int pass = 0; pass < 2; ++pass) {
            const double start = ThreadSeconds();
            if ((pass == 0) == readerFirst) {
                ReadAll(path, pcm, fromMemory ? &stream : nullptr);
                reader.push_back(ThreadSeconds() - start);
            } else {
                DecodeAll(stream, out, type);
                bare.push_back(ThreadSeconds() - start);
            }
        }
    }
    state.counters["bare_ms"] = Median(bare) * 1e3;
    state.counters["reader_ms"] = Median(reader) * 1e3;
    state.counters["ratio"] = Median(reader) / Median(bare);
}

void Paired(benchmark::State &state, const std::string &path) { PairedOf<int16_t>(state, path, MPEGAUDIO_OUTPUT_INT16); }
void PairedFloat(benchmark::State &state, const std::string &path) {
    PairedOf<float>(state, path, MPEGAUDIO_OUTPUT_FLOAT);
}
void PairedFloatMemory(benchmark::State &state, const std::string &path) {
    PairedOf<float>(state, path, MPEGAUDIO_OUTPUT_FLOAT, true);
}

// Keeps the paired runs' medians and prints their ratios last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type != Run::RT_Iteration || run.error_occurred || name.rfind("paired", 0) != 0)
                continue;
            const Paired p = {run.counters.at("bare_ms"), run.counters.at("reader_ms"), run.counters.at("ratio")};
            if (name.rfind("paired/", 0) == 0)
                m_paired[name.substr(7)] = p;
            else if (name.rfind("paired_float/", 0) == 0)
                m_paired[name.substr(13) + " float"] = p;
            else if (name.rfind("paired_float_memory/", 0) == 0)
                m_paired[name.substr(20) + " float, memory"] = p;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-30s %14s %14s %8s\n", "stream", "decoder ms", "reader ms", "ratio");
        double worst = 0;
        for (const auto &entry : m_paired) {
            const Paired &p = entry.second;
            worst = std::max(worst, p.ratio);
            std::printf("%-30s %14.3f %14.3f %8.4f\n", entry.first.c_str(), p.bare, p.reader, p.ratio);
        }
        std::printf("largest ratio: %.4f (reader CPU time over the bare decoder's, medians of the paired runs)\n",
                    worst);
    }

private:
    // Within the class this name hides the benchmark function Paired.
    struct Paired {
        double bare, reader, ratio;
    };
    std::map<std::string, Paired> m_paired;
};

} // namespace

int main(int argc, char **argv) {
    const char *env = std::getenv("MPEGAUDIO_BENCH_STREAMS");
    const std::string dir = env != nullptr ? env : MPEGAUDIO_BENCH_STREAMS_DIR;
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            for (const char *suffix : {".mp1", ".mp2", ".mp3"})
                if (n.size() > 4 && n.compare(n.size() - 4, 4, suffix) == 0)
                    names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // Each pair one after the other, so that both see the same machine state.
    for (const std::string &n : names) {
        benchmark::RegisterBenchmark(("decoder/" + n).c_str(), Decoder, dir + "/" + n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("reader/" + n).c_str(), Reader, dir + "/" + n)->Unit(benchmark::kMillisecond);
    }
    for (const std::string &n : names) {
        benchmark::RegisterBenchmark(("paired/" + n).c_str(), Paired, dir + "/" + n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("paired_float/" + n).c_str(), PairedFloat, dir + "/" + n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("paired_float_memory/" + n).c_str(), PairedFloatMemory, dir + "/" + n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
