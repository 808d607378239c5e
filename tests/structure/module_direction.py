"""module_direction.py PLUGIN_DIR: fails when a plug-in module includes a module above it.

The plug-in's modules stand in one order, each allowed to include only those below it:
record, then preferences, then transport, then host on top. Their build targets link in that
order too, but the includes are relative ("../record/telemetry_record.h"), so nothing in the
compiler stops a lower module from reaching up: this scan does. Every quoted include must
resolve to a file of the plug-in, beside the including file or below PLUGIN_DIR.
"""
import os
import re
import sys

MODULES = ["record", "preferences", "transport", "host"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_of(path, plugin_dir):
    parts = os.path.relpath(path, plugin_dir).split(os.sep)
    return parts[0] if len(parts) > 1 and parts[0] in MODULES else None


def resolve(including, name, plugin_dir):
    for base in (os.path.dirname(including), plugin_dir):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def violations(plugin_dir):
    for module in MODULES:
        folder = os.path.join(plugin_dir, module)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                where = "%s/%s includes \"%s\"" % (module, name, included)
                target = resolve(path, included, plugin_dir)
                if target is None:
                    yield where + ", which is no file of the plug-in"
                    continue
                other = module_of(target, plugin_dir)
                if other is None:
                    yield where + ", which is in no module"
                elif MODULES.index(other) > MODULES.index(module):
                    yield "%s, of %s, a module above %s (the order: %s)" % (
                        where, other, module, ", ".join(MODULES))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = list(violations(os.path.abspath(sys.argv[1])))
    for line in found:
        print(line)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
