#!/usr/bin/env python3
"""Fails when a file of src/ or sim/ includes a header of a folder its own
library may not depend on. The table is the one of docs/architecture.md and
CMakeLists.txt: each folder names the folders it may include directly; what
those may include is allowed too."""

import pathlib
import re
import sys

MAY_INCLUDE = {
    "core": [],
    "platform": ["core"],
    "security": ["platform"],
    "config": ["core"],
    "shell": ["core", "config"],
    "shell/webkit": ["shell", "config"],
    "api/net": ["core"],
    "api/state": ["api/net"],
    "api/identity": ["api/net", "security", "platform"],
    "api/auth": ["api/state", "api/identity", "security"],
    "api/content": ["api/auth"],
    "api/downloads": ["api/content"],
    "event_stream": ["api/content"],
    "updater": ["api/state", "config", "shell"],
    "update_exit": ["updater", "security"],
    "commands": ["api/auth", "api/content", "api/downloads", "event_stream", "updater", "update_exit",
                 "config", "shell"],
    "app": ["commands", "shell/webkit"],
    # The process entry, and the API double with its models.
    "main": ["app"],
    "sim": ["api/auth"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def closure(folder):
    seen, todo = set(), [folder]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        todo.extend(MAY_INCLUDE[current])
    return seen


def folder_of_header(include):
    parts = include.split("/")[:-1]
    for depth in (2, 1):
        candidate = "/".join(parts[:depth])
        if candidate in MAY_INCLUDE:
            return candidate
    return None


def folder_of_source(root, path):
    relative = path.relative_to(root)
    if relative.parts[0] == "sim":
        return "sim"
    inner = relative.relative_to("src")
    if len(inner.parts) == 1:
        return "main"
    return folder_of_header(str(inner))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    files = [p for base in ("src", "sim") for p in (root / base).rglob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        own = folder_of_source(root, path)
        if own is None:
            faults.append(f"{path.relative_to(root)}: folder has no library in the table")
            continue
        allowed = closure(own)
        for include in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = folder_of_header(include)
            if target is not None and target not in allowed:
                faults.append(f"{path.relative_to(root)}: {own} may not include {include}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
