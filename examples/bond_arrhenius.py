#!/usr/bin/env python3
"""The bond model's Arrhenius plot: the island density at coverage 0.1 against
1/T at the flux of D/F = 10^4 at 60 K, twelve temperatures from 60 K to 250 K,
across the change of the critical nucleus, with the slopes of the cold and the
warm end (docs/models.md, "Detachment and the critical nucleus: a bond-model study",
"Arrhenius plot").

    examples/bond_arrhenius.py [--small] [--jobs J]

Writes the study arrhenius/ and the figure physics-arrhenius.png in the folder
bond_arrhenius/. The full size takes some minutes on ten cores."""

import re

from support import Example

FIGURES = ["physics-arrhenius.png"]
NUMBERS = {"cold_energy": (0.0, 0.05), "warm_energy": (0.0, 0.15), "bond_energy_from_warm_slope": (-0.2, 0.6)}

example = Example(__doc__)
temperatures = example.pick("60,70,80,90,100,115,130,150,175,200,225,250", "60,80,100,200,250")
example.dravik("sweep", "--out", "arrhenius", "--kinetics", "continuous", "--hop-model", "bond", "--bond-energy", "0.1",
               "--flux", "436685.04449095", "--temperature", temperatures, "--size", example.pick("1024", "128"),
               "--landing", "nearest", "--seeds", example.pick("1-4", "1-3"), "--stats-at-coverage",
               "0.01,0.02,0.05,0.1", "--until-coverage", "0.1", "--sizes", *example.jobs())
output = example.script("bond_study_figures.py", "arrhenius", "physics-arrhenius.png", "arrhenius", "--fit-range",
                        "60:100", "--fit-range", example.pick("175:250", "200:250"))
(cold, cold_error, cold_chi2), (warm, warm_error, warm_chi2) = [
    [float(value) for value in found]
    for found in re.findall(r"E = (\S+) ± (\S+) eV(?: \(± \S+ eV with the scatter\))?, χ²/dof (\S+),", output)]
example.number("cold_energy", cold, "{:.4f}", readme="0.0123")
example.number("cold_energy_error", cold_error, "{:.4f}", readme="0.0001")
example.number("cold_chi2_per_dof", cold_chi2, "{:.2g}", readme="5.6")
example.number("warm_energy", warm, "{:.4f}", readme="0.0457")
example.number("warm_energy_error", warm_error, "{:.4f}", readme="0.0012")
example.number("warm_chi2_per_dof", warm_chi2, "{:.2g}", readme="12")
# For i* = 2, E = (2 Ed + Eb) / 4: the dimer's bond read back from the warm slope, Ed = 0.04 eV.
example.number("bond_energy_from_warm_slope", 4 * warm - 2 * 0.04, "{:.3f}", readme="0.103")
example.number("bond_energy_from_warm_slope_error", 4 * warm_error, "{:.3f}", readme="0.005")
example.finish()
