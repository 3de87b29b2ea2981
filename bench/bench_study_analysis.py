"""Times the study analysis on a synthetic study of the size a paper's study
has: 4 points x 10 seeds, each run 600 tick rows and 100 coverage marks, with
its sizes.csv. Prints the seconds of each stage.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/bench_study_analysis.py [--points P] [--seeds N]
"""

import argparse
import json
import os
import tempfile
import time

import numpy as np

import dravik
import dravik.plot

SITES = 150 * 150
COLUMNS = (["tick", "steps"] + [f"hops_class{k}" for k in range(9)]
           + ["deposits", "atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
              "mean_gyration_radius", "coverage_mark"])


def write_run(folder, rng, deposit_chance, ticks, marks):
    """A series whose island count at the marks falls as the deposit chance rises, and its sizes."""
    os.makedirs(folder)
    rate = deposit_chance * 60 / 32768
    lines = [",".join(COLUMNS)]
    rows = [(tick, None) for tick in range(10, ticks + 1, 10)]
    rows += [(int(np.ceil(mark * SITES / rate)), mark) for mark in marks]
    rows.sort(key=lambda row: row[0])
    sizes = ["tick,coverage_mark,size,count"]
    for tick, mark in rows:
        atoms = max(int(rate * tick), 1)
        islands = max(1, int(deposit_chance ** 0.33 * 8 * (1 - np.exp(-tick / 200)) * rng.uniform(0.9, 1.1)))
        size = max(atoms / islands, 2.0)
        hops = [tick * 50, tick * 4, tick, 0, tick // 7, 0, 0, 0, 1]
        values = [tick, tick * 60, *hops, atoms, atoms, atoms / SITES, 3, islands, size, int(2 * size),
                  0.6 * size ** 0.5, "" if mark is None else repr(mark)]
        lines.append(",".join(map(str, values)))
        if mark is not None:
            counts = np.bincount(np.maximum(1, rng.poisson(size, islands)))
            sizes += [f"{tick},{mark!r},{s},{c}" for s, c in enumerate(counts) if c]
    with open(os.path.join(folder, "stats-exact.csv"), "w") as file:
        file.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "sizes.csv"), "w") as file:
        file.write("\n".join(sizes) + "\n")


def make_study(directory, points, seeds, ticks, marks):
    rng = np.random.default_rng(1)
    chances = [int(c) for c in np.geomspace(50, 1600, points)]
    summary = []
    runs = []
    for index, chance in enumerate(chances):
        for seed in range(1, seeds + 1):
            name = f"runs/p{index:03d}-D{chance}-s{seed:04d}"
            write_run(os.path.join(directory, name), rng, chance, ticks, marks)
            with open(os.path.join(directory, name, "finished"), "w") as file:
                file.write("done\n")
            runs.append({"point": index, "seed": seed, "dir": name})
    manifest = {"points": [{"temperature": 60.0, "deposit_chance": c, "hop_energy": list(dravik.DEFAULT_HOP_ENERGIES)}
                           for c in chances], "runs": runs}
    with open(os.path.join(directory, "study.json"), "w") as file:
        json.dump(manifest, file)
    # The summary the sweep would write, from the runs' tick rows.
    table = dravik.read_runs(directory)
    table = table[table["coverage_mark"].isna()]
    statistics = ["atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
                  "mean_gyration_radius"]
    grouped = table.groupby(["point", "tick"])
    summary = grouped[dravik._study.POINT_COLUMNS].first()
    summary["runs"] = grouped.size()
    for name in statistics:
        summary[f"{name}_mean"] = grouped[name].mean()
        summary[f"{name}_sem"] = grouped[name].sem()
    summary = summary.reset_index().drop(columns="point")
    front = dravik._study.POINT_COLUMNS + ["tick"]
    summary = summary[front + [name for name in summary.columns if name not in front]]
    summary.to_csv(os.path.join(directory, "summary.csv"), index=False)


def timed(label, call):
    # Processor time beside the wall time: on a shared machine the first shows what a quiet one would take.
    start, cpu = time.perf_counter(), time.process_time()
    result = call()
    print(f"{label:<36} {time.perf_counter() - start:8.3f} s wall {time.process_time() - cpu:8.3f} s cpu")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=4)
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--ticks", type=int, default=6000)
    parser.add_argument("--marks", type=int, default=100)
    arguments = parser.parse_args()
    marks = [round(m, 4) for m in np.linspace(0.002, 0.2, arguments.marks)]
    with tempfile.TemporaryDirectory() as directory:
        make_study(directory, arguments.points, arguments.seeds, arguments.ticks, marks)
        print(f"{arguments.points} points x {arguments.seeds} seeds, {arguments.ticks // 10} tick rows and "
              f"{len(marks)} marks a run")
        start, cpu = time.perf_counter(), time.process_time()
        runs = timed("read_runs", lambda: dravik.read_runs(directory))
        print(f"  ({len(runs)} rows)")
        fit = timed("scaling (from the table)", lambda: dravik.scaling(runs, "deposit_chance", marks[50]))
        timed("scaling (from the folder)", lambda: dravik.scaling(directory, "deposit_chance", marks[50]))
        print(f"  exponent {fit.exponent:.3f} ± {fit.exponent_error:.3f}, chi2/dof {fit.chi2_per_dof:.2f}")
        timed("sizes_summary", lambda: dravik.sizes_summary(directory))
        out = os.path.join(directory, "plots")
        paths = timed("plot_study (every figure, PNG)", lambda: dravik.plot.plot_study(directory, out, marks[50]))
        print(f"  ({len(paths)} figures)")
        print(f"{'all of it':<36} {time.perf_counter() - start:8.3f} s wall {time.process_time() - cpu:8.3f} s cpu")


if __name__ == "__main__":
    main()
