"""Shared fixtures: the dravik executable to compare with, and a small study
directory in the layout `dravik sweep` writes."""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dravik

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def executable():
    path = Path(os.environ.get("DRAVIK_EXECUTABLE", REPOSITORY / "build" / "release" / "dravik"))
    if not path.is_file():
        pytest.fail(f"no dravik executable at {path}; build it or set DRAVIK_EXECUTABLE")
    return path


@pytest.fixture(scope="session")
def run_help(executable):
    return subprocess.run([executable, "run", "--help"], capture_output=True, text=True, check=True).stdout


def run_dravik(executable, *args, cwd=None):
    """Runs the executable; returns the completed process, failing the test on a non-zero exit."""
    done = subprocess.run([str(executable), *map(str, args)], capture_output=True, text=True, cwd=cwd)
    assert done.returncode == 0, done.stderr
    return done


STUDY_POINTS = [
    {"temperature": 60.0, "deposit_chance": 300, "hop_energy": list(dravik.DEFAULT_HOP_ENERGIES)},
    {"temperature": 90.0, "deposit_chance": 300, "hop_energy": list(dravik.DEFAULT_HOP_ENERGIES)},
]
STUDY_SEEDS = [11, 12, 13]
STUDY_TICKS = 400
STUDY_STATS_EVERY = 40


def summarise(run_stats):
    """summary.csv from the runs' series: mean and standard error over seeds per point and tick."""
    import pandas

    from dravik import _study

    rows = []
    for (point, tick), group in run_stats.groupby(["point", "tick"], sort=True):
        row = {name: group[name].iloc[0] for name in _study.POINT_COLUMNS}
        row.update(tick=tick, runs=len(group))
        for name in _study.SUMMARY_STATISTICS:
            values = group[name].to_numpy(float)
            row[f"{name}_mean"] = values.mean()
            row[f"{name}_sem"] = values.std(ddof=1) / np.sqrt(len(values)) if len(values) > 1 else 0.0
        rows.append(row)
    return pandas.DataFrame(rows, columns=_study.SUMMARY_COLUMNS)


@pytest.fixture(scope="session")
def small_study(tmp_path_factory, executable, run_help):
    """Two points of three seeds each: by `dravik sweep` where the executable can
    sweep (its runs take the model, checkpoint and exact-series options), else
    run from Python and laid out as the sweep lays out a study."""
    from dravik import _study

    directory = tmp_path_factory.mktemp("study") / "study"
    sweep = subprocess.run([executable, "sweep", "--help"], capture_output=True)
    run_options = ("--temperature", "--checkpoint", "--stats-exact")
    if sweep.returncode == 0 and all(option in run_help for option in run_options):
        temperatures = ",".join(f"{point['temperature']:g}" for point in STUDY_POINTS)
        run_dravik(executable, "sweep", "--out", directory, "--ticks", STUDY_TICKS,
                   "--seeds", f"{STUDY_SEEDS[0]}-{STUDY_SEEDS[-1]}", "--temperature", temperatures,
                   "--deposit-chance", STUDY_POINTS[0]["deposit_chance"], "--stats-every", STUDY_STATS_EVERY,
                   "--jobs", 2)
        return directory
    runs = []
    for index, point in enumerate(STUDY_POINTS):
        for seed in STUDY_SEEDS:
            name = f"p{index}_s{seed}"
            run_dir = directory / "runs" / name
            run_dir.mkdir(parents=True)
            simulation = dravik.Simulation(seed=seed, temperature=point["temperature"],
                                           hop_energies=point["hop_energy"], deposit_chance=point["deposit_chance"])
            stats = simulation.run(STUDY_TICKS, stats_every=STUDY_STATS_EVERY)
            stats.to_csv(run_dir / "stats.csv", index=False)
            dravik.write_snapshot(run_dir / "snapshot.dat", simulation.lattice)
            (run_dir / "finished").write_text("done\n")
            runs.append({"point": index, "seed": seed, "dir": f"runs/{name}"})
    (directory / "study.json").write_text(json.dumps({"points": STUDY_POINTS, "runs": runs}))
    summarise(_study.read_run_stats(directory)).to_csv(directory / "summary.csv", index=False)
    return directory
