// The processor's vector level, found once, and the signal kernels of each
// level. Every stage with more than one path takes its function from the
// table of the active level, so all paths are chosen in this one place.
// Every level gives the same PCM bit for bit.
#pragma once

#include <cstdint>

enum class SimdLevel : int32_t {
    kScalar = 0,
    kVector4 = 1, // SSE2 on x86, NEON on arm64
    kAvx2 = 2,
};

struct SignalKernels {
    SimdLevel level;
    // Synthesis windowing and PCM conversion (core/synthesis_window_sum.h).
    int32_t (*window)(const float *v, const float *window, int16_t *out);
    int32_t (*windowPair)(const float *v0, const float *v1, const float *window0, const float *window1,
                          int16_t *out0, int16_t *out1);
    // The same at full scale 1.0, as floats (the float and 32-bit outputs).
    int32_t (*windowFloat)(const float *v, const float *window, float *out);
    int32_t (*windowPairFloat)(const float *v0, const float *v1, const float *window0, const float *window1,
                               float *out0, float *out1);
    // Matrixing (DCT-32) of one call, and of two consecutive ones.
    void (*matrixing)(const float *samples, float *a, float *b);
    void (*matrixingPair)(const float *samples0, const float *samples1, float *a0, float *b0, float *a1, float *b1);
    // Both, then windowing, for `rows` consecutive calls of one channel
    // (core/synthesis_rows.h): its history (2 x 512 floats) and state.
    // Saturations are not counted here: the decoder does not use them.
    void (*synthesizeRows)(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                           int16_t *out);
    void (*synthesizeRowsFloat)(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                                float *out);
    // Sample pairs for the host's buffer (core/pcm_interleave.h).
    void (*interleave)(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
    void (*interleaveFloat)(const float *left, const float *right, int32_t pairs, uint8_t *out);
    void (*interleaveInt32)(const float *left, const float *right, int32_t pairs, uint8_t *out);
    // Layer III alias reduction and hybrid filter (layer3/hybrid_filter.h).
    void (*antialias)(float *lines, int32_t boundaries, const float *cs, const float *ca);
    void (*hybrid)(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                   int32_t blockType, bool mixed);
    // Layer I requantization's last product (layer12/layer12_scale.h; Layer
    // II's takes its own kernel, ScaleDigitsFor).
    void (*scaleCodes)(float *out, const int32_t *codes, const double *factors, int32_t rows);
};

// The highest level this build and processor (with its OS) run.
SimdLevel DetectedSimdLevel();
// The detected level, lowered by MPEGAUDIO_SIMD_LEVEL (scalar, sse2, neon,
// avx2) when set; read and chosen once per process.
SimdLevel ActiveSimdLevel();
// "scalar", "sse2"/"neon", "avx2".
const char *SimdLevelName(SimdLevel level);
// A name as above; `fallback` for anything else.
SimdLevel ParseSimdLevel(const char *name, SimdLevel fallback);
// The kernels of a level, clamped to the detected one (for tests).
const SignalKernels &KernelsFor(SimdLevel level);
// The kernels of the active level. With one level built (the WebAssembly
// module) a constant: no check that it was chosen on each call, and with
// SSE2 the table is seen here, so that calls through it are direct calls.
#if defined(MPEGAUDIO_ONE_LEVEL) && defined(__SSE2__)
int32_t SynthesisWindowSimd(const float *v, const float *window, int16_t *out);
int32_t SynthesisWindowPairSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                int16_t *out0, int16_t *out1);
int32_t SynthesisWindowFloatSimd(const float *v, const float *window, float *out);
int32_t SynthesisWindowPairFloatSimd(const float *v0, const float *v1, const float *window0, const float *window1,
                                     float *out0, float *out1);
void Dct32MatrixingSimd(const float *samples, float *a, float *b);
void SynthesizeRowsSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                        int16_t *out);
void SynthesizeRowsFloatSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                             float *out);
void InterleavePairsSimd(const int16_t *left, const int16_t *right, int32_t pairs, uint8_t *out);
void InterleaveFloatPairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out);
void InterleaveInt32PairsSimd(const float *left, const float *right, int32_t pairs, uint8_t *out);
void AntialiasSimd(float *lines, int32_t boundaries, const float *cs, const float *ca);
void HybridGranuleSimd(const float *lines, float *overlap, float *slots, int32_t groups, int32_t overlapGroups,
                       int32_t blockType, bool mixed);
void ScaleCodesPortable(float *out, const int32_t *codes, const double *factors, int32_t rows);
inline void MatrixingPairOneLevel(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
    Dct32MatrixingSimd(s0, a0, b0);
    Dct32MatrixingSimd(s1, a1, b1);
}
inline constexpr SignalKernels kActiveKernels = {SimdLevel::kVector4,       SynthesisWindowSimd,
                                                 SynthesisWindowPairSimd,    SynthesisWindowFloatSimd,
                                                 SynthesisWindowPairFloatSimd, Dct32MatrixingSimd,
                                                 MatrixingPairOneLevel,      SynthesizeRowsSimd,
                                                 SynthesizeRowsFloatSimd,    InterleavePairsSimd,
                                                 InterleaveFloatPairsSimd,   InterleaveInt32PairsSimd,
                                                 AntialiasSimd,              HybridGranuleSimd,
                                                 ScaleCodesPortable};
inline const SignalKernels &Kernels() { return kActiveKernels; }
#elif defined(MPEGAUDIO_ONE_LEVEL)
extern const SignalKernels &kActiveKernels;
inline const SignalKernels &Kernels() { return kActiveKernels; }
#else
const SignalKernels &Kernels();
#endif
