// The constant Huffman lookups against the code table data/huffman_codes.tsv:
// every entry of every table's 256-entry lookup and of every second-level
// lookup holds what the code words beginning with its bits say.
#include <gtest/gtest.h>

#include <string>

#include "huffman_codebook.h"
#include "layer3/huffman_tables.h"

namespace {

using huffman_test::Codebook;

// Writes the most significant bit first and keeps leading zeros, so BitsOf(5, 8) is "00000101". A
// lookup index written this way reads in the order the bits come from the stream.
std::string BitsOf(uint32_t value, int count) {
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s += (value >> i) & 1 ? '1' : '0';
    return s;
}

bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// What Find learned about a run of bits. Both pointers stay null when no code word is a prefix of
// them.
struct Match {
    const std::pair<int, int> *values = nullptr; // the code word that is a prefix of the bits
    const std::string *word = nullptr;
    bool longer = false; // the bits are a proper prefix of some code word
};

// Three outcomes matter to the test: values set (the bits begin with a whole code word), longer
// set (more bits are needed), or neither (no code word begins this way). A code word of exactly
// the given length counts as whole, not as longer.
Match Find(int t, const std::string &bits) {
    Match m;
    for (const auto &code : Codebook::Get().Codes(t)) {
        if (code.second.size() <= bits.size() && StartsWith(bits, code.second)) {
            m.values = &code.first;
            m.word = &code.second;
        } else if (code.second.size() > bits.size() && StartsWith(code.second, bits)) {
            m.longer = true;
        }
    }
    return m;
}

// The complete entry for window bits after a code word of n bits with bare
// values (x, y): false when escape and sign bits do not fit in the 8.
bool Complete(int t, const std::string &window, size_t n, int x, int y, HuffmanLookupEntry *e) {
    const huffman_test::CodeTable &table = Codebook::Get().Table(t);
    size_t pos = n;
    bool fits = true;
    // Reads count bits at pos. When they run past the window it clears fits, gives 0 and leaves
    // pos where it is; the caller then ignores the entry.
    auto take = [&](int count) {
        if (pos + static_cast<size_t>(count) > window.size()) {
            fits = false;
            return 0;
        }
        // The leading 0 keeps stoi from throwing on an empty string and does not change the value.
        const int v = std::stoi("0" + window.substr(pos, static_cast<size_t>(count)), nullptr, 2);
        pos += static_cast<size_t>(count);
        return v;
    };
    // A zero has no sign bit, so take is not called for it.
    auto sign = [&](int v) { return v != 0 && take(1) == 1 ? -v : v; };
    if (t >= 32) {
        int q[4];
        // y holds the four values as bits, highest first: y = 10 gives 1, 0, 1, 0 and takes two
        // sign bits. x plays no part here.
        for (int k = 0; k < 4; ++k)
            q[k] = sign((y >> (3 - k)) & 1);
        // Two signed values share one field, one byte each. The cast to uint8_t stops a negative
        // low value from overwriting the high byte: -1 and 1 give 0xFF01.
        e->a = static_cast<int16_t>(static_cast<uint8_t>(q[0]) << 8 | static_cast<uint8_t>(q[1]));
        e->b = static_cast<int16_t>(static_cast<uint8_t>(q[2]) << 8 | static_cast<uint8_t>(q[3]));
        e->kind = 2;
    } else {
        // Only the largest bare value of a table with linbits is extended. The extension comes
        // before the sign, and x is finished before y begins: a bare 15 with one extension bit 1
        // and sign bit 1 becomes -16.
        if (table.linbits != 0 && x == table.xlen - 1)
            x += take(table.linbits);
        x = sign(x);
        if (table.linbits != 0 && y == table.ylen - 1)
            y += take(table.linbits);
        y = sign(y);
        e->a = static_cast<int16_t>(x);
        e->b = static_cast<int16_t>(y);
        e->kind = 1;
    }
    e->length = static_cast<int16_t>(pos);
    return fits;
}

TEST(HuffmanLookup, EveryEntryFollowsTheCodeTable) {
    ASSERT_TRUE(Codebook::Get().Loaded()) << "data/huffman_codes.tsv not found";
    for (int t = 0; t < kHuffmanTableCount; ++t) {
        const HuffmanTable &table = kHuffmanDecodeTables[t];
        if (table.nodeCount == 0)
            continue;
        for (uint32_t w = 0; w < 256; ++w) {
            const std::string window = BitsOf(w, 8);
            SCOPED_TRACE("table " + std::to_string(t) + " window " + window);
            const HuffmanLookupEntry &e = table.lookupCache[w];
            const Match m = Find(t, window);
            if (m.values != nullptr) {
                const size_t n = m.word->size();
                HuffmanLookupEntry full = {};
                if (Complete(t, window, n, m.values->first, m.values->second, &full)) {
                    EXPECT_EQ(e.kind, full.kind);
                    EXPECT_EQ(e.length, full.length);
                    EXPECT_EQ(e.a, full.a);
                    EXPECT_EQ(e.b, full.b);
                } else {
                    // The code word fits in the window but its escape or sign bits do not. The
                    // entry then holds the bare values and the negated code length, with kind 1
                    // even for the tables of four values.
                    EXPECT_EQ(e.kind, 1);
                    EXPECT_EQ(e.length, -static_cast<int>(n));
                    EXPECT_EQ(e.a, m.values->first);
                    EXPECT_EQ(e.b, m.values->second);
                }
                continue;
            }
            if (!m.longer) {
                EXPECT_EQ(e.kind, 0);
                continue;
            }
            // All 8 bits are used up inside the tree. The field b packs the place of the
            // second-level lookup and its index width k: b = 83 means k = 3 and entries 10 to 17.
            ASSERT_EQ(e.kind, 3);
            EXPECT_EQ(e.length, -8);
            ASSERT_GE(e.b, 0);
            const int k = e.b & 7;
            ASSERT_GE(k, 1);
            ASSERT_LE(k, 5);
            // Must hold before sub is read, since the loop below goes through 1 << k entries from
            // that offset.
            ASSERT_LE((e.b >> 3) + (1 << k), table.nodeLookups->used);
            const HuffmanLookupEntry *sub = table.nodeLookups->entries + (e.b >> 3);
            bool allLeaves = true;
            for (uint32_t p = 0; p < (1u << k); ++p) {
                const std::string bits = window + BitsOf(p, k);
                SCOPED_TRACE("after the node " + BitsOf(p, k));
                const Match s = Find(t, bits);
                if (s.values != nullptr) {
                    EXPECT_EQ(sub[p].kind, 1);
                    // Counts only the bits after the window: a code word of 10 bits has length 2
                    // here, and with k = 3 it fills two entries.
                    EXPECT_EQ(sub[p].length, static_cast<int>(s.word->size()) - 8);
                    EXPECT_EQ(sub[p].a, s.values->first);
                    EXPECT_EQ(sub[p].b, s.values->second);
                } else if (s.longer) {
                    allLeaves = false;
                    EXPECT_EQ(sub[p].kind, 3);
                    EXPECT_EQ(sub[p].length, k);
                } else {
                    allLeaves = false;
                    EXPECT_EQ(sub[p].kind, 0);
                }
            }
            // The fewest bits that end every code word, up to 5.
            EXPECT_TRUE(allLeaves || k == 5);
            // A width of 1 cannot shrink. Otherwise one bit less must leave at least one index
            // without a whole code word, or the lookup would be larger than needed.
            if (k > 1) {
                bool fewerSuffice = true;
                for (uint32_t p = 0; p < (1u << (k - 1)) && fewerSuffice; ++p)
                    fewerSuffice = Find(t, window + BitsOf(p, k - 1)).values != nullptr;
                EXPECT_FALSE(fewerSuffice);
            }
        }
    }
}

// Tables sharing a tree share its nodes, links and second-level lookups.
TEST(HuffmanLookup, SharedTreesShareTheirNodeData) {
    for (int t = 0; t < kHuffmanTableCount; ++t) {
        const HuffmanTable &table = kHuffmanDecodeTables[t];
        // linbits belongs to the table itself, not to the shared tree, so it is compared with the
        // source table and not with the owner.
        EXPECT_EQ(table.linbits, kHuffmanTables[t].linbits) << t;
        EXPECT_EQ(table.nodeCount, kHuffmanTables[t].nodeCount) << t;
        if (table.ref < 0)
            continue;
        const HuffmanTable &owner = kHuffmanDecodeTables[table.ref];
        // These compare addresses, not contents: equal copies would fail.
        EXPECT_EQ(table.tree, owner.tree) << t;
        EXPECT_EQ(table.nodeCache, owner.nodeCache) << t;
        EXPECT_EQ(table.nodeLookups, owner.nodeLookups) << t;
    }
}

} // namespace
