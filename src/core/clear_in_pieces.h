// Clearing small per-frame arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Zeros in 64-byte pieces and a last shorter one: a compiler may fill a whole
// larger array with a string instruction (rep stos), whose start-up costs more
// than the stores.
template <class T> void ClearInPieces(T &array) {
    constexpr size_t kWhole = sizeof array / 64 * 64;
    uint8_t *const p = reinterpret_cast<uint8_t *>(&array);
    for (size_t at = 0; at < kWhole; at += 64)
        std::memset(p + at, 0, 64);
    if (kWhole != sizeof array)
        std::memset(p + kWhole, 0, sizeof array - kWhole);
}
