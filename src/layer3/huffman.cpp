// Layer III Huffman decoding: big-values pairs and count1 quadruples of one
// granule and channel, from the main-data reservoir into m_huffLines.
//
// A code word is answered, fastest first, by a complete entry of the table's
// 256-entry lookup keyed by the next 8 bits (code, escape and sign bits all
// within those 8), by a partial entry (bare code within 8 bits, escape and
// sign bits read afterwards), by a node entry (the first 8 bits of a longer
// code) with the second-level lookup of the node they lead to, or by a walk
// of the tree through its node links. All of them are constant tables
// (huffman_lookup.cpp), shared by every context.
//
// Ahead of those, a wider lookup keyed by the next 10 bits, built once per
// process from the trees, answers most code words of the pairs with their
// sign bits, often two pairs at once, and every count1 quadruple; what it
// cannot answer (long code words, escapes, sign bits beyond its 10) goes
// the way above.
//
// The frame decoder also has the lines requantized as they are decoded
// (RequantizeScales gives each pair its scale first): the floats of the
// wide lookups' small values are two loads and a product, which fit in the
// time the chain of look-ups leaves.
//
// The bits come through a 64-bit window over the reservoir's ring; the
// reservoir itself moves once per granule, to where the bit-by-bit reads
// with the 8-bit look-ahead would have left it.
#include <cstring>

#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"
#include "layer3/requantize_lines.h"
#include "layer3/requantize_tables.h"
#include "mpegaudio.h"

namespace {

const int32_t kLines = 576;
const int32_t kWindowBits = 8;
const uint32_t kHopStep = 250;
const int16_t kKindPair = 1;
const int16_t kKindQuad = 2;
const int16_t kKindNode = 3;
bool IsQuadTable(const HuffmanTable *table) {
    return table->name[0] == '3' && (table->name[1] == '2' || table->name[1] == '3');
}

// Node reached from node with bit, after hops; -1 when the serialisation
// leads outside the tree.
int32_t FollowStep(const uint8_t *tree, int32_t nodeCount, int32_t node, uint32_t bit) {
    int32_t at = node;
    uint32_t step = tree[2 * at + bit];
    while (step >= kHopStep) {
        at += static_cast<int32_t>(step);
        if (at >= nodeCount)
            return -1;
        step = tree[2 * at + bit];
    }
    at += static_cast<int32_t>(step);
    return at < nodeCount ? at : -1;
}

// The wide lookups: keyed by the next kWideBits bits, one or two whole
// pairs (or one quadruple) with their sign bits, built once per process from
// the trees. A pair with an escape value, or one whose code and sign bits do
// not all lie within the key, is not whole and goes through the 8-bit lookup.
const uint32_t kWideBits = 10;
const uint32_t kWideEntries = 1u << kWideBits;

// A pair entry packed in one word, so that the bits to skip are its low
// byte and the shift needs no extraction of its own:
//   bits 0..7   the bits of the whole pairs, one or two; or the bare code's,
//               escape or sign bits beyond the key (first pair not whole);
//               0 with the first pair not whole: a longer code word
//   bits 8..15  the bits of the first pair; 0: not whole
//   bits 16..23 the lines the whole pairs give: 2 or 4
//   bits 24..31 the bits from the look-up of the last whole pair to the end
//               of the first field (the look-ahead starts there)
inline uint32_t WideLength(uint32_t e) { return e & 0xFFu; }
inline uint32_t WideLength1(uint32_t e) { return (e >> 8) & 0xFFu; }
inline int32_t WideLines(uint32_t e) { return static_cast<int32_t>((e >> 16) & 0xFFu); }
inline uint32_t WideBack(uint32_t e) { return e >> 24; }
inline uint32_t WideEntry(uint32_t length, uint32_t length1, uint32_t lines, uint32_t back) {
    return length | (length1 << 8) | (lines << 16) | (back << 24);
}

struct HuffmanWidePairs {
    uint32_t entries[kWideEntries];
    // The same, but for a first pair whose code and values lie within the
    // key and whose sign bits (one or two) do not: that pair is answered,
    // with `signs` telling where its sign bits are.
    uint32_t signedEntries[kWideEntries];
    // For those pairs: bits 0..3 the code's length (where the sign bits
    // start), bits 4..5 the lines that take them (1: x, 2: y, 3: both); 0
    // for every other key.
    uint8_t signs[kWideEntries];
    // Whether enough keys are such pairs for the loop that answers them.
    bool signsBeyond;
    // x1, y1, x2, y2 (x2, y2 are 0 when the second pair is not whole; x1,
    // y1 the bare values when the first is not whole)
    int8_t values[kWideEntries][4];
    // The same as signed powers (sign(q) * pow43[|q|]), what requantization
    // multiplies by the band's scale.
    alignas(16) float powers[kWideEntries][4];
};

struct HuffmanWideQuad {
    int8_t q[8];     // v, w, x, y of the first quadruple, then of the second
    uint8_t length1; // bits of the first; 0: not answered here
    uint8_t length;  // bits of both; 0: the second is not whole
    // Away from the granule's end: the bits taken (length, or length1 when
    // the second is not whole), the lines they give (8 or 4), and the bits
    // from the look-up of the last whole quadruple to the end of them.
    uint8_t skip;
    uint8_t lines;
    uint8_t back;
    uint8_t unused[3];
};

// Child of node with bit (after hops); -1 when the tree data leads nowhere.
int32_t ChildOf(const HuffmanTable *table, int32_t node, uint32_t bit) {
    const int32_t link = bit != 0 ? table->nodeCache[node].link1 : table->nodeCache[node].link0;
    return link >= 0 ? link : FollowStep(table->tree, table->nodeCount, node, bit);
}

// Calls leaf(code, length, value) for every code word of at most kWideBits
// bits, value being the leaf's byte.
template <class Leaf> void ForEachShortCode(const HuffmanTable *table, Leaf leaf) {
    struct Item {
        int32_t node;
        uint32_t code;
        uint32_t length;
    };
    Item stack[2 * kWideBits + 2];
    int32_t top = 0;
    stack[top++] = {0, 0, 0};
    while (top > 0) {
        const Item it = stack[--top];
        if (table->tree[2 * it.node] == 0) {
            leaf(it.code, it.length, table->tree[2 * it.node + 1]);
            continue;
        }
        if (it.length == kWideBits)
            continue;
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const int32_t child = ChildOf(table, it.node, bit);
            if (child >= 0)
                stack[top++] = {child, (it.code << 1) | bit, it.length + 1};
        }
    }
}

// The keys that start with the length bits of prefix.
inline uint32_t FirstKey(uint32_t prefix, uint32_t length) { return prefix << (kWideBits - length); }
inline uint32_t KeyCount(uint32_t length) { return 1u << (kWideBits - length); }

// Signed values v[0..count) taking their sign bits, in order, from signs
// (count bits, first highest) for the non-zero ones; returns the sign bits.
uint32_t CountSigns(const int32_t *v, int32_t count) {
    uint32_t n = 0;
    for (int32_t k = 0; k < count; ++k)
        n += v[k] != 0 ? 1u : 0u;
    return n;
}
void PutSigns(int32_t *v, int32_t count, uint32_t signs, uint32_t signCount) {
    uint32_t taken = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (v[k] == 0)
            continue;
        taken += 1;
        if (((signs >> (signCount - taken)) & 1u) != 0)
            v[k] = -v[k];
    }
}

inline float SignedPower(int32_t q) {
    const float p = kPow43Table[q < 0 ? -q : q];
    return q < 0 ? -p : p;
}

class CWideLookups {
public:
    CWideLookups() : m_pairs(), m_quads(), m_forTable() {
        int32_t used = 0;
        for (int32_t t = 0; t < 32; ++t) {
            const HuffmanTable *table = &kHuffmanDecodeTables[t];
            if (table->nodeCount == 0)
                continue;
            // Tables that share a tree and the presence of escapes share
            // their entries.
            for (int32_t u = 0; u < t && m_forTable[t] == nullptr; ++u) {
                const HuffmanTable *other = &kHuffmanDecodeTables[u];
                if (m_forTable[u] != nullptr && other->tree == table->tree &&
                    (other->linbits != 0) == (table->linbits != 0))
                    m_forTable[t] = m_forTable[u];
            }
            if (m_forTable[t] == nullptr) {
                BuildPairs(table, &m_pairs[used]);
                m_forTable[t] = &m_pairs[used];
                used += 1;
            }
        }
        for (int32_t q = 0; q < 2; ++q)
            BuildQuads(&kHuffmanDecodeTables[32 + q], m_quads[q]);
    }

    // Null for the empty tables.
    const HuffmanWidePairs *Pairs(int32_t table) const { return m_forTable[table]; }
    const HuffmanWideQuad *Quads(int32_t table) const { return m_quads[table & 1]; }

private:
    // Every key's first pair from the code words, then its second pair from
    // the first pair of the key its remaining bits begin.
    static void BuildPairs(const HuffmanTable *table, HuffmanWidePairs *out) {
        uint32_t first[kWideEntries] = {};
        int8_t firstValues[kWideEntries][2] = {};
        uint32_t signKeys = 0;
        ForEachShortCode(table, [&](uint32_t code, uint32_t length, uint8_t value) {
            int32_t v[2] = {value >> 4, value & 15};
            const bool escape = table->linbits != 0 && (v[0] == table->xlen - 1 || v[1] == table->ylen - 1);
            const uint32_t signCount = CountSigns(v, 2);
            if (escape || length + signCount > kWideBits) {
                // The bare code is known: escape and sign bits follow.
                const uint32_t whole = length + signCount;
                const uint32_t takers = (v[0] != 0 ? 1u : 0u) | (v[1] != 0 ? 2u : 0u);
                for (uint32_t p = FirstKey(code, length), n = KeyCount(length); n > 0; --n, ++p) {
                    first[p] = WideEntry(length, 0, 0, 0);
                    firstValues[p][0] = static_cast<int8_t>(v[0]);
                    firstValues[p][1] = static_cast<int8_t>(v[1]);
                    out->signedEntries[p] = escape ? 0 : WideEntry(whole, whole, 2, whole);
                    out->signs[p] = static_cast<uint8_t>(escape ? 0 : length | (takers << 4));
                }
                signKeys += escape ? 0 : KeyCount(length);
                return;
            }
            const uint32_t whole = length + signCount;
            for (uint32_t signs = 0; signs < (1u << signCount); ++signs) {
                int32_t s[2] = {v[0], v[1]};
                PutSigns(s, 2, signs, signCount);
                for (uint32_t p = FirstKey((code << signCount) | signs, whole), n = KeyCount(whole); n > 0; --n, ++p) {
                    first[p] = WideEntry(whole, whole, 2, whole);
                    firstValues[p][0] = static_cast<int8_t>(s[0]);
                    firstValues[p][1] = static_cast<int8_t>(s[1]);
                }
            }
        });
        for (uint32_t p = 0; p < kWideEntries; ++p) {
            const uint32_t e = first[p];
            const uint32_t n1 = WideLength1(e);
            int32_t q[4] = {firstValues[p][0], firstValues[p][1], 0, 0};
            uint32_t entry = e;
            if (n1 != 0 && n1 < kWideBits) {
                const uint32_t rest = (p << n1) & (kWideEntries - 1u);
                const uint32_t n2 = WideLength1(first[rest]);
                if (n2 != 0 && n2 <= kWideBits - n1) {
                    q[2] = firstValues[rest][0];
                    q[3] = firstValues[rest][1];
                    entry = WideEntry(n1 + n2, n1, 4, n2);
                }
            }
            out->entries[p] = entry;
            if (out->signs[p] == 0)
                out->signedEntries[p] = entry;
            for (int32_t k = 0; k < 4; ++k) {
                out->values[p][k] = static_cast<int8_t>(q[k]);
                out->powers[p][k] = n1 != 0 || out->signs[p] != 0 ? SignedPower(q[k]) : 0.0f;
            }
        }
        // Where such pairs are rare, a branch to the slow path is cheaper
        // than the sign bits' arithmetic on every look-up.
        out->signsBeyond = signKeys >= kWideEntries / 16;
    }

    static void BuildQuads(const HuffmanTable *table, HuffmanWideQuad *entries) {
        ForEachShortCode(table, [&](uint32_t code, uint32_t length, uint8_t value) {
            const int32_t y = value & 15;
            int32_t v[4] = {(y >> 3) & 1, (y >> 2) & 1, (y >> 1) & 1, y & 1};
            const uint32_t signCount = CountSigns(v, 4);
            const uint32_t whole = length + signCount;
            if (whole > kWideBits)
                return;
            for (uint32_t signs = 0; signs < (1u << signCount); ++signs) {
                int32_t s[4] = {v[0], v[1], v[2], v[3]};
                PutSigns(s, 4, signs, signCount);
                for (uint32_t p = FirstKey((code << signCount) | signs, whole), n = KeyCount(whole); n > 0; --n, ++p) {
                    for (int32_t k = 0; k < 4; ++k)
                        entries[p].q[k] = static_cast<int8_t>(s[k]);
                    entries[p].length1 = static_cast<uint8_t>(whole);
                }
            }
        });
        for (uint32_t p = 0; p < kWideEntries; ++p) {
            HuffmanWideQuad &e = entries[p];
            const uint32_t n1 = e.length1;
            if (n1 == 0 || n1 >= kWideBits)
                continue;
            const HuffmanWideQuad &second = entries[(p << n1) & (kWideEntries - 1u)];
            if (second.length1 != 0 && second.length1 <= kWideBits - n1) {
                for (int32_t k = 0; k < 4; ++k)
                    e.q[4 + k] = second.q[k];
                e.length = static_cast<uint8_t>(n1 + second.length1);
            }
        }
        for (uint32_t p = 0; p < kWideEntries; ++p) {
            HuffmanWideQuad &e = entries[p];
            const bool both = e.length != 0;
            e.skip = both ? e.length : e.length1;
            e.lines = both ? 8 : 4;
            e.back = both ? static_cast<uint8_t>(e.length - e.length1) : e.length1;
        }
    }

    HuffmanWidePairs m_pairs[16];
    HuffmanWideQuad m_quads[2][kWideEntries];
    const HuffmanWidePairs *m_forTable[32];
};

const CWideLookups &WideLookups() {
    static const CWideLookups lookups;
    return lookups;
}

inline int32_t ApplySign(CReservoirWindow &bits, int32_t value, int32_t *count) {
    if (value == 0)
        return 0;
    *count += 1;
    return bits.TakeBit() != 0 ? -value : value;
}

// Escape and sign bits of a pair whose bare values are x and y.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void FinishPair(CReservoirWindow &bits, const HuffmanTable *table, int32_t *px, int32_t *py, int32_t *count) {
    int32_t x = *px;
    int32_t y = *py;
    const int32_t linbits = table->linbits;
    if (linbits != 0 && x == table->xlen - 1) {
        bits.Refill32();
        x += static_cast<int32_t>(bits.Take(static_cast<uint32_t>(linbits)));
        *count += linbits;
    }
    x = ApplySign(bits, x, count);
    if (linbits != 0 && y == table->ylen - 1) {
        bits.Refill32();
        y += static_cast<int32_t>(bits.Take(static_cast<uint32_t>(linbits)));
        *count += linbits;
    }
    y = ApplySign(bits, y, count);
    *px = x;
    *py = y;
}

// Everything but the complete-entry hit: partial or node entry or tree walk,
// then escape and sign bits. e is the entry the 8 bits at the front of bits
// were looked up with. q receives x, y, and for the quadruple tables v, w.
void DecodeSlow(int32_t *pError, const HuffmanTable *table, const HuffmanLookupEntry e, CReservoirWindow &bits,
                int32_t *q) {
    int32_t x;
    int32_t y;
    int32_t count;
    bool error = false;
    // Enough for the longest walk (32 bits) with its sign bits.
    bits.Refill();

    if (e.kind == kKindPair) {
        x = e.a;
        y = e.b;
        count = -e.length;
        bits.Skip(static_cast<uint32_t>(count));
    } else {
        const uint8_t *tree = table->tree;
        const HuffmanNodeLinks *links = table->nodeCache;
        int32_t node = 0;
        uint32_t level = 0x80000000u;
        count = 0;
        bool leaf = false;
        if (e.kind == kKindNode) {
            node = e.a;
            count = kWindowBits;
            level >>= kWindowBits;
            bits.Skip(kWindowBits);
            if (e.b >= 0) {
                const int32_t k = e.b & 7;
                const HuffmanLookupEntry s = table->nodeLookups->entries[(e.b >> 3) + bits.Peek(static_cast<uint32_t>(k))];
                if (s.kind == kKindPair) {
                    bits.Skip(static_cast<uint32_t>(s.length));
                    count += s.length;
                    x = s.a;
                    y = s.b;
                    leaf = true;
                } else if (s.kind == kKindNode) {
                    bits.Skip(static_cast<uint32_t>(k));
                    count += k;
                    level >>= k;
                    node = s.a;
                }
            }
        }
        while (!leaf && tree[2 * node] != 0) {
            const uint32_t bit = bits.TakeBit();
            count += 1;
            int32_t link = bit != 0 ? links[node].link1 : links[node].link0;
            if (link < 0)
                link = FollowStep(tree, table->nodeCount, node, bit);
            level >>= 1;
            if (link < 0 || level == 0) {
                error = true;
                break;
            }
            node = link;
        }
        if (error) {
            LatchError(pError, MPEGAUDIO_E_HUFFMAN);
            x = 2 * table->xlen - 2;
            y = 2 * table->ylen - 2;
        } else if (!leaf) {
            x = tree[2 * node + 1] >> 4;
            y = tree[2 * node + 1] & 15;
        }
    }

    if (IsQuadTable(table)) {
        const int32_t v = ApplySign(bits, (y >> 3) & 1, &count);
        const int32_t w = ApplySign(bits, (y >> 2) & 1, &count);
        const int32_t qx = ApplySign(bits, (y >> 1) & 1, &count);
        const int32_t qy = ApplySign(bits, y & 1, &count);
        q[0] = qx;
        q[1] = qy;
        q[2] = v;
        q[3] = w;
        return;
    }
    FinishPair(bits, table, &x, &y, &count);
    q[0] = x;
    q[1] = y;
}

// One pair through the 8-bit lookup and what follows it, the window at the
// pair's first bit with at least 8 bits in it. lookedUp receives the window
// position of the lookup. A partial entry (a bare code of up to 8 bits with
// escape or sign bits beyond them) is common in the escape tables, so it is
// finished here.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void DecodeOnePair(int32_t *pError, const HuffmanTable *table, CReservoirWindow &bits, int32_t *pair,
                          uint32_t *lookedUp) {
    // At least 8 bits are always left from the code word before, and a
    // refill only adds bits below them: the lookup need not wait for it.
    const uint32_t window = bits.Peek8();
    *lookedUp = bits.Consumed();
    bits.Refill32();
    const HuffmanLookupEntry e = table->lookupCache[window];
    int32_t x = e.a;
    int32_t y = e.b;
    if (e.length > 0) {
        bits.Skip(static_cast<uint32_t>(e.length));
    } else if (e.kind == kKindPair) {
        int32_t count = -e.length;
        bits.Skip(static_cast<uint32_t>(count));
        FinishPair(bits, table, &x, &y, &count);
    } else {
        // A code word of more than 8 bits. Most end within the node's
        // second-level lookup; the rest take the slow path.
        bool done = false;
        if (e.kind == kKindNode && e.b >= 0) {
            const uint32_t k = static_cast<uint32_t>(e.b & 7);
            const uint32_t after = bits.Peek(kWindowBits + k) & ((1u << k) - 1u);
            const HuffmanLookupEntry s = table->nodeLookups->entries[(e.b >> 3) + static_cast<int32_t>(after)];
            if (s.kind == kKindPair) {
                int32_t count = kWindowBits + s.length;
                bits.Skip(static_cast<uint32_t>(count));
                x = s.a;
                y = s.b;
                FinishPair(bits, table, &x, &y, &count);
                done = true;
            }
        }
        if (!done) {
            // A copy goes to the slow path, so that this window never
            // has its address taken and stays in registers.
            CReservoirWindow slow = bits;
            int32_t q[4];
            DecodeSlow(pError, table, e, slow, q);
            bits = slow;
            x = q[0];
            y = q[1];
        }
    }
    pair[0] = x;
    pair[1] = y;
}

// The pairs of one big-values region up to line stop, one 8-bit lookup per
// pair: the plain form, which the wide lookups must match. Returns the line
// reached.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t DecodePairs(int32_t *pError, const HuffmanTable *table, CReservoirWindow &bits, int32_t *lines, int32_t i,
                    int32_t stop, uint32_t *lookedUp) {
    for (; i < stop; i += 2)
        DecodeOnePair(pError, table, bits, lines + i, lookedUp);
    return i;
}

// A pair the wide lookup does not answer whole (e its entry, key its
// key): through the known bare code or the 8-bit lookup. Returns the window
// position of the last look-up.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
uint32_t DecodePairOutOfWide(int32_t *pError, const HuffmanTable *table, const HuffmanWidePairs *wide, uint32_t key,
                             CReservoirWindow &bits, int32_t *pair) {
    const uint32_t e = wide->entries[key];
    uint32_t last = bits.Consumed();
    if (WideLength(e) != 0) {
        // The bare code is known: escape and sign bits follow.
        int32_t x = wide->values[key][0];
        int32_t y = wide->values[key][1];
        int32_t count = static_cast<int32_t>(WideLength(e));
        bits.Skip(WideLength(e));
        FinishPair(bits, table, &x, &y, &count);
        pair[0] = x;
        pair[1] = y;
    } else {
        DecodeOnePair(pError, table, bits, pair, &last);
    }
    return last;
}

// The same through the table's wide lookup: one or two whole pairs with
// their sign bits per look-up; escapes and long code words go through the
// 8-bit lookup. While four lines are left, all four are stored whether the
// second pair is whole or not (the next look-up overwrites two of them), so
// that the count of pairs is not a branch. The window is worked on in a
// copy whose address is never taken, so that it stays in registers; `back`
// is how far the last look-up lies behind the window's position.
// Requantized (DecodeHuffmanSpectrum with xr): the wide lookups give the
// signed powers of their values, all below kSmallMagnitudes; anything else
// goes through ScaleLinesScalar. scales holds RequantizeScales' scales.
struct RequantizedOut {
    float *xr;
    const LineScales *scales;
    const double *at; // the signed powers' middle entry
};

inline void RequantizeFallback(const RequantizedOut &out, const int32_t *lines, int32_t i, int32_t count) {
    const uint32_t span = 2 * kSmallMagnitudes - 1;
    for (int32_t k = i; k < i + count; k += 2) {
        const int32_t x = lines[k];
        const int32_t y = lines[k + 1];
        if (static_cast<uint32_t>(x + kSmallMagnitudes - 1) < span &&
            static_cast<uint32_t>(y + kSmallMagnitudes - 1) < span)
            ScaleSmallPair(out.at, x, y, out.scales->OfPair(k >> 1), out.xr + k);
        else
            ScaleLinesScalar(lines + k, out.xr + k, 2, kPow43Table, out.scales->OfPair(k >> 1));
    }
}

// Sign masks of a pair's two lines (x low, y high) by the lines that take
// sign bits (1: x, 2: y, 3: both) and the next two bits (the first highest).
const uint64_t kSignMasks[4][4] = {
    {0, 0, 0, 0},
    {0, 0, 0x80000000u, 0x80000000u},
    {0, 0, 0x8000000000000000u, 0x8000000000000000u},
    {0, 0x8000000000000000u, 0x80000000u, 0x8000000080000000u},
};

// kSigned (requantizing only): the signed entries, the sign bits of pairs
// that have them beyond the key taken by arithmetic rather than a branch.
template <bool kRequantize, bool kSigned = false>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t DecodePairsWide(int32_t *pError, const HuffmanTable *table, const HuffmanWidePairs *wide,
                        CReservoirWindow &window, int32_t *lines, int32_t i, int32_t stop, uint32_t *lookedUp,
                        const RequantizedOut &out) {
    CReservoirWindow bits = window;
    uint32_t back = bits.Consumed() - *lookedUp;
    float *const xr = out.xr;
    const double *const band = kRequantize ? out.scales->band : nullptr;
    const uint8_t *const ofPair = kRequantize ? out.scales->ofPair : nullptr;
    const uint32_t *const entries = kSigned ? wide->signedEntries : wide->entries;
    // Every path leaves at least kWideBits bits in the window, and a refill
    // only adds bits below them: the look-up need not wait for it.
    while (i + 2 < stop) {
        const uint32_t key = bits.Peek(kWideBits);
        const uint32_t e = entries[key];
        bits.RefillWide();
        if (WideLength1(e) == 0) {
            CReservoirWindow slow = bits;
            const uint32_t last = DecodePairOutOfWide(pError, table, wide, key, slow, lines + i);
            bits = slow;
            back = bits.Consumed() - last;
            if (kRequantize)
                RequantizeFallback(out, lines, i, 2);
            i += 2;
            continue;
        }
        if (kSigned) {
            const uint32_t signs = wide->signs[key];
            const uint64_t mask = kSignMasks[signs >> 4][bits.PeekTwoAfter(signs & 15u)];
            ScalePowerLines(wide->powers[key], band[ofPair[i >> 1]], band[ofPair[(i >> 1) + 1]], xr + i, mask);
        } else if (kRequantize) {
            ScalePowerLines(wide->powers[key], band[ofPair[i >> 1]], band[ofPair[(i >> 1) + 1]], xr + i);
        } else {
            for (int32_t k = 0; k < 4; ++k)
                lines[i + k] = wide->values[key][k];
        }
        bits.Skip(WideLength(e));
        back = WideBack(e);
        i += WideLines(e);
    }
    if (i < stop) {
        // The region's last pair: the first of the entry only.
        const uint32_t key = bits.Peek(kWideBits);
        const uint32_t e = wide->entries[key];
        bits.Refill32();
        if (WideLength1(e) == 0) {
            CReservoirWindow slow = bits;
            const uint32_t last = DecodePairOutOfWide(pError, table, wide, key, slow, lines + i);
            bits = slow;
            back = bits.Consumed() - last;
            if (kRequantize)
                RequantizeFallback(out, lines, i, 2);
        } else {
            if (kRequantize) {
                ScalePowerPair(wide->powers[key], band[ofPair[i >> 1]], xr + i);
            } else {
                lines[i] = wide->values[key][0];
                lines[i + 1] = wide->values[key][1];
            }
            bits.Skip(WideLength1(e));
            back = WideLength1(e);
        }
        i += 2;
    }
    *lookedUp = bits.Consumed() - back;
    window = bits;
    return i;
}

// The count1 quadruples while the whole key lies inside the granule
// (`remaining` is the granule's bits left, more than kWideBits) and eight
// lines fit: two per look-up where the second is whole, all eight lines
// stored either way (the next look-up or the zero fill overwrites the
// second's). Stops at a quadruple the wide lookup does not answer, and
// leaves it and the granule's last quadruples to the general loop. The
// window is worked on in a copy, so that it stays in registers.
template <bool kRequantize>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t DecodeQuadsWide(const HuffmanWideQuad *quads, CReservoirWindow &window, int32_t *lines, int32_t i,
                        int32_t remaining, uint32_t *lookedUp, bool *anyLookup, const RequantizedOut &out) {
    CReservoirWindow bits = window;
    uint32_t back = 0;
    bool any = false;
    float *const xr = out.xr;
    const double *const band = kRequantize ? out.scales->band : nullptr;
    const uint8_t *const ofPair = kRequantize ? out.scales->ofPair : nullptr;
    while (i + 8 <= kLines && remaining > static_cast<int32_t>(kWideBits)) {
        const HuffmanWideQuad &e = quads[bits.Peek(kWideBits)];
        bits.RefillWide();
        if (e.length1 == 0)
            break;
        if (kRequantize) {
            const int32_t pair = i >> 1;
            ScaleUnitLines(e.q, band[ofPair[pair]], band[ofPair[pair + 1]], band[ofPair[pair + 2]],
                           band[ofPair[pair + 3]], xr + i);
        } else {
            for (int32_t k = 0; k < 8; ++k)
                lines[i + k] = e.q[k];
        }
        any = true;
        back = e.back;
        bits.Skip(e.skip);
        remaining -= e.skip;
        i += e.lines;
    }
    if (any) {
        *anyLookup = true;
        *lookedUp = bits.Consumed() - back;
    }
    window = bits;
    return i;
}

// One quadruple through the 8-bit lookup or the slow path; q receives v, w,
// x, y.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void DecodeOneQuad(int32_t *pError, const HuffmanTable *quad, CReservoirWindow &bits, int32_t *q) {
    const HuffmanLookupEntry e = quad->lookupCache[bits.Peek8()];
    if (e.length > 0) {
        q[0] = static_cast<int8_t>(e.a >> 8);
        q[1] = static_cast<int8_t>(e.a & 255);
        q[2] = static_cast<int8_t>(e.b >> 8);
        q[3] = static_cast<int8_t>(e.b & 255);
        bits.Skip(static_cast<uint32_t>(e.length));
    } else {
        CReservoirWindow slow = bits;
        int32_t r[4];
        DecodeSlow(pError, quad, e, slow, r);
        bits = slow;
        q[0] = r[2];
        q[1] = r[3];
        q[2] = r[0];
        q[3] = r[1];
    }
}

// Long-block band start for a region boundary; a boundary past the band
// list (region counts from a broken stream) is the end of the spectrum.
int32_t RegionStart(const ScaleFactorBandSet &bands, int32_t index) {
    if (index < 0)
        return 0;
    return index <= 22 ? bands.l[index] : kLines;
}

} // namespace

void CLayer3Decoder::DecodeHuffmanPair(const HuffmanTable *table, int32_t *x, int32_t *y, int32_t *v, int32_t *w) {
    if (table->nodeCount == 0) {
        *x = 0;
        *y = 0;
        return;
    }
    // The window starts at the true position, with the look-ahead's bits.
    const uint32_t held = static_cast<uint32_t>(m_lookaheadBits);
    CReservoirWindow bits(m_reservoir, static_cast<uint32_t>(m_lookaheadByte), held);
    bits.Refill();
    const uint32_t window = bits.Peek8();
    const HuffmanLookupEntry e = table->lookupCache[window];
    m_lookaheadByte = static_cast<int32_t>(window);
    if (e.length > 0) {
        // Answered from the look-ahead, which now holds the code's 8 bits.
        if (e.kind == kKindQuad) {
            *v = static_cast<int8_t>(e.a >> 8);
            *w = static_cast<int8_t>(e.a & 255);
            *x = static_cast<int8_t>(e.b >> 8);
            *y = static_cast<int8_t>(e.b & 255);
        } else {
            *x = e.a;
            *y = e.b;
        }
        m_reservoir.Seek(kWindowBits - static_cast<int32_t>(held), kWindowBits - held);
        m_lookaheadBits = kWindowBits - e.length;
        return;
    }
    int32_t q[4];
    DecodeSlow(m_pError, table, e, bits, q);
    *x = q[0];
    *y = q[1];
    if (IsQuadTable(table)) {
        *v = q[2];
        *w = q[3];
    }
    // The slow path gives the look-ahead back and reads on bit by bit.
    const uint32_t used = bits.Consumed();
    m_reservoir.Seek(static_cast<int32_t>(used - held), (used > kWindowBits ? used : kWindowBits) - held);
    m_lookaheadBits = 0;
}

int32_t CLayer3Decoder::DecodeHuffmanSpectrum(int32_t ch, int32_t gr, uint32_t part2Start, bool plain, float *xr,
                                              const LineScales *scales, int32_t *lineEnd) {
    const GranuleInfo &gi = m_sideInfo.ch[ch].gr[gr];
    const FrameHeader &h = *m_pHeader;
    const ScaleFactorBandSet &bands = BandsOf(h);

    int32_t region1;
    int32_t region2;
    if (gi.window_switching_flag == 1 && gi.block_type == 2) {
        region1 = ShortBand3Start(bands);
        region2 = kLines;
    } else {
        region1 = RegionStart(bands, gi.region0_count + 1);
        region2 = RegionStart(bands, gi.region0_count + gi.region1_count + 2);
    }

    const uint32_t end = part2Start + static_cast<uint32_t>(gi.part2_3_length > 0 ? gi.part2_3_length : 0);
    // big_values above 288 would run past the spectrum: the region stops at its end.
    int32_t bigEnd = gi.big_values > 0 ? 2 * (gi.big_values < kLines / 2 ? gi.big_values : kLines / 2) : 0;
    if (region1 > bigEnd)
        region1 = bigEnd;
    if (region2 > bigEnd)
        region2 = bigEnd;

    ResetLookahead();
    const uint32_t start = m_reservoir.m_bitCount;
    CReservoirWindow bits(m_reservoir, 0, 0);
    bits.Refill32();
    // Where the last code word was looked up: the look-ahead reached 8 bits beyond.
    uint32_t lookedUp = 0;
    bool anyLookup = false;
    int32_t *lines = m_huffLines;
    int32_t i = 0;
    const int32_t stops[3] = {region1, region2, bigEnd};
    const CWideLookups &wide = WideLookups();
    const bool requantize = xr != nullptr && !plain;
    RequantizedOut out = {xr, scales, nullptr};
    if (requantize)
        out.at = SignedPowers() + (kSmallMagnitudes - 1);
    for (int32_t region = 0; region < 3; ++region) {
        const int32_t index = gi.table_select[region] & 31;
        const HuffmanTable *table = &kHuffmanDecodeTables[index];
        const int32_t stop = stops[region];
        if (table->nodeCount == 0) {
            for (; i < stop; i += 2) {
                if (requantize) {
                    xr[i] = 0.0f;
                    xr[i + 1] = 0.0f;
                } else {
                    lines[i] = 0;
                    lines[i + 1] = 0;
                }
            }
            continue;
        }
        if (i < stop)
            anyLookup = true;
        if (plain) {
            // Through a copy: the window's address stays in this call.
            CReservoirWindow copy = bits;
            i = DecodePairs(m_pError, table, copy, lines, i, stop, &lookedUp);
            bits = copy;
        } else {
            if (requantize && wide.Pairs(index)->signsBeyond)
                i = DecodePairsWide<true, true>(m_pError, table, wide.Pairs(index), bits, lines, i, stop, &lookedUp,
                                                out);
            else if (requantize)
                i = DecodePairsWide<true>(m_pError, table, wide.Pairs(index), bits, lines, i, stop, &lookedUp, out);
            else
                i = DecodePairsWide<false>(m_pError, table, wide.Pairs(index), bits, lines, i, stop, &lookedUp, out);
        }
    }

    const HuffmanTable *quad = &kHuffmanDecodeTables[32 + (gi.count1table_select & 1)];
    const HuffmanWideQuad *wideQuads = wide.Quads(gi.count1table_select);
    const int32_t granuleBits = end > start ? static_cast<int32_t>(end - start) : 0;
    while (i < kLines) {
        if (!plain) {
            const int32_t remaining = granuleBits - static_cast<int32_t>(bits.Consumed());
            if (requantize)
                i = DecodeQuadsWide<true>(wideQuads, bits, lines, i, remaining, &lookedUp, &anyLookup, out);
            else
                i = DecodeQuadsWide<false>(wideQuads, bits, lines, i, remaining, &lookedUp, &anyLookup, out);
            if (i >= kLines)
                break;
        }
        const uint32_t used = bits.Consumed();
        if (start + used >= end)
            break;
        const HuffmanWideQuad &e = wideQuads[bits.Peek(kWideBits)];
        bits.Refill32();
        lookedUp = used;
        anyLookup = true;
        if (e.length1 != 0 && !plain && i + 8 <= kLines) {
            // Both quadruples are stored; the second counts when it is whole
            // and starts inside the granule (the next look-up or the zero
            // fill overwrites it otherwise).
            if (requantize) {
                const int32_t pair = i >> 1;
                ScaleUnitLines(e.q, scales->OfPair(pair), scales->OfPair(pair + 1), scales->OfPair(pair + 2),
                               scales->OfPair(pair + 3), xr + i);
            } else {
                for (int32_t k = 0; k < 8; ++k)
                    lines[i + k] = e.q[k];
            }
            const bool second = e.length != 0 && start + used + e.length1 < end;
            lookedUp = second ? used + e.length1 : used;
            bits.Skip(second ? e.length : e.length1);
            i += second ? 8 : 4;
            continue;
        }
        int32_t q[4];
        if (e.length1 != 0 && !plain) {
            for (int32_t k = 0; k < 4; ++k)
                q[k] = e.q[k];
            bits.Skip(e.length1);
        } else {
            CReservoirWindow copy = bits;
            DecodeOneQuad(m_pError, quad, copy, q);
            bits = copy;
        }
        lines[i] = q[0];
        lines[i + 1] = q[1];
        // With an odd big_values the last quadruple starts at line 574.
        if (i + 2 < kLines) {
            lines[i + 2] = q[2];
            lines[i + 3] = q[3];
        }
        if (requantize)
            RequantizeFallback(out, lines, i, i + 2 < kLines ? 4 : 2);
        i += 4;
    }

    // The reservoir ends at the granule's last bit; the look-ahead and any
    // bits read past the end are given back, stuffing bits are skipped.
    const uint32_t used = bits.Consumed();
    uint32_t reach = anyLookup && lookedUp + kWindowBits > used ? lookedUp + kWindowBits : used;
    if (start + used > end) {
        // The last quadruple ran past the granule's bits: drop it.
        i -= 4;
    } else if (end - start > reach) {
        reach = end - start;
    }
    m_reservoir.Seek(static_cast<int32_t>(end - start), reach);
    m_lookaheadBits = 0;
    if (i < 0)
        i = 0;
    if (lineEnd != nullptr)
        *lineEnd = i < kLines ? i : kLines;
    if (i < kLines) {
        if (requantize)
            std::memset(xr + i, 0, sizeof(float) * static_cast<size_t>(kLines - i));
        else
            std::memset(lines + i, 0, sizeof(int32_t) * static_cast<size_t>(kLines - i));
    }
    return 1;
}
