// The synthesis filterbank on its own: one call turns 32 subband samples of
// one channel into 32 PCM samples.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/synthesis_filter.h"

namespace {

void Synthesize(benchmark::State &state) {
    CSynthesisFilter filter;
    filter.Prepare();
    std::mt19937 rng(1);
    // Music level: sums well inside the 16-bit range (saturation is rare and
    // takes a slower counting path).
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    std::vector<float> slots(32 * 64);
    for (float &v : slots)
        v = dist(rng);
    int16_t out[32];
    size_t i = 0;
    for (auto _ : state) {
        filter.Synthesize(&slots[32 * (i++ & 63)], 0, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(Synthesize);

// Two consecutive slots per call, as Layer III runs them; per slot.
void SynthesizePair(benchmark::State &state) {
    CSynthesisFilter filter;
    filter.Prepare();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    std::vector<float> slots(32 * 64);
    for (float &v : slots)
        v = dist(rng);
    int16_t out[64];
    size_t i = 0;
    for (auto _ : state) {
        const size_t slot = 2 * (i++ & 31);
        filter.SynthesizePair(&slots[32 * slot], &slots[32 * (slot + 1)], 0, out, out + 32);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(SynthesizePair);

// A granule's 18 slots of one channel in one call, as Layer III runs them
// (Layer I and II: six); per slot.
void SynthesizeRows(benchmark::State &state) {
    CSynthesisFilter filter;
    filter.Prepare();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    std::vector<float> slots(32 * 72);
    for (float &v : slots)
        v = dist(rng);
    const int32_t rows = static_cast<int32_t>(state.range(0));
    std::vector<int16_t> out(32 * 18);
    size_t i = 0;
    for (auto _ : state) {
        filter.SynthesizeRows(&slots[32 * rows * (i++ % (72 / rows))], 0, rows, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 32 * rows);
}
BENCHMARK(SynthesizeRows)->Arg(18)->Arg(6);

void FastMatrixing(benchmark::State &state) {
    CSynthesisFilter filter;
    filter.Prepare();
    float in[32], a[32], b[32];
    for (int i = 0; i < 32; ++i)
        in[i] = 0.01f * float(i % 7) - 0.02f;
    for (auto _ : state) {
        filter.FastMatrixing(in, a, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(FastMatrixing);

void FastMatrixingScalar(benchmark::State &state) {
    CSynthesisFilter filter;
    filter.Prepare();
    float in[32], a[32], b[32];
    for (int i = 0; i < 32; ++i)
        in[i] = 0.01f * float(i % 7) - 0.02f;
    for (auto _ : state) {
        filter.FastMatrixingScalar(in, a, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(FastMatrixingScalar);

} // namespace

BENCHMARK_MAIN();
