// The Huffman tables' descriptors follow from two bytes each: a tree of
// xlen * ylen leaves has twice as many nodes less one (table 24's, which
// 25..31 share, one more for its hop), 17..23 share table 16's tree.
#include "table_generators.h"

namespace table_generators {

namespace {

// xlen, 0 for the tables with no codes; 32 and 33 (the quadruples) take 1.
const uint8_t kXlen[kHuffmanTableCount] = {0, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16, 16,
                                           16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 1, 1};
const uint8_t kLinbits[kHuffmanTableCount] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                              2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};

} // namespace

void MakeHuffmanDescriptors(HuffmanTable out[kHuffmanTableCount]) {
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        HuffmanTable &d = out[t];
        d = HuffmanTable{};
        d.name[0] = static_cast<char>(t < 10 ? '0' + t : '0' + t / 10);
        d.name[1] = static_cast<char>(t < 10 ? ' ' : '0' + t % 10);
        d.xlen = kXlen[t];
        d.ylen = t >= 32 ? 16 : d.xlen;
        d.linbits = kLinbits[t];
        d.linmax = (1 << d.linbits) - 1;
        d.ref = t > 16 && t < 24 ? 16 : t > 24 && t < 32 ? 24 : -1;
        d.nodeCount = d.xlen == 0 ? 0 : 2 * d.xlen * d.ylen - 1 + (t >= 24 && t < 32 ? 1 : 0);
    }
}

} // namespace table_generators
