"""Figures of runs and studies.

Each function draws on a matplotlib ``Axes`` and returns it, so a notebook can
compose them::

    import matplotlib.pyplot as plt
    import dravik, dravik.plot
    fig, ax = plt.subplots()
    dravik.plot.islands_vs_coverage(dravik.read_study("study"), ax)

They take a study summary (:func:`dravik.read_study`: one line per point with a
band of one standard error) or one run's statistics (``Simulation.run`` with
``stats_every``, or :func:`read_stats` of a ``dravik run --stats`` CSV: one
line). From the command line::

    python3 -m dravik.plot DIR [-o OUT]

writes the PNG figures of the study in DIR (or of one ``--stats`` CSV) to OUT,
by default DIR/plots, and prints their paths.
"""

import argparse
import errno
import os
import sys

import numpy as np

from . import _study

SITE_COUNT = 150 * 150
TICK_LABEL = "time (ticks of 60 steps)"
COVERAGE_LABEL = "coverage θ (monolayers)"
# Talk-sized figures: 1200 x 900 pixels.
FIGURE_SIZE = (8.0, 6.0)
FIGURE_DPI = 150

read_stats = _study.read_stats
read_run_stats = _study.read_run_stats
read_final_sizes = _study.read_final_sizes


def _is_summary(df):
    return "coverage_mean" in df.columns


def point_labels(df):
    """A legend text per point of `df` (in order of first appearance), naming the
    temperature and deposition chance, and the hop energies that differ from
    the window's table or between points."""
    from . import DEFAULT_HOP_ENERGIES

    points = df[_study.POINT_COLUMNS].drop_duplicates()
    labels = []
    for _, point in points.iterrows():
        parts = [f"T = {point['temperature']:g} K", f"deposit chance {int(point['deposit_chance'])}"]
        for k in range(len(DEFAULT_HOP_ENERGIES)):
            column = f"hop_energy_{k}"
            if point[column] != DEFAULT_HOP_ENERGIES[k] or points[column].nunique() > 1:
                parts.append(f"E{k} = {point[column]:g} eV")
        labels.append(", ".join(parts))
    return labels


def _lines(df, statistic):
    """(label, coverage, values, standard errors or None) per point of a
    summary, or once for a run's series."""
    if not _is_summary(df):
        if "point" in df.columns and df["point"].nunique() > 1:
            raise ValueError("a run's series holds one point; use a study summary for several")
        yield None, df["coverage"].to_numpy(), df[statistic].to_numpy(float), None
        return
    labels = point_labels(df)
    for label, (_, rows) in zip(labels, df.groupby(_study.POINT_COLUMNS, sort=False)):
        rows = rows.sort_values("tick")
        # One seed has no spread to show.
        sem = rows[f"{statistic}_sem"].fillna(0.0).to_numpy(float)
        yield label, rows["coverage_mean"].to_numpy(), rows[f"{statistic}_mean"].to_numpy(float), sem


def _against_coverage(df, ax, statistic, ylabel, scale=1.0, title=None):
    for label, x, y, sem in _lines(df, statistic):
        (line,) = ax.plot(x, y * scale, label=label, linewidth=1.8)
        if sem is not None:
            ax.fill_between(x, (y - sem) * scale, (y + sem) * scale, color=line.get_color(), alpha=0.25,
                            linewidth=0)
    ax.set_xlabel(COVERAGE_LABEL)
    ax.set_ylabel(ylabel)
    if title:
        ax.set_title(title)
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    if ax.get_legend_handles_labels()[1]:
        ax.legend(title="mean ± standard error" if _is_summary(df) else None, fontsize="small")
    return ax


def islands_vs_coverage(df, ax):
    """Islands per site against coverage (band: ± one standard error)."""
    return _against_coverage(df, ax, "islands", "island density (islands per site)",
                             scale=1.0 / SITE_COUNT, title="Nucleation: island density")


def island_size_vs_coverage(df, ax):
    """Mean island size (atoms per island, monomers excluded) against coverage."""
    return _against_coverage(df, ax, "mean_island_size", "mean island size S (atoms)",
                             title="Growth: mean island size")


def gyration_vs_coverage(df, ax):
    """Mean radius of gyration of the islands against coverage."""
    return _against_coverage(df, ax, "mean_gyration_radius", "mean radius of gyration (site spacings)",
                             title="Growth: island radius of gyration")


def scaled_size_distribution(sizes):
    """Scaled island size distribution per point, pooled over its seeds.

    Parameters
    ----------
    sizes : pandas.DataFrame
        As :func:`read_final_sizes` gives it: per run and size the group
        ``count``, the run's ``coverage``, and ``point``.

    Returns
    -------
    list of (point, s/S, N_s S²/θ)
        Islands only (s >= 2), S the pooled mean island size, θ the mean
        coverage, N_s the islands of size s per site and run, averaged over
        bins of s/S 0.2 wide so that few seeds still show the shape.
    """
    result = []
    for point, rows in sizes.groupby("point", sort=True):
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
        density = counts.reindex(all_sizes, fill_value=0).to_numpy(float) / (runs * SITE_COUNT)
        scaled = all_sizes / mean_size
        bins = np.floor(scaled / 0.2).astype(int)
        x = np.array([scaled[bins == b].mean() for b in np.unique(bins)])
        y = np.array([density[bins == b].mean() for b in np.unique(bins)]) * mean_size**2 / coverage
        result.append((point, x, y))
    return result


def size_distribution(sizes, ax):
    """The scaled island size distribution N_s·S²/θ against s/S of the runs'
    final lattices, one line per point (see :func:`scaled_size_distribution`)."""
    labels = point_labels(sizes.sort_values("point", kind="stable")) if "temperature" in sizes.columns else None
    for index, (point, x, y) in enumerate(scaled_size_distribution(sizes)):
        label = labels[index] if labels else f"point {point}"
        ax.plot(x, y, marker="o", markersize=4, linewidth=1.2, label=label)
    ax.set_xlabel("scaled island size s / S")
    ax.set_ylabel("scaled density N_s S² / θ")
    ax.set_title("Scaled island size distribution (final lattice)")
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize="small")
    return ax


def _hop_intervals(df):
    columns = [f"hops_class{k}" for k in range(_study.HOP_CLASS_COUNT)]
    if "point" in df.columns and df["point"].nunique() > 1:
        raise ValueError("hop shares are drawn for one point at a time")
    totals = df.groupby("tick", sort=True)[columns].sum()
    ticks = np.concatenate([[0], totals.index.to_numpy()])
    # The counts are cumulative from tick 0, where they all start at 0.
    counts = np.diff(np.vstack([np.zeros(len(columns)), totals.to_numpy(float)]), axis=0)
    hops = counts.sum(axis=1)
    keep = hops > 0
    return ticks[:-1][keep], ticks[1:][keep], (counts[keep] / hops[keep, None]).T


def hop_shares(df):
    """Share of each hop class among the hops between consecutive rows of a
    run's series (several seeds of one point are summed by tick).

    Returns
    -------
    ticks : numpy.ndarray
        The tick ending each interval.
    shares : numpy.ndarray
        One row per class 0 ... 8, one column per interval.
    """
    _, ends, shares = _hop_intervals(df)
    return ends, shares


def hop_classes(df, ax, title=None):
    """Share of the hops by class over time, one line per class that occurs,
    on a logarithmic axis so that rare classes show beside class 0."""
    starts, ends, shares = _hop_intervals(df)
    for k in range(shares.shape[0]):
        if not shares[k].any():
            continue
        # Each share holds for its whole interval between two rows.
        ax.stairs(np.where(shares[k] > 0, shares[k], np.nan), np.concatenate([starts[:1], ends]),
                  label=f"class {k}", linewidth=1.8, baseline=None)
    ax.set_yscale("log")
    ax.set_xlabel(TICK_LABEL)
    ax.set_ylabel("share of hops (per interval between rows)")
    if len(ends):
        ax.set_xlim(0, ends.max())
    ax.set_ylim(top=1.5)
    ax.grid(True, which="major", alpha=0.3)
    ax.set_title(title or "Hops by class")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", title="hop class")
    return ax


def _new_figure(*, columns=1, rows=1):
    from matplotlib.figure import Figure

    width, height = FIGURE_SIZE
    figure = Figure(figsize=(width, height), dpi=FIGURE_DPI, layout="constrained")
    axes = figure.subplots(rows, columns, squeeze=False, sharey=True)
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


def plot_study(directory, out=None):
    """Writes the study's figures (PNG) and returns their paths."""
    out = out or os.path.join(directory, "plots")
    summary = _study.read_summary(directory)
    run_stats = _study.read_run_stats(directory)
    sizes = _study.read_final_sizes(directory)
    os.makedirs(out, exist_ok=True)
    paths = []
    for name, draw in (("islands_vs_coverage", islands_vs_coverage),
                       ("island_size_vs_coverage", island_size_vs_coverage),
                       ("gyration_vs_coverage", gyration_vs_coverage)):
        figure, axes = _new_figure()
        draw(summary, axes[0, 0])
        paths.append(_save(figure, os.path.join(out, f"{name}.png")))
    figure, axes = _new_figure()
    size_distribution(sizes, axes[0, 0])
    paths.append(_save(figure, os.path.join(out, "size_distribution.png")))

    # One panel per point, side by side up to three, then in rows.
    points = sorted(run_stats["point"].unique())
    columns = min(3, len(points))
    rows = (len(points) + columns - 1) // columns
    figure, axes = _new_figure(columns=columns, rows=rows)
    labels = point_labels(run_stats.sort_values("point", kind="stable"))
    for index, point in enumerate(points):
        ax = axes[index // columns, index % columns]
        hop_classes(run_stats[run_stats["point"] == point], ax, title=labels[index])
        ax.title.set_fontsize("small")
        if index != len(points) - 1:
            ax.get_legend().remove()
    for index in range(len(points), rows * columns):
        axes[index // columns, index % columns].set_visible(False)
    paths.append(_save(figure, os.path.join(out, "hop_classes.png")))
    return paths


def plot_run(csv_path, out=None):
    """Writes the figures that one run's statistics series allows."""
    out = out or os.path.join(os.path.dirname(os.path.abspath(csv_path)), "plots")
    stats = _study.read_stats(csv_path)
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


def main(argv=None):
    parser = _Parser(prog="python3 -m dravik.plot",
                     description="PNG figures of a study directory or of one `dravik run --stats` CSV.")
    parser.add_argument("source", metavar="DIR",
                        help="a study directory, or a run's statistics CSV (or its folder in a study)")
    parser.add_argument("-o", "--out", metavar="OUT", help="directory for the figures (default: DIR/plots)")
    arguments = parser.parse_args(argv)
    try:
        source = arguments.source
        if os.path.isdir(source) and not os.path.exists(os.path.join(source, "study.json")) \
                and os.path.isfile(os.path.join(source, "stats.csv")):
            # One run's folder of a study.
            paths = plot_run(os.path.join(source, "stats.csv"), arguments.out)
        elif os.path.isdir(source):
            paths = plot_study(source, arguments.out)
        elif os.path.exists(source):
            paths = plot_run(source, arguments.out)
        else:
            raise FileNotFoundError(errno.ENOENT, "no such file or directory", source)
    except (OSError, ValueError) as error:
        print(f"dravik: plot: {error}", file=sys.stderr)
        return 1
    for path in paths:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
