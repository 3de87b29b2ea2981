#!/usr/bin/env python3
"""Detachment and the critical nucleus: the bond model's island density at
coverage 0.1 against D/F with strong bonds (Eb = 0.2 eV at 60 K) and weak ones
(Eb = 0.1 eV at 200 K), on periodic 1024 x 1024 lattices with nearest landing
(docs/models.md, "Detachment and the critical nucleus: a bond-model study", "Island
density against D/F").

    examples/bond_density.py [--small] [--jobs J]

Writes the studies stable/ and weak/, the figure physics-bond-density.png and
the plot command's figures of stable/ in stable/plots/, in the folder
bond_density/. The full size takes some minutes on ten cores."""

import re

from support import Example

FIGURES = ["physics-bond-density.png", "physics-bond-density-whole-range.png", "stable/plots/density_scaling.png",
           "stable/plots/hop_classes.png"]
NUMBERS = {"strong_exponent": (-0.8, -0.1), "weak_exponent": (-0.9, -0.1), "strong_exponent_whole_range": (-0.8, -0.1)}

example = Example(__doc__)
common = ["--kinetics", "continuous", "--hop-model", "bond", "--size", example.pick("1024", "128"),
          "--landing", "nearest", "--seeds", example.pick("1-8", "1-3"), "--stats-at-coverage", "0.01,0.02,0.05,0.1",
          "--until-coverage", "0.1", "--sizes", *example.jobs()]
strong = example.pick("1e4,3.162e4,1e5,3.162e5,1e6,3.162e6,1e7,3.162e7,1e8", "1e4,1e5,1e6")
weak = example.pick("1e4,3.162e4,1e5,3.162e5,1e6,3.162e6,1e7,3.162e7", "1e4,1e5,1e6")
example.dravik("sweep", "--out", "stable", "--bond-energy", "0.2", "--temperature", "60", "--diffusion-to-flux",
               strong, *common)
example.dravik("sweep", "--out", "weak", "--bond-energy", "0.1", "--temperature", "200", "--diffusion-to-flux",
               weak, *common)

fits = re.compile(r"a = (\S+) ± (\S+)(?: \(± \S+ with the scatter\))?, χ²/dof (\S+),")
slopes = re.compile(r"local slopes: (.*)$", re.MULTILINE)
output = example.script("bond_study_figures.py", "density", "physics-bond-density.png", "stable", "weak",
                        "--fit-range", example.pick("1e6:1e8", "1e5:1e6"),
                        "--fit-range", example.pick("1e6:3.162e7", "1e5:1e6"))
(strong_fit, weak_fit), (strong_slopes, weak_slopes) = fits.findall(output), slopes.findall(output)
example.number("strong_exponent", float(strong_fit[0]), "{:.3f}", readme="-0.344")
example.number("strong_exponent_error", float(strong_fit[1]), "{:.3f}", readme="0.002")
example.number("weak_exponent", float(weak_fit[0]), "{:.3f}", readme="-0.503")
example.number("weak_exponent_error", float(weak_fit[1]), "{:.3f}", readme="0.004")
example.number("strong_local_slopes", strong_slopes,
               readme="-0.302, -0.306, -0.326, -0.339, -0.343, -0.345, -0.345, -0.341")
example.number("weak_local_slopes", weak_slopes, readme="-0.356, -0.399, -0.445, -0.464, -0.493, -0.506, -0.512")

# The fits over each study's whole range, the first and third rows of the README's table of fits.
output = example.script("bond_study_figures.py", "density", "physics-bond-density-whole-range.png", "stable", "weak")
strong_fit, weak_fit = fits.findall(output)
example.number("strong_exponent_whole_range", float(strong_fit[0]), "{:.3f}", readme="-0.325")
example.number("strong_exponent_whole_range_error", float(strong_fit[1]), "{:.3f}", readme="0.004")
example.number("strong_chi2_per_dof_whole_range", float(strong_fit[2]), "{:.2g}", readme="70")
example.number("weak_exponent_whole_range", float(weak_fit[0]), "{:.3f}", readme="-0.439")
example.number("weak_exponent_whole_range_error", float(weak_fit[1]), "{:.3f}", readme="0.011")
example.number("weak_chi2_per_dof_whole_range", float(weak_fit[2]), "{:.2g}", readme="450")

example.plot("stable", "--coverage", "0.1", "--fit-range", example.pick("1e6:", "1e5:"))
example.finish()
