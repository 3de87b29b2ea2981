"""The scaled island size distribution, at a coverage mark or of the final lattices."""

import numpy as np

from .. import _analysis, _study
from ._style import point_labels, _point_groups, _colour_cycle, _include_origin, _legend
from ._rows import default_mark, _at_coverage


def _final_lattice_size(rows):
    # In a table of final sizes `size` is the group's; the lattice's is apart.
    if "lattice_size" in rows.columns and rows["lattice_size"].notna().any():
        return float(rows["lattice_size"].dropna().iloc[0])
    return float(_analysis.DEFAULT_LATTICE_SIZE)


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
        groups = _point_groups(rows)
        labels = point_labels(rows.drop(columns="runs"))
        _colour_cycle(ax, len(groups))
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
        distributions = scaled_size_distribution(sizes)
        _colour_cycle(ax, len(distributions))
        for index, (point, x, y) in enumerate(distributions):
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
