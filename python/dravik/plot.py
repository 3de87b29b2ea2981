"""Figures of runs and studies.

Each drawing function takes a matplotlib ``Axes``, draws on it and returns
it, so a notebook can compose and overlay them (they never freeze the axis
limits)::

    import matplotlib.pyplot as plt
    import dravik, dravik.plot
    fig, ax = plt.subplots()
    dravik.plot.islands_vs_coverage(dravik.read_study("study"), ax)

Drawing functions
-----------------
islands_vs_coverage
    Island density against coverage; with ``log=True`` with the monomer
    density on log–log axes.
island_size_vs_coverage, gyration_vs_coverage
    Mean island size and radius of gyration against coverage, log–log, cut
    at percolation.
size_distribution
    Scaled island size distribution N_s·S²/θ against s/S, at a coverage
    mark with error bars over seeds, or of the final lattices.
hop_classes
    Share of the hops by class over time, from the runs' series or a
    sweep's summary; hop_class_panels gives a figure of them, one panel per
    point.
density_scaling
    Island density (or another quantity) at a coverage mark against a
    parameter, log–log, with its power-law fit.
arrhenius_plot
    The same against 1/T, with the fitted energy.
capture_zone_distribution
    Scaled capture-zone distribution P(a/⟨a⟩) at a coverage mark, with the
    generalized Wigner surmise fitted for β and the one of β = i* + 2.
gyration_vs_size
    Radius of gyration against island size, log–log, with the fitted
    fractal dimension.

Helpers
-------
point_labels, scaled_size_distribution, hop_shares, percolation_end,
default_mark, read_stats, read_runs, read_run_stats, read_final_sizes,
read_mark_islands, summary_of_runs, plot_study, plot_run, fit_text, local_slopes_text, main.

Legends name only the model values that differ between the points drawn.
From the command line::

    python3 -m dravik.plot DIR... [--coverage θ] [-o OUT] [--fit-range A:B] [--theory I] [--bins W] [--log]
                                  [--size N] [--allow-incomplete]

writes the PNG figures of the study in DIR (or of one ``--stats`` CSV, on its
own lattice: ``--size`` where the run does not tell it, or of several
studies whose designs agree, drawn as one) to OUT, by default DIR/plots, and
prints their paths. A study some of whose runs have not finished (its sweep
still running) is refused, or with --allow-incomplete drawn from its
finished runs, said on standard error and on every figure; a figure the study cannot give
(no coverage marks, no parameter to fit against) is skipped with one line on
standard error saying why. With coverage marks it also writes the fits'
tables, ``scaling.csv`` (and ``arrhenius.csv`` for a temperature series:
per point x, mean, sem, runs, the fitted value and the fit's results), and
prints each fit in one line last, e.g.
``island density at θ = 0.1 ∝ (deposit_chance)^a: a = 0.729 ± 0.012, χ²/dof 0.88,
95 %: ± 0.028 (t, 7 dof), 5 points``, each followed by its local slopes, and
the size distributions' collapse (χ²/dof between the points) last.
``--fit-range`` fits the power law over part of the points, ``--theory``
draws nucleation theory's slope, ``--bins`` picks the size bins and ``--log``
draws the island and monomer densities against dose on log–log axes.
"""

import argparse
import errno
import math
import os
import sys
import warnings

import numpy as np

from . import _analysis, _study, _zones

__all__ = [
    "islands_vs_coverage", "island_size_vs_coverage", "gyration_vs_coverage", "size_distribution",
    "hop_classes", "density_scaling", "arrhenius_plot", "hop_class_panels", "point_labels", "scaled_size_distribution",
    "hop_shares", "percolation_end", "default_mark", "read_stats", "read_runs", "read_run_stats",
    "read_final_sizes", "summary_of_runs", "plot_study", "plot_run", "fit_text", "local_slopes_text", "main",
    "capture_zone_distribution", "gyration_vs_size", "read_mark_islands",
]

TICK_LABEL = "time (ticks of 60 steps)"
TIME_LABEL = "simulated time (s)"
COVERAGE_LABEL = "coverage θ (monolayers)"
# Talk-sized figures: 1200 x 900 pixels.
FIGURE_SIZE = (8.0, 6.0)
FIGURE_DPI = 150
# The largest island holding more than this share of the atoms has percolated.
PERCOLATION_SHARE = 0.5
PERCOLATION_NOTE = "curves end at percolation: the largest island holds > {:.0%} of the atoms"

read_stats = _study.read_stats
read_runs = _study.read_runs
read_run_stats = _study.read_run_stats
read_final_sizes = _study.read_final_sizes

_VALUE_TEXT = {
    "kinetics": "{} kinetics",
    "temperature": "T = {:g} K",
    "deposit_chance": "deposit chance {:g}",
    "size": "L = {:g}",
    "lattice_size": "L = {:g}",
    "boundary": "{} boundary",
    "flux": "F = {:g} ML/s",
    "attempt_frequency": "ν = {:g} /s",
    "hop_model": "{} model",
    "diffusion_barrier": "Ed = {:g} eV",
    "bond_energy": "Eb = {:g} eV",
    "barrier_0_0": "E(0, 0) = {:g} eV",
    "landing": "{} landing",
    "diffusion_to_flux": "D/F = {:g}",
}
_AXIS_TEXT = {
    "temperature": "temperature T (K)",
    "deposit_chance": "deposit chance (of 32768 per step)",
    "flux": "flux F (monolayers/s)",
    "attempt_frequency": "attempt frequency ν (1/s)",
    "D/F": "D / F (lone atom's hop rate over the flux)",
}


def _is_summary(df):
    return "coverage_mean" in df.columns


def _continuous_rows(df):
    """Whether rows are of the continuous kinetics, which has a clock."""
    return "kinetics" in df.columns and bool((df["kinetics"] == "continuous").all()) and "time_mean" in df.columns


def _value_text(name, value):
    if name.startswith("hop_energy_"):
        return f"E{name[len('hop_energy_'):]} = {value:g} eV"
    return _VALUE_TEXT.get(name, name + " = {}").format(value)


def _quantity_text(quantity, coverage):
    name = "island density (islands per site)" if quantity == "density" else quantity.replace("_", " ")
    return f"{name} at θ = {coverage:g}"


def _varying(rows, columns):
    """The model values of `columns` that differ between the rows' points. A
    study by D/F varies in D/F, not in the flux each point's D/F came to."""
    varying = [name for name in columns if rows[name].nunique(dropna=False) > 1]
    if "diffusion_to_flux" in varying and "flux" in varying:
        varying.remove("flux")
    return varying


def point_labels(df):
    """A legend text per point of `df`, in order of first appearance.

    Parameters
    ----------
    df : pandas.DataFrame
        A summary, a runs' table or a size table: anything with the point's
        model values as columns (see :func:`dravik._study.point_columns`).

    Returns
    -------
    list of str
        The values that differ between the points (``"T = 60 K, E0 = 0.3
        eV"``). With one point, ``"mean of N runs"`` for a summary and
        ``"run"`` otherwise, so that every curve has a label.
    """
    columns = _study.point_columns(df)
    points = df[columns].drop_duplicates() if columns else df.iloc[:1, :0]
    varying = _varying(points, columns)
    if not varying:
        if "runs" in df.columns and len(df):
            return [f"mean of {int(df['runs'].max())} runs"] * max(len(points), 1)
        return ["run"] * max(len(points), 1)
    # A value a point's kinetics does not have (NaN) is left out of its label.
    return [", ".join(_value_text(name, point[name]) for name in varying if not _absent(point[name]))
            for point in points.to_dict("records")]


def _absent(value):
    return value is None or (isinstance(value, float) and math.isnan(value))


def _tick_rows(df):
    """The rows of the regular tick rhythm (those of marks come at each run's
    own ticks and would zigzag a line); all rows where there are no others."""
    if _study.MARK_COLUMN not in df.columns:
        return df
    rhythm = df[df[_study.MARK_COLUMN].isna()]
    return rhythm if len(rhythm) else df.sort_values("coverage_mean" if _is_summary(df) else "coverage")


def _by_mark(rows):
    """Whether `rows` are all rows of coverage marks (and there are some)."""
    return len(rows) > 0 and _study.MARK_COLUMN in rows.columns and bool(rows[_study.MARK_COLUMN].notna().all())


def _coverage_rows(df):
    """The rows a curve against coverage is drawn through: a summary's rows by
    coverage mark where it has them (its points compared at equal coverage,
    the marks rising), else the rows of the tick rhythm as :func:`_tick_rows`
    gives them."""
    if _is_summary(df) and _study.MARK_COLUMN in df.columns and df[_study.MARK_COLUMN].notna().any():
        return df[df[_study.MARK_COLUMN].notna()]
    return _tick_rows(df)


def percolation_end(largest, atoms, lattice_size=150, share=PERCOLATION_SHARE):
    """The number of leading rows before percolation.

    A row has percolated when its largest island holds more than `share` of
    all atoms and at least `lattice_size` atoms, the fewest that can stretch
    across the lattice (that bound keeps the first few atoms, one of them a
    dimer, from counting). The series record no island shapes, so this is a
    proxy for an island spanning the surface.

    Parameters
    ----------
    largest, atoms : array_like
        The largest island and all atoms per row (or their means over seeds).

    Returns
    -------
    int
        Index of the first percolated row, or the number of rows.
    """
    largest, atoms = np.asarray(largest, float), np.asarray(atoms, float)
    percolated = np.flatnonzero((largest > share * atoms) & (largest >= lattice_size))
    return int(percolated[0]) if len(percolated) else len(largest)


def _lattice_size(rows, estimate=False):
    """The side of the rows' lattice; for a continuous series without one,
    with `estimate` the side its atoms and coverage give (enough for a bound),
    else ValueError."""
    for name in ("size", "lattice_size"):
        if name in rows.columns and rows[name].notna().any():
            return float(rows[name].iloc[0])
    if "time" in rows.columns and estimate:
        covered = rows[(rows["coverage"] > 0) & (rows["atoms"] > 0)]
        if len(covered):
            return math.sqrt(float(covered["atoms"].iloc[-1]) / float(covered["coverage"].iloc[-1]))
    if "time" in rows.columns:
        # Only the stepped kinetics' lattice is always 150 x 150.
        raise ValueError("a continuous run's series does not record its lattice's size: give the table a "
                         "lattice_size column (plot_run reads it from the run)")
    return float(_analysis.DEFAULT_LATTICE_SIZE)


def _final_lattice_size(rows):
    # In a table of final sizes `size` is the group's; the lattice's is apart.
    if "lattice_size" in rows.columns and rows["lattice_size"].notna().any():
        return float(rows["lattice_size"].dropna().iloc[0])
    return float(_analysis.DEFAULT_LATTICE_SIZE)


def _lines(df, statistic, percolation=None, per_site=False):
    """(label, coverage, values, standard errors or None, lattice sites or
    None) per point of a summary, per run of a runs' table, or once for a
    run's series; cut at percolation when `percolation` is a share. The
    sites are given `per_site`, and then must be known."""
    df = _coverage_rows(df)
    if _is_summary(df):
        columns = _study.point_columns(df)
        groups = [rows for _, rows in df.groupby(columns, sort=False, dropna=False)] if columns else [df]
        labels = point_labels(df)
        suffix = ("_mean", "_sem")
    else:
        if "point" in df.columns and df["point"].nunique() > 1:
            raise ValueError("a run's series holds one point; use a study summary for several")
        groups = [rows for _, rows in df.groupby("run", sort=False)] if "run" in df.columns else [df]
        labels = [f"seed {rows['seed'].iloc[0]}" if "seed" in rows.columns else "run" for rows in groups]
        suffix = ("", None)
    for label, rows in zip(labels, groups):
        rows = rows.sort_values(_study.MARK_COLUMN if _by_mark(rows) else "tick", kind="stable")
        end = len(rows)
        if percolation is not None:
            # The bound is only a proxy: a side estimated from the rows does.
            end = percolation_end(rows["largest_island" + suffix[0]], rows["atoms" + suffix[0]],
                                  _lattice_size(rows, estimate=True), percolation)
        rows = rows.iloc[:end]
        # One seed has no spread to show.
        sem = rows[statistic + suffix[1]].fillna(0.0).to_numpy(float) if suffix[1] else None
        yield (label, rows["coverage" + suffix[0]].to_numpy(float), rows[statistic + suffix[0]].to_numpy(float), sem,
               _lattice_size(rows) ** 2 if per_site else None)


def _include_origin(ax):
    # Widens the data limits to 0 without fixing them, so a later overlay still autoscales.
    ax.update_datalim([(0.0, 0.0)])
    ax.autoscale_view()


def _legend(ax, title=None):
    if ax.get_legend_handles_labels()[1]:
        ax.legend(title=title, fontsize="small", title_fontsize="small")


def _incomplete_text(incomplete):
    return f"incomplete study: {incomplete['finished']} of {incomplete['runs']} runs finished"


def _incomplete_note(ax, incomplete):
    """A line at the top of the axes saying the study was not finished."""
    if incomplete and not any(child.get_gid() == "dravik-incomplete" for child in ax.texts):
        ax.text(0.01, 0.99, _incomplete_text(incomplete), transform=ax.transAxes, ha="left", va="top",
                fontsize="small", color="tab:red", gid="dravik-incomplete")


def _note(ax, text):
    if not any(child.get_gid() == "dravik-note" for child in ax.texts):
        ax.text(0.99, 0.01, text, transform=ax.transAxes, ha="right", va="bottom", fontsize="x-small",
                color="0.35", gid="dravik-note")


def _against_coverage(df, ax, statistic, ylabel, scale=1.0, title=None, percolation=None, per_site=False,
                      logarithmic=None, style=None, suffix=""):
    logarithmic = percolation is not None if logarithmic is None else logarithmic
    for label, x, y, sem, sites in _lines(df, statistic, percolation, per_site):
        label += suffix
        # Per site of each point's own lattice: a continuous study's may be of any size.
        if per_site:
            scale = 1.0 / sites
        y = y * scale
        if logarithmic:
            keep = (x > 0) & (y > 0)
            x, y, sem = x[keep], y[keep], None if sem is None else sem[keep]
        (line,) = ax.plot(x, y, label=label, linewidth=1.8, **(style or {}))
        if sem is not None:
            low, high = y - sem * scale, y + sem * scale
            if logarithmic:
                # An error reaching below 0 has no lower edge on a log axis: the band breaks there.
                low = np.where(low > 0, low, np.nan)
            ax.fill_between(x, low, high, color=line.get_color(), alpha=0.25, linewidth=0)
    ax.set_xlabel(COVERAGE_LABEL)
    ax.set_ylabel(ylabel)
    if title:
        ax.set_title(title)
    if logarithmic:
        ax.set_xscale("log")
        ax.set_yscale("log")
        if percolation is not None:
            _note(ax, PERCOLATION_NOTE.format(percolation))
    else:
        _include_origin(ax)
    ax.grid(True, which="major", alpha=0.3)
    _legend(ax, "mean ± standard error" if _is_summary(df) else None)
    return ax


def islands_vs_coverage(df, ax, log=False):
    """Islands per site against coverage (the dose).

    Parameters
    ----------
    df : pandas.DataFrame
        A study summary (:func:`dravik.read_study`: one line per point with
        a band of ± one standard error over its seeds), a runs' table of one
        point (:func:`read_runs`: one line per seed) or one run's series
        (of the continuous kinetics with a ``lattice_size`` column, as
        :func:`plot_run` gives it: its series does not record its size).
    ax : matplotlib.axes.Axes
    log : bool, default False
        Log–log axes, and the monomer density per site beside the island
        density (dashed, in the same colour): the two densities against
        dose of nucleation theory, where n₁ rises, peaks and falls as N
        saturates. Rows at 0 are left out.

    Returns
    -------
    matplotlib.axes.Axes
    """
    if not log:
        return _against_coverage(df, ax, "islands", "island density (islands per site)",
                                 title="Nucleation: island density", per_site=True)
    _against_coverage(df, ax, "islands", "density per site", per_site=True, logarithmic=True,
                      suffix=": islands")
    colours = [line.get_color() for line in ax.lines[-len(list(_lines(df, "islands"))):]]
    start = len(ax.lines)
    _against_coverage(df, ax, "monomers", "density per site (islands N, monomers n₁)",
                      title="Island and monomer density against dose", per_site=True, logarithmic=True,
                      style={"linestyle": "--"}, suffix=": monomers")
    # Each point's two densities in one colour, the bands too.
    for line, colour in zip(ax.lines[start:], colours):
        line.set_color(colour)
    for band, colour in zip(ax.collections[len(colours):], colours):
        band.set_color(colour)
    _legend(ax, "mean ± standard error" if _is_summary(df) else None)
    return ax


def island_size_vs_coverage(df, ax, percolation=PERCOLATION_SHARE):
    """Mean island size (atoms per island, monomers excluded) against coverage
    on log–log axes, each curve ending at percolation.

    Parameters
    ----------
    df : pandas.DataFrame
        As for :func:`islands_vs_coverage`.
    ax : matplotlib.axes.Axes
    percolation : float, default 0.5
        A curve ends before its first row where the largest island holds
        more than this share of the atoms (see :func:`percolation_end`); the
        figure says so in its lower right corner. Rows at 0 are left out.

    Returns
    -------
    matplotlib.axes.Axes
    """
    return _against_coverage(df, ax, "mean_island_size", "mean island size S (atoms)",
                             title="Growth: mean island size", percolation=percolation)


def gyration_vs_coverage(df, ax, percolation=PERCOLATION_SHARE):
    """Mean radius of gyration of the islands against coverage on log–log
    axes, each curve ending at percolation.

    Parameters
    ----------
    df : pandas.DataFrame
        As for :func:`islands_vs_coverage`.
    ax : matplotlib.axes.Axes
    percolation : float, default 0.5
        As for :func:`island_size_vs_coverage`.

    Returns
    -------
    matplotlib.axes.Axes
    """
    return _against_coverage(df, ax, "mean_gyration_radius", "mean radius of gyration (site spacings)",
                             title="Growth: island radius of gyration", percolation=percolation)


def scaled_size_distribution(sizes):
    """Scaled island size distribution per point of the final lattices, pooled over its seeds.

    Parameters
    ----------
    sizes : pandas.DataFrame
        As :func:`read_final_sizes` gives it: per run and size the group
        ``count``, the run's ``coverage``, ``point`` and the point's
        ``lattice_size`` (150 where the table has none).

    Returns
    -------
    list of (point, s/S, N_s S²/θ)
        Islands only (s >= 2), S the pooled mean island size, θ the mean
        coverage, N_s the islands of size s per site of the point's own
        lattice and per run, averaged over bins of s/S 0.2 wide so that few
        seeds still show the shape.
    """
    result = []
    for point, rows in sizes.groupby("point", sort=True):
        sites = _final_lattice_size(rows) ** 2
        runs = rows[["seed"]].drop_duplicates().shape[0]
        coverage = rows.drop_duplicates("seed")["coverage"].mean()
        islands = rows[rows["size"] >= 2]
        if islands.empty or coverage <= 0:
            result.append((point, np.array([]), np.array([])))
            continue
        counts = islands.groupby("size")["count"].sum()
        mean_size = float((counts.index * counts).sum() / counts.sum())
        # N_s for every size 2 ... largest, zero where no island had it.
        all_sizes = np.arange(2, counts.index.max() + 1)
        density = counts.reindex(all_sizes, fill_value=0).to_numpy(float) / (runs * sites)
        scaled = all_sizes / mean_size
        bins = np.floor(scaled / 0.2).astype(int)
        x = np.array([scaled[bins == b].mean() for b in np.unique(bins)])
        y = np.array([density[bins == b].mean() for b in np.unique(bins)]) * mean_size**2 / coverage
        result.append((point, x, y))
    return result


def default_mark(df):
    """The coverage mark figures use when none is asked for: the highest one
    that every run (or every point of a summary) reached.

    Raises
    ------
    ValueError
        The table has no coverage marks.
    """
    marks = df[df[_study.MARK_COLUMN].notna()] if _study.MARK_COLUMN in df.columns else df.iloc[:0]
    if marks.empty:
        raise ValueError("the study has no coverage marks: run the sweep with --stats-at-coverage")
    owner = ["run"] if "run" in marks.columns else ["point"] if "point" in marks.columns else \
        _study.point_columns(marks)
    if not owner:
        return float(marks[_study.MARK_COLUMN].max())
    # A summary's points are told apart by their model values alone.
    return float(marks.groupby(owner, dropna=False)[_study.MARK_COLUMN].max().min())


def _at_coverage(df, coverage):
    marks = df[_study.MARK_COLUMN].to_numpy(float)
    return df[np.abs(marks - coverage) <= _analysis.MARK_TOLERANCE * coverage]


def size_distribution(sizes, ax, coverage=None):
    """The scaled island size distribution N_s·S²/θ against s/S, one curve per point.

    Parameters
    ----------
    sizes : pandas.DataFrame
        Either a size summary (:func:`dravik.sizes_summary`, or a sweep's
        sizes_summary.csv): drawn at one coverage mark, with error bars of
        ± one standard error over the seeds; or the final lattices' sizes
        (:func:`read_final_sizes`), pooled over the seeds (see
        :func:`scaled_size_distribution`).
    ax : matplotlib.axes.Axes
    coverage : float, optional
        The mark of a size summary; by default the highest every point
        reached.

    Returns
    -------
    matplotlib.axes.Axes

    Notes
    -----
    Points of a continuous study that differ only in what sets D/F (the
    flux, the temperature, the lone atom's barrier) are labelled by D/F. With
    several points the title gives the collapse, χ²/dof between the points
    over the bins (:func:`dravik.size_collapse`).

    Raises
    ------
    ValueError
        The summary has no row at `coverage`.
    """
    if "value_mean" in sizes.columns:
        coverage = default_mark(sizes) if coverage is None else float(coverage)
        rows = _at_coverage(sizes, coverage)
        if rows.empty:
            raise ValueError(f"the size summary has no coverage mark {coverage:g}")
        columns = _study.point_columns(rows)
        groups = [group for _, group in rows.groupby(columns, sort=False, dropna=False)] if columns else [rows]
        labels = _diffusion_labels(rows, columns) or point_labels(rows.drop(columns="runs"))
        for label, group in zip(labels, groups):
            # A bin no run gave a value for (it holds no whole island size) is a gap, not a 0.
            shown = group[group["runs"] > 0]
            ax.errorbar(shown["scaled_size"], shown["value_mean"], yerr=shown["value_sem"], marker="o",
                        markersize=4, linewidth=1.2, capsize=2, label=label)
        title = f"Scaled island size distribution at θ = {coverage:g}"
        if len(groups) > 1:
            collapse = _analysis.size_collapse(sizes, coverage).attrs
            if collapse["dof"]:
                title += (f"\ncollapse: χ²/dof {collapse['chi2_per_dof']:.3g} between the points "
                          f"({collapse['dof']} dof)")
        legend = "mean ± standard error"
    else:
        labels = point_labels(sizes.sort_values("point", kind="stable"))
        for index, (point, x, y) in enumerate(scaled_size_distribution(sizes)):
            ax.plot(x, y, marker="o", markersize=4, linewidth=1.2,
                    label=labels[index] if index < len(labels) else f"point {point}")
        title = "Scaled island size distribution (final lattice)"
        legend = None
    ax.set_xlabel("scaled island size s / S")
    ax.set_ylabel("scaled density N_s S² / θ")
    ax.set_title(title)
    _include_origin(ax)
    ax.grid(True, alpha=0.3)
    _legend(ax, legend)
    return ax


def _diffusion_labels(rows, columns):
    """Legend texts "D/F = 1e+06" per point, in order, for a continuous study
    whose points differ only in what sets D/F; None otherwise."""
    needed = {"kinetics", "flux", "temperature", "hop_energy_0"}
    if not needed <= set(columns) or not (rows["kinetics"] == "continuous").all():
        return None
    points = rows[columns].drop_duplicates()
    varying = {name for name in columns if points[name].nunique(dropna=False) > 1}
    if not varying or not varying <= set(_analysis.DIFFUSION_PARAMETERS) or not (points["flux"] > 0).all():
        return None
    frequency = points["attempt_frequency"] if "attempt_frequency" in points.columns else \
        _analysis.DEFAULT_ATTEMPT_FREQUENCY
    ratio = _analysis.diffusion_to_flux(points)
    return [f"D/F = {value:.3g}" for value in np.asarray(ratio, float)]


def _hop_count_columns(df):
    """The series' hop counts by class, as its hop model names them: hops_class0
    ... 8 of the window's model, or hops_fF_gG of the table and bond models."""
    return [name for name in df.columns if name.startswith("hops_")]


def _hop_class_name(column, prefix):
    """"class 3" of hops_class3 or hop_share_3_mean, "(f, g) = (1, 0)" of hops_f1_g0 or hop_share_f1_g0_mean."""
    name = column[len(prefix):].removesuffix("_mean")
    if name.startswith("f") and "_g" in name:
        f, g = name[1:].split("_g")
        return f"(f, g) = ({f}, {g})"
    return "class " + name.removeprefix("class")


def _hop_intervals(df):
    columns = _hop_count_columns(df)
    if "point" in df.columns and df["point"].nunique() > 1:
        raise ValueError("hop shares are drawn for one point at a time")
    # Only the tick rhythm is common to every seed, and only the ticks every
    # run has a row at: runs that stop, or rows of marks alone, end apart.
    rows = _tick_rows(df)
    if "run" in rows.columns:
        present = rows.groupby("tick")["run"].nunique()
        rows = rows[rows["tick"].isin(present.index[present == rows["run"].nunique()])]
    totals = rows.groupby("tick", sort=True)[columns].sum()
    ticks = np.concatenate([[0], totals.index.to_numpy()])
    if "time" in rows.columns:
        # The continuous kinetics has a clock: the intervals in simulated seconds (mean over the runs).
        ticks = np.concatenate([[0.0], rows.groupby("tick", sort=True)["time"].mean().to_numpy(float)])
    # The counts are cumulative from tick 0, where they all start at 0.
    counts = np.diff(np.vstack([np.zeros(len(columns)), totals.to_numpy(float)]), axis=0)
    hops = counts.sum(axis=1)
    keep = hops > 0
    return ticks[:-1][keep], ticks[1:][keep], (counts[keep] / hops[keep, None]).T


def hop_shares(df):
    """Share of each hop class among the hops between consecutive rows of a
    run's series (several seeds of one point are summed by tick).

    Parameters
    ----------
    df : pandas.DataFrame
        One run's series, or the runs' table rows of one point.

    Returns
    -------
    ticks : numpy.ndarray
        The tick ending each interval; for the continuous kinetics (a
        series with ``time``) its simulated time in seconds, the mean over
        the runs.
    shares : numpy.ndarray
        One row per class 0 ... 8, one column per interval.

    Raises
    ------
    ValueError
        `df` holds several points.
    """
    _, ends, shares = _hop_intervals(df)
    return ends, shares


def _summary_hop_shares(df):
    """The x of the rows (coverage marks where the summary has them, else
    ticks, or the mean simulated time for the continuous kinetics), the mean
    share of all hops so far per class (rows 0 ... 8) of a summary's one
    point, and what x is: "coverage", "tick" or "time_mean"."""
    columns = _hop_share_columns(df)
    if not columns:
        raise ValueError("the summary has no hop_share_0_mean: draw the hops from the runs' table (read_runs)")
    rows = _coverage_rows(df)
    points = _study.point_columns(rows)
    if points and len(rows[points].drop_duplicates()) > 1:
        raise ValueError("hop shares are drawn for one point at a time")
    # Rows by mark are drawn against coverage, where points compare; rows by tick against time.
    by_mark = _by_mark(rows)
    x = _study.MARK_COLUMN if by_mark else "tick"
    rows = rows.sort_values(x, kind="stable")
    if not by_mark and _continuous_rows(rows):
        x = "time_mean"
    return rows[x].to_numpy(float), rows[columns].to_numpy(float).T, "coverage" if by_mark else x


def _hop_share_columns(summary):
    """A summary's mean hop shares by class, as its hop model names them
    (hop_share_K_mean, or hop_share_fF_gG_mean); none unless all of one
    model's are there."""
    for model in ("window", "bond"):
        columns = [f"{name}_mean" for name in _study.hop_share_columns(model)]
        if all(name in summary.columns for name in columns):
            return columns
    return []


def hop_classes(df, ax, title=None):
    """Share of the hops by class over time (ticks, or the simulated time for
    the continuous kinetics), one line per class that occurs.

    The y axis is logarithmic, so that rare classes show beside class 0, and
    spans only the shares drawn (each axes its own range).

    Parameters
    ----------
    df : pandas.DataFrame
        As for :func:`hop_shares`: the share of the hops between rows. Or
        the rows of one point of a sweep's summary that has the columns
        ``hop_share_K_mean``: the mean over the runs of each class's share
        of all hops so far, against coverage at the summary's rows by mark
        where it has them, else against its ticks.
    ax : matplotlib.axes.Axes
    title : str, optional

    Returns
    -------
    matplotlib.axes.Axes

    Raises
    ------
    ValueError
        `df` holds several points, or is a summary without hop shares.
    """
    if _is_summary(df):
        ticks, shares, x_name = _summary_hop_shares(df)
        names = [_hop_class_name(column, "hop_share_") for column in _hop_share_columns(df)]
        for k in range(shares.shape[0]):
            # Empty before some run's first hop; a share of 0 has no place on a log axis.
            values = np.where(shares[k] > 0, shares[k], np.nan)
            if np.isnan(values).all():
                continue
            ax.plot(ticks, values, label=names[k], linewidth=1.8)
        ylabel = "share of all hops so far"
    else:
        starts, ends, shares = _hop_intervals(df)
        names = [_hop_class_name(column, "hops_") for column in _hop_count_columns(df)]
        edges = np.concatenate([starts[:1], ends])
        for k in range(shares.shape[0]):
            if not shares[k].any():
                continue
            # Each share holds for its whole interval between two rows; a share of 0 has no place on a log axis.
            values = np.where(shares[k] > 0, shares[k], np.nan)
            ax.plot(edges, np.append(values, values[-1:]), drawstyle="steps-post", label=names[k],
                    linewidth=1.8)
        ylabel = "share of hops between rows"
        x_name = "time" if "time" in df.columns else "tick"
    ax.set_yscale("log")
    ax.set_xlabel({"coverage": COVERAGE_LABEL, "tick": TICK_LABEL, "time": TIME_LABEL,
                   "time_mean": "mean " + TIME_LABEL}[x_name])
    ax.set_ylabel(ylabel)
    ax.grid(True, which="major", alpha=0.3)
    ax.set_title(title or "Hops by class")
    if ax.get_legend_handles_labels()[1]:
        ax.legend(loc="best", fontsize="x-small", title="hop class", title_fontsize="x-small")
    return ax


def _error_bars(ax, x, mean, sem, label, color=None, hollow=False):
    # On a log axis a bar down to 0 or below has no end; such a bar stops at a tenth of the mean.
    lower = np.minimum(sem, 0.9 * mean)
    return ax.errorbar(x, mean, yerr=[lower, sem], fmt="o", markersize=5, capsize=3, label=label, color=color,
                       markerfacecolor="none" if hollow else None)


def _critical_nucleus(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"theory must be a critical nucleus of 1 atom or more, not {value!r}")
    return int(value)


def _only_varying(runs, what):
    columns = _study.point_columns(runs)
    varying = _varying(runs, columns)
    if len(varying) != 1:
        raise ValueError(f"{what}: the points vary in {', '.join(varying) or 'nothing'}; "
                         f"name the parameter and fix the others with where={{...}}")
    return varying[0]


def density_scaling(result_or_dir, ax, parameter=None, coverage=None, quantity="density", where=None,
                    theory=None, x_min=None, x_max=None, allow_incomplete=False):
    """A quantity at a coverage mark against a parameter, log–log, with the
    power-law fit of :func:`dravik.scaling`.

    Parameters
    ----------
    result_or_dir : dravik.ScalingFit or str or os.PathLike or pandas.DataFrame
        A fit, or a study directory (or its :func:`read_runs` table) to fit.
    ax : matplotlib.axes.Axes
    parameter : str, optional
        For a study: the parameter (by default the one model value the
        points vary in).
    coverage : float, optional
        For a study: the coverage mark (by default the highest every run reached).
    quantity : str, default "density"
        For a study: islands per site, or a column of the series.
    where, x_min, x_max : optional
        For a study: as for :func:`dravik.scaling` (the fit range).
    theory : int, optional
        A critical nucleus i*: also draw nucleation theory's slope
        −i*/(i*+2) through the fitted line's middle (its value at the
        geometric mean of the fitted x range).
    allow_incomplete : bool, default False
        For a study: as for :func:`dravik.read_runs`; a fit of a study not
        finished says so on the figure.

    Returns
    -------
    matplotlib.axes.Axes

    Raises
    ------
    ValueError
        As :func:`dravik.scaling`.

    Notes
    -----
    The legend states the fit in the words of :func:`fit_text`, the line the
    command prints. Points outside the fit range are drawn hollow.
    """
    fit = result_or_dir
    if not isinstance(fit, _analysis.ScalingFit):
        runs = _analysis._runs(result_or_dir, allow_incomplete)
        coverage = default_mark(runs) if coverage is None else coverage
        parameter = parameter or _only_varying(runs, "density scaling")
        fit = _analysis.scaling(runs, parameter, coverage, quantity, where=where, x_min=x_min, x_max=x_max)
    table = fit.table
    inside = table["in_fit"].to_numpy(bool) if "in_fit" in table.columns else np.ones(len(table), bool)
    bars = _error_bars(ax, table["x"].to_numpy(float)[inside], table["mean"].to_numpy(float)[inside],
                       table["sem"].to_numpy(float)[inside], "mean ± standard error")
    if not inside.all():
        _error_bars(ax, table["x"].to_numpy(float)[~inside], table["mean"].to_numpy(float)[~inside],
                    table["sem"].to_numpy(float)[~inside], "not fitted", color=bars[0].get_color(), hollow=True)
    fitted = table[inside]
    x = np.geomspace(fitted["x"].min(), fitted["x"].max(), 50)
    ax.plot(x, fit.predict(x), linewidth=1.5, label="fit " + fit_text(fit, subject=False))
    if theory is not None:
        critical = _critical_nucleus(theory)
        middle = math.sqrt(fitted["x"].min() * fitted["x"].max())
        slope = -critical / (critical + 2)
        ax.plot(x, fit.predict(middle) * (x / middle) ** slope, linestyle=":", color="black", linewidth=1.5,
                label=f"nucleation theory, i* = {critical}: slope −{_fraction(critical)}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel(_AXIS_TEXT.get(fit.x_name, fit.x_name.replace("_", " ")))
    ax.set_ylabel(_quantity_text(fit.quantity, fit.coverage))
    ax.set_title(f"Scaling with {fit.x_name.replace('_', ' ')}")
    ax.grid(True, which="major", alpha=0.3)
    _legend(ax)
    _incomplete_note(ax, fit.incomplete)
    return ax


def arrhenius_plot(result_or_dir, ax, coverage=None, quantity="density", where=None, critical_nucleus=None,
                   allow_incomplete=False):
    """A quantity at a coverage mark against 1/T on a log axis, with the line
    of :func:`dravik.arrhenius` and its energy.

    Parameters
    ----------
    result_or_dir : dravik.ArrheniusFit or str or os.PathLike or pandas.DataFrame
        A fit, or a study directory (or its :func:`read_runs` table) to fit.
    ax : matplotlib.axes.Axes
    coverage, quantity, where, allow_incomplete
        For a study: as for :func:`density_scaling`.
    critical_nucleus : int, optional
        Also state the hop barrier it implies (:meth:`dravik.ArrheniusFit.barrier`).

    Returns
    -------
    matplotlib.axes.Axes

    Raises
    ------
    ValueError
        As :func:`dravik.arrhenius`.
    """
    fit = result_or_dir
    if not isinstance(fit, _analysis.ArrheniusFit):
        runs = _analysis._runs(result_or_dir, allow_incomplete)
        coverage = default_mark(runs) if coverage is None else coverage
        fit = _analysis.arrhenius(runs, coverage, quantity, where=where)
    table = fit.table
    inverse = table["inverse_temperature"].to_numpy(float)
    _error_bars(ax, inverse, table["mean"].to_numpy(float), table["sem"].to_numpy(float), "mean ± standard error")
    x = np.linspace(inverse.min(), inverse.max(), 50)
    ax.plot(x, fit.predict(1.0 / x), linewidth=1.5,
            label="fit " + fit_text(fit, subject=False, critical_nucleus=critical_nucleus))
    ax.set_yscale("log")
    ax.set_xlabel("inverse temperature 1/T (1/K)")
    ax.set_ylabel(_quantity_text(fit.quantity, fit.coverage))
    ax.set_title("Arrhenius plot")
    ax.grid(True, which="major", alpha=0.3)
    _legend(ax)
    _incomplete_note(ax, fit.incomplete)
    return ax


def hop_class_panels(runs):
    """A figure of :func:`hop_classes`, one panel per point of a study.

    Parameters
    ----------
    runs : pandas.DataFrame
        The runs' table (:func:`read_runs`), or a sweep's summary with the
        columns ``hop_share_K_mean`` (:func:`dravik.read_study`).

    Returns
    -------
    matplotlib.figure.Figure
        Panels side by side up to three, then in rows; each has its own y
        range, spanning the shares it draws.
    """
    if _is_summary(runs):
        names = _study.point_columns(runs)
        groups = [rows for _, rows in runs.groupby(names, sort=False, dropna=False)] if names else [runs]
        labels = point_labels(runs)
    else:
        groups = [runs[runs["point"] == point] for point in sorted(runs["point"].unique())]
        labels = point_labels(runs.sort_values("point", kind="stable"))
    points = groups
    columns = min(3, len(points))
    rows = (len(points) + columns - 1) // columns
    figure, axes = _new_figure(columns=columns, rows=rows)
    for index, group in enumerate(groups):
        ax = axes[index // columns, index % columns]
        hop_classes(group, ax, title=labels[index] if len(points) > 1 else None)
        ax.title.set_fontsize("small")
    for index in range(len(points), rows * columns):
        axes[index // columns, index % columns].set_visible(False)
    return figure


def _new_figure(*, columns=1, rows=1):
    from matplotlib.figure import Figure

    width, height = FIGURE_SIZE
    figure = Figure(figsize=(width, height), dpi=FIGURE_DPI, layout="constrained")
    axes = figure.subplots(rows, columns, squeeze=False)
    return figure, axes


def _save(figure, path):
    # Written beside its target and moved over it, so an old figure is never half overwritten.
    directory, name = os.path.split(path)
    temporary = os.path.join(directory, f".{name}.tmp")
    try:
        figure.savefig(temporary, format="png")
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
    return path


def _skip(name, reason):
    print(f"dravik: plot: skipped {name}: {reason}", file=sys.stderr)


def _fraction(critical_nucleus):
    return f"{critical_nucleus}/{critical_nucleus + 2}"


def fit_text(fit, subject=True, critical_nucleus=None):
    """One line stating a fit of :func:`dravik.scaling` or :func:`dravik.arrhenius`:
    the figure's legend and the command's console line are both this text,
    so they never give different errors.

    Parameters
    ----------
    fit : dravik.ScalingFit or dravik.ArrheniusFit
    subject : bool, default True
        Start with what was fitted ("island density at θ = 0.1"); a legend
        leaves it to the axis.
    critical_nucleus : int, optional
        For an Arrhenius fit: add the hop barrier that critical nucleus
        implies (:meth:`dravik.ArrheniusFit.barrier`).

    Returns
    -------
    str
        E.g. ``"island density at θ = 0.1 ∝ (deposit_chance)^a: a = 0.729 ±
        0.012, χ²/dof 0.88, 95 %: ± 0.038 (t, 3 dof), 5 points"``. When
        χ²/dof is above 1 the points scatter beyond their errors, and the
        error times √(χ²/dof) follows in brackets: ``"a = -0.295 ± 0.003
        (± 0.010 with the scatter)"``; the 95 % half-width is from Student's
        t with the degrees of freedom given. A fit over part of the points
        says which: ``"3 of 5 points, D/F 1e+05 ... 1e+07"``.
    """
    chi2 = "" if math.isnan(fit.chi2_per_dof) else f", χ²/dof {fit.chi2_per_dof:.2g}"
    fitted = len(fit.fitted) if hasattr(fit, "fitted") else len(fit.table)
    points = f", {fitted} points"
    if fitted < len(fit.table):
        column = "x" if isinstance(fit, _analysis.ScalingFit) else "temperature"
        name = fit.x_name if isinstance(fit, _analysis.ScalingFit) else "T (K)"
        x = fit.fitted[column]
        points = f", {fitted} of {len(fit.table)} points, {name} {x.min():.3g} ... {x.max():.3g}"
    what = _quantity_text(fit.quantity, fit.coverage).replace(" (islands per site)", "")
    # Points that scatter beyond their errors make the fit's own error too small.
    widen = math.sqrt(fit.chi2_per_dof) if fit.chi2_per_dof > 1 else None
    dof = getattr(fit, "interval_dof", math.nan)
    # A study read before it was finished says so.
    points += f"; {_incomplete_text(fit.incomplete)}" if fit.incomplete else ""
    if isinstance(fit, _analysis.ArrheniusFit):
        scatter = f" (± {fit.energy_error_ev * widen:.2g} eV with the scatter)" if widen else ""
        interval = "" if math.isnan(fit.energy_interval_ev) else \
            f", 95 %: ± {fit.energy_interval_ev:.2g} eV (t, {dof:.3g} dof)"
        barrier = ""
        if critical_nucleus is not None:
            energy, error = fit.barrier(critical_nucleus)
            barrier = f"; i* = {critical_nucleus} implies E_d = {energy:.4g} ± {error:.2g} eV"
        body = (f"∝ exp(−E/kT): E = {fit.energy_ev:.4g} ± {fit.energy_error_ev:.2g} eV{scatter}{chi2}{interval}"
                f"{points}{barrier}")
    else:
        scatter = f" (± {fit.exponent_error * widen:.3f} with the scatter)" if widen else ""
        interval = "" if math.isnan(fit.exponent_interval) else \
            f", 95 %: ± {fit.exponent_interval:.3f} (t, {dof:.3g} dof)"
        body = (f"∝ ({fit.x_name})^a: a = {fit.exponent:.3f} ± {fit.exponent_error:.3f}{scatter}{chi2}{interval}"
                f"{points}")
    return f"{what} {body}" if subject else body


def local_slopes_text(fit):
    """The fit's local slopes, one line: ``"local slopes -0.272 ± 0.004,
    -0.311 ± 0.006"`` in rising x (for an Arrhenius fit, the energies)."""
    pairs = fit.local_slopes
    if isinstance(fit, _analysis.ArrheniusFit):
        scale = _analysis.BOLTZMANN / _analysis.ELEMENTARY_CHARGE
        return "local energies (eV, rising 1/T) " + ", ".join(
            f"{-row.slope * scale:.4g} ± {row.slope_error * scale:.2g}" for row in pairs.itertuples())
    return f"local slopes (rising {fit.x_name}) " + ", ".join(
        f"{row.slope:.3f} ± {row.slope_error:.3f}" for row in pairs.itertuples())


def _write_fit(fit, path):
    """The fit's table with the fitted value per point and the fit's results
    on every row, so that the file stands alone."""
    table = fit.table.copy()
    if isinstance(fit, _analysis.ArrheniusFit):
        table["fitted"] = fit.predict(table["temperature"].astype(float))
        results = {"energy_ev": fit.energy_ev, "energy_error_ev": fit.energy_error_ev,
                   "energy_interval_ev": fit.energy_interval_ev}
    else:
        table["fitted"] = fit.predict(table["x"])
        results = {"exponent": fit.exponent, "exponent_error": fit.exponent_error, "prefactor": fit.prefactor,
                   "exponent_scatter_error": fit.scatter_error, "exponent_interval": fit.exponent_interval}
    if fit.incomplete:
        results.update(runs_finished=fit.incomplete["finished"], runs_listed=fit.incomplete["runs"])
    for name, value in {"quantity": fit.quantity, "coverage": fit.coverage, **results,
                        "interval_dof": fit.interval_dof, "x_min": fit.x_min, "x_max": fit.x_max,
                        "chi2_per_dof": fit.chi2_per_dof}.items():
        table[name] = value
    table.to_csv(path, index=False, float_format="%.17g")
    return path


def _write_collapse(collapse, path):
    """The collapse's table per bin, its mark and sums over the bins on every row."""
    table = collapse.copy()
    for name in ("coverage", "chi2", "dof", "chi2_per_dof"):
        table[f"total_{name}" if name != "coverage" else "coverage_mark"] = collapse.attrs[name]
    table.to_csv(path, index=False, float_format="%.17g")
    return path


def summary_of_runs(runs):
    """A summary like a sweep's (the point's values, ``tick``, ``runs``,
    ``X_mean`` and ``X_sem`` of each island statistic, ``coverage_mark``)
    made from a runs' table: per point the rows of each tick over the runs
    with a row there, then those of each coverage mark over the runs that
    reached it. Runs that end at ticks of their own leave the later ticks'
    means to the runs still going (a sweep's summary counts an ended run with
    its last row instead)."""
    pandas = _study._pandas()
    names = _study.point_columns(runs)
    marked = runs[_study.MARK_COLUMN].notna()
    parts = []
    for order, (by, rows) in enumerate((("tick", runs[~marked]), (_study.MARK_COLUMN, runs[marked]))):
        if not len(rows):
            continue
        grouped = rows.groupby(["point", by], sort=True)
        table = grouped[names].first() if names else grouped.size().to_frame().iloc[:, :0]
        table["runs"] = grouped.size()
        for name in _study.SUMMARY_STATISTICS:
            table[f"{name}_mean"] = grouped[name].mean()
            table[f"{name}_sem"] = grouped[name].sem(ddof=1).fillna(0.0)
        parts.append(table.reset_index().assign(_order=order))
    summary = pandas.concat(parts, ignore_index=True).sort_values(["point", "_order"], kind="stable")
    for column in ("tick", _study.MARK_COLUMN):
        if column not in summary.columns:
            summary[column] = np.nan
    statistics = [f"{name}_{kind}" for name in _study.SUMMARY_STATISTICS for kind in ("mean", "sem")]
    return summary[names + ["tick", "runs"] + statistics + [_study.MARK_COLUMN]].reset_index(drop=True)


def plot_study(directory, out=None, coverage=None, report=None, allow_incomplete=False, *, fit_range=None,
               theory=None, bins=None, log=False):
    """Writes the study's figures (PNG) and returns their paths.

    Parameters
    ----------
    directory : str or os.PathLike, or a list of them
        A study folder of ``dravik sweep``, or several whose designs agree
        (see :func:`dravik.read_runs`), drawn as one study.
    out : str or os.PathLike, optional
        Where the figures go; by default ``directory/plots`` (for several
        studies it must be given).
    coverage : float, optional
        The coverage mark of the size distribution, the scaling and the
        Arrhenius figures; by default the highest every run reached.
    report : callable, optional
        Called with the line of each fit (:func:`fit_text`), its local
        slopes, and the size distributions' collapse; the command line
        prints them.
    allow_incomplete : bool, default False
        A study some of whose runs have not finished is refused (ValueError);
        True draws its finished runs alone, with a warning, and every figure
        and fit line says so.
    fit_range : (float or None, float or None), optional
        x_min and x_max of the scaling fit (see :func:`dravik.scaling`).
    theory : int, optional
        A critical nucleus: the theory line on density_scaling.png, and the
        hop barrier the Arrhenius fit implies.
    bins : None or "whole" or float, optional
        The size distribution's bins (see :func:`dravik.sizes_summary`);
        with any but None it is summarised from the runs' sizes.csv.
    log : bool, default False
        islands_vs_coverage.png on log–log axes with the monomer density.

    Returns
    -------
    list of str

    Notes
    -----
    The size distribution at a mark is read from the study's
    ``sizes_summary.csv`` where the sweep wrote one, else summarised from
    the runs' ``sizes.csv``; with several points ``size_collapse.csv``
    holds its collapse per bin (:func:`dravik.size_collapse`, the sums over
    the bins on every row). Figures that need coverage marks, sizes.csv
    files, one varying parameter, or a temperature series are skipped with
    one line on standard error saying why. Several studies, or one not
    finished, are drawn from their runs alone (:func:`summary_of_runs`):
    the sweep's own summaries, and the figures of capture zones and of
    islands one by one, are of one finished study.
    """
    directories = _study._studies(directory)
    if len(directories) > 1 and out is None:
        raise ValueError("the figures of several studies need a folder of their own (out)")
    out = os.fspath(out or os.path.join(directories[0], "plots"))
    runs = _study.read_runs(directory, allow_incomplete=allow_incomplete)
    incomplete = runs.attrs.get("incomplete")
    with warnings.catch_warnings():
        # Said once, by read_runs above.
        warnings.simplefilter("ignore", _study.IncompleteStudyWarning)
        return _plot_study(directory, directories, out, coverage, report, allow_incomplete, runs, incomplete,
                           fit_range=fit_range, theory=theory, bins=bins, log=log)


def _plot_study(directory, directories, out, coverage, report, allow_incomplete, runs, incomplete, *, fit_range,
                theory, bins, log):
    # The sweep's own summaries hold one finished study.
    own = len(directories) == 1 and not incomplete
    summary = _study.read_summary(directories[0]) if own else summary_of_runs(runs)
    os.makedirs(out, exist_ok=True)
    paths = []
    for name, draw in (("islands_vs_coverage", lambda df, ax: islands_vs_coverage(df, ax, log=log)),
                       ("island_size_vs_coverage", island_size_vs_coverage),
                       ("gyration_vs_coverage", gyration_vs_coverage)):
        figure, axes = _new_figure()
        draw(summary, axes[0, 0])
        _incomplete_note(axes[0, 0], incomplete)
        paths.append(_save(figure, os.path.join(out, f"{name}.png")))

    marked = runs[_study.MARK_COLUMN].notna().any()
    collapse_line = None
    if marked and coverage is None:
        coverage = default_mark(runs)
    figure, axes = _new_figure()
    if not marked:
        size_distribution(_study.read_final_sizes(directory, allow_incomplete=allow_incomplete), axes[0, 0])
        _incomplete_note(axes[0, 0], incomplete)
        paths.append(_save(figure, os.path.join(out, "size_distribution.png")))
    else:
        try:
            # The sweep's own summary of the sizes where it wrote one; else made from the runs' sizes.csv.
            if own and bins is None and os.path.isfile(os.path.join(directories[0], "sizes_summary.csv")):
                sizes = _analysis.read_sizes_summary(directories[0])
            else:
                sizes = _analysis.sizes_summary(_study.read_sizes(directory, allow_incomplete=allow_incomplete),
                                                bins=bins)
            size_distribution(sizes, axes[0, 0], coverage)
            _incomplete_note(axes[0, 0], incomplete)
            paths.append(_save(figure, os.path.join(out, "size_distribution.png")))
            names = _study.point_columns(sizes)
            if names and len(sizes[names].drop_duplicates()) > 1:
                collapse = _analysis.size_collapse(sizes, coverage)
                paths.append(_write_collapse(collapse, os.path.join(out, "size_collapse.csv")))
                totals = collapse.attrs
                if totals["dof"]:
                    # Said after the fits, which come first.
                    collapse_line = (f"size distributions at θ = {totals['coverage']:g} collapse with χ²/dof "
                                     f"{totals['chi2_per_dof']:.3g} between the points ({totals['dof']} dof)")
        except FileNotFoundError as error:
            _skip("size_distribution.png", f"the runs wrote no sizes.csv ({error.filename})")
        except ValueError as error:
            _skip("size_distribution.png", error)

    for name, draw in (("density_scaling", density_scaling), ("arrhenius", arrhenius_plot)):
        if not marked:
            _skip(f"{name}.png", "the study has no coverage marks (sweep with --stats-at-coverage)")
            continue
        if name == "arrhenius" and runs["temperature"].nunique() < 2:
            _skip(f"{name}.png", "the points do not vary in temperature")
            continue
        figure, axes = _new_figure()
        # A nucleus only means a barrier where temperature sets D/F: the continuous kinetics.
        nucleus = theory if theory is not None and _analysis._continuous(runs) else None
        try:
            if name == "arrhenius":
                fit = _analysis.arrhenius(runs, coverage, "density")
                draw(fit, axes[0, 0], critical_nucleus=nucleus)
            else:
                low, high = fit_range or (None, None)
                fit = _analysis.scaling(runs, _only_varying(runs, "density scaling"), coverage, "density",
                                        x_min=low, x_max=high)
                draw(fit, axes[0, 0], theory=theory)
        except ValueError as error:
            _skip(f"{name}.png", error)
            continue
        paths.append(_save(figure, os.path.join(out, f"{name}.png")))
        table = "scaling.csv" if name == "density_scaling" else "arrhenius.csv"
        paths.append(_write_fit(fit, os.path.join(out, table)))
        if report is not None:
            report(fit_text(fit, critical_nucleus=nucleus if name == "arrhenius" else None))
            report(local_slopes_text(fit))

    if collapse_line is not None and report is not None:
        report(collapse_line)
    # The sweep's own means of the shares where its summary has them.
    shares = bool(_hop_share_columns(summary))
    figure = hop_class_panels(summary if shares else runs)
    if incomplete:
        figure.suptitle(_incomplete_text(incomplete), color="tab:red", fontsize="small")
    paths.append(_save(figure, os.path.join(out, "hop_classes.png")))
    if own:
        paths += _zone_figures(directories[0], out, coverage if marked else None, report)
    return paths


def plot_run(csv_path, out=None, size=None):
    """Writes the figures that one run's statistics series allows and returns their paths.

    Parameters
    ----------
    csv_path : str or os.PathLike
        A ``dravik run --stats`` CSV.
    out : str or os.PathLike, optional
        Where the figures go; by default a ``plots`` folder beside the CSV.
    size : int, optional
        The run's lattice side N. By default it is read from the run (see
        :func:`dravik._study.run_lattice`): its study's point, its
        checkpoint, 150 for the stepped kinetics, or the one side its atoms
        and coverage fit.

    Returns
    -------
    list of str

    Raises
    ------
    ValueError
        The series is a continuous run's whose size cannot be read or told
        from its rows, and `size` is not given.
    """
    out = os.fspath(out or os.path.join(os.path.dirname(os.path.abspath(csv_path)), "plots"))
    stats = _study.read_stats(csv_path)
    side, _ = _study.run_lattice(csv_path, stats, size)
    stats = stats.assign(lattice_size=side)
    os.makedirs(out, exist_ok=True)
    paths = []
    for name, draw in (("islands_vs_coverage", islands_vs_coverage),
                       ("island_size_vs_coverage", island_size_vs_coverage),
                       ("gyration_vs_coverage", gyration_vs_coverage),
                       ("hop_classes", hop_classes)):
        figure, axes = _new_figure()
        draw(stats, axes[0, 0])
        paths.append(_save(figure, os.path.join(out, f"{name}.png")))
    return paths


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"dravik: plot: {message} (see --help)\n")


def _coverage_argument(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if not 0.0 < value <= 1.0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a coverage above 0 and at most 1")
    return value


def _range_argument(text):
    low, colon, high = text.partition(":")
    if not colon:
        raise argparse.ArgumentTypeError(f"'{text}' is not a range A:B")
    try:
        bounds = tuple(float(part) if part else None for part in (low, high))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a range of two numbers A:B") from None
    if any(bound is not None and not math.isfinite(bound) for bound in bounds):
        raise argparse.ArgumentTypeError(f"'{text}' is not a range of finite numbers")
    if None not in bounds and not bounds[0] < bounds[1]:
        raise argparse.ArgumentTypeError(f"'{text}': A must lie below B")
    return bounds


def _whole_argument(text, low, high, what):
    if not text.isdigit() or not low <= int(text) <= high:
        raise argparse.ArgumentTypeError(f"'{text}' is not {what}")
    return int(text)


def _nucleus_argument(text):
    return _whole_argument(text, 1, 1000, "a critical nucleus of 1 atom or more")


def _size_argument(text):
    return _whole_argument(text, 8, 4096, "a lattice side 8 ... 4096")


def _bins_argument(text):
    if text == "whole":
        return text
    try:
        width = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is neither 'whole' nor a bin width") from None
    if not 0.0 < width <= 4.0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a bin width above 0 and at most 4")
    return width


def main(argv=None):
    """``python3 -m dravik.plot DIR... [--coverage θ] [-o OUT] [--fit-range A:B] [--theory I] [--bins W]
    [--log] [--size N] [--allow-incomplete]``: returns the exit status."""
    parser = _Parser(prog="python3 -m dravik.plot",
                     description="PNG figures of a study directory (or of several drawn as one) or of one "
                                 "`dravik run --stats` CSV.")
    parser.add_argument("source", metavar="DIR", nargs="+",
                        help="a study directory, or a run's statistics CSV (or its folder in a study); several "
                             "study directories whose designs agree are drawn as one study (needs -o)")
    parser.add_argument("-o", "--out", metavar="OUT", help="directory for the figures (default: DIR/plots)")
    parser.add_argument("--coverage", metavar="θ", type=_coverage_argument,
                        help="the coverage mark of the figures at one coverage (default: the highest every run "
                             "reached)")
    parser.add_argument("--fit-range", metavar="A:B", type=_range_argument,
                        help="fit the power law only to points with A <= x <= B (x the parameter or D/F; either "
                             "side may be left empty)")
    parser.add_argument("--theory", metavar="I", type=_nucleus_argument,
                        help="critical nucleus i*: draw the slope -i*/(i*+2) on density_scaling.png and state "
                             "the hop barrier the Arrhenius fit implies")
    parser.add_argument("--bins", metavar="W", type=_bins_argument,
                        help="bins of the size distribution: 'whole' (each at least one whole island size) or a "
                             "width in s/S (default: the sweep's 0.25)")
    parser.add_argument("--log", action="store_true",
                        help="islands_vs_coverage.png on log-log axes, with the monomer density")
    parser.add_argument("--size", metavar="N", type=_size_argument,
                        help="one run's lattice side, where the run does not record it")
    parser.add_argument("--allow-incomplete", action="store_true",
                        help="draw a study some of whose runs have not finished (its sweep still running) from "
                             "its finished runs, saying so on every figure, instead of refusing it")
    arguments = parser.parse_args(argv)
    fits = []
    try:
        with warnings.catch_warnings():
            # A study read unfinished is said in the command's own words, as it happens.
            shown = warnings.showwarning

            def show(message, category, *rest, **options):
                if issubclass(category, _study.IncompleteStudyWarning):
                    print(f"dravik: plot: {message}", file=sys.stderr)
                else:
                    shown(message, category, *rest, **options)

            warnings.showwarning = show
            warnings.simplefilter("always", _study.IncompleteStudyWarning)
            paths = _main_paths(arguments, fits)
    except (OSError, ValueError) as error:
        print(f"dravik: plot: {error}", file=sys.stderr)
        return 1
    for path in paths:
        print(path)
    for line in fits:
        print(line)
    return 0


# Capture zones and islands one by one.

def capture_zone_distribution(summary, ax, coverage=None, critical_nucleus=1):
    """The scaled capture-zone distribution P(a/⟨a⟩), one curve per point,
    with the generalized Wigner surmise fitted to each and the one of β = i* + 2.

    Parameters
    ----------
    summary : pandas.DataFrame
        A sweep's capture_zones_summary.csv (:func:`dravik.read_capture_zones_summary`).
    ax : matplotlib.axes.Axes
    coverage : float, optional
        The coverage mark drawn; by default the highest every point reached.
    critical_nucleus : int or None, default 1
        i*, for the surmise of β = i* + 2 drawn as a dotted line; None for none.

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
    coverage = default_mark(summary) if coverage is None else float(coverage)
    rows = _at_coverage(summary, coverage)
    if rows.empty:
        raise ValueError(f"the capture-zone summary has no coverage mark {coverage:g}")
    columns = _study.point_columns(rows)
    groups = [group for _, group in rows.groupby(columns, sort=False, dropna=False)] if columns else [rows]
    curve = np.linspace(0.0, 4.0, 401)
    for label, group in zip(point_labels(rows.drop(columns="runs")), groups):
        bars = ax.errorbar(group["scaled_area"], group["value_mean"], yerr=group["value_sem"], marker="o",
                           markersize=4, linewidth=0, elinewidth=1.0, capsize=2, label=label)
        try:
            fit = _zones.wigner_fit(group["bin_low"], group["bin_high"], group["value_mean"], group["value_sem"])
        except ValueError:
            continue
        ax.plot(curve, _zones.wigner_surmise(curve, fit.beta), color=bars[0].get_color(), linewidth=1.2,
                label=f"surmise fitted: β = {fit.beta:.2f} ± {fit.error:.2f}")
    if critical_nucleus is not None:
        beta = critical_nucleus + 2
        ax.plot(curve, _zones.wigner_surmise(curve, beta), color="black", linestyle=":", linewidth=1.2,
                label=f"surmise β = i* + 2 = {beta:g}")
    ax.set_xlabel("scaled capture-zone area a / ⟨a⟩")
    ax.set_ylabel("P(a / ⟨a⟩)")
    ax.set_title(f"Capture-zone distribution at θ = {coverage:g}")
    _include_origin(ax)
    ax.grid(True, alpha=0.3)
    _legend(ax, "mean ± standard error over seeds")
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
    groups = [group for _, group in islands.groupby(columns, sort=False, dropna=False)] if columns else [islands]
    labels = point_labels(islands) if columns else ["islands"]
    for label, group in zip(labels, groups):
        fit = _zones.fractal_dimension(group, min_size)
        points = ax.plot(group["size"], group["gyration_radius"], linestyle="none", marker="o", markersize=2.5,
                         alpha=0.5, label=label)
        sizes = np.geomspace(min_size, group["size"].max(), 50)
        ax.plot(sizes, fit.prefactor * sizes ** fit.exponent, color=points[0].get_color(), linewidth=1.4,
                label=f"D_f = {fit.dimension:.2f} ± {fit.error:.2f} (s ≥ {min_size})")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("island size s (atoms)")
    ax.set_ylabel("radius of gyration Rg (site spacings)")
    ax.set_title("Rg ∝ s^(1/D_f)")
    ax.grid(True, which="both", alpha=0.3)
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
    from . import read_snapshot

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


def _zone_figures(directory, out, coverage, report):
    """The figures of capture zones and islands one by one that the study's files allow; silent where they do not."""
    paths = []
    if coverage is None:
        return paths
    if os.path.isfile(os.path.join(directory, "capture_zones_summary.csv")):
        summary = _zones.read_capture_zones_summary(directory)
        if not _at_coverage(summary, coverage).empty:
            figure, axes = _new_figure()
            capture_zone_distribution(summary, axes[0, 0], coverage)
            paths.append(_save(figure, os.path.join(out, "capture_zones.png")))
            if report is not None:
                rows = _at_coverage(summary, coverage)
                columns = _study.point_columns(rows)
                groups = [g for _, g in rows.groupby(columns, sort=False, dropna=False)] if columns else [rows]
                for label, group in zip(point_labels(rows.drop(columns="runs")), groups):
                    try:
                        fit = _zones.wigner_fit(group["bin_low"], group["bin_high"], group["value_mean"],
                                                group["value_sem"])
                    except ValueError:
                        continue
                    report(f"capture-zone distribution at θ = {coverage:g}, {label}: {fit}")
    islands = read_mark_islands(directory, coverage)
    if len(islands):
        figure, axes = _new_figure()
        try:
            gyration_vs_size(islands, axes[0, 0])
        except ValueError as error:
            _skip("gyration_vs_size.png", error)
            return paths
        paths.append(_save(figure, os.path.join(out, "gyration_vs_size.png")))
        if report is not None:
            columns = _study.point_columns(islands)
            groups = [g for _, g in islands.groupby(columns, sort=False, dropna=False)] if columns else [islands]
            for label, group in zip(point_labels(islands) if columns else ["islands"], groups):
                report(f"islands at θ = {coverage:g}, {label}: {_zones.fractal_dimension(group)}")
    return paths


def _main_paths(arguments, fits):
    sources = arguments.source
    if len(sources) > 1:
        for source in sources:
            if not os.path.isfile(os.path.join(source, "study.json")):
                raise ValueError(f"'{source}' is no study directory: only studies are drawn together")
        return _study_paths(sources, arguments, fits)
    source = sources[0]
    if os.path.isdir(source) and not os.path.exists(os.path.join(source, "study.json")) \
            and os.path.isfile(os.path.join(source, "stats.csv")):
        # One run's folder of a study.
        return plot_run(os.path.join(source, "stats.csv"), arguments.out, arguments.size)
    if os.path.isdir(source):
        return _study_paths(source, arguments, fits)
    if os.path.exists(source):
        return plot_run(source, arguments.out, arguments.size)
    raise FileNotFoundError(errno.ENOENT, "no such file or directory", source)


def _study_paths(source, arguments, fits):
    """plot_study with the command's options; its warnings are said after its figures, in the command's words
    (an unfinished study is said as it happens, by main)."""
    said = []
    shown = warnings.showwarning

    def show(message, category, *rest, **options):
        if issubclass(category, _study.IncompleteStudyWarning):
            shown(message, category, *rest, **options)
        else:
            said.append(message)

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        paths = plot_study(source, arguments.out, arguments.coverage, fits.append, arguments.allow_incomplete,
                           fit_range=arguments.fit_range, theory=arguments.theory, bins=arguments.bins,
                           log=arguments.log)
    for message in said:
        print(f"dravik: plot: warning: {message}", file=sys.stderr)
    return paths


if __name__ == "__main__":
    sys.exit(main())
