// Whole-stream decoding from memory through MpegAudio_Decode, per stream of
// the benchmark set (bench/make_streams.sh) and the compliance vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpegaudio.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    // A file that cannot be opened gives an empty vector, which DecodeStream then reports as no
    // frames decoded.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct StreamStats {
    long long frames = 0;
    long long sampleFrames = 0;
    int rate = 0;
};

// Decodes everything once; returns frames and PCM sample frames.
StreamStats DecodeOnce(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out) {
    StreamStats s;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    const uint8_t *read = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    for (;;) {
        // Each call writes from the start of out again, so the buffer need not hold the whole
        // stream's PCM.
        uint8_t *write = out.data();
        int32_t consumed = 0, produced = 0;
        const uint8_t *before = read;
        const int32_t n = MpegAudio_Decode(h, &read, end, &consumed, &write, out.data() + out.size(), &produced);
        if (n > 0)
            s.frames += n;
        // Four bytes make one sample frame, two channels of 16 bits: 4608 bytes count as 1152.
        s.sampleFrames += produced / 4;
        // A call may return no frame and still move read, so the loop ends only when neither
        // happens.
        if (n <= 0 && read == before)
            break;
    }
    // The rate comes from a second context with its own read pointer, which leaves the decoding
    // context alone. It stays 0 if the call does not return 1.
    MpegAudioInfo info = {};
    const uint8_t *p = stream.data();
    MpegAudioHandle probe = MpegAudio_DecodeInit();
    if (MpegAudio_DecodeInfo(probe, &p, end, &info, nullptr) == 1)
        s.rate = info.sampling_rate;
    MpegAudio_DecodeTerm(probe);
    MpegAudio_DecodeTerm(h);
    return s;
}

void DecodeStream(benchmark::State &state, const std::string &path) {
    const std::vector<uint8_t> stream = ReadFile(path);
    std::vector<uint8_t> out(4608 * 64);
    StreamStats stats;
    for (auto _ : state) {
        stats = DecodeOnce(stream, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (stats.frames == 0) {
        state.SkipWithError("no frames decoded");
        return;
    }
    // A rate of 0 gives 0 here instead of a division by zero. At 44100 Hz, 1152000 sample frames
    // are about 26.1 seconds.
    const double audioSeconds = stats.rate ? double(stats.sampleFrames) / stats.rate : 0;
    state.counters["frames"] = double(stats.frames);
    // The library multiplies the value by the iterations, divides by the time and inverts the
    // result. 1000 frames in 5 ms give 0.001 / 0.005 = 0.2, inverted 5 microseconds per frame.
    state.counters["us_per_frame"] =
        benchmark::Counter(double(stats.frames) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    // Not inverted: seconds of audio decoded per second of run time.
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterDirectory(const std::string &dir, const std::vector<std::string> &suffixes) {
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened registers nothing and is no error.
    if (d == nullptr)
        return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        for (const std::string &suffix : suffixes)
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the report's order the same between runs.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        benchmark::RegisterBenchmark(("decode/" + name).c_str(), DecodeStream, dir + "/" + name)
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
    const char *streams = std::getenv("MPEGAUDIO_BENCH_STREAMS");
    RegisterDirectory(streams != nullptr ? streams : MPEGAUDIO_BENCH_STREAMS_DIR, {".mp1", ".mp2", ".mp3"});
    // Only the variable's presence counts, not its value.
    if (std::getenv("MPEGAUDIO_BENCH_VECTORS") != nullptr)
        RegisterDirectory(MPEGAUDIO_VECTORS_DIR, {".bit"});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
