#!/usr/bin/env python3
"""Writes src/layer3/huffman_lookup.cpp from the serialised trees of
src/layer3/huffman_tables.cpp (tools/gen/gen_huffman_tables.py).

For every table the complete 256-entry lookup keyed by the next 8 bits, the
second-level lookups of the nodes 8 bits deep, and the resolved links of
every tree node: the state the decoder's on-demand caches reached once every
code word had been met, one constant copy for the process.

Lookup entries (a, b, length, kind):
  kind 1, length > 0: complete pair, code and escape and sign bits in 8 bits
  kind 2, length > 0: complete quadruple, a = v << 8 | w, b = x << 8 | y (bytes)
  kind 1, length < 0: the bare pair of a code of -length bits; escape or
                      sign bits lie beyond the 8
  kind 3, length -8:  node a reached by the 8 bits, b = start << 3 | k of its
                      second-level lookup, keyed by the next k bits
  kind 0:             the tree data leads nowhere
Second-level entries: kind 1 with the bits used after the node in length,
kind 3 with the node reached after k bits, kind 0 a path leading nowhere.
"""
import pathlib
import re

root = pathlib.Path(__file__).resolve().parents[2]
WINDOW = 8
HOP = 250
NODE_BITS = 5
POOL = 1280

source = (root / "src/layer3/huffman_tables.cpp").read_text()
desc = []
for m in re.finditer(r'\{"(..)", (\d+), (\d+), (\d+), (\d+), (-?\d+), \{0, 0\}, nullptr, nullptr, (\d+),', source):
    name, xlen, ylen, linbits, linmax, ref, nodes = m.groups()
    desc.append(dict(name=name, xlen=int(xlen), ylen=int(ylen), linbits=int(linbits), linmax=int(linmax),
                     ref=int(ref), nodes=int(nodes)))
assert len(desc) == 34
body = source[source.index("kHuffmanTrees[2804 * 2] = {"):]
body = body[body.index("{") + 1:body.index("};")]
tree_bytes = [int(v) for v in re.findall(r"\b\d+\b", re.sub(r"//[^\n]*", "", body))]
assert len(tree_bytes) == 2 * 2804

# Own trees lie one after another in table order.
offset = {}
n = 0
for t, d in enumerate(desc):
    if d["ref"] == -1:
        offset[t] = n
        n += d["nodes"]
assert n == 2804
for t, d in enumerate(desc):
    if d["ref"] != -1:
        offset[t] = offset[d["ref"]]


def owner(t):
    return t if desc[t]["ref"] == -1 else desc[t]["ref"]


def byte(t, node, i):
    return tree_bytes[2 * (offset[t] + node) + i]


def follow(t, node, bit):
    """Node reached from node with bit, after hops; -1 outside the tree."""
    count = desc[t]["nodes"]
    at = node
    step = byte(t, at, bit)
    while step >= HOP:
        at += step
        if at >= count:
            return -1
        step = byte(t, at, bit)
    at += step
    return at if at < count else -1


def leaf(t, node):
    return byte(t, node, 0) == 0


def walk(t, node, bits, count):
    """(1, depth, leaf) on a leaf, (2, count, node) inner after count bits, (0,) nowhere."""
    for d in range(1, count + 1):
        node = follow(t, node, (bits >> (count - d)) & 1)
        if node < 0:
            return (0,)
        if leaf(t, node):
            return (1, d, node)
    return (2, count, node)


def reaches_leaf(t, node, depth):
    """Some continuation from node ends on a leaf within the 31-bit limit."""
    if depth > 31:
        return False
    if leaf(t, node):
        return True
    return any(nxt >= 0 and reaches_leaf(t, nxt, depth + 1) for nxt in (follow(t, node, 0), follow(t, node, 1)))


def s8(v):
    v &= 0xFF
    return v


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


pool = []
starts = {}


def node_lookup(t, node):
    key = (owner(t), node)
    if key in starts:
        return starts[key]
    k = 1
    while k < NODE_BITS and not all(walk(t, node, p, k)[0] == 1 for p in range(1 << k)):
        k += 1
    start = len(pool)
    for p in range(1 << k):
        r = walk(t, node, p, k)
        if r[0] == 1:
            v = byte(t, r[2], 1)
            pool.append((v >> 4, v & 15, r[1], 1))
        elif r[0] == 2:
            pool.append((r[2], 0, k, 3))
        else:
            pool.append((0, 0, 0, 0))
    starts[key] = start << 3 | k
    return starts[key]


def entry(t, window):
    d = desc[t]
    r = walk(t, 0, window, WINDOW)
    if r[0] == 0:
        return (0, 0, 0, 0)
    if r[0] == 2:
        node = r[2]
        if not reaches_leaf(t, node, WINDOW):
            return (0, 0, 0, 0)
        return (node, node_lookup(t, node), -WINDOW, 3)
    depth, end = r[1], r[2]
    v = byte(t, end, 1)
    x, y = v >> 4, v & 15
    pos = depth

    def take(bits):
        nonlocal pos
        if pos + bits > WINDOW:
            raise IndexError
        value = (window >> (WINDOW - pos - bits)) & ((1 << bits) - 1)
        pos += bits
        return value

    def signed(value):
        return 0 if value == 0 else (-value if take(1) else value)

    try:
        if t >= 32:
            q = [signed((y >> s) & 1) for s in (3, 2, 1, 0)]
            return (s16(s8(q[0]) << 8 | s8(q[1])), s16(s8(q[2]) << 8 | s8(q[3])), pos, 2)
        vx, vy = x, y
        if d["linbits"] and vx == d["xlen"] - 1:
            vx += take(d["linbits"])
        vx = signed(vx)
        if d["linbits"] and vy == d["ylen"] - 1:
            vy += take(d["linbits"])
        vy = signed(vy)
        return (vx, vy, pos, 1)
    except IndexError:
        return (x, y, -depth, 1)


lookups = []
for t in range(34):
    lookups.append([entry(t, w) if desc[t]["nodes"] else (0, 0, 0, 0) for w in range(1 << WINDOW)])
assert len(pool) <= POOL

links = []
for t in range(34):
    if desc[t]["ref"] != -1:
        continue
    for node in range(desc[t]["nodes"]):
        links.append((-1, -1) if leaf(t, node) else (follow(t, node, 0), follow(t, node, 1)))
assert len(links) == 2804

# Tables with the same lookup (those sharing a tree, the empty ones) share
# one block: a stream switching among them touches the same cache lines.
blocks = []
block_of = []
for t in range(34):
    if lookups[t] not in blocks:
        blocks.append(lookups[t])
    block_of.append(blocks.index(lookups[t]))

out = ["// Generated by tools/gen/gen_huffman_lookup.py from src/layer3/huffman_tables.cpp.",
       "// Complete Layer III Huffman lookups: per table 256 entries {a, b, length, kind}",
       "// keyed by the next 8 bits (one block for tables with the same entries), the",
       "// second-level lookups of nodes 8 bits deep, and the resolved links of every",
       "// tree node.",
       '#include "layer3/huffman_tables.h"', "", "namespace {", "",
       "const HuffmanLookupEntry kLookup[%d * 256] = {" % len(blocks)]
for b, block in enumerate(blocks):
    names = [desc[t]["name"].strip() for t in range(34) if block_of[t] == b]
    out.append("    // table%s %s" % ("s" if len(names) > 1 else "", ", ".join(names)))
    for i in range(0, 256, 8):
        out.append("    " + " ".join("{%d, %d, %d, %d}," % e for e in block[i:i + 8]))
out += ["};", "", "const HuffmanLookupEntry kNodeLookupEntries[%d] = {" % len(pool)]
for i in range(0, len(pool), 8):
    out.append("    " + " ".join("{%d, %d, %d, %d}," % e for e in pool[i:i + 8]))
out += ["};", "", "const HuffmanNodeLinks kLinks[%d] = {" % len(links)]
for i in range(0, len(links), 8):
    out.append("    " + " ".join("{%d, %d}," % e for e in links[i:i + 8]))
out += ["};", "", "const HuffmanNodeLookups kNodeLookups = {kNodeLookupEntries, %d, %d};" % (len(pool), len(pool)),
        "", "} // namespace", "",
        "const HuffmanTable kHuffmanDecodeTables[kHuffmanTableCount] = {"]
for t, d in enumerate(desc):
    o = offset[t]
    out.append('    {"%s", %d, %d, %d, %d, %d, {0, 0}, kHuffmanTrees + %d, kLinks + %d, %d, kLookup + %d, &kNodeLookups, '
               'nullptr},' % (d["name"], d["xlen"], d["ylen"], d["linbits"], d["linmax"], d["ref"], 2 * o, o, d["nodes"],
                              256 * block_of[t]))
out += ["};", ""]
(root / "src/layer3/huffman_lookup.cpp").write_text("\n".join(out))
print("second-level entries:", len(pool))
