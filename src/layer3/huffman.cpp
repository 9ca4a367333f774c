// Layer III Huffman decoding: big-values pairs and count1 quadruples of one
// granule and channel, from the main-data reservoir into m_huffLines.
//
// A code word is answered, fastest first, by a complete entry of the table's
// 256-entry cache keyed by the next 8 bits (code, escape and sign bits all
// within those 8), by a partial entry (bare code within 8 bits, escape and
// sign bits read afterwards), or by a walk of the serialised tree whose
// resolved steps are kept in the node cache.
#include <cstring>

#include "api/memory.h"
#include "layer3/band_tables.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"

namespace {

const int32_t kLines = 576;
const int32_t kWindowBits = 8;
const int32_t kCacheEntries = 1 << kWindowBits;
const uint32_t kHopStep = 250;
const int16_t kKindPair = 1;
const int16_t kKindQuad = 2;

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

// The cache entries whose index begins with the count bits that were just
// consumed from the window.
HuffmanLookupEntry *EntriesFor(HuffmanTable *table, int32_t window, int32_t count, int32_t *entries) {
    const int32_t free = kWindowBits - count;
    *entries = 1 << free;
    return table->lookupCache + ((window >> free) << free);
}

int32_t ApplySign(CMainDataReservoir &r, int32_t value, int32_t *count) {
    if (value == 0)
        return 0;
    *count += 1;
    return r.ReadBit() != 0 ? -value : value;
}

// Everything but the complete-entry hit: partial entry or tree walk, then
// escape and sign bits, then the cache fill.
void DecodePairSlow(CLayer3Decoder &d, HuffmanTable *table, const HuffmanLookupEntry &e, int32_t *px,
                    int32_t *py, int32_t *pv, int32_t *pw) {
    CMainDataReservoir &r = d.m_reservoir;
    int32_t x;
    int32_t y;
    int32_t count;
    bool error = false;

    if (e.length < 0) {
        x = e.a;
        y = e.b;
        count = -e.length;
        d.m_lookaheadBits -= count;
        d.ReleaseLookahead();
    } else {
        d.ReleaseLookahead();
        const uint8_t *tree = table->tree;
        HuffmanNodeLinks *links = table->nodeCache;
        int32_t node = 0;
        uint32_t level = 0x80000000u;
        count = 0;
        while (tree[2 * node] != 0) {
            const uint32_t bit = r.ReadBit();
            count += 1;
            int32_t &link = bit != 0 ? links[node].link1 : links[node].link0;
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
            LatchError(d.m_pError, MPEGAUDIO_E_HUFFMAN);
            x = 2 * table->xlen - 2;
            y = 2 * table->ylen - 2;
        } else {
            x = tree[2 * node + 1] >> 4;
            y = tree[2 * node + 1] & 15;
            if (count <= kWindowBits) {
                int32_t entries;
                HuffmanLookupEntry *p = EntriesFor(table, d.m_lookaheadByte, count, &entries);
                for (int32_t k = 0; k < entries; ++k) {
                    if (p[k].kind == 0) {
                        p[k].a = static_cast<int16_t>(x);
                        p[k].b = static_cast<int16_t>(y);
                        p[k].length = static_cast<int16_t>(-count);
                        p[k].kind = kKindPair;
                    }
                }
            }
        }
    }

    int16_t kind = kKindPair;
    int16_t a;
    int16_t b;
    if (IsQuadTable(table)) {
        kind = kKindQuad;
        const int32_t v = ApplySign(r, (y >> 3) & 1, &count);
        const int32_t w = ApplySign(r, (y >> 2) & 1, &count);
        const int32_t qx = ApplySign(r, (y >> 1) & 1, &count);
        const int32_t qy = ApplySign(r, y & 1, &count);
        *pv = v;
        *pw = w;
        *px = qx;
        *py = qy;
        a = static_cast<int16_t>((static_cast<uint8_t>(v) << 8) | static_cast<uint8_t>(w));
        b = static_cast<int16_t>((static_cast<uint8_t>(qx) << 8) | static_cast<uint8_t>(qy));
    } else {
        const int32_t linbits = table->linbits;
        if (linbits != 0 && x == table->xlen - 1) {
            x += static_cast<int32_t>(r.ReadBits(static_cast<uint32_t>(linbits)));
            count += linbits;
        }
        x = ApplySign(r, x, &count);
        if (linbits != 0 && y == table->ylen - 1) {
            y += static_cast<int32_t>(r.ReadBits(static_cast<uint32_t>(linbits)));
            count += linbits;
        }
        y = ApplySign(r, y, &count);
        *px = x;
        *py = y;
        a = static_cast<int16_t>(x);
        b = static_cast<int16_t>(y);
    }

    if (!error && count <= kWindowBits) {
        int32_t entries;
        HuffmanLookupEntry *p = EntriesFor(table, d.m_lookaheadByte, count, &entries);
        for (int32_t k = 0; k < entries; ++k) {
            p[k].a = a;
            p[k].b = b;
            p[k].length = static_cast<int16_t>(count);
            p[k].kind = kind;
        }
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

void CLayer3Decoder::BuildHuffmanTables() {
    if (m_huffTables == nullptr) {
        m_huffTables = static_cast<HuffmanTable *>(AllocateMemory(sizeof(kHuffmanTables)));
        std::memcpy(m_huffTables, kHuffmanTables, sizeof(kHuffmanTables));
    }
    if (m_huffLookupCache == nullptr) {
        const size_t bytes = sizeof(HuffmanLookupEntry) * kHuffmanTableCount * kCacheEntries;
        m_huffLookupCache = static_cast<HuffmanLookupEntry *>(AllocateMemory(bytes));
        std::memset(m_huffLookupCache, 0, bytes);
    }
    if (m_huffNodeCache == nullptr) {
        const size_t bytes = sizeof(HuffmanNodeLinks) * static_cast<size_t>(kHuffmanTreeNodeCount);
        m_huffNodeCache = static_cast<HuffmanNodeLinks *>(AllocateMemory(bytes));
        std::memset(m_huffNodeCache, 0, bytes);
    }
    int32_t n = 0;
    for (int32_t t = 0; t < kHuffmanTableCount; ++t) {
        HuffmanTable &table = m_huffTables[t];
        if (table.ref == -1) {
            table.tree = kHuffmanTrees + 2 * n;
            table.nodeCache = m_huffNodeCache + n;
            for (int32_t k = 0; k < table.nodeCount; ++k) {
                table.nodeCache[k].link0 = -1;
                table.nodeCache[k].link1 = -1;
            }
            n += table.nodeCount;
        } else {
            table.tree = m_huffTables[table.ref].tree;
            table.nodeCache = m_huffTables[table.ref].nodeCache;
        }
        table.lookupCache = m_huffLookupCache + t * kCacheEntries;
    }
}

void CLayer3Decoder::DecodeHuffmanPair(HuffmanTable *table, int32_t *x, int32_t *y, int32_t *v, int32_t *w) {
    if (table->nodeCount == 0) {
        *x = 0;
        *y = 0;
        return;
    }
    if (m_lookaheadBits < kWindowBits) {
        const uint32_t need = static_cast<uint32_t>(kWindowBits - m_lookaheadBits);
        const uint32_t window = (static_cast<uint32_t>(m_lookaheadByte) << need) | m_reservoir.ReadBits(need);
        m_lookaheadByte = static_cast<int32_t>(window & 255u);
        m_lookaheadBits = kWindowBits;
    }
    const HuffmanLookupEntry &e = table->lookupCache[m_lookaheadByte];
    if (e.length > 0) {
        if (e.kind == kKindQuad) {
            *v = static_cast<int8_t>(e.a >> 8);
            *w = static_cast<int8_t>(e.a & 255);
            *x = static_cast<int8_t>(e.b >> 8);
            *y = static_cast<int8_t>(e.b & 255);
        } else {
            *x = e.a;
            *y = e.b;
        }
        m_lookaheadBits -= e.length;
        return;
    }
    DecodePairSlow(*this, table, e, x, y, v, w);
}

int32_t CLayer3Decoder::DecodeHuffmanSpectrum(int32_t ch, int32_t gr, uint32_t part2Start) {
    if (m_huffTables == nullptr || m_huffNodeCache == nullptr || m_huffLookupCache == nullptr) {
        try {
            BuildHuffmanTables();
        } catch (CMemEx *) {
            return 0;
        }
    }
    const GranuleInfo &gi = m_sideInfo.ch[ch].gr[gr];
    const FrameHeader &h = *m_pHeader;
    // A reserved sampling_frequency never gets this far; keep the index in range anyway.
    const int32_t set = (h.ID == 1 ? 3 : 0) + (h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? h.sampling_frequency : 0);
    const ScaleFactorBandSet &bands = kScaleFactorBands[set];

    int32_t region1;
    int32_t region2;
    if (gi.window_switching_flag == 1 && gi.block_type == 2) {
        region1 = 36;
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
    int32_t i = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t v = 0;
    int32_t w = 0;
    const int32_t stops[3] = {region1, region2, bigEnd};
    for (int32_t region = 0; region < 3; ++region) {
        HuffmanTable *table = &m_huffTables[gi.table_select[region] & 31];
        for (; i < stops[region]; i += 2) {
            DecodeHuffmanPair(table, &x, &y, &v, &w);
            m_huffLines[i] = x;
            m_huffLines[i + 1] = y;
        }
    }

    HuffmanTable *quad = &m_huffTables[32 + (gi.count1table_select & 1)];
    while (GetMainDataPosition() < end && i < kLines) {
        DecodeHuffmanPair(quad, &x, &y, &v, &w);
        m_huffLines[i] = v;
        m_huffLines[i + 1] = w;
        // With an odd big_values the last quadruple starts at line 574.
        if (i + 2 < kLines) {
            m_huffLines[i + 2] = x;
            m_huffLines[i + 3] = y;
        }
        i += 4;
    }
    ReleaseLookahead();

    if (m_reservoir.m_bitCount > end) {
        // The last quadruple ran past the granule's bits: drop it.
        m_reservoir.RewindBits(m_reservoir.m_bitCount - end);
        i -= 4;
    }
    while (m_reservoir.m_bitCount < end) {
        const uint32_t left = end - m_reservoir.m_bitCount;
        m_reservoir.ReadBits(left < 8 ? left : 8);
    }
    if (i < 0)
        i = 0;
    for (; i < kLines; ++i)
        m_huffLines[i] = 0;
    return 1;
}
