"""Reading what runs and studies leave on disk: `dravik run --stats` series and
study directories (study.json, summary.csv, runs/<name>/{stats.csv,
stats-exact.csv, sizes.csv, snapshot.dat}).

Series and summaries may carry columns beyond the ones required here (a
``coverage_mark`` column, the continuous model's ``time`` and ``lost``, more
averaged quantities): they are read as they come."""

import errno
import json
import math
import os

from . import _dravik

HOP_CLASS_COUNT = _dravik.HOP_CLASS_COUNT
# The series' columns as the compiled module defines them, the one list the
# run's own CSV header is written from.
STATS_COLUMNS = list(_dravik.STATS_COLUMNS)
# The island statistics a summary averages over a point's seeds.
SUMMARY_STATISTICS = ["atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
                      "mean_gyration_radius"]
POINT_COLUMNS = ["temperature", "deposit_chance"] + [f"hop_energy_{k}" for k in range(HOP_CLASS_COUNT)]
# A sweep's summary gives a point's kinetics and its values after the statistics
# (they came later, and readers of the columns before find those where they
# were): the stepped kinetics has size 150, boundary absorbing and no flux or
# attempt frequency (empty cells, NaN), the continuous one no deposit chance.
TRAILING_POINT_COLUMNS = ["kinetics", "size", "boundary", "flux", "attempt_frequency"]
SUMMARY_COLUMNS = (POINT_COLUMNS + ["tick", "runs"]
                   + [f"{name}_{kind}" for name in SUMMARY_STATISTICS for kind in ("mean", "sem")]
                   + TRAILING_POINT_COLUMNS + ["time_mean", "time_sem"])
# A sweep's summary may go on with the mean and standard error of the lost
# deposits, the deposits and the steps, and of each hop class's share of all
# hops so far (empty where some run had no hop yet), then a coverage_mark.
SUMMARY_TALLY_COLUMNS = [f"{name}_{kind}" for name in ("lost", "deposits", "steps") for kind in ("mean", "sem")]
HOP_SHARE_COLUMNS = [f"hop_share_{k}_{kind}" for k in range(HOP_CLASS_COUNT) for kind in ("mean", "sem")]
# The continuous model's points carry no deposit chance, so a summary is only
# required to hold what every kinetics writes.
SUMMARY_REQUIRED = ["temperature", "tick", "runs"] + [f"{name}_{kind}" for name in SUMMARY_STATISTICS for kind in ("mean", "sem")]
MARK_COLUMN = "coverage_mark"
# Model values a study.json point may carry besides the temperature and the hop energies.
POINT_KEYS = ("kinetics", "temperature", "deposit_chance", "size", "boundary", "flux", "attempt_frequency")


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("reading studies needs pandas (Debian: apt-get install python3-pandas)") from None
    return pandas


def _read_csv(path, required, what, exact=False):
    pandas = _pandas()
    if not os.path.isfile(path):
        raise FileNotFoundError(errno.ENOENT, f"no {what} here", os.fspath(path))
    try:
        # The C parser's default may miss the last bit of a shortest round-trip number.
        table = pandas.read_csv(path, float_precision="round_trip" if exact else None)
    except (ValueError, UnicodeDecodeError, pandas.errors.ParserError) as error:
        raise ValueError(f"cannot read {what} '{os.fspath(path)}': {error}") from None
    missing = [column for column in required if column not in table.columns]
    if missing:
        raise ValueError(f"cannot read {what} '{os.fspath(path)}': no column {', '.join(missing)}")
    if MARK_COLUMN in table.columns and table[MARK_COLUMN].dtype == object:
        try:
            table[MARK_COLUMN] = table[MARK_COLUMN].astype(float)
        except ValueError:
            raise ValueError(f"cannot read {what} '{os.fspath(path)}': a {MARK_COLUMN} that is not a number") \
                from None
    return table


# The table and bond models count their hops by (f, g) in place of the
# window's nine classes.
PAIR_STATS_COLUMNS = [column for column in STATS_COLUMNS if not column.startswith("hops_class")]
PAIR_STATS_COLUMNS[2:2] = [f"hops_f{f}_g{g}" for f in range(6) for g in range(6)]


def read_stats(path, exact=False):
    """A `dravik run --stats` CSV as a DataFrame; `exact` for the shortest
    round-trip numbers of a --stats-exact series, read back bit for bit. A
    series of the table or bond model has its hop counts by (f, g)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            header = file.readline().rstrip("\n").split(",")
    except OSError:
        header = []  # _read_csv says what is wrong with the file
    required = PAIR_STATS_COLUMNS if "hops_f0_g0" in header else STATS_COLUMNS
    return _read_csv(path, required, "statistics series", exact)


def read_summary(directory):
    """A study's summary.csv as a DataFrame. The rows of coverage marks have
    no tick (NaN): each run reached the mark at a tick of its own."""
    path = os.path.join(directory, "summary.csv")
    table = _read_csv(path, SUMMARY_REQUIRED, "study summary", exact=True)
    marks = table[MARK_COLUMN].notna() if MARK_COLUMN in table.columns else False
    lost = table["tick"].isna() & ~marks
    if lost.any():
        raise ValueError(f"cannot read study summary '{os.fspath(path)}': line {int(lost.to_numpy().argmax()) + 2} "
                         f"has neither a tick nor a {MARK_COLUMN}")
    return table


def point_columns(df):
    """The columns of `df` that hold a point's model values: after ``seed``
    (the runs' tables) or from the start (summaries), up to ``tick`` or
    ``coverage_mark``, whichever comes first; in a sweep's summary also the
    kinetics and its values after the statistics."""
    columns = list(df.columns)
    start = columns.index("seed") + 1 if "seed" in columns else 0
    ends = [columns.index(name) for name in ("tick", MARK_COLUMN) if name in columns]
    if not ends and "seed" in columns and "size" in columns:
        # The final lattices' sizes: the island size follows the point.
        ends = [columns.index("size")]
    end = min(ends) if ends else len(columns)
    names = [name for name in columns[start:end] if name not in ("point", "run")]
    if "seed" not in columns and "runs" in columns:
        names += [name for name in columns[end:] if name in TRAILING_POINT_COLUMNS and name not in names]
    return names


def read_manifest(directory):
    """A study's study.json: {"points": [...], "runs": [...]}, checked."""
    path = os.path.join(directory, "study.json")
    try:
        with open(path, encoding="utf-8") as file:
            manifest = json.load(file)
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, "no study description here", path) from None
    except (ValueError, UnicodeDecodeError) as error:
        raise ValueError(f"cannot read study description '{path}': {error}") from None
    try:
        points = manifest["points"]
        for point in points:
            point_values(point)
        for run in manifest["runs"]:
            if not 0 <= int(run["point"]) < len(points):
                raise ValueError(f"a run of point {run['point']}, which is not there")
            int(run["seed"]), str(run["dir"])
    except (KeyError, TypeError, ValueError) as error:
        raise ValueError(f"cannot read study description '{path}': {error!r}") from None
    return manifest


def point_values(point):
    """A study.json point as the summary's point columns: its model values in
    the order kinetics, temperature, deposit chance, hop_energy_0 ... 8, then
    the others it holds. The hop energies come as a list ``hop_energy`` or as
    keys ``hop_energy_0`` ... ``hop_energy_8``."""
    values = {}
    if "kinetics" in point:
        values["kinetics"] = str(point["kinetics"])
    values["temperature"] = float(point["temperature"])
    if "deposit_chance" in point:
        values["deposit_chance"] = int(point["deposit_chance"])
    energies = point["hop_energy"] if "hop_energy" in point else [
        point[f"hop_energy_{k}"] for k in range(HOP_CLASS_COUNT)]
    if len(energies) != HOP_CLASS_COUNT:
        raise ValueError(f"a point with {len(energies)} hop energies, not {HOP_CLASS_COUNT}")
    for k, energy in enumerate(energies):
        values[f"hop_energy_{k}"] = float(energy)
    for key in POINT_KEYS:
        if key in point and key not in values:
            value = point[key]
            values[key] = value if isinstance(value, (str, int)) and not isinstance(value, bool) else float(value)
    return values


SIZES_COLUMNS = ["tick", MARK_COLUMN, "size", "count"]


def _gather(directory, read, rename=None):
    """`read(run folder)` of every run of the study in one DataFrame, headed by
    the columns ``point``, ``run`` (the run's folder name), ``seed`` and the
    point's model values."""
    pandas = _pandas()
    import numpy as np

    manifest = read_manifest(directory)
    runs = manifest["runs"]
    if not runs:
        raise ValueError(f"study '{os.fspath(directory)}' lists no runs")
    tables = [read(os.path.join(directory, run["dir"])) for run in runs]
    # Built column-wise and joined once: inserting into 40 tables one by one costs more than reading them.
    owner = np.repeat(np.arange(len(runs)), [len(table) for table in tables])
    point = np.array([int(run["point"]) for run in runs], dtype=np.int64)[owner]
    head = pandas.DataFrame({
        "point": point,
        "run": np.array([os.path.basename(os.path.normpath(run["dir"])) for run in runs], dtype=object)[owner],
        "seed": np.array([int(run["seed"]) for run in runs], dtype=np.int64)[owner],
    })
    values = pandas.DataFrame.from_records([point_values(p) for p in manifest["points"]])
    values = values.iloc[point].reset_index(drop=True).rename(columns=rename or {})
    body = pandas.concat(tables, ignore_index=True)
    return pandas.concat([head, values, body], axis=1)


def _run_series(folder):
    exact = os.path.join(folder, "stats-exact.csv")
    if os.path.isfile(exact):
        return read_stats(exact, exact=True)
    return read_stats(os.path.join(folder, "stats.csv"))


def read_runs(directory):
    """Every row of every run of a study in one DataFrame: ``point``, ``run``,
    ``seed``, the point's model values, then the series' columns, always with
    a ``coverage_mark`` (NaN on the rows of the tick rhythm, and everywhere in
    series written without marks). Each run's stats-exact.csv is read where
    it is there, else its stats.csv."""
    import numpy as np

    table = _gather(directory, _run_series)
    if MARK_COLUMN not in table.columns:
        table[MARK_COLUMN] = np.nan
    return table


def read_run_stats(directory):
    """The same as :func:`read_runs`."""
    return read_runs(directory)


def read_sizes(directory):
    """Every run's sizes.csv in one DataFrame: ``point``, ``run``, ``seed``,
    the point's model values, ``tick``, ``coverage_mark``, ``size`` (of the
    island), ``count``. A point's lattice ``size`` is named ``lattice_size``
    here, beside the islands' sizes."""
    return _gather(directory, lambda folder: _read_csv(os.path.join(folder, "sizes.csv"), SIZES_COLUMNS,
                                                       "size distribution", exact=True),
                   rename={"size": "lattice_size"})


def point_lattice(point):
    """(N, boundary) of a study.json point's lattice: a continuous point
    carries its ``size`` and ``boundary`` (the run's defaults where it leaves
    one out); the stepped kinetics' is always 150 x 150, absorbing."""
    if point.get("kinetics", "stepped") != "continuous":
        return _dravik.LATTICE_SIZE, "absorbing"
    return (int(point.get("size", _dravik.DEFAULT_CONTINUOUS_SIZE)),
            str(point.get("boundary", _dravik.DEFAULT_CONTINUOUS_BOUNDARY)))


def read_final_sizes(directory):
    """The island size distribution of every run's final snapshot: one row per
    run and group size, columns `point`, `seed`, the point's parameters (its
    lattice's side as `lattice_size`, beside the groups' sizes, and its
    `boundary`), `size`, `count`, and the run's `coverage`,
    `mean_island_size` and `islands`.

    Each snapshot is measured on its point's lattice: N x N with the point's
    edges, groups joined across them when they are periodic.

    Raises
    ------
    ValueError
        A snapshot is not of its point's size, or is no snapshot.
    """
    from . import island_stats, read_snapshot

    pandas = _pandas()
    manifest = read_manifest(directory)
    points = []
    for point in manifest["points"]:
        size, boundary = point_lattice(point)
        values = point_values(point)
        values.pop("size", None)
        values.update(lattice_size=size, boundary=boundary)
        points.append(values)
    # Every row with every point's value names, in one order, so that a value
    # only some points have (the kinetics) stays among the point's columns.
    names = list(dict.fromkeys(name for values in points for name in values))
    rows = []
    for run in manifest["runs"]:
        point = int(run["point"])
        size, boundary = points[point]["lattice_size"], points[point]["boundary"]
        path = os.path.join(directory, run["dir"], "snapshot.dat")
        lattice = read_snapshot(path)
        if lattice.shape[0] != size:
            raise ValueError(f"snapshot '{path}' is {lattice.shape[0]} x {lattice.shape[0]}, but its point's "
                             f"lattice is {size} x {size}")
        stats = island_stats(lattice, boundary)
        for group_size, count in stats["sizes"].items():
            row = {"point": point, "seed": int(run["seed"])}
            row.update((name, points[point].get(name, math.nan)) for name in names)
            row.update(size=int(group_size), count=count, coverage=stats["coverage"],
                       mean_island_size=stats["mean_island_size"], islands=stats["islands"])
            rows.append(row)
    return pandas.DataFrame(rows)
