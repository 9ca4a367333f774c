#!/usr/bin/env python3
"""Writes src/layer3/huffman_tables.cpp from data/huffman_codes.tsv.

Each own code tree is serialised as nodes of two bytes, node 0 the root:
  leaf:       (0, x << 4 | y)
  inner node: (step for bit 0, step for bit 1), each a forward distance
  hop node:   a step of 250 or more moves forward by that much to a hop node,
              whose byte for the same bit continues the walk.
Nodes are laid out in preorder with the bit-1 subtree first: the short codes
of these tables mostly begin with 1, so the bit-1 subtrees are small and the
bit-0 child stays within reach of a byte. Where a step would not fit, a hop
node goes in at 250 nodes distance. Every tree is checked for completeness
and walked for each of its code words before anything is written.
"""
import pathlib

root = pathlib.Path(__file__).resolve().parents[2]
HOP = 250
TABLES = 34

# Node counts that the cache sizes of the decoder are built on.
EXPECTED_NODES = {1: 7, 2: 17, 3: 17, 5: 31, 6: 31, 7: 71, 8: 71, 9: 71, 10: 127, 11: 127, 12: 127,
                  13: 511, 15: 511, 16: 511, 24: 512, 32: 31, 33: 31}
EXPECTED_TOTAL = 2804


def rows(name):
    for line in (root / "data" / name).read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            yield line.split("\t")


desc = {}
codes = {t: [] for t in range(TABLES)}
for row in rows("huffman_codes.tsv"):
    if row[0] == "T":
        t, xlen, ylen, linbits, ref = map(int, row[1:6])
        desc[t] = dict(xlen=xlen, ylen=ylen, linbits=linbits, ref=ref)
    elif row[0] == "C":
        t, x, y, length = map(int, row[1:5])
        word = row[5].strip()
        assert len(word) == length and set(word) <= {"0", "1"}, row
        codes[t].append((x, y, word))
    else:
        raise SystemExit("unknown row kind: %r" % row[0])
assert sorted(desc) == list(range(TABLES))


class Leaf:
    def __init__(self, x, y):
        self.x, self.y = x, y


class Inner:
    def __init__(self):
        self.child = [None, None]


class Hop:
    def __init__(self, bit, target):
        self.bit, self.target = bit, target


def build_tree(t):
    d = desc[t]
    quad = t >= 32
    seen = set()
    top = Inner()
    for x, y, word in codes[t]:
        if quad:
            assert x == 0 and 0 <= y < 16, (t, x, y)
        else:
            assert 0 <= x < d["xlen"] and 0 <= y < d["ylen"], (t, x, y)
        assert (x, y) not in seen, (t, x, y)
        seen.add((x, y))
        node = top
        for i, c in enumerate(word):
            b = int(c)
            last = i == len(word) - 1
            assert not isinstance(node, Leaf), "table %d: a code is a prefix of %s" % (t, word)
            if last:
                assert node.child[b] is None, "table %d: %s is a prefix of another code" % (t, word)
                node.child[b] = Leaf(x, y)
            else:
                if node.child[b] is None:
                    node.child[b] = Inner()
                node = node.child[b]
    # Complete: every inner node has both children, so every bit string ends in a leaf.
    def check(node):
        if isinstance(node, Leaf):
            return 1
        assert node.child[0] is not None and node.child[1] is not None, "table %d: tree incomplete" % t
        return check(node.child[0]) + check(node.child[1])

    leaves = check(top)
    assert leaves == len(codes[t])
    if quad:
        assert leaves == 16, t
    else:
        assert leaves == d["xlen"] * d["ylen"], t
    return top


def serialise(top):
    order = []

    def visit(node):
        order.append(node)
        if isinstance(node, Inner):
            visit(node.child[1])
            visit(node.child[0])

    visit(top)
    while True:
        index = {id(n): i for i, n in enumerate(order)}
        bad = None
        for i, n in enumerate(order):
            links = []
            if isinstance(n, Inner):
                links = [(b, n.child[b]) for b in (0, 1)]
            elif isinstance(n, Hop):
                links = [(n.bit, n.target)]
            for b, target in links:
                step = index[id(target)] - i
                assert step > 0
                if isinstance(target, Hop):
                    assert HOP <= step <= 255
                elif step >= HOP:
                    bad = (i, n, b, target)
                    break
            if bad:
                break
        if bad is None:
            break
        i, n, b, target = bad
        hop = Hop(b, target)
        if isinstance(n, Inner):
            n.child[b] = hop
        else:
            n.target = hop
        order.insert(i + HOP, hop)

    index = {id(n): i for i, n in enumerate(order)}
    data = []
    for i, n in enumerate(order):
        if isinstance(n, Leaf):
            data.append((0, n.x << 4 | n.y))
        elif isinstance(n, Inner):
            data.append(tuple(index[id(n.child[b])] - i for b in (0, 1)))
        else:
            step = index[id(n.target)] - i
            data.append((step, step))  # only the byte of n.bit is ever read
    hops = sum(isinstance(n, Hop) for n in order)
    return data, hops


def walk(data, bits):
    """Decodes as the decoder does; returns (x, y, bits used) or None."""
    node = 0
    used = 0
    while data[node][0] != 0:
        if used == len(bits) or used == 32:
            return None
        b = bits[used]
        used += 1
        step = data[node][b]
        at = node
        while step >= HOP:
            at += step
            assert at < len(data)
            step = data[at][b]
        node = at + step
        assert node < len(data)
    return data[node][1] >> 4, data[node][1] & 15, used


def verify(t, data):
    for x, y, word in codes[t]:
        bits = [int(c) for c in word]
        # Trailing bits must not be consumed: the leaf comes exactly at the end of the word.
        got = walk(data, bits + [1, 0, 1])
        assert got == (x, y, len(bits)), (t, x, y, word, got)

    # Every node is either reached as a tree node or used as a hop, never both.
    role = [None] * len(data)

    def mark(node, depth):
        assert depth <= 32
        assert role[node] is None, (t, node)
        role[node] = "tree"
        if data[node][0] == 0:
            return
        for b in (0, 1):
            step = data[node][b]
            at = node
            while step >= HOP:
                at += step
                assert role[at] in (None, "hop"), (t, at)
                role[at] = "hop"
                step = data[at][b]
            mark(at + step, depth + 1)

    mark(0, 0)
    assert None not in role, (t, role.index(None))


trees = {}
offset = 0
for t in range(TABLES):
    d = desc[t]
    if d["ref"] != -1:
        assert d["ref"] < t and desc[d["ref"]]["ref"] == -1 and not codes[t], t
        assert (desc[d["ref"]]["xlen"], desc[d["ref"]]["ylen"]) == (d["xlen"], d["ylen"]), t
        continue
    if not codes[t]:
        assert d["xlen"] == 0 and d["ylen"] == 0, t
        trees[t] = ([], 0, offset)
        continue
    data, hops = serialise(build_tree(t))
    verify(t, data)
    assert len(data) == EXPECTED_NODES[t], (t, len(data))
    trees[t] = (data, hops, offset)
    offset += len(data)
assert offset == EXPECTED_TOTAL, offset


def node_count(t):
    r = desc[t]["ref"]
    return len(trees[t if r == -1 else r][0])


out = ["// Generated by tools/gen/gen_huffman_tables.py from data/huffman_codes.tsv.",
       "// Layer III Huffman tables 0 to 31 and the count1 tables A and B (32, 33).",
       '#include "layer3/huffman_tables.h"', "",
       "const HuffmanTable kHuffmanTables[kHuffmanTableCount] = {",
       "    // name, xlen, ylen, linbits, linmax, ref, reserved, tree, nodeCache, nodeCount, lookupCache,",
       "    // nodeLookups, nodeLookupStart"]
for t in range(TABLES):
    d = desc[t]
    name = "%d" % t if t >= 10 else "%d " % t
    linmax = (1 << d["linbits"]) - 1
    out.append('    {"%s", %d, %d, %d, %d, %d, {0, 0}, nullptr, nullptr, %d, nullptr, nullptr, nullptr},'
               % (name, d["xlen"], d["ylen"], d["linbits"], linmax, d["ref"], node_count(t)))
out += ["};", "", "const int32_t kHuffmanTreeNodeCount = %d;" % EXPECTED_TOTAL, "",
        "// Two bytes per node: leaf (0, x << 4 | y); inner (step for bit 0, step for bit 1),",
        "// a step of 250 or more being a hop to a node whose byte for the same bit goes on.",
        "const uint8_t kHuffmanTrees[%d * 2] = {" % EXPECTED_TOTAL]
for t in range(TABLES):
    if t not in trees or not trees[t][0]:
        continue
    data, hops, start = trees[t]
    out.append("    // table %d: nodes %d to %d%s" % (t, start, start + len(data) - 1,
                                                     ", %d hop node%s" % (hops, "s" * (hops > 1)) if hops else ""))
    for i in range(0, len(data), 8):
        out.append("    " + " ".join("%d, %d," % n for n in data[i:i + 8]))
out += ["};", ""]
(root / "src/layer3/huffman_tables.cpp").write_text("\n".join(out))
