// A mono stream's samples out of the decoder's pairs.
#pragma once

#include <cstdint>

namespace mpareader {

// The decoder writes each sample of a mono stream twice, as a pair: the
// left of each of n pairs goes to out, which may be pairs itself (every
// sample moves down).
void TakeMono(const int16_t *pairs, int16_t *out, int64_t n);

} // namespace mpareader
