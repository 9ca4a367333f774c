// The complete lookups of tools/gen/gen_huffman_lookup.py, built from the
// same trees in the same order, so the second-level pool and every start
// in it come out as stored.
#include <cstring>

#include "table_generators.h"

namespace table_generators {

namespace {

// Build gives each lookup block 256 entries, one per window of these 8 bits, so the two have to
// change together.
const int32_t kWindow = 8;
const int32_t kHop = 250;
const int32_t kNodeBits = 5;

// A walk from a node: a leaf after `depth` bits, an inner node after all
// the bits, or a path the tree data does not resolve.
enum class Reached { kNowhere, kLeaf, kInner };
struct Walk {
    Reached reached;
    int32_t depth;
    int32_t node;
};

class CBuilder {
public:
    explicit CBuilder(HuffmanDecodeStore *store) : m_store(store) {}

    bool Build();

private:
    // Two bytes per node: an inner node holds its forward steps for bit 0 and bit 1, a leaf holds
    // 0 and then x << 4 | y.
    const uint8_t *Tree(int32_t t) const { return kHuffmanTrees + 2 * m_offset[t]; }
    int32_t Owner(int32_t t) const { return kHuffmanTables[t].ref == -1 ? t : kHuffmanTables[t].ref; }
    int32_t Byte(int32_t t, int32_t node, int32_t i) const { return Tree(t)[2 * node + i]; }
    bool Leaf(int32_t t, int32_t node) const { return Byte(t, node, 0) == 0; }

    // The node reached from `node` with `bit`, after hops; -1 outside the tree.
    int32_t Follow(int32_t t, int32_t node, int32_t bit) const {
        const int32_t count = kHuffmanTables[t].nodeCount;
        int32_t at = node;
        int32_t step = Byte(t, at, bit);
        // A byte of 250 or more is a hop: it moves on and reads the same bit's byte again there.
        // From node 3, a byte of 250 leads to node 253, and a byte of 4 there to node 257.
        while (step >= kHop) {
            at += step;
            if (at >= count)
                return -1;
            step = Byte(t, at, bit);
        }
        at += step;
        return at < count ? at : -1;
    }

    Walk Go(int32_t t, int32_t node, int32_t bits, int32_t count) const {
        for (int32_t d = 1; d <= count; ++d) {
            // The highest of the `count` bits comes first. A leaf ends the walk early, so patterns
            // with the same prefix give the same leaf and depth.
            node = Follow(t, node, (bits >> (count - d)) & 1);
            if (node < 0)
                return {Reached::kNowhere, 0, 0};
            if (Leaf(t, node))
                return {Reached::kLeaf, d, node};
        }
        return {Reached::kInner, count, node};
    }

    // Some continuation ends on a leaf within the 31-bit limit.
    bool ReachesLeaf(int32_t t, int32_t node, int32_t depth) const {
        // Tested before the leaf, so a leaf after 31 bits counts and one after 32 does not; it
        // also bounds the recursion.
        if (depth > 31)
            return false;
        if (Leaf(t, node))
            return true;
        for (int32_t bit = 0; bit < 2; ++bit) {
            const int32_t next = Follow(t, node, bit);
            if (next >= 0 && ReachesLeaf(t, next, depth + 1))
                return true;
        }
        return false;
    }

    bool NodeLookup(int32_t t, int32_t node, int32_t *start);
    bool Entry(int32_t t, int32_t window, HuffmanLookupEntry *e);

    HuffmanDecodeStore *m_store;
    int32_t m_offset[kHuffmanTableCount] = {};
    int32_t m_used = 0; // pool entries
    // The pool start of each (own tree, node) met, as start << 3 | k.
    struct Start {
        int32_t owner, node, value;
    };
    // A start takes at least two pool entries (k >= 1), so half the pool's capacity is enough.
    Start m_starts[kHuffmanPoolCapacity / 2] = {};
    int32_t m_startCount = 0;
};

HuffmanLookupEntry Make(int32_t a, int32_t b, int32_t length, int32_t kind) {
    return {static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(length),
            static_cast<int16_t>(kind)};
}

// Gives `node` a block of 2^k pool entries, k being the fewest bits, up to 4, after which every
// path has met a leaf, or else 5. The entries hold tree data only, no linbits or signs, so tables
// with a common tree can share them. A node met before gets its first start back; false means
// there is no room.
bool CBuilder::NodeLookup(int32_t t, int32_t node, int32_t *start) {
    const int32_t owner = Owner(t);
    for (int32_t i = 0; i < m_startCount; ++i)
        if (m_starts[i].owner == owner && m_starts[i].node == node) {
            *start = m_starts[i].value;
            return true;
        }
    int32_t k = 1;
    for (; k < kNodeBits; ++k) {
        bool allLeaves = true;
        for (int32_t p = 0; p < (1 << k) && allLeaves; ++p)
            allLeaves = Go(t, node, p, k).reached == Reached::kLeaf;
        if (allLeaves)
            break;
    }
    if (m_used + (1 << k) > kHuffmanPoolCapacity || m_startCount == kHuffmanPoolCapacity / 2)
        return false;
    const int32_t first = m_used;
    for (int32_t p = 0; p < (1 << k); ++p) {
        const Walk w = Go(t, node, p, k);
        HuffmanLookupEntry &e = m_store->pool[m_used++];
        if (w.reached == Reached::kLeaf) {
            const int32_t v = Byte(t, w.node, 1);
            e = Make(v >> 4, v & 15, w.depth, 1);
        } else if (w.reached == Reached::kInner) {
            e = Make(w.node, 0, k, 3);
        } else {
            e = Make(0, 0, 0, 0);
        }
    }
    *start = first << 3 | k;
    m_starts[m_startCount++] = {owner, node, *start};
    return true;
}

// Fills the first-level entry of one window: kind 0 is no code, 1 a pair, 2 a quadruple, 3 a node
// to go on from. A positive length covers code, linbits and signs, all resolved; a negative one
// covers only the bits walked in the tree, with the rest still to be read.
bool CBuilder::Entry(int32_t t, int32_t window, HuffmanLookupEntry *e) {
    const HuffmanTable &d = kHuffmanTables[t];
    *e = Make(0, 0, 0, 0);
    const Walk w = Go(t, 0, window, kWindow);
    if (w.reached == Reached::kNowhere)
        return true;
    if (w.reached == Reached::kInner) {
        if (!ReachesLeaf(t, w.node, kWindow))
            return true;
        int32_t start = 0;
        if (!NodeLookup(t, w.node, &start))
            return false;
        *e = Make(w.node, start, -kWindow, 3);
        return true;
    }
    const int32_t v = Byte(t, w.node, 1);
    const int32_t x = v >> 4, y = v & 15;
    int32_t pos = w.depth;
    bool beyond = false; // escape or sign bits past the window
    // After a 3-bit code, linbits of 4 are (window >> 1) & 15 and pos becomes 7; one sign bit then
    // fills the window, and a further one sets `beyond`.
    auto take = [&](int32_t bits) {
        if (pos + bits > kWindow) {
            beyond = true;
            return 0;
        }
        const int32_t value = (window >> (kWindow - pos - bits)) & ((1 << bits) - 1);
        pos += bits;
        return value;
    };
    auto sign = [&](int32_t value) {
        if (value == 0 || beyond)
            return 0;
        return take(1) ? -value : value;
    };
    // The four values are bits 3 to 0 of y. Two go into each int16_t as signed bytes, so -1, 0 is
    // stored as 0xFF00.
    if (t >= 32) {
        int32_t q[4];
        for (int32_t i = 0; i < 4; ++i)
            q[i] = sign((y >> (3 - i)) & 1);
        if (!beyond) {
            *e = Make(static_cast<int16_t>((q[0] & 0xFF) << 8 | (q[1] & 0xFF)),
                      static_cast<int16_t>((q[2] & 0xFF) << 8 | (q[3] & 0xFF)), pos, 2);
            return true;
        }
    } else {
        // Bits are taken in the order x's linbits, x's sign, y's linbits, y's sign. Only the top
        // value, 15 for an xlen of 16, is an escape, and a zero takes no sign bit.
        int32_t vx = x, vy = y;
        if (d.linbits != 0 && vx == d.xlen - 1)
            vx += take(d.linbits);
        vx = sign(vx);
        if (d.linbits != 0 && vy == d.ylen - 1 && !beyond)
            vy += take(d.linbits);
        vy = sign(vy);
        if (!beyond) {
            *e = Make(vx, vy, pos, 1);
            return true;
        }
    }
    *e = Make(x, y, -w.depth, 1);
    return true;
}

bool CBuilder::Build() {
    // Own trees lie one after another in table order.
    int32_t n = 0;
    for (int32_t t = 0; t < kHuffmanTableCount; ++t)
        if (kHuffmanTables[t].ref == -1) {
            m_offset[t] = n;
            n += kHuffmanTables[t].nodeCount;
        }
    if (n != kHuffmanTreeNodeCount || n > 2804)
        return false;
    for (int32_t t = 0; t < kHuffmanTableCount; ++t)
        if (kHuffmanTables[t].ref != -1)
            m_offset[t] = m_offset[kHuffmanTables[t].ref];

    // Lookups in table order (which orders the pool); tables with the same
    // entries share one block.
    HuffmanLookupEntry entries[256];
    int32_t blocks = 0;
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        for (int32_t w = 0; w < 256; ++w) {
            if (kHuffmanTables[t].nodeCount == 0)
                entries[w] = Make(0, 0, 0, 0);
            else if (!Entry(t, w, &entries[w]))
                return false;
        }
        int32_t block = 0;
        while (block < blocks && std::memcmp(m_store->lookup + 256 * block, entries, sizeof entries) != 0)
            ++block;
        if (block == blocks)
            std::memcpy(m_store->lookup + 256 * blocks++, entries, sizeof entries);
        HuffmanTable &table = m_store->tables[t];
        // The copied descriptor gets pointers into the store, so the store has to stay in place
        // while the table, or a copy of it, is in use.
        table = kHuffmanTables[t];
        table.tree = Tree(t);
        table.nodeCache = m_store->links + m_offset[t];
        table.lookupCache = m_store->lookup + 256 * block;
        table.nodeLookups = &m_store->nodeLookups;
        table.nodeLookupStart = nullptr;
    }
    // Set after the loop, as m_used is final only now; the tables already hold this member's
    // address.
    m_store->nodeLookups = {m_store->pool, m_used, m_used};

    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        if (kHuffmanTables[t].ref != -1)
            continue;
        for (int32_t node = 0; node < kHuffmanTables[t].nodeCount; ++node) {
            HuffmanNodeLinks &l = m_store->links[m_offset[t] + node];
            if (Leaf(t, node))
                l = {-1, -1};
            else
                l = {Follow(t, node, 0), Follow(t, node, 1)};
        }
    }
    return true;
}

} // namespace

// Reads kHuffmanTables and kHuffmanTrees, so both have to be filled first, as Fill does. On false
// the store may be partly written.
bool MakeHuffmanDecode(HuffmanDecodeStore *store) {
    CBuilder builder(store);
    return builder.Build();
}

} // namespace table_generators
