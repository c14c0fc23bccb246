#!/usr/bin/env python3
"""Checks the dependency rules of src/ and sim/ against the one place they are
stated: the library link lists of CMakeLists.txt, which the build writes out
as RULES (build/layering.txt, one line per folder: "folder: dep dep ...").

Fails when a file includes a header of a folder its library may not depend
on (the folders it links and what those may include), when an include names
no header (a macro), when a folder of src/ has no library in the rules, when
the link lists form a cycle, or when the table of docs/architecture.md is not
the one the rules give.

An include is read in each of its forms, "x/y.h", <x/y.h> and "../x/y.h",
and found as the compiler finds it: a quoted name beside the including file
first, then under src/ and under the source folder (sim/). A header that is
not there (one the build generates) counts as the folder its name begins
with.

  check_layering.py SOURCE_DIR RULES       check
  check_layering.py --table RULES          print the document's table
"""

import os
import pathlib
import re
import sys

# Every include directive: the quoted form, the angle-bracket form, or
# anything else after the keyword (a macro that names the header).
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]*)"|<([^>\n]*)>|([^\n]*))', re.M)
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".def", ".inc", ".h.in", ".cpp.in")
TABLE_BEGIN = "<!-- dependency table: begin -->"
TABLE_END = "<!-- dependency table: end -->"


def read_rules(path):
    rules = {}
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        folder, _, deps = line.partition(":")
        rules[folder.strip()] = deps.split()
    return rules


def closure(rules, folder):
    seen, todo = set(), [folder]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        todo.extend(rules.get(current, []))
    return seen


def cycle(rules):
    """One cycle of the link lists as the folders along it (first = last), or None."""
    done, path = set(), []

    def visit(folder):
        if folder in path:
            return path[path.index(folder):] + [folder]
        if folder in done:
            return None
        path.append(folder)
        for dep in rules.get(folder, []):
            found = visit(dep)
            if found:
                return found
        path.pop()
        done.add(folder)
        return None

    for folder in rules:
        found = visit(folder)
        if found:
            return found
    return None


def table(rules):
    def shown(folder):
        return "`src/main.cpp`" if folder == "main" else f"`{folder}/`" if folder == "sim" else f"`src/{folder}/`"

    lines = ["| Folder | Links directly (and so may include, with what those may include) |", "| --- | --- |"]
    for folder, deps in rules.items():
        lines.append(f"| {shown(folder)} | {', '.join(f'`{d}`' for d in deps) or 'external libraries only'} |")
    return "\n".join(lines)


def folder_of_header(rules, include):
    parts = include.split("/")[:-1]
    for depth in (2, 1):
        candidate = "/".join(parts[:depth])
        if candidate in rules:
            return candidate
    return None


def folder_of_file(rules, root, path):
    """The rules' folder that holds `path`, or None outside src/ and sim/."""
    try:
        relative = path.relative_to(root)
    except ValueError:
        return None
    if relative.parts[:1] == ("sim",):
        return "sim"
    if relative.parts[:1] != ("src",):
        return None
    inner = relative.relative_to("src")
    if len(inner.parts) == 1:
        return "main"
    return folder_of_header(rules, inner.as_posix())


def included_folder(rules, root, path, name, quoted):
    """The folder of the header that `#include "name"` (or <name>) in `path` reaches."""
    def at(base):
        return pathlib.Path(os.path.normpath(base / name))

    src = root / "src"
    found = next((c for c in map(at, ([path.parent] if quoted else []) + [src, root]) if c.is_file()), None)
    if found is not None:
        return folder_of_file(rules, root, found)
    # Not in the tree (a header the build generates, or another library's):
    # the folder its path names from src/, or from the including file's
    # folder when it starts with "." or "..".
    missing = at(path.parent if quoted and name.startswith(".") else src)
    try:
        return folder_of_header(rules, missing.relative_to(src).as_posix())
    except ValueError:
        return None


def is_source(path):
    return path.is_file() and path.name.endswith(SOURCE_SUFFIXES)


def include_faults(root, rules):
    faults = []
    files = [p for base in ("src", "sim") for p in (root / base).rglob("*") if is_source(p)]
    for path in sorted(files):
        shown = path.relative_to(root)
        own = folder_of_file(rules, root, path)
        if own is None:
            faults.append(f"{shown}: folder has no library in the rules")
            continue
        allowed = closure(rules, own)
        for quoted, angled, other in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not quoted and not angled:
                faults.append(f"{shown}: an include that names no header cannot be checked: #include {other.strip()}")
                continue
            name = quoted or angled
            target = included_folder(rules, root, path, name, bool(quoted))
            if target is not None and target not in allowed:
                written = f'"{name}"' if quoted else f"<{name}>"
                faults.append(f"{shown}: {own} may not include {written} (of {target})")
    return faults


def cycle_faults(rules):
    found = cycle(rules)
    return [f"the link lists form a cycle: {' -> '.join(found)}"] if found else []


def document_faults(root, rules):
    text = (root / "docs" / "architecture.md").read_text(encoding="utf-8")
    begin, end = text.find(TABLE_BEGIN), text.find(TABLE_END)
    if begin < 0 or end < begin:
        return [f"docs/architecture.md: no dependency table between {TABLE_BEGIN} and {TABLE_END}"]
    if text[begin + len(TABLE_BEGIN):end].strip() != table(rules):
        return ["docs/architecture.md: the dependency table differs from the link lists; "
                "the table they give (tools/check_layering.py --table build/layering.txt):", table(rules)]
    return []


def main(argv):
    if len(argv) == 3 and argv[1] == "--table":
        print(table(read_rules(argv[2])))
        return 0
    if len(argv) != 3:
        print(__doc__.strip())
        return 2
    root = pathlib.Path(argv[1]).resolve()
    rules = read_rules(argv[2])
    faults = cycle_faults(rules) + include_faults(root, rules) + document_faults(root, rules)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
