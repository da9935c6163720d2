#!/usr/bin/env python3
"""The include rule of src/: every include points down the layers or stays in
its own folder, and the domain folders include each other without a circle.

    platform  <-  core  <-  domain folders  <-  commands  <-  shell  <-  src/main.cpp

Usage: tests/check_includes.py [SRC_DIR] [--graph]
Exits 1 and names each offending include (file:line) when the rule is broken;
--graph also prints which domain folders include which.
"""

import re
import sys
from pathlib import Path

# Folder -> layer; a file may include only folders of its own layer or below.
LAYERS = {
    "platform": 0,
    "core": 1,
    **{name: 2 for name in ("store", "account", "http", "schemes", "vault", "sync", "ws", "script", "ai", "local", "update")},
    "commands": 3,
    "shell": 4,
}
DOMAIN = 2
TOP = max(LAYERS.values()) + 1  # files directly in src/ (main.cpp)

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".in"}


def layer_of(folder):
    return LAYERS.get(folder)


def includes_of(file):
    for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match and "/" in match.group(1):
            yield number, match.group(1)


def find_cycle(edges):
    """One circle among the domain folders as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(edges):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def check(src):
    problems = []
    domain_edges = {}
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    for file in files:
        relative = file.relative_to(src).as_posix()
        folder = relative.split("/")[0] if "/" in relative else None
        own = TOP if folder is None else layer_of(folder)
        if own is None:
            problems.append(f"src/{relative}: src/{folder}/ is in no layer (add it to LAYERS in {Path(__file__).name})")
            continue
        for number, target in includes_of(file):
            target_folder = target.split("/")[0]
            theirs = layer_of(target_folder)
            if theirs is None:
                if (src / target_folder).is_dir():
                    problems.append(f"src/{relative}:{number}: includes {target}, and src/{target_folder}/ is in no layer")
                continue  # a library header, not ours
            if theirs > own:
                problems.append(f"src/{relative}:{number}: includes {target}, a higher layer than src/{folder}/")
            if own == DOMAIN and theirs == DOMAIN and target_folder != folder:
                domain_edges.setdefault(folder, set()).add(target_folder)
    cycle = find_cycle(domain_edges)
    if cycle:
        problems.append("domain folders include each other in a circle: " + " -> ".join(cycle))
    return problems, domain_edges


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    problems, domain_edges = check(src)
    if "--graph" in argv:
        for folder in sorted(domain_edges):
            print(f"{folder} includes {', '.join(sorted(domain_edges[folder]))}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"include rule broken ({len(problems)}): includes point down: " +
              " <- ".join(("platform", "core", "domain folders", "commands", "shell")))
        return 1
    print("include rule holds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
