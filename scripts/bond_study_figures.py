#!/usr/bin/env python3
"""Island density at one coverage mark of bond-model studies, against D/F or
against 1/T, with the power-law or Arrhenius fits a nucleation study reports.

    scripts/bond_study_figures.py density OUT.png [--coverage C] [--fit-range LO:HI]... STUDY...
    scripts/bond_study_figures.py arrhenius OUT.png [--coverage C] --fit-range TLO:THI... STUDY

Each study is a `dravik sweep --kinetics continuous --hop-model bond` folder
with `--stats-at-coverage` marks; only its summary.csv is read. `density` takes
studies whose points vary in `--diffusion-to-flux` (one line each, labelled by
Eb and T), each fitted over its own D/F range when one is given per study;
`arrhenius` one study whose points vary in the temperature, fitted
over each temperature range given. Every fit is a straight line through log
density against log(D/F) or 1/T, each point weighted by the inverse variance
of its logarithm, (mean / sem)^2; its error is the fit's standard error, and
beside it the error widened by sqrt(chi^2 per degree of freedom) when that
exceeds 1, with a warning line when chi^2/dof exceeds 4 (the widened error
twice the narrow one). Energies are activation energies, positive for a
density that falls as the temperature rises (density ∝ exp(+E/kT)). The fits,
the local slopes (energies) and the bond-breaking hops per deposit are printed.
"""
import argparse
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

Q = 1.60217733e-19
K = 1.380658e-23


def points(directory, coverage):
    try:
        summary = pd.read_csv(f"{directory}/summary.csv")
    except OSError as error:
        raise SystemExit(f"bond_study_figures: cannot read {directory}/summary.csv: {error.strerror}") from None
    missing = [c for c in ("coverage_mark", "hop_model", "diffusion_to_flux") if c not in summary.columns]
    if missing or (summary["hop_model"] != "bond").any():
        raise SystemExit(f"bond_study_figures: {directory} is not a bond-model study with coverage marks")
    rows = summary[np.isclose(summary["coverage_mark"], coverage, rtol=1e-9, atol=0.0)].copy()
    if rows.empty:
        raise SystemExit(f"bond_study_figures: {directory}/summary.csv has no row at coverage mark {coverage:g}")
    sites = rows["size"].astype(float) ** 2
    rows["density"] = rows["islands_mean"] / sites
    rows["density_sem"] = rows["islands_sem"] / sites
    # Hops that break bonds, per deposited atom: f bonds broken and none made (g = 0).
    # The shares are of all hops, and every step is a hop or a deposit.
    hops = rows["steps_mean"] - rows["deposits_mean"]
    for f in (1, 2, 3):
        rows[f"breaks_{f}"] = rows[f"hop_share_f{f}_g0_mean"] * hops / rows["deposits_mean"]
    return rows


# χ²/dof above this is said: the widened error is then twice the narrow one or more.
SCATTER_WARNING = 4.0


def fit(x, y, sem):
    """Weighted line log y = a + b x; returns a, b, the error of b, that error widened by
    sqrt(chi^2 per dof) when that exceeds 1, and chi^2 per dof."""
    ly = np.log(y)
    w = (y / sem) ** 2
    a = np.vstack([np.ones_like(x), x]).T
    cov = np.linalg.inv(a.T @ (a * w[:, None]))
    beta = cov @ (a.T @ (w * ly))
    dof = len(x) - 2
    chi2 = float(np.sum(w * (ly - a @ beta) ** 2)) / dof if dof > 0 else float("nan")
    widen = chi2 if dof > 0 and chi2 > 1 else 1.0
    return beta[0], beta[1], math.sqrt(cov[1, 1]), math.sqrt(cov[1, 1] * widen), chi2


def errors(narrow, widened, digits, unit=""):
    """"± narrow" and, where the scatter widens it, "(± widened with the scatter)"."""
    text = f"± {narrow:.{digits}f}{unit}"
    return text + (f" (± {widened:.{digits}f}{unit} with the scatter)" if widened > narrow else "")


def warn(chi2):
    if chi2 > SCATTER_WARNING:
        print(f"  warning: χ²/dof {chi2:.3g} is far above 1: the points scatter beyond their errors; "
              f"quote the widened error")


def in_range(values, text):
    low, high = (float(v) for v in text.split(":"))
    return (values >= low * (1 - 1e-9)) & (values <= high * (1 + 1e-9))


def print_table(p, x_name):
    for _, row in p.iterrows():
        print(f"  {x_name} {row[x_name]:>10g}: islands {row['islands_mean']:9.1f} ± {row['islands_sem']:5.1f}, "
              f"density {row['density']:.3e}, monomers {row['monomers_mean']:7.1f}, "
              f"mean size {row['mean_island_size_mean']:7.1f}, Rg {row['mean_gyration_radius_mean']:.2f}, "
              f"events {row['steps_mean']:.3g}, breaks per deposit f1 {row['breaks_1']:.3g} "
              f"f2 {row['breaks_2']:.3g} f3 {row['breaks_3']:.3g}")


def density(arguments):
    fig, ax = plt.subplots(figsize=(6.2, 4.4))
    ranges = arguments.fit_range or [None] * len(arguments.studies)
    for directory, marker, fit_range in zip(arguments.studies, "osd^v", ranges):
        p = points(directory, arguments.coverage).sort_values("diffusion_to_flux")
        eb, t = p["bond_energy"].iloc[0], p["temperature"].iloc[0]
        label = f"Eb = {eb:g} eV, T = {t:g} K"
        x, y, sem = p["diffusion_to_flux"].to_numpy(float), p["density"].to_numpy(), p["density_sem"].to_numpy()
        print(f"{directory}: {label}, Ed = {p['diffusion_barrier'].iloc[0]:g} eV, Eb/kT = {eb * Q / (K * t):.2f}")
        print_table(p, "diffusion_to_flux")
        local = np.diff(np.log(y)) / np.diff(np.log(x))
        print("  local slopes: " + ", ".join(f"{s:.3f}" for s in local))
        keep = in_range(x, fit_range) if fit_range else np.ones_like(x, bool)
        a, b, error, widened, chi2 = fit(np.log(x[keep]), y[keep], sem[keep])
        print(f"  density at θ = {arguments.coverage:g} ∝ (D/F)^a: a = {b:.3f} {errors(error, widened, 3)}, "
              f"χ²/dof {chi2:.2g}, {keep.sum()} points from D/F = {x[keep].min():g} to {x[keep].max():g}")
        warn(chi2)
        ax.errorbar(x, y, yerr=sem, fmt=marker, markersize=5, capsize=2, label=label)
        xs = np.geomspace(x[keep].min(), x[keep].max(), 50)
        ax.plot(xs, np.exp(a + b * np.log(xs)), "-", linewidth=1, color=ax.lines[-1].get_color(),
                label=f"fit: a = {b:.3f} {errors(error, widened, 3)}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("D/F")
    ax.set_ylabel(f"islands per site at coverage {arguments.coverage:g}")
    ax.set_title("Bond model: island density against D/F")
    label_log_axes(ax)
    # Beside the data, never over it; the file takes the legend in.
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0)
    fig.savefig(arguments.out, dpi=110, bbox_inches="tight")
    print(arguments.out)


def arrhenius(arguments):
    (directory,) = arguments.studies
    p = points(directory, arguments.coverage).sort_values("temperature")
    t = p["temperature"].to_numpy(float)
    inverse, y, sem = 1.0 / t, p["density"].to_numpy(), p["density_sem"].to_numpy()
    eb, ed = p["bond_energy"].iloc[0], p["diffusion_barrier"].iloc[0]
    print(f"{directory}: Ed = {ed:g} eV, Eb = {eb:g} eV, flux {p['flux'].iloc[0]:g} ML/s")
    print_table(p, "temperature")
    fig, ax = plt.subplots(figsize=(6.2, 4.4))
    ax.errorbar(1000 * inverse, y, yerr=sem, fmt="o", markersize=5, capsize=2, color="k",
                label=f"Ed = {ed:g} eV, Eb = {eb:g} eV")
    local = np.diff(np.log(y)) / np.diff(inverse) * K / Q
    print("  local energies (eV, rising T): " + ", ".join(f"{e:.4f}" for e in local))
    for text, style in zip(arguments.fit_range or [], ("-", "--", ":")):
        keep = in_range(t, text)
        a, b, error, widened, chi2 = fit(inverse[keep], y[keep], sem[keep])
        energy, stated = b * K / Q, errors(error * K / Q, widened * K / Q, 4, " eV")
        print(f"  T {text} K: density ∝ exp(E/kT), E = {energy:.4f} {stated}, χ²/dof {chi2:.2g}, "
              f"{keep.sum()} points")
        warn(chi2)
        xs = np.linspace(inverse[keep].min(), inverse[keep].max(), 20)
        ax.plot(1000 * xs, np.exp(a + b * xs), style, linewidth=1.2,
                label=f"{text.replace(':', '–')} K: E = {energy:.4f} {stated}")
    ax.set_yscale("log")
    ax.set_xlabel("1000 / T (1/K)")
    ax.set_ylabel(f"islands per site at coverage {arguments.coverage:g}")
    ax.set_title("Bond model at a fixed flux: Arrhenius plot")
    label_log_axes(ax)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0)
    fig.savefig(arguments.out, dpi=110, bbox_inches="tight")
    print(arguments.out)


def label_log_axes(ax):
    # Where a log axis spans under two decades, label a subset of its minor ticks too: three labels or more.
    from matplotlib import ticker

    for axis, scale in ((ax.xaxis, ax.get_xscale()), (ax.yaxis, ax.get_yscale())):
        if scale == "log":
            axis.set_minor_formatter(ticker.LogFormatterSciNotation(labelOnlyBase=False, minor_thresholds=(2, 0.4)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("density", "arrhenius"))
    parser.add_argument("out", metavar="OUT.png")
    parser.add_argument("studies", metavar="STUDY", nargs="+")
    parser.add_argument("--coverage", type=float, default=0.1)
    parser.add_argument("--fit-range", action="append", metavar="LO:HI",
                        help="density: the D/F range of a study's fit, one per study; arrhenius: a temperature range, repeatable")
    arguments = parser.parse_args()
    if arguments.what == "density":
        if arguments.fit_range and len(arguments.fit_range) != len(arguments.studies):
            parser.error("density takes no --fit-range or one per study, in the studies' order")
        density(arguments)
    else:
        if len(arguments.studies) != 1:
            parser.error("arrhenius takes one study")
        arrhenius(arguments)


if __name__ == "__main__":
    main()
