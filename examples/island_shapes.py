#!/usr/bin/env python3
"""Ramified and compact islands of the bond model: one run with strong bonds
at 60 K and one with weak bonds at 300 K, each on 256 x 256 periodic sites to
coverage 0.1, seed 3, and their surfaces drawn (docs/models.md, "Detachment and the
critical nucleus: a bond-model study", "Ramified and compact islands").

    examples/island_shapes.py [--small]

Writes ramified.dat, compact.dat, physics-ramified.png and physics-compact.png
in the folder island_shapes/; prints each surface's islands, their mean size
and mean radius of gyration."""

from support import Example

import dravik  # noqa: E402  (found by support)

FIGURES = ["physics-ramified.png", "physics-compact.png"]
NUMBERS = {"ramified_islands": (1, 1000), "ramified_mean_gyration_radius": (1, 30), "compact_islands": (1, 1000),
           "compact_mean_gyration_radius": (1, 30)}

example = Example(__doc__)
size = example.pick("256", "128")
readme = {"ramified": ("25", "262", "10.8"), "compact": ("49", "134", "4.49")}
for name, bond, temperature, ratio in (("ramified", "0.2", "60", "1e8"), ("compact", "0.1", "300", "1e6")):
    example.dravik("run", "--kinetics", "continuous", "--hop-model", "bond", "--bond-energy", bond, "--temperature",
                   temperature, "--size", size, "--diffusion-to-flux", ratio, "--landing", "nearest",
                   "--until-coverage", "0.1", "--seed", "3", "--snapshot", f"{name}.dat")
    example.dravik("inspect", "--boundary", "periodic", "--png", f"physics-{name}.png", "--scale", "2", f"{name}.dat")
    stats = dravik.island_stats(dravik.read_snapshot(f"{name}.dat"), boundary="periodic")
    islands, mean_size, radius = readme[name]
    example.number(f"{name}_islands", stats["islands"], "{}", readme=islands)
    example.number(f"{name}_mean_island_size", stats["mean_island_size"], "{:.0f}", readme=mean_size)
    example.number(f"{name}_mean_gyration_radius", stats["mean_gyration_radius"],
                   "{:.1f}" if name == "ramified" else "{:.2f}", readme=radius)
example.finish()
