/*
 * Decides which vector level the process runs at and hands out the matching constant table of
 * kernel pointers. In a build with several levels, the first Kernels() call goes down through
 * ActiveSimdLevel and Select to DetectedSimdLevel and Detect, and function-local statics keep both
 * levels and the chosen table for later calls. The environment can lower the detected level but
 * not raise it, so the choice stays within what the processor runs. With MPEGAUDIO_ONE_LEVEL the
 * table is fixed at build time and the detected level does not steer it.
 */
#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

#include "core/pcm_interleave.h"
#include "core/simd4.h"
#include "core/synthesis_filter.h"
#include "core/synthesis_window_sum.h"
#include "layer12/layer12_scale.h"
#include "layer3/hybrid_filter.h"

#if defined(MPEGAUDIO_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
// Gates the run-time probe and the AVX2 table together: a build that has the AVX2 kernels but no
// cpuid.h to test for them stays at four lanes or below.
#define MPEGAUDIO_DETECT_AVX2 1
#endif

// MPEGAUDIO_ONE_LEVEL (the WebAssembly module): only the highest level
// built is kept, so the other paths' code is not linked in, and nothing
// from the environment caps it.

namespace {

#if defined(MPEGAUDIO_DETECT_AVX2)
// AVX2 needs the instructions and an OS that saves the 256-bit registers.
bool HasAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // The OSXSAVE bit has to be checked before xgetbv runs below, because that instruction faults
    // when the OS has not enabled it.
    const unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
    if ((c & kOsXsave) == 0 || (c & kAvx) == 0)
        return false;
    unsigned lo = 0, hi = 0;
    // Reads extended control register 0, where the OS declares which register states it manages.
    // The mask 6 covers bits 1 and 2: a value of 3 (x87 and XMM only) leaves 2 after masking and
    // is refused.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) // XMM and YMM state
        return false;
    // Asking for a leaf above the highest supported one can return unrelated data, so leaf 7 is
    // read only after this check.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
}
#endif

SimdLevel Detect() {
#if defined(MPEGAUDIO_NO_SIMD)
    return SimdLevel::kScalar;
#else
#if defined(MPEGAUDIO_DETECT_AVX2)
    if (HasAvx2())
        return SimdLevel::kAvx2;
#endif
#if defined(MPEGAUDIO_HAVE_SIMD4)
    // Needs no run-time test: the macro is set when the compiler already targets SSE2 or NEON, so
    // the rest of the program relies on them too.
    return SimdLevel::kVector4;
#else
    return SimdLevel::kScalar;
#endif
#endif
}

SimdLevel Select() {
#if defined(MPEGAUDIO_ONE_LEVEL)
    return DetectedSimdLevel();
#else
    // The comparison below relies on the enum's ascending order. With kAvx2 (2) detected, a cap of
    // scalar gives 0 < 2 and wins; with kVector4 (1) detected, a cap of avx2 gives 2 < 1, which is
    // false, and the level stays 1. An unknown name parses to the detected level and so changes
    // nothing.
    const SimdLevel detected = DetectedSimdLevel();
    const char *cap = std::getenv("MPEGAUDIO_SIMD_LEVEL");
    if (cap == nullptr)
        return detected;
    const SimdLevel wanted = ParseSimdLevel(cap, detected);
    return wanted < detected ? wanted : detected;
#endif
}

#if !defined(MPEGAUDIO_ONE_LEVEL) || !defined(MPEGAUDIO_HAVE_SIMD4)
// Gives the scalar level the two-at-a-time entry the table requires; the result is the sum of what
// the two single calls return.
int32_t PairScalar(const float *v0, const float *v1, const float *w0, const float *w1, int16_t *o0, int16_t *o1) {
    return SynthesisWindowScalar(v0, w0, o0) + SynthesisWindowScalar(v1, w1, o1);
}

int32_t PairFloatScalar(const float *v0, const float *v1, const float *w0, const float *w1, float *o0, float *o1) {
    return SynthesisWindowFloatScalar(v0, w0, o0) + SynthesisWindowFloatScalar(v1, w1, o1);
}

void MatrixingPairScalar(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
    Dct32MatrixingScalar(s0, a0, b0);
    Dct32MatrixingScalar(s1, a1, b1);
}

// Entries are matched to the members of SignalKernels by position. Several neighbours share a
// signature, such as the float and 32-bit interleavers, so swapping them would still compile and
// write the wrong sample format.
const SignalKernels kScalarKernels = {SimdLevel::kScalar,
                                      SynthesisWindowScalar,
                                      PairScalar,
                                      SynthesisWindowFloatScalar,
                                      PairFloatScalar,
                                      Dct32MatrixingScalar,
                                      MatrixingPairScalar,
                                      SynthesizeRowsScalar,
                                      SynthesizeRowsFloatScalar,
                                      InterleavePairsScalar,
                                      InterleaveFloatPairsScalar,
                                      InterleaveInt32PairsScalar,
                                      AntialiasScalar,
                                      HybridGranuleScalar,
                                      ScaleCodesPortable};
#endif

#if defined(MPEGAUDIO_HAVE_SIMD4)
void MatrixingPairSimd(const float *s0, const float *s1, float *a0, float *b0, float *a1, float *b1) {
    Dct32MatrixingSimd(s0, a0, b0);
    Dct32MatrixingSimd(s1, a1, b1);
}

#if defined(MPEGAUDIO_HAVE_SIMD_INTERLEAVE)
// The argument is pasted into the name: FloatPairs becomes InterleaveFloatPairsSimd here and
// InterleaveFloatPairsScalar in the other branch.
#define MPEGAUDIO_INTERLEAVE4(kind) Interleave##kind##Simd
#else
#define MPEGAUDIO_INTERLEAVE4(kind) Interleave##kind##Scalar // a big-endian target's lanes are not in byte order
#endif
const SignalKernels kVector4Kernels = {SimdLevel::kVector4,
                                       SynthesisWindowSimd,
                                       SynthesisWindowPairSimd,
                                       SynthesisWindowFloatSimd,
                                       SynthesisWindowPairFloatSimd,
                                       Dct32MatrixingSimd,
                                       MatrixingPairSimd,
                                       SynthesizeRowsSimd,
                                       SynthesizeRowsFloatSimd,
                                       MPEGAUDIO_INTERLEAVE4(Pairs),
                                       MPEGAUDIO_INTERLEAVE4(FloatPairs),
                                       MPEGAUDIO_INTERLEAVE4(Int32Pairs),
                                       AntialiasSimd,
                                       HybridGranuleSimd,
                                       ScaleCodesPortable};
#endif

#if defined(MPEGAUDIO_DETECT_AVX2)
// Alias reduction stays on the four-lane kernel even at this level; a processor with AVX2 also
// runs SSE2 code.
const SignalKernels kAvx2Kernels = {SimdLevel::kAvx2,
                                    SynthesisWindowAvx2,
                                    SynthesisWindowPairAvx2,
                                    SynthesisWindowFloatAvx2,
                                    SynthesisWindowPairFloatAvx2,
                                    Dct32MatrixingAvx2,
                                    Dct32MatrixingPairAvx2,
                                    SynthesizeRowsAvx2,
                                    SynthesizeRowsFloatAvx2,
                                    InterleavePairsAvx2,
                                    InterleaveFloatPairsAvx2,
                                    InterleaveInt32PairsAvx2,
                                    AntialiasSimd,
                                    HybridGranuleAvx2,
                                    ScaleCodesAvx2};
#endif

} // namespace

// The static is initialized on the first call, under the language's guarantee that concurrent
// first callers wait for it, so the processor is probed once.
SimdLevel DetectedSimdLevel() {
    static const SimdLevel level = Detect();
    return level;
}

// The environment variable is read on the first call; changing it afterwards has no effect in this
// process.
SimdLevel ActiveSimdLevel() {
    static const SimdLevel level = Select();
    return level;
}

const char *SimdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::kAvx2:
        return "avx2";
    case SimdLevel::kVector4:
#if defined(__ARM_NEON)
        return "neon";
#else
        return "sse2";
#endif
    default:
        return "scalar";
    }
}

// Matches are exact and case-sensitive, so AVX2 in capitals yields the fallback. The name must not
// be null, which Select rules out before calling. Both sse2 and neon are accepted on any target,
// as they name the same level.
SimdLevel ParseSimdLevel(const char *name, SimdLevel fallback) {
    if (std::strcmp(name, "scalar") == 0)
        return SimdLevel::kScalar;
    if (std::strcmp(name, "sse2") == 0 || std::strcmp(name, "neon") == 0)
        return SimdLevel::kVector4;
    if (std::strcmp(name, "avx2") == 0)
        return SimdLevel::kAvx2;
    return fallback;
}

// Clamping comes first, so a request for kAvx2 on a processor without it gets the table of the
// detected level rather than instructions that would fault.
const SignalKernels &KernelsFor(SimdLevel level) {
    if (level > DetectedSimdLevel())
        level = DetectedSimdLevel();
#if defined(MPEGAUDIO_DETECT_AVX2)
    if (level == SimdLevel::kAvx2)
        return kAvx2Kernels;
#endif
#if defined(MPEGAUDIO_HAVE_SIMD4) && defined(MPEGAUDIO_ONE_LEVEL)
    (void)level;
    return kVector4Kernels;
#else
#if defined(MPEGAUDIO_HAVE_SIMD4)
    if (level >= SimdLevel::kVector4)
        return kVector4Kernels;
#endif
    return kScalarKernels;
#endif
}

#if defined(MPEGAUDIO_ONE_LEVEL) && defined(__SSE2__)
// kActiveKernels in the header.
#elif defined(MPEGAUDIO_ONE_LEVEL)
#if defined(MPEGAUDIO_HAVE_SIMD4)
const SignalKernels &kActiveKernels = kVector4Kernels;
#else
const SignalKernels &kActiveKernels = kScalarKernels;
#endif
#else
// The reference is bound once, so later calls skip the level lookup and pay only for the check
// that the static is initialized.
const SignalKernels &Kernels() {
    static const SignalKernels &kernels = KernelsFor(ActiveSimdLevel());
    return kernels;
}
#endif
