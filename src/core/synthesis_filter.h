// Polyphase synthesis filterbank with PCM conversion: 32 subband samples
// of one channel in, 32 rounded and saturated 16-bit samples out.
#pragma once

#include <cstdint>

extern const float kSynthesisWindow[512];

class CSynthesisFilter {
public:
    CSynthesisFilter() = default;
    ~CSynthesisFilter();
    CSynthesisFilter(const CSynthesisFilter &) = delete;
    CSynthesisFilter &operator=(const CSynthesisFilter &) = delete;

    // Builds the tables (once) and clears the history; 0 when out of memory.
    int32_t Prepare();
    // Returns the number of saturated samples.
    int32_t Synthesize(const float *samples, int32_t ch, int16_t *out);
    // Two consecutive calls of Synthesize for one channel, with the same
    // results, sharing the window loads of both; returns (and leaves in
    // m_clipCount) the saturations of both.
    int32_t SynthesizePair(const float *samples0, const float *samples1, int32_t ch, int16_t *out0, int16_t *out1);
    void FastMatrixing(const float *samples, float *a, float *b);
    // The portable transform and, where the target has 4-lane vectors, the
    // vector one; they give the same values bit for bit.
    void FastMatrixingScalar(const float *samples, float *a, float *b);
    void FastMatrixingSimd(const float *samples, float *a, float *b);

    float *m_vCursor = nullptr;
    float *m_windowCursor = nullptr;
    float m_scratch[64] = {};
    int32_t m_slotOffset[2] = {0, 0};
    int32_t m_half[2] = {0, 0};
    float *m_cosTable = nullptr;     // 32 floats, 31 used
    float *m_vStore = nullptr;       // [2 channels][2 halves][512]
    float *m_windowTable = nullptr;  // 1024 floats: 32768 * D[i], twice
    int32_t m_clipCount = 0;
    // m_cosTable with each group in natural order, for the vector transform.
    float m_cosNatural[32] = {};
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
