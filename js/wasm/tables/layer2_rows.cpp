// The stored Layer II tables repeat themselves: a quantization class has the
// same steps, bits and grouping in every row that lists it, each subband
// lists one of eight runs of classes, and neighbouring subbands mostly list
// the same run. So 110 bytes and a loop give the 7.9 KB of rows.
#include "table_generators.h"

namespace table_generators {

namespace {

// The classes of allocation values 1.. of a subband, eight runs one after
// another; a run's length (3, 7 or 15) is 2^nbal - 1.
const uint8_t kClassRuns[] = {
    0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, // 0
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16,   // 15
    0, 1, 2, 3, 4, 5, 16,                               // 30
    0, 1, 16,                                           // 37
    0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  // 40
    0, 1, 3, 4, 5, 6, 7,                                // 55
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,   // 62
    0, 1, 3,                                            // 77
};
const uint8_t kRunStart[9] = {0, 15, 30, 37, 40, 55, 62, 77, 80};

// Each table's subbands from 0 on: run << 5 | subbands in a row, 0 after
// the last.
const uint8_t kTableRuns[] = {
    0 << 5 | 3, 1 << 5 | 8, 2 << 5 | 12, 3 << 5 | 4, 0,  // 0: 48 kHz, more than 56 kbit/s
    0 << 5 | 3, 1 << 5 | 8, 2 << 5 | 12, 3 << 5 | 7, 0,  // 1: more than 80 kbit/s
    4 << 5 | 2, 5 << 5 | 6, 0,                           // 2: low rates
    4 << 5 | 2, 5 << 5 | 10, 0,                          // 3: low rates at 32 kHz
    6 << 5 | 4, 5 << 5 | 7, 7 << 5 | 19, 0,              // 4: the lower sampling frequencies
};

int32_t Steps(int32_t c) {
    static const uint8_t kFirst[4] = {3, 5, 7, 9};
    return c < 4 ? kFirst[c] : (1 << c) - 1;
}

} // namespace

bool MakeLayer2Rows(AllocRow rows[kLayer2RowCapacity], AllocTableRef tables[5], float quantizerC[17]) {
    int32_t at = 0;
    const uint8_t *run = kTableRuns;
    for (int32_t t = 0; t < 5; ++t, ++run) {
        tables[t].rows = rows + at;
        int32_t sb = 0;
        for (; *run != 0; ++run) {
            const uint8_t *first = kClassRuns + kRunStart[*run >> 5], *end = kClassRuns + kRunStart[(*run >> 5) + 1];
            const int32_t length = static_cast<int32_t>(end - first);
            for (int32_t n = *run & 31; n > 0; --n, ++sb) {
                if (at + length + 2 > kLayer2RowCapacity)
                    return false;
                rows[at++] = {static_cast<uint8_t>(sb), 0, {0, 0}, static_cast<uint8_t>(length == 15 ? 4 : length == 7 ? 3 : 2), 0, 0, 0};
                for (const uint8_t *c = first; c != end; ++c) {
                    const int32_t steps = Steps(*c);
                    // Three samples to a codeword for 3, 5 and 9 steps.
                    const bool grouped = *c < 2 || *c == 3;
                    const int32_t bits = grouped ? (*c == 0 ? 5 : *c == 1 ? 7 : 10) : *c < 4 ? 3 : *c;
                    rows[at++] = {static_cast<uint8_t>(sb), static_cast<uint8_t>(c - first + 1),
                                  {static_cast<uint8_t>(steps), static_cast<uint8_t>(steps >> 8)},
                                  static_cast<uint8_t>(bits), static_cast<uint8_t>(grouped ? 1 : 3), *c, 0};
                }
            }
        }
        rows[at++] = {255, 255, {0, 0}, 0, 0, 0, 0};
        tables[t].sblimit = sb;
    }
    // C of a class: 2^k / steps, k the bits that hold the steps.
    for (int32_t c = 0; c < 17; ++c) {
        const int32_t steps = Steps(c);
        int32_t k = 1;
        while ((1 << k) < steps)
            ++k;
        quantizerC[c] = static_cast<float>(1 << k) / static_cast<float>(steps);
    }
    return true;
}

} // namespace table_generators
