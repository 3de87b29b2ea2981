#!/usr/bin/env python3
"""Fails on an include that points against the layers of the source tree.

The layers, lowest first:

    base      base/ (what any layer may use: loading a module, ...)
    core      display/ (the frame buffer), then simulation/, then analysis/
    files     snapshot/
    run       run/
    study     study/
    front     cli/, python/, app/, platform/, display/presentation, viewer/
    program   app/main.cpp, which starts the command line or the window

A file may include its own layer and the layers below it, with three limits:

- In the core each folder includes only itself and the folders before it in
  the order above, so the frame buffer knows nothing of the lattice. Inside
  simulation/ its files, in the order of SIMULATION_ORDER, include only
  themselves and those before them: the hop models know nothing of the
  continuous model or the engines above them. A file not yet in that list
  is not held to it.
- Front ends and the program reach the core and the files only through the
  run library's public headers (run/, study/, and base/ below them). The one
  exception is the window, the original program over its own modules: it may
  include the headers listed in WINDOW_MODULES and no other of the core's or
  the files'.
- Front ends do not include one another, except the window's shell (app/ and
  the frame's presentation) and the viewer (viewer/) over the window layer
  (platform/).

Tests, benchmarks, fuzz targets and the shared scenarios sit above everything
and are not checked.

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
    "viewer/": "viewer",
}
RANK = {"base": -1, "core": 0, "files": 1, "run": 2, "study": 3, "cli": 4, "python": 4, "window": 4, "viewer": 4,
        "program": 5}
# Within the core, the folders in the order they may include one another.
CORE_ORDER = ["display/", "simulation/", "analysis/"]
# Within simulation/, lowest first; a prefix places a file and its header
# (kinetics.h and kinetics.cpp), or a folder.
SIMULATION_ORDER = [
    "simulation/lattices/",  # the shapes
    "simulation/geometry.h",
    "simulation/random.",
    "simulation/step_checks.h",
    "simulation/exact_number.h",
    "simulation/lattice.",
    "simulation/kinetics.",  # the window's kinetics and its reference engine
    "simulation/hop_models/",  # the hop rules and the values they read
    "simulation/hop_model.",
    "simulation/surface.h",
    "simulation/fast_engine.",
    "simulation/driver.",
    "simulation/continuous_sites.h",  # what the continuous engines share about sites
    "simulation/continuous_model.",  # the continuous model and its validation
    "simulation/continuous_surface.",  # a run's surface, generator and draws
    "simulation/landing.",  # the nearest empty sites
    "simulation/continuous_reference_engine.",
    "simulation/continuous_fast_engine.",
    "simulation/continuous.",  # all of the continuous kinetics at once
    "simulation/film/",  # the film's columns of atoms and their two engines
    "simulation/engine.h",
    "simulation/engines.cpp",
]
# The window's own modules, which it keeps including as it always has: these
# headers exactly, nothing else of the core or the files.
WINDOW_MODULES = {
    "display/frame.h",
    "simulation/driver.h",
    "simulation/fast_engine.h",
    "simulation/kinetics.h",
    "simulation/lattice.h",
    "snapshot/snapshot.h",
}
# What a front end or the program may include below the front ends.
FRONT_REACH = {"base", "run", "study"}
CHECKED_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer(path):
    matches = [prefix for prefix in LAYER_OF_PREFIX if path.startswith(prefix)]
    return LAYER_OF_PREFIX[max(matches, key=len)] if matches else None


def allowed(source, target):
    """Whether a file in `source`'s layer may include `target` (both paths from the root)."""
    a, b = layer(source), layer(target)
    if a is None or b is None:
        return True
    if a == b == "core":
        if core_folder(target) != core_folder(source):
            return core_folder(target) < core_folder(source)
        low, high = simulation_rank(target), simulation_rank(source)
        return low is None or high is None or low <= high
    if a == b:
        return True
    if a == "viewer" and target.startswith("platform/"):
        return True  # the viewer's window, over the window layer
    if RANK[a] == RANK[b]:
        return False  # two different front ends
    if RANK[b] > RANK[a]:
        return False
    if RANK[a] >= RANK["cli"] and b not in FRONT_REACH and RANK[b] < RANK["cli"]:
        return a == "window" and target in WINDOW_MODULES
    return True


def core_folder(path):
    return next(i for i, folder in enumerate(CORE_ORDER) if path.startswith(folder))


def simulation_rank(path):
    """The place of a file of simulation/ in SIMULATION_ORDER, or None."""
    return next((i for i, prefix in enumerate(SIMULATION_ORDER) if path.startswith(prefix)), None)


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
        # The viewer: over the window layer and the run library, nothing else.
        ("viewer/viewer.cpp", "platform/framework.h", True),
        ("viewer/view_state.cpp", "run/files.h", True),
        ("viewer/view_state.cpp", "analysis/island_stats.h", False),
        ("viewer/viewer.cpp", "app/DravikDlg.h", False),
        ("cli/cli.cpp", "viewer/viewer.h", False),
        ("app/main.cpp", "viewer/viewer.h", True),
        # Upwards from the core, the files and the run library: refused.
        ("simulation/continuous.cpp", "simulation/lattice.h", True),
        ("simulation/driver.cpp", "snapshot/snapshot.h", False),
        ("analysis/island_stats.cpp", "run/run.h", False),
        ("simulation/engines.cpp", "study/design.h", False),
        ("display/frame.cpp", "platform/user.h", False),
        ("simulation/kinetics.cpp", "cli/cli.h", False),
        ("snapshot/checkpoint_format.cpp", "simulation/random.h", True),
        ("snapshot/checkpoint_checks.cpp", "run/run.h", False),
        ("run/run.cpp", "snapshot/checkpoint.h", True),
        ("run/recorder.cpp", "analysis/island_stats.h", True),
        ("run/session.cpp", "study/design.h", False),
        ("study/design.cpp", "run/run.h", True),
        ("study/design.cpp", "simulation/continuous.h", True),
        ("study/mpi_link.cpp", "platform/module_loader.h", False),
        ("base/module_loader.cpp", "simulation/lattice.h", False),
        # The core's folders in order: frame buffer, simulation, analysis.
        ("simulation/surface.h", "display/frame.h", True),
        ("analysis/island_stats.cpp", "simulation/lattice.h", True),
        ("display/frame.cpp", "display/frame.h", True),
        ("display/frame.cpp", "simulation/lattice.h", False),
        ("simulation/kinetics.cpp", "analysis/island_stats.h", False),
        # Inside simulation/, downwards only: the hop models below the continuous model.
        ("simulation/continuous.h", "simulation/hop_model.h", True),
        ("simulation/hop_model.h", "simulation/hop_models/registry.h", True),
        ("simulation/hop_models/registry.h", "simulation/hop_models/parameters.h", True),
        ("simulation/hop_models/parameters.h", "simulation/kinetics.h", True),
        ("simulation/engines.cpp", "simulation/fast_engine.h", True),
        ("simulation/hop_models/bond.cpp", "simulation/continuous.h", False),
        ("simulation/hop_model.cpp", "simulation/continuous.h", False),
        # The continuous kinetics' files: the model below its surface, the engines above both.
        ("simulation/continuous_fast_engine.cpp", "simulation/continuous_reference_engine.h", True),
        ("simulation/landing.h", "simulation/continuous_surface.h", True),
        ("simulation/continuous_model.h", "simulation/continuous_surface.h", False),
        ("simulation/continuous_reference_engine.h", "simulation/continuous_fast_engine.h", False),
        ("simulation/hop_models/parameters.h", "simulation/hop_model.h", False),
        ("simulation/kinetics.cpp", "simulation/driver.h", False),
        ("simulation/kinetics.cpp", "simulation/surface.h", False),
        ("simulation/fast_engine.h", "simulation/driver.h", False),
        ("simulation/geometry.h", "simulation/lattice.h", False),
        ("simulation/unplaced.cpp", "simulation/engine.h", True),
        # Front ends through the run library's public headers only.
        ("cli/run_command.cpp", "run/session.h", True),
        ("cli/run_command.cpp", "study/design.h", True),
        ("cli/sweep_command.cpp", "base/module_loader.h", True),
        ("cli/inspect_command.cpp", "snapshot/checkpoint.h", False),
        ("cli/inspect_command.cpp", "analysis/capture_zones.h", False),
        ("cli/model_options.h", "simulation/kinetics.h", False),
        ("cli/outputs.cpp", "display/frame.h", False),
        ("python/_dravik.cpp", "run/files.h", True),
        ("python/_dravik.cpp", "simulation/fast_engine.h", False),
        ("python/_dravik.cpp", "simulation/lattice.h", False),
        ("python/_dravik.cpp", "snapshot/snapshot.h", False),
        ("app/main.cpp", "simulation/lattice.h", False),
        # The window over its own modules: the listed headers, nothing wider.
        ("app/window_tick.cpp", "simulation/fast_engine.h", True),
        ("app/window_tick.cpp", "snapshot/snapshot.h", True),
        ("app/DravikDlg.cpp", "display/frame.h", True),
        ("app/DravikDlg.cpp", "simulation/continuous.h", False),
        ("app/window_tick.cpp", "snapshot/checkpoint.h", False),
        ("app/window_tick.cpp", "analysis/island_stats.h", False),
        ("platform/user.cpp", "simulation/random.h", False),
        ("app/icon_png.cpp", "run/png_writer.h", True),
        # Front ends among themselves, and the program above them.
        ("platform/sdl_module.cpp", "base/module_loader.h", True),
        ("display/presentation.cpp", "platform/user.h", True),
        ("app/DravikDlg.cpp", "display/presentation.h", True),
        ("cli/cli.cpp", "app/Dravik.h", False),
        ("python/_dravik.cpp", "cli/outputs.h", False),
        ("cli/cli.cpp", "display/presentation.h", False),
        ("app/main.cpp", "cli/cli.h", True),
        ("app/main.cpp", "platform/framework.h", True),
        # Outside the checked tree, and system headers.
        ("run/run.cpp", "<vector>", True),
        ("tests/run/session_test.cpp", "cli/cli.h", True),
        ("bench/engine_bench.cpp", "simulation/fast_engine.h", True),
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
