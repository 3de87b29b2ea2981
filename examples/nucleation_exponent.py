#!/usr/bin/env python3
"""From a question to an exponent: the island density at coverage 0.1 of the
window's model against the deposit chance, five chances of eight seeds each,
drawn and fitted by the plot command (docs/studies.md, "From a question to an exponent").

    examples/nucleation_exponent.py [--small] [--jobs J]

Writes the study to nucleation/ and its figures to nucleation/plots/ in the
current directory; prints the fit and the summary's rows at mark 0.1."""

from support import Example

import dravik  # noqa: E402  (found by support)

FIGURES = ["nucleation/plots/islands_vs_coverage.png", "nucleation/plots/size_distribution.png",
           "nucleation/plots/density_scaling.png", "nucleation/plots/hop_classes.png"]
NUMBERS = {"exponent": (0.2, 1.5), "exponent_error": (0, 0.5), "islands_at_highest_chance": (5, 200)}

example = Example(__doc__)
chances = example.pick("25,50,100,200,400", "200,400")
example.dravik("sweep", "--out", "nucleation", "--deposit-chance", chances, "--seeds", example.pick("1-8", "1-2"),
               "--stats-at-coverage", "0.01:0.3:0.01", "--until-coverage", example.pick("0.3", "0.1"), "--sizes",
               *example.jobs())
example.plot("nucleation", "--coverage", "0.1")

fit = dravik.scaling("nucleation", "deposit_chance", coverage=0.1, quantity="density")
example.number("exponent", fit.exponent, "{:.3f}", readme="0.729")
example.number("exponent_error", fit.exponent_error, "{:.3f}", readme="0.012")
example.number("chi2_per_dof", fit.chi2_per_dof, "{:.2f}", readme="0.88")
example.number("exponent_interval", fit.exponent_interval, "{:.3f}", readme="0.028")

# The README's table: the summary's rows at mark 0.1, with the share of the deposits not kept.
summary = dravik.read_study("nucleation")
rows = summary[(summary["coverage_mark"] - 0.1).abs() < 1e-9]
readme = {25: ("12.5", "182", "47 %"), 50: ("19.4", "117", "40 %"), 100: ("34.0", "66.5", "31 %"),
          200: ("56.0", "40.2", "26 %"), 400: ("91.8", "24.5", "22 %")}
for row in rows.itertuples():
    chance = int(row.deposit_chance)
    islands, size, lost = readme.get(chance, (None, None, None))
    example.number(f"islands_at_chance_{chance}", row.islands_mean, "{:.1f}", readme=islands)
    example.number(f"mean_island_size_at_chance_{chance}", row.mean_island_size_mean, "{:.3g}", readme=size)
    example.number(f"not_kept_at_chance_{chance}", 100 * (1 - row.atoms_mean / row.deposits_mean), "{:.0f} %",
                   readme=lost)
# What the border takes at the lowest chance: the deposits a run made to keep its atoms at mark 0.1.
lowest = rows.iloc[0]
example.number("deposits_at_lowest_chance", lowest["deposits_mean"], "{:.0f}", readme=example.pick("4224", None))
example.number("atoms_at_lowest_chance", lowest["atoms_mean"], "{:.0f}", readme=example.pick("2250", None))
example.number("islands_at_highest_chance", rows["islands_mean"].iloc[-1], "{:.1f}")
example.finish()
