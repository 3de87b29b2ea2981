"""Reading what runs and studies leave on disk: `dravik run --stats` series and
study directories (study.json, summary.csv, runs/<name>/{stats.csv,snapshot.dat})."""

import errno
import json
import os

HOP_CLASS_COUNT = 9
STATS_COLUMNS = (
    ["tick", "steps"]
    + [f"hops_class{k}" for k in range(HOP_CLASS_COUNT)]
    + ["deposits", "atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
       "mean_gyration_radius"]
)
# The island statistics a summary averages over a point's seeds.
SUMMARY_STATISTICS = ["atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
                      "mean_gyration_radius"]
POINT_COLUMNS = ["temperature", "deposit_chance"] + [f"hop_energy_{k}" for k in range(HOP_CLASS_COUNT)]
SUMMARY_COLUMNS = (POINT_COLUMNS + ["tick", "runs"]
                   + [f"{name}_{kind}" for name in SUMMARY_STATISTICS for kind in ("mean", "sem")])


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("reading studies needs pandas (Debian: apt-get install python3-pandas)") from None
    return pandas


def _read_csv(path, required, what):
    pandas = _pandas()
    if not os.path.isfile(path):
        raise FileNotFoundError(errno.ENOENT, f"no {what} here", os.fspath(path))
    try:
        table = pandas.read_csv(path)
    except (ValueError, UnicodeDecodeError, pandas.errors.ParserError) as error:
        raise ValueError(f"cannot read {what} '{os.fspath(path)}': {error}") from None
    missing = [column for column in required if column not in table.columns]
    if missing:
        raise ValueError(f"cannot read {what} '{os.fspath(path)}': no column {', '.join(missing)}")
    return table


def read_stats(path):
    """A `dravik run --stats` CSV as a DataFrame."""
    return _read_csv(path, STATS_COLUMNS, "statistics series")


def read_summary(directory):
    """A study's summary.csv as a DataFrame."""
    return _read_csv(os.path.join(directory, "summary.csv"), SUMMARY_COLUMNS, "study summary")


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
            float(point["temperature"]), int(point["deposit_chance"])
            if len(point["hop_energy"]) != HOP_CLASS_COUNT:
                raise ValueError("a point without nine hop energies")
        for run in manifest["runs"]:
            if not 0 <= int(run["point"]) < len(points):
                raise ValueError(f"a run of point {run['point']}, which is not there")
            int(run["seed"]), str(run["dir"])
    except (KeyError, TypeError, ValueError) as error:
        raise ValueError(f"cannot read study description '{path}': {error!r}") from None
    return manifest


def point_values(point):
    """A study.json point as the summary's point columns."""
    values = {"temperature": float(point["temperature"]), "deposit_chance": int(point["deposit_chance"])}
    for k, energy in enumerate(point["hop_energy"]):
        values[f"hop_energy_{k}"] = float(energy)
    return values


def read_run_stats(directory):
    """Every run's series of a study in one DataFrame, with columns `point`,
    `seed` and the point's parameters before the statistics."""
    pandas = _pandas()
    manifest = read_manifest(directory)
    tables = []
    for run in manifest["runs"]:
        table = read_stats(os.path.join(directory, run["dir"], "stats.csv"))
        point = int(run["point"])
        table.insert(0, "point", point)
        table.insert(1, "seed", int(run["seed"]))
        for offset, (name, value) in enumerate(point_values(manifest["points"][point]).items()):
            table.insert(2 + offset, name, value)
        tables.append(table)
    if not tables:
        raise ValueError(f"study '{directory}' lists no runs")
    return pandas.concat(tables, ignore_index=True)


def read_final_sizes(directory):
    """The island size distribution of every run's final snapshot: one row per
    run and group size, columns `point`, `seed`, the point's parameters,
    `size`, `count`, and the run's `coverage` and `mean_island_size`."""
    from . import island_stats, read_snapshot

    pandas = _pandas()
    manifest = read_manifest(directory)
    rows = []
    for run in manifest["runs"]:
        point = int(run["point"])
        stats = island_stats(read_snapshot(os.path.join(directory, run["dir"], "snapshot.dat")))
        for size, count in stats["sizes"].items():
            row = {"point": point, "seed": int(run["seed"])}
            row.update(point_values(manifest["points"][point]))
            row.update(size=int(size), count=count, coverage=stats["coverage"],
                       mean_island_size=stats["mean_island_size"], islands=stats["islands"])
            rows.append(row)
    return pandas.DataFrame(rows)
