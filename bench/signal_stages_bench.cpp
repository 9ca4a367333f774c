// The signal stages of one stereo Layer III frame (1152 samples per channel)
// at every vector level the processor runs: a line per stage with its time,
// its arithmetic (multiplies and adds the algorithm needs, not the
// instructions) and the time the core's peak would take for it at that
// width, so the distance to the machine's limit shows.
// Peak: MPEGAUDIO_BENCH_GHZ (default 2.6) times MPEGAUDIO_BENCH_FP_PIPES
// (default 4: two multiply and two add pipes, no fused multiply-add used)
// times the lanes of the level.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "core/synthesis_filter.h"

namespace {

// Per call, from the algorithms.
const double kWindowFlops = 32 * 16 * 2 + 32;   // 16 products and sums per sample, then the rounding add
const double kDct32Flops = 80 + 209;            // Lee's factorisation: 80 multiplies, 209 additions
const double kImdctLongFlops = 148 + 134;       // per subband: pre/post rotations, 3 x 3 DFT, window, overlap add
const double kAntialiasFlops = 31 * 8 * 6;      // per granule and channel: 8 butterflies of 4 products, 2 sums
const int kCallsPerFrame = 72;                  // synthesis calls: 2 channels x 36
const int kGranulesPerFrame = 4;                // 2 granules x 2 channels

double EnvOr(const char *name, double fallback) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atof(v) : fallback;
}

int Lanes(SimdLevel level) { return level == SimdLevel::kAvx2 ? 8 : level == SimdLevel::kVector4 ? 4 : 1; }

// Nanoseconds per frame: minimum over runs of `frames` frames.
template <class F> double NsPerFrame(F frame) {
    const int frames = 400;
    double best = 1e30;
    for (int run = 0; run < 15; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            frame();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ns / frames);
    }
    return best;
}

volatile int32_t g_sink;

void Line(const char *stage, SimdLevel level, double ns, double flops, double peakGflops) {
    const double peakNs = flops / peakGflops;
    if (flops > 0)
        std::printf("%-22s %-7s %9.0f ns/frame %8.0f mul+add/frame %7.0f ns at peak  %5.1f%% of peak\n", stage,
                    SimdLevelName(level), ns, flops, peakNs, 100.0 * peakNs / ns);
    else
        std::printf("%-22s %-7s %9.0f ns/frame  (moves only)\n", stage, SimdLevelName(level), ns);
}

} // namespace

int main() {
    const double ghz = EnvOr("MPEGAUDIO_BENCH_GHZ", 2.6), pipes = EnvOr("MPEGAUDIO_BENCH_FP_PIPES", 4);
    std::printf("peak per level: %.2f GHz x %.0f FP pipes x lanes (1, 4, 8); the scalar level's portable code\n"
                "may be vectorised by the compiler, so it can pass its 1-lane peak\n",
                ghz, pipes);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.05f, 0.05f);
    alignas(32) static float v[2][512], samples[72][32], a[2][32], b[2][32];
    alignas(32) static float lines[576], linesCopy[576], overlap[1152], slots[576];
    alignas(32) static int16_t pcm[2][1152];
    alignas(64) static float history[2][1024];
    int32_t slotOffset[2] = {0, 0}, half[2] = {0, 0};
    static uint8_t out[4 * 1152];
    for (auto &row : v)
        for (float &x : row)
            x = d(rng);
    for (auto &row : samples)
        for (float &x : row)
            x = d(rng);
    for (float &x : lines)
        x = d(rng) * 1000.0f;
    for (auto &ch : pcm)
        for (int16_t &s : ch)
            s = static_cast<int16_t>(rng());
    const float cs[8] = {0.857f, 0.882f, 0.950f, 0.983f, 0.996f, 0.999f, 0.9999f, 0.99999f};
    const float ca[8] = {-0.514f, -0.472f, -0.313f, -0.182f, -0.095f, -0.041f, -0.014f, -0.004f};
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kVector4, SimdLevel::kAvx2}) {
        if (level > DetectedSimdLevel())
            continue;
        const SignalKernels &k = KernelsFor(level);
        const double peak = ghz * pipes * Lanes(level); // flops per ns
        const double window = NsPerFrame([&] {
            int32_t clips = 0;
            for (int c = 0; c < kCallsPerFrame; c += 2) {
                const int off = 32 * (c % 16);
                clips += k.windowPair(v[0], v[1], kSynthesisWindowTwice + 512 - off,
                                      kSynthesisWindowTwice + 512 - (off + 480) % 512, pcm[0], pcm[1]);
            }
            g_sink = clips;
        });
        Line("window+pcm (pairs)", level, window, kCallsPerFrame * kWindowFlops, peak);
        const double matrixing = NsPerFrame([&] {
            for (int c = 0; c < kCallsPerFrame; c += 2)
                k.matrixingPair(samples[c], samples[c + 1], a[0], b[0], a[1], b[1]);
            g_sink = static_cast<int32_t>(a[1][3]);
        });
        Line("matrixing (DCT-32)", level, matrixing, kCallsPerFrame * kDct32Flops, peak);
        // Both as the decoder runs them: a granule's 18 calls of each channel
        // at once, the windowing reading the rows the transform just wrote.
        const double synthesis = NsPerFrame([&] {
            for (int g = 0; g < kGranulesPerFrame; ++g)
                k.synthesizeRows(history[g & 1], &slotOffset[g & 1], &half[g & 1], samples[18 * g], 18,
                                 pcm[g & 1] + 576 * (g >> 1));
            g_sink = pcm[1][5];
        });
        Line("synthesis (rows of 18)", level, synthesis, kCallsPerFrame * (kWindowFlops + kDct32Flops), peak);
        const double hybrid = NsPerFrame([&] {
            for (int g = 0; g < kGranulesPerFrame; ++g) {
                std::copy(lines, lines + 576, linesCopy);
                k.antialias(linesCopy, 31, cs, ca);
                k.hybrid(linesCopy, overlap + 576 * (g & 1), slots, 8, 8, 0, false);
            }
            g_sink = static_cast<int32_t>(slots[5]);
        });
        Line("antialias+IMDCT long", level, hybrid,
             kGranulesPerFrame * (kAntialiasFlops + 32 * kImdctLongFlops), peak);
        const double interleave = NsPerFrame([&] {
            k.interleave(pcm[0], pcm[1], 1152, out);
            g_sink = out[7];
        });
        Line("interleave", level, interleave, 0, peak);
    }
    return 0;
}
