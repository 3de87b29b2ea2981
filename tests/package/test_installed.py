"""The package as `pip install .` leaves it: imported from a venv's
site-packages, far from the source tree and the build tree."""

import os
import pathlib

import numpy as np
import pytest

import dravik

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]


def test_the_package_comes_from_the_installation_not_the_source_tree():
    installed = pathlib.Path(dravik.__file__).resolve()
    assert "site-packages" in installed.parts, installed
    assert SOURCE_TREE not in installed.parents, installed
    assert pathlib.Path(dravik._dravik.__file__).resolve().parent == installed.parent


def test_the_quick_start_runs_as_written():
    sim = dravik.Simulation(seed=12345)
    sim.run(3000, stats_every=500)
    assert dravik.island_stats(sim.lattice)["islands"] == 30


def test_a_continuous_run_and_its_figures(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import dravik.plot  # noqa: F401  (the figures' module installs with the package)

    sim = dravik.Simulation(seed=7, kinetics="continuous", size=32, flux=1.0, hop_model="bond")
    rows = sim.run(until_coverage=0.05, stats_every=10)
    assert rows["coverage"].iloc[-1] >= 0.05
    path = tmp_path / "s.dat"
    dravik.write_snapshot(os.fspath(path), sim.lattice)
    assert np.array_equal(dravik.read_snapshot(os.fspath(path)), sim.lattice)
