#include "table_generators.h"

namespace table_generators {

namespace {

// 2^(j/4) for j = 0..3, the doubles nearest to them.
const double kQuarterPowers[4] = {1.0, 0x1.306fe0a31b715p+0, 0x1.6a09e667f3bcdp+0, 0x1.ae89f995ad3adp+0};

// x * 2^e for an exponent in double's normal range: exact.
double Scale(double x, int32_t e) {
    while (e > 0) {
        const int32_t step = e > 60 ? 60 : e;
        x *= static_cast<double>(uint64_t(1) << step);
        e -= step;
    }
    while (e < 0) {
        const int32_t step = -e > 60 ? 60 : -e;
        x /= static_cast<double>(uint64_t(1) << step);
        e += step;
    }
    return x;
}

// Unsigned 128-bit values, as two words (32-bit targets have no __int128).
struct Wide {
    uint64_t hi, lo;
};

Wide Times(uint64_t a, uint32_t b) { // a < 2^63
    const uint64_t low = (a & 0xFFFFFFFFu) * b, high = (a >> 32) * b;
    const uint64_t lo = low + (high << 32);
    return {(high >> 32) + (lo < low ? 1 : 0), lo};
}

Wide Shifted(uint64_t a, int32_t s) { // s < 128
    if (s == 0)
        return {0, a};
    if (s >= 64)
        return {a << (s - 64), 0};
    return {a >> (64 - s), a << s};
}

// Whether m * 2^e (m < 2^26, -40 <= e < 0) lies below n^(4/3): its cube
// against n^4, both as integers scaled by 2^(-3e).
bool BelowPow43(uint32_t m, int32_t e, uint32_t n) {
    const Wide m3 = Times(uint64_t(m) * m, m);
    const Wide n4 = Shifted(uint64_t(n) * n * n * n, -3 * e);
    return m3.hi < n4.hi || (m3.hi == n4.hi && m3.lo < n4.lo);
}

// The float nearest to n^(4/3), n >= 1 (below 2^18, so no ties: a midpoint
// has 25 significant bits, and its cube is never n^4). `root` is a cube root
// of about n (the last one), refined here.
float Pow43(uint32_t n, double *root) {
    // A first value from Newton's cube root in double, within an ulp or two.
    double c = *root;
    for (int32_t i = 0; i < 12; ++i) {
        const double step = (c * c * c - n) / (3.0 * c * c);
        c -= step;
        if (step < 1e-12 && step > -1e-12)
            break;
    }
    *root = c;
    float f = static_cast<float>(n * c);
    // Then corrected against the midpoints around it, exactly.
    for (;;) {
        uint32_t bits;
        __builtin_memcpy(&bits, &f, 4);
        const int32_t e = static_cast<int32_t>(bits >> 23) - 150; // f = m * 2^e
        const uint32_t m = (bits & 0x7FFFFF) | 0x800000;
        // Midpoints below and above f, as (2m -+ 1) * 2^(e-1); below 2^24
        // the one below has the next binade's spacing.
        const uint32_t lowM = (bits & 0x7FFFFF) == 0 ? 4 * m - 1 : 2 * m - 1;
        const int32_t lowE = (bits & 0x7FFFFF) == 0 ? e - 2 : e - 1;
        if (!BelowPow43(lowM, lowE, n)) {
            f = __builtin_nextafterf(f, 0.0f);
            continue;
        }
        if (BelowPow43(2 * m + 1, e - 1, n)) {
            f = __builtin_nextafterf(f, 1e30f);
            continue;
        }
        return f;
    }
}

} // namespace

void MakePow2(float out[kPow2Entries]) {
    for (int32_t k = 0; k < kPow2Entries; ++k) {
        const int32_t q = k - 512; // 4 * exponent
        const int32_t whole = q >= 0 ? q / 4 : -((-q + 3) / 4);
        out[k] = static_cast<float>(Scale(kQuarterPowers[q - 4 * whole], whole));
    }
}

void MakePow43(float out[kPow43Entries]) {
    out[0] = 0.0f;
    double root = 1.0;
    for (int32_t n = 1; n < kPow43Entries; ++n)
        out[n] = Pow43(static_cast<uint32_t>(n), &root);
}

} // namespace table_generators
