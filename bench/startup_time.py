"""What one short dravik costs to start, as figures to read (not a test).

    python3 bench/startup_time.py [DRAVIK...] [--repeats N]

Runs `dravik --version` and `dravik run --ticks 0 --snapshot ...` (the snapshot
in /dev/shm where there is one) N times each (50 by default) for every dravik
given (build/release/dravik by default), and prints the mean CPU time of a run,
user plus system, from the children's resource usage, and the median wall time.
A script that starts thousands of short runs pays the CPU figure for each.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def measure(command, repeats):
    """Mean CPU ms and median wall ms of `repeats` runs of `command`."""
    cpu = []
    wall = []
    for _ in range(repeats):
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The child's own usage, however many other children there were.
        _, status, usage = os.wait4(child.pid, 0)
        wall.append(time.perf_counter() - start)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed with status {child.returncode}")
        cpu.append(usage.ru_utime + usage.ru_stime)
    return 1000 * statistics.fmean(cpu), 1000 * statistics.median(wall)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dravik", nargs="*", default=["build/release/dravik"])
    parser.add_argument("--repeats", type=int, default=50)
    options = parser.parse_args()

    scratch = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    with tempfile.TemporaryDirectory(dir=scratch) as directory:
        snapshot = str(Path(directory) / "x.dat")
        cases = [("--version", ["--version"]),
                 ("run --ticks 0", ["run", "--ticks", "0", "--seed", "1", "--snapshot", snapshot])]
        print(f"{options.repeats} runs each; CPU = user + system, mean; wall = median")
        print(f"{'dravik':<40} {'command':<16} {'CPU ms':>8} {'wall ms':>8}")
        for executable in options.dravik:
            for name, arguments in cases:
                cpu, wall = measure([executable, *arguments], options.repeats)
                print(f"{executable:<40} {name:<16} {cpu:8.2f} {wall:8.2f}")


if __name__ == "__main__":
    main()
