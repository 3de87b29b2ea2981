"""Numbers a paper quotes from a study: a quantity at a coverage mark over
seeds, its power law against a parameter, its Arrhenius energy, and the scaled
island size distribution."""

import math
import numbers
import os
import warnings
from dataclasses import dataclass

import numpy as np

from . import _checks, _dravik, _study

# Elementary charge (C) and Boltzmann's constant (J/K), as the engine's rates use them.
ELEMENTARY_CHARGE = 1.60217733e-19
BOLTZMANN = 1.380658e-23
DEFAULT_ATTEMPT_FREQUENCY = 1e13
DEFAULT_LATTICE_SIZE = 150
# Marks are decimal text in the files; a coverage asked for as 0.1 * 3 still finds the mark 0.3.
MARK_TOLERANCE = 1e-9
# The parameters the continuous model's D/F depends on: a study over any of them is fitted against D/F.
# What sets D/F: the flux, the lone atom's barrier (class 0 of the window's
# model, the bond model's diffusion barrier, the table's 0:0), the temperature
# and the attempt frequency, or D/F given as such.
DIFFUSION_PARAMETERS = ("flux", "hop_energy_0", "temperature", "attempt_frequency", "diffusion_barrier",
                        "barrier_f0_g0", "diffusion_to_flux")

# Bins of the scaled size s/S: [k w, (k + 1) w) for k = 0 ... SIZE_BIN_COUNT - 1,
# as the sweep's size summary bins it.
SIZE_BIN_WIDTH = _dravik.SIZE_BIN_WIDTH
SIZE_BIN_COUNT = _dravik.SIZE_BIN_COUNT
SIZES_SUMMARY_COLUMNS = list(_dravik.SIZES_SUMMARY_COLUMNS)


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


def diffusion_to_flux(points):
    """D/F of each row of a table of continuous points: as given where the
    study gave it (``diffusion_to_flux``), else the lone atom's hop rate per
    direction over the flux, D from the barrier its hop model gives class 0
    (``hop_energy_0`` for the window's model, ``diffusion_barrier`` for the
    bond model, ``barrier_f0_g0`` for the table)."""
    models = points["hop_model"] if "hop_model" in points.columns else None
    energy = None
    for model, column in (("window", "hop_energy_0"), ("bond", "diffusion_barrier"), ("table", "barrier_f0_g0")):
        rows = (models.fillna("window") == model) if models is not None else (model == "window")
        if not (rows.any() if models is not None else rows):
            continue
        if column not in points.columns:
            raise ValueError(f"a point of the {model} hop model without its {column}")
        own = points[column].astype(float)
        energy = own if energy is None else energy.where(~rows, own)
    if energy is None:
        raise ValueError("points of no hop model that has a lone atom's barrier")
    frequency = points["attempt_frequency"] if "attempt_frequency" in points.columns else DEFAULT_ATTEMPT_FREQUENCY
    ratio = hop_rate(energy, points["temperature"], frequency) / points["flux"].astype(float)
    if "diffusion_to_flux" in points.columns:
        given = points["diffusion_to_flux"].astype(float)
        ratio = given.where(given.notna(), ratio)
    return ratio


def hop_rate(energy, temperature, attempt_frequency=DEFAULT_ATTEMPT_FREQUENCY):
    """Arrhenius rate ν·exp(−E·q / (k·T)) in s⁻¹ of a hop with barrier `energy` (eV) at `temperature` (K)."""
    energy, temperature = np.asarray(energy, float), np.asarray(temperature, float)
    return np.exp(-(energy * ELEMENTARY_CHARGE) / (BOLTZMANN * temperature)) * attempt_frequency


# The confidence of the intervals the fits give beside their standard errors.
CONFIDENCE = 0.95
# A fit whose χ²/dof exceeds this warns: its widened error is twice its narrow one or more, and with two
# degrees of freedom χ²/dof reaches 4 by chance less than 2 % of the time (e^−4), with more even less often.
SCATTER_WARNING = 4.0
# A lattice narrower than this many island spacings (spacing 1/√(islands per site)) holds fewer than
# this number squared islands: its density is that of a small box, and a fit warns.
MIN_ISLAND_SPACINGS = 10
# D/A over Dravik's per-direction hop rate r: the diffusion coefficient D = (z/4) r a² of a lattice of z
# neighbours per site over the site's area A, √3 r on the hexagonal lattice (1.5 r a² over √3/2 a²) and
# r on the square one (r a² over a²).
LITERATURE_RATE_FACTOR = {"hexagonal": math.sqrt(3.0), "square": 1.0}


def _continued_beta(a, b, x):
    """The continued fraction of the incomplete beta function (modified Lentz)."""
    tiny, qab, qap, qam = 1e-300, a + b, a + 1.0, a - 1.0
    c, d = 1.0, 1.0 - qab * x / qap
    d = 1.0 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 10000):
        m2 = 2 * m
        for numerator in (m * (b - m) * x / ((qam + m2) * (a + m2)),
                          -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))):
            d = 1.0 + numerator * d
            d = 1.0 / (d if abs(d) > tiny else tiny)
            c = 1.0 + numerator / c
            c = c if abs(c) > tiny else tiny
            h *= d * c
        if abs(d * c - 1.0) < 1e-15:
            break
    return h


def _regularized_beta(a, b, x):
    """I_x(a, b), the regularized incomplete beta function, 0 <= x <= 1."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x))
    # The fraction converges fast on the side of the mean; the other side by symmetry.
    if x < (a + 1.0) / (a + b + 2.0):
        return front * _continued_beta(a, b, x) / a
    return 1.0 - front * _continued_beta(b, a, 1.0 - x) / b


def student_t_cdf(t, dof):
    """P(T <= t) for Student's t with `dof` degrees of freedom (any real dof > 0)."""
    if math.isinf(dof):
        return 0.5 * (1.0 + math.erf(t / math.sqrt(2.0)))
    tail = 0.5 * _regularized_beta(dof / 2.0, 0.5, dof / (dof + t * t))
    return 1.0 - tail if t > 0 else tail


def t_quantile(probability, dof):
    """The t with P(T <= t) = `probability` for Student's t with `dof` degrees
    of freedom (dof > 0, not necessarily whole: a Welch–Satterthwaite count);
    NaN for dof NaN or <= 0. E.g. t_quantile(0.975, 3) = 3.182."""
    if not 0.0 < probability < 1.0:
        raise ValueError(f"probability must lie between 0 and 1, not {probability}")
    if math.isnan(dof) or dof <= 0:
        return math.nan
    if probability < 0.5:
        return -t_quantile(1.0 - probability, dof)
    low, high = 0.0, 1.0
    while student_t_cdf(high, dof) < probability:
        high *= 2.0
    # Bisection: the cdf is monotonic, and 200 halvings reach the float's resolution.
    for _ in range(200):
        middle = 0.5 * (low + high)
        if student_t_cdf(middle, dof) < probability:
            low = middle
        else:
            high = middle
        if high - low <= 1e-15 * high:
            break
    return 0.5 * (low + high)


def _t_factor(dof, confidence=CONFIDENCE):
    """The half-width of a two-sided `confidence` interval in standard errors, t with `dof`."""
    return t_quantile(0.5 + confidence / 2.0, dof)


def _local_slopes(x, mean, sem, runs):
    """Slopes of log mean between neighbouring points (sorted by x), their
    standard errors and their CONFIDENCE half-widths: for points i and i + 1,
    b = Δ log m / Δx, σ_b = √(σ_i² + σ_{i+1}²) / Δx with σ = sem / mean, and
    t with the Welch–Satterthwaite degrees of freedom of the two log errors
    (each of runs − 1). Arrays of len(x) − 1."""
    x, mean, sem, runs = (np.asarray(v, float) for v in (x, mean, sem, runs))
    variance = (sem / mean) ** 2
    dx = np.diff(x)
    slope = np.diff(np.log(mean)) / dx
    error = np.sqrt(variance[:-1] + variance[1:]) / np.abs(dx)
    with np.errstate(invalid="ignore", divide="ignore"):
        dof = (variance[:-1] + variance[1:]) ** 2 / (variance[:-1] ** 2 / (runs[:-1] - 1)
                                                     + variance[1:] ** 2 / (runs[1:] - 1))
    interval = np.array([_t_factor(d) for d in dof]) * error
    return slope, error, interval


def _fit_range(table, column, x_min, x_max, what):
    """Which rows of `table` lie in [x_min, x_max] of `column` (None: open)."""
    x = table[column].to_numpy(float)
    for name, value in (("x_min", x_min), ("x_max", x_max)):
        if value is not None and (isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real)
                                  or not math.isfinite(float(value))):
            raise ValueError(f"{name} must be a finite number, not {value!r}")
    if x_min is not None and x_max is not None and not float(x_min) < float(x_max):
        raise ValueError(f"x_min {x_min:g} must lie below x_max {x_max:g}")
    inside = np.ones(len(x), bool)
    if x_min is not None:
        inside &= x >= float(x_min) * (1 - MARK_TOLERANCE)
    if x_max is not None:
        inside &= x <= float(x_max) * (1 + MARK_TOLERANCE)
    if inside.sum() < 2:
        raise ValueError(f"{what} needs 2 points or more in x_min ... x_max ({x_min} ... {x_max}), "
                         f"not {int(inside.sum())}; the points' {column} are "
                         f"{', '.join(f'{value:g}' for value in x)}")
    return inside


def _interval(error, chi2, table):
    """The CONFIDENCE half-width of a fitted slope and its degrees of freedom.
    Points that scatter beyond their errors (χ²/dof > 1): the error widened
    by √(χ²/dof), t with points − 2 degrees of freedom, as the scatter then
    sets it. Otherwise the error rests on the points' standard errors, each
    from runs − 1 degrees of freedom: t with the fewest of them."""
    points = len(table)
    if chi2 > 1:
        dof = points - 2
        return _t_factor(dof) * error * math.sqrt(chi2), float(dof)
    dof = float(table["runs"].min() - 1)
    return _t_factor(dof) * error, dof


def _scatter_factor(chi2):
    """√(χ²/dof) where the points scatter beyond their errors (χ²/dof > 1), else 1."""
    return math.sqrt(chi2) if chi2 > 1 else 1.0


def _warn_scatter(what, chi2, stacklevel=3):
    if chi2 > SCATTER_WARNING:
        warnings.warn(f"{what}: χ²/dof {chi2:.3g} is far above 1 (more than {SCATTER_WARNING:g}): the points "
                      f"scatter beyond their errors, so quote the errors widened by √(χ²/dof) = "
                      f"{math.sqrt(chi2):.3g}, and ask whether one line describes them", UserWarning,
                      stacklevel=stacklevel)


def _island_spacings(rows, table):
    """Per point of `table`, how many island spacings its lattice spans: L / (1/√n) with n the mean
    islands per site at the mark, which is √(mean islands)."""
    islands = rows.groupby("point", sort=True)["islands"].mean()
    return np.sqrt(islands.reindex(table["point"]).to_numpy(float))


def _warn_spacings(what, table, stacklevel=3):
    narrow = table[table["island_spacings"] < MIN_ISLAND_SPACINGS]
    if len(narrow):
        names = "; ".join(_point_name(table, row) + f" ({row['island_spacings']:.3g})"
                          for row in narrow.to_dict("records"))
        warnings.warn(f"{what}: the lattice spans fewer than {MIN_ISLAND_SPACINGS} island spacings "
                      f"(1/√(islands per site)) at {names}: such a density is that of a small box",
                      UserWarning, stacklevel=stacklevel)


def _point_name(table, row):
    if table.attrs.get("x_name") == "D/F":
        # A fit against D/F names its points by it, as its figure does.
        return f"D/F={row['x']:.3g}"
    varying = table.attrs.get("varying", [])
    # A study by D/F is named by its D/F, not by the flux each D/F came to.
    names = [name for name in varying if not (name == "flux" and "diffusion_to_flux" in varying)]
    return _describe({name: row[name] for name in names}) or f"point {row['point']}"


def _plateau(table, column, log_x):
    """The longest run of 3 points or more whose neighbouring local slopes agree within their
    errors, |b_k − b_{k+1}| <= √(σ_k² + σ_{k+1}²), in rising `column` (ties: the run at the larger
    `column`); None when no two neighbouring slopes agree. Its slope is the one from its first point
    to its last, with the error of those two points' log means."""
    ordered = table.sort_values(column, kind="stable")
    slope = ordered["local_slope"].to_numpy(float)[:-1]
    error = ordered["local_slope_error"].to_numpy(float)[:-1]
    agree = np.abs(np.diff(slope)) <= np.sqrt(error[:-1] ** 2 + error[1:] ** 2)
    best, start = None, None
    for k, value in enumerate(np.append(agree, False)):
        if value and start is None:
            start = k
        elif not value and start is not None:
            # Slopes start ... k agree pairwise: the points start ... k + 1.
            if best is None or k - start >= best[1] - best[0]:
                best = (start, k)
            start = None
    if best is None:
        return None
    first, last = ordered.iloc[best[0]], ordered.iloc[best[1] + 1]
    dx = float(last[column]) - float(first[column])
    if log_x:
        dx = math.log(float(last[column])) - math.log(float(first[column]))
    value = (math.log(float(last["mean"])) - math.log(float(first["mean"]))) / dx
    spread = math.sqrt((float(first["sem"]) / float(first["mean"])) ** 2
                       + (float(last["sem"]) / float(last["mean"])) ** 2) / abs(dx)
    return {"x_low": float(first[column]), "x_high": float(last[column]), "points": best[1] - best[0] + 2,
            "slope": value, "slope_error": spread}


def _with_intervals(table, x_column, log_x):
    """The table (in its order) with each point's CONFIDENCE half-width of its
    mean (t with runs − 1) and the local slope from it to the next point in
    x, its error and half-width (NaN on the point of the largest x)."""
    runs = table["runs"].to_numpy(float)
    table["mean_interval"] = np.array([_t_factor(r - 1) for r in runs]) * table["sem"].to_numpy(float)
    x = table[x_column].to_numpy(float)
    order = np.argsort(x, kind="stable")
    slope, error, interval = _local_slopes((np.log(x) if log_x else x)[order], table["mean"].to_numpy(float)[order],
                                           table["sem"].to_numpy(float)[order], runs[order])
    for name, values in (("local_slope", slope), ("local_slope_error", error),
                         ("local_slope_interval", interval)):
        column = np.full(len(table), math.nan)
        column[order[:-1]] = values
        table[name] = column
    return table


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
        χ² / (fitted points − 2); about 1 when the scatter matches the
        standard errors, NaN for two points.
    x_min, x_max : float or None
        The fit range asked for (None: open); the table's ``in_fit`` says
        which points lie in it.
    exponent_interval, interval_dof : float
        The half-width of the 95 % confidence interval of the exponent from
        Student's t, and t's degrees of freedom: with χ²/dof > 1, the error
        widened by √(χ²/dof) and t with fitted points − 2; otherwise the
        error itself and t with the fewest runs of a point − 1 (the standard
        errors the weights rest on come from so few seeds).
    scatter_error, log_prefactor_scatter_error, prefactor_error, prefactor_scatter_error
        The errors widened by √(χ²/dof) when that is above 1 (equal to
        the narrow ones otherwise); the prefactor's are its log error
        times the prefactor.
    plateau
        Where the local slopes level off (see :attr:`plateau`).

    The table also holds, per point, ``mean_interval`` (the 95 % half-width
    of its mean, t with runs − 1), ``in_fit``, and the slope of log mean
    against log x to the next point: ``local_slope``, ``local_slope_error``
    (from the two points' errors of log mean) and ``local_slope_interval``
    (95 %, t with the Welch–Satterthwaite degrees of freedom of those two
    errors); NaN on the last point; and ``island_spacings``, how many
    island spacings 1/√(islands per site) the point's lattice spans at the
    mark (√ of its mean islands): below 10 the fit warns.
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
    x_min: object = None
    x_max: object = None
    exponent_interval: float = math.nan
    interval_dof: float = math.nan
    incomplete: object = None

    def predict(self, x):
        """The fitted power law at `x`."""
        return self.prefactor * np.asarray(x, float) ** self.exponent

    @property
    def scatter_factor(self):
        """√(χ²/dof) when the points scatter beyond their errors (χ²/dof > 1), else 1."""
        return _scatter_factor(self.chi2_per_dof)

    @property
    def scatter_error(self):
        """The exponent's error widened by √(χ²/dof) when the points scatter beyond their errors."""
        return self.exponent_error * self.scatter_factor

    @property
    def log_prefactor_scatter_error(self):
        """The log prefactor's error widened as :attr:`scatter_error`."""
        return self.log_prefactor_error * self.scatter_factor

    @property
    def prefactor_error(self):
        """The prefactor's standard error, prefactor · log_prefactor_error."""
        return self.prefactor * self.log_prefactor_error

    @property
    def prefactor_scatter_error(self):
        """The prefactor's error widened as :attr:`scatter_error`."""
        return self.prefactor * self.log_prefactor_scatter_error

    @property
    def plateau(self):
        """Where the local slopes level off: the longest run of 3 points or
        more (ties: the one at larger x) whose neighbouring local slopes
        agree within their errors, |b_k − b_(k+1)| <= √(σ_k² + σ_(k+1)²);
        None when no two neighbouring slopes agree. A dict: ``x_low``,
        ``x_high``, ``points``, and the ``slope`` from its first point to its
        last with its ``slope_error`` (from those two points' errors)."""
        return _plateau(self.table, "x", log_x=True)

    def eta(self, critical_nucleus):
        """The prefactor η of N = η (D/F)^(−χ), χ = i*/(i*+2) fixed by the
        critical nucleus `critical_nucleus` = i*, fitted to the fitted points.

        Returns
        -------
        EtaFit
            η in Dravik's convention, D/F = r/F with r the lone atom's hop
            rate per direction (``eta``), and in the literature's, D/(A F)
            with D the diffusion coefficient and A a site's area
            (``eta_literature`` = eta · c^χ, c = D/(A r): √3 on the
            hexagonal lattice, 1 on the square one), each with its error and
            the error widened by √(χ²/dof).

        Notes
        -----
        log η = Σ w (log N + χ log x) / Σ w with the fit's weights
        w = (mean / sem)², its error (Σ w)^(−½), χ² over points − 1
        degrees of freedom. Only for a fit against D/F.
        """
        if isinstance(critical_nucleus, (bool, np.bool_)) or not isinstance(critical_nucleus, numbers.Integral) \
                or critical_nucleus < 1:
            raise ValueError(f"critical_nucleus must be a whole number of atoms, 1 or more, not {critical_nucleus!r}")
        if self.x_name != "D/F":
            raise ValueError(f"η is the prefactor of a power law in D/F, and this fit is against {self.x_name}")
        chi = critical_nucleus / (critical_nucleus + 2)
        fitted = self.fitted
        mean, sem = fitted["mean"].to_numpy(float), fitted["sem"].to_numpy(float)
        weight = (mean / sem) ** 2
        y = np.log(mean) + chi * np.log(fitted["x"].to_numpy(float))
        log_eta = float((weight * y).sum() / weight.sum())
        error = float(1.0 / math.sqrt(weight.sum()))
        dof = len(y) - 1
        chi2 = float((weight * (y - log_eta) ** 2).sum()) / dof if dof > 0 else math.nan
        lattices = set(fitted["lattice"]) if "lattice" in fitted.columns else {"hexagonal"}
        if len(lattices) != 1 or next(iter(lattices)) not in LITERATURE_RATE_FACTOR:
            raise ValueError(f"η: the points are of the lattices {', '.join(map(str, lattices))}, "
                             f"not of one known one")
        lattice = next(iter(lattices))
        eta = math.exp(log_eta)
        scale = LITERATURE_RATE_FACTOR[lattice] ** chi
        widen = _scatter_factor(chi2)
        _warn_scatter(f"η at i* = {critical_nucleus}", chi2)
        return EtaFit(critical_nucleus=int(critical_nucleus), exponent=-chi, eta=eta, eta_error=eta * error,
                      eta_scatter_error=eta * error * widen, eta_literature=eta * scale,
                      eta_literature_error=eta * error * scale,
                      eta_literature_scatter_error=eta * error * widen * scale,
                      chi2_per_dof=chi2, points=len(y), lattice=lattice, quantity=self.quantity)

    @property
    def fitted(self):
        """The table's rows the line was fitted to."""
        return self.table[self.table["in_fit"]] if "in_fit" in self.table.columns else self.table

    @property
    def local_slopes(self):
        """One row per pair of neighbouring points: ``x_low``, ``x_high``,
        ``slope``, ``slope_error``, ``slope_interval`` (see the table's
        ``local_slope`` columns)."""
        return _slope_pairs(self.table, "x")


@dataclass(frozen=True)
class EtaFit:
    """η of N = η (D/F)^exponent, the exponent −i*/(i*+2) fixed, from :meth:`ScalingFit.eta`.

    ``eta`` is in Dravik's convention, D/F = r/F (r the lone atom's hop rate
    per direction); ``eta_literature`` in the literature's, D/(A F) (D the
    diffusion coefficient, A a site's area, D/A = √3 r on the hexagonal
    lattice); each has its ``_error`` and its ``_scatter_error``, widened by
    √(χ²/dof) when that is above 1.
    """

    critical_nucleus: int
    exponent: float
    eta: float
    eta_error: float
    eta_scatter_error: float
    eta_literature: float
    eta_literature_error: float
    eta_literature_scatter_error: float
    chi2_per_dof: float
    points: int
    lattice: str
    quantity: str

    def __str__(self):
        chi2 = "" if math.isnan(self.chi2_per_dof) else f", χ²/dof {self.chi2_per_dof:.2g}"

        def value(eta, error, scatter):
            widened = f" (± {scatter:.2g} with the scatter)" if scatter > error else ""
            return f"{eta:.4g} ± {error:.2g}{widened}"

        exponent = f"{self.critical_nucleus}/{self.critical_nucleus + 2}"
        own = value(self.eta, self.eta_error, self.eta_scatter_error)
        literature = value(self.eta_literature, self.eta_literature_error, self.eta_literature_scatter_error)
        return (f"η of N = η (D/F)^(−{exponent}): η = {own} "
                f"with Dravik's D/F = r/F, η = {literature} "
                f"with the literature's D/(A F) ({self.lattice} lattice){chi2}, {self.points} points")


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
        slope · k / q in eV and its standard error: the energy E of
        mean ∝ exp(+E / kT), positive for an island density that falls as
        the temperature rises (an activation energy).
    energy_scatter_error_ev : float
        energy_error_ev widened by √(χ²/dof) when that is above 1.
    chi2_per_dof, incomplete
        As for :class:`ScalingFit`.
    x_min, x_max : float or None
        The fit range in temperature (K) asked for; the table's ``in_fit``
        says which points lie in it.
    energy_interval_ev, interval_dof : float
        The 95 % half-width of the energy from Student's t and its degrees
        of freedom, as for :class:`ScalingFit`'s exponent.

    The table holds ``mean_interval``, ``in_fit`` and the ``local_slope``
    columns of :class:`ScalingFit` (slopes of log mean against 1/T, in K, to
    the next point in 1/T), ``local_energy_ev``, local_slope · k / q, and
    ``island_spacings`` as :class:`ScalingFit`'s.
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
    x_min: object = None
    x_max: object = None
    energy_interval_ev: float = math.nan
    interval_dof: float = math.nan
    incomplete: object = None

    def predict(self, temperature):
        """The fitted line at `temperature` (K)."""
        return np.exp(self.intercept + self.slope / np.asarray(temperature, float))

    @property
    def scatter_factor(self):
        """√(χ²/dof) when the points scatter beyond their errors (χ²/dof > 1), else 1."""
        return _scatter_factor(self.chi2_per_dof)

    @property
    def energy_scatter_error_ev(self):
        """The energy's error widened by √(χ²/dof) when the points scatter beyond their errors."""
        return self.energy_error_ev * self.scatter_factor

    @property
    def plateau(self):
        """As :attr:`ScalingFit.plateau`, over 1/T: ``x_low`` and ``x_high``
        in 1/K, ``slope`` in K, and ``energy_ev`` and ``energy_error_ev``,
        slope · k / q."""
        found = _plateau(self.table, "inverse_temperature", log_x=False)
        if found is not None:
            scale = BOLTZMANN / ELEMENTARY_CHARGE
            found.update(energy_ev=found["slope"] * scale, energy_error_ev=found["slope_error"] * scale)
        return found

    @property
    def fitted(self):
        """The table's rows the line was fitted to."""
        return self.table[self.table["in_fit"]] if "in_fit" in self.table.columns else self.table

    @property
    def local_slopes(self):
        """One row per pair of neighbouring points in 1/T, as :attr:`ScalingFit.local_slopes`."""
        return _slope_pairs(self.table, "inverse_temperature")

    def barrier(self, critical_nucleus):
        """The lone atom's hop barrier E_d (eV) this fit implies for a critical
        nucleus of `critical_nucleus` atoms, and its standard error.

        Assumed: the island density in the scaling regime of nucleation
        theory, N ∝ (D/F)^(−χ) with χ = i*/(i*+2), at a fixed flux F and a
        temperature-free attempt frequency ν, so that D = ν exp(−E_d/kT)
        gives log N = const + χ E_d / kT; and no binding energy E_i of the
        critical nucleus (its term E_i/((i*+2) kT) is left out; exact for
        i* = 1, whose nucleus, a single atom, has none). Then the fitted
        E = χ E_d, so E_d = E (i*+2)/i*, its error scaled alike. Meaningful
        for the island density of the continuous kinetics only: the stepped
        kinetics has no clock, and its temperature does not set D/F. For the
        error widened by the scatter too, see :meth:`barrier_with_scatter`.
        """
        if isinstance(critical_nucleus, (bool, np.bool_)) or not isinstance(critical_nucleus, numbers.Integral) \
                or critical_nucleus < 1:
            raise ValueError(f"critical_nucleus must be a whole number of atoms, 1 or more, not {critical_nucleus!r}")
        factor = (critical_nucleus + 2) / critical_nucleus
        return self.energy_ev * factor, self.energy_error_ev * factor

    def barrier_with_scatter(self, critical_nucleus):
        """As :meth:`barrier`, and third the error widened by √(χ²/dof) when
        that is above 1: ``energy, error, widened = fit.barrier_with_scatter(1)``."""
        energy, error = self.barrier(critical_nucleus)
        return energy, error, error * self.scatter_factor


def _slope_pairs(table, column):
    ordered = table.sort_values(column, kind="stable")
    rows = ordered.iloc[:-1]
    return _study._pandas().DataFrame({
        "x_low": rows[column].to_numpy(float), "x_high": ordered[column].iloc[1:].to_numpy(float),
        "slope": rows["local_slope"].to_numpy(float), "slope_error": rows["local_slope_error"].to_numpy(float),
        "slope_interval": rows["local_slope_interval"].to_numpy(float)})


def _continuous(table):
    return "kinetics" in table.columns and (table["kinetics"] == "continuous").all()


def scaling(source, parameter, coverage, quantity="islands", *, where=None, x_min=None, x_max=None,
            allow_incomplete=False):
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
    x_min, x_max : float, optional
        The fit range in x (the parameter, or D/F): only points with
        x_min <= x <= x_max are fitted; the table keeps them all, with the
        local slopes between every neighbouring pair.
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
    exponent_error · √chi2_per_dof (``scatter_error``) is the safer figure.
    With few seeds a standard error is itself uncertain, so the 95 %
    intervals (``exponent_interval``, the table's ``mean_interval`` and
    ``local_slope_interval``) use Student's t, not the normal 1.96: with 4
    seeds a point's mean ± 1 standard error holds the true mean about 61 %
    of the time, not 68 %, and its 95 % interval is ± 3.18 standard errors.

    A point of flux 0 (D/F infinite) cannot be placed on the axis: it is left
    out with a warning (UserWarning) naming it. A fit whose χ²/dof exceeds
    ``SCATTER_WARNING`` (4: the widened error twice the narrow one) warns
    (UserWarning), as does one with a point whose lattice spans fewer than
    ``MIN_ISLAND_SPACINGS`` (10) island spacings 1/√(islands per site),
    naming the points.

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
        no_flux = ~(table["flux"].astype(float) > 0)
        for row in table[no_flux].to_dict("records"):
            warnings.warn(f"scaling: the point {_describe({n: row[n] for n in table.attrs['varying']})} has flux "
                          f"{row['flux']:g}, so D/F is infinite: it is left out of the fit", stacklevel=2)
        table = table[~no_flux].reset_index(drop=True)
        if len(table) < 2:
            raise ValueError(f"a power law needs 2 points or more with a flux above 0, not {len(table)}")
        table.insert(table.columns.get_loc("mean"), "x", diffusion_to_flux(table))
        table.attrs["x_name"] = "D/F"
    else:
        if table[parameter].dtype == object:
            raise ValueError(f"parameter {parameter!r} is not a number")
        table.insert(table.columns.get_loc("mean"), "x", table[parameter].astype(float))
    if not (table["x"] > 0).all():
        raise ValueError(f"a power law needs {parameter} above 0 at every point")
    weights = _fit_weights(table, quantity, coverage)
    table = _with_intervals(table.assign(weight=weights), "x", log_x=True)
    table["island_spacings"] = _island_spacings(rows, table)
    table["in_fit"] = _fit_range(table, "x", x_min, x_max, "a power law")
    fitted = table[table["in_fit"]]
    slope, slope_error, intercept, intercept_error, chi2 = _weighted_line(
        np.log(fitted["x"].to_numpy(float)), np.log(fitted["mean"].to_numpy(float)),
        fitted["weight"].to_numpy(float))
    interval, dof = _interval(slope_error, chi2, fitted)
    _warn_scatter(f"the power law of {quantity} at coverage {coverage:g} against {'D/F' if diffusion else parameter}",
                  chi2)
    _warn_spacings(f"the power law of {quantity} at coverage {coverage:g}", table)
    return ScalingFit(table=table.drop(columns="weight"), parameter=parameter,
                      x_name="D/F" if diffusion else parameter, quantity=quantity, coverage=coverage,
                      exponent=slope, exponent_error=slope_error, prefactor=math.exp(intercept),
                      log_prefactor_error=intercept_error, chi2_per_dof=chi2, x_min=x_min, x_max=x_max,
                      exponent_interval=interval, interval_dof=dof, incomplete=runs.attrs.get("incomplete"))


def arrhenius(source, coverage, quantity="islands", *, where=None, x_min=None, x_max=None, allow_incomplete=False):
    """Arrhenius line of a quantity at a coverage mark over a temperature study.

    Parameters
    ----------
    source, coverage, quantity, where, allow_incomplete
        As for :func:`scaling`.
    x_min, x_max : float, optional
        The fit range in temperature (K).

    Returns
    -------
    ArrheniusFit

    Notes
    -----
    The line log m = a + b / T is fitted to the points' means m_i with
    weights (m_i / s_i)², as in :func:`scaling`. The slope b (in K) gives the
    energy E = b·k / q in eV (k = 1.380658e-23 J/K, q = 1.60217733e-19 C),
    with error σ_b·k / q: m ∝ exp(+E / kT), so that an island density
    falling with the temperature has a positive activation energy. Its 95 % interval and the
    local slopes are those of :func:`scaling` (Student's t); see
    :meth:`ArrheniusFit.barrier` for the hop barrier a critical nucleus
    implies.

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
    table = _with_intervals(table.assign(weight=weights), "inverse_temperature", log_x=False)
    scale = BOLTZMANN / ELEMENTARY_CHARGE
    table["local_energy_ev"] = table["local_slope"] * scale
    table["island_spacings"] = _island_spacings(rows, table)
    table["in_fit"] = _fit_range(table, "temperature", x_min, x_max, "an Arrhenius line")
    fitted = table[table["in_fit"]]
    slope, slope_error, intercept, _, chi2 = _weighted_line(
        fitted["inverse_temperature"].to_numpy(float), np.log(fitted["mean"].to_numpy(float)),
        fitted["weight"].to_numpy(float))
    interval, dof = _interval(slope_error, chi2, fitted)
    _warn_scatter(f"the Arrhenius line of {quantity} at coverage {coverage:g}", chi2)
    _warn_spacings(f"the Arrhenius line of {quantity} at coverage {coverage:g}", table)
    return ArrheniusFit(table=table.drop(columns="weight"), quantity=quantity, coverage=coverage, slope=slope,
                        slope_error=slope_error, intercept=intercept, energy_ev=slope * scale,
                        energy_error_ev=slope_error * scale, chi2_per_dof=chi2, x_min=x_min, x_max=x_max,
                        energy_interval_ev=interval * scale, interval_dof=dof,
                        incomplete=runs.attrs.get("incomplete"))


def sizes_summary(source, bins=None, *, allow_incomplete=False):
    """The scaled island size distribution per point and coverage mark, mean
    and standard error over seeds: what a sweep writes to sizes_summary.csv.

    Parameters
    ----------
    source : str or os.PathLike or list or pandas.DataFrame
        A study directory (its runs' sizes.csv), several whose designs agree,
        or :func:`dravik.read_sizes`'s table.
    allow_incomplete : bool, default False
        As for :func:`dravik.read_runs`.
    bins : None or "whole" or float, optional
        None: the sweep's 16 bins of width 0.25 in s/S, bit for bit its
        file. ``"whole"``: at each mark, bins of width w = max(0.25, 1 / S_min)
        in s/S from 0 to 4 (1 / S_min rounded up to a multiple of 1/64, so
        that (s / S) / w is exact), S_min the smallest mean island size of
        any run there, so that every bin spans at least one whole size of every run
        (0.25·S is less than one atom when S < 4, and with S < 8 the first
        bin cannot hold an island). A number: that width w, the same at
        every mark. With either, a run's value in a bin is N_s·S²/θ averaged
        over the whole island sizes (s >= 2) the bin holds, and a bin that
        holds none for a run (below s = 2, or narrower than an atom) has no
        value for it: ``runs`` then counts, per bin, the runs that gave one.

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
    if bins is not None:
        return _sizes_by_whole_sizes(sizes, bins)
    columns = _study.point_columns(sizes)
    rows = sizes[sizes[_study.MARK_COLUMN].notna()]
    size = rows["size"].to_numpy(np.int64)
    count = rows["count"].to_numpy(np.int64)
    keys = ["point", "run", _study.MARK_COLUMN]
    group = rows.groupby(keys, sort=False).ngroup().to_numpy()
    groups = group.max() + 1 if len(group) else 0
    # The binning and the averaging are the sweep's own, so that the two agree bit for bit.
    values, kept = _dravik.scaled_sizes(group, size, count, groups)

    heads = rows.drop_duplicates(keys)[keys + columns].reset_index(drop=True)
    heads, values = heads[kept].reset_index(drop=True), values[kept]
    if heads.empty:
        return pandas.DataFrame(columns=columns + ["point"] + SIZES_SUMMARY_COLUMNS).rename(columns={"lattice_size": "size"})
    # Mean and standard error over the runs of each point and mark, runs in study order.
    cell = heads.groupby(["point", _study.MARK_COLUMN], sort=True).ngroup().to_numpy()
    n = np.bincount(cell)
    mean = np.zeros((len(n), SIZE_BIN_COUNT))
    sem = np.zeros_like(mean)
    for index in range(len(n)):
        mean[index], sem[index] = _dravik.means_and_errors(values[cell == index])
    first = heads.assign(cell=cell).drop_duplicates("cell").sort_values("cell")
    result = first[columns + ["point", _study.MARK_COLUMN]].loc[first.index.repeat(SIZE_BIN_COUNT)].reset_index(
        drop=True)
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


def read_sizes_summary(directory, *, allow_incomplete=False):
    """A study's sizes_summary.csv (the layout of :func:`sizes_summary`) as a
    DataFrame. The sweep writes it once every run has finished: while some
    run has not (a sweep still going, or a grown study's new runs not yet
    made), the file is of an earlier design, or none, and is refused unless
    ``allow_incomplete=True``, which reads it as it is, with an
    :class:`IncompleteStudyWarning`, and marks the table as
    :func:`dravik.read_study` does; :func:`sizes_summary` summarises the
    finished runs instead."""
    return _study.read_study_summary(
        directory, "sizes_summary.csv",
        lambda folder: _study._read_csv(os.path.join(folder, "sizes_summary.csv"), SIZES_SUMMARY_COLUMNS,
                                        "size distribution summary", exact=True),
        allow_incomplete, stacklevel=2)


def monomer_density(source, by="point", *, between_marks=False, allow_incomplete=False):
    """The time-averaged monomer density ⟨n₁⟩ of each run, or per point its
    mean over the seeds; with `between_marks`, of each run between
    consecutive coverage marks, the numbers of summary.csv's
    ``monomer_density_mean`` and ``monomer_density_sem``.

    Parameters
    ----------
    source : str or os.PathLike or pandas.DataFrame
        A study directory, or its :func:`dravik.read_runs` table.
    by : {"point", "run"}, default "point"
    between_marks : bool, default False
        One value per run (or point) and coverage mark: the average from the
        mark before (the run's start for the first) to this one. Only for a
        continuous study with marks whose series hold ``monomer_integral``.
    allow_incomplete : bool, default False
        As for :func:`dravik.read_runs`: a study some of whose runs have not
        finished is refused, or read from its finished runs alone, the table
        then marked as read_runs marks it.

    Returns
    -------
    pandas.DataFrame
        By run: ``point``, ``run``, ``seed``, the point's model values (and
        ``coverage_mark`` between marks), ``monomer_density`` (monomers per
        site averaged over the run's span), ``span`` (its length: simulated
        seconds for the continuous kinetics, ticks for the stepped one, which
        has no clock) and ``rows``. By point: ``point``, the model values
        (and ``coverage_mark``), ``mean``, ``sem``, ``runs`` and
        ``mean_interval`` (95 %, Student's t with runs − 1).

    Notes
    -----
    ⟨n₁⟩ = ∫ n₁ dt / (t_last − t_first) over the run's rows (rows of the
    tick rhythm and of marks alike, in time order), from its first row to its
    last, n₁ the monomers per site of the point's lattice. A continuous run's
    exact series ends with ``monomer_integral``, ∫ n dt from the run's start
    (n its monomers, each event's wait weighed by the monomers it was waited
    in): the integral is then exact, the difference of that column between
    the two rows. Between marks it is the same difference from the mark
    before (from the run's start, time 0 and integral 0, for the first): the
    numbers summary.csv averages, so that ``mean`` and ``sem`` by point are
    its ``monomer_density_mean`` and ``monomer_density_sem``. Marks one event
    passes together span no time: each such mark's value is then the density
    of its row, as in summary.csv.

    A series without the integral (the stepped kinetics', or one written
    before it was kept) takes ∫ n₁ dt by the trapezoid rule over its rows
    from the first to the last: the series holds no row at the start, so the
    span before the first row is not guessed. A run with a single row has no
    span and gives that row's density.
    """
    pandas = _study._pandas()
    if by not in ("point", "run"):
        raise ValueError(f"by must be 'point' or 'run', not {by!r}")
    runs = _runs(source, allow_incomplete)
    columns = _study.point_columns(runs)
    clock = "time" if "time" in runs.columns else "tick"
    integral = "monomer_integral"
    if between_marks and (clock != "time" or integral not in runs.columns or runs["coverage_mark"].isna().all()):
        raise ValueError("between_marks needs a continuous study with coverage marks whose series hold "
                         "monomer_integral")
    records = []
    for run, rows in runs.groupby("run", sort=False):
        first = rows.iloc[0].to_dict()
        sites = lattice_sites(first)
        head = {"point": first["point"], "run": run, "seed": first["seed"]}
        head.update((name, first[name]) for name in columns)
        exact = integral in rows.columns and rows[integral].notna().all()
        if between_marks:
            if not exact:
                raise ValueError(f"run {run} has rows without monomer_integral")
            marked = rows[rows["coverage_mark"].notna()].sort_values("coverage_mark", kind="stable")
            start_time, start_integral = 0.0, 0.0
            for _, row in marked.iterrows():
                span = float(row[clock]) - start_time
                average = ((float(row[integral]) - start_integral) / span / sites if span > 0
                           else float(row["monomers"]) / sites)
                records.append({**head, "coverage_mark": row["coverage_mark"], "monomer_density": average,
                                "span": span, "rows": 1})
                start_time, start_integral = float(row[clock]), float(row[integral])
            continue
        rows = rows.sort_values([clock, "coverage"], kind="stable").drop_duplicates(clock, keep="last")
        t = rows[clock].to_numpy(float)
        if exact:
            span = float(t[-1] - t[0])
            average = ((float(rows[integral].iloc[-1]) - float(rows[integral].iloc[0])) / span / sites if span > 0
                       else float(rows["monomers"].iloc[-1]) / sites)
        else:
            density = rows["monomers"].to_numpy(float) / sites
            span = float(t[-1] - t[0])
            average = (float(np.sum((density[1:] + density[:-1]) * np.diff(t)) / 2 / span) if span > 0
                       else float(density[-1]))
        records.append({**head, "monomer_density": average, "span": span, "rows": len(rows)})
    table = pandas.DataFrame(records)
    if by == "point":
        keys = ["point", "coverage_mark"] if between_marks else ["point"]
        grouped = table.groupby(keys, sort=True)
        points = grouped[columns].first()
        values = grouped["monomer_density"]
        points["mean"] = values.mean()
        points["sem"] = values.std(ddof=1).fillna(0.0) / np.sqrt(values.count())
        points["runs"] = values.count()
        points["mean_interval"] = np.array([_t_factor(r - 1) for r in points["runs"]]) * points["sem"]
        table = points.reset_index()
    if runs.attrs.get("incomplete"):
        table.attrs["incomplete"] = runs.attrs["incomplete"]
    return table


def _bin_width(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real) or not 0 < float(value) <= 4:
        raise ValueError(f"bins must be None, 'whole' or a bin width in s/S above 0 and at most 4, not {value!r}")
    return float(value)


# "whole" bins are widened to a multiple of this power of two, so that (s / S) / w is exact as in the sweep's bins.
WHOLE_BIN_STEP = 1.0 / 64


def _dyadic_ceiling(width):
    return math.ceil(width / WHOLE_BIN_STEP) * WHOLE_BIN_STEP


def _sizes_by_whole_sizes(sizes, bins):
    """sizes_summary's table with bins of `bins` ("whole" or a width), each
    run's value averaged over the whole island sizes a bin holds."""
    pandas = _study._pandas()
    width = None if isinstance(bins, str) and bins == "whole" else _bin_width(bins)
    columns = _study.point_columns(sizes)
    rows = sizes[sizes[_study.MARK_COLUMN].notna()]
    runs = []
    for (point, run, mark), group in rows.groupby(["point", "run", _study.MARK_COLUMN], sort=False):
        size = group["size"].to_numpy(np.int64)
        count = group["count"].to_numpy(np.int64)
        atoms = int((size * count).sum())
        island = size >= 2
        islands = int(count[island].sum())
        if islands == 0:
            continue
        counts = np.zeros(size.max() + 1)
        np.add.at(counts, size, count)
        runs.append((group.iloc[0], mark, int((size * count)[island].sum()) / islands, atoms, counts))
    if not runs:
        return pandas.DataFrame(columns=columns + ["point"] + SIZES_SUMMARY_COLUMNS).rename(columns={"lattice_size": "size"})
    smallest = {}
    for _, mark, mean_size, _, _ in runs:
        smallest[mark] = min(smallest.get(mark, math.inf), mean_size)
    records = []
    for head, mark, mean_size, atoms, counts in runs:
        w = width if width is not None else max(SIZE_BIN_WIDTH, _dyadic_ceiling(1.0 / smallest[mark]))
        count_bins = int(math.ceil(4.0 / w - 1e-12))
        for k in range(count_bins):
            # The whole island sizes s with floor((s / S) / w) = k, as the sweep's bins are found.
            near = np.arange(max(2, math.floor(k * w * mean_size) - 1), math.ceil((k + 1) * w * mean_size) + 2)
            held = near[np.floor((near / mean_size) / w) == k]
            value = math.nan
            if len(held):
                inside = held[held < len(counts)]
                value = mean_size**2 / atoms * counts[inside].sum() / len(held)
            record = {name: head[name] for name in columns}
            record.update(point=head["point"], coverage_mark=mark, bin=k, bin_low=k * w, bin_high=(k + 1) * w,
                          value=value)
            records.append(record)
    table = pandas.DataFrame(records)
    keys = ["point", _study.MARK_COLUMN, "bin"]
    grouped = table.groupby(keys, sort=True)
    result = grouped[columns + ["bin_low", "bin_high"]].first()
    values = grouped["value"]
    result["scaled_size"] = (result["bin_low"] + result["bin_high"]) / 2
    result["value_mean"] = values.mean()
    result["value_sem"] = (values.std(ddof=1) / np.sqrt(values.count())).where(values.count() > 1, 0.0)
    result["runs"] = values.count()
    result = result.reset_index()
    return result[columns + ["point"] + SIZES_SUMMARY_COLUMNS].rename(columns={"lattice_size": "size"})


def size_collapse(summary, coverage=None):
    """How well the scaled size distributions of a study's points fall on one
    curve at a coverage mark: χ² per bin between the points.

    Parameters
    ----------
    summary : pandas.DataFrame
        A size summary (:func:`sizes_summary`, or a sweep's
        sizes_summary.csv read by :func:`read_sizes_summary`).
    coverage : float, optional
        The mark; by default the highest every point reached.

    Returns
    -------
    pandas.DataFrame
        One row per bin: ``bin_low``, ``bin_high``, ``scaled_size``,
        ``points`` (those with a value there), ``consensus`` (their weighted
        mean), ``chi2``, ``dof`` (points − 1) and ``chi2_per_dof``. Its
        ``attrs`` hold ``coverage``, ``chi2`` and ``dof`` summed over the
        bins, and ``chi2_per_dof`` = their ratio: about 1 when the points
        differ only as their errors say, well above 1 when they do not
        collapse.

    Notes
    -----
    In bin k each point p gives its mean v_p and standard error σ_p over its
    seeds; with weights 1/σ_p², the consensus is v̄ = Σ v_p/σ_p² / Σ 1/σ_p²
    and χ²_k = Σ (v_p − v̄)² / σ_p², with P − 1 degrees of freedom. A bin
    where fewer than two points have a value, or where one point's error is
    0 (one seed, or no island of those sizes in any of its runs), cannot be
    weighed and is left out (NaN).
    """
    pandas = _study._pandas()
    marks = summary[_study.MARK_COLUMN].to_numpy(float)
    if coverage is None:
        columns = ["point"] if "point" in summary.columns else _study.point_columns(summary)
        present = summary[summary["runs"] > 0]
        coverage = float(present.groupby(columns, dropna=False)[_study.MARK_COLUMN].max().min()) if columns else \
            float(np.nanmax(marks))
    coverage = _coverage(coverage)
    rows = summary[np.abs(marks - coverage) <= MARK_TOLERANCE * coverage]
    if rows.empty:
        raise ValueError(f"the size summary has no coverage mark {coverage:g}")
    records = []
    for (low, high), group in rows.groupby(["bin_low", "bin_high"], sort=True):
        group = group[group["value_mean"].notna() & (group["runs"] > 0)]
        value = group["value_mean"].to_numpy(float)
        sem = group["value_sem"].to_numpy(float)
        record = {"bin_low": low, "bin_high": high, "scaled_size": (low + high) / 2, "points": len(group),
                  "consensus": math.nan, "chi2": math.nan, "dof": len(group) - 1, "chi2_per_dof": math.nan}
        if len(group) >= 2 and (sem > 0).all():
            weight = 1.0 / sem**2
            consensus = float((weight * value).sum() / weight.sum())
            chi2 = float((weight * (value - consensus) ** 2).sum())
            record.update(consensus=consensus, chi2=chi2, chi2_per_dof=chi2 / (len(group) - 1))
        records.append(record)
    table = pandas.DataFrame(records)
    weighed = table["chi2"].notna()
    chi2, dof = float(table.loc[weighed, "chi2"].sum()), int(table.loc[weighed, "dof"].sum())
    table.attrs.update(coverage=coverage, chi2=chi2, dof=dof, chi2_per_dof=chi2 / dof if dof else math.nan)
    return table
