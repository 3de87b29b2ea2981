"""Speed of the Python face, as figures to read (not a test).

    PYTHONPATH=build/release/python python3 bench/bench_python.py [build/release/dravik]

Prints the engine time of `dravik run --ticks 3000` against Simulation.run(3000)
(best of several, the same seed), and two Simulations run on two threads
against the same two one after the other.
"""

import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import dravik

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


def two_runs_seconds(threaded):
    """Two Simulations of TICKS ticks each: on two threads at once, or one after the other."""
    simulations = [dravik.Simulation(seed=seed) for seed in (1, 2)]
    start = time.perf_counter()
    if threaded:
        threads = [threading.Thread(target=s.run, args=(TICKS,)) for s in simulations]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    else:
        for simulation in simulations:
            simulation.run(TICKS)
    return time.perf_counter() - start


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else "build/release/dravik"
    command_line = min(command_line_engine_seconds(executable) for _ in range(REPEATS))
    python = min(python_run_seconds() for _ in range(REPEATS))
    print(f"run {TICKS} ticks, seed 12345, best of {REPEATS}:")
    print(f"  dravik run (fast engine time) {command_line * 1e3:8.2f} ms")
    print(f"  Simulation.run                {python * 1e3:8.2f} ms   ({(python / command_line - 1) * 100:+.1f} %)")
    serial = sorted(two_runs_seconds(False) for _ in range(5))[2]
    threaded = sorted(two_runs_seconds(True) for _ in range(5))[2]
    print(f"two Simulations of {TICKS} ticks each, median of 5:")
    print(f"  one after the other {serial * 1e3:8.2f} ms")
    print(f"  on two threads      {threaded * 1e3:8.2f} ms   ({serial / threaded:.2f}x)")


if __name__ == "__main__":
    main()
