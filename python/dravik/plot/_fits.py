"""The fits' figures (a power law against a parameter, Arrhenius against 1/T), the
one line that states a fit, and its table."""

import math

import numpy as np

from .. import _analysis, _study
from ._style import (_AXIS_TEXT, _quantity_text, _varying, _legend, _incomplete_text, _incomplete_note, _error_bars,
                     _clauses, _log_ticks, _spacing_note)
from ._rows import default_mark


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
    ax.plot(x, fit.predict(x), linewidth=1.5, label=_clauses("fit " + fit_text(fit, subject=False)))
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
    _log_ticks(ax)
    _legend(ax)
    _incomplete_note(ax, fit.incomplete)
    _spacing_note(ax, fit.table)
    return ax


def arrhenius_plot(result_or_dir, ax, coverage=None, quantity="density", where=None, critical_nucleus=None,
                   allow_incomplete=False, x_min=None, x_max=None):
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
    x_min, x_max : float, optional
        For a study: the fit range in temperature (K), as for
        :func:`dravik.arrhenius`; points outside it are drawn hollow.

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
        fit = _analysis.arrhenius(runs, coverage, quantity, where=where, x_min=x_min, x_max=x_max)
    table = fit.table
    inverse = table["inverse_temperature"].to_numpy(float)
    inside = table["in_fit"].to_numpy(bool) if "in_fit" in table.columns else np.ones(len(table), bool)
    bars = _error_bars(ax, inverse[inside], table["mean"].to_numpy(float)[inside],
                       table["sem"].to_numpy(float)[inside], "mean ± standard error")
    if not inside.all():
        _error_bars(ax, inverse[~inside], table["mean"].to_numpy(float)[~inside],
                    table["sem"].to_numpy(float)[~inside], "not fitted", color=bars[0].get_color(), hollow=True)
    x = np.linspace(inverse[inside].min(), inverse[inside].max(), 50)
    ax.plot(x, fit.predict(1.0 / x), linewidth=1.5,
            label=_clauses("fit " + fit_text(fit, subject=False, critical_nucleus=critical_nucleus)))
    ax.set_yscale("log")
    ax.set_xlabel("inverse temperature 1/T (1/K)")
    ax.set_ylabel(_quantity_text(fit.quantity, fit.coverage))
    ax.set_title("Arrhenius plot")
    ax.grid(True, which="major", alpha=0.3)
    _log_ticks(ax)
    _legend(ax)
    _incomplete_note(ax, fit.incomplete)
    _spacing_note(ax, table)
    return ax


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
            energy, error, widened = fit.barrier_with_scatter(critical_nucleus)
            barrier = f"; i* = {critical_nucleus} implies E_d = {energy:.4g} ± {error:.2g} eV" + (
                f" (± {widened:.2g} eV with the scatter)" if widen else "")
        body = (f"∝ exp(E/kT): E = {fit.energy_ev:.4g} ± {fit.energy_error_ev:.2g} eV{scatter}{chi2}{interval}"
                f"{points}{barrier}")
    else:
        scatter = f" (± {fit.exponent_error * widen:.3f} with the scatter)" if widen else ""
        interval = "" if math.isnan(fit.exponent_interval) else \
            f", 95 %: ± {fit.exponent_interval:.3f} (t, {dof:.3g} dof)"
        body = (f"∝ ({fit.x_name})^a: a = {fit.exponent:.3f} ± {fit.exponent_error:.3f}{scatter}{chi2}{interval}"
                f"{points}")
    return f"{what} {body}" if subject else body


# Said where the local slopes of a fit never level off.
NO_PLATEAU = "no plateau: no 3 points in a row whose neighbouring local slopes agree within their errors"


def local_slopes_text(fit):
    """The fit's local slopes and where they level off, one line:
    ``"local slopes (rising D/F) -0.272 ± 0.004, -0.311 ± 0.006; no plateau:
    ..."`` in rising x (for an Arrhenius fit, the energies in rising 1/T).
    A plateau (:attr:`dravik.ScalingFit.plateau`) is said with its range,
    its points and the slope from its first point to its last."""
    pairs = fit.local_slopes
    plateau = fit.plateau
    if isinstance(fit, _analysis.ArrheniusFit):
        scale = _analysis.BOLTZMANN / _analysis.ELEMENTARY_CHARGE
        line = "local energies (eV, rising 1/T) " + ", ".join(
            f"{row.slope * scale:.4g} ± {row.slope_error * scale:.2g}" for row in pairs.itertuples())
        if plateau is None:
            return f"{line}; {NO_PLATEAU}"
        return (f"{line}; plateau over T {1 / plateau['x_high']:.4g} ... {1 / plateau['x_low']:.4g} K "
                f"({plateau['points']} points): E = {plateau['energy_ev']:.4g} ± {plateau['energy_error_ev']:.2g} eV")
    line = f"local slopes (rising {fit.x_name}) " + ", ".join(
        f"{row.slope:.3f} ± {row.slope_error:.3f}" for row in pairs.itertuples())
    if plateau is None:
        return f"{line}; {NO_PLATEAU}"
    return (f"{line}; plateau over {fit.x_name} {plateau['x_low']:.4g} ... {plateau['x_high']:.4g} "
            f"({plateau['points']} points): {plateau['slope']:.3f} ± {plateau['slope_error']:.3f}")


def _write_fit(fit, path, critical_nucleus=None, eta=None):
    """The fit's table with the fitted value per point and the fit's results
    on every row, so that the file stands alone: the barrier a critical
    nucleus implies, and η (:meth:`dravik.ScalingFit.eta`), where given."""
    table = fit.table.copy()
    if isinstance(fit, _analysis.ArrheniusFit):
        table["fitted"] = fit.predict(table["temperature"].astype(float))
        results = {"energy_ev": fit.energy_ev, "energy_error_ev": fit.energy_error_ev,
                   "energy_interval_ev": fit.energy_interval_ev, "energy_scatter_error_ev": fit.energy_scatter_error_ev}
        if critical_nucleus is not None:
            energy, error, widened = fit.barrier_with_scatter(critical_nucleus)
            results.update(critical_nucleus=critical_nucleus, barrier_ev=energy, barrier_error_ev=error,
                           barrier_scatter_error_ev=widened)
    else:
        table["fitted"] = fit.predict(table["x"])
        results = {"exponent": fit.exponent, "exponent_error": fit.exponent_error, "prefactor": fit.prefactor,
                   "exponent_scatter_error": fit.scatter_error, "exponent_interval": fit.exponent_interval,
                   "prefactor_error": fit.prefactor_error, "prefactor_scatter_error": fit.prefactor_scatter_error}
        if eta is not None:
            results.update(critical_nucleus=eta.critical_nucleus, eta=eta.eta, eta_error=eta.eta_error,
                           eta_scatter_error=eta.eta_scatter_error, eta_literature=eta.eta_literature,
                           eta_literature_error=eta.eta_literature_error,
                           eta_literature_scatter_error=eta.eta_literature_scatter_error)
    if fit.incomplete:
        results.update(runs_finished=fit.incomplete["finished"], runs_listed=fit.incomplete["runs"])
    for name, value in {"quantity": fit.quantity, "coverage": fit.coverage, **results,
                        "interval_dof": fit.interval_dof, "x_min": fit.x_min, "x_max": fit.x_max,
                        "chi2_per_dof": fit.chi2_per_dof}.items():
        table[name] = value
    table.to_csv(path, index=False, float_format="%.17g")
    return path
