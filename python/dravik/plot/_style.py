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
    "flux": "F = {:g} ML/s",
    "attempt_frequency": "ν = {:g} /s",
    "hop_model": "{} model",
    "barrier_0_0": "E(0, 0) = {:g} eV",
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


def _error_bars(ax, x, mean, sem, label, color=None, hollow=False):
    # On a log axis a bar down to 0 or below has no end; such a bar stops at a tenth of the mean.
    lower = np.minimum(sem, 0.9 * mean)
    return ax.errorbar(x, mean, yerr=[lower, sem], fmt="o", markersize=5, capsize=3, label=label, color=color,
                       markerfacecolor="none" if hollow else None)


def _new_figure(*, columns=1, rows=1):
    from matplotlib.figure import Figure

    width, height = FIGURE_SIZE
    figure = Figure(figsize=(width, height), dpi=FIGURE_DPI, layout="constrained")
    axes = figure.subplots(rows, columns, squeeze=False)
    return figure, axes
