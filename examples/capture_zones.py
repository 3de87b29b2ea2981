#!/usr/bin/env python3
"""Capture zones and ramified islands: two fluxes on periodic 512 x 512 sites,
the scaled capture-zone distribution fitted by the Wigner surmise and the
islands' fractal dimension (docs/studies.md, "Capture zones and ramified islands").

    examples/capture_zones.py [--small] [--jobs J]

Writes the study to zones/ and its figures to zones/plots/ in the current
directory; prints beta and D_f per flux at coverage 0.1."""

from support import Example

import numpy as np  # noqa: E402

import dravik  # noqa: E402  (found by support)
import dravik.plot  # noqa: E402

FIGURES = ["zones/plots/capture_zones.png", "zones/plots/gyration_vs_size.png"]
NUMBERS = {"beta_flux_300": (0.5, 15), "beta_flux_3000": (0.5, 15), "fractal_dimension_flux_300": (1.2, 2.2),
           "fractal_dimension_flux_3000": (1.2, 2.2)}

example = Example(__doc__)
example.dravik("sweep", "--out", "zones", "--kinetics", "continuous", "--size", example.pick("512", "128"),
               "--boundary", "periodic", "--flux", "300,3000", "--seeds", example.pick("1-8", "1-2"),
               "--stats-at-coverage", "0.02,0.05,0.1", "--until-coverage", "0.1", "--sizes", "--capture-zones",
               "--snapshots-at-coverage", *example.jobs())
example.plot("zones", "--coverage", "0.1")

readme = {300: ("2.52", "0.09", "1.686", "0.008"), 3000: ("2.56", "0.06", "1.670", "0.006")}
zones = dravik.read_capture_zones_summary("zones")
zones = zones[np.isclose(zones["coverage_mark"], 0.1)]
islands = dravik.plot.read_mark_islands("zones", 0.1)
islands = islands[np.isclose(islands["coverage_mark"], 0.1)]
for flux in (300, 3000):
    bins = zones[np.isclose(zones["flux"], flux)]
    wigner = dravik.wigner_fit(bins["bin_low"], bins["bin_high"], bins["value_mean"], bins["value_sem"])
    beta, beta_error, dimension, dimension_error = readme[flux]
    example.number(f"beta_flux_{flux}", wigner.beta, "{:.2f}", readme=beta)
    example.number(f"beta_error_flux_{flux}", wigner.error, "{:.2f}", readme=beta_error)
    fractal = dravik.fractal_dimension(islands[np.isclose(islands["flux"], flux)])
    example.number(f"fractal_dimension_flux_{flux}", fractal.dimension, "{:.3f}", readme=dimension)
    example.number(f"fractal_dimension_error_flux_{flux}", fractal.error, "{:.3f}", readme=dimension_error)
example.finish()
