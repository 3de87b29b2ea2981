#!/usr/bin/env python3
"""Studying growth: a ten-minute run of the window's model with a row every
500 ticks, its last snapshot inspected and drawn (docs/studies.md, "Studying growth").

    examples/growth_run.py [--small]

Prints the series' last row (the README's table at tick 6000) and writes
growth.dat, growth.csv and islands.png in the current directory."""

import csv

from support import Example

FIGURES = ["islands.png"]
NUMBERS = {"atoms": (1, 1000), "islands": (1, 100), "mean_island_size": (2, 100), "mean_gyration_radius": (0.4, 10)}

example = Example(__doc__)
ticks = example.pick(6000, 1500)
example.dravik("run", "--seed", "12345", "--ticks", ticks, "--snapshot", "growth.dat", "--stats", "growth.csv",
               "--stats-every", "500")
example.dravik("inspect", "growth.dat")
example.dravik("inspect", "--png", "islands.png", "--scale", "3", "growth.dat")

with open("growth.csv", newline="", encoding="utf-8") as file:
    last = list(csv.DictReader(file))[-1]
example.number("tick", int(last["tick"]), "{}")
example.number("atoms", int(last["atoms"]), "{}", readme="612")
example.number("islands", int(last["islands"]), "{}", readme="30")
example.number("mean_island_size", float(last["mean_island_size"]), "{:.4f}", readme="20.4000")
example.number("mean_gyration_radius", float(last["mean_gyration_radius"]), "{:.4f}", readme="1.7467")
example.finish()
