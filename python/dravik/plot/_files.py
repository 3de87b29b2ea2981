"""A study's or a run's figures written to a folder, each file replaced whole."""

import os
import sys
import warnings

import numpy as np

from .. import _analysis, _study, _zones
from ._style import (point_labels, _point_groups, _fit_legends, _incomplete_text, _incomplete_note, _log_ticks, _new_figure,
                     _spacing_note)
from ._rows import default_mark, _at_coverage
from ._growth import islands_vs_coverage, island_size_vs_coverage, gyration_vs_coverage
from ._sizes import size_distribution
from ._hops import _hop_share_columns, hop_classes, hop_class_panels
from ._fits import _only_varying, density_scaling, arrhenius_plot, fit_text, local_slopes_text, _write_fit
from ._islands import ZONE_KINDS, capture_zone_distribution, gyration_vs_size, read_mark_islands


# The files a figure can be written as.
FORMATS = ("png", "pdf", "svg")


def _format(value):
    if value not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {value!r}")
    return value


def _save(figure, path):
    # Written beside its target and moved over it, so an old figure is never half overwritten.
    directory, name = os.path.split(path)
    # Of the type its name ends in.
    format = _format(os.path.splitext(name)[1][1:])
    temporary = os.path.join(directory, f".{name}.tmp")
    _fit_legends(figure)
    for ax in figure.axes:
        _log_ticks(ax)
    try:
        # Fixed metadata, so that a figure of the same study is the same file each time.
        import matplotlib

        metadata = {"png": None, "pdf": {"CreationDate": None}, "svg": {"Date": None}}[format]
        # The SVG's element ids salted alike every time, not at random.
        with matplotlib.rc_context({"svg.hashsalt": "dravik"}):
            figure.savefig(temporary, format=format, metadata=metadata)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
    return path


def _skip(name, reason):
    print(f"dravik: plot: skipped {name}: {reason}", file=sys.stderr)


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
               theory=None, bins=None, log=False, temperature_range=None, format="png"):
    """Writes the study's figures (PNG, PDF or SVG) and returns their paths.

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
        x_min and x_max of the scaling fit (see :func:`dravik.scaling`);
        the Arrhenius fit is fitted to the same points.
    temperature_range : (float or None, float or None), optional
        Instead, the range in temperature (K) of the Arrhenius fit, the
        scaling fit then fitted to the same points.
    theory : int, optional
        A critical nucleus: the theory line on density_scaling.png, η of
        N = η (D/F)^(−i*/(i*+2)) in the report and scaling.csv, the hop
        barrier the Arrhenius fit implies, and the surmise of β = i* + 2 on
        capture_zones.png (by default that of i* = 1), which draws the
        hop-distance zones and the Voronoi zones each in a panel of its own
        where the study summarised them.
    format : {"png", "pdf", "svg"}, default "png"
        The figures' file type, and their names' ending.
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
    format = _format(format)
    if fit_range is not None and temperature_range is not None:
        raise ValueError("give fit_range or temperature_range, not both")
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
                           fit_range=fit_range, theory=theory, bins=bins, log=log,
                           temperature_range=temperature_range, format=format)


def _plot_study(directory, directories, out, coverage, report, allow_incomplete, runs, incomplete, *, fit_range,
                theory, bins, log, temperature_range, format):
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
        paths.append(_save(figure, os.path.join(out, f"{name}.{format}")))

    marked = runs[_study.MARK_COLUMN].notna().any()
    collapse_line = None
    if marked and coverage is None:
        coverage = default_mark(runs)
    figure, axes = _new_figure()
    if not marked:
        size_distribution(_study.read_final_sizes(directory, allow_incomplete=allow_incomplete), axes[0, 0])
        _incomplete_note(axes[0, 0], incomplete)
        paths.append(_save(figure, os.path.join(out, f"size_distribution.{format}")))
    else:
        try:
            # The sweep's own summary of the sizes where it wrote one; else made from the runs' sizes.csv.
            if own and bins is None and os.path.isfile(os.path.join(directories[0], "sizes_summary.csv")):
                sizes = _analysis.read_sizes_summary(directories[0])
            else:
                sizes = _analysis.sizes_summary(_study.read_sizes(directory, allow_incomplete=allow_incomplete),
                                                bins=bins)
            size_distribution(sizes, axes[0, 0], coverage)
            _spacing_note(axes[0, 0], _mark_spacings(runs, coverage))
            _incomplete_note(axes[0, 0], incomplete)
            paths.append(_save(figure, os.path.join(out, f"size_distribution.{format}")))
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
            _skip(f"size_distribution.{format}", f"the runs wrote no sizes.csv ({error.filename})")
        except ValueError as error:
            _skip(f"size_distribution.{format}", error)

    for name, draw in (("density_scaling", density_scaling), ("arrhenius", arrhenius_plot)):
        if not marked:
            _skip(f"{name}.{format}", "the study has no coverage marks (sweep with --stats-at-coverage)")
            continue
        if name == "arrhenius" and runs["temperature"].nunique() < 2:
            _skip(f"{name}.{format}", "the points do not vary in temperature")
            continue
        figure, axes = _new_figure()
        # A nucleus only means a barrier where temperature sets D/F: the continuous kinetics.
        nucleus = theory if theory is not None and _analysis._continuous(runs) else None
        try:
            if name == "arrhenius":
                low, high = _arrhenius_range(runs, coverage, fit_range, temperature_range)
                fit = _analysis.arrhenius(runs, coverage, "density", x_min=low, x_max=high)
                draw(fit, axes[0, 0], critical_nucleus=nucleus)
            else:
                parameter = _only_varying(runs, "density scaling")
                low, high = _scaling_range(runs, parameter, coverage, fit_range, temperature_range)
                fit = _analysis.scaling(runs, parameter, coverage, "density", x_min=low, x_max=high)
                draw(fit, axes[0, 0], theory=theory)
        except ValueError as error:
            _skip(f"{name}.{format}", error)
            continue
        eta = None
        if name == "density_scaling" and theory is not None and fit.x_name == "D/F":
            eta = fit.eta(theory)
        paths.append(_save(figure, os.path.join(out, f"{name}.{format}")))
        table = "scaling.csv" if name == "density_scaling" else "arrhenius.csv"
        paths.append(_write_fit(fit, os.path.join(out, table),
                                critical_nucleus=nucleus if name == "arrhenius" else None, eta=eta))
        if report is not None:
            report(fit_text(fit, critical_nucleus=nucleus if name == "arrhenius" else None))
            report(local_slopes_text(fit))
            if eta is not None:
                report(f"{fit_text(fit).split(' ∝ ')[0]}: {eta}")

    if collapse_line is not None and report is not None:
        report(collapse_line)
    # The sweep's own means of the shares where its summary has them.
    shares = bool(_hop_share_columns(summary))
    figure = hop_class_panels(summary if shares else runs)
    if incomplete:
        figure.suptitle(_incomplete_text(incomplete), color="tab:red", fontsize="small")
    paths.append(_save(figure, os.path.join(out, f"hop_classes.{format}")))
    if own:
        spacings = _mark_spacings(runs, coverage) if marked else None
        paths += _zone_figures(directories[0], out, coverage if marked else None, report, theory, format, spacings)
    return paths


def _points_in(runs, parameter, coverage, column, bounds):
    """The fit table of every point (no range, no warnings: the fit proper warns), and which of them
    lie in `bounds` of `column`."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        table = _analysis.scaling(runs, parameter, coverage, "density").table if parameter else \
            _analysis.arrhenius(runs, coverage, "density").table
    low, high = bounds
    value = table[column].to_numpy(float)
    inside = np.ones(len(table), bool)
    if low is not None:
        inside &= value >= low * (1 - _analysis.MARK_TOLERANCE)
    if high is not None:
        inside &= value <= high * (1 + _analysis.MARK_TOLERANCE)
    return table, inside


def _same_points(table, inside, column):
    # The bounds of the points chosen in the other fit's x: the same points, whatever the unit.
    if not inside.any():
        raise ValueError("no point lies in the fit range")
    value = table[column].to_numpy(float)[inside]
    return float(value.min()), float(value.max())


def _arrhenius_range(runs, coverage, fit_range, temperature_range):
    """The Arrhenius fit's range in K: as given, or that of the points of the scaling fit's range."""
    if temperature_range is not None:
        return temperature_range
    if fit_range is None:
        return None, None
    try:
        table, inside = _points_in(runs, _only_varying(runs, "density scaling"), coverage, "x", fit_range)
    except ValueError:
        return None, None
    return _same_points(table, inside, "temperature") if "temperature" in table.columns else (None, None)


def _scaling_range(runs, parameter, coverage, fit_range, temperature_range):
    """The scaling fit's range in its x: as given, or that of the points of the temperature range."""
    if temperature_range is None:
        return fit_range or (None, None)
    table, inside = _points_in(runs, parameter, coverage, "temperature", temperature_range)
    return _same_points(table, inside, "x")


def plot_run(csv_path, out=None, size=None, format="png"):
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
    format : {"png", "pdf", "svg"}, default "png"
        The figures' file type.

    Returns
    -------
    list of str

    Raises
    ------
    ValueError
        The series is a continuous run's whose size cannot be read or told
        from its rows, and `size` is not given.
    """
    format = _format(format)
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
        paths.append(_save(figure, os.path.join(out, f"{name}.{format}")))
    return paths


def _mark_spacings(runs, coverage):
    """Per point the island spacings its lattice spans at the mark (√ of its mean islands), for the
    figures' note; an empty table where the runs have no row there."""
    rows = _at_coverage(runs[runs[_study.MARK_COLUMN].notna()], coverage)
    islands = rows.groupby("point", sort=True)["islands"].mean()
    return _study._pandas().DataFrame({"point": islands.index, "island_spacings": np.sqrt(islands.to_numpy(float))})


def _zone_figures(directory, out, coverage, report, theory=None, format="png", spacings=None):
    """The figures of capture zones and islands one by one that the study's files allow; silent where they do not."""
    paths = []
    if coverage is None:
        return paths
    # Both kinds of zones where the study has both, a panel each with its own legend.
    drawn = []
    for zones, name, read in (("hop-distance", "capture_zones_summary.csv", _zones.read_capture_zones_summary),
                              ("Voronoi", "voronoi_zones_summary.csv", _zones.read_voronoi_zones_summary)):
        if os.path.isfile(os.path.join(directory, name)):
            summary = read(directory)
            if not _at_coverage(summary, coverage).empty:
                drawn.append((zones, summary))
    if drawn:
        figure, axes = _new_figure(rows=len(drawn))
        for (zones, summary), ax in zip(drawn, axes[:, 0]):
            capture_zone_distribution(summary, ax, coverage, critical_nucleus=theory or 1, zones=zones)
            if spacings is not None:
                _spacing_note(ax, spacings)
        paths.append(_save(figure, os.path.join(out, f"capture_zones.{format}")))
    for zones, summary in drawn if report is not None else ():
        rows = _at_coverage(summary, coverage)
        groups = _point_groups(rows)
        for label, group in zip(point_labels(rows.drop(columns="runs")), groups):
            try:
                fit = _zones.wigner_fit(group["bin_low"], group["bin_high"], group["value_mean"],
                                        group["value_sem"])
            except ValueError:
                continue
            report(f"{ZONE_KINDS[zones]} distribution at θ = {coverage:g}, {label}: {fit}")
    islands = read_mark_islands(directory, coverage)
    if len(islands):
        figure, axes = _new_figure()
        try:
            gyration_vs_size(islands, axes[0, 0])
            if spacings is not None:
                _spacing_note(axes[0, 0], spacings)
        except ValueError as error:
            _skip(f"gyration_vs_size.{format}", error)
            return paths
        paths.append(_save(figure, os.path.join(out, f"gyration_vs_size.{format}")))
        if report is not None:
            columns = _study.point_columns(islands)
            groups = _point_groups(islands)
            for label, group in zip(point_labels(islands) if columns else ["islands"], groups):
                report(f"islands at θ = {coverage:g}, {label}: {_zones.fractal_dimension(group)}")
    return paths
