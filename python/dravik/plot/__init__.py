"""Figures of runs and studies.

Each drawing function takes a matplotlib ``Axes``, draws on it and returns
it, so a notebook can compose and overlay them (they never freeze the axis
limits)::

    import matplotlib.pyplot as plt
    import dravik, dravik.plot
    fig, ax = plt.subplots()
    dravik.plot.islands_vs_coverage(dravik.read_study("study"), ax)

Drawing functions
-----------------
islands_vs_coverage
    Island density against coverage; with ``log=True`` with the monomer
    density on log–log axes.
island_size_vs_coverage, gyration_vs_coverage
    Mean island size and radius of gyration against coverage, log–log, cut
    at percolation.
size_distribution
    Scaled island size distribution N_s·S²/θ against s/S, at a coverage
    mark with error bars over seeds, or of the final lattices.
hop_classes
    Share of the hops by class over time, from the runs' series or a
    sweep's summary; hop_class_panels gives a figure of them, one panel per
    point.
density_scaling
    Island density (or another quantity) at a coverage mark against a
    parameter, log–log, with its power-law fit.
arrhenius_plot
    The same against 1/T, with the fitted energy.
capture_zone_distribution
    Scaled capture-zone distribution P(a/⟨a⟩) at a coverage mark, of the
    hop-distance or the Voronoi zones, with the generalized Wigner surmise
    fitted for β and the one of β = i* + 2.
gyration_vs_size
    Radius of gyration against island size, log–log, with the fitted
    fractal dimension.

Helpers
-------
point_labels, scaled_size_distribution, hop_shares, percolation_end,
default_mark, read_stats, read_runs, read_run_stats, read_final_sizes,
read_mark_islands, summary_of_runs, plot_study, plot_run, fit_text, local_slopes_text, main.

Legends name only the model values that differ between the points drawn.
From the command line::

    python3 -m dravik.plot DIR... [--coverage θ] [-o OUT] [--fit-range A:B] [--theory I] [--bins W] [--log]
                                  [--size N] [--format png|pdf|svg] [--allow-incomplete]

writes the figures (PNG, PDF or SVG) of the study in DIR (or of one ``--stats`` CSV, on its
own lattice: ``--size`` where the run does not tell it, or of several
studies whose designs agree, drawn as one) to OUT, by default DIR/plots, and
prints their paths. A study some of whose runs have not finished (its sweep
still running) is refused, or with --allow-incomplete drawn from its
finished runs, said on standard error and on every figure; a figure the study cannot give
(no coverage marks, no parameter to fit against) is skipped with one line on
standard error saying why. With coverage marks it also writes the fits'
tables, ``scaling.csv`` (and ``arrhenius.csv`` for a temperature series:
per point x, mean, sem, runs, the fitted value and the fit's results), and
prints each fit in one line last, e.g.
``island density at θ = 0.1 ∝ (deposit_chance)^a: a = 0.729 ± 0.012, χ²/dof 0.88,
95 %: ± 0.028 (t, 7 dof), 5 points``, each followed by its local slopes, and
the size distributions' collapse (χ²/dof between the points) last.
``--fit-range`` fits the power law and the Arrhenius line over part of the
points (in temperature with ``175K:250K``), ``--theory`` draws nucleation
theory's slope and the surmise of its β and states η, ``--bins`` picks the
size bins and ``--log`` draws the island and monomer densities against dose on
log–log axes. Each local-slopes line says where the slopes level off, or that
they do not; a fit whose χ²/dof exceeds 4, or with points whose lattice spans
fewer than ten island spacings, is warned of in a line on standard error.

Legends stand beside the data and the figure grows to hold them, colours
never repeat, the hop-class panels share one legend, log axes carry three
labelled ticks or more, and continuous points are named by their D/F.
"""

# The figures by concern, one module each; this face gathers their public
# names, as one module held them before.
from ._command import main
from ._files import plot_run, plot_study, summary_of_runs
from ._fits import arrhenius_plot, density_scaling, fit_text, local_slopes_text
from ._growth import (PERCOLATION_NOTE, PERCOLATION_SHARE, gyration_vs_coverage, island_size_vs_coverage,
                      islands_vs_coverage, percolation_end)
from ._hops import hop_class_panels, hop_classes, hop_shares
from ._islands import capture_zone_distribution, gyration_vs_size, read_mark_islands
from ._rows import default_mark
from ._sizes import scaled_size_distribution, size_distribution
from ._style import COVERAGE_LABEL, FIGURE_DPI, FIGURE_SIZE, TICK_LABEL, TIME_LABEL, colours, point_labels
from .. import _study

__all__ = [
    "islands_vs_coverage", "island_size_vs_coverage", "gyration_vs_coverage", "size_distribution",
    "hop_classes", "density_scaling", "arrhenius_plot", "hop_class_panels", "point_labels", "scaled_size_distribution",
    "hop_shares", "percolation_end", "default_mark", "read_stats", "read_runs", "read_run_stats",
    "read_final_sizes", "summary_of_runs", "plot_study", "plot_run", "fit_text", "local_slopes_text", "main",
    "capture_zone_distribution", "gyration_vs_size", "read_mark_islands", "colours",
]

read_stats = _study.read_stats
read_runs = _study.read_runs
read_run_stats = _study.read_run_stats
read_final_sizes = _study.read_final_sizes

# Each public function is documented, and found by help(), as dravik.plot's own.
for _name in __all__:
    _value = globals()[_name]
    if getattr(_value, "__module__", "").startswith(__name__ + "."):
        _value.__module__ = __name__
del _name, _value
