// The module's definitions of the tables that table_generators.h computes,
// in place of the stored ones (js/CMakeLists.txt leaves those files out, or
// renames the stored table so that nothing refers to it).
// They are filled before anything runs (the module's constructors run in
// _initialize); the decoder reads them through its const declarations, so
// they are defined here under the same symbols as writable storage.
#include "table_generators.h"

namespace table_generators {
namespace storage {

AllocRow layer2Rows[kLayer2RowCapacity];
AllocTableRef layer2Tables[5] __asm__("kLayer2AllocTables");
float quantizerC[17] __asm__("kQuantizerC");
AllocEntry layer2[5][kAllocSubbands * kAllocValues] __asm__("kLayer2ExpandedTables");
ScaleFactorBandSet bands[9] __asm__("kScaleFactorBands");
int32_t nrOfSfb[6][3][4] __asm__("kNrOfSfb");
float pow2[kPow2Entries] __asm__("kPow2Table");
float pow43[kPow43Entries] __asm__("kPow43Table");
alignas(32) float synthesisTwice[1024] __asm__("kSynthesisWindowTwice");
alignas(32) ImdctLaneConstants imdctLanes __asm__("kImdctLanes");
HuffmanTable huffmanDescriptors[kHuffmanTableCount] __asm__("kHuffmanTables");
uint8_t huffmanTrees[2 * kHuffmanTreeNodes] __asm__("kHuffmanTrees");
HuffmanDecodeStore huffman;
HuffmanTable huffmanTables[kHuffmanTableCount] __asm__("kHuffmanDecodeTables");

__attribute__((constructor(101))) void Fill() {
    if (!MakeLayer2Rows(layer2Rows, layer2Tables, quantizerC))
        __builtin_trap();
    MakeLayer2Expanded(layer2);
    MakeBands(bands, nrOfSfb);
    MakePow2(pow2);
    MakePow43(pow43);
    MakeSynthesisWindowTwice(synthesisTwice);
    MakeImdctLanes(&imdctLanes);
    MakeHuffmanDescriptors(huffmanDescriptors);
    if (!MakeHuffmanTrees(huffmanTrees))
        __builtin_trap();
    if (!MakeHuffmanDecode(&huffman))
        __builtin_trap();
    for (int32_t t = 0; t < kHuffmanTableCount; ++t)
        huffmanTables[t] = huffman.tables[t];
}

} // namespace storage
} // namespace table_generators

// The C library's tan and pow for the decoder's few arguments (11 KB of
// libm less); any other would be a caller the values were not made for.
extern "C" double tan(double x) {
    double y;
    if (!table_generators::DecoderTan(x, &y))
        __builtin_trap();
    return y;
}
extern "C" double pow(double x, double e) {
    double y;
    if (!table_generators::DecoderPow(x, e, &y))
        __builtin_trap();
    return y;
}

// 32-bit samples: never asked for by the module (see js/CMakeLists.txt).
void InterleaveInt32PairsSimd(const float *, const float *, int32_t, uint8_t *) { __builtin_trap(); }
#if defined(__SSE2__)
// 16-bit samples: never decoded either, the reader's decoder starting in
// float.
void InterleavePairsSimd(const int16_t *, const int16_t *, int32_t, uint8_t *) { __builtin_trap(); }
int32_t SynthesisWindowSimd(const float *, const float *, int16_t *) { __builtin_trap(); }
int32_t SynthesisWindowPairSimd(const float *, const float *, const float *, const float *, int16_t *, int16_t *) {
    __builtin_trap();
}
void SynthesizeRowsSimd(float *, int32_t *, int32_t *, const float *, int32_t, int16_t *) { __builtin_trap(); }
#endif
