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
import warnings

from . import _checks, _dravik

HOP_CLASS_COUNT = _dravik.HOP_CLASS_COUNT
# The series' columns as the compiled module defines them, the one list the
# run's own CSV header is written from.
STATS_COLUMNS = list(_dravik.STATS_COLUMNS)
# The island statistics a summary averages over a point's seeds.
SUMMARY_STATISTICS = list(_dravik.SUMMARY_STATISTICS)
# The summaries' columns, from the compiled module as the sweep writes them.
# A point's columns lead.
# Exactly the values its model takes (the table of model values: the
# stepped kinetics has size 150, boundary absorbing, a deposit chance and no
# flux; the continuous one no deposit chance, and the window's hop energies
# only with the window's hop model), then the point's index, `point`.
def model_columns(kinetics="stepped", hop_model="window", lattice_type="hexagonal"):
    """The point columns of a model: exactly the values it takes, in order."""
    return list(_dravik.model_columns(kinetics, hop_model, lattice_type))


# Every column some model has, once.
MODEL_COLUMNS = list(_dravik.MODEL_COLUMNS)
# What every summary.csv has after the point's columns.
SUMMARY_COLUMNS = list(_dravik.SUMMARY_COLUMNS)
# A sweep's summary may go on with the mean and standard error of the lost
# deposits, the deposits and the steps, and of each hop class's share of all
# hops so far (empty where some run had no hop yet), then a coverage_mark, and
# a continuous study's absorbed_mean and absorbed_sem (the ring's atoms) and,
# with marks, last, monomer_density_mean and monomer_density_sem (the mean
# monomer density between marks, empty on the rows by tick).
SUMMARY_TALLY_COLUMNS = [f"{name}_{kind}" for name in _dravik.SUMMARY_COUNTS for kind in ("mean", "sem")]
# hop_share_columns(hop_model): the summary's shares of a hop model's classes, without _mean or _sem.
hop_share_columns = _dravik.hop_share_columns
HOP_SHARE_COLUMNS = [f"{name}_{kind}" for name in hop_share_columns("window") for kind in ("mean", "sem")]
# The continuous model's points carry no deposit chance, so a summary is only
# required to hold what every kinetics writes.
SUMMARY_REQUIRED = ["temperature", "tick", "runs"] + [f"{name}_{kind}" for name in SUMMARY_STATISTICS for kind in ("mean", "sem")]
MARK_COLUMN = "coverage_mark"


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("reading studies needs pandas (Debian: apt-get install python3-pandas)") from None
    return pandas


def _read_csv(path, required, what, exact=False):
    # A NUL would cut the name short in C, and reads as a missing file: say what it is.
    _checks.path(path)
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
PAIR_STATS_COLUMNS = list(_dravik.stats_columns("stepped", False, "bond"))


def read_stats(path, exact=False):
    """A `dravik run --stats` CSV as a DataFrame; `exact` for the shortest
    round-trip numbers of a --stats-exact series, read back bit for bit. A
    series of the table or bond model has its hop counts by (f, g)."""
    _checks.path(path)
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
    _checks.path(directory, "directory")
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
    return [name for name in columns[start:end] if name not in ("point", "run")]


def read_manifest(directory):
    """A study's study.json: {"points": [...], "runs": [...]}, checked."""
    _checks.path(directory, "directory")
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
            # The hop model, the landing rule and the table are the study's,
            # one for every point: each point carries them, as the summary does.
            if "hop_model" in manifest:
                point.setdefault("hop_model", manifest["hop_model"])
                point.setdefault("landing", manifest.get("landing", "lost"))
                if "barriers" in manifest:
                    point.setdefault("barriers", manifest["barriers"])
            if "lattice" in manifest:
                point.setdefault("lattice", manifest["lattice"])
            point_values(point)
        for run in manifest["runs"]:
            if not 0 <= int(run["point"]) < len(points):
                raise ValueError(f"a run of point {run['point']}, which is not there")
            int(run["seed"]), str(run["dir"])
    except (KeyError, TypeError, ValueError) as error:
        raise ValueError(f"cannot read study description '{path}': {error!r}") from None
    return manifest


def point_values(point):
    """A study.json point as the summaries' point columns: exactly the values
    its model takes, in the table's order (``model_columns``). The hop
    energies come as a list ``hop_energy`` or as keys ``hop_energy_0`` ...
    ``hop_energy_8``; the table's barriers as ``barriers``, {"F:G": eV}, or as
    their columns; a value not given (D/F under a flux, a pair without a
    barrier) is NaN."""
    kinetics = str(point.get("kinetics", "stepped"))
    continuous = kinetics == "continuous"
    hop_model = str(point.get("hop_model", "window")) if continuous else "window"
    lattice = str(point.get("lattice", "hexagonal")) if continuous else "hexagonal"
    barriers = point.get("barriers", {})
    values = {}
    for column in model_columns(kinetics, hop_model, lattice):
        if column == "kinetics":
            values[column] = kinetics
        elif column == "lattice":
            values[column] = lattice
        elif column == "hop_model":
            values[column] = hop_model
        elif column.startswith("hop_energy_"):
            energies = point["hop_energy"] if "hop_energy" in point else [
                point[f"hop_energy_{k}"] for k in range(HOP_CLASS_COUNT)]
            if len(energies) != HOP_CLASS_COUNT:
                raise ValueError(f"a point with {len(energies)} hop energies, not {HOP_CLASS_COUNT}")
            values[column] = float(energies[int(column[len("hop_energy_"):])])
        elif column.startswith("barrier_f"):
            f, g = column[len("barrier_f"):].split("_g")
            given = point.get(column, barriers.get(f"{f}:{g}"))
            values[column] = float("nan") if given is None else float(given)
        elif column == "size" and not continuous:
            values[column] = int(point.get("size", _dravik.LATTICE_SIZE))
        elif column == "boundary" and not continuous:
            values[column] = str(point.get("boundary", "absorbing"))
        elif column in ("boundary", "landing"):
            values[column] = str(point.get(column, {"boundary": "periodic", "landing": "lost"}[column]))
        elif column == "deposit_chance":
            values[column] = int(point.get(column, _dravik.DEFAULT_DEPOSIT_CHANCE))
        elif column == "size":
            values[column] = int(point[column])
        elif column == "diffusion_to_flux":
            given = point.get(column)
            values[column] = float("nan") if given is None else float(given)
        else:
            values[column] = float(point[column])
    return values


# The size histograms' columns, as the compiled module writes them.
SIZES_COLUMNS = list(_dravik.SIZES_COLUMNS)
# Written into a run's folder by the sweep once the run has ended well.
FINISHED_FILE = "finished"
# What of study.json, besides its points, runs and seeds, decides what a run's
# rows are: studies read together must agree in all of it. Absent keys take
# the values a study without them has (the stepped kinetics, no stop, no marks).
DESIGN_KEYS = {"kinetics": "stepped", "ticks": None, "stats_every": None, "engine": None, "boundary": None,
               "until_coverage": None, "until_time": None, "stats_at_coverage": None, "sizes": False,
               "snapshots_at_coverage": False, "capture_zones": False, "voronoi_zones": False}


class IncompleteStudyWarning(UserWarning):
    """A study read with ``allow_incomplete=True`` while some of its runs have
    not finished: the numbers are of its finished runs alone."""


class _IncompleteStudyError(ValueError):
    """A study refused because some of its runs have not finished. Its text
    names the keyword that reads it anyway; a caller with a switch of its own
    spells it with :meth:`naming`."""

    def __init__(self, text, remedy):
        super().__init__(f"{text}; allow_incomplete=True {remedy}")
        self.text, self.remedy = text, remedy

    def naming(self, switch):
        """The same line with `switch` in place of ``allow_incomplete=True``."""
        return f"{self.text}; {switch} {self.remedy}"


def _studies(source):
    """A study directory, or several (a list or tuple of them), as a list."""
    if isinstance(source, (str, bytes, os.PathLike)):
        return [source]
    if isinstance(source, (list, tuple)) and source and all(
            isinstance(item, (str, bytes, os.PathLike)) for item in source):
        return list(source)
    raise TypeError(f"a study must be a directory or a list of directories, not {type(source).__name__}")


def unfinished_runs(directory, manifest=None):
    """The runs of a study (its study.json entries) that have not finished:
    no ``finished`` marker in their folder, as while a sweep is still making
    them, after it was stopped, or once the study has grown."""
    manifest = manifest or read_manifest(directory)
    return [run for run in manifest["runs"]
            if not os.path.isfile(os.path.join(directory, run["dir"], FINISHED_FILE))]


def _finished_runs(directory, manifest, allow_incomplete, stacklevel, summary=None):
    """The runs to read of a study, and None or, when some have not finished
    and `allow_incomplete` lets them be left out, {"finished": k, "runs": n}.
    With `summary` (a file name, "summary.csv"), what is read is that file of
    the study's as it is.

    Raises ValueError for a study with unfinished runs unless allowed."""
    runs = manifest["runs"]
    unfinished = unfinished_runs(directory, manifest)
    if not unfinished:
        return runs, None
    text = (f"study '{os.fspath(directory)}' is not finished: {len(unfinished)} of {len(runs)} runs have not "
            f"finished (the first, '{unfinished[0]['dir']}', has no '{FINISHED_FILE}'; a sweep may still be "
            f"running)")
    if summary:
        if not allow_incomplete:
            raise _IncompleteStudyError(text + f"; its {summary} is of an earlier design, or none",
                                        "reads it as it is")
        warnings.warn(text + f"; reading its {summary} as it is", IncompleteStudyWarning, stacklevel=stacklevel)
        return runs, {"finished": len(runs) - len(unfinished), "runs": len(runs)}
    if not allow_incomplete:
        raise _IncompleteStudyError(text, "reads its finished runs alone")
    if len(unfinished) == len(runs):
        raise ValueError(text + "; none has finished yet")
    warnings.warn(text + f"; reading its {len(runs) - len(unfinished)} finished runs alone",
                  IncompleteStudyWarning, stacklevel=stacklevel)
    missing = {id(run) for run in unfinished}
    return [run for run in runs if id(run) not in missing], {"finished": len(runs) - len(unfinished),
                                                               "runs": len(runs)}


def read_study_summary(directory, name, read, allow_incomplete, stacklevel):
    """`read(directory)`: one of the summaries a sweep writes into a study once
    every run has finished (`name`: summary.csv, sizes_summary.csv, ...).
    While some run of the study.json beside it has not finished, the file is
    of an earlier design, or of none: refused unless `allow_incomplete`, which
    reads it as it is with an :class:`IncompleteStudyWarning` (`stacklevel`
    naming the public reader's caller, as seen from that reader) and marks
    the table as :func:`read_runs` does, ``attrs["incomplete"]``."""
    # A name os.path.join cannot take (bytes, a NUL) is refused as every reader refuses it.
    _checks.path(directory, "directory")
    incomplete = None
    if os.path.isfile(os.path.join(directory, "study.json")):
        manifest = read_manifest(directory)
        # Two levels more: this function's and _finished_runs' own.
        _, incomplete = _finished_runs(directory, manifest, allow_incomplete, stacklevel + 2, summary=name)
    table = read(directory)
    if incomplete:
        table.attrs["incomplete"] = incomplete
    return table


def _design(manifest):
    return {key: manifest.get(key, default) for key, default in DESIGN_KEYS.items()}


def _combined(source, allow_incomplete):
    """The studies of `source` as one: (directories, manifests, the points'
    values numbered over all studies, the runs to read with their point's
    number, each run's directory, None or {"finished": k, "runs": n})."""
    directories = _studies(source)
    several = len(directories) > 1
    manifests = [read_manifest(directory) for directory in directories]
    for directory, manifest in zip(directories, manifests):
        if not manifest["runs"]:
            raise ValueError(f"study '{os.fspath(directory)}' lists no runs")
    if several:
        first = _design(manifests[0])
        for directory, manifest in zip(directories[1:], manifests[1:]):
            other = _design(manifest)
            differ = [key for key in DESIGN_KEYS if other[key] != first[key]]
            if differ:
                key = differ[0]
                raise ValueError(f"studies '{os.fspath(directories[0])}' and '{os.fspath(directory)}' differ in "
                                 f"{', '.join(differ)} ({key} {first[key]!r} and {other[key]!r}): their runs "
                                 f"cannot be read as one study")
    # The points of every study, one number for equal values.
    points, number_of = [], {}
    runs, studies, incomplete = [], [], False
    for directory, manifest in zip(directories, manifests):
        numbers = []
        for point in manifest["points"]:
            values = point_values(point)
            key = tuple(sorted((name, repr(value)) for name, value in values.items()))
            if key not in number_of:
                number_of[key] = len(points)
                points.append(point)
            numbers.append(number_of[key])
        # The warning names the caller of read_runs.
        chosen, info = _finished_runs(directory, manifest, allow_incomplete, stacklevel=5)
        incomplete = incomplete or info is not None
        for run in chosen:
            runs.append(dict(run, point=numbers[int(run["point"])]))
            studies.append(directory)
    if incomplete:
        incomplete = {"finished": len(runs), "runs": sum(len(manifest["runs"]) for manifest in manifests)}
    if several:
        seen = {}
        for run, directory in zip(runs, studies):
            key = (run["point"], int(run["seed"]))
            if key in seen:
                raise ValueError(f"runs '{os.path.join(os.fspath(seen[key]), run['dir'])}' and "
                                 f"'{os.path.join(os.fspath(directory), run['dir'])}' are the same run "
                                 f"(a point's seed {run['seed']}): it would count twice")
            seen[key] = directory
    return directories, points, runs, studies, incomplete or None


def _gather(source, read, rename=None, allow_incomplete=False):
    """`read(run folder)` of every run of the studies in one DataFrame, headed
    by the columns ``point``, ``run`` (the run's folder name), ``seed`` and
    the point's model values; with several studies first a column ``study``
    (the directory as given), ``run`` is ``study/folder`` and the points are
    numbered over all of them, the same values being one point."""
    pandas = _pandas()
    import numpy as np

    directories, points, runs, studies, incomplete = _combined(source, allow_incomplete)
    several = len(directories) > 1
    tables = [read(os.path.join(directory, run["dir"])) for run, directory in zip(runs, studies)]
    # Built column-wise and joined once: inserting into 40 tables one by one costs more than reading them.
    owner = np.repeat(np.arange(len(runs)), [len(table) for table in tables])
    point = np.array([int(run["point"]) for run in runs], dtype=np.int64)[owner]
    names = [os.path.basename(os.path.normpath(run["dir"])) for run in runs]
    columns = {}
    if several:
        columns["study"] = np.array([os.fspath(directory) for directory in studies], dtype=object)[owner]
        names = [os.fspath(directory) + "/" + name for directory, name in zip(studies, names)]
    columns.update({
        "point": point,
        "run": np.array(names, dtype=object)[owner],
        "seed": np.array([int(run["seed"]) for run in runs], dtype=np.int64)[owner],
    })
    head = pandas.DataFrame(columns)
    values = pandas.DataFrame.from_records([point_values(point) for point in points])
    values = values.iloc[point].reset_index(drop=True).rename(columns=rename or {})
    body = pandas.concat(tables, ignore_index=True)
    table = pandas.concat([head, values, body], axis=1)
    if incomplete:
        table.attrs["incomplete"] = incomplete
    return table


def _run_series(folder):
    exact = os.path.join(folder, "stats-exact.csv")
    if os.path.isfile(exact):
        return read_stats(exact, exact=True)
    return read_stats(os.path.join(folder, "stats.csv"))


def read_runs(directory, *, allow_incomplete=False):
    """Every row of every run of a study in one DataFrame: ``point``, ``run``,
    ``seed``, the point's model values, then the series' columns, always with
    a ``coverage_mark`` (NaN on the rows of the tick rhythm, and everywhere in
    series written without marks). Each run's stats-exact.csv is read where
    it is there, else its stats.csv.

    Parameters
    ----------
    directory : str or os.PathLike, or a list of them
        A study folder, or several whose designs agree (the same kinetics,
        ticks, rhythm, engine, boundary, stop and marks; their points and
        seeds may differ): then the table starts with a column ``study``,
        ``run`` is ``study/folder``, points of equal values are one point,
        numbered in the order the studies list them, and a run in two studies
        (a point's seed twice) is refused.
    allow_incomplete : bool, default False
        A study some of whose runs have not finished (no ``finished`` marker:
        its sweep is still running, was stopped, or the study has grown) is
        refused, as its numbers would be of whichever runs happen to be there.
        True reads its finished runs alone, with an
        :class:`IncompleteStudyWarning`, and marks the table:
        ``table.attrs["incomplete"]`` is ``{"finished": k, "runs": n}``.

    Raises
    ------
    ValueError
        Unfinished runs (unless allowed); studies whose designs differ, or
        that share a run.
    """
    import numpy as np

    table = _gather(directory, _run_series, allow_incomplete=allow_incomplete)
    if MARK_COLUMN not in table.columns:
        table[MARK_COLUMN] = np.nan
    return table


def read_run_stats(directory, *, allow_incomplete=False):
    """The same as :func:`read_runs`."""
    return read_runs(directory, allow_incomplete=allow_incomplete)


def read_sizes(directory, *, allow_incomplete=False):
    """Every run's sizes.csv in one DataFrame: ``point``, ``run``, ``seed``,
    the point's model values, ``tick``, ``coverage_mark``, ``size`` (of the
    island), ``count``. A point's lattice ``size`` is named ``lattice_size``
    here, beside the islands' sizes. One study or several, finished or not,
    as for :func:`read_runs`."""
    return _gather(directory, lambda folder: _read_csv(os.path.join(folder, "sizes.csv"), SIZES_COLUMNS,
                                                       "size distribution", exact=True),
                   rename={"size": "lattice_size"}, allow_incomplete=allow_incomplete)


def point_lattice(point):
    """(N, boundary) of a study.json point's lattice: a continuous point
    carries its ``size`` and ``boundary`` (the run's defaults where it leaves
    one out); the stepped kinetics' is always 150 x 150, absorbing."""
    if point.get("kinetics", "stepped") != "continuous":
        return _dravik.LATTICE_SIZE, "absorbing"
    return (int(point.get("size", _dravik.DEFAULT_CONTINUOUS_SIZE)),
            str(point.get("boundary", _dravik.DEFAULT_CONTINUOUS_BOUNDARY)))


def read_final_sizes(directory, *, allow_incomplete=False):
    """The island size distribution of every run's final snapshot: one row per
    run and group size, columns `point`, `seed`, the point's parameters (its
    lattice's side as `lattice_size`, beside the groups' sizes, and its
    `boundary`), `size`, `count`, and the run's `coverage`,
    `mean_island_size` and `islands`.

    Each snapshot is measured on its point's lattice: N x N with the point's
    edges, groups joined across them when they are periodic.

    One study or several, finished or not, as for :func:`read_runs`.

    Raises
    ------
    ValueError
        A snapshot is not of its point's size, or is no snapshot.
    """
    from . import island_stats, read_snapshot

    pandas = _pandas()
    directories, manifest_points, runs, studies, incomplete = _combined(directory, allow_incomplete)
    points = []
    for point in manifest_points:
        size, boundary = point_lattice(point)
        values = point_values(point)
        values.pop("size", None)
        values.update(lattice_size=size, boundary=boundary)
        points.append(values)
    # Every row with every point's value names, in one order, so that a value
    # only some points have (the kinetics) stays among the point's columns.
    names = list(dict.fromkeys(name for values in points for name in values))
    rows = []
    for run, folder in zip(runs, studies):
        point = int(run["point"])
        size, boundary = points[point]["lattice_size"], points[point]["boundary"]
        path = os.path.join(folder, run["dir"], "snapshot.dat")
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
    table = pandas.DataFrame(rows)
    if incomplete:
        table.attrs["incomplete"] = incomplete
    return table


# A --stats series writes the coverage with six decimals.
SERIES_COVERAGE_DECIMALS = 6


def _lattice_from_series(series, path):
    """The one even N in 8 ... 16384 whose N x N sites give every row's coverage
    from its atoms, as the series wrote it; ValueError when rows allow none or
    more than one (a series of few atoms)."""
    import numpy as np

    atoms = series["atoms"].to_numpy(float)
    coverage = series["coverage"].to_numpy(float)
    sides = np.arange(_dravik.MIN_SNAPSHOT_SIZE, _dravik.MAX_SNAPSHOT_SIZE + 1, 2, dtype=float)
    # Half a unit in the last decimal written, and a little for the float.
    tolerance = 0.5 * 10.0 ** -SERIES_COVERAGE_DECIMALS * (1 + 1e-9)
    fits = np.ones(len(sides), bool)
    for a, c in zip(atoms, coverage):
        fits &= np.abs(a / sides**2 - c) <= tolerance
    found = sides[fits].astype(int)
    if len(found) != 1:
        what = "none" if len(found) == 0 else f"{len(found)} sizes ({found[0]} ... {found[-1]})"
        raise ValueError(f"'{os.fspath(path)}' is a continuous run's series, which does not record its lattice's "
                         f"size, and its atoms and coverage fit {what}; give --size N")
    return int(found[0])


def run_lattice(path, series=None, size=None):
    """(N, where it was read) of the lattice of one run's statistics series.

    In the order: `size` when given; the point of the study that lists the
    run's folder (``STUDY/runs/NAME/stats.csv``); the checkpoint beside the
    series (``checkpoint.dck``, as a sweep's run keeps it); 150 for the
    stepped kinetics' series (no ``time`` column); else the one lattice side
    whose sites give every row's coverage from its atoms.

    Raises
    ------
    ValueError
        A continuous series with nothing beside it to tell its size, whose
        rows fit no side or several.
    """
    if size is not None:
        return int(size), "given"
    folder = os.path.dirname(os.path.abspath(os.fspath(path)))
    study = os.path.dirname(os.path.dirname(folder))
    if os.path.isfile(os.path.join(study, "study.json")):
        manifest = read_manifest(study)
        for run in manifest["runs"]:
            if os.path.normpath(os.path.join(study, run["dir"])) == os.path.normpath(folder):
                side, _ = point_lattice(manifest["points"][int(run["point"])])
                return side, "study.json"
    checkpoint = os.path.join(folder, "checkpoint.dck")
    if os.path.isfile(checkpoint):
        from . import Simulation

        return Simulation.resume(checkpoint).size, "checkpoint"
    if series is None:
        series = read_stats(path)
    if "time" not in series.columns:
        return _dravik.LATTICE_SIZE, "stepped kinetics"
    return _lattice_from_series(series, path), "atoms and coverage"
