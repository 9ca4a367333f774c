/*
 * Computes the scaled 4/3 power in double, rounding to float last.
 */
#include "layer3/requantize_lines.h"

#include <cmath>

float ScaleLarge(uint32_t magnitude, double v) {
    return static_cast<float>(std::pow(static_cast<double>(magnitude), 4.0 / 3.0) * v);
}
