// Choosing a Layer II allocation table and expanding it for decoding.
#include "layer12/layer2_alloc_tables.h"

#include "stream/frame_header.h"
#include "stream/header_tables.h"

namespace {

int32_t FractionBits(int32_t steps) {
    if (steps <= 1)
        return 0;
    int32_t k = 1;
    while (k < 31 && (int32_t(1) << k) < steps)
        ++k;
    return k;
}

} // namespace

int32_t ExpandAllocTable(int32_t table, AllocEntry *dest) {
    if (table < 0 || table > 4 || dest == nullptr)
        return 0;
    const AllocTableRef &ref = kLayer2AllocTables[table];
    for (const AllocRow *row = ref.rows; !(row->sb == 255 && row->index == 255); ++row) {
        // Every stored row lies inside [32][16]; checked for robustness only.
        if (row->sb >= kAllocSubbands || row->index >= kAllocValues)
            continue;
        AllocEntry &e = dest[kAllocValues * row->sb + row->index];
        e.steps = row->steps[0] | row->steps[1] << 8;
        e.bits = row->bits;
        e.group = row->group;
        e.quant = row->quant;
        e.fractionBits = FractionBits(e.steps);
    }
    return ref.sblimit;
}

int32_t SelectAllocTable(const FrameHeader &header, int32_t channels, int32_t freeFormatSlots) {
    if (header.ID == 0)
        return 4;
    const int32_t f = static_cast<int32_t>(kSamplingRatesKHz[1][header.sampling_frequency & 3]);
    // Bit rate per channel, kbit/s. A measured free-format rate lies
    // anywhere, so the ranges below meet: no table rate falls between 48
    // and 56 or between 80 and 96 kbit/s per channel.
    double b = kBitrates[1][2][header.bitrate_index & 15];
    if (header.bitrate_index == 0)
        b = freeFormatSlots * 8.0 * kSamplingRatesHz[1][header.sampling_frequency & 3] / 1152.0 / 1000.0;
    b /= channels == 1 ? 1 : 2;
    if (f == 48)
        return b > 48 ? 0 : 2;
    if (b <= 48)
        return f == 32 ? 3 : 2;
    return b <= 80 ? 0 : 1;
}
