// Layer II bit-allocation tables: the five stored tables of the standards,
// the choice of table for a frame, and the expansion into the per-subband,
// per-allocation-value records the decoder indexes directly.
#pragma once

#include <cstddef>
#include <cstdint>

struct FrameHeader;

// One 8-byte row of a stored table. A row whose sb and index are both 255
// ends the table.
struct AllocRow {
    uint8_t sb;
    uint8_t index;    // allocation value
    uint8_t steps[2]; // quantization steps, little-endian; 0 for index 0
    uint8_t bits;     // bits per codeword; for index 0 the subband's nbal
    uint8_t group;    // 1 grouped, 3 one codeword per sample, 0 for index 0
    uint8_t quant;    // quantization class 0..16
    uint8_t reserved;
};
static_assert(sizeof(AllocRow) == 8, "stored rows are 8 bytes");

// Stored form: sblimit, a zero word, then the rows ordered by subband and
// allocation value, ended by the 255 pair.
template <size_t N> struct StoredAllocTable {
    int32_t sblimit;
    int32_t reserved;
    AllocRow rows[N];
};

struct AllocTableRef {
    int32_t sblimit;
    const AllocRow *rows;
};

// Tables 0..3: ISO/IEC 11172-3 Tables 3-B.2a..d; table 4: the lower
// sampling frequencies of ISO/IEC 13818-3.
extern const AllocTableRef kLayer2AllocTables[5];

// Expanded record of one subband and allocation value.
struct AllocEntry {
    int32_t steps;
    int32_t bits;
    int32_t group;
    int32_t quant;
    // Width at which a sample value becomes the standard's fraction: the
    // smallest k >= 1 with 2^k >= steps, 0 for 0 or 1 steps.
    int32_t fractionBits;
};

const int32_t kAllocSubbands = 32;
const int32_t kAllocValues = 16;
const int32_t kAllocBufferBytes = kAllocSubbands * kAllocValues * static_cast<int32_t>(sizeof(AllocEntry));
static_assert(kAllocBufferBytes == 10240, "expanded table size");

// Columns C and D of ISO/IEC 11172-3 Table 3-B.4, by quantization class.
extern const float kQuantizerC[17];
extern const float kQuantizerD[17];

// Writes the rows of table 0..4 into dest, an [32][16] array indexed
// 16 * sb + allocation value; entries the table does not list are left as
// they are. Returns the table's sblimit, or 0 for an unknown table number.
int32_t ExpandAllocTable(int32_t table, AllocEntry *dest);

// The table number 0..4 for a frame with this header and channel count;
// a free-format frame is taken at the bit rate of its measured slot count
// (padding slot excluded).
int32_t SelectAllocTable(const FrameHeader &header, int32_t channels, int32_t freeFormatSlots = 0);
