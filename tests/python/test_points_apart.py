"""Two points that differ only in a hop model's own value, the bond energy at
one D/F, stay two points through every reader, fit and figure."""

import pytest

import dravik
import dravik.plot


@pytest.fixture(scope="module")
def bond_study(executable, tmp_path_factory):
    from conftest import run_dravik

    study = tmp_path_factory.mktemp("bond") / "study"
    run_dravik(executable, "sweep", "--out", study, "--kinetics", "continuous", "--hop-model", "bond",
               "--bond-energy", "0.01,0.1", "--diffusion-to-flux", "1e4", "--size", 32, "--seeds", "1-3",
               "--stats-every", 2, "--stats-at-coverage", "0.05,0.1", "--until-coverage", 0.1, "--sizes",
               "--capture-zones", "--snapshots-at-coverage", "--jobs", 2)
    return study


def two_points(table, what):
    """The table's points: two, each with its own bond energy and nothing else apart."""
    assert sorted(table["point"].unique()) == [0, 1], what
    energies = table.groupby("point")["bond_energy"].unique()
    assert [list(values) for values in energies] == [[0.01], [0.1]], what


def labels_of(ax):
    return [text.get_text() for text in ax.get_legend().get_texts()] if ax.get_legend() else []


def test_every_reader_keeps_two_points_of_one_d_over_f_apart(bond_study):
    readers = {
        "read_study": lambda: dravik.read_study(bond_study),
        "read_runs": lambda: dravik.read_runs(bond_study),
        "sizes_summary": lambda: dravik.sizes_summary(bond_study),
        "read_sizes_summary": lambda: dravik.read_sizes_summary(bond_study),
        "read_capture_zones_summary": lambda: dravik.read_capture_zones_summary(bond_study),
        "monomer_density": lambda: dravik.monomer_density(bond_study),
        "monomer_density between marks": lambda: dravik.monomer_density(bond_study, between_marks=True),
        "mark islands": lambda: dravik.plot.read_mark_islands(bond_study, 0.1),
    }
    for what, read in readers.items():
        two_points(read(), what)
    # Each point's runs, and no run in both.
    runs = dravik.read_runs(bond_study)
    assert runs.groupby("point")["seed"].nunique().to_list() == [3, 3]
    assert runs.groupby("run")["point"].nunique().max() == 1
    # The labels name the value that sets the points apart.
    labels = dravik.plot.point_labels(dravik.read_study(bond_study))
    assert labels == ["Eb = 0.01 eV", "Eb = 0.1 eV"]


def test_fits_over_the_value_that_sets_them_apart_have_both_points(bond_study):
    fit = dravik.scaling(bond_study, "bond_energy", 0.1, "density")
    assert fit.table["x"].to_list() == [0.01, 0.1] and fit.table["point"].to_list() == [0, 1]
    # Neither D/F nor the temperature varies: a fit against either would have one x for two points, and says
    # what else sets them apart rather than merging them.
    for fit_of in (lambda: dravik.scaling(bond_study, "diffusion_to_flux", 0.1, "density"),
                   lambda: dravik.arrhenius(bond_study, 0.1, "density")):
        with pytest.raises(ValueError, match="the points also differ in bond_energy"):
            fit_of()


def test_every_figure_draws_each_point_once(bond_study):
    from matplotlib.figure import Figure

    summary = dravik.read_study(bond_study)
    labels = dravik.plot.point_labels(summary)
    figures = {
        "islands_vs_coverage": lambda ax: dravik.plot.islands_vs_coverage(summary, ax),
        "island_size_vs_coverage": lambda ax: dravik.plot.island_size_vs_coverage(summary, ax),
        "gyration_vs_coverage": lambda ax: dravik.plot.gyration_vs_coverage(summary, ax),
        "size_distribution": lambda ax: dravik.plot.size_distribution(dravik.read_sizes_summary(bond_study), ax,
                                                                      0.1),
        "capture_zone_distribution": lambda ax: dravik.plot.capture_zone_distribution(
            dravik.read_capture_zones_summary(bond_study), ax, 0.1),
        "gyration_vs_size": lambda ax: dravik.plot.gyration_vs_size(dravik.plot.read_mark_islands(bond_study, 0.1),
                                                                    ax, min_size=2),
        "density_scaling": lambda ax: dravik.plot.density_scaling(bond_study, ax, "bond_energy", 0.1),
    }
    for name, draw in figures.items():
        ax = Figure().subplots()
        draw(ax)
        if name == "density_scaling":
            # The points along the bond energy, one marker each.
            assert any(list(line.get_xdata()) == [0.01, 0.1] for line in ax.lines), name
            continue
        drawn = labels_of(ax)
        # Each point drawn once, in order, its legend entries naming it: its curve, and its fit's (the name
        # and what the fit gave), no more.
        named = [text.split(": ")[0] for text in drawn if text.split(": ")[0] in labels]
        assert list(dict.fromkeys(named)) == labels and len(named) <= 2 * len(labels), (name, drawn)
    # A panel of hop classes per point, titled by it.
    for table in (summary, dravik.read_runs(bond_study)):
        panels = dravik.plot.hop_class_panels(table)
        assert [ax.get_title() for ax in panels.axes if ax.get_visible() and ax.get_title()] == labels


def test_the_plot_command_reports_each_point_apart(bond_study, tmp_path):
    lines = []
    paths = dravik.plot.plot_study(bond_study, tmp_path / "plots", 0.1, report=lines.append)
    assert paths
    zones = [line for line in lines if line.startswith("capture-zone distribution")]
    islands = [line for line in lines if line.startswith("islands at θ")]
    for reported in (zones, islands):
        assert [line.split(": ")[0].split(", ")[-1] for line in reported] == ["Eb = 0.01 eV", "Eb = 0.1 eV"], lines
        # The two points' own numbers, not one fit twice.
        assert reported[0].split(": ", 1)[1] != reported[1].split(": ", 1)[1], reported
