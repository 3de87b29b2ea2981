"""Synthetic study folders in the layout `dravik sweep` writes, with chosen
numbers: the analysis and the figures are checked against values known in
advance, and against series with coverage marks and size files."""

import json

import numpy as np
import pandas

import dravik
from dravik import _study

SITES = 150 * 150


def stepped_point(temperature=60.0, deposit_chance=93, **energies):
    hop = list(dravik.DEFAULT_HOP_ENERGIES)
    for name, value in energies.items():
        hop[int(name.rsplit("_", 1)[1])] = value
    return {"temperature": temperature, "deposit_chance": deposit_chance, "hop_energy": hop}


def continuous_point(temperature=300.0, flux=1.0, hop_energy_0=0.5, attempt_frequency=1e13, size=150):
    point = {"kinetics": "continuous", "temperature": temperature, "size": size, "boundary": "periodic",
             "flux": flux, "attempt_frequency": attempt_frequency}
    energies = list(dravik.DEFAULT_HOP_ENERGIES)
    energies[0] = hop_energy_0
    point.update({f"hop_energy_{k}": energy for k, energy in enumerate(energies)})
    return point


def series(seed, ticks=200, every=20, marks=(), at_mark=None, rate=1.0, percolate_at=None):
    """A plausible run: atoms grow by `rate` a tick; islands saturate. Rows
    of marks (coverage reached) follow, `at_mark` {mark: {column: value}}
    overriding their values. With `percolate_at` (a tick) the largest island
    takes most atoms from there on."""
    rng = np.random.default_rng(seed)
    rows = []
    hops = np.zeros(9)

    def row(tick, mark):
        atoms = max(int(rate * tick), 1)
        islands = max(1, int(30 * (1 - np.exp(-tick / 50))))
        monomers = min(atoms, 2 + int(rng.integers(0, 3)))
        size = max((atoms - monomers) / islands, 2.0)
        largest = int(size * 2)
        if percolate_at is not None and tick >= percolate_at:
            largest = int(0.8 * atoms)
        return {"tick": tick, "steps": tick * 60, **{f"hops_class{k}": hops[k] for k in range(9)},
                "deposits": atoms, "atoms": atoms, "coverage": atoms / SITES, "monomers": monomers,
                "islands": islands, "mean_island_size": size, "largest_island": largest,
                "mean_gyration_radius": 0.5 * np.sqrt(size), "coverage_mark": mark}

    for tick in range(every, ticks + 1, every):
        hops += [tick * 40, tick * 3, tick, 0, 2, 0, 0, 0, 1]
        rows.append(row(tick, None))
    for mark in marks:
        tick = int(np.ceil(mark * SITES / rate))
        values = row(tick, mark)
        values.update((at_mark or {}).get(mark, {}))
        rows.append(values)
    table = pandas.DataFrame(rows)
    return table.sort_values(["tick"], kind="stable").reset_index(drop=True)


def write_number(value):
    if value is None or (isinstance(value, float) and np.isnan(value)):
        return ""
    if isinstance(value, (float, np.floating)):
        return repr(float(value)) if not float(value).is_integer() else str(int(value))
    return str(value)


def write_csv(path, table):
    lines = [",".join(table.columns)]
    for record in table.itertuples(index=False):
        lines.append(",".join(write_number(value) for value in record))
    path.write_text("\n".join(lines) + "\n")


def write_study(directory, points, runs, summary=True):
    """`runs`: dicts with ``point``, ``seed``, ``series`` (a DataFrame),
    optionally ``sizes`` (a DataFrame of tick, coverage_mark, size, count),
    ``exact`` (default True: the series goes to stats-exact.csv, and a
    rounded copy to stats.csv), ``marks`` (default True: keep the
    coverage_mark column) and ``finished`` (default True: the run's
    ``finished`` marker)."""
    directory.mkdir(parents=True, exist_ok=True)
    listed = []
    tables = []
    for run in runs:
        name = f"p{run['point']:03d}-s{run['seed']:04d}"
        folder = directory / "runs" / name
        folder.mkdir(parents=True)
        table = run["series"]
        if not run.get("marks", True):
            table = table[table["coverage_mark"].isna()].drop(columns="coverage_mark")
        if run.get("exact", True):
            write_csv(folder / "stats-exact.csv", table)
        write_csv(folder / "stats.csv", table.round(4))
        if "sizes" in run:
            write_csv(folder / "sizes.csv", run["sizes"])
        # The sweep's marker of a run that ended well; a run still going has none.
        if run.get("finished", True):
            (folder / "finished").write_text("done\n")
        listed.append({"point": run["point"], "seed": run["seed"], "dir": f"runs/{name}"})
        tables.append(table.assign(point=run["point"]))
    (directory / "study.json").write_text(json.dumps({"version": 1, "points": points, "runs": listed}))
    if summary:
        write_summary(directory, points, pandas.concat(tables, ignore_index=True))
    return directory


def write_summary(directory, points, rows):
    """summary.csv: mean and standard error per point and tick (and per mark)."""
    if "coverage_mark" not in rows.columns:
        rows = rows.assign(coverage_mark=np.nan)
    out = []
    for (point, tick, mark), group in rows.groupby(["point", "tick", "coverage_mark"], dropna=False, sort=True):
        record = {name: value for name, value in _study.point_values(points[point]).items()}
        record.update(point=point, tick=tick, coverage_mark=mark, runs=len(group))
        for name in _study.SUMMARY_STATISTICS:
            values = group[name].to_numpy(float)
            record[f"{name}_mean"] = values.mean()
            record[f"{name}_sem"] = values.std(ddof=1) / np.sqrt(len(values)) if len(values) > 1 else 0.0
        out.append(record)
    write_csv(directory / "summary.csv", pandas.DataFrame(out))


def sizes_table(rows):
    """A sizes.csv: `rows` of (tick, mark or None, {size: count})."""
    records = [{"tick": tick, "coverage_mark": mark, "size": size, "count": count}
               for tick, mark, counts in rows for size, count in sorted(counts.items())]
    return pandas.DataFrame(records, columns=_study.SIZES_COLUMNS)
