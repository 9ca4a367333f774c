// Polyphase synthesis filterbank with PCM conversion: 32 subband samples
// of one channel in, 32 rounded and saturated 16-bit samples out, or 32
// float samples at full scale 1.0 (the same sums, scaled exactly).
#pragma once

#include <cstdint>

extern const float kSynthesisWindow[512];
// Process-wide constants (synthesis_tables.cpp, generated): the DCT-32
// coefficients in inverse-Gray order (31 used) and in natural order per
// group, and 32768 D[i] twice.
extern const float kSynthesisCos[32];
extern const float kSynthesisCosNatural[32];
extern const float kSynthesisWindowTwice[1024];

// The matrixing of one call: 32 subband samples in, the new A and B slots out.
void Dct32MatrixingScalar(const float *samples, float *a, float *b);
#if defined(__SSE2__) || defined(__ARM_NEON)
void Dct32MatrixingSimd(const float *samples, float *a, float *b);
#endif
// The synthesis of consecutive calls of one channel with each level's
// kernels (core/synthesis_rows.h).
void SynthesizeRowsScalar(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                          int16_t *out);
void SynthesizeRowsFloatScalar(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                               float *out);
#if defined(__SSE2__) || defined(__ARM_NEON)
void SynthesizeRowsSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                        int16_t *out);
void SynthesizeRowsFloatSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                             float *out);
#endif
#if defined(MPEGAUDIO_HAVE_AVX2)
void SynthesizeRowsAvx2(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                        int16_t *out);
void SynthesizeRowsFloatAvx2(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                             float *out);
// The 4-lane steps in the AVX encoding; two calls at once, one per 128-bit
// half.
void Dct32MatrixingAvx2(const float *samples, float *a, float *b);
void Dct32MatrixingPairAvx2(const float *samples0, const float *samples1, float *a0, float *b0, float *a1, float *b1);
#endif

class CSynthesisFilter {
public:
    CSynthesisFilter() = default;
    ~CSynthesisFilter();
    CSynthesisFilter(const CSynthesisFilter &) = delete;
    CSynthesisFilter &operator=(const CSynthesisFilter &) = delete;

    // Allocates (once) and clears the history; 0 when out of memory.
    int32_t Prepare();
    // Returns the number of saturated samples.
    int32_t Synthesize(const float *samples, int32_t ch, int16_t *out);
    // Two consecutive calls of Synthesize for one channel, with the same
    // results, sharing the window loads of both; returns (and leaves in
    // m_clipCount) the saturations of both.
    int32_t SynthesizePair(const float *samples0, const float *samples1, int32_t ch, int16_t *out0, int16_t *out1);
    // The float forms (no saturation: they return 0).
    int32_t Synthesize(const float *samples, int32_t ch, float *out);
    int32_t SynthesizePair(const float *samples0, const float *samples1, int32_t ch, float *out0, float *out1);
    // rows consecutive calls (32 samples in and out each), as pairs and a
    // last single call: the samples of those calls, in one kernel call;
    // saturations are not counted.
    void SynthesizeRows(const float *samples, int32_t ch, int32_t rows, int16_t *out);
    void SynthesizeRows(const float *samples, int32_t ch, int32_t rows, float *out);
    void FastMatrixing(const float *samples, float *a, float *b);
    // The active level's transform, the portable one and, where the target
    // has 4-lane vectors, the vector one; all give the same values bit for bit.
    void FastMatrixingScalar(const float *samples, float *a, float *b);
    void FastMatrixingSimd(const float *samples, float *a, float *b);

    float *m_vCursor = nullptr;
    const float *m_windowCursor = nullptr;
    int32_t m_slotOffset[2] = {0, 0};
    int32_t m_half[2] = {0, 0};
    float *m_vStore = nullptr; // [2 channels][2 halves][512], 64-byte aligned in m_vBlock
    void *m_vBlock = nullptr;
    int32_t m_clipCount = 0;

private:
    template <class Out> int32_t SynthesizeAny(const float *samples, int32_t ch, Out *out);
    template <class Out>
    int32_t SynthesizePairAny(const float *samples0, const float *samples1, int32_t ch, Out *out0, Out *out1);
};

// PCM conversion of one window sum already scaled by 32768: round half away
// from zero, saturate; counts saturations in *clipCount.
inline int16_t ConvertSample(float v, int32_t *clipCount) {
    // Comparisons first: a NaN or huge value is never converted to an integer.
    if (v > 0.0f) {
        if (!(v < 32767.5f)) {
            ++*clipCount;
            return 32767;
        }
        return static_cast<int16_t>(static_cast<int32_t>(v + 0.5f));
    }
    if (!(v > -32768.5f)) {
        ++*clipCount;
        return -32768;
    }
    return static_cast<int16_t>(static_cast<int32_t>(v - 0.5f));
}
