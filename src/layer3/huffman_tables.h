// Layer III Huffman table descriptors and serialised code trees.
#pragma once

#include <cstdint>

struct HuffmanNodeLinks {
    int32_t link0; // node reached with bit 0 (after hops); -1 while unresolved
    int32_t link1;
};

struct HuffmanLookupEntry {
    int16_t a;      // node entries: the node the 8 bits lead to
    int16_t b;      // node entries: start of the node's second-level lookup, or -1
    int16_t length; // > 0 complete, < 0 partial (bare code length) or node (-8), 0 empty
    int16_t kind;   // 0 empty, 1 pair values, 2 complete quadruple, 3 node of a longer code
};

// Second-level lookups for code words longer than 8 bits, one per node that
// the first 8 bits of such a code lead to, each keyed by the next k bits
// (k at most 5): entries of kind 1 hold the bare values with the bits used
// after the node in length, entries of kind 3 the node reached after k bits,
// kind 0 a path the tree data does not resolve. Built when a code first
// needs them, in a pool shared by all tables; node entries of the 256-entry
// caches carry their start in b.
struct HuffmanNodeLookups {
    HuffmanLookupEntry *entries;
    int32_t used;
    int32_t capacity;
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
    HuffmanNodeLookups *nodeLookups; // null: no second-level lookups
    int32_t *nodeLookupStart;        // per node of the tree: -1 none yet, else start << 3 | k
};

const int32_t kHuffmanTableCount = 34;
extern const HuffmanTable kHuffmanTables[kHuffmanTableCount];
// Nodes of two bytes each, the own trees one after another in table order.
extern const uint8_t kHuffmanTrees[];
extern const int32_t kHuffmanTreeNodeCount; // nodes in kHuffmanTrees
