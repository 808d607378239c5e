"""module_direction.py SOURCE_DIR: fails when a module includes one that is not below it.

The modules of plugin/ and tools/ stand in one order, each allowed to include its own files
and the modules of the levels below it, never one above it or beside it:

  plugin/record, then plugin/preferences, then plugin/transport, then plugin/host (the
  plug-in); then tools/common; then tools/datagram; then tools/nats (the NATS client); then,
  side by side on top, the programs and generators tools/linktest, tools/layout,
  tools/dissector, tools/listen, tools/simhost and tools/web (none of which includes another).

The libraries link in that order too, but the includes are relative ("../record/...") or go
through the include folders the build gives (plugin/ and tools/), so nothing in the compiler
stops a lower module from reaching up: this scan does. Every quoted include must resolve to a
file beside the including file or below plugin/ or tools/, in a module; every folder there
that holds C++ files must have its place in the order.
"""
import os
import re
import sys

LEVELS = [
    ["plugin/record"], ["plugin/preferences"], ["plugin/transport"], ["plugin/host"],
    ["tools/common"], ["tools/datagram"], ["tools/nats"],
    ["tools/linktest", "tools/layout", "tools/dissector", "tools/listen", "tools/simhost",
     "tools/web"],
]
LEVEL = {module: level for level, modules in enumerate(LEVELS) for module in modules}
TREES = ["plugin", "tools"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cpp")


def module_of(path, source_dir):
    parts = os.path.relpath(path, source_dir).split(os.sep)
    module = "/".join(parts[:2])
    return module if len(parts) > 2 and module in LEVEL else None


def resolve(including, name, source_dir):
    bases = [os.path.dirname(including)] + [os.path.join(source_dir, t) for t in TREES]
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def order_text():
    return "; ".join(", ".join(m) for m in LEVELS)


def violations(source_dir):
    for tree in TREES:
        for folder in sorted(os.listdir(os.path.join(source_dir, tree))):
            path = os.path.join(source_dir, tree, folder)
            module = tree + "/" + folder
            if (module not in LEVEL and os.path.isdir(path)
                    and any(n.endswith(SOURCES) for n in os.listdir(path))):
                yield "%s holds C++ files but has no place in the order" % module
    for module in LEVEL:
        folder = os.path.join(source_dir, module)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                where = "%s/%s includes \"%s\"" % (module, name, included)
                target = resolve(path, included, source_dir)
                if target is None:
                    yield where + ", which is no file of plugin/ or tools/"
                    continue
                other = module_of(target, source_dir)
                if other is None:
                    yield where + ", which is in no module"
                elif other != module and LEVEL[other] >= LEVEL[module]:
                    yield "%s, of %s, a module %s %s (the order, bottom first: %s)" % (
                        where, other, "beside" if LEVEL[other] == LEVEL[module] else "above",
                        module, order_text())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = list(violations(os.path.abspath(sys.argv[1])))
    for line in found:
        print(line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
