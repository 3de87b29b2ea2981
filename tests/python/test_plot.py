"""Figures from a small study and from one run's series: the files are there and
are pictures of the expected size, the axes show all the data, legends name what varies."""

import json
import math
import os
import pydoc
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas
import pytest
from matplotlib import image as mpimg
from matplotlib.figure import Figure

import dravik
import dravik.plot
from study_maker import continuous_point, series, sizes_table, stepped_point, write_csv, write_study

FIGURE_PIXELS = (900, 1200)
STUDY_FIGURES = ["islands_vs_coverage.png", "island_size_vs_coverage.png", "gyration_vs_coverage.png",
                 "size_distribution.png", "hop_classes.png"]


# The fits' tables the command writes beside the figures of a study with marks.
FIT_FILES = ["density_scaling.png", "arrhenius.png", "scaling.csv", "arrhenius.csv"]
# And the size distributions' collapse, of a study of several points with marks.
COLLAPSE_FILES = ["size_collapse.csv"]


def printed(stdout):
    """The command's output: the paths it wrote, then the lines of its fits."""
    lines = stdout.splitlines()
    paths = [line for line in lines if line.endswith((".png", ".csv"))]
    return paths, lines[len(paths):]


def assert_figures(paths, directory, names):
    assert sorted(os.path.basename(p) for p in paths) == sorted(names)
    assert sorted(os.listdir(directory)) == sorted(names)
    for name in names:
        if name.endswith(".csv"):
            continue
        picture = mpimg.imread(os.path.join(directory, name))
        # Talk-sized at least, grown by the legends that stand beside the data.
        assert picture.shape[0] >= FIGURE_PIXELS[0] and picture.shape[1] >= FIGURE_PIXELS[1], name
        # Something was drawn: not one flat colour.
        assert picture.min() < picture.max(), name


def test_command_line_draws_every_figure_of_a_study(small_study, tmp_path):
    out = tmp_path / "figures"
    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(small_study), "-o", str(out)],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    paths = done.stdout.split()
    assert_figures(paths, out, STUDY_FIGURES)
    # The figures at a coverage mark cannot be drawn without marks, and say so.
    assert done.stderr.splitlines() == [
        f"dravik: plot: skipped {name}: the study has no coverage marks (sweep with --stats-at-coverage)"
        for name in ("density_scaling.png", "arrhenius.png")]


def test_default_output_is_beside_the_study(small_study):
    paths = dravik.plot.plot_study(str(small_study))
    assert_figures(paths, small_study / "plots", STUDY_FIGURES)


@pytest.mark.parametrize("given", ["stats.csv", "."])
def test_a_run_series_gets_the_figures_that_apply(tmp_path, given, capsys):
    simulation = dravik.Simulation(seed=77, deposit_chance=500)
    simulation.run(300, stats_every=20).to_csv(tmp_path / "stats.csv", index=False)
    assert dravik.plot.main([str(tmp_path / given), "-o", str(tmp_path / "out")]) == 0
    assert_figures(capsys.readouterr().out.split(), tmp_path / "out",
                   ["islands_vs_coverage.png", "island_size_vs_coverage.png", "gyration_vs_coverage.png",
                    "hop_classes.png"])


@pytest.mark.parametrize("draw", [dravik.plot.islands_vs_coverage, dravik.plot.island_size_vs_coverage,
                                  dravik.plot.gyration_vs_coverage])
def test_functions_draw_a_line_and_band_per_point(small_study, draw):
    summary = dravik.read_study(small_study)
    ax = Figure().subplots()
    assert draw(summary, ax) is ax
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    # Only the temperature differs between the two points.
    assert labels == ["T = 60 K", "T = 90 K"]
    assert len(ax.lines) == 2 and len(ax.collections) == 2
    assert "coverage" in ax.get_xlabel() and "(" in ax.get_ylabel()


def test_scaled_size_distribution_is_normalised(small_study):
    sizes = dravik.plot.read_final_sizes(small_study)
    for point, x, y in dravik.plot.scaled_size_distribution(sizes):
        assert len(x) > 0 and (x > 0).all() and (y >= 0).all()
        # Sum over s of N_s s equals the coverage in islands, so in scaled form the
        # binned curve integrates to about one (monomers and binning aside).
        assert 0.3 < (y * (x[1] - x[0] if len(x) > 1 else 1)).sum() < 3
    ax = Figure().subplots()
    assert dravik.plot.size_distribution(sizes, ax) is ax
    assert len(ax.lines) == 2


def test_hop_shares_add_up_to_one_per_interval(small_study):
    run_stats = dravik.plot.read_run_stats(small_study)
    ticks, shares = dravik.plot.hop_shares(run_stats[run_stats["point"] == 0])
    assert list(ticks) == list(range(40, 401, 40))
    assert shares.shape == (9, 10)
    assert shares.sum(axis=0) == pytest.approx(1.0)
    with pytest.raises(ValueError, match="one point at a time"):
        dravik.plot.hop_shares(run_stats)


@pytest.mark.parametrize(
    "arguments, status, message",
    [
        (["/nonexistent/study"], 1, "dravik: plot: .*no such file or directory.*/nonexistent/study"),
        ([], 2, "dravik: plot: .*required: DIR"),
        (["--bogus", "x"], 2, "dravik: plot: unrecognized arguments"),
        (["study", "--fit-range", "3:1"], 2, "--fit-range: '3:1': A must lie below B"),
        (["study", "--fit-range", "3"], 2, "--fit-range: '3' is not a range A:B"),
        (["study", "--theory", "0"], 2, "--theory: '0' is not a critical nucleus"),
        (["study", "--bins", "wide"], 2, "--bins: 'wide' is neither 'whole' nor a bin width"),
        (["study", "--size", "7"], 2, "--size: '7' is not a lattice side"),
    ],
)
def test_command_line_errors_are_one_line(arguments, status, message, capsys):
    try:
        returned = dravik.plot.main(arguments)
    except SystemExit as exit:
        returned = exit.code
    assert returned == status
    error = capsys.readouterr().err
    assert error.count("\n") == 1
    assert re.search(message, error)


def test_a_directory_that_is_no_study_is_named(tmp_path, capsys):
    assert dravik.plot.main([str(tmp_path)]) == 1
    assert f"{tmp_path}" in capsys.readouterr().err


def decades(limits):
    low, high = sorted(limits)
    return math.log10(high / low)


def plotted_points(ax):
    """Every finite data point drawn: line vertices and the vertices of bands and error bars."""
    points = [line.get_xydata() for line in ax.lines]
    for collection in ax.collections:
        points.extend(path.vertices for path in collection.get_paths())
    points = np.concatenate([np.asarray(p, float).reshape(-1, 2) for p in points]) if points else np.zeros((0, 2))
    return points[np.isfinite(points).all(axis=1)]


def assert_all_shown(ax):
    """No data outside the axis limits, and no log axis spanning more than 30 decades."""
    points = plotted_points(ax)
    assert len(points) > 0
    for axis, limits, scale in ((0, ax.get_xlim(), ax.get_xscale()), (1, ax.get_ylim(), ax.get_yscale())):
        low, high = sorted(limits)
        shown = points[:, axis]
        if scale == "log":
            assert decades(limits) <= 30, limits
            shown = shown[shown > 0]
        assert low <= shown.min() and shown.max() <= high, (axis, limits, shown.min(), shown.max())


def marked_study(directory, temperatures=(60.0, 90.0), scale=1.0, seeds=(1, 2, 3)):
    """Points at these temperatures, runs with coverage marks and size files,
    island counts at the marks differing by seed and falling with temperature."""
    points = [stepped_point(temperature=t) for t in temperatures]
    runs = []
    for index, temperature in enumerate(temperatures):
        for seed in seeds:
            at_mark = {mark: {"islands": scale * (20.0 + seed) * 60.0 / temperature} for mark in MARKS}
            sizes = sizes_table([(int(mark * 22500), mark, {1: 2, 2: 3 + seed, 3 + index: 4, 7: seed})
                                 for mark in MARKS])
            runs.append({"point": index, "seed": seed, "series": series(seed, marks=MARKS, at_mark=at_mark,
                                                                         rate=scale),
                         "sizes": sizes})
    return write_study(directory, points, runs)


MARKS = (0.002, 0.005)


def draw_summary(draw):
    return lambda study, ax: draw(dravik.read_study(study), ax)


@pytest.mark.parametrize("draw", [
    draw_summary(dravik.plot.islands_vs_coverage),
    draw_summary(dravik.plot.island_size_vs_coverage),
    draw_summary(dravik.plot.gyration_vs_coverage),
    lambda study, ax: dravik.plot.size_distribution(dravik.sizes_summary(study), ax, coverage=0.005),
    lambda study, ax: dravik.plot.density_scaling(study, ax, coverage=0.005),
    lambda study, ax: dravik.plot.arrhenius_plot(study, ax, coverage=0.002),
    lambda study, ax: dravik.plot.hop_classes(dravik.read_runs(study).query("point == 1"), ax),
], ids=["islands", "island_size", "gyration", "size_distribution", "density_scaling", "arrhenius", "hop_classes"])
def test_figures_show_all_their_data_and_overlays_too(tmp_path, draw):
    ax = Figure().subplots()
    assert draw(marked_study(tmp_path / "a"), ax) is ax
    assert_all_shown(ax)
    # A second study with larger values and other temperatures drawn over the first.
    draw(marked_study(tmp_path / "b", temperatures=(40.0, 120.0, 200.0), scale=7.0), ax)
    assert_all_shown(ax)
    assert all(text for text in ax.get_legend_handles_labels()[1])


@pytest.mark.parametrize("temperatures", [(60.0, 90.0), (50.0, 60.0, 70.0, 80.0)])
def test_hop_class_panels_each_span_their_own_shares(tmp_path, temperatures):
    # Four points leave two of six panels empty, which once dragged a shared axis down to 1e-315.
    runs = [{"point": p, "seed": s, "series": series(s, rate=1.0 + p)} for p in range(len(temperatures))
            for s in (1, 2)]
    study = write_study(tmp_path / "study", [stepped_point(temperature=t) for t in temperatures], runs)
    table = dravik.read_runs(study)
    figure = dravik.plot.hop_class_panels(table)
    # The panels; the shared legend stands in an axes of its own, its axis off.
    shown = [ax for ax in figure.axes if ax.get_visible() and ax.axison]
    assert len(shown) == len(temperatures)
    for point, ax in enumerate(shown):
        assert_all_shown(ax)
        _, shares = dravik.plot.hop_shares(table[table["point"] == point])
        low, high = ax.get_ylim()
        assert shares[shares > 0].min() / 3 < low and high < 3 * shares.max()
        assert ax.get_title() == f"T = {temperatures[point]:g} K"


@pytest.mark.parametrize("draw", [dravik.plot.island_size_vs_coverage, dravik.plot.gyration_vs_coverage])
def test_growth_curves_end_at_percolation(tmp_path, draw):
    # From tick 100 on the largest island holds 80 % of 500 atoms or more.
    table = series(1, ticks=200, every=20, rate=5.0, percolate_at=100)
    ax = draw(table, Figure().subplots())
    (line,) = ax.lines
    assert list(line.get_xdata()) == list(table["coverage"][table["tick"] < 100])
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    assert any("percolation" in text.get_text() for text in ax.texts)
    assert dravik.plot.percolation_end(table["largest_island"], table["atoms"]) == 4


@pytest.mark.parametrize("points, labels", [
    ([stepped_point(temperature=60.0), stepped_point(temperature=90.0)], ["T = 60 K", "T = 90 K"]),
    ([stepped_point(hop_energy_3=0.3), stepped_point(hop_energy_3=0.25)], ["E3 = 0.3 eV", "E3 = 0.25 eV"]),
    ([stepped_point(60.0, 100), stepped_point(90.0, 100), stepped_point(90.0, 400)],
     ["T = 60 K, deposit chance 100", "T = 90 K, deposit chance 100", "T = 90 K, deposit chance 400"]),
    # A continuous point is named by its D/F, the lone atom's rate per direction over the flux.
    ([continuous_point(flux=0.1), continuous_point(flux=1.0)],
     [f"D/F = {1e13 * math.exp(-0.5 * 1.60217733e-19 / (1.380658e-23 * 300.0)) / flux:.3g}" for flux in (0.1, 1.0)]),
    ([stepped_point()], ["mean of 2 runs"]),
])
def test_legends_name_only_what_varies(tmp_path, points, labels):
    runs = [{"point": p, "seed": s, "series": series(s)} for p in range(len(points)) for s in (1, 2)]
    study = write_study(tmp_path / "study", points, runs)
    ax = dravik.plot.islands_vs_coverage(dravik.read_study(study), Figure().subplots())
    assert [text.get_text() for text in ax.get_legend().get_texts()] == labels


@pytest.mark.parametrize("table, label", [
    (lambda study: dravik.plot.read_stats(study / "runs" / "p000-s0001" / "stats.csv"), "run"),
    (lambda study: dravik.read_runs(study), "seed 1"),
])
def test_a_single_run_is_labelled(tmp_path, table, label):
    study = write_study(tmp_path / "study", [stepped_point()], [{"point": 0, "seed": 1, "series": series(1)}])
    ax = dravik.plot.island_size_vs_coverage(table(study), Figure().subplots())
    assert [text.get_text() for text in ax.get_legend().get_texts()] == [label]


def test_fit_figures_state_the_fit(tmp_path):
    study = marked_study(tmp_path / "study", temperatures=(50.0, 60.0, 80.0))
    fit = dravik.scaling(study, "temperature", 0.005, quantity="density")
    ax = dravik.plot.density_scaling(fit, Figure().subplots())
    texts = [text.get_text() for text in ax.get_legend().get_texts()]
    assert any(f"a = {fit.exponent:.3f} ± {fit.exponent_error:.3f}" in text for text in texts)
    assert ax.get_xscale() == ax.get_yscale() == "log"
    energy = dravik.arrhenius(study, 0.005)
    ax = dravik.plot.arrhenius_plot(study, Figure().subplots(), coverage=0.005, quantity="islands")
    assert any(f"E = {energy.energy_ev:.4g} ± {energy.energy_error_ev:.2g} eV" in text.get_text()
               for text in ax.get_legend().get_texts())


@pytest.mark.parametrize("chi2, scatter", [(0.5, None), (float("nan"), None), (16.0, "(± 0.040 with the scatter)")])
def test_a_fit_line_widens_its_error_when_the_points_scatter_beyond_theirs(chi2, scatter):
    fit = dravik.ScalingFit(table=pandas.DataFrame({"x": [1.0, 10.0, 100.0]}), parameter="flux", x_name="D/F",
                            quantity="density", coverage=0.1, exponent=-0.3, exponent_error=0.01, prefactor=1.0,
                            log_prefactor_error=0.1, chi2_per_dof=chi2)
    line = dravik.plot.fit_text(fit)
    assert line.startswith("island density at θ = 0.1 ∝ (D/F)^a: a = -0.300 ± 0.010")
    assert line.endswith("3 points")
    assert (scatter in line) if scatter else ("scatter" not in line)


def test_size_distribution_by_mark_has_error_bars_per_point(tmp_path):
    summary = dravik.sizes_summary(marked_study(tmp_path / "study"))
    ax = dravik.plot.size_distribution(summary, Figure().subplots(), coverage=0.002)
    assert [text.get_text() for text in ax.get_legend().get_texts()] == ["T = 60 K", "T = 90 K"]
    assert len(ax.containers) == 2 and all(container.has_yerr for container in ax.containers)
    assert "0.002" in ax.get_title()
    with pytest.raises(ValueError, match="no coverage mark 0.3"):
        dravik.plot.size_distribution(summary, Figure().subplots(), coverage=0.3)


def test_command_line_draws_the_figures_of_marks(tmp_path):
    # Islands enough (100 or more a lattice) that no fit warns of a lattice of few island spacings.
    study = marked_study(tmp_path / "study", scale=10.0)
    out = tmp_path / "figures"
    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(study), "--coverage", "0.002", "-o", str(out)],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    paths, fits = printed(done.stdout)
    assert_figures(paths, out, STUDY_FIGURES + FIT_FILES + COLLAPSE_FILES)
    assert done.stderr == ""
    # Each fit in one line, as its table records it, then its local slopes; the collapse last.
    assert len(fits) == 5 and fits[0].startswith("island density at θ = 0.002 ∝ (temperature)^a: a = ")
    assert fits[1].startswith("local slopes (rising temperature) ")
    assert "∝ exp(E/kT): E = " in fits[2] and fits[3].startswith("local energies")
    assert fits[4].startswith("size distributions at θ = 0.002 collapse with χ²/dof ")
    # Its bins, as dravik.size_collapse measures them, with the sums the line gives.
    collapse = dravik.size_collapse(dravik.sizes_summary(study), 0.002)
    written = pandas.read_csv(out / "size_collapse.csv")
    assert written["chi2"].to_numpy() == pytest.approx(collapse["chi2"].to_numpy(), rel=1e-15, nan_ok=True)
    assert (written["total_chi2_per_dof"] == collapse.attrs["chi2_per_dof"]).all()
    assert f"χ²/dof {collapse.attrs['chi2_per_dof']:.3g} " in fits[4]
    scaling = pandas.read_csv(out / "scaling.csv")
    fit = dravik.scaling(study, "temperature", 0.002, "density")
    assert scaling["exponent"].iloc[0] == pytest.approx(fit.exponent, rel=1e-15)
    assert f"a = {fit.exponent:.3f} ± {fit.exponent_error:.3f}" in fits[0]
    assert scaling["fitted"].to_numpy() == pytest.approx(fit.predict(fit.table["x"]), rel=1e-12)


@pytest.mark.parametrize("coverage", ["0", "abc", "1.5"])
def test_command_line_refuses_a_bad_coverage(coverage, capsys):
    with pytest.raises(SystemExit) as exit:
        dravik.plot.main(["somewhere", "--coverage", coverage])
    assert exit.value.code == 2
    assert f"--coverage: '{coverage}'" in capsys.readouterr().err


def test_help_lists_every_public_function():
    text = pydoc.render_doc(dravik.plot, renderer=pydoc.plaintext)
    public = [name for name, value in vars(dravik.plot).items()
              if callable(value) and not name.startswith("_") and getattr(value, "__module__", "") == "dravik.plot"]
    assert set(public) <= set(dravik.plot.__all__)
    for name in dravik.plot.__all__:
        function = getattr(dravik.plot, name)
        assert name in dravik.plot.__doc__ and name in text
        assert function.__doc__, name
    for name in ["islands_vs_coverage", "island_size_vs_coverage", "gyration_vs_coverage", "size_distribution",
                 "hop_classes", "density_scaling", "arrhenius_plot"]:
        assert "Parameters" in getattr(dravik.plot, name).__doc__ and "Returns" in getattr(dravik.plot, name).__doc__


def final_study(directory, continuous_lattice):
    """A stepped point and a continuous 8 x 8 periodic one, one run each, whose
    final lattices hold two dimers; the continuous point's lies across the edge."""
    points = [stepped_point(), continuous_point(size=8)]
    study = write_study(directory, points, [{"point": p, "seed": 1, "series": series(1)} for p in (0, 1)])
    stepped = np.zeros((150, 150), np.uint8)
    stepped[10, 10:12] = stepped[40, 40:42] = 1
    dravik.write_snapshot(study / "runs" / "p000-s0001" / "snapshot.dat", stepped)
    dravik.write_snapshot(study / "runs" / "p001-s0001" / "snapshot.dat", continuous_lattice)
    return study


def test_final_sizes_are_taken_on_each_points_own_lattice(tmp_path):
    lattice = np.zeros((8, 8), np.uint8)
    lattice[3, 0] = lattice[3, 7] = lattice[5, 3:5] = 1
    sizes = dravik.plot.read_final_sizes(final_study(tmp_path / "study", lattice))
    # Periodic: the dimer across the edge is one island, not two monomers.
    assert sizes[["point", "lattice_size", "boundary", "size", "count"]].to_dict("records") == [
        {"point": 0, "lattice_size": 150, "boundary": "absorbing", "size": 2, "count": 2},
        {"point": 1, "lattice_size": 8, "boundary": "periodic", "size": 2, "count": 2}]
    assert list(sizes["coverage"]) == [4 / 150**2, 4 / 64]
    # Two dimers: N_2 = 2 / L², S = 2, θ = 4 / L², so N_2 S² / θ = 2 on either lattice.
    for point, x, y in dravik.plot.scaled_size_distribution(sizes):
        assert list(x) == [1.0] and list(y) == pytest.approx([2.0], rel=1e-12), point
    ax = dravik.plot.size_distribution(sizes, Figure().subplots())
    assert np.concatenate([line.get_ydata() for line in ax.lines]) == pytest.approx([2.0, 2.0], rel=1e-12)
    assert [text.get_text() for text in ax.get_legend().get_texts()] == [
        "stepped kinetics, T = 60 K, E0 = 0.04 eV, deposit chance 93, absorbing boundary, L = 150",
        "continuous kinetics, T = 300 K, E0 = 0.5 eV, periodic boundary, L = 8, hexagonal lattice, F = 1 ML/s, "
        "ν = 1e+13 /s, window model, lost landing"]


def test_a_final_snapshot_of_another_size_than_its_point_is_named(tmp_path):
    study = final_study(tmp_path / "study", np.zeros((150, 150), np.uint8))
    with pytest.raises(ValueError, match=r"snapshot '.*p001-s0001/snapshot.dat' is 150 x 150, but its point's "
                                         r"lattice is 8 x 8"):
        dravik.plot.read_final_sizes(study)


# A sweep's summary with its tallies, hop shares and coverage marks: per point
# rows of ticks, then one row per mark with no tick, `runs` counting the runs
# that reached it. Per row: tick, runs, coverage, islands, mean island size,
# radius of gyration, hop shares of classes 0 and 1 (None: some run had no hop
# yet), coverage mark.
NEW_SUMMARY_ROWS = {
    60.0: [(20, 3, 0.0010, 10.0, 2.1, 0.7, None, None, None),
           (40, 3, 0.0020, 14.0, 2.9, 0.9, 0.95, 0.05, None),
           (60, 3, 0.0030, 16.0, 3.8, 1.1, 0.93, 0.07, None),
           (None, 3, 0.0021, 15.0, 3.0, 0.95, 0.94, 0.06, 0.002),
           (None, 2, 0.0052, 19.0, 6.0, 1.4, 0.92, 0.08, 0.005)],
    90.0: [(20, 3, 0.0011, 6.0, 3.0, 0.8, 0.99, 0.01, None),
           (40, 3, 0.0022, 8.0, 4.5, 1.0, 0.98, 0.02, None),
           (60, 3, 0.0033, 9.0, 6.0, 1.2, 0.97, 0.03, None),
           (None, 3, 0.0020, 8.0, 4.4, 1.0, 0.98, 0.02, 0.002)],
}


def write_new_summary(directory):
    from dravik import _study

    columns = (_study.model_columns("stepped") + ["point"] + _study.SUMMARY_COLUMNS + _study.SUMMARY_TALLY_COLUMNS
               + _study.HOP_SHARE_COLUMNS + [_study.MARK_COLUMN])
    records = []
    for point, (temperature, rows) in enumerate(NEW_SUMMARY_ROWS.items()):
        for tick, runs, coverage, islands, size, gyration, share0, share1, mark in rows:
            atoms = coverage * 22500
            record = dict.fromkeys(columns, 0.0)
            record.update(_study.point_values(stepped_point(temperature=temperature)))
            record.update(point=point, tick=tick, runs=runs, atoms_mean=atoms, coverage_mean=coverage, monomers_mean=2.0,
                          islands_mean=islands, mean_island_size_mean=size, largest_island_mean=2 * size,
                          mean_gyration_radius_mean=gyration, islands_sem=0.5, mean_island_size_sem=0.1,
                          mean_gyration_radius_sem=0.05, deposits_mean=atoms, steps_mean=60.0 * (tick or 0),
                          coverage_mark=mark)
            for k in range(9):
                share = {0: share0, 1: share1}.get(k, 0.0)
                record[f"hop_share_{k}_mean"] = None if share0 is None else share
                record[f"hop_share_{k}_sem"] = None if share0 is None else 0.0
            records.append(record)
    write_csv(directory / "summary.csv", pandas.DataFrame(records, columns=columns))


def test_a_summary_with_marks_reads_with_its_mark_rows_apart(tmp_path):
    write_new_summary(tmp_path)
    summary = dravik.read_study(tmp_path)
    marks = summary[summary["coverage_mark"].notna()]
    assert summary["tick"].isna().to_list() == [mark is not None for rows in NEW_SUMMARY_ROWS.values()
                                                for *_, mark in rows]
    assert marks["runs"].to_list() == [3, 2, 3]
    assert summary["hop_share_0_mean"].isna().sum() == 1
    # The highest mark every point reached.
    assert dravik.plot.default_mark(summary) == 0.002


def test_a_row_without_tick_or_mark_is_refused(tmp_path):
    write_new_summary(tmp_path)
    lines = (tmp_path / "summary.csv").read_text().splitlines()
    lines[4] = lines[4][:lines[4].rindex(",")] + ","
    (tmp_path / "summary.csv").write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match=r"summary.csv': line 5 has neither a tick nor a coverage_mark"):
        dravik.read_study(tmp_path)


@pytest.mark.parametrize("marks", [True, False], ids=["by_mark", "by_tick"])
@pytest.mark.parametrize("draw, column, per_site", [
    (dravik.plot.islands_vs_coverage, "islands_mean", True),
    (dravik.plot.island_size_vs_coverage, "mean_island_size_mean", False),
    (dravik.plot.gyration_vs_coverage, "mean_gyration_radius_mean", False),
], ids=["islands", "island_size", "gyration"])
def test_summary_figures_compare_points_at_their_marks(tmp_path, draw, column, per_site, marks):
    """A summary with marks is drawn through its rows by mark, where the points
    are at equal coverage; one without, through its rows by tick."""
    write_new_summary(tmp_path)
    summary = dravik.read_study(tmp_path)
    if not marks:
        summary = summary[summary["coverage_mark"].isna()]
    ax = draw(summary, Figure().subplots())
    assert_all_shown(ax)
    assert len(ax.lines) == 2
    for line, rows in zip(ax.lines, NEW_SUMMARY_ROWS.values()):
        drawn = [row for row in rows if (row[-1] is not None) == marks]
        assert list(line.get_xdata()) == [row[2] for row in drawn]
        expected = [row[3] / 22500 if per_site else row[4 if column == "mean_island_size_mean" else 5]
                    for row in drawn]
        assert line.get_ydata() == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("marks", [True, False], ids=["by_mark", "by_tick"])
@pytest.mark.parametrize("temperature", [60.0, 90.0])
def test_hop_classes_of_a_summary_point_draw_its_shares(tmp_path, temperature, marks):
    """A summary point's mean shares, against coverage at its marks where it
    has them, else against its ticks; a row where some run had not hopped is a gap."""
    write_new_summary(tmp_path)
    summary = dravik.read_study(tmp_path)
    if not marks:
        summary = summary[summary["coverage_mark"].isna()]
    ax = dravik.plot.hop_classes(summary[summary["temperature"] == temperature], Figure().subplots())
    assert_all_shown(ax)
    rows = [row for row in NEW_SUMMARY_ROWS[temperature] if (row[-1] is not None) == marks]
    assert [text.get_text() for text in ax.get_legend().get_texts()] == ["class 0", "class 1"]
    assert ax.get_xlabel() == (dravik.plot.COVERAGE_LABEL if marks else dravik.plot.TICK_LABEL)
    for line, index in zip(ax.lines, (6, 7)):
        assert list(line.get_xdata()) == [row[-1] if marks else row[0] for row in rows]
        drawn = line.get_ydata()
        assert [None if math.isnan(value) else value for value in drawn] == [row[index] for row in rows]
    with pytest.raises(ValueError, match="one point at a time"):
        dravik.plot.hop_classes(summary, Figure().subplots())
    with pytest.raises(ValueError, match="no hop_share_0_mean"):
        dravik.plot.hop_classes(summary.drop(columns=["hop_share_0_mean"]), Figure().subplots())


def test_hop_panels_of_runs_that_end_apart_use_the_ticks_they_share(tmp_path):
    """Runs whose rows by tick fall at ticks of their own (marks alone, stops)
    give no interval of shares rather than differences between runs."""
    runs = pandas.concat([series(1, ticks=100, every=50).assign(run="a", point=0, seed=1),
                          series(2, ticks=100, every=50).assign(run="b", point=0, seed=2)], ignore_index=True)
    runs.loc[(runs["run"] == "b") & (runs["tick"] == 50), "tick"] = 60
    ends, shares = dravik.plot.hop_shares(runs)
    assert list(ends) == [100]
    assert shares.sum(axis=0) == pytest.approx([1.0])
    assert ((shares >= 0) & (shares <= 1)).all()


def test_a_study_is_drawn_from_the_sweeps_own_summaries(tmp_path):
    # Islands enough that no fit warns of a lattice of few island spacings.
    study = marked_study(tmp_path / "study", scale=10.0)
    sizes = dravik.sizes_summary(study)
    # Without the runs' sizes.csv the size distribution can come from the sweep's file alone.
    for folder in (study / "runs").iterdir():
        (folder / "sizes.csv").unlink()
    write_csv(study / "sizes_summary.csv", sizes)
    write_new_summary(study)
    out = tmp_path / "figures"
    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(study), "-o", str(out)],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert_figures(printed(done.stdout)[0], out, STUDY_FIGURES + FIT_FILES + COLLAPSE_FILES)
    # Without the file the runs' sizes are summarised, and here there are none.
    (study / "sizes_summary.csv").unlink()
    paths = dravik.plot.plot_study(study, tmp_path / "again")
    assert "size_distribution.png" not in [os.path.basename(path) for path in paths]


def test_every_figure_of_a_real_sweep_with_marks_shows_all_its_data(executable, tmp_path):
    """A small study by `dravik sweep` itself, compared at coverage marks:
    each figure holds every point it draws, on log ranges a reader can use."""
    from conftest import run_dravik

    study = tmp_path / "study"
    run_dravik(executable, "sweep", "--out", study, "--deposit-chance", "300,1200", "--seeds", "1-3",
               "--stats-at-coverage", "0.002:0.012:0.002", "--until-coverage", 0.012, "--sizes", "--jobs", 2)
    summary = dravik.read_study(study)
    drawn = []
    for draw in (dravik.plot.islands_vs_coverage, dravik.plot.island_size_vs_coverage,
                 dravik.plot.gyration_vs_coverage):
        drawn.append(draw(summary, Figure().subplots()))
        assert len(drawn[-1].lines) == 2
    drawn.append(dravik.plot.size_distribution(dravik.read_sizes_summary(study), Figure().subplots(), 0.01))
    drawn.append(dravik.plot.density_scaling(study, Figure().subplots(), coverage=0.01))
    drawn += [ax for ax in dravik.plot.hop_class_panels(summary).axes if ax.get_visible() and ax.axison]
    for ax in drawn:
        assert_all_shown(ax)
    # Through the marks: x is each point's mean coverage at 0.002 ... 0.012.
    assert drawn[0].lines[0].get_xdata() == pytest.approx([0.002, 0.004, 0.006, 0.008, 0.01, 0.012], abs=1e-4)


def continuous_run_folder(directory, size=64):
    """A study of one continuous point of `size` x `size` sites, one run with a clock."""
    points = [continuous_point(size=size)]
    table = series(1, ticks=100, every=20).assign(time=lambda t: t["tick"] * 0.01, lost=0)
    # The series' coverage is per site of its own lattice.
    table["coverage"] = (table["atoms"] / size**2).round(6)
    study = write_study(directory, points, [{"point": 0, "seed": 1, "series": table}])
    return study, study / "runs" / "p000-s0001", table


def test_one_run_is_drawn_on_its_own_lattice_and_clock(tmp_path, monkeypatch):
    """Islands per site of the run's 64 x 64 lattice, not of the window's
    150 x 150; hops against the simulated time of the continuous kinetics."""
    _, folder, table = continuous_run_folder(tmp_path / "study")
    figures = {}
    monkeypatch.setattr(dravik.plot._files, "_save",
                        lambda figure, path: figures.setdefault(os.path.basename(path), figure) and path)
    assert dravik.plot.main([str(folder), "-o", str(tmp_path / "out")]) == 0
    (islands,) = figures["islands_vs_coverage.png"].axes[0].lines
    assert islands.get_ydata() == pytest.approx(table["islands"].to_numpy() / 64**2, rel=1e-12)
    hops = figures["hop_classes.png"].axes[0]
    assert hops.get_xlabel() == dravik.plot.TIME_LABEL
    assert hops.lines[0].get_xdata()[-1] == pytest.approx(1.0)


@pytest.mark.parametrize("where, expected", [
    ("study", (64, "study.json")),
    ("checkpoint", (24, "checkpoint")),
    ("stepped", (150, "stepped kinetics")),
    ("bare", (64, "atoms and coverage")),
    ("given", (96, "given")),
])
def test_a_runs_lattice_is_read_from_the_run(tmp_path, where, expected):
    study, folder, table = continuous_run_folder(tmp_path / "study")
    path = folder / "stats.csv"
    size = 96 if where == "given" else None
    if where in ("checkpoint", "stepped", "bare"):
        path = tmp_path / "alone" / "stats.csv"
        path.parent.mkdir()
        if where == "stepped":
            table = table.drop(columns=["time", "lost"])
        write_csv(path, table)
        if where == "checkpoint":
            dravik.Simulation(seed=1, kinetics="continuous", size=24).save_checkpoint(path.parent / "checkpoint.dck")
    assert dravik._study.run_lattice(path, size=size) == expected


def test_a_continuous_series_that_cannot_tell_its_size_is_refused(tmp_path, capsys):
    # Two atoms at coverage 0.000002 or so fit many lattices: the size must be given.
    table = series(1, ticks=20, every=10, rate=0.05).assign(time=0.5, lost=0)
    table["coverage"] = (table["atoms"] / 512**2).round(6)
    write_csv(tmp_path / "stats.csv", table)
    assert dravik.plot.main([str(tmp_path / "stats.csv"), "-o", str(tmp_path / "out")]) == 1
    error = capsys.readouterr().err
    assert "does not record its lattice's size" in error and "give --size N" in error
    assert dravik.plot.main([str(tmp_path / "stats.csv"), "--size", "512", "-o", str(tmp_path / "out")]) == 0
    with pytest.raises(ValueError, match="give the table a lattice_size column"):
        dravik.plot.islands_vs_coverage(table, Figure().subplots())
    # The mean island size needs no size but for the percolation bound, which the rows give well enough.
    assert len(dravik.plot.island_size_vs_coverage(table, Figure().subplots()).lines) == 1


def scattered_fit(tmp_path, **options):
    """A density fit whose points scatter far beyond their errors."""
    study = marked_study(tmp_path / "study", temperatures=(50.0, 60.0, 80.0, 120.0))
    runs = dravik.read_runs(study)
    mark = runs["coverage_mark"] == 0.005
    # Bend the hottest point well off the line the others make.
    runs.loc[mark & (runs["temperature"] == 120.0), "islands"] *= 3
    return dravik.scaling(runs, "temperature", 0.005, quantity="density", **options)


def test_a_fit_figure_gives_the_consoles_error(tmp_path):
    fit = scattered_fit(tmp_path)
    assert fit.chi2_per_dof > 1
    ax = dravik.plot.density_scaling(fit, Figure().subplots())
    texts = [text.get_text() for text in ax.get_legend().get_texts()]
    # The widened error the console prints, in the figure too.
    widened = f"± {fit.scatter_error:.3f} with the scatter"
    assert widened in dravik.plot.fit_text(fit)
    # The legend breaks the line between its clauses, to stand narrow beside the data.
    assert any(text.replace("\n", " ") == "fit " + dravik.plot.fit_text(fit, subject=False) and widened in text
               for text in texts)


@pytest.mark.parametrize("theory, slope", [(1, -1 / 3), (2, -1 / 2), (3, -3 / 5)])
def test_the_theory_line_has_the_slope_of_its_critical_nucleus(tmp_path, theory, slope):
    fit = scattered_fit(tmp_path, x_max=100)
    ax = dravik.plot.density_scaling(fit, Figure().subplots(), theory=theory)
    line = ax.lines[-1]
    x, y = line.get_xdata(), line.get_ydata()
    assert np.diff(np.log(y)) / np.diff(np.log(x)) == pytest.approx(slope, rel=1e-9)
    # Through the fitted line's middle, over the fitted range only.
    middle = math.sqrt(50.0 * 80.0)
    assert np.interp(math.log(middle), np.log(x), np.log(y)) == pytest.approx(math.log(fit.predict(middle)),
                                                                              rel=1e-6)
    assert (x.min(), x.max()) == pytest.approx((50.0, 80.0))
    assert f"nucleation theory, i* = {theory}: slope −{theory}/{theory + 2}" in [
        t.get_text() for t in ax.get_legend().get_texts()]
    # The point left out of the fit is drawn hollow.
    assert any(c[0].get_markerfacecolor() == "none" for c in ax.containers)
    with pytest.raises(ValueError, match="theory must be a critical nucleus"):
        dravik.plot.density_scaling(fit, Figure().subplots(), theory=0)


def test_densities_against_dose_on_log_axes(tmp_path):
    write_new_summary(tmp_path)
    summary = dravik.read_study(tmp_path)
    ax = dravik.plot.islands_vs_coverage(summary, Figure().subplots(), log=True)
    assert ax.get_xscale() == ax.get_yscale() == "log"
    assert_all_shown(ax)
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    assert labels == ["T = 60 K: islands", "T = 90 K: islands", "T = 60 K: monomers", "T = 90 K: monomers"]
    # The monomers of each point in its islands' colour, per site of its lattice.
    assert ax.lines[0].get_color() == ax.lines[2].get_color() and ax.lines[2].get_linestyle() == "--"
    assert ax.lines[2].get_ydata() == pytest.approx([2.0 / 22500] * 2)


def test_size_distributions_of_a_flux_study_are_labelled_by_d_over_f_and_their_collapse_stated(tmp_path):
    points = [continuous_point(flux=f) for f in (0.1, 1.0)]
    runs = []
    for index in range(2):
        for seed in (1, 2, 3):
            sizes = sizes_table([(10, 0.005, {1: 2, 2: 3 + seed, 3 + index: 4, 7: seed})])
            runs.append({"point": index, "seed": seed, "series": series(seed, marks=(0.005,)).assign(time=1.0, lost=0),
                         "sizes": sizes})
    summary = dravik.sizes_summary(write_study(tmp_path / "study", points, runs))
    ax = dravik.plot.size_distribution(summary, Figure().subplots(), coverage=0.005)
    ratio = 1e13 * math.exp(-0.5 * 1.60217733e-19 / (1.380658e-23 * 300.0))
    assert [text.get_text() for text in ax.get_legend().get_texts()] == [f"D/F = {ratio / 0.1:.3g}",
                                                                        f"D/F = {ratio:.3g}"]
    collapse = dravik.size_collapse(summary, 0.005).attrs
    assert f"collapse: χ²/dof {collapse['chi2_per_dof']:.3g} between the points ({collapse['dof']} dof)" \
        in ax.get_title()


def test_command_line_fits_a_range_and_draws_the_theory(tmp_path):
    study = marked_study(tmp_path / "study", temperatures=(50.0, 60.0, 80.0, 120.0))
    out = tmp_path / "figures"
    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(study), "--coverage", "0.005", "-o", str(out),
                           "--fit-range", ":100", "--theory", "1", "--bins", "whole", "--log"],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    _, lines = printed(done.stdout)
    fit = dravik.scaling(study, "temperature", 0.005, "density", x_max=100)
    assert lines[0] == dravik.plot.fit_text(fit) and "3 of 4 points, temperature 50 ... 80" in lines[0]
    assert lines[1] == dravik.plot.local_slopes_text(fit)
    table = pandas.read_csv(out / "scaling.csv")
    assert table["in_fit"].to_list() == [True, True, True, False]
    assert table["local_slope"].to_numpy()[:3] == pytest.approx(fit.table["local_slope"].to_numpy()[:3], rel=1e-12)
    assert (table["x_max"] == 100).all() and table["exponent"].iloc[0] == pytest.approx(fit.exponent, rel=1e-15)


@pytest.mark.parametrize("kind", ["unfinished", "several"])
def test_the_fit_options_hold_for_an_unfinished_study_and_for_several(tmp_path, capsys, kind):
    # The range, the theory, the bins and the log axes reach the figures
    # whichever way the study is read, and an unfinished one is still said.
    temperatures = (50.0, 60.0, 80.0, 120.0)
    if kind == "unfinished":
        study = marked_study(tmp_path / "study", temperatures=temperatures)
        (study / "runs" / "p003-s0001" / "finished").unlink()
        sources, options = [study], ["--allow-incomplete"]
    else:
        sources = [marked_study(tmp_path / "first", temperatures=temperatures),
                   marked_study(tmp_path / "second", temperatures=temperatures, seeds=(4, 5))]
        options = []
    out = tmp_path / "figures"
    status = dravik.plot.main([*map(str, sources), "--coverage", "0.005", "-o", str(out), "--fit-range", ":100",
                               "--theory", "1", "--bins", "whole", "--log", *options])
    captured = capsys.readouterr()
    assert status == 0, captured.err
    source = sources[0] if kind == "unfinished" else sources
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", dravik.IncompleteStudyWarning)
        fit = dravik.scaling(source, "temperature", 0.005, "density", x_max=100, allow_incomplete=True)
    _, lines = printed(captured.out)
    assert lines[0] == dravik.plot.fit_text(fit) and "3 of 4 points, temperature 50 ... 80" in lines[0]
    assert lines[1] == dravik.plot.local_slopes_text(fit)
    table = pandas.read_csv(out / "scaling.csv")
    assert table["in_fit"].to_list() == [True, True, True, False] and (table["x_max"] == 100).all()
    if kind == "unfinished":
        assert captured.err.startswith(f"dravik: plot: study '{study}' is not finished: 1 of 12 runs")
        assert lines[0].endswith("; incomplete study: 11 of 12 runs finished")
        assert (table["runs_finished"] == 11).all() and (table["runs_listed"] == 12).all()
    else:
        assert table["runs"].to_list() == [5, 5, 5, 5] and "runs_finished" not in table.columns


def test_a_continuous_temperature_study_states_the_barrier_its_nucleus_implies(tmp_path):
    barrier, temperatures = 0.1, (200.0, 250.0, 300.0)
    points = [continuous_point(temperature=t, hop_energy_0=barrier) for t in temperatures]
    runs = []
    for index, temperature in enumerate(temperatures):
        islands = 1e4 * (1e13 * math.exp(-barrier * 1.60217733e-19 / (1.380658e-23 * temperature))) ** (-1 / 3)
        for seed in (1, 2, 3):
            at_mark = {0.005: {"islands": islands * (1 + 0.01 * (seed - 2))}}
            runs.append({"point": index, "seed": seed,
                         "series": series(seed, marks=(0.005,), at_mark=at_mark).assign(time=1.0, lost=0)})
    study = write_study(tmp_path / "study", points, runs)
    lines = []
    dravik.plot.plot_study(study, tmp_path / "out", report=lines.append, theory=1)
    arrhenius = next(line for line in lines if "exp(E/kT)" in line)
    fit = dravik.arrhenius(study, 0.005, "density")
    energy, error = fit.barrier(1)
    assert energy == pytest.approx(barrier, rel=1e-6)
    assert arrhenius.endswith(f"; i* = 1 implies E_d = {energy:.4g} ± {error:.2g} eV")


def test_a_bond_study_by_d_over_f_is_fitted_against_its_d_over_f(executable, tmp_path, capsys):
    """A sweep of the bond model by D/F: its points vary in D/F (and in the
    flux it came to), so the command fits the density against D/F as given,
    names the points by it and draws the hops by (f, g)."""
    from conftest import run_dravik

    run_dravik(executable, "sweep", "--out", tmp_path / "bond", "--kinetics", "continuous", "--size", 64,
               "--hop-model", "bond", "--diffusion-barrier", 0.1, "--landing", "nearest",
               "--diffusion-to-flux", "1e3,1e4,1e5", "--stats-at-coverage", "0.05,0.1", "--until-coverage", 0.1,
               "--seeds", "1-3", "--jobs", 2)
    assert dravik.plot.main([str(tmp_path / "bond"), "-o", str(tmp_path / "out"), "--coverage", "0.1"]) == 0
    out = capsys.readouterr().out
    assert (tmp_path / "out" / "density_scaling.png").is_file() and (tmp_path / "out" / "hop_classes.png").is_file()
    assert re.search(r"island density at θ = 0\.1 ∝ \(D/F\)\^a: a = -0\.\d+", out), out
    table = pandas.read_csv(tmp_path / "out" / "scaling.csv")
    assert sorted(table["x"]) == [1e3, 1e4, 1e5]
    # To three digits, as a D/F a flux makes is named.
    assert dravik.plot.point_labels(dravik.read_study(tmp_path / "bond")) == ["D/F = 1e+03", "D/F = 1e+04",
                                                                             "D/F = 1e+05"]


def drawn_figures(monkeypatch, study, out, *arguments):
    """The figures the command writes for `study`, as written (laid out, legends fitted), by name; a
    warning of matplotlib's (a layout collapsed to zero) fails the test."""
    figures = {}
    save = dravik.plot._files._save

    def keep(figure, path):
        figures[os.path.basename(path)] = figure
        return save(figure, path)

    monkeypatch.setattr(dravik.plot._files, "_save", keep)
    with warnings.catch_warnings():
        warnings.filterwarnings("error", module="matplotlib")
        assert dravik.plot.main([str(study), "-o", str(out), *arguments]) == 0
    return figures


def log_tick_labels(axis):
    low, high = sorted(axis.get_view_interval())
    return [tick.label1.get_text() for tick in axis.get_major_ticks()
            if low <= tick.get_loc() <= high and tick.label1.get_visible() and tick.label1.get_text()]


TWENTY_TEMPERATURES = tuple(40.0 + 5.0 * k for k in range(20))


@pytest.mark.parametrize("temperatures", [(60.0, 90.0), TWENTY_TEMPERATURES])
def test_every_figure_keeps_its_legends_off_the_data_its_colours_apart_and_its_log_axes_labelled(
        tmp_path, monkeypatch, temperatures):
    study = marked_study(tmp_path / "study", temperatures=temperatures, scale=10.0)
    figures = drawn_figures(monkeypatch, study, tmp_path / "out", "--coverage", "0.005")
    assert set(figures) == set(STUDY_FIGURES + ["density_scaling.png", "arrhenius.png"])
    for name, figure in figures.items():
        renderer = figure.canvas.get_renderer()
        frame = figure.bbox
        data = [ax for ax in figure.axes if ax.get_visible() and ax.axison]
        legends = [ax.get_legend() for ax in figure.axes if ax.get_legend() is not None]
        assert legends, name
        for legend in legends:
            box = legend.get_window_extent(renderer)
            # Whole within the figure, and over no axes' data area.
            assert frame.x0 <= box.x0 and box.x1 <= frame.x1 + 1 and frame.y0 <= box.y0 and box.y1 <= frame.y1 + 1, \
                name
            for ax in data:
                assert not box.overlaps(ax.get_window_extent(renderer)), (name, ax.get_title())
        for ax in data:
            for axis, scale in ((ax.xaxis, ax.get_xscale()), (ax.yaxis, ax.get_yscale())):
                if scale == "log":
                    assert len(log_tick_labels(axis)) >= 3, (name, ax.get_title(), log_tick_labels(axis))
    # One colour per point, none repeated, in the figures of one curve a point.
    for name in ("islands_vs_coverage.png", "island_size_vs_coverage.png", "size_distribution.png"):
        ax = figures[name].axes[0]
        curves = ax.lines if name != "size_distribution.png" else [c.lines[0] for c in ax.containers]
        assert len(curves) == len(temperatures), name
        assert len({tuple(line.get_color()) if not isinstance(line.get_color(), str) else line.get_color()
                    for line in curves}) == len(temperatures), name
    # The hop classes of every panel in one legend beside them, each class one colour in all of them.
    panels = figures["hop_classes.png"]
    assert sum(ax.get_legend() is not None for ax in panels.axes) == 1
    shown = [ax for ax in panels.axes if ax.get_visible() and ax.axison]
    assert len(shown) == len(temperatures)
    colour = {}
    for ax in shown:
        for line in ax.lines:
            assert colour.setdefault(line.get_label(), line.get_color()) == line.get_color()
    assert len(set(map(str, colour.values()))) == len(colour)


@pytest.mark.parametrize("low, high", [(2e-3, 3e-3), (1e-3, 4e-3), (2e-4, 5e-3), (1e-3, 1e-1), (1e-9, 1e-1),
                                       (4.1e-3, 4.4e-3)])
def test_a_log_axis_has_three_labelled_ticks_or_more_whatever_it_spans(low, high):
    ax = Figure().subplots()
    ax.plot([1, 2], [low, high])
    ax.set_yscale("log")
    dravik.plot._style._log_ticks(ax)
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    FigureCanvasAgg(ax.figure).draw()
    labels = log_tick_labels(ax.yaxis)
    assert len(labels) >= 3 and len(set(labels)) == len(labels), labels


@pytest.mark.parametrize("form, start", [("png", b"\x89PNG\r\n\x1a\n"), ("pdf", b"%PDF-"), ("svg", b"<?xml")])
def test_each_format_writes_files_of_its_type(tmp_path, capsys, form, start):
    study = marked_study(tmp_path / "study", scale=10.0)
    out = tmp_path / "out"
    assert dravik.plot.main([str(study), "-o", str(out), "--format", form]) == 0
    paths, _ = printed(capsys.readouterr().out.replace(f".{form}\n", ".png\n"))
    figures = [path[:-len(".png")] + f".{form}" for path in paths if path.endswith(".png")]
    assert sorted(os.path.basename(path) for path in figures) == sorted(
        name.replace(".png", f".{form}") for name in STUDY_FIGURES + ["density_scaling.png", "arrhenius.png"])
    for path in figures:
        with open(path, "rb") as file:
            head = file.read(512)
        assert head.startswith(start), path
        assert form != "svg" or b"<svg" in head, path
    # The same study drawn again is the same file, byte for byte.
    before = {path: open(path, "rb").read() for path in figures}
    assert dravik.plot.main([str(study), "-o", str(out), "--format", form]) == 0
    assert {path: open(path, "rb").read() for path in figures} == before
    with pytest.raises(ValueError, match="format must be one of png, pdf, svg, not 'gif'"):
        dravik.plot.plot_study(study, tmp_path / "gif", format="gif")


@pytest.mark.parametrize("fit_range, fitted", [("55:85", [60.0, 80.0]), ("55K:85K", [60.0, 80.0]),
                                               ("75:", [80.0, 120.0]), (":65K", [50.0, 60.0])])
def test_the_fit_range_reaches_the_arrhenius_fit(tmp_path, capsys, fit_range, fitted):
    study = marked_study(tmp_path / "study", temperatures=(50.0, 60.0, 80.0, 120.0), scale=10.0)
    out = tmp_path / "out"
    assert dravik.plot.main([str(study), "-o", str(out), "--coverage", "0.005", f"--fit-range={fit_range}"]) == 0
    for table in ("scaling.csv", "arrhenius.csv"):
        written = pandas.read_csv(out / table)
        assert sorted(written.loc[written["in_fit"], "temperature"]) == fitted, table
    lines = capsys.readouterr().out.splitlines()
    assert any("exp(E/kT)" in line and f"2 of 4 points, T (K) {fitted[0]:.3g} ... {fitted[1]:.3g}" in line
               for line in lines), lines


@pytest.mark.parametrize("fit_range, error", [("1K:2", "give both bounds in K, or neither"),
                                              ("0K:50K", "a temperature must lie above 0 K")])
def test_a_fit_range_of_mixed_units_is_refused(tmp_path, capsys, fit_range, error):
    with pytest.raises(SystemExit) as exit:
        dravik.plot.main([str(tmp_path), f"--fit-range={fit_range}"])
    assert exit.value.code == 2 and error in capsys.readouterr().err


def test_the_capture_zone_figure_draws_the_surmise_of_the_theorys_nucleus_and_names_each_fit(executable, tmp_path):
    from conftest import run_dravik

    study = tmp_path / "study"
    run_dravik(executable, "sweep", "--out", study, "--kinetics", "continuous", "--size", 64, "--flux", "300,3000",
               "--seeds", "1-3", "--stats-at-coverage", "0.1", "--until-coverage", 0.1, "--capture-zones",
               "--jobs", 2)
    summary = dravik.read_capture_zones_summary(study)
    names = dravik.plot.point_labels(summary.drop(columns="runs"))
    assert all(name.startswith("D/F = ") for name in names)
    for theory, beta in ((None, 3), (1, 3), (2, 4), (3, 5)):
        lines = []
        with warnings.catch_warnings():
            # Few islands on 64 x 64 sites: the density fit warns, which is not what this test is of.
            warnings.simplefilter("ignore")
            paths = dravik.plot.plot_study(study, tmp_path / "out", report=lines.append, theory=theory)
        figure = next(path for path in paths if path.endswith("capture_zones.png"))
        assert os.path.isfile(figure)
        ax = dravik.plot.capture_zone_distribution(summary, Figure().subplots(), critical_nucleus=theory or 1)
        texts = [text.get_text() for text in ax.get_legend().get_texts()]
        assert f"surmise β = i* + 2 = {beta}" in texts and not any(f"= {beta + 1}" in text for text in texts)
        # Each point's fit named by its value, in the figure as in the line printed.
        fitted = [text.split(": β = ")[0] for text in texts if ": β = " in text]
        assert fitted == names, texts
        said = [line for line in lines if line.startswith("capture-zone distribution")]
        assert [line.split(", ", 1)[1].split(": ")[0] for line in said] == names


@pytest.mark.parametrize("scale, narrow", [(1.0, "2 of 2 points"), (10.0, None)])
def test_the_figures_at_a_mark_note_a_lattice_of_few_island_spacings(tmp_path, monkeypatch, scale, narrow):
    # About 20 islands a lattice spans some 4.5 island spacings; some 200, 14.
    study = marked_study(tmp_path / "study", scale=scale)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        figures = drawn_figures(monkeypatch, study, tmp_path / "out", "--coverage", "0.005")
    for name in ("size_distribution.png", "density_scaling.png", "arrhenius.png"):
        notes = [text.get_text() for text in figures[name].axes[0].texts if text.get_gid() == "dravik-spacings"]
        assert notes == ([f"{narrow}: lattice spans < 10 island spacings"] if narrow else []), name


def zone_summary(study, beta):
    """A capture-zone summary at the mark 0.005 of every point of `study`: the surmise of `beta`, binned."""
    from dravik import _study

    rows = []
    for point in json.loads((study / "study.json").read_text())["points"]:
        for k in range(32):
            low = k * 0.125
            rows.append(dict(_study.point_values(point), coverage_mark=0.005, bin_low=low, bin_high=low + 0.125,
                             scaled_area=low + 0.0625, value_mean=float(dravik.wigner_surmise(low + 0.0625, beta)),
                             value_sem=0.01, runs=3))
    return pandas.DataFrame(rows)


# Each kind of zone the study summarised, in a panel of its own whose legend names it and the β of its own file.
@pytest.mark.parametrize("kinds", [("hop-distance",), ("Voronoi",), ("hop-distance", "Voronoi")])
def test_the_capture_zone_figure_has_a_panel_for_each_kind_of_zone_its_legend_naming_it(tmp_path, monkeypatch,
                                                                                          kinds):
    study = marked_study(tmp_path / "study", scale=10.0)
    files = {"hop-distance": ("capture_zones_summary.csv", 3.0), "Voronoi": ("voronoi_zones_summary.csv", 5.0)}
    for kind in kinds:
        name, beta = files[kind]
        write_csv(study / name, zone_summary(study, beta))
    figures = drawn_figures(monkeypatch, study, tmp_path / "out", "--coverage", "0.005")
    axes = figures["capture_zones.png"].axes
    assert len(axes) == len(kinds)
    for kind, ax in zip(kinds, axes):
        legend = ax.get_legend()
        assert legend.get_title().get_text().startswith(f"{kind} zones: ")
        assert ax.get_title().endswith(f", {kind} zones")
        fitted = [text.get_text() for text in legend.get_texts() if ": β = " in text.get_text()]
        assert len(fitted) == 2 and all(f"β = {files[kind][1]:g}" in text for text in fitted), fitted
    with pytest.raises(ValueError, match="zones must be one of hop-distance, Voronoi, not 'voronoi'"):
        dravik.plot.capture_zone_distribution(zone_summary(study, 3.0), Figure().subplots(), zones="voronoi")
    with pytest.raises(ValueError, match="the Voronoi-zone summary has no coverage mark 0.5"):
        dravik.plot.capture_zone_distribution(zone_summary(study, 3.0), Figure().subplots(), 0.5, zones="Voronoi")
