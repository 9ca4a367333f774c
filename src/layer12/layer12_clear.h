// Clearing the Layer I/II plan arrays every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Zeros in 64-byte pieces: a compiler may fill a whole larger array with a
// string instruction (rep stos), whose start-up costs more than the stores.
template <class T> void ClearInPieces(T &array) {
    static_assert(sizeof array % 64 == 0, "whole pieces");
    uint8_t *const p = reinterpret_cast<uint8_t *>(&array);
    for (size_t at = 0; at < sizeof array; at += 64)
        std::memset(p + at, 0, 64);
}
