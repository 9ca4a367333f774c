// Layer III Huffman table descriptors and serialised code trees.
#pragma once

#include <cstdint>

struct HuffmanNodeLinks {
    int32_t link0; // node reached with bit 0 (after hops); -1 while unresolved
    int32_t link1;
};

struct HuffmanLookupEntry {
    int16_t a;      // node entries: the node the 8 bits lead to
    int16_t b;
    int16_t length; // > 0 complete, < 0 partial (bare code length) or node (-8), 0 empty
    int16_t kind;   // 0 empty, 1 pair values, 2 complete quadruple, 3 node of a longer code
};

struct HuffmanTable {
    char name[4];
    int32_t xlen;
    int32_t ylen;
    int32_t linbits;
    int32_t linmax;
    int32_t ref; // -1: own tree; else the table whose tree it shares
    int32_t reserved[2];
    const uint8_t *tree;
    HuffmanNodeLinks *nodeCache;
    int32_t nodeCount;
    HuffmanLookupEntry *lookupCache;
};

const int32_t kHuffmanTableCount = 34;
extern const HuffmanTable kHuffmanTables[kHuffmanTableCount];
// Nodes of two bytes each, the own trees one after another in table order.
extern const uint8_t kHuffmanTrees[];
extern const int32_t kHuffmanTreeNodeCount; // nodes in kHuffmanTrees
