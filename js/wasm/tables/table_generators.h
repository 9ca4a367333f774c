// The decoder's largest constant tables as the WebAssembly module computes
// them at start-up instead of carrying them: each generator writes the
// stored table's values bit for bit (tests/wasm_table_generators_test.cpp
// holds every one to the stored table). They use integers and the basic
// float operations alone, which round the same everywhere (no C library's
// pow), so what the native test proves holds for the module too.
#pragma once

#include <cstdint>

#include "core/synthesis_filter.h"
#include "layer12/layer2_alloc_tables.h"
#include "layer3/band_tables.h"
#include "layer3/huffman_tables.h"
#include "layer3/hybrid_filter.h"
#include "layer3/requantize_tables.h"

namespace table_generators {

// kLayer2AllocTables with their stored rows, and kQuantizerC: false when
// the rows would not fit (never with these tables).
const int32_t kLayer2RowCapacity = 1024;
bool MakeLayer2Rows(AllocRow rows[kLayer2RowCapacity], AllocTableRef tables[5], float quantizerC[17]);
// kLayer2ExpandedTables: each table expanded into a zeroed [32][16] array.
void MakeLayer2Expanded(AllocEntry out[5][kAllocSubbands * kAllocValues]);

// kScaleFactorBands and kNrOfSfb.
void MakeBands(ScaleFactorBandSet out[9], int32_t nrOfSfb[6][3][4]);

// kPow2Table: 2^((k - 512) / 4).
void MakePow2(float out[kPow2Entries]);
// kPow43Table: n^(4/3), rounded to the nearest float.
void MakePow43(float out[kPow43Entries]);

// kSynthesisWindowTwice: 32768 D[i] (kSynthesisWindow, which the module
// leaves out), twice.
void MakeSynthesisWindowTwice(float out[1024]);
// kImdctLanes: kImdctWindow with the transform's signs and kImdctTwiddles
// as floats, each four times.
void MakeImdctLanes(ImdctLaneConstants *out);

// kHuffmanTables: the descriptors alone.
void MakeHuffmanDescriptors(HuffmanTable out[kHuffmanTableCount]);
// kHuffmanTrees, from kHuffmanTables' descriptors: false for trees that
// do not come out as the descriptors count them (never with these).
const int32_t kHuffmanTreeNodes = 2804;
bool MakeHuffmanTrees(uint8_t out[2 * kHuffmanTreeNodes]);
// kHuffmanDecodeTables with what it points to (from kHuffmanTables and
// kHuffmanTrees): the 256-entry lookups, one block per distinct lookup, the
// second-level pool and the links of every node.
const int32_t kHuffmanPoolCapacity = 1280;
struct HuffmanDecodeStore {
    HuffmanTable tables[kHuffmanTableCount];
    HuffmanLookupEntry lookup[kHuffmanTableCount * 256];
    HuffmanLookupEntry pool[kHuffmanPoolCapacity];
    HuffmanNodeLinks links[2804];
    HuffmanNodeLookups nodeLookups;
};
// False when the trees do not fit the store (never with the stored trees).
bool MakeHuffmanDecode(HuffmanDecodeStore *store);

// The C library's tan and pow, as natively, for the arguments the decoder
// passes them (intensity ratios, n^(4/3) beyond kPow43Table): false for
// any other. The module's tan and pow are these, which leaves libm's out.
bool DecoderTan(double x, double *out);
bool DecoderPow(double x, double y, double *out);

} // namespace table_generators
