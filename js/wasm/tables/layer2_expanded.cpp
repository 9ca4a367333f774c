/*
 * Zeroes each of the five allocation tables before ExpandAllocTable fills it, so entries it leaves
 * alone stay zero.
 */
#include <cstring>

#include "table_generators.h"

namespace table_generators {

void MakeLayer2Expanded(AllocEntry out[5][kAllocSubbands * kAllocValues]) {
    for (int32_t table = 0; table < 5; ++table) {
        std::memset(out[table], 0, sizeof(out[table]));
        ExpandAllocTable(table, out[table]);
    }
}

} // namespace table_generators
