"""Islands one by one, their capture zones, and what is fitted to them."""

import math
import numbers
import os
from dataclasses import dataclass

import numpy as np

from . import _checks, _dravik, _study

ISLAND_COLUMNS = ["island", "size", "gyration_radius", "centre_x", "centre_y", "perimeter_sites"]
CAPTURE_ZONE_COLUMNS = ["island", "size", "zone_area"]
VORONOI_ZONE_COLUMNS = ["island", "size", "voronoi_area"]
CAPTURE_ZONES_SUMMARY_COLUMNS = list(_dravik.CAPTURE_ZONES_SUMMARY_COLUMNS)
# The bins of capture_zones_summary.csv: 32 of width 1/8 from 0 to 4.
CAPTURE_ZONE_BIN_WIDTH = 0.125
CAPTURE_ZONE_BIN_COUNT = 32


def _frame(columns, order):
    return _study._pandas().DataFrame({name: columns[name] for name in order})


def islands(lattice, boundary=_checks.NOT_GIVEN, lattice_type="hexagonal"):
    """Every island of a lattice, one row each, as ``dravik inspect --islands`` writes them.

    Parameters
    ----------
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384.
    boundary : {"absorbing", "periodic"}
        ``"periodic"`` joins islands across the edges and measures them
        unwrapped. Required for any lattice but the window's 150 x 150
        (absorbing when not given), as by :func:`dravik.island_stats`.
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        The lattice the array is read as: its neighbours join islands and its
        positions (even rows half a site to the right, or none shifted) place
        them, as ``dravik inspect --lattice``. Give the run's own
        (``sim.parameters.get("lattice_type", "hexagonal")``).

    Returns
    -------
    pandas.DataFrame
        ``island`` (numbered from 1 in the order of their first sites, row
        by row), ``size`` (atoms), ``gyration_radius``, ``centre_x``,
        ``centre_y`` and ``perimeter_sites``. Islands are groups of two atoms
        or more, as :func:`dravik.island_stats` counts them; monomers have no
        row.

    Notes
    -----
    Positions are the sites' real ones in site spacings: site (x, y) sits at
    (x + 1/2 on even rows, y·√3/2). The centre is the mean position of the
    island's atoms, on a periodic lattice that of the island unwrapped,
    brought back into [0, N) x [0, N·√3/2). ``perimeter_sites`` counts the
    island's atoms with at least one empty neighbour; a neighbour outside an
    absorbing lattice does not exist and so does not count.
    """
    shape = _checks.lattice_type(lattice_type)
    sites = _checks.square_sites(lattice, lattice=shape)
    return _frame(_dravik.islands(sites, _checks.lattice_periodic(sites, boundary), shape),
                  ISLAND_COLUMNS)


def capture_zones(lattice, boundary=_checks.NOT_GIVEN, lattice_type="hexagonal"):
    """The capture zone of every island of a lattice, as ``dravik inspect --capture-zones`` writes them.

    Parameters
    ----------
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384.
    boundary : {"absorbing", "periodic"}
        ``"periodic"`` measures distances across the edges. Required for
        any lattice but the window's 150 x 150, as by :func:`islands`.
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        The lattice the array is read as: its neighbours join islands and its
        positions (even rows half a site to the right, or none shifted) place
        them, as ``dravik inspect --lattice``. Give the run's own
        (``sim.parameters.get("lattice_type", "hexagonal")``).

    Returns
    -------
    pandas.DataFrame
        ``island`` (numbered as by :func:`islands`), ``size`` and
        ``zone_area``, in sites.

    Notes
    -----
    An island's zone is the set of sites nearer to it than to any other
    island, the distance being the fewest steps between neighbouring sites
    from the site to the island's nearest atom. A site equally near k
    islands gives each 1/k, so the areas add up to N² whenever there is an
    island. Monomers seed no zone: they are atoms still to be caught, and
    their sites belong to the nearest island's zone.
    """
    shape = _checks.lattice_type(lattice_type)
    sites = _checks.square_sites(lattice, lattice=shape)
    return _frame(_dravik.capture_zones(sites, _checks.lattice_periodic(sites, boundary),
                                        shape), CAPTURE_ZONE_COLUMNS)


def voronoi_zones(lattice, boundary=_checks.NOT_GIVEN, lattice_type="hexagonal"):
    """The Voronoi capture zone of every island's centre, as ``dravik inspect --voronoi-zones`` writes them.

    Parameters
    ----------
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384.
    boundary : {"absorbing", "periodic"}
        ``"periodic"`` takes every distance to the nearest image. Required
        for any lattice but the window's 150 x 150, as by :func:`islands`.
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        The lattice the array is read as: its neighbours join islands and its
        positions (even rows half a site to the right, or none shifted) place
        them, as ``dravik inspect --lattice``. Give the run's own
        (``sim.parameters.get("lattice_type", "hexagonal")``).

    Returns
    -------
    pandas.DataFrame
        ``island`` (numbered as by :func:`islands`), ``size`` and
        ``voronoi_area``, in sites.

    Notes
    -----
    Each site goes to the island (two atoms or more; monomers seed no zone)
    whose centre, the mean real position of its atoms (the island unwrapped
    on a periodic lattice: the ``centre_x``, ``centre_y`` of :func:`islands`),
    is nearest in real-space distance, to the nearest image on a periodic
    lattice. Distances are compared exactly; a site equally near k centres
    gives each 1/k, so the areas add up to N² whenever there is an island.
    These are the cells most of the literature's capture-zone distributions
    use; :func:`capture_zones` measures hop distance from the islands' edges,
    which ramified islands make very different.
    """
    shape = _checks.lattice_type(lattice_type)
    sites = _checks.square_sites(lattice, lattice=shape)
    return _frame(_dravik.voronoi_zones(sites, _checks.lattice_periodic(sites, boundary),
                                        shape), VORONOI_ZONE_COLUMNS)


def read_capture_zones_summary(directory, *, allow_incomplete=False):
    """A study's capture_zones_summary.csv as a DataFrame: per point and
    coverage mark, ``bin_low``, ``bin_high``, ``scaled_area`` (the bin's
    centre in a/⟨a⟩), ``value_mean`` and ``value_sem`` (the density of the
    scaled areas, mean and standard error over the runs) and ``runs``.
    Written once every run has finished: a study some of whose runs have not
    is refused, or with ``allow_incomplete=True`` read as it is and marked,
    as by :func:`dravik.read_sizes_summary`."""
    return _study.read_study_summary(
        directory, "capture_zones_summary.csv",
        lambda folder: _study._read_csv(os.path.join(folder, "capture_zones_summary.csv"),
                                        CAPTURE_ZONES_SUMMARY_COLUMNS, "capture-zone summary", exact=True),
        allow_incomplete, stacklevel=2)


def read_voronoi_zones_summary(directory, *, allow_incomplete=False):
    """A study's voronoi_zones_summary.csv (``dravik sweep --voronoi-zones``
    with coverage marks) as a DataFrame: the scaled distribution of the
    Voronoi zones of the islands' centres (:func:`voronoi_zones`), in the
    bins and columns of :func:`read_capture_zones_summary`, and refused or
    marked alike while some of its runs have not finished."""
    return _study.read_study_summary(
        directory, "voronoi_zones_summary.csv",
        lambda folder: _study._read_csv(os.path.join(folder, "voronoi_zones_summary.csv"),
                                        CAPTURE_ZONES_SUMMARY_COLUMNS, "Voronoi-zone summary", exact=True),
        allow_incomplete, stacklevel=2)


@dataclass(frozen=True)
class FractalFit:
    """Rg = prefactor · s^(1/dimension), fitted by :func:`fractal_dimension`."""
    dimension: float
    error: float
    exponent: float  # 1 / dimension
    exponent_error: float
    prefactor: float
    islands: int
    min_size: int
    max_size: object = None

    def __str__(self):
        most = f" and at most {self.max_size}" if self.max_size is not None else ""
        return (f"D_f = {self.dimension:.3f} ± {self.error:.3f} (Rg ∝ s^{self.exponent:.3f}), "
                f"{self.islands} islands of {self.min_size} atoms or more{most}")


def fractal_dimension(islands, min_size=10, max_size=None):
    """The fractal dimension of islands from their radii of gyration, Rg ∝ s^(1/D_f).

    Parameters
    ----------
    islands : pandas.DataFrame or mapping
        ``size`` and ``gyration_radius`` per island, as :func:`islands`
        gives them; concatenate the tables of several lattices to pool them.
    min_size : int, default 10
        Only islands of at least this many atoms are fitted: small ones are
        compact whatever the growth, and would pull the dimension to 2.
    max_size : int, optional
        And only islands of at most this many atoms: the fit range's other end.

    Returns
    -------
    FractalFit
        ``dimension`` D_f and its ``error``, the fitted ``exponent`` 1/D_f
        and its ``exponent_error``, ``prefactor``, the ``islands`` fitted
        and ``min_size``.

    Raises
    ------
    ValueError
        Fewer than three islands of `min_size` atoms or more, or all of one
        size: no line and no error can be fitted.

    Notes
    -----
    A straight line, least squares, through (ln s, ln Rg) of every island
    fitted, each island one point of equal weight. The error of the slope is
    that of the points' scatter about the line, (Σ r² / (n − 2) / Σ (ln s −
    mean)²)^½, which treats the islands as independent; D_f = 1/slope and its
    error is the slope's over slope².
    """
    if not isinstance(min_size, numbers.Integral) or isinstance(min_size, bool) or min_size < 2:
        raise ValueError(f"min_size {min_size!r}: a whole number of atoms, 2 or more")
    if max_size is not None and (not isinstance(max_size, numbers.Integral) or isinstance(max_size, bool)
                                 or max_size < min_size):
        raise ValueError(f"max_size {max_size!r}: a whole number of atoms, min_size ({min_size}) or more")
    size = np.asarray(islands["size"], dtype=float)
    radius = np.asarray(islands["gyration_radius"], dtype=float)
    kept = (size >= min_size) & (size <= (max_size if max_size is not None else math.inf))
    x, y = np.log(size[kept]), np.log(radius[kept])
    if len(x) < 3 or np.all(x == x[0]):
        raise ValueError(f"{len(x)} islands of {min_size} atoms or more"
                         + (" all of one size" if len(x) >= 3 else "")
                         + ": a fractal dimension needs three or more, of more than one size")
    mean_x = x.mean()
    sxx = np.sum((x - mean_x) ** 2)
    slope = float(np.sum((x - mean_x) * (y - y.mean())) / sxx)
    intercept = float(y.mean() - slope * mean_x)
    residual = y - (intercept + slope * x)
    slope_error = float(math.sqrt(np.sum(residual ** 2) / (len(x) - 2) / sxx))
    return FractalFit(dimension=1.0 / slope, error=slope_error / slope ** 2, exponent=slope,
                      exponent_error=slope_error, prefactor=math.exp(intercept), islands=int(len(x)),
                      min_size=int(min_size), max_size=None if max_size is None else int(max_size))


def wigner_surmise(s, beta):
    """The generalized Wigner surmise P_β(s) = a_β s^β exp(−b_β s²), of unit
    area and unit mean: b_β = (Γ((β+2)/2) / Γ((β+1)/2))², a_β = 2 b_β^((β+1)/2) / Γ((β+1)/2)."""
    b = (math.gamma((beta + 2) / 2) / math.gamma((beta + 1) / 2)) ** 2
    a = 2 * b ** ((beta + 1) / 2) / math.gamma((beta + 1) / 2)
    s = np.asarray(s, dtype=float)
    return a * s ** beta * np.exp(-b * s * s)


@dataclass(frozen=True)
class WignerFit:
    """β of the generalized Wigner surmise fitted by :func:`wigner_fit`: ``error`` widened by
    √(χ²/dof) where that is above 1, ``narrow_error`` from the bins' errors alone."""
    beta: float
    error: float
    chi2_per_dof: float
    bins: int
    weighted: bool  # by the bins' standard errors; else by their scatter about the curve
    narrow_error: float = math.nan

    def __str__(self):
        # As every fit says it: the narrow error, and the widened one beside it where the scatter widens it.
        if self.weighted and self.chi2_per_dof > 1 and math.isfinite(self.narrow_error):
            error = f"± {self.narrow_error:.2f} (± {self.error:.2f} with the scatter)"
        else:
            error = f"± {self.error:.2f}"
        return f"β = {self.beta:.2f} {error}, χ²/dof {self.chi2_per_dof:.2f}, {self.bins} bins"


def _bin_means(low, high, beta):
    # The surmise averaged over each bin, as the summary's values are, not at its centre.
    t = (np.arange(16) + 0.5) / 16
    points = low[:, None] + (high - low)[:, None] * t[None, :]
    return wigner_surmise(points, beta).mean(axis=1)


def wigner_fit(bin_low, bin_high, value, sem=None, beta_range=(0.0, 30.0), *, x_min=None, x_max=None):
    """β of the generalized Wigner surmise that best fits a binned capture-zone distribution.

    Parameters
    ----------
    bin_low, bin_high, value : array_like
        The bins of a/⟨a⟩ and the density in each, as capture_zones_summary.csv
        has them (``bin_low``, ``bin_high``, ``value_mean``).
    sem : array_like, optional
        Standard errors of the values (``value_sem``). Bins whose error is 0
        are left out of a weighted fit; without errors, or with none above 0,
        every bin has the same weight.
    beta_range : (float, float), default (0, 30)
        Where β is sought.
    x_min, x_max : float, optional
        The fit range in a/⟨a⟩: only the bins that lie wholly in
        [x_min, x_max] are fitted.

    Returns
    -------
    WignerFit
        ``beta``, its ``error``, ``chi2_per_dof``, the ``bins`` fitted,
        whether the fit was ``weighted``, and ``narrow_error``, the error
        before it is widened (that of the bins' errors alone).

    Notes
    -----
    Least squares of the values against the surmise averaged over each bin,
    minimized over β alone (the surmise's area and mean are 1 by
    construction). The error is from the curvature of χ² at the minimum,
    σ² = 2 / (d²χ²/dβ²), widened by √(χ²/dof) when that is above 1 (the
    points scatter beyond their errors), and taken with χ²/dof = the
    residual variance for an unweighted fit.
    """
    low, high, v = (np.asarray(a, dtype=float) for a in (bin_low, bin_high, value))
    e = None if sem is None else np.asarray(sem, dtype=float)
    if x_min is not None or x_max is not None:
        inside = np.ones(len(v), bool)
        if x_min is not None:
            inside &= low >= float(x_min) - 1e-12
        if x_max is not None:
            inside &= high <= float(x_max) + 1e-12
        low, high, v = low[inside], high[inside], v[inside]
        e = None if e is None else e[inside]
    weights = np.ones_like(v)
    weighted = False
    if e is not None:
        if np.any(e > 0):
            keep = e > 0
            low, high, v, weights, weighted = low[keep], high[keep], v[keep], 1 / e[keep] ** 2, True
    if len(v) < 2:
        raise ValueError(f"{len(v)} bins to fit: the surmise's β needs two or more")

    def chi2(beta):
        return float(np.sum(weights * (v - _bin_means(low, high, beta)) ** 2))

    # Golden-section search: χ² of β is smooth and, over a sensible range, has one minimum.
    lo, hi = beta_range
    ratio = (math.sqrt(5) - 1) / 2
    a, b = hi - ratio * (hi - lo), lo + ratio * (hi - lo)
    fa, fb = chi2(a), chi2(b)
    while hi - lo > 1e-7:
        if fa < fb:
            hi, b, fb = b, a, fa
            a = hi - ratio * (hi - lo)
            fa = chi2(a)
        else:
            lo, a, fa = a, b, fb
            b = lo + ratio * (hi - lo)
            fb = chi2(b)
    beta = (lo + hi) / 2
    best = chi2(beta)
    dof = max(len(v) - 1, 1)
    scale = best / dof if not weighted else max(best / dof, 1.0)
    h = 1e-3 * max(1.0, beta)
    curvature = (chi2(beta + h) - 2 * best + chi2(max(beta - h, 0.0))) / h ** 2 if beta - h >= 0 else \
        (chi2(beta + 2 * h) - 2 * chi2(beta + h) + best) / h ** 2
    error = math.sqrt(2 / curvature * scale) if curvature > 0 else math.inf
    narrow = math.sqrt(2 / curvature) if curvature > 0 and weighted else error
    return WignerFit(beta=beta, error=error, chi2_per_dof=best / dof, bins=int(len(v)), weighted=weighted,
                     narrow_error=narrow)
