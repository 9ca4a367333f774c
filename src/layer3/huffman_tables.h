// Layer III Huffman table descriptors, serialised code trees and their
// constant lookups.
#pragma once

#include <cstdint>

struct HuffmanNodeLinks {
    int32_t link0; // node reached with bit 0 (after hops); -1: follow the tree data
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
// kind 0 a path the tree data does not resolve. One pool for all tables;
// node entries of the 256-entry lookups carry their start in b.
struct HuffmanNodeLookups {
    const HuffmanLookupEntry *entries;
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
    const HuffmanNodeLinks *nodeCache; // links of the tree's nodes; -1: follow the tree data
    int32_t nodeCount;
    const HuffmanLookupEntry *lookupCache;  // 256 entries keyed by the next 8 bits
    const HuffmanNodeLookups *nodeLookups;  // null: no second-level lookups
    const int32_t *nodeLookupStart;         // not used by the decoder
};

const int32_t kHuffmanTableCount = 34;
// The descriptors alone (tools/gen/gen_huffman_tables.py).
extern const HuffmanTable kHuffmanTables[kHuffmanTableCount];
// The descriptors with their trees, links and complete lookups, constant for
// the process (tools/gen/gen_huffman_lookup.py): what the decoder uses.
extern const HuffmanTable kHuffmanDecodeTables[kHuffmanTableCount];
// Nodes of two bytes each, the own trees one after another in table order.
extern const uint8_t kHuffmanTrees[];
extern const int32_t kHuffmanTreeNodeCount; // nodes in kHuffmanTrees
