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
