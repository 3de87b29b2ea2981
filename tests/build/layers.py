#!/usr/bin/env python3
"""Fails on an include that points against the layers of the source tree.

The layers, lowest first:

    base      base/ (what any layer may use: loading a module, ...)
    core      simulation/, analysis/, display/ (the frame buffer)
    files     snapshot/
    run       run/
    study     study/
    front     cli/, python/, app/, platform/, display/presentation
    program   app/main.cpp, which starts the command line or the window

A file may include its own layer and the layers below it. Front ends do not
include one another, except the window's shell (app/ and the frame's
presentation) over its window layer (platform/). Tests, benchmarks, fuzz
targets and the shared scenarios sit above everything and are not checked.

Usage: layers.py SOURCE_DIR     prints every include against the layers, exit 1 if any
       layers.py --self-test    checks the rules on a table of cases
"""

import os
import re
import sys

# Path prefixes to layers; the longest prefix that matches wins.
LAYER_OF_PREFIX = {
    "base/": "base",
    "simulation/": "core",
    "analysis/": "core",
    "display/": "core",
    "snapshot/": "files",
    "run/": "run",
    "study/": "study",
    "cli/": "cli",
    "python/": "python",
    "app/": "window",
    "platform/": "window",
    "display/presentation": "window",
    "app/main.cpp": "program",
}
RANK = {"base": -1, "core": 0, "files": 1, "run": 2, "study": 3, "cli": 4, "python": 4, "window": 4, "program": 5}
CHECKED_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer(path):
    matches = [prefix for prefix in LAYER_OF_PREFIX if path.startswith(prefix)]
    return LAYER_OF_PREFIX[max(matches, key=len)] if matches else None


def allowed(source, target):
    """Whether a file in `source`'s layer may include `target` (both paths from the root)."""
    a, b = layer(source), layer(target)
    if a is None or b is None or a == b:
        return True
    if RANK[a] == RANK[b]:
        return False  # two different front ends
    return RANK[b] < RANK[a]


def violations(root):
    found = []
    for folder in sorted({prefix.split("/")[0] for prefix in LAYER_OF_PREFIX}):
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(CHECKED_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if match and not allowed(path, match.group(1)):
                            found.append(
                                f"{path}:{number}: {layer(path)} includes {match.group(1)} ({layer(match.group(1))})"
                            )
    return found


def self_test():
    cases = [
        ("simulation/continuous.cpp", "simulation/lattice.h", True),
        ("analysis/island_stats.cpp", "simulation/lattice.h", True),
        ("simulation/driver.cpp", "snapshot/snapshot.h", False),
        ("snapshot/checkpoint.cpp", "simulation/random.h", True),
        ("run/run.cpp", "snapshot/checkpoint.h", True),
        ("snapshot/checkpoint.cpp", "run/run.h", False),
        ("study/design.cpp", "run/run.h", True),
        ("run/session.cpp", "study/design.h", False),
        ("cli/run_command.cpp", "study/design.h", True),
        ("study/mpi_link.cpp", "platform/module_loader.h", False),
        ("platform/sdl_module.cpp", "base/module_loader.h", True),
        ("base/module_loader.cpp", "simulation/lattice.h", False),
        ("display/frame.cpp", "platform/user.h", False),
        ("display/presentation.cpp", "platform/user.h", True),
        ("app/DravikDlg.cpp", "display/presentation.h", True),
        ("cli/cli.cpp", "app/Dravik.h", False),
        ("app/main.cpp", "cli/cli.h", True),
        ("app/main.cpp", "platform/framework.h", True),
        ("python/_dravik.cpp", "cli/outputs.h", False),
        ("run/run.cpp", "<vector>", True),
        ("tests/run/session_test.cpp", "cli/cli.h", True),
    ]
    wrong = [(s, t, want) for s, t, want in cases if allowed(s, t) != want]
    for s, t, want in wrong:
        print(f"{s} including {t}: expected {'allowed' if want else 'refused'}")
    return 1 if wrong else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
