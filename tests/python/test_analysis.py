"""The study analysis: every run's rows in one table, the power-law and
Arrhenius fits at a coverage mark, and the scaled size distribution, on
synthetic studies whose answers are known."""

import math
import pathlib
import warnings

import numpy as np
import pandas
import pytest

import dravik
import dravik.plot
from study_maker import (continuous_point, series, sizes_table, stepped_point, write_csv, write_study)

Q = 1.60217733e-19
K = 1.380658e-23
# Four seeds per point: offsets whose mean is 0 and whose sample deviation is 1.
OFFSETS = np.array([-1.5, -0.5, 0.5, 1.5]) / np.std([-1.5, -0.5, 0.5, 1.5], ddof=1)


def point_runs(point, means, sems, mark=0.1, quantity="islands"):
    """Runs of one point whose `quantity` at `mark` has exactly this mean and standard error."""
    runs = []
    for index, offset in enumerate(OFFSETS):
        value = means + offset * sems * math.sqrt(len(OFFSETS))
        runs.append({"point": point, "seed": index + 1,
                     "series": series(index, marks=(0.05, mark), at_mark={mark: {quantity: value}})})
    return runs


def study_of(tmp_path, points, means, sems, **options):
    runs = [run for index, (mean, sem) in enumerate(zip(means, sems))
            for run in point_runs(index, mean, sem, **options)]
    return write_study(tmp_path / "study", points, runs)


@pytest.mark.parametrize("marks", [True, False])
def test_read_runs_gives_every_row_with_its_point_and_run(tmp_path, marks):
    points = [stepped_point(60.0), stepped_point(90.0)]
    runs = [{"point": p, "seed": s, "series": series(s, marks=(0.05, 0.1)), "marks": marks}
            for p in (0, 1) for s in (3, 4)]
    table = dravik.read_runs(write_study(tmp_path / "study", points, runs))
    rows_per_run = len(series(3, marks=(0.05, 0.1))) - (0 if marks else 2)
    assert len(table) == 4 * rows_per_run
    assert list(table.columns[:3]) == ["point", "run", "seed"]
    stepped = dravik._study.model_columns("stepped")
    assert list(table.columns[3:3 + len(stepped)]) == stepped
    assert table.groupby("run")["temperature"].first().to_dict() == {
        "p000-s0003": 60.0, "p000-s0004": 60.0, "p001-s0003": 90.0, "p001-s0004": 90.0}
    assert sorted(table["seed"].unique()) == [3, 4]
    assert sorted(table["coverage_mark"].dropna().unique()) == ([0.05, 0.1] if marks else [])
    assert table["coverage_mark"].isna().sum() == 4 * (rows_per_run - (2 if marks else 0))


def test_read_runs_prefers_the_exact_series(tmp_path):
    # A number the rounded stats.csv cannot hold, and one run that wrote only stats.csv.
    exact = series(1).assign(mean_island_size=0.1 + 0.2)
    study = write_study(tmp_path / "study", [stepped_point()],
                        [{"point": 0, "seed": 1, "series": exact},
                         {"point": 0, "seed": 2, "series": series(2).assign(mean_island_size=0.1 + 0.2),
                          "exact": False}])
    table = dravik.read_runs(study)
    assert (table[table["seed"] == 1]["mean_island_size"] == 0.1 + 0.2).all()
    assert (table[table["seed"] == 2]["mean_island_size"] == 0.3).all()


def test_read_runs_carries_a_continuous_point(tmp_path):
    study = write_study(tmp_path / "study", [continuous_point(flux=0.5)],
                        [{"point": 0, "seed": 1, "series": series(1).assign(time=1.5, lost=0)}])
    table = dravik.read_runs(study)
    assert (table["kinetics"] == "continuous").all() and (table["flux"] == 0.5).all()
    assert (table["boundary"] == "periodic").all() and (table["size"] == 150).all()
    assert (table["time"] == 1.5).all() and "coverage_mark" in table.columns


@pytest.mark.parametrize("missing, message", [("study.json", "no study description"),
                                              ("runs/p000-s0001/stats.csv", "no statistics series")])
def test_read_runs_names_what_is_missing(tmp_path, missing, message):
    study = write_study(tmp_path / "study", [stepped_point()],
                        [{"point": 0, "seed": 1, "series": series(1), "exact": False}])
    (study / missing).unlink()
    with pytest.raises(FileNotFoundError, match=message) as raised:
        dravik.read_runs(study)
    assert raised.value.filename.endswith(missing)


STUDY_READERS = [
    ("read_study", dravik.read_study),
    ("read_sizes_summary", dravik.read_sizes_summary),
    ("read_runs", dravik.read_runs),
    ("read_sizes", dravik.read_sizes),
    ("sizes_summary", dravik.sizes_summary),
    ("scaling", lambda directory: dravik.scaling(directory, "temperature", 0.1)),
    ("arrhenius", lambda directory: dravik.arrhenius(directory, 0.1)),
    ("read_final_sizes", dravik._study.read_final_sizes),
]
NUL_DIRECTORIES = [("str", "nul\0study"), ("bytes", b"nul\0study"), ("os.PathLike", pathlib.Path("nul\0study"))]


@pytest.mark.parametrize("directory", [d for _, d in NUL_DIRECTORIES], ids=[kind for kind, _ in NUL_DIRECTORIES])
@pytest.mark.parametrize("read", [read for _, read in STUDY_READERS], ids=[name for name, _ in STUDY_READERS])
def test_a_null_byte_in_a_study_directory_is_a_value_error_that_shows_it(tmp_path, monkeypatch, read, directory):
    # A NUL is no missing file: the name is refused as open() refuses it, and
    # the message shows the byte escaped rather than printing it.
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"^directory has an embedded null byte: 'nul\\x00study'$") as raised:
        read(directory)
    assert "\0" not in str(raised.value)


def test_scaling_recovers_a_known_exponent(tmp_path):
    # density = A x^(-1/3), each mean off by noise of its own standard error.
    x = np.array([50.0, 100.0, 200.0, 400.0, 800.0, 1600.0])
    truth = 200.0 * x ** (-1 / 3)
    sems = 0.02 * truth
    means = truth + np.random.default_rng(5).normal(0.0, 1.0, len(x)) * sems
    study = study_of(tmp_path, [stepped_point(deposit_chance=int(v)) for v in x], means, sems)
    fit = dravik.scaling(study, "deposit_chance", coverage=0.1)
    assert list(fit.table["x"]) == list(x)
    assert fit.table["mean"].to_numpy() == pytest.approx(means, rel=1e-12)
    assert fit.table["sem"].to_numpy() == pytest.approx(sems, rel=1e-9)
    assert list(fit.table["runs"]) == [4] * len(x)
    assert abs(fit.exponent + 1 / 3) < 3 * fit.exponent_error
    # The same fit by numpy's own weighted polynomial fit: w = 1/σ of log(mean) = mean/sem.
    coefficients, covariance = np.polyfit(np.log(x), np.log(means), 1, w=means / sems, cov="unscaled")
    assert fit.exponent == pytest.approx(coefficients[0], rel=1e-9)
    assert fit.exponent_error == pytest.approx(math.sqrt(covariance[0, 0]), rel=1e-9)
    assert math.log(fit.prefactor) == pytest.approx(coefficients[1], rel=1e-9)
    residuals = (np.log(means) - np.polyval(coefficients, np.log(x))) * means / sems
    assert fit.chi2_per_dof == pytest.approx((residuals ** 2).sum() / (len(x) - 2), rel=1e-9)
    assert fit.predict(x) == pytest.approx(np.exp(np.polyval(coefficients, np.log(x))), rel=1e-9)


@pytest.mark.parametrize("x, means, sems, exponent, error", [
    # Two points: the line runs through both; its error from the two log errors, σ_b² = (σ1² + σ2²) / Δx².
    ([10.0, 1000.0], [4.0, 1.0], [0.4, 0.2], math.log(0.25) / math.log(100.0),
     math.sqrt(0.1 ** 2 + 0.2 ** 2) / math.log(100.0)),
    # An exact power law: the exponent exactly, whatever the weights.
    ([2.0, 4.0, 8.0], [8.0, 4.0, 2.0], [0.1, 0.3, 0.05], -1.0, None),
])
def test_scaling_against_closed_forms(tmp_path, x, means, sems, exponent, error):
    study = study_of(tmp_path, [stepped_point(deposit_chance=int(v)) for v in x], means, sems)
    fit = dravik.scaling(study, "deposit_chance", coverage=0.1)
    assert fit.exponent == pytest.approx(exponent, rel=1e-9)
    if error is not None:
        assert fit.exponent_error == pytest.approx(error, rel=1e-9)
        assert math.isnan(fit.chi2_per_dof)
    else:
        assert fit.chi2_per_dof == pytest.approx(0.0, abs=1e-18)


@pytest.mark.parametrize("parameter, points", [
    ("flux", [continuous_point(flux=f) for f in (0.01, 0.1, 1.0)]),
    ("temperature", [continuous_point(temperature=t) for t in (250.0, 300.0, 350.0)]),
    ("hop_energy_0", [continuous_point(hop_energy_0=e) for e in (0.4, 0.5, 0.6)]),
])
def test_continuous_studies_are_fitted_against_d_over_f(tmp_path, parameter, points):
    ratio = np.array([p["attempt_frequency"] * math.exp(-p["hop_energy_0"] * Q / (K * p["temperature"])) / p["flux"]
                      for p in points])
    means = 0.3 * ratio ** (-1 / 3)
    fit = dravik.scaling(study_of(tmp_path, points, means, 0.01 * means, quantity="islands"), parameter, 0.1)
    assert fit.x_name == "D/F"
    assert fit.table["x"].to_numpy() == pytest.approx(ratio, rel=1e-12)
    assert fit.exponent == pytest.approx(-1 / 3, rel=1e-9)


@pytest.mark.parametrize("points, sites", [
    ([continuous_point(flux=f, size=100) for f in (0.1, 1.0)], 100**2),
    ([stepped_point(deposit_chance=d) for d in (100, 200)], 150**2),
])
def test_density_is_islands_per_site(tmp_path, points, sites):
    fit = dravik.scaling(study_of(tmp_path, points, [40.0, 80.0], [1.0, 1.0]), fit_parameter(points), 0.1,
                         quantity="density")
    assert fit.table["mean"].to_numpy() == pytest.approx([40.0 / sites, 80.0 / sites], rel=1e-12)
    assert fit.table["sem"].to_numpy() == pytest.approx([1.0 / sites, 1.0 / sites], rel=1e-9)


def fit_parameter(points):
    return "flux" if "flux" in points[0] else "deposit_chance"


def test_arrhenius_recovers_a_known_energy(tmp_path):
    temperatures = np.array([200.0, 250.0, 300.0, 350.0])
    means = 5.0 * np.exp(-0.12 * Q / (K * temperatures))
    study = study_of(tmp_path, [stepped_point(temperature=t) for t in temperatures], means, 0.03 * means)
    fit = dravik.arrhenius(study, coverage=0.1)
    # A quantity that rises with the temperature has a negative activation energy.
    assert fit.energy_ev == pytest.approx(-0.12, rel=1e-9)
    assert fit.slope == pytest.approx(-0.12 * Q / K, rel=1e-9)
    _, covariance = np.polyfit(1 / temperatures, np.log(means), 1, w=np.full(4, 1 / 0.03), cov="unscaled")
    assert fit.slope_error == pytest.approx(math.sqrt(covariance[0, 0]), rel=1e-9)
    assert fit.energy_error_ev == pytest.approx(fit.slope_error * K / Q, rel=1e-12)
    assert fit.table["inverse_temperature"].to_numpy() == pytest.approx(1 / temperatures)
    assert fit.predict(temperatures) == pytest.approx(means, rel=1e-9)


def test_where_fixes_the_other_parameter(tmp_path):
    points = [stepped_point(temperature=t, deposit_chance=d) for t in (60.0, 90.0) for d in (100, 200, 400)]
    means = [10.0, 8.0, 6.4, 20.0, 16.0, 12.8]
    study = study_of(tmp_path, points, means, [0.1] * 6)
    with pytest.raises(ValueError, match="also differ in temperature"):
        dravik.scaling(study, "deposit_chance", 0.1)
    fit = dravik.scaling(study, "deposit_chance", 0.1, where={"temperature": 90})
    assert list(fit.table["mean"]) == pytest.approx([20.0, 16.0, 12.8])


@pytest.mark.parametrize("change, call, error, message", [
    ("no marks", "scaling", ValueError, "no coverage marks.*--stats-at-coverage"),
    ("none", "other mark", ValueError, r"no row has coverage mark 0\.2; the marks are 0\.05, 0\.1"),
    ("one point", "scaling", ValueError, "2 points or more"),
    ("one seed", "scaling", ValueError, "standard error of islands at coverage 0.1 is 0 at deposit_chance=200"),
    ("zero mean", "scaling", ValueError, "a logarithm needs it above 0"),
    ("none", "bad parameter", ValueError, "parameter must be a model value.*'flux'"),
    ("none", "bad quantity", ValueError, "quantity must be 'density' or a column"),
    ("none", "bad coverage", ValueError, "coverage must be a mark above 0"),
    ("none", "text coverage", TypeError, "coverage must be a number"),
    ("one point", "arrhenius", ValueError, "2 temperatures or more"),
])
def test_fits_refuse_what_they_cannot_fit(tmp_path, change, call, error, message):
    points = [stepped_point(deposit_chance=d) for d in (100, 200)]
    runs = [run for p, mean in enumerate([10.0, 8.0]) for run in point_runs(p, mean, 0.5)]
    if change == "no marks":
        runs = [dict(run, marks=False) for run in runs]
    elif change == "one point":
        points, runs = points[:1], runs[:4]
    elif change == "one seed":
        runs = [run for run in runs if run["point"] == 0 or run["seed"] == 1]
    elif change == "zero mean":
        for run in runs[:4]:
            run["series"].loc[run["series"]["coverage_mark"] == 0.1, "islands"] = 0
    study = write_study(tmp_path / "study", points, runs)
    calls = {
        "scaling": lambda: dravik.scaling(study, "deposit_chance", 0.1),
        "other mark": lambda: dravik.scaling(study, "deposit_chance", 0.2),
        "bad parameter": lambda: dravik.scaling(study, "flux", 0.1),
        "bad quantity": lambda: dravik.scaling(study, "deposit_chance", 0.1, quantity="nothing"),
        "bad coverage": lambda: dravik.scaling(study, "deposit_chance", 1.5),
        "text coverage": lambda: dravik.scaling(study, "deposit_chance", "0.1"),
        "arrhenius": lambda: dravik.arrhenius(study, 0.1),
    }
    with pytest.raises(error, match=message):
        calls[call]()


def test_a_mark_asked_for_as_arithmetic_is_found(tmp_path):
    study = study_of(tmp_path, [stepped_point(deposit_chance=d) for d in (100, 200)], [10.0, 8.0], [0.5, 0.5],
                     mark=0.3)
    assert 0.1 * 3 != 0.3
    assert dravik.scaling(study, "deposit_chance", 0.1 * 3).coverage == pytest.approx(0.3)


def sizes_study(tmp_path, extra_runs=()):
    # Run 1 at mark 0.1: sizes 1 x3, 2 x2, 4 x1, 6 x1 -> A = 3 + 4 + 4 + 6 = 17, islands 4 of 14 atoms, S = 3.5.
    # Run 2 at mark 0.1: sizes 3 x2, 5 x2 -> A = 16, S = 4.
    runs = [
        {"point": 0, "seed": 1, "series": series(1),
         "sizes": sizes_table([(10, None, {1: 5}), (12, 0.1, {1: 3, 2: 2, 4: 1, 6: 1})])},
        {"point": 0, "seed": 2, "series": series(2), "sizes": sizes_table([(11, 0.1, {3: 2, 5: 2})])},
        *extra_runs,
    ]
    return write_study(tmp_path / "study", [stepped_point()], runs, summary=False)


def test_sizes_summary_by_hand(tmp_path):
    # A run with monomers only at the mark has no mean island size: it is left out.
    lonely = {"point": 0, "seed": 3, "series": series(3), "sizes": sizes_table([(9, 0.1, {1: 4})])}
    table = dravik.sizes_summary(sizes_study(tmp_path, [lonely]))
    assert list(table.columns) == (dravik._study.model_columns("stepped") + ["point"]
                                   + dravik._analysis.SIZES_SUMMARY_COLUMNS)
    assert len(table) == 16 and (table["coverage_mark"] == 0.1).all() and (table["runs"] == 2).all()
    assert table["bin_low"].to_numpy() == pytest.approx(np.arange(16) * 0.25)
    assert table["scaled_size"].to_numpy() == pytest.approx(np.arange(16) * 0.25 + 0.125)
    # v_k = S n_k / (0.25 A). Run 1: s/S = 0.571 (bin 2, two islands), 1.143 (bin 4), 1.714 (bin 6).
    # Run 2: s/S = 0.75 (bin 3, two), 1.25 (bin 5, two).
    first, second = np.zeros(16), np.zeros(16)
    first[[2, 4, 6]] = np.array([2, 1, 1]) * 3.5 / (0.25 * 17)
    second[[3, 5]] = np.array([2, 2]) * 4.0 / (0.25 * 16)
    expected = (first + second) / 2
    sem = np.abs(first - second) / 2
    assert table["value_mean"].to_numpy() == pytest.approx(expected, rel=1e-12, abs=1e-15)
    assert table["value_sem"].to_numpy() == pytest.approx(sem, rel=1e-12, abs=1e-15)
    # Each run's curve integrates to the share of its atoms in islands.
    assert (table["value_mean"] * 0.25).sum() == pytest.approx((14 / 17 + 16 / 16) / 2)


def test_sizes_summary_reads_back_from_its_file(tmp_path):
    table = dravik.sizes_summary(sizes_study(tmp_path))
    write_csv(tmp_path / "study" / "sizes_summary.csv", table)
    read = dravik.read_sizes_summary(tmp_path / "study")
    pandas.testing.assert_frame_equal(read, table, check_dtype=False)


def test_sizes_summary_without_marks_is_empty(tmp_path):
    runs = [{"point": 0, "seed": 1, "series": series(1), "sizes": sizes_table([(10, None, {1: 2, 3: 1})])}]
    table = dravik.sizes_summary(write_study(tmp_path / "study", [stepped_point()], runs, summary=False))
    assert table.empty and "value_mean" in table.columns


def test_read_sizes_keeps_the_lattice_size_apart(tmp_path):
    runs = [{"point": 0, "seed": 1, "series": series(1), "sizes": sizes_table([(12, 0.1, {2: 1, 3: 1})])}]
    study = write_study(tmp_path / "study", [continuous_point(size=64)], runs, summary=False)
    sizes = dravik.read_sizes(study)
    assert list(sizes["size"]) == [2, 3] and (sizes["lattice_size"] == 64).all()
    assert (dravik.sizes_summary(study)["size"] == 64).all()


def test_read_runs_of_a_real_sweep(small_study):
    from conftest import STUDY_POINTS, STUDY_SEEDS, STUDY_STATS_EVERY, STUDY_TICKS

    table = dravik.read_runs(small_study)
    rows = STUDY_TICKS // STUDY_STATS_EVERY
    assert len(table) == len(STUDY_POINTS) * len(STUDY_SEEDS) * rows
    assert table.groupby("point")["temperature"].first().tolist() == [p["temperature"] for p in STUDY_POINTS]
    assert sorted(table["seed"].unique()) == STUDY_SEEDS and table["run"].nunique() == 6
    assert table["coverage_mark"].isna().all()
    # The summary the sweep wrote is the mean of these rows.
    summary = dravik.read_study(small_study)
    means = table.groupby(["point", "tick"])["islands"].mean().to_numpy()
    assert summary["islands_mean"].to_numpy() == pytest.approx(means, rel=1e-15)


def test_the_summary_columns_are_those_a_real_sweep_writes(small_study):
    # The readers take their column lists from the compiled module: the sweep's own.
    header = (small_study / "summary.csv").read_text().splitlines()[0].split(",")
    # The point's columns, exactly its model's values and its index, lead.
    columns = (dravik._study.model_columns("stepped") + ["point"] + dravik._study.SUMMARY_COLUMNS
               + dravik._study.SUMMARY_TALLY_COLUMNS)
    assert header[:len(columns)] == columns


def test_a_real_continuous_sweep_reads_with_its_points_apart(executable, tmp_path):
    """The summary's kinetics columns, after its statistics, keep points of
    other lattices and fluxes apart, and densities are per site of each one."""
    from matplotlib.figure import Figure

    import dravik.plot
    from conftest import run_dravik

    run_dravik(executable, "sweep", "--out", tmp_path / "study", "--kinetics", "continuous", "--size", "16,24",
               "--flux", "0.5,2", "--attempt-frequency", "1e6", "--seeds", "1-2", "--until-coverage", 0.05,
               "--stats-every", 5, "--jobs", 2)
    summary = dravik.read_study(tmp_path / "study")
    assert dravik._study.point_columns(summary) == dravik._study.model_columns("continuous")
    # Named by the D/F their flux gives: the lone atom's rate per direction over the flux.
    rate = 1e6 * math.exp(-0.04 * Q / (K * 60.0))
    assert dravik.plot.point_labels(summary) == [f"L = {size}, D/F = {rate / flux:.3g}" for size in (16, 24)
                                                 for flux in (0.5, 2.0)]
    assert "deposit_chance" not in summary.columns and (summary["runs"] == 2).all()
    ax = Figure().subplots()
    dravik.plot.islands_vs_coverage(summary, ax)
    for line, (_, rows) in zip(ax.lines, summary.groupby(["size", "flux"], sort=False)):
        assert line.get_ydata() == pytest.approx((rows["islands_mean"] / rows["size"] ** 2).to_list(), rel=1e-12)

    table = dravik.read_runs(tmp_path / "study")
    assert {"time", "lost"} <= set(table.columns)
    assert sorted(table["size"].unique()) == [16, 24] and (table["kinetics"] == "continuous").all()
    # Each point's last summary row holds its runs' ends.
    ends = table.groupby(["point", "seed"]).last().groupby("point")["time"].mean().to_numpy()
    assert summary.groupby(["size", "flux"], sort=False)["time_mean"].last().to_numpy() == pytest.approx(
        ends, rel=1e-15)


def test_a_sweep_with_marks_agrees_with_the_analysis_of_its_runs(executable, tmp_path):
    """The sweep's own summary by mark and its sizes_summary.csv are what the
    package computes from the runs' series and histograms: two tools, one answer."""
    from conftest import run_dravik

    study = tmp_path / "study"
    run_dravik(executable, "sweep", "--out", study, "--kinetics", "continuous", "--size", 32,
               "--flux", "1,100", "--temperature", 40, "--seeds", "1-3", "--stats-at-coverage", "0.02:0.1:0.02",
               "--until-coverage", 0.1, "--sizes", "--jobs", 2)
    runs = dravik.read_runs(study)
    marked = runs[runs["coverage_mark"].notna()]
    summary = dravik.read_study(study)
    by_mark = summary[summary["coverage_mark"].notna()]
    assert by_mark["tick"].isna().all()
    assert len(by_mark) == 2 * 5
    for quantity in ("islands", "monomers", "steps", "deposits", "time"):
        grouped = marked.groupby(["flux", "coverage_mark"])[quantity]
        assert by_mark[f"{quantity}_mean"].to_numpy() == pytest.approx(grouped.mean().to_numpy(), rel=1e-14)
        assert by_mark[f"{quantity}_sem"].to_numpy() == pytest.approx(grouped.sem().fillna(0).to_numpy(),
                                                                      rel=1e-9, abs=1e-12)
    hops = marked[[f"hops_class{k}" for k in range(9)]].to_numpy()
    shares = marked.assign(share=hops[:, 2] / hops.sum(axis=1)).groupby(["flux", "coverage_mark"])["share"]
    assert by_mark["hop_share_2_mean"].to_numpy() == pytest.approx(shares.mean().to_numpy(), rel=1e-12)

    # The monomer density between marks, from each run's exact integral; none on the rows by tick.
    densities = dravik.monomer_density(study, between_marks=True)
    assert densities["coverage_mark"].to_list() == by_mark["coverage_mark"].to_list()
    assert by_mark["monomer_density_mean"].to_numpy() == pytest.approx(densities["mean"].to_numpy(), rel=1e-13)
    assert by_mark["monomer_density_sem"].to_numpy() == pytest.approx(densities["sem"].to_numpy(), rel=1e-9,
                                                                      abs=1e-15)
    assert summary.loc[summary["coverage_mark"].isna(), "monomer_density_mean"].isna().all()

    # The scaled size distribution, bin for bin and bit for bit.
    written = dravik.read_sizes_summary(study)
    computed = dravik.sizes_summary(study)
    assert len(written) == len(computed) == 2 * 5 * 16
    for column in ("flux", "coverage_mark", "bin_low", "bin_high", "scaled_size", "value_mean", "value_sem", "runs"):
        assert written[column].to_numpy(float).tolist() == computed[column].to_numpy(float).tolist(), column


@pytest.mark.parametrize("probability, dof, quantile", [
    # Student's t from the printed tables (and the normal's for infinite dof).
    (0.975, 1, 12.7062047),
    (0.975, 3, 3.18244631),
    (0.975, 7, 2.36462425),
    (0.995, 30, 2.74999565),
    (0.975, math.inf, 1.95996398),
    (0.8413447461, math.inf, 1.0),
    (0.025, 3, -3.18244631),
    (0.5, 4, 0.0),
])
def test_t_quantiles_match_the_tables(probability, dof, quantile):
    assert dravik.t_quantile(probability, dof) == pytest.approx(quantile, rel=1e-8, abs=1e-12)


def test_t_quantiles_of_no_degrees_of_freedom_are_unknown():
    assert math.isnan(dravik.t_quantile(0.975, 0)) and math.isnan(dravik.t_quantile(0.975, math.nan))
    with pytest.raises(ValueError, match="probability must lie between 0 and 1"):
        dravik.t_quantile(1.0, 3)


# A density that bends at small x: (x/100)^(-1/3) from x = 100 on, twice as low below.
BENT_X = np.array([10.0, 100.0, 1000.0, 10000.0, 100000.0])
BENT_MEANS = np.where(BENT_X >= 100, (BENT_X / 100) ** (-1 / 3), 0.5 * (BENT_X / 100) ** (-1 / 3)) * 50


def bent_study(tmp_path):
    return study_of(tmp_path, [stepped_point(deposit_chance=int(v)) for v in BENT_X], BENT_MEANS, 0.02 * BENT_MEANS)


@pytest.mark.parametrize("x_min, x_max, fitted", [(None, None, 5), (100, None, 4), (50, 20000, 3), (None, 1e6, 5)])
def test_a_fit_range_fits_only_the_points_inside(tmp_path, x_min, x_max, fitted):
    fit = dravik.scaling(bent_study(tmp_path), "deposit_chance", 0.1, x_min=x_min, x_max=x_max)
    assert len(fit.table) == 5 and int(fit.table["in_fit"].sum()) == fitted
    assert list(fit.fitted["x"]) == [x for x in BENT_X if (x_min or 0) <= x <= (x_max or math.inf)]
    assert (fit.x_min, fit.x_max) == (x_min, x_max)
    if fitted < 5:
        # Only the straight part: the exponent exactly, no scatter.
        assert fit.exponent == pytest.approx(-1 / 3, rel=1e-9) and fit.chi2_per_dof == pytest.approx(0, abs=1e-12)
    else:
        assert fit.exponent > -0.3 and fit.chi2_per_dof > 100


@pytest.mark.parametrize("x_min, x_max, message", [
    (1000, 1000, "x_min 1000 must lie below x_max 1000"),
    (20000, None, r"needs 2 points or more in x_min ... x_max \(20000 ... None\), not 1; .* 10, 100, 1000"),
    (math.inf, None, "x_min must be a finite number"),
    (None, "1e4", "x_max must be a finite number"),
])
def test_a_fit_range_that_leaves_no_line_is_refused(tmp_path, x_min, x_max, message):
    with pytest.raises(ValueError, match=message):
        dravik.scaling(bent_study(tmp_path), "deposit_chance", 0.1, x_min=x_min, x_max=x_max)


def test_local_slopes_between_neighbouring_points(tmp_path):
    # A flux study: D/F falls as the points' flux rises, and the slopes go by rising D/F all the same.
    points = [continuous_point(flux=f) for f in (0.01, 0.1, 1.0)]
    ratio = np.array([p["attempt_frequency"] * math.exp(-p["hop_energy_0"] * Q / (K * p["temperature"])) / p["flux"]
                      for p in points])
    means, sems = np.array([10.0, 20.0, 80.0]), np.array([0.5, 1.0, 2.0])
    fit = dravik.scaling(study_of(tmp_path, points, means, sems), "flux", 0.1)
    pairs = fit.local_slopes
    # Rising D/F: points 2, 1, 0.
    assert pairs["x_low"].to_numpy() == pytest.approx(ratio[[2, 1]], rel=1e-12)
    expected = [math.log(20 / 80) / math.log(ratio[1] / ratio[2]), math.log(10 / 20) / math.log(ratio[0] / ratio[1])]
    assert pairs["slope"].to_numpy() == pytest.approx(expected, rel=1e-9)
    errors = [math.hypot(1 / 20, 2 / 80) / math.log(ratio[1] / ratio[2]),
              math.hypot(0.5 / 10, 1 / 20) / math.log(ratio[0] / ratio[1])]
    assert pairs["slope_error"].to_numpy() == pytest.approx(errors, rel=1e-9)
    # Points 0 and 1 have equal relative errors from 4 runs each: Welch–Satterthwaite gives 6 dof.
    assert pairs["slope_interval"].iloc[1] == pytest.approx(2.44691185 * errors[1], rel=1e-8)
    # In the table each slope stands on its lower point's row; the largest D/F has none.
    assert fit.table["local_slope"].to_numpy()[[2, 1]] == pytest.approx(expected, rel=1e-9)
    assert math.isnan(fit.table["local_slope"].iloc[0])


def test_intervals_use_students_t_for_few_seeds(tmp_path):
    # Four seeds a point: a mean's 95 % interval is 3.18 standard errors, not 1.96.
    exact = dravik.scaling(study_of(tmp_path / "a", [stepped_point(deposit_chance=d) for d in (2, 4, 8)],
                                    [8.0, 4.0, 2.0], [0.1, 0.3, 0.05]), "deposit_chance", 0.1)
    assert exact.table["mean_interval"].to_numpy() == pytest.approx(3.18244631 * np.array([0.1, 0.3, 0.05]),
                                                                    rel=1e-8)
    # No scatter: the error rests on the points' standard errors, of 3 dof each.
    assert exact.interval_dof == 3 and exact.exponent_interval == pytest.approx(3.18244631 * exact.exponent_error,
                                                                                rel=1e-8)
    # Scatter beyond the errors: widened, and t with points - 2 dof.
    bent = dravik.scaling(bent_study(tmp_path / "b"), "deposit_chance", 0.1)
    assert bent.interval_dof == 3
    assert bent.scatter_error == pytest.approx(bent.exponent_error * math.sqrt(bent.chi2_per_dof), rel=1e-12)
    assert bent.exponent_interval == pytest.approx(3.18244631 * bent.scatter_error, rel=1e-8)


def test_a_point_of_flux_zero_is_left_out_with_a_warning(tmp_path):
    points = [continuous_point(flux=f) for f in (0.0, 0.1, 1.0)]
    study = study_of(tmp_path, points, [50.0, 20.0, 10.0], [1.0, 1.0, 1.0])
    with pytest.warns(UserWarning, match=r"flux=0 has flux 0, so D/F is infinite: it is left out of the fit"):
        fit = dravik.scaling(study, "flux", 0.1)
    assert list(fit.table["flux"]) == [0.1, 1.0] and np.isfinite(fit.exponent)


def test_arrhenius_implies_the_barrier_of_a_critical_nucleus(tmp_path):
    # N ∝ (D/F)^(-1/3) with D = ν exp(-Ed / kT): N ∝ exp(+(Ed/3) / kT), the fitted energy is Ed/3.
    barrier, temperatures = 0.1, np.array([200.0, 250.0, 300.0, 350.0])
    points = [continuous_point(temperature=t, hop_energy_0=barrier) for t in temperatures]
    means = 1e4 * (1e13 * np.exp(-barrier * Q / (K * temperatures))) ** (-1 / 3)
    fit = dravik.arrhenius(study_of(tmp_path, points, means, 0.01 * means), 0.1)
    assert fit.energy_ev == pytest.approx(barrier / 3, rel=1e-9)
    assert fit.barrier(1) == pytest.approx((barrier, 3 * fit.energy_error_ev), rel=1e-9)
    assert fit.barrier(2)[0] == pytest.approx(barrier * 2 / 3, rel=1e-9)
    # Local energies all alike on an exact line; a range leaves out the hottest point.
    assert fit.table["local_energy_ev"].dropna().to_numpy() == pytest.approx([barrier / 3] * 3, rel=1e-9)
    assert dravik.arrhenius(study_of(tmp_path / "b", points, means, 0.01 * means), 0.1, x_max=320).fitted[
        "temperature"].tolist() == [200.0, 250.0, 300.0]
    for nucleus in (0, 1.5, True):
        with pytest.raises(ValueError, match="critical_nucleus must be a whole number"):
            fit.barrier(nucleus)


def test_monomer_density_is_averaged_over_the_runs_time(tmp_path):
    # Monomers 0, 64, 64, 0 at t = 0, 1, 3, 4 on 8 x 8: trapezoids of 0.5 + 2 + 0.5 = 3 over 4 s.
    def run(seed, scale):
        table = series(seed, ticks=40, every=10).assign(time=[0.0, 1.0, 3.0, 4.0],
                                                        monomers=[0, 64 * scale, 64 * scale, 0], lost=0)
        return {"point": 0, "seed": seed, "series": table}

    study = write_study(tmp_path / "study", [continuous_point(size=8)], [run(1, 1), run(2, 0.5)])
    by_run = dravik.monomer_density(study, by="run")
    assert by_run["monomer_density"].to_list() == pytest.approx([0.75, 0.375])
    assert by_run["span"].to_list() == [4.0, 4.0] and by_run["size"].to_list() == [8, 8]
    by_point = dravik.monomer_density(study)
    # Every model value of the point, those after the hop energies too.
    assert by_point[["size", "boundary", "flux"]].to_dict("records") == [{"size": 8, "boundary": "periodic",
                                                                          "flux": 1.0}]
    assert by_point["mean"].to_list() == pytest.approx([0.5625])
    assert by_point["sem"].to_list() == pytest.approx([0.1875]) and by_point["runs"].to_list() == [2]
    with pytest.raises(ValueError, match="by must be 'point' or 'run'"):
        dravik.monomer_density(study, by="seed")


def test_monomer_density_from_the_exact_integral(tmp_path):
    # 8 x 8 sites; rows in time order: two of the tick rhythm, then marks 0.1 ... 0.4, 0.3 passed by the
    # event that passed 0.2. A second run has half the integral and monomers of the first.
    times = [0.5, 0.8, 1.0, 3.0, 3.0, 5.0]
    integrals = [10.0, 20.0, 32.0, 72.0, 72.0, 136.0]
    monomers = [20, 30, 40, 24, 16, 30]

    def run(seed, scale):
        table = series(seed, ticks=20, every=10, marks=(0.1, 0.2, 0.3, 0.4)).assign(
            time=times, lost=0, monomers=[m * scale for m in monomers],
            monomer_integral=[i * scale for i in integrals])
        return {"point": 0, "seed": seed, "series": table}

    study = write_study(tmp_path / "study", [continuous_point(size=8)], [run(1, 1), run(2, 0.5)])
    cases = [
        # (between marks, the first run's densities): from the first row to the last; between marks from the
        # start (0 s, 0), over the row of the tick rhythm between, and over no time (the row's own density).
        (False, [(136 - 10) / (5 - 0.5) / 64]),
        (True, [32 / 1 / 64, (72 - 32) / 2 / 64, 16 / 64, (136 - 72) / 2 / 64]),
    ]
    for between_marks, first in cases:
        by_run = dravik.monomer_density(study, by="run", between_marks=between_marks)
        assert by_run["monomer_density"].to_list() == pytest.approx(first + [d / 2 for d in first], rel=1e-15)
        by_point = dravik.monomer_density(study, between_marks=between_marks)
        assert by_point["mean"].to_list() == pytest.approx([0.75 * d for d in first], rel=1e-15)
        assert by_point["sem"].to_list() == pytest.approx([0.25 * d for d in first], rel=1e-12)
        assert (by_point["runs"] == 2).all() and (by_point["point"] == 0).all()
        if between_marks:
            assert by_point["coverage_mark"].to_list() == [0.1, 0.2, 0.3, 0.4]
    # A series that lost its integral (a run resumed from a checkpoint written before it was kept) is
    # averaged by trapezoids over its rows; between marks it has nothing to give.
    partial = run(1, 1)
    partial["series"].loc[0, "monomer_integral"] = np.nan
    partial_study = write_study(tmp_path / "partial", [continuous_point(size=8)], [partial])
    trapezoids = np.trapz(np.array(monomers[:3] + monomers[4:], float) / 64, [0.5, 0.8, 1.0, 3.0, 5.0]) / 4.5
    assert dravik.monomer_density(partial_study, by="run")["monomer_density"].to_list() == pytest.approx(
        [trapezoids], rel=1e-12)
    with pytest.raises(ValueError, match="has rows without monomer_integral"):
        dravik.monomer_density(partial_study, between_marks=True)
    stepped = write_study(tmp_path / "stepped", [stepped_point()], [{"point": 0, "seed": 1, "series": series(1)}])
    with pytest.raises(ValueError, match="between_marks needs a continuous study with coverage marks"):
        dravik.monomer_density(stepped, between_marks=True)


def small_islands_study(tmp_path):
    # Mean island sizes 2.5 and 3.25: a quarter of S is less than one atom, and bin 0 ([0, 0.25 S)) holds no island.
    runs = [{"point": 0, "seed": 1, "series": series(1), "sizes": sizes_table([(12, 0.1, {1: 4, 2: 3, 4: 1})])},
            {"point": 0, "seed": 2, "series": series(2), "sizes": sizes_table([(11, 0.1, {2: 2, 4: 1, 5: 1})])}]
    return write_study(tmp_path / "study", [stepped_point()], runs, summary=False)


def test_whole_size_bins_hold_at_least_one_size(tmp_path):
    study = small_islands_study(tmp_path)
    assert dravik.sizes_summary(study)["value_mean"].iloc[0] == 0.0  # empty by construction
    table = dravik.sizes_summary(study, bins="whole")
    # w = 1 / 2.5 = 0.4, rounded up to 26/64 = 0.40625: ten bins over [0, 4).
    assert table["bin_low"].to_numpy() == pytest.approx(np.arange(10) * 0.40625)
    # Run 1 (S = 2.5, A = 14): bin k spans 1.016 k <= s < 1.016 (k + 1), one whole size each;
    # run 2 (S = 3.25, A = 13): 1.32 k <= s < 1.32 (k + 1), one or two.
    # A run's value is S² / A times its islands in the bin over the whole island sizes the bin holds.
    one, two = 2.5**2 / 14, 3.25**2 / 13
    expected = [
        (math.nan, 0),                   # bin 0 holds no island size (s < 2) in either run
        ((3 * one + 2 * two) / 2, 2),    # s = 2 in both
        (0.0, 2),                        # s = 3: none in either
        ((one + 2 * two / 2) / 2, 2),    # s = 4; s = 4 and 5, one island each
        (0.0, 2),                        # s = 5; s = 6
    ]
    for k, (value, runs) in enumerate(expected):
        row = table.iloc[k]
        assert row["runs"] == runs, k
        assert (math.isnan(row["value_mean"]) if math.isnan(value)
                else row["value_mean"] == pytest.approx(value, rel=1e-12)), k
    # A width of our own, the same at every mark; one narrower than an atom leaves bins without a value.
    assert dravik.sizes_summary(study, bins=1.0)["bin_high"].to_list() == [1.0, 2.0, 3.0, 4.0]
    assert (dravik.sizes_summary(study, bins=0.1)["runs"] == 0).any()
    with pytest.raises(ValueError, match="bins must be None, 'whole' or a bin width"):
        dravik.sizes_summary(study, bins=0)


def test_the_collapse_is_chi2_per_bin_between_points():
    rows = []
    # Bin 0: 1.0 ± 0.1 and 1.2 ± 0.1 -> consensus 1.1, χ² 2; bin 1: alike, χ² 0; bin 2: one error 0, not weighed.
    for point, values in ((0, [(1.0, 0.1), (0.5, 0.05), (0.2, 0.0)]), (1, [(1.2, 0.1), (0.5, 0.05), (0.1, 0.01)])):
        for k, (value, sem) in enumerate(values):
            rows.append({"temperature": 60.0 + point, "coverage_mark": 0.1, "bin_low": k * 0.5,
                         "bin_high": (k + 1) * 0.5, "scaled_size": k * 0.5 + 0.25, "value_mean": value,
                         "value_sem": sem, "runs": 3})
    collapse = dravik.size_collapse(pandas.DataFrame(rows), 0.1)
    assert collapse["chi2"].to_numpy()[:2] == pytest.approx([2.0, 0.0])
    assert collapse["consensus"].to_numpy()[:2] == pytest.approx([1.1, 0.5])
    assert math.isnan(collapse["chi2"].iloc[2]) and collapse["points"].to_list() == [2, 2, 2]
    assert collapse.attrs == {"coverage": 0.1, "chi2": pytest.approx(2.0), "dof": 2, "chi2_per_dof": pytest.approx(1.0)}
    with pytest.raises(ValueError, match="no coverage mark 0.2"):
        dravik.size_collapse(pandas.DataFrame(rows), 0.2)
def test_a_bond_study_reads_with_its_hop_counts_by_pair(executable, tmp_path):
    """A study of the bond model counts its hops by (f, g): its runs and its
    summary read with those columns and its model's."""
    from conftest import run_dravik

    run_dravik(executable, "sweep", "--out", tmp_path / "study", "--kinetics", "continuous", "--size", 16,
               "--hop-model", "bond", "--bond-energy", "0.1,0.3", "--temperature", 300, "--landing", "nearest",
               "--diffusion-to-flux", "1e3", "--seeds", "1-2", "--until-coverage", 0.1, "--jobs", 2)
    table = dravik.read_runs(tmp_path / "study")
    pairs = [f"hops_f{f}_g{g}" for f in range(6) for g in range(6)]
    assert set(pairs) <= set(table.columns) and "hops_class0" not in table.columns
    assert (table[pairs].sum(axis=1) > 0).any()
    summary = dravik.read_study(tmp_path / "study")
    assert (summary["hop_model"] == "bond").all() and sorted(summary["bond_energy"].unique()) == [0.1, 0.3]
    assert (summary["lost_mean"] == 0).all()
    # The last row of each point holds the shares of its runs' hops at their ends.
    last = summary.groupby("bond_energy").last()
    shares = last[[f"hop_share_f{f}_g{g}_mean" for f in range(6) for g in range(6)]].sum(axis=1)
    assert shares.to_numpy() == pytest.approx([1.0, 1.0], rel=1e-12)
    # The runs' points carry the study's model, and the figures name its classes by (f, g).
    assert set(table["hop_model"]) == {"bond"} and sorted(table["bond_energy"].unique()) == [0.1, 0.3]
    import matplotlib.pyplot as plt
    from dravik import plot

    figure, ax = plt.subplots()
    plot.hop_classes(summary[summary["bond_energy"] == 0.1], ax)
    assert ax.get_legend_handles_labels()[1] and all(label.startswith("(f, g) = (")
                                                     for label in ax.get_legend_handles_labels()[1])
    plt.close(figure)


# D/F of a point: as given, or the lone atom's rate by its hop model over the flux.
@pytest.mark.parametrize("model, barrier", [
    ({}, 0.5),
    ({"hop_model": "bond", "diffusion_barrier": 0.1, "bond_energy": 0.2}, 0.1),
    ({"hop_model": "table", "barriers": {"0:0": 0.2}}, 0.2),
])
def test_d_over_f_is_that_of_the_points_hop_model(tmp_path, model, barrier):
    points = [{**continuous_point(flux=f), **model} for f in (0.01, 0.1, 1.0)]
    fit = dravik.scaling(study_of(tmp_path, points, [40.0, 20.0, 10.0], [1.0, 0.5, 0.3]), "flux", 0.1)
    rate = 1e13 * math.exp(-barrier * Q / (K * 300.0))
    assert fit.table["x"].to_numpy() == pytest.approx(rate / fit.table["flux"].to_numpy(float), rel=1e-12)
    given = [{**continuous_point(flux=f), **model, "diffusion_to_flux": r} for f, r in ((2.0, 1e5), (0.2, 1e6))]
    fit = dravik.scaling(study_of(tmp_path / "given", given, [20.0, 10.0], [0.5, 0.3]), "diffusion_to_flux", 0.1)
    assert sorted(fit.table["x"]) == [1e5, 1e6]


def scattered_or_not(tmp_path, scatter, arrhenius=False):
    """Four fluxes on a power law of exponent -1/3, or four temperatures on an Arrhenius line of 0.05 eV
    (400 islands a lattice or more), the third point moved by `scatter` standard errors off it."""
    if arrhenius:
        temperatures = np.array([200.0, 250.0, 300.0, 350.0])
        points = [continuous_point(temperature=t) for t in temperatures]
        means = 400.0 * np.exp(0.05 * Q / (K * temperatures))
    else:
        fluxes = np.array([1.0, 10.0, 100.0, 1000.0])
        points = [continuous_point(flux=f) for f in fluxes]
        means = 400.0 * fluxes ** (1 / 3)
    sems = 0.01 * means
    means[2] += scatter * sems[2]
    return study_of(tmp_path, points, means, sems)


@pytest.mark.parametrize("scatter, warns", [(0.0, False), (1.0, False), (30.0, True)])
def test_every_fitted_error_is_widened_by_the_scatter_and_a_large_one_warns(tmp_path, scatter, warns):
    study = scattered_or_not(tmp_path, scatter)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = dravik.scaling(study, "flux", 0.1, "density")
        energy = dravik.arrhenius(scattered_or_not(tmp_path / "t", scatter, arrhenius=True), 0.1, "density")
        eta = fit.eta(1)
    said = [str(w.message) for w in caught if "far above 1" in str(w.message)]
    # The power law, its η at i* = 1 and the Arrhenius line, each once.
    assert len(said) == (3 if warns else 0) and all("√(χ²/dof)" in line for line in said), said
    widen = math.sqrt(fit.chi2_per_dof) if fit.chi2_per_dof > 1 else 1.0
    assert fit.scatter_error == pytest.approx(fit.exponent_error * widen, rel=1e-12)
    assert fit.log_prefactor_scatter_error == pytest.approx(fit.log_prefactor_error * widen, rel=1e-12)
    assert fit.prefactor_error == pytest.approx(fit.prefactor * fit.log_prefactor_error, rel=1e-12)
    assert fit.prefactor_scatter_error == pytest.approx(fit.prefactor_error * widen, rel=1e-12)
    widen_eta = math.sqrt(eta.chi2_per_dof) if eta.chi2_per_dof > 1 else 1.0
    assert (eta.eta_scatter_error, eta.eta_literature_scatter_error) == pytest.approx(
        (eta.eta_error * widen_eta, eta.eta_literature_error * widen_eta), rel=1e-12)
    # The Arrhenius line of the same values (falling with T: E > 0) and the barrier it implies.
    assert energy.energy_ev > 0
    widen = math.sqrt(energy.chi2_per_dof) if energy.chi2_per_dof > 1 else 1.0
    assert energy.energy_scatter_error_ev == pytest.approx(energy.energy_error_ev * widen, rel=1e-12)
    barrier, error = energy.barrier(2)
    assert energy.barrier_with_scatter(2) == pytest.approx((barrier, error, error * widen), rel=1e-12)
    assert (widen > 1) == (scatter > 10)


def test_eta_is_the_prefactor_of_the_theorys_power_law_in_both_conventions(tmp_path):
    # N = 0.25 (D/F)^(-1/3) exactly, D/F from the flux: η = 0.25, and with D/(A F) = √3 D/F, 0.25 · 3^(1/6).
    fluxes = np.array([1.0, 10.0, 100.0])
    points = [continuous_point(flux=f) for f in fluxes]
    ratio = 1e13 * math.exp(-0.5 * Q / (K * 300.0)) / fluxes
    means = 0.25 * ratio ** (-1 / 3) * 22500
    fit = dravik.scaling(study_of(tmp_path, points, means, 0.01 * means), "flux", 0.1, "density")
    eta = fit.eta(1)
    assert eta.eta == pytest.approx(0.25, rel=1e-9) and eta.exponent == pytest.approx(-1 / 3)
    assert eta.eta_literature == pytest.approx(0.25 * 3 ** (1 / 6), rel=1e-9)
    assert eta.eta_error == pytest.approx(0.25 * 0.01 / math.sqrt(3), rel=1e-6)
    assert eta.chi2_per_dof == pytest.approx(0.0, abs=1e-12) and eta.lattice == "hexagonal"
    assert "with Dravik's D/F = r/F" in str(eta) and "with the literature's D/(A F)" in str(eta)
    # i* = 2 on the same points: another exponent, the line no longer through them.
    with pytest.warns(UserWarning, match="η at i\\* = 2: χ²/dof .* is far above 1"):
        assert fit.eta(2).chi2_per_dof > 4
    for nucleus, error in ((0, "whole number"), (True, "whole number")):
        with pytest.raises(ValueError, match=error):
            fit.eta(nucleus)
    stepped = dravik.scaling(study_of(tmp_path / "s", [stepped_point(deposit_chance=d) for d in (100, 200)],
                                      [400.0, 500.0], [4.0, 5.0]), "deposit_chance", 0.1)
    with pytest.raises(ValueError, match="against deposit_chance"):
        stepped.eta(1)


@pytest.mark.parametrize("means, plateau", [
    # An exact power law: every local slope alike, one plateau over all five points.
    ([1000.0, 500.0, 250.0, 125.0, 62.5], (1.0, 10000.0, 5)),
    # A kink after the second point: the three points after it agree, the first two do not.
    ([4000.0, 1000.0, 500.0, 250.0, 125.0], (10.0, 10000.0, 4)),
    # Slopes that never settle.
    ([1000.0, 100.0, 80.0, 8.0, 6.4], None),
])
def test_a_plateau_is_three_points_or_more_whose_local_slopes_agree(tmp_path, means, plateau):
    points = [stepped_point(deposit_chance=d) for d in (1, 10, 100, 1000, 10000)]
    means = np.array(means) * 10
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = dravik.scaling(study_of(tmp_path, points, means, 0.01 * means), "deposit_chance", 0.1)
    found = fit.plateau
    if plateau is None:
        assert found is None
        assert dravik.plot.local_slopes_text(fit).endswith(dravik.plot._fits.NO_PLATEAU)
        return
    assert (found["x_low"], found["x_high"], found["points"]) == pytest.approx(plateau)
    # The slope from its first point to its last.
    first, last = int(math.log10(plateau[0])), int(math.log10(plateau[1]))
    assert found["slope"] == pytest.approx(math.log(means[last] / means[first]) / math.log(plateau[1] / plateau[0]))
    assert "plateau over deposit_chance" in dravik.plot.local_slopes_text(fit)


def test_an_arrhenius_plateau_is_said_in_temperature_and_energy(tmp_path):
    temperatures = np.array([100.0, 125.0, 150.0, 200.0])
    means = 400.0 * np.exp(0.05 * Q / (K * temperatures))
    fit = dravik.arrhenius(study_of(tmp_path, [stepped_point(temperature=t) for t in temperatures], means,
                                    0.01 * means), 0.1)
    assert fit.plateau["energy_ev"] == pytest.approx(0.05, rel=1e-9) and fit.plateau["points"] == 4
    assert "plateau over T 100 ... 200 K (4 points): E = 0.05 ± " in dravik.plot.local_slopes_text(fit)


RATE_300 = 1e13 * math.exp(-0.5 * Q / (K * 300.0))


# A fit against D/F names its points by their D/F, as its figure does.
@pytest.mark.parametrize("islands, narrow", [((400.0, 99.0, 50.0), [f"D/F={RATE_300 / 10:.3g} (9.95)",
                                                                    f"D/F={RATE_300 / 100:.3g} (7.07)"]),
                                             ((400.0, 200.0, 100.0), [])])
def test_a_lattice_of_fewer_than_ten_island_spacings_is_named(tmp_path, islands, narrow):
    points = [continuous_point(flux=f) for f in (1.0, 10.0, 100.0)]
    means = np.array(islands)
    study = study_of(tmp_path, points, means, 0.01 * means)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = dravik.scaling(study, "flux", 0.1, "density")
        dravik.arrhenius(study_of(tmp_path / "t", [continuous_point(temperature=t) for t in (200.0, 250.0, 300.0)],
                                  means, 0.01 * means), 0.1)
    # L / spacing = L √(N / L²) = √N, the islands a lattice holds.
    assert fit.table["island_spacings"].to_numpy() == pytest.approx(np.sqrt(means), rel=1e-12)
    said = [str(w.message) for w in caught if "island spacings" in str(w.message)]
    if not narrow:
        assert said == []
        return
    assert len(said) == 2 and all(name in said[0] for name in narrow) and f"D/F={RATE_300:.3g} " not in said[0]
    assert "Arrhenius" in said[1] and "temperature=250 (9.95)" in said[1] and "temperature=200 " not in said[1]
