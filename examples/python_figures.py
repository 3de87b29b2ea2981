#!/usr/bin/env python3
"""From a study to its figures: two temperatures and two deposit chances of
the window's model, six seeds each, drawn by the plot command (docs/python.md, "From
Python", the figures of a study on a fresh machine).

    examples/python_figures.py [--small] [--jobs J]

Writes the study study/ and its figures to study/plots/ in the folder
python_figures/; prints the island density each point saturates at."""

from support import Example

import numpy as np  # noqa: E402

import dravik  # noqa: E402  (found by support)

FIGURES = ["study/plots/islands_vs_coverage.png", "study/plots/size_distribution.png",
           "study/plots/hop_classes.png"]
NUMBERS = {"density_chance_93": (2e-4, 1e-2), "density_chance_400": (5e-4, 2e-2)}

example = Example(__doc__)
ticks = example.pick(6000, 2000)
example.dravik("sweep", "--out", "study", "--temperature", "60,90", "--deposit-chance", "93,400", "--seeds",
               example.pick("1-6", "1-2"), "--ticks", ticks, "--stats-every", "100", *example.jobs())
example.plot("study")

# The window's lattice has 150 x 150 sites; each point's density at its last tick.
summary = dravik.read_study("study")
last = summary[summary["tick"] == ticks]
for row in last.itertuples():
    example.number(f"density_at_{row.temperature:g}K_chance_{int(row.deposit_chance)}", row.islands_mean / 150**2,
                   "{:.2g}")
for chance, readme in ((93, "0.0014"), (400, "0.0040")):
    density = last[np.isclose(last["deposit_chance"], chance)]["islands_mean"].mean() / 150**2
    example.number(f"density_chance_{chance}", density, "{:.4f}" if chance == 400 else "{:.2g}", readme=readme)
example.finish()
