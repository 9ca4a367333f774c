#include "layer12/layer12_scale.h"

namespace {

// With the pointers declared unaliased compilers vectorise these loops at
// the build's own level.
void CodesRow(float *__restrict out, const int32_t *__restrict codes, const double *__restrict factors) {
    for (int32_t sb = 0; sb < 32; ++sb)
        out[sb] = static_cast<float>(factors[sb] * codes[sb]);
}

void ValuesRow(float *__restrict out, const int32_t *__restrict values, const float *__restrict factors) {
    for (int32_t sb = 0; sb < 32; ++sb)
        out[sb] = static_cast<float>(values[sb]) * factors[sb];
}

} // namespace

void ScaleCodesPortable(float *out, const int32_t *codes, const double *factors, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r)
        CodesRow(out + 32 * r, codes + 32 * r, factors);
}

void ScaleValuesPortable(float *out, const int32_t *values, const float *factors, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r)
        ValuesRow(out + 32 * r, values + 32 * r, factors);
}

void ScaleDigitsPortable(float *out, const uint16_t *codes, const int32_t *offsets, const float *factors) {
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t sb = 0; sb < 32; ++sb)
            out[32 * r + sb] = static_cast<float>(2 * codes[4 * DigitSlot(sb) + r] - offsets[sb]) * factors[sb];
}

ScaleDigitsFunction ScaleDigitsFor(SimdLevel level) {
#if defined(MPEGAUDIO_HAVE_AVX2)
    if (KernelsFor(level).level == SimdLevel::kAvx2)
        return ScaleDigitsAvx2;
#else
    (void)level;
#endif
    return ScaleDigitsPortable;
}

ScaleDigitsFunction ActiveScaleDigits() { return ScaleDigitsFor(Kernels().level); }
