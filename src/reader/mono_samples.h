// A mono stream's samples out of the decoder's pairs.
#pragma once

#include <cstdint>

namespace mpareader {

// The vector forms; each leaves the rest to the narrower ones.
enum class MonoPath { kScalar, kSse2, kAvx2, kAvx512 };
// The widest the processor has.
MonoPath BestMonoPath();

// The decoder writes each sample of a mono stream twice, as a pair: the
// left of each of n pairs goes to out, which may be pairs itself (every
// sample moves down). path must not be wider than BestMonoPath().
void TakeMono(MonoPath path, const int16_t *pairs, int16_t *out, int64_t n);
inline void TakeMono(const int16_t *pairs, int16_t *out, int64_t n) { TakeMono(BestMonoPath(), pairs, out, n); }
// The same for 32-bit samples.
void TakeMono(MonoPath path, const float *pairs, float *out, int64_t n);
void TakeMono(MonoPath path, const int32_t *pairs, int32_t *out, int64_t n);
inline void TakeMono(const float *pairs, float *out, int64_t n) { TakeMono(BestMonoPath(), pairs, out, n); }
inline void TakeMono(const int32_t *pairs, int32_t *out, int64_t n) { TakeMono(BestMonoPath(), pairs, out, n); }

} // namespace mpareader
