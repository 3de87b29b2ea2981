"""Figures from a small study and from one run's series: the files are there and
are pictures of the expected size."""

import os
import re
import subprocess
import sys

import pytest
from matplotlib import image as mpimg
from matplotlib.figure import Figure

import dravik
import dravik.plot

FIGURE_PIXELS = (900, 1200)
STUDY_FIGURES = ["islands_vs_coverage.png", "island_size_vs_coverage.png", "gyration_vs_coverage.png",
                 "size_distribution.png", "hop_classes.png"]


def assert_figures(paths, directory, names):
    assert sorted(os.path.basename(p) for p in paths) == sorted(names)
    assert sorted(os.listdir(directory)) == sorted(names)
    for name in names:
        picture = mpimg.imread(os.path.join(directory, name))
        assert picture.shape[:2] == FIGURE_PIXELS, name
        # Something was drawn: not one flat colour.
        assert picture.min() < picture.max(), name


def test_command_line_draws_every_figure_of_a_study(small_study, tmp_path):
    out = tmp_path / "figures"
    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(small_study), "-o", str(out)],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    paths = done.stdout.split()
    assert_figures(paths, out, STUDY_FIGURES)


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
