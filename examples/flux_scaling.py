#!/usr/bin/env python3
"""The island density of the continuous kinetics against D/F: four fluxes on a
periodic 256 x 256 lattice, the power law over all of them and over the large
D/F alone with the theory's slope, the monomer density against time and how
well the size distributions collapse (docs/studies.md, "From a question to an exponent"
and "A fit over a range, and a collapse measured").

    examples/flux_scaling.py [--small] [--jobs J]

Writes the study to flux/ and its figures to flux/plots/ (the second plot
command's, with the fit range) in the current directory."""

from support import Example

import dravik  # noqa: E402  (found by support)

FIGURES = ["flux/plots/density_scaling.png", "flux/plots/islands_vs_coverage.png",
           "flux/plots/size_distribution.png"]
NUMBERS = {"exponent": (-0.6, -0.1), "exponent_in_range": (-0.8, 0.0), "collapse_chi2_per_dof": (0, 1000),
           "monomer_density_lowest_d_over_f": (1e-7, 1e-2)}

example = Example(__doc__)
# D/F = 10^4 ... 10^7 at 60 K, D = 1e13 exp(-0.04 eV / kT).
fluxes = example.pick("436685.04449095,43668.504449095,4366.8504449095,436.68504449095",
                      "436685.04449095,43668.504449095,4366.8504449095")
example.dravik("sweep", "--out", "flux", "--kinetics", "continuous", "--size", example.pick("256", "64"),
               "--seeds", example.pick("1-8", "1-2"), "--stats-at-coverage", "0.02:0.2:0.02",
               "--until-coverage", "0.2", "--sizes", "--flux", fluxes, *example.jobs())
example.plot("flux", "--coverage", "0.1")

fit = dravik.scaling("flux", "flux", 0.1, "density")
example.number("exponent", fit.exponent, "{:.3f}", readme="-0.295")
example.number("exponent_error", fit.exponent_error, "{:.3f}", readme="0.003")
example.number("scatter_error", fit.scatter_error, "{:.3f}", readme="0.010")
example.number("chi2_per_dof", fit.chi2_per_dof, "{:.2g}", readme="15")
slopes = ", ".join(f"{slope:.3f}" for slope in fit.local_slopes["slope"])
example.number("local_slopes", slopes, readme="-0.274, -0.316, -0.342")

example.plot("flux", "--coverage", "0.1", "--fit-range", "1e5:", "--theory", "1", "--log")
ranged = dravik.scaling("flux", "flux", 0.1, "density", x_min=1e5)
example.number("exponent_in_range", ranged.exponent, "{:.3f}", readme="-0.323")
example.number("exponent_in_range_error", ranged.exponent_error, "{:.3f}", readme="0.006")
example.number("exponent_in_range_interval", ranged.exponent_interval, "{:.3f}", readme="0.098")
readme = {1e4: "0.00797", 1e5: "0.00424", 1e6: "0.00205", 1e7: "0.000931"}
for row in ranged.table.itertuples():
    quoted = next((text for x, text in readme.items() if abs(row.x / x - 1) < 1e-6), None)
    example.number(f"density_at_d_over_f_{row.x:.0e}", row.mean, "{:.3g}", readme=quoted)

monomers = dravik.monomer_density("flux")
readme = ["0.000263", "6.5e-05", "1.5e-05", "3.2e-06"]
for index, mean in enumerate(monomers["mean"]):
    shown = "{:.3g}" if index == 0 else "{:.2g}"
    example.number(f"monomer_density_{index}", mean, shown, readme=readme[index] if index < len(readme) else None)
example.number("monomer_density_lowest_d_over_f", monomers["mean"].iloc[0], "{:.3g}")

sizes = dravik.read_sizes_summary("flux")
collapse = dravik.size_collapse(sizes, 0.1)
example.number("collapse_chi2_per_dof", collapse.attrs["chi2_per_dof"], "{:.3g}", readme="3.73")
example.number("collapse_dof", collapse.attrs["dof"], "{}", readme="30")
upper = dravik.size_collapse(sizes[sizes["flux"] < 436685.0], 0.1)
example.number("collapse_chi2_per_dof_in_range", upper.attrs["chi2_per_dof"], "{:.3g}", readme="1.92")
for row in collapse.dropna(subset=["chi2_per_dof"]).itertuples():
    print(f"  s/S {row.bin_low:g} ... {row.bin_high:g}: chi2/dof {row.chi2_per_dof:.3g} (all points)")
example.finish()
