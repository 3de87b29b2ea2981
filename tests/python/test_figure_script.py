"""scripts/physical_growth_figure.py: its axis names the coverage it plots,
and each study is named by what it varies or holds."""

import json
import runpy
import types

import matplotlib
import pandas
import pytest

from conftest import REPOSITORY

matplotlib.use("Agg")


@pytest.fixture(scope="module")
def script():
    # The script's functions, loaded as a script is, without running its main.
    names = runpy.run_path(str(REPOSITORY / "scripts" / "physical_growth_figure.py"), run_name="physical_growth_figure")
    return types.SimpleNamespace(**names)


def study(directory, fluxes, temperature=60.0, stop=0.2, marks=False):
    """summary.csv rows of continuous points ending at `stop` (study.json says
    so when `stop` is given), with rows of marks after them when `marks`."""
    directory.mkdir()
    rows = []
    for flux in fluxes:
        for tick, coverage in ((10, stop / 2), (20, stop)):
            rows.append({"temperature": temperature, "hop_energy_0": 0.04, "flux": flux, "size": 64,
                         "attempt_frequency": 1e13, "tick": tick, "islands_mean": 40.0 / flux ** 0.3,
                         "islands_sem": 1.0, "coverage_mean": coverage, "coverage_mark": None})
        if marks:
            rows.append(dict(rows[-1], tick=None, coverage_mark=0.05, coverage_mean=0.05, islands_mean=1.0))
    pandas.DataFrame(rows).to_csv(directory / "summary.csv", index=False)
    (directory / "study.json").write_text(json.dumps({"until_coverage": stop} if stop else {}))
    return str(directory)


@pytest.mark.parametrize("stops, ylabel", [
    ((0.2, 0.2), "islands per site at coverage 0.2"),
    ((None, None), "islands per site at coverage 0.2"),
    ((0.2, 0.3), "islands per site at coverage 0.2 ... 0.3 (each study's end)"),
])
def test_the_axis_names_the_coverage_plotted(script, tmp_path, stops, ylabel):
    directories = [study(tmp_path / f"s{index}", [1.0, 10.0, 100.0], temperature=60.0 + index,
                         stop=stop or 0.2) for index, stop in enumerate(stops)]
    if stops[0] is None:
        # No stop recorded: the coverage the runs ended at.
        for directory in directories:
            (tmp_path / directory / "study.json").write_text("{}")
    _, ax, *_ = script.figure(directories, report=lambda line: None)
    assert ax.get_ylabel() == ylabel


def test_each_study_is_named_by_its_values_not_its_folder(script, tmp_path):
    flux = study(tmp_path / "flux", [1.0, 10.0, 100.0], marks=True)
    one = study(tmp_path / "one", [5.0], temperature=90.0)
    _, ax, exponent, *_ = script.figure([flux, one], report=lambda line: None)
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    assert labels[-2:] == ["flux varied (T = 60 K, E0 = 0.04 eV)", "T = 90 K, E0 = 0.04 eV, F = 5 ML/s"]
    assert not any(str(tmp_path) in label for label in labels)
    # The rows of marks are not a point's end: the fit is of the ends alone.
    assert exponent == pytest.approx(0.3, rel=1e-9)
