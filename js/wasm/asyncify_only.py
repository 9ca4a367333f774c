#!/usr/bin/env python3
"""The functions Asyncify must instrument in the module: those that may be on
the stack when a stream's read waits (the import mpa_stream_wait).

Asyncify's own analysis takes every indirect call as one that may wait, which
instruments most of the reader. Here an indirect call counts only where its
type is that of a function in the table that may wait, and direct calls are
followed as they are: the set is found from the linked module before
instrumenting (wasm-dis of a link with names), less what
asyncify_remove.txt names (functions that never reach a stream's bytes).

    asyncify_only.py <module.wasm> <remove list> <out list>
"""
import fnmatch
import re
import subprocess
import sys

IMPORT = "mpa_stream_wait"


def unescape(name):
    return re.sub(r"\\([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), name)


def signature(text):
    params = re.findall(r"\(param(?: \$\S+)?((?: [if]\d\d|\sv128)+)\)", text)
    results = re.findall(r"\(result((?: [if]\d\d| v128)+)\)", text)
    return (" ".join(p.strip() for p in params), " ".join(r.strip() for r in results))


def main(module, remove_path, out_path):
    wat = subprocess.run(["wasm-dis", module], check=True, capture_output=True, text=True).stdout
    types = {}
    for m in re.finditer(r"^ \(type \$(\S+) \(func(.*)\)\)$", wat, re.M):
        types[m.group(1)] = signature(m.group(2))
    sigs, calls, indirect = {}, {}, {}
    imports = set()
    for m in re.finditer(r"^ \(import \"[^\"]*\" \"[^\"]*\" \(func \$(\S+)(.*)\)\)$", wat, re.M):
        imports.add(m.group(1))
        sigs[m.group(1)] = signature(m.group(2))
    heads = list(re.finditer(r"^ \(func \$(\S+)(.*)$", wat, re.M))
    for i, m in enumerate(heads):
        body = wat[m.end():heads[i + 1].start() if i + 1 < len(heads) else len(wat)]
        name = m.group(1)
        sigs[name] = signature(m.group(2))
        calls[name] = set(re.findall(r"\((?:return_)?call \$(\S+)", body))
        indirect[name] = {types[t] for t in re.findall(r"\((?:return_)?call_indirect(?: \$\S+)? \(type \$(\S+)\)", body)}
    table = set()
    for m in re.finditer(r"^ \(elem [^$]*(.*)\)$", wat, re.M):
        table.update(re.findall(r"\$(\S+)", m.group(1)))
    if IMPORT not in imports:
        sys.exit(f"asyncify_only.py: no import {IMPORT} in {module}")

    remove = [line.strip() for line in open(remove_path) if line.strip()]
    removed = lambda name: any(fnmatch.fnmatchcase(unescape(name), p) for p in remove)
    waits = {IMPORT}
    waiting_types = set()
    changed = True
    while changed:
        changed = False
        for name in calls:
            if name in waits or removed(name):
                continue
            if calls[name] & waits or indirect[name] & waiting_types:
                waits.add(name)
                if name in table:
                    waiting_types.add(sigs[name])
                changed = True
    with open(out_path, "w") as out:
        for name in sorted(waits - imports):
            out.write(unescape(name) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
