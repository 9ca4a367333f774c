// The WebAssembly module computes its largest tables at start-up
// (js/wasm/tables): each generator against the stored table, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "table_generators.h"

using namespace table_generators;

namespace {

TEST(WasmTableGenerators, Layer2PowersAndSignalTables) {
    auto layer2 = std::make_unique<AllocEntry[]>(5 * kAllocSubbands * kAllocValues);
    std::memset(layer2.get(), 0x55, 5 * kAllocBufferBytes); // every entry written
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
        for (int32_t i = 0; i < c.entries; ++i)
            if (std::memcmp(&made[i], &c.stored[i], sizeof(float)) != 0 && differ++ < 5)
                ADD_FAILURE() << c.name << "[" << i << "]: " << made[i] << " stored " << c.stored[i];
        EXPECT_EQ(differ, 0) << c.name;
    }
}

TEST(WasmTableGenerators, HuffmanDecodeTables) {
    auto store = std::make_unique<HuffmanDecodeStore>();
    ASSERT_TRUE(MakeHuffmanDecode(store.get()));
    const HuffmanNodeLookups &pool = *kHuffmanDecodeTables[1].nodeLookups;
    ASSERT_EQ(store->nodeLookups.used, pool.used);
    EXPECT_EQ(store->nodeLookups.capacity, pool.capacity);
    EXPECT_EQ(store->nodeLookups.entries, store->pool);
    EXPECT_EQ(std::memcmp(store->pool, pool.entries, sizeof(HuffmanLookupEntry) * pool.used), 0);
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        const HuffmanTable &made = store->tables[t], &stored = kHuffmanDecodeTables[t];
        EXPECT_EQ(std::memcmp(made.name, stored.name, sizeof made.name), 0) << t;
        EXPECT_EQ(made.xlen, stored.xlen) << t;
        EXPECT_EQ(made.ylen, stored.ylen) << t;
        EXPECT_EQ(made.linbits, stored.linbits) << t;
        EXPECT_EQ(made.linmax, stored.linmax) << t;
        EXPECT_EQ(made.ref, stored.ref) << t;
        EXPECT_EQ(made.tree, stored.tree) << t;
        EXPECT_EQ(made.nodeCount, stored.nodeCount) << t;
        EXPECT_EQ(made.nodeLookups == nullptr, stored.nodeLookups == nullptr) << t;
        EXPECT_EQ(made.nodeLookupStart, stored.nodeLookupStart) << t;
        EXPECT_EQ(std::memcmp(made.lookupCache, stored.lookupCache, 256 * sizeof(HuffmanLookupEntry)), 0) << t;
        EXPECT_EQ(std::memcmp(made.nodeCache, stored.nodeCache, made.nodeCount * sizeof(HuffmanNodeLinks)), 0) << t;
    }
}

} // namespace
