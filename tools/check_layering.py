#!/usr/bin/env python3
"""Checks the dependency rules of src/ and sim/ against the one place they are
stated: the library link lists of CMakeLists.txt, which the build writes out
as RULES (build/layering.txt, one line per folder: "folder: dep dep ...").

Fails when a file includes a header of a folder its library may not depend
on (the folders it links and what those may include), when a folder of src/
has no library in the rules, or when the table of docs/architecture.md is not
the one the rules give.

  check_layering.py SOURCE_DIR RULES       check
  check_layering.py --table RULES          print the document's table
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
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
        todo.extend(rules[current])
    return seen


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


def folder_of_source(rules, root, path):
    relative = path.relative_to(root)
    if relative.parts[0] == "sim":
        return "sim"
    inner = relative.relative_to("src")
    if len(inner.parts) == 1:
        return "main"
    return folder_of_header(rules, str(inner))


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
    faults = []
    files = [p for base in ("src", "sim") for p in (root / base).rglob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        own = folder_of_source(rules, root, path)
        if own is None:
            faults.append(f"{path.relative_to(root)}: folder has no library in the rules")
            continue
        allowed = closure(rules, own)
        for include in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = folder_of_header(rules, include)
            if target is not None and target not in allowed:
                faults.append(f"{path.relative_to(root)}: {own} may not include {include}")
    faults += document_faults(root, rules)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
