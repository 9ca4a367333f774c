/*
 * Polyphase synthesis for up to two channels: a matrixing step turns 32 subband samples into two
 * 32-float slots, A and B, stored in a circular history, and a windowing step sums 16 rows of 32
 * products over that history into 32 output samples. Single and paired calls reach both steps
 * through the table returned by Kernels(), while the row functions hand a struct of kernels to
 * SynthesizeRowsWith. These paths share each channel's history, slot offset and half, so calls for
 * one channel must come in stream order, after Prepare has returned 1.
 */
#include "core/synthesis_filter.h"

#include <cstring>

#include "api/memory.h"
#include "core/cpu_features.h"
#include "core/simd4.h"
#include "core/synthesis_rows.h"
#include "core/synthesis_window_sum.h"

CSynthesisFilter::~CSynthesisFilter() {
    // The block as allocated is freed, not m_vStore, which may point up to 63 bytes into it.
    if (m_vBlock != nullptr)
        FreeMemory(m_vBlock);
}

// Can be called again to restart the stream: an existing block is kept, and only the positions and
// the history are reset. After a failed allocation m_vBlock is still null, so a later call tries
// again.
int32_t CSynthesisFilter::Prepare() {
    m_slotOffset[0] = m_slotOffset[1] = 0;
    m_half[0] = m_half[1] = 0;
    try {
        // Cache-line aligned, so that no 8-lane load of the history splits a line.
        if (m_vBlock == nullptr) {
            // 2048 floats take 8192 bytes; the 64 extra leave room to round the start up. A start
            // ending in 0x10 moves 48 bytes forward, and one already aligned stays put.
            m_vBlock = AllocateMemory(2 * 2 * 512 * sizeof(float) + 64);
            const uintptr_t start = reinterpret_cast<uintptr_t>(m_vBlock);
            m_vStore = reinterpret_cast<float *>((start + 63) & ~static_cast<uintptr_t>(63));
        }
    } catch (CMemEx *) {
        return 0;
    }
    std::memset(m_vStore, 0, 2 * 2 * 512 * sizeof(float));
    return 1;
}

void CSynthesisFilter::FastMatrixing(const float *samples, float *a, float *b) {
    Kernels().matrixing(samples, a, b);
}

// Bypasses the kernel table, so the portable transform can be run whatever level is active.
void CSynthesisFilter::FastMatrixingScalar(const float *samples, float *a, float *b) {
    Dct32MatrixingScalar(samples, a, b);
}

#if defined(MPEGAUDIO_HAVE_SIMD4)
void CSynthesisFilter::FastMatrixingSimd(const float *samples, float *a, float *b) {
    Dct32MatrixingSimd(samples, a, b);
}
#endif

void Dct32MatrixingScalar(const float *samples, float *a, float *b) {
    // The included transform reads its input and coefficients under these two names and leaves its
    // results in X0 to X31.
    const float *in = samples;
    const float *cosTable = kSynthesisCos;
#include "core/dct32.inc"
    const float X[32] = {X0,  X1,  X2,  X3,  X4,  X5,  X6,  X7,  X8,  X9,  X10, X11, X12, X13, X14, X15,
                         X16, X17, X18, X19, X20, X21, X22, X23, X24, X25, X26, X27, X28, X29, X30, X31};
    // Only 32 values are computed; the 64 of A and B follow by symmetry. A rises through
    // X[16..31], has a zero in the middle, then falls negated: a[17] = -X[31], a[31] = -X[17].
    for (int i = 0; i < 16; ++i)
        a[i] = X[16 + i];
    a[16] = 0.0f;
    for (int i = 17; i < 32; ++i)
        a[i] = -X[48 - i];
    // B is negated throughout: it falls from X[16] to X[0] at b[16], then rises again, so b[15]
    // and b[17] are both -X[1].
    b[0] = -X[16];
    for (int i = 1; i < 16; ++i)
        b[i] = -X[16 - i];
    b[16] = -X[0];
    for (int i = 17; i < 32; ++i)
        b[i] = -X[i - 16];
}

#if defined(MPEGAUDIO_HAVE_SIMD4)

// The scalar transform's butterflies and additions on 4-lane vectors
// (dct32_simd.inc), then A and B assembled from reversed, negated vectors.
void Dct32MatrixingSimd(const float *samples, float *a, float *b) {
    // The included code is written in terms of L, V, in and cos, so the lane type chosen here
    // decides the instructions used. It needs the coefficients in natural order, unlike the scalar
    // transform.
    typedef SimdLanes L;
    typedef L::V V;
    const float *in = samples;
    const float *cos = kSynthesisCosNatural;
#include "core/dct32_simd.inc"
#include "core/dct32_store_simd.inc"
}

#endif

namespace {

// Kernels bound at compile time, so the row loop makes no table lookup per row. The pair forms are
// simply two single calls in order.
struct ScalarRowKernels {
    static void Matrixing(const float *s, float *a, float *b) { Dct32MatrixingScalar(s, a, b); }
    static void MatrixingPair(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
        Dct32MatrixingScalar(s0, a0, b0);
        Dct32MatrixingScalar(s1, a1, b1);
    }
    static int32_t Window(const float *v, const float *w, int16_t *out) { return SynthesisWindowScalar(v, w, out); }
    static int32_t Window(const float *v, const float *w, float *out) { return SynthesisWindowFloatScalar(v, w, out); }
    // The type of o0 and o1 selects the 16-bit or the float Window overload.
    template <class Out>
    static int32_t WindowPair(const float *v0, const float *v1, const float *w0, const float *w1, Out *o0, Out *o1) {
        return Window(v0, w0, o0) + Window(v1, w1, o1);
    }
    static void CopyRow(float *to, const float *from) { std::memcpy(to, from, 32 * sizeof(float)); }
};

#if defined(MPEGAUDIO_HAVE_SIMD4)
// Only the windowing has a true pair kernel here; the paired matrixing runs the single transform
// twice.
struct SimdRowKernels {
    static void Matrixing(const float *s, float *a, float *b) { Dct32MatrixingSimd(s, a, b); }
    static void MatrixingPair(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
        Dct32MatrixingSimd(s0, a0, b0);
        Dct32MatrixingSimd(s1, a1, b1);
    }
    static int32_t Window(const float *v, const float *w, int16_t *out) { return SynthesisWindowSimd(v, w, out); }
    static int32_t Window(const float *v, const float *w, float *out) { return SynthesisWindowFloatSimd(v, w, out); }
    static int32_t WindowPair(const float *v0, const float *v1, const float *w0, const float *w1, int16_t *o0,
                              int16_t *o1) {
        return SynthesisWindowPairSimd(v0, v1, w0, w1, o0, o1);
    }
    static int32_t WindowPair(const float *v0, const float *v1, const float *w0, const float *w1, float *o0,
                              float *o1) {
        return SynthesisWindowPairFloatSimd(v0, v1, w0, w1, o0, o1);
    }
    static void CopyRow(float *to, const float *from) { std::memcpy(to, from, 32 * sizeof(float)); }
};
#endif

// The active level's windowing for each output type.
int32_t Window(const SignalKernels &k, const float *v, const float *w, int16_t *out) { return k.window(v, w, out); }
int32_t Window(const SignalKernels &k, const float *v, const float *w, float *out) { return k.windowFloat(v, w, out); }
int32_t WindowPair(const SignalKernels &k, const float *v0, const float *v1, const float *w0, const float *w1,
                   int16_t *out0, int16_t *out1) {
    return k.windowPair(v0, v1, w0, w1, out0, out1);
}
int32_t WindowPair(const SignalKernels &k, const float *v0, const float *v1, const float *w0, const float *w1,
                   float *out0, float *out1) {
    return k.windowPairFloat(v0, v1, w0, w1, out0, out1);
}

} // namespace

int32_t CSynthesisFilter::Synthesize(const float *samples, int32_t ch, int16_t *out) {
    return SynthesizeAny(samples, ch, out);
}

int32_t CSynthesisFilter::Synthesize(const float *samples, int32_t ch, float *out) {
    return SynthesizeAny(samples, ch, out);
}

int32_t CSynthesisFilter::SynthesizePair(const float *samples0, const float *samples1, int32_t ch, int16_t *out0,
                                         int16_t *out1) {
    return SynthesizePairAny(samples0, samples1, ch, out0, out1);
}

int32_t CSynthesisFilter::SynthesizePair(const float *samples0, const float *samples1, int32_t ch, float *out0,
                                         float *out1) {
    return SynthesizePairAny(samples0, samples1, ch, out0, out1);
}

void SynthesizeRowsScalar(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                          int16_t *out) {
    SynthesizeRowsWith<ScalarRowKernels>(history, slotOffset, half, in, rows, out);
}

void SynthesizeRowsFloatScalar(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                               float *out) {
    SynthesizeRowsWith<ScalarRowKernels>(history, slotOffset, half, in, rows, out);
}

#if defined(MPEGAUDIO_HAVE_SIMD4)
void SynthesizeRowsSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                        int16_t *out) {
    SynthesizeRowsWith<SimdRowKernels>(history, slotOffset, half, in, rows, out);
}

void SynthesizeRowsFloatSimd(float *history, int32_t *slotOffset, int32_t *half, const float *in, int32_t rows,
                             float *out) {
    SynthesizeRowsWith<SimdRowKernels>(history, slotOffset, half, in, rows, out);
}
#endif

void CSynthesisFilter::SynthesizeRows(const float *samples, int32_t ch, int32_t rows, int16_t *out) {
    // Keeps the index within the two channels: 2 maps to 0 and 3 to 1. A channel owns 1024 floats,
    // both halves together.
    ch &= 1;
    // The position is passed by address, since it has to carry over from one batch of rows to the
    // next. m_clipCount is left as it was.
    Kernels().synthesizeRows(m_vStore + ch * 1024, &m_slotOffset[ch], &m_half[ch], samples, rows, out);
}

void CSynthesisFilter::SynthesizeRows(const float *samples, int32_t ch, int32_t rows, float *out) {
    ch &= 1;
    Kernels().synthesizeRowsFloat(m_vStore + ch * 1024, &m_slotOffset[ch], &m_half[ch], samples, rows, out);
}

template <class Out> int32_t CSynthesisFilter::SynthesizeAny(const float *samples, int32_t ch, Out *out) {
    m_clipCount = 0;
    ch &= 1;
    const int32_t t = m_half[ch];
    const int32_t off = m_slotOffset[ch];
    // A goes into half t, which is windowed now, and B into the other half at the same offset,
    // where the next call reads it. The windowed half thus holds this call's A, the previous
    // call's B, the A before that, and so on.
    float *hc = m_vStore + (ch * 2 + t) * 512;
    float *ho = m_vStore + (ch * 2 + (1 - t)) * 512;
    const SignalKernels &k = Kernels();
    k.matrixing(samples, hc + off, ho + off);

    m_vCursor = hc;
    // Sliding the window instead of moving the history: the doubled table puts its first
    // coefficient on the newest slot. With off = 480 the 512 coefficients start at index 32, so
    // history index 480 meets entry 512, which equals entry 0.
    m_windowCursor = kSynthesisWindowTwice + 512 - off;
    m_clipCount = Window(k, m_vCursor, m_windowCursor, out);

    // Offsets are multiples of 32 from 0 to 480 and step downwards, so 0 wraps to 480 and the next
    // call overwrites the oldest slot.
    int32_t next = off - 32;
    if (next < 0)
        next += 512;
    m_slotOffset[ch] = next;
    m_half[ch] = 1 - t;
    return m_clipCount;
}

template <class Out>
int32_t CSynthesisFilter::SynthesizePairAny(const float *samples0, const float *samples1, int32_t ch, Out *out0,
                                            Out *out1) {
    ch &= 1;
    const int32_t t = m_half[ch];
    const int32_t off0 = m_slotOffset[ch];
    // The offset the second call would find after the first: 32 gives 0, and 0 gives 480.
    const int32_t off1 = off0 >= 32 ? off0 - 32 : off0 + 480;
    float *hc = m_vStore + (ch * 2 + t) * 512; // current half of the first call
    float *ho = m_vStore + (ch * 2 + (1 - t)) * 512;
    // The second call's B goes where the first call still reads its oldest
    // slot: it is stored after the windowing.
    alignas(32) float pendingB[32];
    const SignalKernels &k = Kernels();
    // The second call works with the halves swapped, so its A goes to ho + off1. That is free to
    // write already, because the first windowing reads only hc, while the second needs both this A
    // and the first call's B in ho.
    k.matrixingPair(samples0, samples1, hc + off0, ho + off0, ho + off1, pendingB);
    m_vCursor = hc;
    m_windowCursor = kSynthesisWindowTwice + 512 - off0;
    m_clipCount = WindowPair(k, hc, ho, m_windowCursor, kSynthesisWindowTwice + 512 - off1, out0, out1);
    std::memcpy(hc + off1, pendingB, sizeof(pendingB));
    // Two calls move the offset by two slots, so 32 becomes 480. The half flips twice and ends
    // where it began, which is why m_half is not written.
    m_slotOffset[ch] = off1 >= 32 ? off1 - 32 : off1 + 480;
    return m_clipCount;
}
