// Layer III signal stages on one granule and channel: requantization,
// stereo processing and the hybrid filterbank (fast IMDCT against the
// direct table sums it replaces); and the front end of whole streams as the
// frame decoder runs it (side information, scale factors, Huffman decoding
// with the lines requantized as they are decoded).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "api/memory.h"
#include "layer3/layer3_decoder.h"

namespace {

// One decoder with hand-set header fields and synthetic input in place of a parsed stream. The
// fixed seed gives every run the same values. error must stay declared before decoder, whose
// initializer takes its address.
struct Granule {
    int32_t error = 0;
    WithFrameBuffers<CLayer3Decoder> decoder{&error};
    GranuleInfo gi = {};
    std::mt19937 rng{3};

    explicit Granule(int32_t blockType) {
        decoder.m_header.ID = 1;
        decoder.m_header.sampling_frequency = 0;
        decoder.m_header.mode = 1;
        decoder.m_channels = 2;
        gi.global_gain = 200;
        // Block type 0 is a long block without window switching; any other type needs the flag set
        // as well, such as 2 for short blocks.
        gi.window_switching_flag = blockType != 0;
        gi.block_type = blockType;
        std::uniform_int_distribution<int32_t> q(-20, 20);
        for (int32_t &v : decoder.m_buffers.huffLines)
            v = q(rng);
        std::uniform_real_distribution<float> x(-100.0f, 100.0f);
        for (auto &row : decoder.m_buffers.xr)
            for (float &v : row)
                v = x(rng);
        // Intensity stereo applies above the last nonzero line of the second channel, so these 276
        // zero lines give that mode something to process.
        for (int i = 300; i < 576; ++i)
            decoder.m_xr[1][i] = 0.0f;
        // 32 subbands of 18 lines, 576 floats for each buffer.
        const size_t bytes = 32 * 18 * sizeof(float);
        decoder.m_pHybridIn = static_cast<float *>(AllocateMemory(bytes));
        decoder.m_pHybridOut = static_cast<float *>(AllocateMemory(bytes));
        for (int i = 0; i < 576; ++i)
            decoder.m_pHybridIn[i] = x(rng);
    }
};

void Requantize(benchmark::State &state) {
    Granule g(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        g.decoder.Requantize(g.decoder.m_xr[0], &g.gi, 0);
        benchmark::DoNotOptimize(g.decoder.m_xr[0][0]);
    }
    // Items are spectral lines, so the reported rate is lines per second.
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(Requantize)->Arg(0)->Arg(2);

void ProcessStereo(benchmark::State &state) {
    Granule g(0);
    // Bit 1 of the extension selects mid/side and bit 0 intensity stereo: 2 runs mid/side alone, 3
    // both.
    g.decoder.m_header.mode_extension = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        g.decoder.ProcessStereo(&g.gi, &g.gi);
        benchmark::DoNotOptimize(g.decoder.m_stereoLines[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(ProcessStereo)->Arg(2)->Arg(3);

void HybridSynthesis(benchmark::State &state) {
    Granule g(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        // Each subband owns 18 consecutive floats; subband 5, for example, starts at offset 90 in
        // both buffers.
        for (int32_t sb = 0; sb < 32; ++sb)
            g.decoder.HybridSynthesis(g.decoder.m_pHybridIn + 18 * sb, g.decoder.m_pHybridOut + 18 * sb, sb, 0, &g.gi);
        benchmark::DoNotOptimize(g.decoder.m_pHybridOut[0]);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(HybridSynthesis)->Arg(0)->Arg(2);

// The whole-granule path of the decoder: alias reduction in place, IMDCT
// four subbands at a time into time-slot order; arg 1: active subbands.
void HybridSynthesisGranule(benchmark::State &state) {
    Granule g(static_cast<int32_t>(state.range(0)));
    // Done once, outside the timing: later iterations go on from the overlap the previous one
    // left, as successive granules do.
    g.decoder.ResetOverlap();
    const int32_t active = static_cast<int32_t>(state.range(1));
    float lines[576] = {}, slots[576];
    for (auto _ : state) {
        // Alias reduction overwrites its input, so the lines are copied afresh each time and the
        // copy is part of the measured time. With 22 active subbands it covers 396 lines.
        std::memcpy(lines, g.decoder.m_pHybridIn, 18 * active * sizeof(float));
        // The active count is taken from the lines before alias reduction changes them; synthesis
        // then uses the count that AntialiasLines returns.
        const int32_t subbands = g.decoder.AntialiasLines(lines, &g.gi, CLayer3Decoder::ActiveSubbands(lines));
        g.decoder.HybridSynthesisGranule(lines, slots, subbands, 0, &g.gi);
        benchmark::DoNotOptimize(slots[0]);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(HybridSynthesisGranule)->Args({0, 32})->Args({2, 32})->Args({0, 22});

// The long transform as the direct sum over the decoder's cosine table.
void DirectLongImdct(benchmark::State &state) {
    Granule g(0);
    float raw[36];
    g.decoder.InverseMdct(g.decoder.m_pHybridIn, raw, 0);
    for (auto _ : state) {
        // Each of the 36 outputs sums 18 products, so a granule costs 32 * 36 * 18 = 20736
        // multiplications before windowing. Nothing is overlapped or added: raw is overwritten by
        // the next subband.
        for (int32_t sb = 0; sb < 32; ++sb) {
            const float *in = g.decoder.m_pHybridIn + 18 * sb;
            for (int32_t i = 0; i < 36; ++i) {
                double sum = 0.0;
                for (int32_t k = 0; k < 18; ++k)
                    sum += static_cast<double>(in[k]) * kImdctLongCos[i][k];
                raw[i] = static_cast<float>(kImdctWindow[0][i] * sum);
            }
            benchmark::DoNotOptimize(raw[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(DirectLongImdct);

// A decoder whose frame body stops once every granule's lines are
// requantized.
class CFrontEnd : public WithFrameBuffers<CLayer3Decoder> {
public:
    explicit CFrontEnd(int32_t *pError) : WithFrameBuffers<CLayer3Decoder>(pError) {}

    // Leaves the output pointers alone, so no samples are written. The reads follow the bitstream:
    // the optional CRC word lies between the header and the side information.
    int32_t DecodeFrameBody(const uint8_t **, const uint8_t *, uint8_t **, uint8_t *) override {
        const FrameHeader &h = *m_pHeader;
        if (h.error_protection == 1) {
            int32_t crc = 0;
            ReadCrc(&crc);
        }
        if (h.ID == 1)
            ReadSideInfo();
        else
            ReadSideInfoLsf();
        // Main data may begin in earlier frames, so it can be unavailable, for instance at the
        // start of a cut stream. The body then ends early but still returns 1.
        if (!LocateMainData(GetMainDataLength()))
            return 1;
        for (int32_t gr = 0; gr < (h.ID == 1 ? 2 : 1); ++gr)
            for (int32_t ch = 0; ch < m_channels; ++ch) {
                // Taken before the scale factors are read, because part2_3_length counts their
                // bits together with the Huffman bits.
                const uint32_t part2Start = m_reservoir.m_bitCount;
                if (h.ID == 1)
                    ReadScaleFactors(gr, ch);
                else
                    ReadScaleFactorsLsf(gr, ch);
                // Needs the scale factors just read, and must precede the Huffman decoding, which
                // applies these scales while writing m_xr. The one scales buffer is refilled for
                // every granule and channel.
                RequantizeScales(&m_sideInfo.ch[ch].gr[gr], ch, &m_buffers.scales);
                DecodeHuffmanSpectrum(ch, gr, part2Start, false, m_xr[ch], &m_buffers.scales);
            }
        return 1;
    }
};

void FrontEnd(benchmark::State &state, const std::string &name) {
    std::ifstream in(std::string(MPEGAUDIO_BENCH_STREAMS_DIR) + "/" + name, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened also ends up here, as an empty vector.
    if (stream.empty()) {
        state.SkipWithError("stream missing: run bench/make_streams.sh <build>/bench-streams");
        return;
    }
    // Room for 1152 samples of two channels at 2 bytes each.
    std::vector<uint8_t> out(4608);
    // Adds up over all iterations, so it goes to SetItemsProcessed without being multiplied by the
    // iteration count.
    int64_t frames = 0;
    for (auto _ : state) {
        int32_t error = 0;
        // A new decoder for each pass keeps reservoir contents from the end of the stream out of
        // the next pass; its setup is timed too.
        CFrontEnd decoder(&error);
        decoder.Initialize();
        const uint8_t *read = stream.data();
        for (;;) {
            // Every frame gets the start of the same buffer, while read carries the position in
            // the stream from call to call.
            uint8_t *write = out.data();
            int32_t consumed = 0, produced = 0;
            if (decoder.DecodeFrame(&read, stream.data() + stream.size(), &consumed, &write, out.data() + out.size(),
                                    &produced) == 0)
                break;
            ++frames;
        }
        benchmark::DoNotOptimize(decoder.m_xr[0][0]);
    }
    // Items are frames: the reported rate's inverse is the time per frame.
    state.SetItemsProcessed(frames);
}
BENCHMARK_CAPTURE(FrontEnd, l3_128, "l3-128.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_320, "l3-320.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_mono_64, "l3-mono-64.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_lsf_64, "l3-lsf-64.mp3")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
