"""The figures of growth against coverage: island density, mean island size and
radius of gyration, the latter two cut at percolation."""

import math

import numpy as np

from .. import _analysis, _study
from ._style import COVERAGE_LABEL, point_labels, _point_groups, _colour_cycle, _include_origin, _legend, _log_ticks, _note
from ._rows import _is_summary, _by_mark, _coverage_rows


# The largest island holding more than this share of the atoms has percolated.
PERCOLATION_SHARE = 0.5
PERCOLATION_NOTE = "curves end at percolation: the largest island holds > {:.0%} of the atoms"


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


def _lines(df, statistic, percolation=None, per_site=False):
    """(label, coverage, values, standard errors or None, lattice sites or
    None) per point of a summary, per run of a runs' table, or once for a
    run's series; cut at percolation when `percolation` is a share. The
    sites are given `per_site`, and then must be known."""
    df = _coverage_rows(df)
    if _is_summary(df):
        groups = _point_groups(df)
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


def _against_coverage(df, ax, statistic, ylabel, scale=1.0, title=None, percolation=None, per_site=False,
                      logarithmic=None, style=None, suffix=""):
    logarithmic = percolation is not None if logarithmic is None else logarithmic
    lines = list(_lines(df, statistic, percolation, per_site))
    # One colour per curve, none repeated however many points.
    _colour_cycle(ax, len(lines))
    for label, x, y, sem, sites in lines:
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
        _log_ticks(ax)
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
