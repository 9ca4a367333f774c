// Decoding single code words with DecodeHuffmanPair: every code word of every
// table through the tree walk and through the constant lookups, and the edge
// cases of the window and the lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "huffman_codebook.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"

namespace {

using huffman_test::Codebook;
using huffman_test::CodeTable;

// Put into the outputs before a call to show which ones it wrote. The v and w of a decoded quad
// are -1, 0 or 1, so 99 cannot be mistaken for a result.
const int32_t kUntouched = 99;

// One expected decoding: the values, and the complete bits that produce them, escape and sign bits
// included.
struct Item {
    int x, y, v, w; // v, w stay kUntouched for pair tables
    std::string bits;
};

bool IsQuad(int t) { return t >= 32; }

// Every code word of table t, each with several escape values and sign patterns.
std::vector<Item> AllCodeWords(int t) {
    const Codebook &book = Codebook::Get();
    std::vector<Item> items;
    for (const auto &code : book.Codes(t)) {
        const int cx = code.first.first, cy = code.first.second;
        if (IsQuad(t)) {
            // Negating a zero changes nothing, so code words with zeros appear several times with
            // the same bits. That costs time but does no harm.
            for (int signs = 0; signs < 16; ++signs) {
                int q[4] = {cy >> 3 & 1, cy >> 2 & 1, cy >> 1 & 1, cy & 1};
                for (int k = 0; k < 4; ++k)
                    if (signs >> k & 1)
                        q[k] = -q[k];
                // The stream carries v and w before x and y, while Item lists x and y first; hence
                // q[2] and q[3] lead.
                items.push_back({q[2], q[3], q[0], q[1], book.Quad(t, q[0], q[1], q[2], q[3])});
            }
            continue;
        }
        const CodeTable &table = book.Table(t);
        const int linbits = table.linbits;
        const int top = (1 << linbits) - 1;
        // Smallest, largest, one and about a third of the range. With 4 linbits these are 0, 15, 1
        // and 5; without linbits all four are 0.
        const int extensions[4] = {0, top, linbits > 0 ? 1 : 0, top / 3};
        for (int k = 0; k < 4; ++k) {
            int x = cx, y = cy;
            if (linbits != 0 && cx == table.xlen - 1)
                x += extensions[k];
            // y takes the next extension in the list, so that when both values are escaped they
            // differ and a swap of the two would show. For k = 1 and 4 linbits x gets 15 and y
            // gets 1.
            if (linbits != 0 && cy == table.ylen - 1)
                y += extensions[(k + 1) % 4];
            // The two low bits of k give the signs, so the four rounds cover all four sign
            // patterns of x and y.
            if (k & 1)
                x = -x;
            if (k & 2)
                y = -y;
            items.push_back({x, y, kUntouched, kUntouched, book.Pair(t, x, y)});
        }
    }
    return items;
}

class HuffmanPairTest : public huffman_test::ReservoirFixture {
protected:
    const HuffmanTable &Table(int t) { return kHuffmanDecodeTables[t]; }

    // Table t without lookups and with unresolved links: every code word walks
    // the tree data.
    const HuffmanTable *Bare(int t) {
        // There is one m_bare for the whole fixture: the next call of Bare rewrites the table that
        // an earlier call returned. The constant table is only copied, not changed.
        m_bare = Table(t);
        m_noLookup.assign(256, HuffmanLookupEntry{0, 0, 0, 0});
        m_noLinks.assign(static_cast<size_t>(m_bare.nodeCount), HuffmanNodeLinks{-1, -1});
        m_bare.lookupCache = m_noLookup.data();
        m_bare.nodeCache = m_noLinks.data();
        m_bare.nodeLookups = nullptr;
        return &m_bare;
    }

    // Decodes the items as one bit stream (in pieces that fit the reservoir) and checks
    // the values and the bits each code word consumed. With cold set, through Bare(t);
    // else through table, by default the constant one.
    void DecodeItems(int t, const std::vector<Item> &items, bool cold, const HuffmanTable *table = nullptr) {
        // A caller's own table wins over cold. That lets a test decode through a table it has
        // altered in one place.
        if (table == nullptr)
            table = cold ? Bare(t) : &Table(t);
        size_t first = 0;
        while (first < items.size()) {
            std::string bits;
            size_t last = first;
            // A batch ends only between code words, so after each Load the decoder starts at the
            // beginning of one.
            while (last < items.size() && bits.size() + items[last].bits.size() < 30000)
                bits += items[last++].bits;
            Load(bits);
            for (size_t i = first; i < last; ++i) {
                const Item &item = items[i];
                int32_t x = kUntouched, y = kUntouched, v = kUntouched, w = kUntouched;
                const uint32_t before = Position();
                Decoder().DecodeHuffmanPair(table, &x, &y, &v, &w);
                // Stops at the first failure, because a wrong length would shift all the code
                // words after it and bury the cause.
                ASSERT_EQ(Position() - before, item.bits.size()) << "table " << t << " code " << item.bits;
                ASSERT_EQ(x, item.x) << "table " << t << " code " << item.bits;
                ASSERT_EQ(y, item.y) << "table " << t << " code " << item.bits;
                ASSERT_EQ(v, item.v) << "table " << t << " code " << item.bits;
                ASSERT_EQ(w, item.w) << "table " << t << " code " << item.bits;
            }
            first = last;
        }
        EXPECT_EQ(m_error, 0);
    }

    // Kept as members because the table returned by Bare points into the two vectors after the
    // call has ended.
    HuffmanTable m_bare = {};
    std::vector<HuffmanLookupEntry> m_noLookup;
    std::vector<HuffmanNodeLinks> m_noLinks;
};

TEST_F(HuffmanPairTest, EveryCodeWordThroughTheTreeWalk) {
    for (int t = 1; t < kHuffmanTableCount; ++t) {
        if (Table(t).nodeCount == 0)
            continue;
        DecodeItems(t, AllCodeWords(t), true);
    }
}

TEST_F(HuffmanPairTest, EveryCodeWordThroughTheConstantLookups) {
    const Codebook &book = Codebook::Get();
    for (int t = 1; t < kHuffmanTableCount; ++t) {
        if (Table(t).nodeCount == 0)
            continue;
        const std::vector<Item> items = AllCodeWords(t);
        DecodeItems(t, items, false);

        // Short code words are answered from the 256-entry lookup: complete entries
        // where code, escape and sign bits fit in 8 bits, partial ones where the bare code does.
        const HuffmanLookupEntry *cache = Table(t).lookupCache;
        for (const Item &item : items) {
            const size_t n = item.bits.size();
            // Code words over 8 bits have no entry of their own to check here. They must also stay
            // away from stoi, which throws when a long escape does not fit in an int.
            const int prefix = n <= 8 ? std::stoi(item.bits, nullptr, 2) : 0;
            // A code word of n bits owns all entries that begin with it: 000101 owns the four
            // entries 20 to 23, and each must give the same answer.
            for (int k = 0; n <= 8 && k < 1 << (8 - n); ++k) {
                const HuffmanLookupEntry &e = cache[prefix << (8 - n) | k];
                ASSERT_EQ(e.length, int(n)) << "table " << t << " code " << item.bits;
                if (IsQuad(t)) {
                    ASSERT_EQ(e.kind, 2);
                    // v and w lie in a, x and y in b, one byte each with the first value on top. v
                    // = -1 and w = 1 give 0xFF01.
                    EXPECT_EQ(e.a, int16_t(uint8_t(item.v) << 8 | uint8_t(item.w)));
                    EXPECT_EQ(e.b, int16_t(uint8_t(item.x) << 8 | uint8_t(item.y)));
                } else {
                    ASSERT_EQ(e.kind, 1);
                    EXPECT_EQ(e.a, item.x);
                    EXPECT_EQ(e.b, item.y);
                }
            }
        }
        for (const auto &code : book.Codes(t)) {
            const std::string &word = code.second;
            const size_t n = word.size();
            const int prefix = n <= 8 ? std::stoi(word, nullptr, 2) : 0;
            for (int k = 0; n <= 8 && k < 1 << (8 - n); ++k) {
                const HuffmanLookupEntry &e = cache[prefix << (8 - n) | k];
                // An entry with a positive length was checked above with its signs and escapes.
                // What remains are the partial ones: a 7-bit code word with two sign bits needs 9
                // bits, so its two entries have length -7.
                if (e.length > 0)
                    continue; // complete for this sign pattern
                ASSERT_EQ(e.length, -int(n)) << "table " << t << " code " << word;
                EXPECT_EQ(e.kind, 1);
                EXPECT_EQ(e.a, code.first.first);
                EXPECT_EQ(e.b, code.first.second);
            }
        }

        // Long code words go through the node links: with every step of the tree data
        // pointing the wrong way, the stream still decodes.
        std::vector<uint8_t> broken(Table(t).tree, Table(t).tree + 2 * Table(t).nodeCount);
        // The tree has two bytes per node, the steps for bit 0 and bit 1. A node whose first byte
        // is 0 holds the values of a code word, so it is left intact and only the steps are
        // spoiled.
        for (size_t k = 0; k < broken.size(); k += 2)
            if (broken[k] != 0)
                broken[k] = broken[k + 1] = 1;
        // The copy still points at the real lookups and links. Only the tree is swapped, so a
        // decoder that followed its steps would give wrong values or lengths.
        HuffmanTable linked = Table(t);
        linked.tree = broken.data();
        DecodeItems(t, items, false, &linked);
    }
}

// Code words longer than 8 bits: every node entry of the real trees has its
// second-level lookup; without them, they walk the tree and decode the same.
TEST_F(HuffmanPairTest, LongCodeWordsWithAndWithoutSecondLevelLookups) {
    // The offsets of all the tables below are checked against this one pool, taken from table 0.
    const HuffmanNodeLookups &pool = *Table(0).nodeLookups;
    EXPECT_LE(pool.used, pool.capacity);
    for (int t = 1; t < kHuffmanTableCount; ++t) {
        if (Table(t).nodeCount == 0)
            continue;
        const std::vector<Item> items = AllCodeWords(t);
        DecodeItems(t, items, false);
        // A private copy, since the entries are changed below and the constant lookup must stay as
        // it is for the other tests.
        std::vector<HuffmanLookupEntry> withoutSecond(Table(t).lookupCache, Table(t).lookupCache + 256);
        for (int k = 0; k < 256; ++k) {
            HuffmanLookupEntry &e = withoutSecond[static_cast<size_t>(k)];
            if (e.kind == 3) {
                ASSERT_GE(e.b, 0) << "table " << t << " entry " << k;
                // The same as offset plus size at most used: with 16 entries used, offset 8 and 3
                // index bits just fit.
                ASSERT_LT((e.b >> 3) + (1 << (e.b & 7)), pool.used + 1) << "table " << t << " entry " << k;
                // A negative b says that there is no second-level lookup, which sends the decoder
                // to the tree for the remaining bits.
                e.b = -1;
            }
        }
        HuffmanTable walking = Table(t);
        walking.lookupCache = withoutSecond.data();
        DecodeItems(t, items, false, &walking);
    }
}

// The code word of (0, 0) in table 1 is the single bit 1. Zeros take no sign bits, so the entry is
// complete with length 1, and it fills all indices with the top bit set, 128 to 255.
TEST_F(HuffmanPairTest, TableOneLeadingOneIsZeroZeroInHalfTheLookup) {
    Load("10110110");
    int32_t x = kUntouched, y = kUntouched, v = kUntouched, w = kUntouched;
    Decoder().DecodeHuffmanPair(&Table(1), &x, &y, &v, &w);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(Position(), 1u);
    const HuffmanLookupEntry *cache = Table(1).lookupCache;
    for (int k = 128; k < 256; ++k) {
        EXPECT_EQ(cache[k].kind, 1) << k;
        EXPECT_EQ(cache[k].length, 1) << k;
        EXPECT_EQ(cache[k].a, 0) << k;
        EXPECT_EQ(cache[k].b, 0) << k;
    }
}

// One hand-written case. The code word itself comes from the codebook through cx and cy; x and y
// are the values after the tail has been applied.
struct PairCase {
    const char *what;
    int table;
    int cx, cy;       // the bare table values of the code word
    const char *tail; // escape and sign bits after the code word
    int x, y;
};

class HuffmanPairCaseTest : public HuffmanPairTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(HuffmanPairCaseTest, DecodesAndConsumesExactlyTheCodeWord) {
    const PairCase &c = GetParam();
    // at throws when the table has no such code word, so a mistaken case fails instead of decoding
    // something else.
    const std::string bits = Codebook::Get().Codes(c.table).at({c.cx, c.cy}) + c.tail;
    for (int pass = 0; pass < 2; ++pass) { // tree walk, then lookups
        // The ones behind the code word fill the window beyond its end. Only the exact Position
        // shows that none of them was taken for an escape or sign bit.
        Load(bits + "1111111111111111");
        int32_t x = kUntouched, y = kUntouched, v = kUntouched, w = kUntouched;
        Decoder().DecodeHuffmanPair(pass == 0 ? Bare(c.table) : &Table(c.table), &x, &y, &v, &w);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
        EXPECT_EQ(v, kUntouched) << c.what;
        EXPECT_EQ(w, kUntouched) << c.what;
        EXPECT_EQ(Position(), bits.size()) << c.what;
    }
    EXPECT_EQ(m_error, 0);
}

// The tails are written in reading order: extension of x, sign of x, extension of y, sign of y,
// leaving out what a value does not need. In table 24, 1010 adds 10 to 15, 0 keeps 25 positive and
// 1 makes y = -1. In table 31, x = 2 takes only its sign, then thirteen ones add 8191 to y.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, HuffmanPairCaseTest,
    ::testing::Values(
        PairCase{"table 1, 001 and sign 1", 1, 0, 1, "1", 0, -1},
        PairCase{"table 13, (15, 15) has no escape", 13, 15, 15, "01", 15, -15},
        PairCase{"table 16, x = 15 takes one extension bit before its sign", 16, 15, 0, "1" "1", -16, 0},
        PairCase{"table 16, both escaped", 16, 15, 15, "0" "0" "1" "1", 15, -16},
        PairCase{"table 24, escape of 4 bits", 24, 15, 1, "1010" "0" "1", 25, -1},
        PairCase{"table 31, escape of 13 bits", 31, 2, 15, "1" "1111111111111" "0", -2, 15 + 8191}));

// For a table without code words the call sets x and y to 0 and leaves v and w alone.
TEST_F(HuffmanPairTest, EmptyTablesReadNothing) {
    for (int t : {0, 4, 14}) {
        Load("1111111100000000");
        int32_t x = kUntouched, y = kUntouched, v = kUntouched, w = kUntouched;
        Decoder().DecodeHuffmanPair(&Table(t), &x, &y, &v, &w);
        EXPECT_EQ(x, 0) << t;
        EXPECT_EQ(y, 0) << t;
        EXPECT_EQ(v, kUntouched) << t;
        EXPECT_EQ(w, kUntouched) << t;
        // Both counters are checked, since a decoder that filled its window first would already
        // have moved bits out of the reservoir.
        EXPECT_EQ(Decoder().m_reservoir.m_bitCount, 0u) << t;
        EXPECT_EQ(Decoder().m_lookaheadBits, 0) << t;
    }
}

// Each code word is exactly four bits. Code 0101 stands for 10, which is v = 1, w = 0, x = 1, y =
// 0; the signs below make v and x negative, so the whole input is 010111.
TEST_F(HuffmanPairTest, Count1TableBIsFifteenMinusTheFourBits) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int code = 0; code < 16; ++code) {
            const int value = 15 - code;
            std::string bits;
            for (int i = 3; i >= 0; --i)
                bits += (code >> i) & 1 ? '1' : '0';
            // Sign bits alternate: v negative, w positive, ... among the nonzero values.
            const int q[4] = {value >> 3 & 1, value >> 2 & 1, value >> 1 & 1, value & 1};
            // In stream order v, w, x, y, unlike the argument order of DecodeHuffmanPair.
            int expected[4];
            for (int k = 0; k < 4; ++k) {
                expected[k] = k % 2 == 0 ? -q[k] : q[k];
                if (q[k] != 0)
                    bits += k % 2 == 0 ? '1' : '0';
            }
            Load(bits + "00000000");
            int32_t x = kUntouched, y = kUntouched, v = kUntouched, w = kUntouched;
            Decoder().DecodeHuffmanPair(pass == 0 ? Bare(33) : &Table(33), &x, &y, &v, &w);
            EXPECT_EQ(v, expected[0]) << code;
            EXPECT_EQ(w, expected[1]) << code;
            EXPECT_EQ(x, expected[2]) << code;
            EXPECT_EQ(y, expected[3]) << code;
            EXPECT_EQ(Position(), bits.size()) << code;
        }
    }
}

// The window carries over between code words: its unconsumed bits serve the next one.
TEST_F(HuffmanPairTest, WindowCarriesBitsIntoTheNextCodeWord) {
    const Codebook &book = Codebook::Get();
    // The tables change from one code word to the next. Bits already in the window belong to the
    // decoder, not to a table, so they must be read correctly with whichever table comes next.
    const std::string bits = book.Pair(1, 0, 0) + book.Pair(13, 15, -14) + book.Pair(1, 1, -1) + book.Pair(24, 30, 0);
    for (int pass = 0; pass < 2; ++pass) {
        Load(bits);
        // Not set beforehand, because each call below writes x and y; v and w are not looked at.
        int32_t x, y, v, w;
        Decoder().DecodeHuffmanPair(pass == 0 ? Bare(1) : &Table(1), &x, &y, &v, &w);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));
        Decoder().DecodeHuffmanPair(pass == 0 ? Bare(13) : &Table(13), &x, &y, &v, &w);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(15, -14));
        Decoder().DecodeHuffmanPair(pass == 0 ? Bare(1) : &Table(1), &x, &y, &v, &w);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(1, -1));
        Decoder().DecodeHuffmanPair(pass == 0 ? Bare(24) : &Table(24), &x, &y, &v, &w);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(30, 0));
        EXPECT_EQ(Position(), bits.size());
        // Gives the unused bits of the window back, after which the reservoir's own count must
        // equal the bits consumed. Before this call m_bitCount may run ahead of Position.
        Decoder().ReleaseLookahead();
        EXPECT_EQ(Decoder().m_reservoir.m_bitCount, bits.size());
    }
    EXPECT_EQ(m_error, 0);
}

// A tree that is not complete: bit 1 at the root loops back to the root, and
// bit 0 leads outside the node data.
class IllegalCodeTest : public huffman_test::ReservoirFixture {
protected:
    void SetUp() override {
        ReservoirFixture::SetUp();
        // Zeroed entries have kind 0 and answer nothing, so decoding falls through to the tree.
        std::memset(m_cache, 0, sizeof(m_cache));
        // -1 marks a link as not resolved, so the steps are taken from m_tree.
        m_links[0] = m_links[1] = {-1, -1};
        // The table points at this fixture's own arrays. Its node count of 2 must agree with the
        // four bytes of m_tree, since it decides whether a step has left the tree.
        m_table = HuffmanTable{{'1', ' ', 0, 0}, 2, 2, 0, 0, -1, {0, 0}, m_tree, m_links, 2, m_cache, nullptr, nullptr};
    }

    // Two bytes per node. At the root, bit 0 steps 7 nodes on, past the two that exist, and bit 1
    // steps 0 nodes, back to the root. The second node is not reached by either.
    uint8_t m_tree[4] = {7, 0, 0, 0x11};
    HuffmanNodeLinks m_links[2];
    HuffmanLookupEntry m_cache[256];
    HuffmanTable m_table;
};

// The limit of 32 steps is what ends the walk in a tree that loops. The call still completes after
// the error: it reads a sign for each substitute value, here 1 and 0, which gives -2 and 2 and a
// position of 32 + 2.
TEST_F(IllegalCodeTest, ThirtyTwoBitsWithoutALeafLatchTheError) {
    // 32 one bits, then the sign bits of the substitute values x = y = 2.
    Load(std::string(32, '1') + "10" + "0000");
    int32_t x = 0, y = 0, v = kUntouched, w = kUntouched;
    Decoder().DecodeHuffmanPair(&m_table, &x, &y, &v, &w);
    EXPECT_EQ(m_error, MPEGAUDIO_E_HUFFMAN);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(Position(), 34u);
}

// The first bit already leaves the tree, so the walk ends after one bit and not after 32. The
// signs 0 and 1 then give 2 and -2, three bits in all.
TEST_F(IllegalCodeTest, StepOutsideTheTreeLatchesTheError) {
    Load("0" "01" "00000000");
    int32_t x = 0, y = 0, v = kUntouched, w = kUntouched;
    Decoder().DecodeHuffmanPair(&m_table, &x, &y, &v, &w);
    EXPECT_EQ(m_error, MPEGAUDIO_E_HUFFMAN);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(Position(), 3u);
}

// The first error is the one reported: a later illegal code must not replace it. It is set before
// Load, so the test also relies on Load leaving m_error alone. Decoding still goes on with the
// substitute values.
TEST_F(IllegalCodeTest, EarlierErrorStays) {
    m_error = MPEGAUDIO_E_BOUND;
    Load("0" "00" "00000000");
    int32_t x = 0, y = 0, v = kUntouched, w = kUntouched;
    Decoder().DecodeHuffmanPair(&m_table, &x, &y, &v, &w);
    EXPECT_EQ(m_error, MPEGAUDIO_E_BOUND);
    EXPECT_EQ(x, 2);
}

} // namespace
