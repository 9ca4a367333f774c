// Layer I and II stages on the frames of real streams, synthesis left out:
// the frame's allocation and scale factors followed by its twelve sample
// groups, and the interleaving of the staging buffer into the output.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "layer12/layer1_decoder.h"
#include "layer12/layer2_decoder.h"
#include "stream/frame_header.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Up to maxFrames frames of a stream, found by their sync words and lengths.
struct Frames {
    std::vector<uint8_t> bytes;
    // Offsets into bytes of each frame's header; the whole frame is known to lie within bytes.
    std::vector<size_t> starts;
};

// Walks the stream once, outside any timing. It searches for a sync word, works out the frame's
// length from its header and jumps over the frame to search again, so sync patterns inside a
// frame's data are not taken for headers.
Frames LoadFrames(const std::string &path, size_t maxFrames) {
    Frames f;
    f.bytes = ReadFile(path);
    size_t pos = 0;
    while (f.starts.size() < maxFrames && pos + 4 <= f.bytes.size()) {
        const uint8_t *p = f.bytes.data() + pos;
        CBitReader r;
        r.Attach(&p, f.bytes.data() + f.bytes.size());
        if (r.FindSync(0xFFF, 12) == 0)
            break;
        FrameHeader h = {};
        r.ParseHeader(&h);
        // Moves pos from where the search began to the header's first byte. With the sync word
        // right at p, m_byteIndex is 3 after the four header bytes and pos stays put; skipped
        // bytes before the sync word add their number.
        pos += static_cast<size_t>(r.m_byteIndex - 4 + 1);
        // These headers give no usable length: sampling_frequency 3 is reserved, bitrate_index 0
        // means free format and 15 is forbidden. The search resumes one byte further on, or it
        // would find the same sync word forever.
        if (h.layer > 3 || h.sampling_frequency == 3 || h.bitrate_index == 0 || h.bitrate_index == 15) {
            pos += 1;
            continue;
        }
        const int32_t n = FrameLengthBytes(h.ID, h.layer, h.bitrate_index, h.sampling_frequency, h.padding_bit,
                                           LayerSamplesPerFrame(h.ID, h.layer), LayerBitsPerSlot(h.layer));
        // A last frame cut short by the end of the file is left out, so the benchmarks can decode
        // every recorded frame in full.
        if (pos + static_cast<size_t>(n) > f.bytes.size())
            break;
        f.starts.push_back(pos);
        pos += static_cast<size_t>(n);
    }
    return f;
}

// The benchmark streams come first and the compliance vectors second. A name found in neither
// yields a path that does not open, hence no frames and a skipped benchmark.
std::string StreamPath(const char *name) {
    const std::string bench = std::string(MPEGAUDIO_BENCH_STREAMS_DIR) + "/" + name;
    std::ifstream probe(bench);
    return probe ? bench : std::string(MPEGAUDIO_VECTORS_DIR) + "/" + name;
}

// Decodes each frame's body into the subband buffer without synthesis and
// output, a granule at a time, or in the frame pipeline's groups (as
// DecodeFrameBody calls ReadGroup); or only its allocation section.
enum class Samples { kNone, kGranules, kGroups };

template <class Decoder> void FrameBodies(benchmark::State &state, const char *name, Samples samples) {
    const Frames f = LoadFrames(StreamPath(name), 400);
    if (f.starts.empty()) {
        state.SkipWithError("no frames (run bench/make_streams.sh)");
        return;
    }
    int32_t error = 0;
    // Outside a frame's decode the subband buffer is the decoder's own.
    auto d = std::make_unique<WithFrameBuffers<Decoder>>(&error);
    if (d->Initialize() == 0) {
        state.SkipWithError("no memory");
        return;
    }
    const uint8_t *end = f.bytes.data() + f.bytes.size();
    // Granules (of three rows) per group.
    const int32_t rows = d->GetGroupSize() / 3 > 0 ? d->GetGroupSize() / 3 : 1;
    for (auto _ : state) {
        for (size_t start : f.starts) {
            const uint8_t *p = f.bytes.data() + start;
            d->FrameStart(&p, end);
            d->m_reader.ParseHeader(d->m_pHeader);
            const FrameHeader &h = *d->m_pHeader;
            d->m_channels = h.mode == 3 ? 1 : 2;
            d->m_sbLimit = d->GetSbLimit();
            d->m_jsBound = h.mode == 1 ? d->GetJointStereoBound(h.layer, h.mode_extension) : d->m_sbLimit;
            int32_t crc = 0;
            if (h.error_protection == 1)
                d->ReadCrc(&crc);
            d->ReadAllocation();
            benchmark::DoNotOptimize(d->m_allocation[0][0]);
            for (int32_t i = 0; samples == Samples::kGranules && i < 12; ++i) {
                d->ReadSamples(i / 4);
                benchmark::DoNotOptimize(d->m_subbandBuffer[0]);
            }
            for (int32_t i = 0; samples == Samples::kGroups && i < 12; i += rows) {
                d->ReadGroup(i / 4);
                benchmark::DoNotOptimize(d->m_subbandBuffer[0]);
            }
        }
    }
    state.counters["us_per_frame"] = benchmark::Counter(
        double(f.starts.size()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Layer2Bodies(benchmark::State &state, const char *name) {
    FrameBodies<CLayer2Decoder>(state, name, Samples::kGranules);
}
void Layer2Groups(benchmark::State &state, const char *name) { FrameBodies<CLayer2Decoder>(state, name, Samples::kGroups); }
void Layer2Allocation(benchmark::State &state, const char *name) {
    FrameBodies<CLayer2Decoder>(state, name, Samples::kNone);
}
void Layer1Bodies(benchmark::State &state, const char *name) {
    FrameBodies<CLayer1Decoder>(state, name, Samples::kGranules);
}
void Layer1Allocation(benchmark::State &state, const char *name) {
    FrameBodies<CLayer1Decoder>(state, name, Samples::kNone);
}

BENCHMARK_CAPTURE(Layer2Bodies, l2_192, "l2-192.mp2");
BENCHMARK_CAPTURE(Layer2Bodies, l2_mono_96, "l2-mono-96.mp2");
BENCHMARK_CAPTURE(Layer2Bodies, l2_lsf_96, "l2-lsf-96.mp2");
BENCHMARK_CAPTURE(Layer2Bodies, l2_fl16, "l2-fl16.bit");
BENCHMARK_CAPTURE(Layer2Groups, l2_192, "l2-192.mp2");
BENCHMARK_CAPTURE(Layer2Groups, l2_mono_96, "l2-mono-96.mp2");
BENCHMARK_CAPTURE(Layer2Groups, l2_lsf_96, "l2-lsf-96.mp2");
BENCHMARK_CAPTURE(Layer2Allocation, l2_192, "l2-192.mp2");
BENCHMARK_CAPTURE(Layer2Allocation, l2_lsf_96, "l2-lsf-96.mp2");
BENCHMARK_CAPTURE(Layer1Bodies, l1_384, "l1-384.mp1");
BENCHMARK_CAPTURE(Layer1Allocation, l1_384, "l1-384.mp1");

// One group of rows of sample pairs into the host's buffer.
void Interleave(benchmark::State &state) {
    int32_t error = 0;
    WithFrameBuffers<CLayer2Decoder> d(&error);
    if (d.Initialize() == 0) {
        state.SkipWithError("no memory");
        return;
    }
    d.m_channels = static_cast<int32_t>(state.range(0));
    // Fills 18 rows of 32 sample pairs, 1152 values. From i = 886 the product, 32782, exceeds 16
    // bits and wraps to -32754, so both signs occur.
    for (int32_t i = 0; i < 1152; ++i)
        d.m_pcmBuffer[i] = static_cast<int16_t>(i * 37);
    const int32_t rows = static_cast<int32_t>(state.range(1));
    const size_t offset = static_cast<size_t>(state.range(2)); // hosts may hand any address
    // 18 rows of 32 pairs at 4 bytes are 2304 bytes; the 4 extra leave room for the offset.
    std::vector<uint8_t> out(4 * 32 * 18 + 4);
    for (auto _ : state) {
        // Each iteration starts from the same output count.
        d.m_outputCount = 0;
        d.Interleave(out.data() + offset, rows, 4 * 32 * 18);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 32 * rows);
}
// channels, rows, offset of the output from an aligned address
BENCHMARK(Interleave)->Args({2, 3, 0})->Args({2, 3, 1})->Args({1, 3, 0})->Args({2, 1, 0})->Args({2, 18, 0});

} // namespace

BENCHMARK_MAIN();
