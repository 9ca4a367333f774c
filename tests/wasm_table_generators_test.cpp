// The WebAssembly module computes its largest tables at start-up
// (js/wasm/tables): each generator against the stored table, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "table_generators.h"

using namespace table_generators;

namespace {

TEST(WasmTableGenerators, Layer2PowersAndSignalTables) {
    auto rows = std::make_unique<AllocRow[]>(kLayer2RowCapacity);
    AllocTableRef tables[5];
    float quantizerC[17];
    // A failed build ends the test here, before the loop reads through tables.
    ASSERT_TRUE(MakeLayer2Rows(rows.get(), tables, quantizerC));
    for (int32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(tables[t].sblimit, kLayer2AllocTables[t].sblimit) << t;
        int32_t n = 0;
        // The increment sits inside the index, so n also counts the end row, whose sb is 255. With
        // that row at index 3, n ends at 4 and the comparison covers the end marker too.
        while (kLayer2AllocTables[t].rows[n++].sb != 255) {
        }
        EXPECT_EQ(std::memcmp(tables[t].rows, kLayer2AllocTables[t].rows, n * sizeof(AllocRow)), 0) << t;
    }
    EXPECT_EQ(std::memcmp(quantizerC, kQuantizerC, sizeof quantizerC), 0);

    ScaleFactorBandSet bands[9];
    int32_t nrOfSfb[6][3][4];
    MakeBands(bands, nrOfSfb);
    EXPECT_EQ(std::memcmp(bands, kScaleFactorBands, sizeof bands), 0);
    EXPECT_EQ(std::memcmp(nrOfSfb, kNrOfSfb, sizeof nrOfSfb), 0);

    auto layer2 = std::make_unique<AllocEntry[]>(5 * kAllocSubbands * kAllocValues);
    // make_unique zeroes the block, so without this fill an entry left unwritten would pass
    // wherever the stored value is zero.
    std::memset(layer2.get(), 0x55, 5 * kAllocBufferBytes); // every entry written
    // The five tables lie back to back in one flat block, and the cast lets the generator index
    // them by table.
    MakeLayer2Expanded(reinterpret_cast<AllocEntry(*)[kAllocSubbands * kAllocValues]>(layer2.get()));
    EXPECT_EQ(std::memcmp(layer2.get(), kLayer2ExpandedTables, 5 * kAllocBufferBytes), 0);

    auto lanes = std::make_unique<ImdctLaneConstants>();
    std::memset(lanes.get(), 0x55, sizeof(ImdctLaneConstants));
    MakeImdctLanes(lanes.get());
    EXPECT_EQ(std::memcmp(lanes.get(), &kImdctLanes, sizeof(ImdctLaneConstants)), 0);

    struct Case {
        const char *name;
        void (*make)(float *);
        const float *stored;
        int32_t entries;
    };
    const Case cases[] = {{"pow2", MakePow2, kPow2Table, kPow2Entries},
                          {"pow43", MakePow43, kPow43Table, kPow43Entries},
                          {"synthesis window twice", MakeSynthesisWindowTwice, kSynthesisWindowTwice, 1024}};
    for (const Case &c : cases) {
        auto made = std::make_unique<float[]>(c.entries);
        c.make(made.get());
        int32_t differ = 0;
        // The right-hand side runs only on a mismatch, so differ counts all mismatches while only
        // the first five are printed. Eight bad entries give five messages and a final count of 8.
        for (int32_t i = 0; i < c.entries; ++i)
            if (std::memcmp(&made[i], &c.stored[i], sizeof(float)) != 0 && differ++ < 5)
                ADD_FAILURE() << c.name << "[" << i << "]: " << made[i] << " stored " << c.stored[i];
        EXPECT_EQ(differ, 0) << c.name;
    }
}

// What a made descriptor and the stored one share whatever their tables.
void ExpectSameCode(const HuffmanTable &made, const HuffmanTable &stored, int32_t t) {
    // The whole name field is compared, including bytes after a short name.
    EXPECT_EQ(std::memcmp(made.name, stored.name, sizeof made.name), 0) << t;
    EXPECT_EQ(made.xlen, stored.xlen) << t;
    EXPECT_EQ(made.ylen, stored.ylen) << t;
    EXPECT_EQ(made.linbits, stored.linbits) << t;
    EXPECT_EQ(made.linmax, stored.linmax) << t;
    EXPECT_EQ(made.ref, stored.ref) << t;
}

TEST(WasmTableGenerators, HuffmanDecodeTables) {
    HuffmanTable descriptors[kHuffmanTableCount];
    MakeHuffmanDescriptors(descriptors);
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        const HuffmanTable &made = descriptors[t], &stored = kHuffmanTables[t];
        ExpectSameCode(made, stored, t);
        EXPECT_EQ(made.reserved[0] | made.reserved[1], 0) << t;
        EXPECT_EQ(made.nodeCount, stored.nodeCount) << t;
        // At this stage a descriptor has its node count but no tables attached.
        EXPECT_TRUE(made.tree == nullptr && made.nodeCache == nullptr && made.lookupCache == nullptr &&
                    made.nodeLookups == nullptr && made.nodeLookupStart == nullptr)
            << t;
    }
    auto trees = std::make_unique<uint8_t[]>(2 * kHuffmanTreeNodes);
    ASSERT_TRUE(MakeHuffmanTrees(trees.get()));
    // The comparison below reads two bytes per node from the stored trees, so their node count has
    // to match first.
    ASSERT_EQ(kHuffmanTreeNodeCount, kHuffmanTreeNodes);
    EXPECT_EQ(std::memcmp(trees.get(), kHuffmanTrees, 2 * kHuffmanTreeNodes), 0);

    auto store = std::make_unique<HuffmanDecodeStore>();
    ASSERT_TRUE(MakeHuffmanDecode(store.get()));
    // The stored node lookups are reached through table 1, whose nodeLookups must therefore not be
    // null.
    const HuffmanNodeLookups &pool = *kHuffmanDecodeTables[1].nodeLookups;
    // Fatal on mismatch, because used sets how many entries the memcmp below reads from both
    // pools.
    ASSERT_EQ(store->nodeLookups.used, pool.used);
    EXPECT_EQ(store->nodeLookups.capacity, pool.capacity);
    // The store points into itself, so a bytewise copy of it would still refer to the original's
    // pool.
    EXPECT_EQ(store->nodeLookups.entries, store->pool);
    EXPECT_EQ(std::memcmp(store->pool, pool.entries, sizeof(HuffmanLookupEntry) * pool.used), 0);
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        const HuffmanTable &made = store->tables[t], &stored = kHuffmanDecodeTables[t];
        ExpectSameCode(made, stored, t);
        // This compares addresses: the made tables use the stored trees, not copies. The same
        // holds for nodeLookupStart below.
        EXPECT_EQ(made.tree, stored.tree) << t;
        EXPECT_EQ(made.nodeCount, stored.nodeCount) << t;
        // The made and stored pools have different addresses, so only the presence of a pool is
        // compared here.
        EXPECT_EQ(made.nodeLookups == nullptr, stored.nodeLookups == nullptr) << t;
        EXPECT_EQ(made.nodeLookupStart, stored.nodeLookupStart) << t;
        EXPECT_EQ(std::memcmp(made.lookupCache, stored.lookupCache, 256 * sizeof(HuffmanLookupEntry)), 0) << t;
        EXPECT_EQ(std::memcmp(made.nodeCache, stored.nodeCache, made.nodeCount * sizeof(HuffmanNodeLinks)), 0) << t;
    }
}

// Every argument the decoder gives tan and pow (layer3/stereo.cpp's
// intensity ratios with its kPi, ScaleLarge's magnitudes up to 15 + 13
// linbits): the C library's result bit for bit; none beyond them.
TEST(WasmTableGenerators, DecoderTanAndPow) {
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // The digits have to match the decoder's constant, since a more precise pi could give
    // different doubles as arguments.
    const double pi = 3.14159265358979;
    double y = 0;
    // Steps of a twelfth of pi from 0 to a half. The shortened constant keeps the last argument
    // just below the pole, so its tangent is large but finite.
    for (int32_t p = 0; p <= 6; ++p) {
        ASSERT_TRUE(DecoderTan(p * pi / 12.0, &y)) << p;
        EXPECT_TRUE(same(y, std::tan(p * pi / 12.0))) << p;
    }
    EXPECT_FALSE(DecoderTan(7 * pi / 12.0, &y));
    // Thirteen linbits add at most 8191, so the largest magnitude is 15 + 8191 = 8206. The loop
    // covers the fifteen values that follow the pow43 table.
    for (uint32_t n = kPow43Entries; n < kPow43Entries + 15; ++n) {
        ASSERT_TRUE(DecoderPow(n, 4.0 / 3.0, &y)) << n;
        EXPECT_TRUE(same(y, std::pow(static_cast<double>(n), 4.0 / 3.0))) << n;
    }
    EXPECT_FALSE(DecoderPow(kPow43Entries + 15, 4.0 / 3.0, &y));
    // Magnitudes below kPow43Entries have a table entry, so DecoderPow refuses them.
    EXPECT_FALSE(DecoderPow(kPow43Entries - 1, 4.0 / 3.0, &y));
    // The bases stay floats and are widened at the call. Double literals with the same digits
    // would be different arguments.
    for (const float io : {0.70710677f, 0.8408964f}) {
        for (int32_t k = 1; k <= 16; ++k) {
            ASSERT_TRUE(DecoderPow(io, k, &y)) << io << " " << k;
            EXPECT_TRUE(same(y, std::pow(io, k))) << io << " " << k;
        }
        EXPECT_FALSE(DecoderPow(io, 17, &y));
        EXPECT_FALSE(DecoderPow(io, 0.5, &y));
    }
    // An exponent within range is not enough; the base must be accepted as well.
    EXPECT_FALSE(DecoderPow(0.5, 2, &y));
}

} // namespace
