#!/usr/bin/env python3
"""The layering check on small trees of its own: a tree that keeps the rules
passes, and each way of breaking them is refused with its own line."""

import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import check_layering  # noqa: E402

# high links low; the process entry links high; the API double links low.
RULES = {"low": [], "high": ["low"], "main": ["high"], "sim": ["low"]}

# Every form of include, each only downwards or within its own folder.
TREE = {
    "src/low/low.h": "#pragma once\n#include <vector>\n",
    "src/low/low.cpp": '#include "low/low.h"\n#include "low.h"\n#include <sys/types.h>\n',
    "src/high/high.h": "#pragma once\n#include <low/low.h>\n",
    "src/high/high.cpp": '#include "high/high.h"\n#include "../low/low.h"\n  #  include "low/generated.h"\n',
    "src/main.cpp": '#include "high/high.h"\n',
    "sim/double.cpp": '#include "low/low.h"\n',
}


def rules_text(rules):
    return "".join(f"{folder}: {' '.join(deps)}\n" for folder, deps in rules.items())


def document(rules):
    return (f"# Architecture\n\n{check_layering.TABLE_BEGIN}\n{check_layering.table(rules)}\n"
            f"{check_layering.TABLE_END}\n")


class CheckLayering(unittest.TestCase):
    def setUp(self):
        self.plant()

    def plant(self):
        """A fresh tree that keeps the rules, in a folder of its own."""
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        for name, text in TREE.items():
            self.write(name, text)
        self.set_rules(RULES)

    def write(self, name, text):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")

    def set_rules(self, rules):
        self.write("layering.txt", rules_text(rules))
        self.write("docs/architecture.md", document(rules))

    def check(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_layering.main(["check_layering.py", str(self.root), str(self.root / "layering.txt")])
        # The lines of a table printed after a fault are not faults of their own.
        return code, [line for line in out.getvalue().splitlines() if not line.startswith("|")]

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.check(), (0, []))

    def test_each_breach_is_refused_with_its_own_line(self):
        def write(name, text):
            return lambda: self.write(name, text)

        def cycle():
            self.set_rules({**RULES, "low": ["high"]})  # the table printed again: only the cycle is left

        def stale_table():
            self.write("docs/architecture.md", document({**RULES, "high": []}))

        cases = [
            ("upward, plain", write("src/low/up.cpp", '#include "high/high.h"\n'),
             'src/low/up.cpp: low may not include "high/high.h" (of high)'),
            ("upward, angle brackets", write("src/low/up.cpp", "#include <high/high.h>\n"),
             "src/low/up.cpp: low may not include <high/high.h> (of high)"),
            ("upward, through ..", write("src/low/up.cpp", '#include "../high/high.h"\n'),
             'src/low/up.cpp: low may not include "../high/high.h" (of high)'),
            ("upward, a header the build generates", write("src/low/up.cpp", '#include "high/made.h"\n'),
             'src/low/up.cpp: low may not include "high/made.h" (of high)'),
            ("upward, from the API double", write("sim/up.cpp", "#include <high/high.h>\n"),
             "sim/up.cpp: sim may not include <high/high.h> (of high)"),
            ("a header named by a macro", write("src/low/up.cpp", "#include LOW_HEADER\n"),
             "src/low/up.cpp: an include that names no header cannot be checked: #include LOW_HEADER"),
            ("a folder without a library", write("src/stray/stray.cpp", '#include "low/low.h"\n'),
             "src/stray/stray.cpp: folder has no library in the rules"),
            ("a cycle in the link lists", cycle, "the link lists form a cycle: low -> high -> low"),
            ("a stale table in the docs", stale_table,
             "docs/architecture.md: the dependency table differs from the link lists; "
             "the table they give (tools/check_layering.py --table build/layering.txt):"),
        ]
        for name, breach, fault in cases:
            with self.subTest(name):
                self.plant()
                breach()
                self.assertEqual(self.check(), (1, [fault]))


if __name__ == "__main__":
    unittest.main()
