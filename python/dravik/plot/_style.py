"""How the figures look and what their words say: sizes, axis labels, legends
naming the values that differ between points, and the notes every figure may carry."""

import math

import numpy as np

from .. import _dravik, _study


TICK_LABEL = "time (ticks of 60 steps)"
TIME_LABEL = "simulated time (s)"
COVERAGE_LABEL = "coverage θ (monolayers)"
# Talk-sized figures: 1200 x 900 pixels.
FIGURE_SIZE = (8.0, 6.0)
FIGURE_DPI = 150

_VALUE_TEXT = {
    "kinetics": "{} kinetics",
    "temperature": "T = {:g} K",
    "deposit_chance": "deposit chance {:g}",
    "size": "L = {:g}",
    "lattice_size": "L = {:g}",
    "boundary": "{} boundary",
    "lattice": "{} lattice",
    "flux": "F = {:g} ML/s",
    "attempt_frequency": "ν = {:g} /s",
    "hop_model": "{} model",
    "barrier_f0_g0": "E(0, 0) = {:g} eV",
    "landing": "{} landing",
    "diffusion_to_flux": "D/F = {:g}",
    # Each hop model's own values by their symbols: "Eb = 0.1 eV".
    **{row["key"]: row["symbol"] + " = {:g} " + row["unit"] for row in _dravik.HOP_MODEL_VALUES},
}
_AXIS_TEXT = {
    "temperature": "temperature T (K)",
    "deposit_chance": "deposit chance (of 32768 per step)",
    "flux": "flux F (monolayers/s)",
    "attempt_frequency": "attempt frequency ν (1/s)",
    "D/F": "D / F (lone atom's hop rate over the flux)",
}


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


def _ratio_text(value):
    # To 3 digits, whether the study gave the D/F or a flux and a barrier made it: one text in every figure.
    return f"D/F = {value:.3g}"


def _diffusion_ratios(points, varying):
    """Each point's D/F where a continuous study varies what sets it, else None."""
    from .. import _analysis

    if not set(varying) & set(_analysis.DIFFUSION_PARAMETERS) or "kinetics" not in points.columns \
            or not (points["kinetics"] == "continuous").all() or "flux" not in points.columns \
            or not (points["flux"].astype(float) > 0).all():
        return None
    try:
        return np.asarray(_analysis.diffusion_to_flux(points), float)
    except (KeyError, ValueError):
        return None


def _point_groups(df):
    """The rows of each point of `df`, in order of first appearance, as
    :func:`point_labels` names them: by ``point`` where the table has it
    (the summaries and the runs' tables), else by the point's model values,
    else all of it as one."""
    if "point" in df.columns:
        return [rows for _, rows in df.groupby("point", sort=False, dropna=False)]
    columns = _study.point_columns(df)
    return [rows for _, rows in df.groupby(columns, sort=False, dropna=False)] if columns else [df]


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
    # One row a point: its index tells apart what its values might not.
    points = (df.drop_duplicates("point")[columns] if "point" in df.columns else df[columns].drop_duplicates()) \
        if columns else df.iloc[:1, :0]
    varying = _varying(points, columns)
    if not varying:
        if "runs" in df.columns and len(df):
            return [f"mean of {int(df['runs'].max())} runs"] * max(len(points), 1)
        return ["run"] * max(len(points), 1)
    # Where D/F sets a continuous point, its label says D/F, in every figure alike: the flux (or the D/F
    # given) gives way to it, and a temperature or a barrier, which set more than D/F, stay beside it.
    ratios = _diffusion_ratios(points, varying)
    if ratios is not None:
        varying = [name for name in varying if name not in ("flux", "diffusion_to_flux")]
    # A value a point's kinetics does not have (NaN) is left out of its label.
    labels = [[_value_text(name, point[name]) for name in varying if not _absent(point[name])]
              for point in points.to_dict("records")]
    if ratios is not None:
        for parts, ratio in zip(labels, ratios):
            parts.append(_ratio_text(ratio))
    return [", ".join(parts) for parts in labels]


def _absent(value):
    return value is None or (isinstance(value, float) and math.isnan(value))


def _include_origin(ax):
    # Widens the data limits to 0 without fixing them, so a later overlay still autoscales.
    ax.update_datalim([(0.0, 0.0)])
    ax.autoscale_view()


# Legend entries a column holds before the next column starts, and the width a label is wrapped at.
LEGEND_ROWS = 24
LEGEND_WIDTH = 44


def colours(count):
    """`count` colours, none repeated: matplotlib's ten while they suffice,
    tab20 up to 20, tab20, tab20b and tab20c up to 60, viridis sampled beyond."""
    from matplotlib import colormaps

    if count <= 10:
        return [colormaps["tab10"](k) for k in range(count)]
    if count <= 20:
        return [colormaps["tab20"](k) for k in range(count)]
    if count <= 60:
        return [colormaps[name](k) for name in ("tab20", "tab20b", "tab20c") for k in range(20)][:count]
    return [colormaps["viridis"](k / (count - 1)) for k in range(count)]


def _colour_cycle(ax, count):
    ax.set_prop_cycle(color=colours(max(count, 1)))


def _clauses(text):
    """A long line (a fit's) broken into lines of about LEGEND_WIDTH characters between its clauses,
    after a comma or a semicolon, never inside one, so that a legend beside the data stays narrow."""
    lines, line = [], ""
    for clause in text.replace("; ", ";\x00").replace(", ", ",\x00").split("\x00"):
        if line and len(line) + 1 + len(clause) > LEGEND_WIDTH:
            lines.append(line)
            line = clause
        else:
            line = f"{line} {clause}" if line else clause
    return "\n".join(lines + [line])


def _legend(ax, title=None, fontsize="small"):
    """The legend to the right of the axes, outside their data, entries in columns of LEGEND_ROWS.
    The figure's file grows to hold it (see _fit_legends)."""
    handles, labels = ax.get_legend_handles_labels()
    if labels:
        ax.legend(handles, labels, title=title, fontsize=fontsize,
                  title_fontsize=fontsize, loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0,
                  ncols=math.ceil(len(labels) / LEGEND_ROWS))


class _LogTicks:
    """Ticks of a log axis, at least three in view where they can be: whole decades where the axis
    spans enough of them, else 1, 2 and 5 in each decade, else 1 ... 9, else evenly spaced values."""

    def __new__(cls):
        from matplotlib import ticker

        class Locator(ticker.LogLocator):
            def tick_values(self, vmin, vmax):
                low, high = min(vmin, vmax), max(vmin, vmax)
                for subs in ((1.0,), (1.0, 2.0, 5.0), tuple(float(k) for k in range(1, 10))):
                    self.set_params(subs=subs)
                    ticks = super().tick_values(vmin, vmax)
                    if np.count_nonzero((ticks >= low) & (ticks <= high)) >= 3:
                        return ticks
                if low > 0:
                    return ticker.MaxNLocator(4).tick_values(low, high)
                return ticks

        return Locator(base=10.0, numticks=12)


def _log_label(value, _=None):
    """10^e, or m×10^e with m to 3 digits: every tick of a log axis labelled alike."""
    if not value > 0:
        return ""
    exponent = math.floor(math.log10(value) + 1e-9)
    mantissa = float(f"{value / 10.0 ** exponent:.3g}")
    if mantissa >= 10:
        mantissa, exponent = mantissa / 10, exponent + 1
    if mantissa == 1:
        return f"$\\mathdefault{{10^{{{exponent}}}}}$"
    return f"$\\mathdefault{{{mantissa:g}\\times10^{{{exponent}}}}}$"


def _log_ticks(ax):
    """Labelled ticks on each log axis of `ax` as :class:`_LogTicks` places them, the minor ones unlabelled."""
    from matplotlib import ticker

    for axis, scale in ((ax.xaxis, ax.get_xscale()), (ax.yaxis, ax.get_yscale())):
        if scale == "log":
            axis.set_major_locator(_LogTicks())
            axis.set_major_formatter(ticker.FuncFormatter(_log_label))
            axis.set_minor_formatter(ticker.NullFormatter())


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


def _spacing_note(ax, table):
    """A line at the foot of the axes naming the points whose lattice spans fewer than ten island
    spacings (the table's ``island_spacings``)."""
    from .. import _analysis

    if "island_spacings" not in table.columns:
        return
    narrow = table[table["island_spacings"] < _analysis.MIN_ISLAND_SPACINGS]
    if len(narrow) and not any(child.get_gid() == "dravik-spacings" for child in ax.texts):
        ax.text(0.01, 0.01, f"{len(narrow)} of {len(table)} points: lattice spans < "
                            f"{_analysis.MIN_ISLAND_SPACINGS} island spacings", transform=ax.transAxes,
                ha="left", va="bottom", fontsize="x-small", color="tab:red", gid="dravik-spacings")


def _error_bars(ax, x, mean, sem, label, color=None, hollow=False):
    # On a log axis a bar down to 0 or below has no end; such a bar stops at a tenth of the mean.
    lower = np.minimum(sem, 0.9 * mean)
    return ax.errorbar(x, mean, yerr=[lower, sem], fmt="o", markersize=5, capsize=3, label=label, color=color,
                       markerfacecolor="none" if hollow else None)


# A panel of a figure of several: wide and tall enough for its ticks and title at any count of panels.
PANEL_SIZE = (3.4, 2.8)


def _new_figure(*, columns=1, rows=1, legend_axes=False):
    """A figure of rows x columns axes; with `legend_axes`, one more narrow column of its own (returned
    third, its axis off) for a legend shared by the panels, which then never covers one."""
    from matplotlib.figure import Figure

    width, height = FIGURE_SIZE if rows * columns == 1 else (
        max(FIGURE_SIZE[0], PANEL_SIZE[0] * columns), max(FIGURE_SIZE[1], PANEL_SIZE[1] * rows + 0.4))
    figure = Figure(figsize=(width, height), dpi=FIGURE_DPI, layout="constrained")
    if not legend_axes:
        return figure, figure.subplots(rows, columns, squeeze=False)
    grid = figure.add_gridspec(rows, columns + 1, width_ratios=[1.0] * columns + [0.02])
    axes = np.array([[figure.add_subplot(grid[row, column]) for column in range(columns)] for row in range(rows)])
    legend = figure.add_subplot(grid[:, columns])
    legend.set_axis_off()
    return figure, axes, legend


def _fit_legends(figure):
    """Widens (and heightens) the figure by what its legends need, so that legends outside the axes
    leave the data axes the size they had: a figure of 20 curves is as readable as one of 2."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    legends = [ax.get_legend() for ax in figure.axes if ax.get_legend() is not None and ax.get_visible()]
    if not legends or getattr(figure, "_dravik_fitted", False):
        return
    canvas = figure.canvas if isinstance(figure.canvas, FigureCanvasAgg) else FigureCanvasAgg(figure)
    renderer = canvas.get_renderer()
    boxes = [legend.get_window_extent(renderer) for legend in legends]
    width, height = figure.get_size_inches()
    extra = max(box.width for box in boxes) / figure.dpi + 0.25
    tallest = max(box.height for box in boxes) / figure.dpi + 0.8
    figure.set_size_inches(width + extra, max(height, tallest))
    figure._dravik_fitted = True
