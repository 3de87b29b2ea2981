"""Capture zones and islands one by one: the capture-zone distribution with its
Wigner surmise, and the radius of gyration against size."""

import math
import os

import numpy as np

from .. import _analysis, _study, _zones
from ._style import point_labels, _point_groups, _colour_cycle, _include_origin, _legend, _log_ticks
from ._rows import default_mark, _at_coverage


# The zones a capture-zone summary may measure, each with the summary's name as a message gives it.
ZONE_KINDS = {"hop-distance": "capture-zone", "Voronoi": "Voronoi-zone"}


def capture_zone_distribution(summary, ax, coverage=None, critical_nucleus=1, zones="hop-distance"):
    """The scaled capture-zone distribution P(a/⟨a⟩), one curve per point,
    with the generalized Wigner surmise fitted to each and the one of β = i* + 2.

    Parameters
    ----------
    summary : pandas.DataFrame
        A sweep's capture_zones_summary.csv (:func:`dravik.read_capture_zones_summary`),
        or its voronoi_zones_summary.csv (:func:`dravik.read_voronoi_zones_summary`).
    ax : matplotlib.axes.Axes
    coverage : float, optional
        The coverage mark drawn; by default the highest every point reached.
    critical_nucleus : int or None, default 1
        i*, for the surmise of β = i* + 2 drawn as a dotted line; None for none.
    zones : {"hop-distance", "Voronoi"}, default "hop-distance"
        The zones the summary measures, named in the title and the legend.

    Returns
    -------
    matplotlib.axes.Axes

    Raises
    ------
    ValueError
        The summary has no row at `coverage`.

    Notes
    -----
    Each point's β is that of :func:`dravik.wigner_fit` over its bins,
    weighted by their standard errors; the legend gives it with its error.
    """
    if zones not in ZONE_KINDS:
        raise ValueError(f"zones must be one of {', '.join(ZONE_KINDS)}, not {zones!r}")
    coverage = default_mark(summary) if coverage is None else float(coverage)
    rows = _at_coverage(summary, coverage)
    if rows.empty:
        raise ValueError(f"the {ZONE_KINDS[zones]} summary has no coverage mark {coverage:g}")
    groups = _point_groups(rows)
    curve = np.linspace(0.0, 4.0, 401)
    _colour_cycle(ax, len(groups))
    for label, group in zip(point_labels(rows.drop(columns="runs")), groups):
        try:
            fit = _zones.wigner_fit(group["bin_low"], group["bin_high"], group["value_mean"], group["value_sem"])
        except ValueError:
            fit = None
        # One entry a point: its value, as the command's line names it, and the β fitted to it (the line
        # in its colour), so that twenty points make twenty entries.
        # β with its errors as the command's line gives them, the narrow one and the one widened by the scatter.
        text = label if fit is None else f"{label}: {str(fit).split(', χ²/dof')[0]}"
        bars = ax.errorbar(group["scaled_area"], group["value_mean"], yerr=group["value_sem"], marker="o",
                           markersize=4, linewidth=0, elinewidth=1.0, capsize=2, label=text)
        if fit is not None:
            ax.plot(curve, _zones.wigner_surmise(curve, fit.beta), color=bars[0].get_color(), linewidth=1.2)
    if critical_nucleus is not None:
        beta = critical_nucleus + 2
        ax.plot(curve, _zones.wigner_surmise(curve, beta), color="black", linestyle=":", linewidth=1.2,
                label=f"surmise β = i* + 2 = {beta:g}")
    ax.set_xlabel("scaled capture-zone area a / ⟨a⟩")
    ax.set_ylabel("P(a / ⟨a⟩)")
    ax.set_title(f"Capture-zone distribution at θ = {coverage:g}, {zones} zones")
    _include_origin(ax)
    ax.grid(True, alpha=0.3)
    _legend(ax, f"{zones} zones: mean ± standard error over seeds;\nlines: the surmise of the β fitted")
    return ax


def gyration_vs_size(islands, ax, min_size=10):
    """Radius of gyration against size of every island, log–log, with the
    fractal dimension fitted over the islands of `min_size` atoms or more.

    Parameters
    ----------
    islands : pandas.DataFrame
        ``size`` and ``gyration_radius`` per island (:func:`dravik.islands`),
        and the point's model values where the islands are of several points:
        one set of markers and one fit per point.
    ax : matplotlib.axes.Axes
    min_size : int, default 10
        The smallest island fitted (see :func:`dravik.fractal_dimension`).

    Returns
    -------
    matplotlib.axes.Axes

    Raises
    ------
    ValueError
        A point has too few islands of `min_size` atoms or more to fit.
    """
    columns = _study.point_columns(islands)
    groups = _point_groups(islands)
    labels = point_labels(islands) if columns else ["islands"]
    _colour_cycle(ax, len(groups))
    for label, group in zip(labels, groups):
        fit = _zones.fractal_dimension(group, min_size)
        points = ax.plot(group["size"], group["gyration_radius"], linestyle="none", marker="o", markersize=2.5,
                         alpha=0.5, label=label)
        sizes = np.geomspace(min_size, group["size"].max(), 50)
        ax.plot(sizes, fit.prefactor * sizes ** fit.exponent, color=points[0].get_color(), linewidth=1.4,
                label=f"{label}: D_f = {fit.dimension:.2f} ± {fit.error:.2f} (s ≥ {min_size})")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("island size s (atoms)")
    ax.set_ylabel("radius of gyration Rg (site spacings)")
    ax.set_title("Rg ∝ s^(1/D_f)")
    ax.grid(True, which="both", alpha=0.3)
    _log_ticks(ax)
    _legend(ax)
    return ax


def read_mark_islands(directory, coverage, *, allow_incomplete=False):
    """Every island of every run's snapshot at a coverage mark, each measured
    on its point's lattice and edges: ``point``, ``seed``, the point's model
    values (the lattice's side as ``lattice_size``), ``coverage_mark``, then
    the columns of :func:`dravik.islands`. Empty when the runs kept no
    snapshots at the marks (sweep with --snapshots-at-coverage). A study
    some of whose runs have not finished is refused, or read from its
    finished runs alone and marked, as by :func:`dravik.read_runs`."""
    from .. import read_snapshot

    pandas = _study._pandas()
    manifest = _study.read_manifest(directory)
    # The warning names the caller.
    runs, incomplete = _study._finished_runs(directory, manifest, allow_incomplete, stacklevel=3)
    points = []
    for point in manifest["points"]:
        size, boundary = _study.point_lattice(point)
        values = _study.point_values(point)
        values.pop("size", None)
        values.update(lattice_size=size, boundary=boundary)
        points.append(values)
    names = list(dict.fromkeys(name for values in points for name in values))
    tables = []
    for run in runs:
        folder = os.path.join(directory, run["dir"], "marks")
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            try:
                mark = float(name[:-len(".dat")].rsplit("_coverage_", 1)[1]) if name.endswith(".dat") else None
            except (IndexError, ValueError):
                mark = None
            if mark is None or abs(mark - coverage) > _analysis.MARK_TOLERANCE * coverage:
                continue
            point = int(run["point"])
            size, boundary = points[point]["lattice_size"], points[point]["boundary"]
            path = os.path.join(folder, name)
            lattice = read_snapshot(path)
            if lattice.shape[0] != size:
                raise ValueError(f"snapshot '{path}' is {lattice.shape[0]} x {lattice.shape[0]}, but its "
                                 f"point's lattice is {size} x {size}")
            table = _zones.islands(lattice, boundary)
            head = {"point": point, "seed": int(run["seed"])}
            head.update((key, points[point].get(key, math.nan)) for key in names)
            head[_study.MARK_COLUMN] = mark
            for index, (key, value) in enumerate(head.items()):
                table.insert(index, key, [value] * len(table))
            tables.append(table)
    table = pandas.concat(tables, ignore_index=True) if tables else pandas.DataFrame(
        columns=["point", "seed", _study.MARK_COLUMN] + _zones.ISLAND_COLUMNS)
    if incomplete:
        table.attrs["incomplete"] = incomplete
    return table
