"""The share of the hops by class, from a run's series or a sweep's summary."""

import numpy as np

from .. import _study
from ._style import TICK_LABEL, TIME_LABEL, COVERAGE_LABEL, colours, point_labels, _point_groups, _legend, _log_ticks, _new_figure
from ._rows import _is_summary, _continuous_rows, _tick_rows, _by_mark, _coverage_rows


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


def hop_classes(df, ax, title=None, legend=True):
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
    legend : bool, default True
        A legend beside the axes; :func:`hop_class_panels` gives its panels
        one shared legend instead. Each class has its own colour, the same
        in every panel, none repeated.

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
    _log_ticks(ax)
    _colour_classes([ax])
    if legend and ax.get_legend_handles_labels()[1]:
        _legend(ax, "hop class", fontsize="x-small")
    return ax


def _class_order(name):
    # "class 7" by 7, "(f, g) = (1, 0)" by (1, 0).
    return [int(part) for part in name.replace(",", " ").replace("(", " ").replace(")", " ").split() if part.isdigit()]


def _colour_classes(axes):
    """Each class drawn on any of `axes` its own colour, the same on all of them, none repeated."""
    names = sorted(dict.fromkeys(line.get_label() for ax in axes for line in ax.lines), key=_class_order)
    palette = dict(zip(names, colours(len(names))))
    for ax in axes:
        for line in ax.lines:
            line.set_color(palette[line.get_label()])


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
        Panels side by side up to three, then in rows, each of its own size
        however many (the figure grows with them); each has its own y
        range, spanning the shares it draws, and all share one legend, in
        an axes of its own beside them.
    """
    if _is_summary(runs):
        groups = _point_groups(runs)
        labels = point_labels(runs)
    else:
        groups = [runs[runs["point"] == point] for point in sorted(runs["point"].unique())]
        labels = point_labels(runs.sort_values("point", kind="stable"))
    points = groups
    columns = min(3, len(points))
    rows = (len(points) + columns - 1) // columns
    figure, axes, legend = _new_figure(columns=columns, rows=rows, legend_axes=True)
    entries = {}
    for index, group in enumerate(groups):
        ax = axes[index // columns, index % columns]
        hop_classes(group, ax, title=labels[index] if len(points) > 1 else None, legend=False)
        ax.title.set_fontsize("small")
        for handle, label in zip(*ax.get_legend_handles_labels()):
            entries.setdefault(label, handle)
    for index in range(len(points), rows * columns):
        axes[index // columns, index % columns].set_visible(False)
    _colour_classes([axes[index // columns, index % columns] for index in range(len(points))])
    if entries:
        # The classes in their own order, whichever panel drew each first.
        order = sorted(entries, key=_class_order)
        legend.legend([entries[label] for label in order], order, title="hop class", fontsize="small",
                      title_fontsize="small", loc="upper left", borderaxespad=0.0,
                      ncols=max(1, -(-len(order) // 24)))
    return figure
