// Consecutive synthesis calls of one channel in one loop, with the steps of
// CSynthesisFilter::SynthesizePair and Synthesize (same history, same
// order): the level's kernels are called directly, not through the table
// once per call. K supplies them as static members:
//   Matrixing(samples, a, b), MatrixingPair(s0, s1, a0, b0, a1, b1),
//   Window(v, window, out), WindowPair(v0, v1, window0, window1, out0, out1)
// (Window and WindowPair for 16-bit and float output), and CopyRow(to, from)
// for 32 floats, in the pieces the windowing loads. Everything here
// depends on K, so each level's unit makes its own copy, built for it.
#pragma once

#include <cstdint>

#include "core/synthesis_filter.h"

// history: the channel's two halves (2 x 512 floats); *slotOffset and *half
// are the channel's state, updated. Saturations are not counted (a level's
// windowing may skip the count).
template <class K, class Out>
void SynthesizeRowsWith(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows, Out *out) {
    int32_t off = *slotOffset;
    int32_t t = *half;
    int32_t j = 0;
    for (; j + 1 < rows; j += 2) {
        float *hc = history + t * 512;
        float *ho = history + (1 - t) * 512;
        const int32_t off1 = off >= 32 ? off - 32 : off + 480;
        // The second call's B goes where the first call still reads its
        // oldest slot: it is stored after the windowing.
        alignas(32) float pendingB[32];
        K::MatrixingPair(in + 32 * j, in + 32 * (j + 1), hc + off, ho + off, ho + off1, pendingB);
        K::WindowPair(hc, ho, kSynthesisWindowTwice + 512 - off, kSynthesisWindowTwice + 512 - off1, out + 32 * j,
                      out + 32 * (j + 1));
        K::CopyRow(hc + off1, pendingB);
        off = off1 >= 32 ? off1 - 32 : off1 + 480;
    }
    if (j < rows) {
        float *hc = history + t * 512;
        float *ho = history + (1 - t) * 512;
        K::Matrixing(in + 32 * j, hc + off, ho + off);
        K::Window(hc, kSynthesisWindowTwice + 512 - off, out + 32 * j);
        off = off >= 32 ? off - 32 : off + 480;
        t = 1 - t;
    }
    *slotOffset = off;
    *half = t;
}
