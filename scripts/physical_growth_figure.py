#!/usr/bin/env python3
"""Island density at the end of continuous-kinetics studies (runs stopped at one
coverage) against D/F, with the power-law fit a nucleation study reports.

    scripts/physical_growth_figure.py OUT.png STUDY_DIR...

D is the lone atom's hop rate per direction, nu exp(-E0 q / (k T)), F the flux
in monolayers per second; every study may vary the flux, the temperature or the
lone atom's barrier. The fit is a straight line through log density against
log(D/F), each point weighted by the inverse variance of its logarithm,
(mean / sem)^2; the exponent's error is the fit's standard error, scaled by
sqrt(chi^2 per degree of freedom) when that exceeds 1.
"""
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

Q = 1.60217733e-19
K = 1.380658e-23
# Each value a study may vary, as its legend names it.
VARIED = {"flux": "flux varied", "temperature": "temperature varied", "hop_energy_0": "lone atom's barrier varied"}
KEYS = ["temperature", "hop_energy_0", "flux", "size"]


def points(directory):
    """Each point's last row of ticks: its runs at their ends, the stop coverage."""
    summary = pd.read_csv(os.path.join(directory, "summary.csv"))
    if "coverage_mark" in summary.columns:
        # Rows of marks have no tick and come after a point's rows of ticks.
        summary = summary[summary["coverage_mark"].isna()]
    ends = summary.sort_values("tick", kind="stable").groupby(KEYS, as_index=False).last()
    d = ends["attempt_frequency"] * np.exp(-(ends["hop_energy_0"] * Q) / (K * ends["temperature"]))
    ends["d_over_f"] = d / ends["flux"]
    sites = ends["size"] ** 2
    ends["density"] = ends["islands_mean"] / sites
    ends["density_sem"] = ends["islands_sem"] / sites
    return ends


def stop_coverage(directory):
    """The coverage the study's runs stopped at (its study.json's until_coverage), or None."""
    try:
        with open(os.path.join(directory, "study.json"), encoding="utf-8") as file:
            return json.load(file).get("until_coverage")
    except (OSError, ValueError):
        return None


def study_label(p):
    """What a study varies, and the values it holds fixed; a study of one
    point (one temperature, say) by its values."""
    varied = [c for c in VARIED if p[c].nunique() > 1]
    fixed = []
    for name, text in (("temperature", "T = {:g} K"), ("hop_energy_0", "E0 = {:g} eV"), ("flux", "F = {:.4g} ML/s")):
        if name not in varied:
            fixed.append(text.format(p[name].iloc[0]))
    if not varied:
        return ", ".join(fixed)
    return f"{VARIED[varied[0]]} ({', '.join(fixed)})" if fixed else VARIED[varied[0]]


def coverage_text(directories, tables):
    """The coverage the densities are at: the studies' stop coverage where they
    share one, else the range their runs ended at."""
    stops = {stop_coverage(directory) for directory in directories}
    if len(stops) == 1 and None not in stops:
        return f"at coverage {next(iter(stops)):g}"
    reached = pd.concat([t["coverage_mean"] for t in tables])
    low, high = reached.min(), reached.max()
    if f"{low:.3g}" == f"{high:.3g}":
        return f"at coverage {low:.3g}"
    return f"at coverage {low:.3g} ... {high:.3g} (each study's end)"


def fit(x, y, sem):
    lx, ly = np.log(x), np.log(y)
    w = (y / sem) ** 2
    a = np.vstack([np.ones_like(lx), lx]).T
    cov = np.linalg.inv(a.T @ (a * w[:, None]))
    beta = cov @ (a.T @ (w * ly))
    chi2 = float(np.sum(w * (ly - a @ beta) ** 2)) / max(len(x) - 2, 1)
    return beta, math.sqrt(cov[1, 1] * max(chi2, 1.0)), chi2


def figure(directories, report=print):
    """The figure of the studies, and the fit of the first: (figure, axes, exponent, error, chi2)."""
    fig, ax = plt.subplots(figsize=(6, 4.2))
    everything = []
    for directory, marker in zip(directories, "osd^v"):
        p = points(directory)
        everything.append(p)
        ax.errorbar(p["d_over_f"], p["density"], yerr=p["density_sem"], fmt=marker, label=study_label(p), capsize=3)
        for _, row in p.iterrows():
            report(f"{directory}: T {row['temperature']:g} K, E0 {row['hop_energy_0']:g} eV, "
                   f"F {row['flux']:.6g} ML/s, D/F {row['d_over_f']:.4g}, islands {row['islands_mean']:.2f} "
                   f"± {row['islands_sem']:.2f}, density {row['density']:.4g} ± {row['density_sem']:.2g}")
    first = everything[0]
    beta, error, chi2 = fit(first["d_over_f"].to_numpy(), first["density"].to_numpy(),
                            first["density_sem"].to_numpy())
    xs = np.logspace(math.log10(first["d_over_f"].min()), math.log10(first["d_over_f"].max()), 50)
    narrow = error / math.sqrt(max(chi2, 1.0))
    ax.plot(xs, np.exp(beta[0]) * xs ** beta[1], "k-",
            label=f"fit: exponent {beta[1]:.3f} ± {narrow:.3f}" + (f" (± {error:.3f} with the scatter)"
                                                                  if chi2 > 1 else ""))
    # Through the fit at the largest D/F, where the scaling regime is reached.
    ax.plot(xs, np.exp(beta[0]) * xs[-1] ** beta[1] * (xs / xs[-1]) ** (-1 / 3), "k:",
            label="nucleation theory, i* = 1: −1/3")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("D/F (lone atom's hop rate per direction / flux)")
    ax.set_ylabel(f"islands per site {coverage_text(directories, everything)}")
    # Beside the data, never over it; main writes the file with the legend taken in.
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0)
    fig.tight_layout()
    return fig, ax, beta[1], error, chi2


def main():
    out, directories = sys.argv[1], sys.argv[2:]
    fig, _, exponent, error, chi2 = figure(directories)
    fig.savefig(out, dpi=120, bbox_inches="tight")
    # The error from the points' own errors, and beside it the one widened by the scatter.
    narrow = error / math.sqrt(max(chi2, 1.0))
    widened = f" (± {error:.4f} with the scatter)" if chi2 > 1 else ""
    print(f"exponent {exponent:.4f} ± {narrow:.4f}{widened}, chi^2 per dof {chi2:.2f}")
    if chi2 > 4:
        print(f"warning: chi^2 per dof {chi2:.3g} is far above 1: the points scatter beyond their errors; "
              f"quote the widened error")


if __name__ == "__main__":
    main()
