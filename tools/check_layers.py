#!/usr/bin/env python3
"""Checks the include rule of the product's folders and names every line that breaks it.

The rule, written once here: a folder's files include only files of the folders listed for it
(and of their own folder). Lower layers never include higher ones:

    simd <- primitives <- stages, reverb shared parts <- FDN reverb, multi-type voice <- families
         <- model <- engine <- processor <- editor

state/ and ui/ stand beside the audio path: state/ includes nothing of the processor, the DSP,
the widgets or the window, and ui/ (the reusable widget layer) nothing of the processor or the
window. On top of the folder rule, no two files include each other, directly or through others,
except a class's own header and source.

Run from anywhere: python3 tools/check_layers.py   (exit status 1 when a line breaks the rule)
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

DSP_BELOW_ENGINE = ["dsp/simd", "dsp/primitives", "dsp/stages", "dsp/reverb/shared", "dsp/reverb/fdn",
                    "dsp/reverb/multitype", "dsp/reverb/families", "dsp/reverb/model"]

# folder -> the other folders its files may include
ALLOWED = {
    "platform": [],
    "dsp/simd": [],
    "dsp/primitives": ["dsp/simd"],
    "dsp/stages": ["dsp/simd", "dsp/primitives"],
    "dsp/reverb/shared": ["dsp/simd", "dsp/primitives"],
    "dsp/reverb/fdn": ["dsp/simd", "dsp/primitives", "dsp/reverb/shared"],
    "dsp/reverb/multitype": ["dsp/simd", "dsp/primitives", "dsp/reverb/shared"],
    "dsp/reverb/families": ["dsp/simd", "dsp/primitives", "dsp/reverb/shared", "dsp/reverb/multitype"],
    "dsp/reverb/model": ["dsp/simd", "dsp/primitives", "dsp/stages", "dsp/reverb/shared", "dsp/reverb/fdn",
                         "dsp/reverb/multitype", "dsp/reverb/families"],
    "dsp/engine": DSP_BELOW_ENGINE,
    "state": ["platform"],
    "processor": DSP_BELOW_ENGINE + ["dsp/engine", "state", "platform"],
    "ui": ["state", "platform"],
    "editor": DSP_BELOW_ENGINE + ["dsp/engine", "state", "platform", "processor", "ui"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The longest folder of the rule that holds `path` (relative, with '/')."""
    best = None
    for folder in ALLOWED:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def product_files():
    for folder in ALLOWED:
        base = ROOT / folder
        for path in sorted(base.glob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path.relative_to(ROOT).as_posix()


def includes_of(path):
    for number, line in enumerate((ROOT / path).read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if match and (ROOT / match.group(1)).is_file():
            yield number, match.group(1)


def class_of(path):
    return path.rsplit(".", 1)[0]


def find_cycles(graph):
    """Strongly connected groups of more than one class (Tarjan)."""
    index, low, stack, on_stack, groups, counter = {}, {}, [], set(), [], [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def main():
    faults = []
    graph = {}
    for path in product_files():
        own = folder_of(path)
        for number, target in includes_of(path):
            other = folder_of(target)
            if other is None:
                continue
            if other != own and other not in ALLOWED[own]:
                faults.append("%s:%d: %s may not include %s (%s)" % (path, number, own, target, other))
            if class_of(target) != class_of(path):
                graph.setdefault(class_of(path), set()).add(class_of(target))
    for group in find_cycles(graph):
        faults.append("include loop between " + ", ".join(group))
    for fault in faults:
        print(fault)
    if faults:
        print("%d include(s) break the layer rule (see tools/check_layers.py)" % len(faults))
        return 1
    print("layers hold: %d files checked" % sum(1 for _ in product_files()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
