"""The study analysis: every run's rows in one table, the power-law and
Arrhenius fits at a coverage mark, and the scaled size distribution, on
synthetic studies whose answers are known."""

import math

import numpy as np
import pandas
import pytest

import dravik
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
    assert list(table.columns[3:14]) == dravik._study.POINT_COLUMNS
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
    assert fit.energy_ev == pytest.approx(0.12, rel=1e-9)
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
    assert list(table.columns) == dravik._study.POINT_COLUMNS + dravik._analysis.SIZES_SUMMARY_COLUMNS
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
    assert dravik._study.point_columns(summary)[-5:] == ["kinetics", "size", "boundary", "flux", "attempt_frequency"]
    assert dravik.plot.point_labels(summary) == ["L = 16, F = 0.5 ML/s", "L = 16, F = 2 ML/s",
                                                 "L = 24, F = 0.5 ML/s", "L = 24, F = 2 ML/s"]
    assert summary["deposit_chance"].isna().all() and (summary["runs"] == 2).all()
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

    # The scaled size distribution, bin for bin and bit for bit.
    written = dravik.read_sizes_summary(study)
    computed = dravik.sizes_summary(study)
    assert len(written) == len(computed) == 2 * 5 * 16
    for column in ("flux", "coverage_mark", "bin_low", "bin_high", "scaled_size", "value_mean", "value_sem", "runs"):
        assert written[column].to_numpy(float).tolist() == computed[column].to_numpy(float).tolist(), column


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
