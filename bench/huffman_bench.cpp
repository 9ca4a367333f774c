// Huffman decoding of one granule and channel; the main-data front end of
// whole streams (reservoir, scale factors, Huffman decoding and
// requantization of every granule, without the later stages); and
// requantization alone on the granules of a stream.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "layer3/layer3_decoder.h"

namespace {

void DecodeSpectrum(benchmark::State &state) {
    int32_t error = 0;
    WithFrameBuffers<CLayer3Decoder> decoder(&error);
    decoder.m_header.ID = 1;
    decoder.m_header.sampling_frequency = 0;
    decoder.m_reservoir.Clear();
    std::mt19937 rng(5);
    for (uint8_t &slot : decoder.m_reservoir.m_buffer)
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

// A decoder whose frame body stops after requantization (or after the
// Huffman decoding), so that the frame pipeline times only the front end.
class CFrontEnd : public WithFrameBuffers<CLayer3Decoder> {
public:
    CFrontEnd(int32_t *pError, bool requantize, bool plain = false)
        : WithFrameBuffers<CLayer3Decoder>(pError), m_requantize(requantize), m_plain(plain) {}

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
        if (!LocateMainData(GetMainDataLength()))
            return 1;
        const int32_t granules = h.ID == 1 ? 2 : 1;
        for (int32_t gr = 0; gr < granules; ++gr) {
            for (int32_t ch = 0; ch < m_channels; ++ch) {
                const uint32_t part2Start = m_reservoir.m_bitCount;
                if (h.ID == 1)
                    ReadScaleFactors(gr, ch);
                else
                    ReadScaleFactorsLsf(gr, ch);
                DecodeHuffmanSpectrum(ch, gr, part2Start, m_plain);
                Decoded(gr, ch);
                if (m_requantize)
                    Requantize(m_xr[ch], &m_sideInfo.ch[ch].gr[gr], ch);
            }
        }
        return 1;
    }

    virtual void Decoded(int32_t, int32_t) {}

    bool m_requantize;
    bool m_plain;
};

std::vector<uint8_t> ReadStream(const std::string &name) {
    std::ifstream in(std::string(MPEGAUDIO_BENCH_STREAMS_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes frames of stream until the decoder stops or more returns false;
// returns the frames decoded.
template <typename More> int64_t DecodeFrames(CFrontEnd &decoder, const std::vector<uint8_t> &stream, More more) {
    std::vector<uint8_t> out(4608);
    const uint8_t *read = stream.data();
    const uint8_t *end = stream.data() + stream.size();
    int64_t frames = 0;
    while (more()) {
        uint8_t *write = out.data();
        int32_t consumed = 0;
        int32_t produced = 0;
        if (decoder.DecodeFrame(&read, end, &consumed, &write, out.data() + out.size(), &produced) == 0)
            break;
        ++frames;
    }
    return frames;
}

void FrontEnd(benchmark::State &state, const std::string &name, bool requantize, bool plain = false) {
    const std::vector<uint8_t> stream = ReadStream(name);
    if (stream.empty()) {
        state.SkipWithError("stream missing: run bench/make_streams.sh <build>/bench-streams");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        int32_t error = 0;
        CFrontEnd decoder(&error, requantize, plain);
        decoder.Initialize();
        frames += DecodeFrames(decoder, stream, [] { return true; });
        benchmark::DoNotOptimize(decoder.m_xr[0][0]);
    }
    // Items are frames: the reported rate's inverse is the time per frame.
    state.SetItemsProcessed(frames);
}
// _plain: one 8-bit lookup per code word, without the wide lookups.
BENCHMARK_CAPTURE(FrontEnd, l3_128_huffman_plain, "l3-128.mp3", false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_128_huffman, "l3-128.mp3", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_320_huffman_plain, "l3-320.mp3", false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_128, "l3-128.mp3", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_320_huffman, "l3-320.mp3", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_320, "l3-320.mp3", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_transient_128, "l3-transient-128.mp3", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontEnd, l3_lsf_64, "l3-lsf-64.mp3", true)->Unit(benchmark::kMillisecond);

// The Huffman output of a granule and channel, with what requantization
// reads besides.
struct CapturedGranule {
    FrameHeader header;
    GranuleInfo gi;
    ScaleFactors sf;
    int32_t lines[576];
};

class CCapture : public CFrontEnd {
public:
    explicit CCapture(int32_t *pError) : CFrontEnd(pError, false) {}

    void Decoded(int32_t gr, int32_t ch) override {
        m_granules.emplace_back();
        CapturedGranule &c = m_granules.back();
        c.header = *m_pHeader;
        c.gi = m_sideInfo.ch[ch].gr[gr];
        c.sf = m_scalefac[ch];
        std::memcpy(c.lines, m_huffLines, sizeof(c.lines));
    }

    std::vector<CapturedGranule> m_granules;
};

// Requantization of the first 4000 granules and channels of a stream,
// each copied into the decoder first (the copy alone: requantize false).
void RequantizeStream(benchmark::State &state, const std::string &name, bool requantize) {
    const std::vector<uint8_t> stream = ReadStream(name);
    if (stream.empty()) {
        state.SkipWithError("stream missing: run bench/make_streams.sh <build>/bench-streams");
        return;
    }
    int32_t error = 0;
    CCapture capture(&error);
    capture.Initialize();
    DecodeFrames(capture, stream, [&] { return capture.m_granules.size() < 4000; });
    WithFrameBuffers<CLayer3Decoder> decoder(&error);
    for (auto _ : state) {
        for (const CapturedGranule &c : capture.m_granules) {
            decoder.m_header = c.header;
            decoder.m_scalefac[0] = c.sf;
            std::memcpy(decoder.m_huffLines, c.lines, sizeof(c.lines));
            if (requantize)
                decoder.Requantize(decoder.m_xr[0], &c.gi, 0);
            benchmark::DoNotOptimize(decoder.m_xr[0][0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(capture.m_granules.size()));
}
BENCHMARK_CAPTURE(RequantizeStream, l3_128, "l3-128.mp3", true);
BENCHMARK_CAPTURE(RequantizeStream, l3_128_copy_only, "l3-128.mp3", false);
BENCHMARK_CAPTURE(RequantizeStream, l3_320, "l3-320.mp3", true);
BENCHMARK_CAPTURE(RequantizeStream, l3_transient_128, "l3-transient-128.mp3", true);

} // namespace

BENCHMARK_MAIN();
