#!/usr/bin/env python3
"""The include-rule check against small planted trees."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_includes  # noqa: E402


def problems_of(tree):
    """Writes {path: [included headers]} under a fresh src/ and answers the check's findings."""
    with tempfile.TemporaryDirectory() as root:
        src = Path(root) / "src"
        for path, includes in tree.items():
            file = src / path
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_text("".join(f'#include "{h}"\n' for h in includes) + "#include <vector>\n")
        return check_includes.check(src)[0]


class IncludeRule(unittest.TestCase):
    def test_table(self):
        cases = [
            ("down and sideways within a folder", {"core/a.cpp": ["core/a.hpp", "platform/files.hpp"],
                                                   "shell/s.cpp": ["commands/rows.hpp", "store/w.hpp"],
                                                   "main.cpp": ["shell/lib.hpp"]}, []),
            ("core up to a domain folder", {"core/error.cpp": ["account/auth.hpp"]},
             ["src/core/error.cpp:1: includes account/auth.hpp, a higher layer than src/core/"]),
            ("a domain folder up to commands", {"http/send.cpp": ["platform/x.hpp", "commands/rows.hpp"]},
             ["src/http/send.cpp:2: includes commands/rows.hpp, a higher layer than src/http/"]),
            ("commands up to shell", {"commands/c.cpp": ["shell/updater.hpp"]},
             ["src/commands/c.cpp:1: includes shell/updater.hpp, a higher layer than src/commands/"]),
            ("a circle among domain folders", {"account/a.cpp": ["schemes/o.hpp"], "schemes/o.cpp": ["vault/b.hpp"],
                                               "vault/b.cpp": ["account/s.hpp"], "store/w.cpp": ["http/r.hpp"]},
             ["domain folders include each other in a circle: account -> schemes -> vault -> account"]),
            ("a folder in no layer", {"extra/x.cpp": ["core/a.hpp"], "core/a.cpp": ["extra/x.hpp"]},
             ["src/core/a.cpp:1: includes extra/x.hpp, and src/extra/ is in no layer",
              "src/extra/x.cpp: src/extra/ is in no layer (add it to LAYERS in check_includes.py)"]),
            ("every upward include is reported",
             {"platform/w.cpp": ["core/events.hpp", "core/config.hpp"]},
             ["src/platform/w.cpp:1: includes core/events.hpp, a higher layer than src/platform/",
              "src/platform/w.cpp:2: includes core/config.hpp, a higher layer than src/platform/"]),
        ]
        for name, tree, expected in cases:
            with self.subTest(name):
                self.assertEqual(problems_of(tree), expected)


if __name__ == "__main__":
    unittest.main()
