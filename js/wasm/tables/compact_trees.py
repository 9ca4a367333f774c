#!/usr/bin/env python3
"""Prints the module's compact form of the Layer III Huffman trees
(js/wasm/tables/huffman_trees.cpp's kTreeBits) from the stored trees in
src/layer3/huffman_tables.cpp: each own tree in the stored order (preorder,
the bit-1 subtree first), a 1 for an inner node, a 0 and the leaf's value
index x * ylen + y in as few bits as the table's values need, hop nodes left
out; the bits of all trees one after another, the first in a byte its top."""
import pathlib
import re

root = pathlib.Path(__file__).resolve().parents[3]
text = (root / "src" / "layer3" / "huffman_tables.cpp").read_text()
HOP = 250

desc = []
for m in re.finditer(r'\{"(\d+) ?", (\d+), (\d+), (\d+), (\d+), (-?\d+),', text):
    desc.append(tuple(int(g) for g in m.groups()))
assert len(desc) == 34
body = text[text.index("kHuffmanTrees[2804 * 2] = {"):]
body = re.sub(r"//[^\n]*", "", body[body.index("{") + 1:body.index("};")])
stored = [int(v) for v in body.replace(",", " ").split()]
assert len(stored) == 2 * 2804


def width(count):
    return (count - 1).bit_length()


bits = []
offset = 0
for t, xlen, ylen, linbits, linmax, ref in desc:
    if ref != -1 or xlen == 0:
        continue
    data = stored[2 * offset:]
    w = width(xlen * ylen)

    def visit(node):
        if data[2 * node] == 0:
            v = data[2 * node + 1]
            bits.append(0)
            index = (v >> 4) * ylen + (v & 15)
            bits.extend((index >> (w - 1 - k)) & 1 for k in range(w))
            return
        bits.append(1)
        for b in (1, 0):
            step, at = data[2 * node + b], node
            while step >= HOP:
                at += step
                step = data[2 * at + b]
            visit(at + step)

    visit(0)
    count = 2 * xlen * ylen - 1 + (1 if t == 24 else 0)
    offset += count
assert offset == 2804
out = bytearray((len(bits) + 7) // 8)
for i, b in enumerate(bits):
    out[i >> 3] |= b << (7 - (i & 7))
print(f"// {len(out)} bytes")
for i in range(0, len(out), 24):
    print("    " + " ".join(f"{v}," for v in out[i:i + 24]))
