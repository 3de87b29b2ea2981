#!/usr/bin/env python3
"""Studies compared by tick: three temperatures of the window's model, eight
seeds each, and the continuous kinetics at two lattice sizes and two fluxes,
each run stopped at coverage 0.1 (docs/studies.md, "Compared by tick").

    examples/compared_by_tick.py [--small] [--jobs J]

Writes the studies growth/ and islands/ in the current directory; prints the
rows of growth/summary.csv the README tabulates and the last rows of
islands/summary.csv."""

from support import Example

import numpy as np  # noqa: E402

import dravik  # noqa: E402  (found by support)

FIGURES = []
NUMBERS = {"islands_at_60K": (5, 60), "atoms_at_60K": (10, 1000), "time_at_flux_1_smallest_lattice": (0.09, 0.2)}

example = Example(__doc__)
ticks = example.pick(3000, 1000)
example.dravik("sweep", "--out", "growth", "--temperature", "50,60,70", "--seeds", example.pick("1-8", "1-2"),
               "--ticks", ticks, "--stats-every", example.pick(1000, 500), *example.jobs())
summary = dravik.read_study("growth")
readme = {50: ("334.38", "29.500"), 60: ("328.38", "29.875"), 70: ("335.50", "29.625")}
for temperature in (50, 60, 70):
    last = summary[np.isclose(summary["temperature"], temperature) & (summary["tick"] == ticks)].iloc[0]
    atoms, islands = readme[temperature]
    example.number(f"atoms_at_{temperature}K", last["atoms_mean"], "{:.2f}", readme=atoms)
    example.number(f"islands_at_{temperature}K", last["islands_mean"], "{:.3f}", readme=islands)
    example.number(f"islands_sem_at_{temperature}K", last["islands_sem"], "{:.2f}")

example.dravik("sweep", "--out", "islands", "--kinetics", "continuous", "--size", example.pick("128,256", "32,64"),
               "--flux", "1,10", "--attempt-frequency", "1e8", "--seeds", example.pick("1-8", "1-2"),
               "--until-coverage", "0.1", "--stats-every", "1000", *example.jobs())
summary = dravik.read_study("islands")
ends = summary.groupby(["size", "flux"], as_index=False).last()
readme = {(128, 1): ("1639", "0.105"), (128, 10): ("1639", "0.0105"), (256, 1): ("6554", "0.105"),
          (256, 10): ("6554", "0.0105")}
for row in ends.itertuples():
    size, flux = int(row.size), int(row.flux)
    atoms, time = readme.get((size, flux), (None, None))
    example.number(f"atoms_at_size_{size}_flux_{flux}", row.atoms_mean, "{:.0f}", readme=atoms)
    example.number(f"time_at_size_{size}_flux_{flux}", row.time_mean, "{:.3g}", readme=time)
example.number("time_at_flux_1_smallest_lattice", ends[np.isclose(ends["flux"], 1)]["time_mean"].iloc[0], "{:.3g}")
example.finish()
