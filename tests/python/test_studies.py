"""Studies read while their runs are not all finished, and several studies
read as one: refused or said, never answered silently from whatever runs are there."""

import json
import os
import warnings

import numpy as np
import pandas
import pytest

import dravik
import dravik.plot
from dravik import _study
from study_maker import series, sizes_table, stepped_point, write_csv, write_study

MARKS = (0.002, 0.004)
TEMPERATURES = (60.0, 70.0, 80.0)


def runs_of(seeds, unfinished=()):
    """Runs of three temperatures with marks and size files; `unfinished`
    (point, seed) have no finished marker, as while their sweep is going."""
    runs = []
    for point, temperature in enumerate(TEMPERATURES):
        for seed in seeds:
            # Islands fall with temperature, differently per seed.
            at_mark = {mark: {"islands": 40 - 10 * point + seed % 3 + 2 * mark * 1000} for mark in MARKS}
            sizes = sizes_table([(tick, mark, {1: 3, 2 + seed % 2: 5 + point, 6: 2})
                                 for tick, mark in ((100, None), (120, MARKS[0]), (160, MARKS[1]))])
            runs.append({"point": point, "seed": seed, "series": series(seed, marks=MARKS, at_mark=at_mark),
                         "sizes": sizes, "finished": (point, seed) not in unfinished})
    return runs


def make(directory, seeds, unfinished=()):
    return with_mark_snapshots(write_study(directory, [stepped_point(t) for t in TEMPERATURES],
                                           runs_of(seeds, unfinished)))


def with_mark_snapshots(study):
    """Each run's snapshot at the last mark: an island of 2 + point + seed atoms and a monomer."""
    for run in json.loads((study / "study.json").read_text())["runs"]:
        lattice = np.zeros((150, 150), np.uint8)
        lattice[10, 10:12 + run["point"] + run["seed"]] = 1
        lattice[100, 100] = 1
        (study / run["dir"] / "marks").mkdir()
        dravik.write_snapshot(study / run["dir"] / "marks" / f"mark_2_coverage_{MARKS[1]}.dat", lattice)
    return study


READERS = {
    "read_runs": lambda study, **options: dravik.read_runs(study, **options),
    "read_sizes": lambda study, **options: dravik.read_sizes(study, **options),
    "sizes_summary": lambda study, **options: dravik.sizes_summary(study, **options),
    "scaling": lambda study, **options: dravik.scaling(study, "temperature", MARKS[1], **options),
    "arrhenius": lambda study, **options: dravik.arrhenius(study, MARKS[1], **options),
    "monomer_density": lambda study, **options: dravik.monomer_density(study, **options),
    "read_mark_islands": lambda study, **options: dravik.plot.read_mark_islands(study, MARKS[1], **options),
}


@pytest.mark.parametrize("reader", READERS)
def test_an_unfinished_study_is_refused_unless_allowed_and_then_marked(tmp_path, reader):
    study = make(tmp_path / "study", (1, 2, 3), unfinished={(1, 2), (2, 3)})
    read = READERS[reader]
    with pytest.raises(ValueError, match=r"is not finished: 2 of 9 runs have not finished \(the first, "
                                         r"'runs/p001-s0002', has no 'finished'; a sweep may still be running\); "
                                         r"allow_incomplete=True reads its finished runs alone$"):
        read(study)
    with pytest.warns(dravik.IncompleteStudyWarning, match="reading its 7 finished runs alone"):
        answer = read(study, allow_incomplete=True)
    said = answer.incomplete if hasattr(answer, "incomplete") else answer.attrs["incomplete"]
    assert said == {"finished": 7, "runs": 9}
    # The answer is that of the finished runs, as if they were the study.
    for name in ("p001-s0002", "p002-s0003"):
        (study / "runs" / name / "finished").write_text("done\n")
    whole = make(tmp_path / "finished", (1, 2, 3))
    finished = with_mark_snapshots(write_study(
        tmp_path / "seven", [stepped_point(t) for t in TEMPERATURES],
        [run for run in runs_of((1, 2, 3)) if (run["point"], run["seed"]) not in {(1, 2), (2, 3)}]))
    expected = read(finished)
    if hasattr(answer, "table"):
        assert answer.exponent if reader == "scaling" else answer.energy_ev
        assert (answer.table["mean"].to_numpy() == expected.table["mean"].to_numpy()).all()
        assert dravik.plot.fit_text(answer) == dravik.plot.fit_text(expected) + \
            "; incomplete study: 7 of 9 runs finished"
    else:
        pandas.testing.assert_frame_equal(answer, expected)
    assert "incomplete" not in (read(whole).attrs if not hasattr(expected, "table") else {})


def write_summaries(study):
    """The size and both capture-zone summaries a sweep writes beside summary.csv once its runs have finished."""
    write_csv(study / "sizes_summary.csv", dravik.sizes_summary(study))
    rows = [dict(_study.point_values(point), coverage_mark=mark, bin_low=low, bin_high=low + 0.125,
                 scaled_area=low + 0.0625, value_mean=1.0 - low / 4, value_sem=0.01, runs=3)
            for point in json.loads((study / "study.json").read_text())["points"]
            for mark in MARKS for low in (0.0, 0.125)]
    write_csv(study / "capture_zones_summary.csv", pandas.DataFrame(rows))
    write_csv(study / "voronoi_zones_summary.csv", pandas.DataFrame(rows))


def grow(study, seed):
    """study.json as a sweep asked for one more seed leaves it before it has made the new runs."""
    manifest = json.loads((study / "study.json").read_text())
    for point in range(len(manifest["points"])):
        manifest["runs"].append({"point": point, "seed": seed, "dir": f"runs/p{point:03d}-s{seed:04d}"})
    (study / "study.json").write_text(json.dumps(manifest))


SUMMARY_READERS = {
    "summary.csv": dravik.read_study,
    "sizes_summary.csv": dravik.read_sizes_summary,
    "capture_zones_summary.csv": dravik.read_capture_zones_summary,
    "voronoi_zones_summary.csv": dravik.read_voronoi_zones_summary,
}


@pytest.mark.parametrize("name", SUMMARY_READERS)
def test_the_summaries_of_a_grown_study_are_refused_unless_allowed_and_then_marked(tmp_path, name):
    # The summaries on disk are of the study before it grew: fewer runs, of other seeds.
    study = make(tmp_path / "study", (1, 2, 3))
    write_summaries(study)
    read = SUMMARY_READERS[name]
    before = read(study)
    assert len(before) and "incomplete" not in before.attrs
    grow(study, 4)
    with pytest.raises(ValueError, match=rf"^study '{study}' is not finished: 3 of 12 runs have not finished \(the "
                                         rf"first, 'runs/p000-s0004', has no 'finished'; a sweep may still be "
                                         rf"running\); its {name} is of an earlier design, or none; "
                                         rf"allow_incomplete=True reads it as it is$"):
        read(study)
    with pytest.warns(dravik.IncompleteStudyWarning, match=rf"; reading its {name} as it is$") as said:
        answer = read(study, allow_incomplete=True)
    # The warning names the line that asked.
    assert [os.path.basename(warning.filename) for warning in said] == ["test_studies.py"]
    pandas.testing.assert_frame_equal(answer, before)
    assert answer.attrs["incomplete"] == {"finished": 9, "runs": 12}
    # Once the new runs are made, the study reads as finished again.
    for point in range(3):
        (study / "runs" / f"p{point:03d}-s0004").mkdir()
        (study / "runs" / f"p{point:03d}-s0004" / "finished").write_text("done\n")
    assert "incomplete" not in read(study).attrs


def test_the_islands_at_a_mark_are_those_of_the_finished_runs(tmp_path):
    study = make(tmp_path / "study", (1, 2), unfinished={(2, 2)})
    with pytest.warns(dravik.IncompleteStudyWarning):
        islands = dravik.plot.read_mark_islands(study, MARKS[1], allow_incomplete=True)
    # A monomer and an island of 2 + point + seed atoms in each finished run's snapshot.
    found = islands[islands["size"] > 1][["point", "seed", "size"]].sort_values(["point", "seed"])
    assert found.values.tolist() == [[0, 1, 3], [0, 2, 4], [1, 1, 4], [1, 2, 5], [2, 1, 5]]


def test_the_figures_of_an_unfinished_study_say_so(tmp_path, capsys):
    study = make(tmp_path / "study", (1, 2, 3), unfinished={(0, 1)})
    out = tmp_path / "figures"
    assert dravik.plot.main([str(study), "-o", str(out)]) == 1
    error = capsys.readouterr().err
    assert error.count("\n") == 1 and "is not finished: 1 of 9 runs" in error
    # The command names its own switch, not the keyword of the Python call.
    assert error.endswith("; --allow-incomplete reads its finished runs alone\n")
    assert "allow_incomplete" not in error
    assert not out.exists()

    assert dravik.plot.main([str(study), "-o", str(out), "--allow-incomplete"]) == 0
    captured = capsys.readouterr()
    # Said once, first; the fits of these few, scattered islands warn besides, and of nothing else.
    lines = captured.err.splitlines()
    assert lines[0].startswith(f"dravik: plot: study '{study}' is not finished: 1 of 9 runs")
    assert lines[1:] and all(("island spacings" in line or "far above 1" in line) and "not finished" not in line
                             for line in lines[1:]), lines
    assert captured.out.count("; incomplete study: 8 of 9 runs finished") == 2
    fits = pandas.read_csv(out / "scaling.csv")
    assert (fits["runs_finished"] == 8).all() and (fits["runs_listed"] == 9).all()


def test_a_summary_of_runs_is_the_summary_of_those_runs(tmp_path):
    # The figures of an unfinished study, or of several, are drawn from their runs.
    study = make(tmp_path / "study", (1, 2, 3))
    made = dravik.plot.summary_of_runs(dravik.read_runs(study))
    written = written_file = dravik.read_study(study)
    # Rows by tick, then by mark (whose ticks are each run's own).
    made, written = (pandas.concat([table[table["coverage_mark"].isna()].sort_values(["temperature", "tick"]),
                                    table[table["coverage_mark"].notna()].sort_values(["temperature",
                                                                                       "coverage_mark"])],
                                   ignore_index=True) for table in (made, written))
    assert made["coverage_mark"].tolist() == pytest.approx(written["coverage_mark"].tolist(), nan_ok=True)
    assert made["runs"].tolist() == written["runs"].tolist()
    for name in _study.SUMMARY_STATISTICS:
        for kind in ("mean", "sem"):
            column = f"{name}_{kind}"
            assert made[column].to_numpy() == pytest.approx(written[column].to_numpy(), rel=1e-12), column
    (study / "runs" / "p000-s0001" / "finished").unlink()
    # The sweep's summary there is of the study before: refused, or read as it is when asked.
    with pytest.raises(ValueError, match=r"1 of 9 runs have not finished .*its summary.csv is of an earlier "
                                         r"design, or none; allow_incomplete=True reads it as it is"):
        dravik.read_study(study)
    with pytest.warns(dravik.IncompleteStudyWarning, match="reading its summary.csv as it is"):
        pandas.testing.assert_frame_equal(dravik.read_study(study, allow_incomplete=True), written_file)
    with pytest.warns(dravik.IncompleteStudyWarning):
        partial = dravik.plot.summary_of_runs(dravik.read_runs(study, allow_incomplete=True))
    assert set(partial.loc[partial["temperature"] == 60.0, "runs"]) == {2}
    assert set(partial.loc[partial["temperature"] != 60.0, "runs"]) == {3}


def test_several_studies_whose_designs_agree_read_as_one(tmp_path):
    first = make(tmp_path / "first", (1, 2))
    second = make(tmp_path / "second", (3, 4))
    one = make(tmp_path / "one", (1, 2, 3, 4))
    both = dravik.read_runs([first, second])
    assert list(both.columns[:4]) == ["study", "point", "run", "seed"]
    assert set(both["study"]) == {str(first), str(second)}
    assert both.loc[both["seed"] == 3, "run"].str.startswith(f"{second}/p00").all()
    alone = dravik.read_runs(one)
    ordered = both.drop(columns=["study", "run"]).sort_values(["point", "seed"], kind="stable")
    pandas.testing.assert_frame_equal(ordered.reset_index(drop=True),
                                      alone.drop(columns="run").sort_values(["point", "seed"], kind="stable")
                                      .reset_index(drop=True))
    for reader in ("scaling", "arrhenius"):
        assert READERS[reader]([first, second]).table["mean"].tolist() == READERS[reader](one).table["mean"].tolist()
    pandas.testing.assert_frame_equal(dravik.sizes_summary([first, second]), dravik.sizes_summary(one))

    # A study of other points adds its points; equal values are one point.
    hotter = write_study(tmp_path / "hotter", [stepped_point(90.0), stepped_point(60.0)],
                         [{"point": p, "seed": 5, "series": series(5, marks=MARKS)} for p in (0, 1)])
    table = dravik.read_runs([first, hotter])
    assert table.groupby("point")["temperature"].first().tolist() == [60.0, 70.0, 80.0, 90.0]
    assert sorted(table.loc[table["point"] == 0, "seed"].unique()) == [1, 2, 5]

    out = tmp_path / "figures"
    paths = dravik.plot.plot_study([first, second], out)
    assert {os.path.basename(path) for path in paths} >= {"islands_vs_coverage.png", "scaling.csv"}
    assert pandas.read_csv(out / "scaling.csv")["exponent"].iloc[0] == dravik.scaling(
        one, "temperature", dravik.plot.default_mark(alone), "density").exponent


def test_studies_that_differ_or_share_a_run_are_refused(tmp_path):
    first = make(tmp_path / "first", (1, 2))
    other = make(tmp_path / "other", (3, 4))
    manifest = json.loads((other / "study.json").read_text())
    (other / "study.json").write_text(json.dumps(dict(manifest, ticks=700, stats_every=10)))
    with pytest.raises(ValueError, match=rf"studies '{first}' and '{other}' differ in ticks, stats_every "
                                         r"\(ticks None and 700\)"):
        dravik.read_runs([first, other])
    again = make(tmp_path / "again", (2, 3))
    with pytest.raises(ValueError, match=r"runs '.*first/runs/p000-s0002' and '.*again/runs/p000-s0002' are the "
                                         r"same run \(a point's seed 2\)"):
        dravik.read_runs([first, again])
    with pytest.raises(ValueError, match="several studies need a folder of their own"):
        dravik.plot.plot_study([first, again])
    with pytest.raises(TypeError, match="a list of directories"):
        dravik.read_runs([first, 3])
