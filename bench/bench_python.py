"""Speed of the Python face, as figures to read (not a test).

    PYTHONPATH=build/release/python python3 bench/bench_python.py [build/release/dravik]

Prints the engine time of `dravik run --ticks 3000` against Simulation.run(3000)
(best of several, the same seed), and what handing the engine between two
Simulation objects costs per switch.
"""

import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dravik
from dravik import _dravik

REPEATS = 7
TICKS = 3000


def command_line_engine_seconds(executable):
    with tempfile.TemporaryDirectory() as directory:
        line = subprocess.run([executable, "run", "--seed", "12345", "--ticks", str(TICKS), "--snapshot",
                               str(Path(directory) / "out.dat")], capture_output=True, text=True,
                              check=True).stdout
    return float(re.search(r"fast engine ([0-9.]+) s", line).group(1))


def python_run_seconds():
    simulation = dravik.Simulation(seed=12345)
    start = time.perf_counter()
    simulation.run(TICKS)
    return time.perf_counter() - start


def switch_seconds(grown_ticks, switches=2000):
    """Per switch: two grown runs advanced one step in turns, less the same steps on one run."""
    first, second = dravik.Simulation(seed=1), dravik.Simulation(seed=2)
    first.run(grown_ticks)
    second.run(grown_ticks)
    before = _dravik.engine_switches()
    start = time.perf_counter()
    for _ in range(switches // 2):
        first.step()
        second.step()
    turns = time.perf_counter() - start
    assert _dravik.engine_switches() - before == switches
    start = time.perf_counter()
    for _ in range(switches):
        first.step()
    alone = time.perf_counter() - start
    return (turns - alone) / switches, int(first.lattice.sum())


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else "build/release/dravik"
    command_line = min(command_line_engine_seconds(executable) for _ in range(REPEATS))
    python = min(python_run_seconds() for _ in range(REPEATS))
    print(f"run {TICKS} ticks, seed 12345, best of {REPEATS}:")
    print(f"  dravik run (fast engine time) {command_line * 1e3:8.2f} ms")
    print(f"  Simulation.run                {python * 1e3:8.2f} ms   ({(python / command_line - 1) * 100:+.1f} %)")
    print("handing the engine from one Simulation to another:")
    for ticks in (0, 3000, 10000):
        seconds, atoms = switch_seconds(ticks)
        print(f"  surfaces grown {ticks:5d} ticks ({atoms:4d} atoms): {seconds * 1e6:7.1f} µs per switch")


if __name__ == "__main__":
    main()
