#!/usr/bin/env python3
"""Physical growth: the island density of the continuous kinetics at coverage
0.1 against D/F on a periodic 512 x 512 lattice, D/F changed by the flux, by
the temperature and by the lone atom's barrier, with the power law fitted to
the fluxes (docs/models.md, "Physical growth", "A nucleation study").

    examples/physical_growth.py [--small] [--jobs J]

Writes the studies flux/, temperature/ and barrier/, the figure
physical-growth.png and the surface at D/F = 10^6, physical-growth-surface.png,
in the folder physical_growth/."""

import json
import re

from support import Example

import dravik  # noqa: E402  (found by support)

FIGURES = ["physical-growth.png", "physical-growth-temperature.png", "physical-growth-surface.png"]
NUMBERS = {"exponent": (-0.6, -0.1), "exponent_temperature": (-0.8, 0.0), "islands_at_d_over_f_1e+04": (1, 3000)}

example = Example(__doc__)
size = example.pick("512", "64")
seeds = example.pick("1-4", "1-2")
common = ["--kinetics", "continuous", "--size", size, "--seeds", seeds, "--until-coverage", "0.1",
          "--stats-every", "100000", *example.jobs()]
# D/F = 10^4 ... 10^8 at 60 K, D = 1e13 exp(-0.04 eV / kT) = 4.37e9 per second.
example.dravik("sweep", "--out", "flux", *common, "--flux",
               example.pick("436685.04449095,43668.504449095,4366.8504449095,436.68504449095,43.668504449095",
                            "436685.04449095,43668.504449095,4366.8504449095"))
# At the flux of D/F = 10^6 at 60 K: D/F from 2 x 10^5 at 50 K to 5 x 10^7 at 120 K.
example.dravik("sweep", "--out", "temperature", *common, "--flux", "4366.8504449095",
               "--temperature", example.pick("50,70,90,120", "50,90"))
# The same flux at 60 K: D/F from 4 x 10^2 at 0.08 eV to 5 x 10^7 at 0.02 eV.
example.dravik("sweep", "--out", "barrier", *common, "--flux", "4366.8504449095",
               "--hop-energy", example.pick("0=0.02,0.06,0.08", "0=0.02,0.08"))


def fitted(output):
    """The exponent and its error from the figure script's last line."""
    found = re.search(r"^exponent (\S+) ± (\S+), chi\^2 per dof (\S+)$", output, re.MULTILINE)
    if found is None:
        raise SystemExit("example: physical_growth_figure.py printed no fit")
    return [float(value) for value in found.groups()]


exponent, error, chi2 = fitted(example.script("physical_growth_figure.py", "physical-growth.png", "flux",
                                               "temperature", "barrier"))
example.number("exponent", exponent, "{:.3f}", readme="-0.302")
example.number("exponent_error", error, "{:.3f}", readme="0.005")
example.number("chi2_per_dof", chi2, "{:.2g}", readme="34")
exponent, error, _ = fitted(example.script("physical_growth_figure.py", "physical-growth-temperature.png",
                                           "temperature"))
example.number("exponent_temperature", exponent, "{:.3f}", readme="-0.323")
example.number("exponent_temperature_error", error, "{:.3f}", readme="0.003")

summary = dravik.read_study("flux")
ends = summary.groupby("flux", as_index=False, sort=False).last()
readme = ["2087.3", "1115.5", "545.3", "259.3", "121.3"]
for index, row in enumerate(ends.itertuples()):
    example.number(f"islands_at_d_over_f_1e+{index + 4:02d}", row.islands_mean, "{:.1f}", readme=readme[index])

# The surface at D/F = 10^6: the first seed's run of that point.
with open("flux/study.json", encoding="utf-8") as file:
    run = next(run for run in json.load(file)["runs"] if run["point"] == 2)
snapshot = f"flux/{run['dir']}/snapshot.dat"
output = example.dravik("inspect", "--boundary", "periodic", "--png", "physical-growth-surface.png", "--scale", "2",
                        snapshot)
example.number("surface_islands", dravik.island_stats(dravik.read_snapshot(snapshot), boundary="periodic")["islands"],
               "{}", readme="537")
example.finish()
