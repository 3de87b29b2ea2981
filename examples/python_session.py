#!/usr/bin/env python3
"""From Python: the README's session with the package, a run of the window's
model as a DataFrame, its lattice and picture, island statistics, and a run of
the continuous kinetics to coverage 0.1 (docs/python.md, "From Python").

    examples/python_session.py [--small]

Writes nothing but growth.png, the session's last surface, in the folder
python_session/."""

from support import Example

import dravik  # noqa: E402  (found by support)

FIGURES = ["growth.png"]
NUMBERS = {"islands_at_last_row": (1, 100), "coverage_at_last_row": (0.0005, 0.05), "continuous_time": (0.05, 0.5),
           "islands_after_600_ticks": (1, 100)}

example = Example(__doc__)
ticks = example.pick(3000, 1500)
print(f">>> sim = dravik.Simulation(seed=12345)\n>>> stats = sim.run({ticks}, stats_every=500)")
sim = dravik.Simulation(seed=12345)
stats = sim.run(ticks, stats_every=500)
print(stats[["tick", "coverage", "monomers", "islands", "mean_island_size"]])
last = stats.iloc[-1]
example.number("coverage_at_last_row", last["coverage"], "{:.6f}", readme="0.013467")
example.number("islands_at_last_row", int(last["islands"]), "{}", readme="30")
example.number("mean_island_size_at_last_row", last["mean_island_size"], "{:.6f}", readme="9.966667")
print(sim.lattice.shape, sim.lattice.dtype, sim.frame.shape)
example.number("island_stats_islands", dravik.island_stats(sim.lattice)["islands"], "{}", readme="30")
dravik.write_snapshot("growth.dat", sim.lattice)
example.dravik("inspect", "--png", "growth.png", "--scale", "3", "growth.dat")

hot = dravik.Simulation(seed=7, temperature=90, hop_energies={3: 0.25}, deposit_chance=400)
hot.run(600)
example.number("hot_islands_after_600_ticks", dravik.island_stats(hot.lattice)["islands"], "{}")
flat = dravik.Simulation(seed=7, kinetics="continuous", size=example.pick(64, 32), flux=0.5, attempt_frequency=1e8)
rows = flat.run(until_coverage=0.1, stats_every=100)
print(flat.lattice.shape, flat.time)
example.number("continuous_time", flat.time, "{!r}", readme="0.2007751840029168")

# The one line the README runs in a venv with the installed package.
example.number("islands_after_600_ticks",
               dravik.Simulation(seed=12345).run(600, stats_every=600)["islands"].iloc[-1], "{}", readme="21")
example.finish()
