// Huffman decoding of one granule and channel. The main data is random bits:
// with complete code trees any bit string decodes, and short code words come
// up about as often as their length makes them likely.
#include <benchmark/benchmark.h>

#include <random>

#include "layer3/layer3_decoder.h"

namespace {

void DecodeSpectrum(benchmark::State &state) {
    int32_t error = 0;
    CLayer3Decoder decoder(&error);
    decoder.m_header.ID = 1;
    decoder.m_header.sampling_frequency = 0;
    decoder.m_reservoir.Clear();
    std::mt19937 rng(5);
    for (uint32_t &slot : decoder.m_reservoir.m_buffer)
        slot = rng() & 255;

    const int32_t table = static_cast<int32_t>(state.range(0));
    GranuleInfo &gi = decoder.m_sideInfo.ch[0].gr[0];
    gi.part2_3_length = 4095;
    gi.big_values = static_cast<int32_t>(state.range(1));
    gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = table;
    gi.region0_count = 7;
    gi.region1_count = 7;
    for (auto _ : state) {
        decoder.m_reservoir.Clear();
        decoder.m_reservoir.m_writeCount = CMainDataReservoir::kSize;
        decoder.DecodeHuffmanSpectrum(0, 0, 0);
        benchmark::DoNotOptimize(decoder.m_huffLines[0]);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
// Args: table for all three regions, big_values (the rest is count1).
BENCHMARK(DecodeSpectrum)->Args({1, 100})->Args({7, 200})->Args({13, 288})->Args({15, 288})->Args({24, 288})
    ->Args({31, 288});

} // namespace

BENCHMARK_MAIN();
