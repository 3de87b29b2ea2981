"""Numbers a paper quotes from a study: a quantity at a coverage mark over
seeds, its power law against a parameter, its Arrhenius energy, and the scaled
island size distribution."""

import math
import numbers
import os
from dataclasses import dataclass

import numpy as np

from . import _study

# Elementary charge (C) and Boltzmann's constant (J/K), as the engine's rates use them.
ELEMENTARY_CHARGE = 1.60217733e-19
BOLTZMANN = 1.380658e-23
DEFAULT_ATTEMPT_FREQUENCY = 1e13
DEFAULT_LATTICE_SIZE = 150
# Marks are decimal text in the files; a coverage asked for as 0.1 * 3 still finds the mark 0.3.
MARK_TOLERANCE = 1e-9
# The parameters the continuous model's D/F depends on: a study over any of them is fitted against D/F.
DIFFUSION_PARAMETERS = ("flux", "hop_energy_0", "temperature", "attempt_frequency")

# Bins of the scaled size s/S: [k w, (k + 1) w) for k = 0 ... SIZE_BIN_COUNT - 1.
# A power of two, so that (s / S) / w is exact and a C++ reimplementation bins alike.
SIZE_BIN_WIDTH = 0.25
SIZE_BIN_COUNT = 16
SIZES_SUMMARY_COLUMNS = ["coverage_mark", "bin_low", "bin_high", "scaled_size", "value_mean", "value_sem", "runs"]


def _is_studies(source):
    return isinstance(source, (str, bytes, os.PathLike)) or (
        isinstance(source, (list, tuple)) and len(source) > 0
        and all(isinstance(item, (str, bytes, os.PathLike)) for item in source))


def _runs(source, allow_incomplete=False):
    """The runs' table of a study directory (or a list of them), or `source`
    itself when it is one already."""
    if _is_studies(source):
        return _study.read_runs(source, allow_incomplete=allow_incomplete)
    if hasattr(source, "columns") and {"point", "seed"} <= set(source.columns):
        return source
    raise TypeError(f"source must be a study directory, a list of them, or the table of dravik.read_runs, "
                    f"not {type(source).__name__}")


def _coverage(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"coverage must be a number (a coverage mark), not {type(value).__name__}")
    if not 0.0 < float(value) <= 1.0:
        raise ValueError(f"coverage must be a mark above 0 and at most 1, not {value}")
    return float(value)


def _describe(values):
    return ", ".join(f"{name}={value:g}" if isinstance(value, float) else f"{name}={value}"
                     for name, value in values.items())


def lattice_sites(point):
    """Sites of a point's lattice: its ``size`` squared (150 x 150 by default)."""
    size = point.get("size", point.get("lattice_size", DEFAULT_LATTICE_SIZE))
    if size is None or (isinstance(size, float) and math.isnan(size)):
        size = DEFAULT_LATTICE_SIZE
    return float(size) ** 2


def hop_rate(energy, temperature, attempt_frequency=DEFAULT_ATTEMPT_FREQUENCY):
    """Arrhenius rate ν·exp(−E·q / (k·T)) in s⁻¹ of a hop with barrier `energy` (eV) at `temperature` (K)."""
    energy, temperature = np.asarray(energy, float), np.asarray(temperature, float)
    return np.exp(-(energy * ELEMENTARY_CHARGE) / (BOLTZMANN * temperature)) * attempt_frequency


def _at_mark(runs, coverage, quantity):
    """The runs' rows at coverage mark `coverage`, with the quantity as column ``value``."""
    marks = runs[_study.MARK_COLUMN].to_numpy(float) if _study.MARK_COLUMN in runs.columns else np.array([])
    present = np.unique(marks[~np.isnan(marks)])
    if present.size == 0:
        raise ValueError("the study's series have no coverage marks: run the sweep with --stats-at-coverage")
    rows = runs[np.abs(marks - coverage) <= MARK_TOLERANCE * coverage]
    if rows.empty:
        raise ValueError(f"no row has coverage mark {coverage:g}; the marks are "
                         f"{', '.join(f'{mark:g}' for mark in present)}")
    if quantity == "density":
        sites = np.array([lattice_sites(row) for row in rows.to_dict("records")])
        value = rows["islands"].to_numpy(float) / sites
    elif quantity in rows.columns and quantity not in _study.point_columns(runs):
        value = rows[quantity].to_numpy(float)
    else:
        raise ValueError(f"quantity must be 'density' or a column of the series, not {quantity!r}")
    return rows.assign(value=value)


def _select(rows, where):
    """The rows whose point has the values `where` names."""
    for name, wanted in (where or {}).items():
        if name not in _study.point_columns(rows):
            raise ValueError(f"where: {name!r} is not a model value of the study's points")
        column = rows[name]
        keep = column == wanted if column.dtype == object else np.isclose(column.to_numpy(float), float(wanted),
                                                                          rtol=1e-12, atol=0.0)
        if not keep.any():
            raise ValueError(f"where: no point has {name} = {wanted}")
        rows = rows[keep]
    return rows


def _per_point(rows, varying, what):
    """Mean, standard error (sample deviation over √n, 0 for one run) and run count
    of ``value`` per point; refuses points whose other model values differ."""
    columns = _study.point_columns(rows)
    differing = [name for name in columns if name not in varying and rows[name].nunique(dropna=False) > 1]
    if differing:
        raise ValueError(f"{what}: the points also differ in {', '.join(differing)}; "
                         f"choose one value of each with where={{...}}")
    grouped = rows.groupby("point", sort=True)
    table = grouped[columns].first()
    values = grouped["value"]
    table["mean"] = values.mean()
    table["sem"] = values.std(ddof=1).fillna(0.0) / np.sqrt(values.count())
    table["runs"] = values.count()
    return table.reset_index()


def _weighted_line(x, y, weights):
    """Least squares of y = a + b x with weights w = 1/σ²: the normal equations

        S = Σw, Sx = Σw x, Sy = Σw y, Sxx = Σw x², Sxy = Σw x y, Δ = S Sxx − Sx²
        b = (S Sxy − Sx Sy) / Δ,  a = (Sxx Sy − Sx Sxy) / Δ,
        σ_b² = S / Δ,  σ_a² = Sxx / Δ,  χ² = Σw (y − a − b x)².

    Returns b, σ_b, a, σ_a and χ² / (n − 2) (NaN for two points)."""
    s, sx, sy = weights.sum(), (weights * x).sum(), (weights * y).sum()
    sxx, sxy = (weights * x * x).sum(), (weights * x * y).sum()
    delta = s * sxx - sx * sx
    if not delta > 0:
        raise ValueError("the points share one x: no line can be fitted")
    slope = (s * sxy - sx * sy) / delta
    intercept = (sxx * sy - sx * sxy) / delta
    chi2 = (weights * (y - intercept - slope * x) ** 2).sum()
    dof = len(x) - 2
    return slope, math.sqrt(s / delta), intercept, math.sqrt(sxx / delta), chi2 / dof if dof > 0 else math.nan


def _fit_weights(table, quantity, coverage):
    """1/σ² of log(mean): σ = SEM / mean to first order, so the weight is (mean / SEM)²."""
    def label(row):
        return _describe({name: row[name] for name in table.attrs.get("varying", [])}) or f"point {row['point']}"

    for row in table.to_dict("records"):
        if not row["mean"] > 0:
            raise ValueError(f"the mean {quantity} at coverage {coverage:g} is {row['mean']:g} at {label(row)}: "
                             f"a logarithm needs it above 0")
        if not row["sem"] > 0:
            raise ValueError(f"the standard error of {quantity} at coverage {coverage:g} is 0 at {label(row)} "
                             f"({row['runs']} run{'s' if row['runs'] != 1 else ''}): the point would weigh "
                             f"infinitely; give it more seeds")
    return (table["mean"].to_numpy(float) / table["sem"].to_numpy(float)) ** 2


@dataclass(frozen=True)
class ScalingFit:
    """A power law mean = prefactor · x^exponent fitted to a quantity at one coverage mark.

    Attributes
    ----------
    table : pandas.DataFrame
        One row per point: ``point``, its model values, ``x`` (the abscissa
        of the fit), ``mean`` and ``sem`` of the quantity over the seeds, ``runs``.
    parameter, x_name, quantity, coverage
        What was fitted: `x_name` is the parameter itself or ``"D/F"``.
    exponent, exponent_error : float
        The slope of log(mean) against log(x) and its standard error.
    prefactor : float
        exp(intercept).
    log_prefactor_error : float
        The standard error of that intercept.
    chi2_per_dof : float
        χ² / (points − 2); about 1 when the scatter matches the standard
        errors, NaN for two points.
    incomplete : dict or None
        None, or for a study read with ``allow_incomplete=True`` while some
        of its runs had not finished, ``{"finished": k, "runs": n}``: the fit
        is of those k runs alone.
    """

    table: object
    parameter: str
    x_name: str
    quantity: str
    coverage: float
    exponent: float
    exponent_error: float
    prefactor: float
    log_prefactor_error: float
    chi2_per_dof: float
    incomplete: object = None

    def predict(self, x):
        """The fitted power law at `x`."""
        return self.prefactor * np.asarray(x, float) ** self.exponent


@dataclass(frozen=True)
class ArrheniusFit:
    """log(mean) = intercept + slope / T fitted to a quantity at one coverage mark.

    Attributes
    ----------
    table : pandas.DataFrame
        One row per point: ``point``, its model values, ``inverse_temperature``
        (1/K), ``mean``, ``sem``, ``runs``.
    quantity, coverage
        What was fitted.
    slope, slope_error : float
        d log(mean) / d(1/T) in K, and its standard error.
    intercept : float
        log(mean) extrapolated to 1/T = 0.
    energy_ev, energy_error_ev : float
        −slope · k / q in eV and its standard error: the energy E of
        mean ∝ exp(−E / kT).
    chi2_per_dof, incomplete
        As for :class:`ScalingFit`.
    """

    table: object
    quantity: str
    coverage: float
    slope: float
    slope_error: float
    intercept: float
    energy_ev: float
    energy_error_ev: float
    chi2_per_dof: float
    incomplete: object = None

    def predict(self, temperature):
        """The fitted line at `temperature` (K)."""
        return np.exp(self.intercept + self.slope / np.asarray(temperature, float))


def _continuous(table):
    return "kinetics" in table.columns and (table["kinetics"] == "continuous").all()


def scaling(source, parameter, coverage, quantity="islands", *, where=None, allow_incomplete=False):
    """Power law of a quantity at a coverage mark against a study's parameter.

    Parameters
    ----------
    source : str or os.PathLike or list or pandas.DataFrame
        A study directory, several whose designs agree, or their
        :func:`dravik.read_runs` table.
    parameter : str
        The model value the points vary in: ``temperature``,
        ``deposit_chance``, ``flux``, ``hop_energy_0`` ...
    coverage : float
        The coverage mark (``--stats-at-coverage``) at which each run is
        taken.
    quantity : str, default "islands"
        A column of the series (``islands``, ``monomers``,
        ``mean_island_size`` ...) or ``"density"``: islands per site.
    where : dict, optional
        Model values fixing the other parameters of a study that varies
        several, e.g. ``{"temperature": 60}``.
    allow_incomplete : bool, default False
        For a study directory: as for :func:`dravik.read_runs`, a study with
        runs not yet finished is refused unless this is True; the fit then
        says so (``incomplete``).

    Returns
    -------
    ScalingFit

    Notes
    -----
    x is the parameter's value; in a study of the continuous model over the
    flux, ``hop_energy_0`` or the temperature it is D/F, with the lone atom's
    hop rate D = ν·exp(−E0·q / (k·T)) and F the flux (monolayers/s). Each
    point i gives the mean m_i of the quantity over its runs and the standard
    error s_i (sample deviation over √n). The line log m = a + b·log x is
    fitted by weighted least squares with weights w_i = (m_i / s_i)², the
    inverse variance of log m_i (see the normal equations of
    :func:`dravik._analysis._weighted_line`): exponent = b, prefactor =
    exp(a). Its errors come from the standard errors alone; when
    ``chi2_per_dof`` is well above 1 the scatter exceeds them and
    exponent_error · √chi2_per_dof is the safer figure.

    Raises
    ------
    ValueError
        No row has the mark; the parameter or quantity is unknown; the points
        also differ in another value; fewer than two points; a mean or x not
        above 0; a standard error of 0 (one run, or all runs alike): such a
        point would weigh infinitely, so it is refused rather than dropped.
    """
    coverage = _coverage(coverage)
    runs = _runs(source, allow_incomplete)
    columns = _study.point_columns(runs)
    if parameter not in columns:
        raise ValueError(f"parameter must be a model value of the study's points ({', '.join(columns)}), "
                         f"not {parameter!r}")
    rows = _select(_at_mark(runs, coverage, quantity), where)
    diffusion = _continuous(rows) and parameter in DIFFUSION_PARAMETERS
    table = _per_point(rows, DIFFUSION_PARAMETERS if diffusion else (parameter,), f"scaling against {parameter}")
    table.attrs["varying"] = [name for name in columns if table[name].nunique() > 1]
    if len(table) < 2:
        raise ValueError(f"a power law needs 2 points or more with coverage mark {coverage:g}, not {len(table)}")
    if diffusion:
        frequency = (table["attempt_frequency"] if "attempt_frequency" in table.columns
                     else DEFAULT_ATTEMPT_FREQUENCY)
        table.insert(table.columns.get_loc("mean"), "x",
                     hop_rate(table["hop_energy_0"], table["temperature"], frequency) / table["flux"])
    else:
        if table[parameter].dtype == object:
            raise ValueError(f"parameter {parameter!r} is not a number")
        table.insert(table.columns.get_loc("mean"), "x", table[parameter].astype(float))
    if not (table["x"] > 0).all():
        raise ValueError(f"a power law needs {parameter} above 0 at every point")
    weights = _fit_weights(table, quantity, coverage)
    slope, slope_error, intercept, intercept_error, chi2 = _weighted_line(
        np.log(table["x"].to_numpy(float)), np.log(table["mean"].to_numpy(float)), weights)
    return ScalingFit(table=table, parameter=parameter, x_name="D/F" if diffusion else parameter,
                      quantity=quantity, coverage=coverage, exponent=slope, exponent_error=slope_error,
                      prefactor=math.exp(intercept), log_prefactor_error=intercept_error, chi2_per_dof=chi2,
                      incomplete=runs.attrs.get("incomplete"))


def arrhenius(source, coverage, quantity="islands", *, where=None, allow_incomplete=False):
    """Arrhenius line of a quantity at a coverage mark over a temperature study.

    Parameters
    ----------
    source, coverage, quantity, where, allow_incomplete
        As for :func:`scaling`.

    Returns
    -------
    ArrheniusFit

    Notes
    -----
    The line log m = a + b / T is fitted to the points' means m_i with
    weights (m_i / s_i)², as in :func:`scaling`. The slope b (in K) gives the
    energy E = −b·k / q in eV (k = 1.380658e-23 J/K, q = 1.60217733e-19 C),
    with error σ_b·k / q: m ∝ exp(−E / kT).

    Raises
    ------
    ValueError
        As :func:`scaling`; also when the points do not vary in temperature.
    """
    coverage = _coverage(coverage)
    runs = _runs(source, allow_incomplete)
    rows = _select(_at_mark(runs, coverage, quantity), where)
    table = _per_point(rows, ("temperature",), "Arrhenius fit")
    table.attrs["varying"] = ["temperature"]
    if len(table) < 2:
        raise ValueError(f"an Arrhenius line needs 2 temperatures or more with coverage mark {coverage:g}, "
                         f"not {len(table)}")
    table.insert(table.columns.get_loc("mean"), "inverse_temperature", 1.0 / table["temperature"].astype(float))
    weights = _fit_weights(table, quantity, coverage)
    slope, slope_error, intercept, _, chi2 = _weighted_line(
        table["inverse_temperature"].to_numpy(float), np.log(table["mean"].to_numpy(float)), weights)
    scale = BOLTZMANN / ELEMENTARY_CHARGE
    return ArrheniusFit(table=table, quantity=quantity, coverage=coverage, slope=slope, slope_error=slope_error,
                        intercept=intercept, energy_ev=-slope * scale, energy_error_ev=slope_error * scale,
                        chi2_per_dof=chi2, incomplete=runs.attrs.get("incomplete"))


def sizes_summary(source, *, allow_incomplete=False):
    """The scaled island size distribution per point and coverage mark, mean
    and standard error over seeds: what a sweep writes to sizes_summary.csv.

    Parameters
    ----------
    source : str or os.PathLike or list or pandas.DataFrame
        A study directory (its runs' sizes.csv), several whose designs agree,
        or :func:`dravik.read_sizes`'s table.
    allow_incomplete : bool, default False
        As for :func:`dravik.read_runs`.

    Returns
    -------
    pandas.DataFrame
        The point's model values, then ``coverage_mark``, ``bin_low``,
        ``bin_high``, ``scaled_size`` (the bin's centre), ``value_mean``,
        ``value_sem``, ``runs``; points in study order, marks rising, then
        the 16 bins of width 0.25 from 0 to 4.

    Notes
    -----
    For each run at the row of a mark, from its ``size``/``count`` rows
    alone: A = Σ s·c_s (every atom, monomers too), S = Σ s·c_s / Σ c_s over
    s ≥ 2 (the mean island size), and island size s >= 2 goes to bin
    k = floor((s / S) / 0.25). The run's value in bin k is

        v_k = S · n_k / (0.25 · A),

    with n_k its islands in the bin: N_s·S²/θ (N_s = c_s / L², θ = A / L²)
    averaged over the bin's width 0.25·S in s, so that Σ_k v_k · 0.25 is the
    share of the atoms that are in islands. Islands beyond s/S = 4 fall in
    no bin. ``value_mean`` is the mean of v_k over the point's runs,
    ``value_sem`` the sample deviation (n − 1) over √n (0 for one run), and
    ``runs`` the number of runs that had an island of two atoms or more at
    the mark: the others have no S and are left out. Marks no run reached
    have no rows.
    """
    pandas = _study._pandas()
    sizes = _study.read_sizes(source, allow_incomplete=allow_incomplete) if _is_studies(source) else source
    columns = _study.point_columns(sizes)
    rows = sizes[sizes[_study.MARK_COLUMN].notna()]
    size = rows["size"].to_numpy(np.int64)
    count = rows["count"].to_numpy(np.int64)
    keys = ["point", "run", _study.MARK_COLUMN]
    group = rows.groupby(keys, sort=False).ngroup().to_numpy()
    groups = group.max() + 1 if len(group) else 0
    # Integer sums: exact whatever the order.
    atoms = np.bincount(group, weights=size * count, minlength=groups)
    island = size >= 2
    islands = np.bincount(group[island], weights=count[island], minlength=groups)
    island_atoms = np.bincount(group[island], weights=(size * count)[island], minlength=groups)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean_size = island_atoms / islands
    binned = island & (islands[group] > 0)
    index = np.floor((size[binned] / mean_size[group[binned]]) / SIZE_BIN_WIDTH).astype(np.int64)
    inside = index < SIZE_BIN_COUNT
    counts = np.zeros((groups, SIZE_BIN_COUNT))
    np.add.at(counts, (group[binned][inside], index[inside]), count[binned][inside])
    with np.errstate(invalid="ignore", divide="ignore"):
        values = mean_size[:, None] * counts / (SIZE_BIN_WIDTH * atoms[:, None])

    heads = rows.drop_duplicates(keys)[keys + columns].reset_index(drop=True)
    kept = islands > 0
    heads, values = heads[kept].reset_index(drop=True), values[kept]
    if heads.empty:
        return pandas.DataFrame(columns=columns + SIZES_SUMMARY_COLUMNS).rename(columns={"lattice_size": "size"})
    # Mean and standard error over the runs of each point and mark, all at once.
    cell = heads.groupby(["point", _study.MARK_COLUMN], sort=True).ngroup().to_numpy()
    n = np.bincount(cell).astype(float)
    mean = np.zeros((len(n), SIZE_BIN_COUNT))
    np.add.at(mean, cell, values)
    mean /= n[:, None]
    squares = np.zeros_like(mean)
    # Two passes, deviations from the mean, as the summary's standard errors are computed.
    np.add.at(squares, cell, (values - mean[cell]) ** 2)
    with np.errstate(invalid="ignore", divide="ignore"):
        sem = np.where(n[:, None] > 1, np.sqrt(squares / (n[:, None] - 1)) / np.sqrt(n[:, None]), 0.0)
    first = heads.assign(cell=cell).drop_duplicates("cell").sort_values("cell")
    result = first[columns + [_study.MARK_COLUMN]].loc[first.index.repeat(SIZE_BIN_COUNT)].reset_index(drop=True)
    low = np.tile(np.arange(SIZE_BIN_COUNT) * SIZE_BIN_WIDTH, len(n))
    result["bin_low"], result["bin_high"] = low, low + SIZE_BIN_WIDTH
    result["scaled_size"] = low + SIZE_BIN_WIDTH / 2
    result["value_mean"], result["value_sem"] = mean.ravel(), sem.ravel()
    result["runs"] = np.repeat(n.astype(np.int64), SIZE_BIN_COUNT)
    # The point columns as in summary.csv.
    result = result.rename(columns={"lattice_size": "size"})
    if sizes.attrs.get("incomplete"):
        result.attrs["incomplete"] = sizes.attrs["incomplete"]
    return result


def read_sizes_summary(directory):
    """A study's sizes_summary.csv (the layout of :func:`sizes_summary`) as a DataFrame."""
    return _study._read_csv(os.path.join(directory, "sizes_summary.csv"), SIZES_SUMMARY_COLUMNS,
                            "size distribution summary", exact=True)
