"""Simulation.run's recording against `dravik run`'s: the same options write the
same files, byte for byte, and the errors name the file or the argument."""

import inspect
import os
import re
import signal
import stat
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import dravik
from dravik import _dravik
from conftest import run_dravik
from test_simulation import CONTINUOUS, model_options

# Enough deposits for islands, and marks the run passes inside its ticks.
CROWDED = {"deposit_chance": 3000}

RECORDING_CASES = [
    pytest.param(21, "fast", CROWDED, {"ticks": 120}, "0.005:0.025:0.005",
                 {"stats_every": 7, "frames_every": 40, "snapshot_every": 13, "checkpoint_every": 50},
                 id="stepped"),
    pytest.param(4, "reference", {**CONTINUOUS, "boundary": "absorbing"}, {"until_coverage": 0.2}, "0.05,0.1,0.15",
                 {"stats_every": 3, "snapshot_every": 5, "checkpoint_every": 4}, id="continuous"),
    # Marks alone: no tick rhythm, rows at the marks and after the last tick.
    pytest.param(9, "fast", {**CONTINUOUS, "size": 24}, {"until_time": 0.4}, "0.02,0.04", {},
                 id="continuous-marks-alone"),
]


def command_line(options):
    """`dravik run` options for run()'s recording keyword arguments."""
    words = []
    for name, value in options.items():
        words += ["--" + name.replace("_", "-"), str(value)]
    return words


def files_under(directory):
    return {str(path.relative_to(directory)): path.read_bytes() for path in Path(directory).rglob("*")
            if path.is_file()}


@pytest.mark.parametrize("seed, engine, model, stop, marks, rhythms", RECORDING_CASES)
def test_every_recording_option_writes_the_command_lines_files(executable, tmp_path, seed, engine, model, stop,
                                                               marks, rhythms):
    import pandas

    outputs = {"stats": "stats.csv", "stats_exact": "exact.csv", "sizes": "sizes.csv", "capture_zones": "zones.csv",
               "voronoi_zones": "voronoi.csv", "snapshots_at_coverage": "marks", "frames": "frames", "snapshot": "out.dat", "png": "out.png",
               "checkpoint": "run.ckpt"}
    (tmp_path / "cli").mkdir()
    run_dravik(executable, "run", "--seed", seed, "--engine", engine, *model_options({**model, **stop}),
               "--stats-at-coverage", marks, *command_line({**outputs, **rhythms}), cwd=tmp_path / "cli")

    (tmp_path / "py").mkdir()
    simulation = dravik.Simulation(seed=seed, engine=engine, **model)
    rows = simulation.run(stop.get("ticks"), rhythms.get("stats_every"),
                          until_coverage=stop.get("until_coverage"), until_time=stop.get("until_time"),
                          stats_at_coverage=marks,
                          **{name: tmp_path / "py" / path for name, path in outputs.items()},
                          **{name: every for name, every in rhythms.items() if name != "stats_every"})

    written = files_under(tmp_path / "py")
    expected = files_under(tmp_path / "cli")
    assert sorted(written) == sorted(expected)
    assert [name for name in expected if written[name] != expected[name]] == []
    assert any(name.startswith("marks/") for name in expected) and any(name.startswith("frames/") for name in expected)
    # The rows returned are the exact series' values, mark column and all,
    # but for the monomers' time integral a continuous series ends with.
    exact = pandas.read_csv(tmp_path / "cli" / "exact.csv", float_precision="round_trip")
    if simulation.kinetics == "continuous":
        assert exact.columns[-1] == "monomer_integral"
        exact = exact.iloc[:, :-1]
    pandas.testing.assert_frame_equal(rows, exact, check_dtype=False, check_exact=True)
    assert exact["coverage_mark"].notna().any()


def test_marks_the_coverage_has_passed_are_taken_at_a_later_calls_first_step():
    simulation = dravik.Simulation(seed=3, **CROWDED)
    simulation.run(50)
    coverage = simulation.lattice.mean()
    steps = simulation.tally["steps"]
    rows = simulation.run(5, stats_at_coverage=[coverage / 2, coverage, 0.9])
    assert list(rows.columns) == dravik.STATS_COLUMNS + ["coverage_mark"]
    # Both marks at once, inside tick 51, then the row after the last tick.
    assert rows["coverage_mark"].tolist()[:2] == [coverage / 2, coverage]
    assert rows["tick"].tolist() == [51, 51, 55] and rows["steps"].tolist()[:2] == [steps + 1] * 2
    assert np.isnan(rows["coverage_mark"].iloc[2])


def test_each_call_begins_its_files_afresh_and_counts_the_whole_run(tmp_path):
    simulation = dravik.Simulation(seed=8)
    simulation.run(20, stats_exact=tmp_path / "a.csv")
    simulation.run(15, stats_exact=tmp_path / "a.csv", stats_every=5)
    lines = (tmp_path / "a.csv").read_text().splitlines()
    assert lines[0] == ",".join(dravik.STATS_COLUMNS)
    assert [int(line.split(",")[0]) for line in lines[1:]] == [25, 30, 35]


@pytest.mark.parametrize(
    "options, exception, message",
    [
        ({"stats": "missing/a.csv"}, FileNotFoundError, "cannot write statistics: No such file or directory"),
        ({"snapshot": "missing/a.dat"}, FileNotFoundError, "cannot write snapshot: No such file or directory"),
        ({"checkpoint": "missing/a.ckpt"}, FileNotFoundError, "cannot write checkpoint: No such file"),
        ({"png": "missing/a.png"}, FileNotFoundError, "cannot write picture: No such file or directory"),
        ({"sizes": "."}, IsADirectoryError, "cannot write sizes: Is a directory"),
        ({"snapshots_at_coverage": "marks"}, ValueError, "snapshots_at_coverage needs stats_at_coverage"),
        ({"frames_every": 2}, ValueError, "frames_every needs frames"),
        ({"checkpoint_every": 0, "checkpoint": "a.ckpt"}, ValueError, "checkpoint_every must be 1 ..."),
        ({"stats_at_coverage": [0.2, 0.1]}, ValueError, "the marks must rise"),
        ({"stats_at_coverage": [0.0]}, ValueError, "is not a coverage above 0 and at most 1"),
        ({"stats_at_coverage": "0.3:0.1:0.1"}, ValueError, "a range must not end before it starts"),
        ({"stats_at_coverage": []}, ValueError, "needs a mark"),
        ({"stats_at_coverage": ["0.1"]}, TypeError, "coverage mark must be a real number"),
        ({"stats_at_coverage": 0.1}, TypeError, "stats_at_coverage must be numbers or a list text"),
        ({"stats": "a.csv", "sizes": "./a.csv"}, ValueError, "stats and sizes are the same file"),
        ({"stats": "a.csv", "stats_at_coverage": [0.5], "stats_every": 0}, ValueError, "stats_every must be 1 ..."),
        ({"stats": None, "stats_exact": 3}, TypeError, "stats_exact must be a path"),
    ],
)
def test_bad_recording_options_raise_before_a_tick_is_run(tmp_path, monkeypatch, options, exception, message):
    monkeypatch.chdir(tmp_path)
    simulation = dravik.Simulation(seed=4)
    simulation.run(2)
    tally = simulation.tally
    with pytest.raises(exception, match=message) as caught:
        simulation.run(5, **options)
    assert simulation.tally == tally and simulation.tick == 2
    if isinstance(caught.value, OSError):
        name = next(value for value in options.values() if isinstance(value, str))
        assert caught.value.filename == name
    assert "\n" not in str(caught.value)


def test_every_registered_output_on_the_statistics_path_is_refused(tmp_path, monkeypatch):
    # The outputs as the module's registry lists them: a row added there is
    # checked by this without a word here, and must be a keyword of run().
    monkeypatch.chdir(tmp_path)
    keywords = inspect.signature(dravik.Simulation.run).parameters
    simulation = dravik.Simulation(seed=4)
    for name, what, folder in _dravik.OUTPUTS:
        assert name in keywords and name in dravik.RECORDING_OPTIONS, name
        if name == "stats":
            continue
        options = {"stats": "same", name: "same"}
        if name == "snapshots_at_coverage":
            options["stats_at_coverage"] = [0.5]
        with pytest.raises(ValueError, match=f"^stats and {name} are the same file: 'same'$"):
            simulation.run(1, **options)
        assert os.listdir(tmp_path) == [], name
    assert simulation.tick == 0


@pytest.mark.parametrize(
    "options, message",
    [
        ({"stats": "a", "snapshot": "a"}, "stats and snapshot are the same file: 'a'"),
        ({"png": "p", "checkpoint": "./p"}, "png and checkpoint are the same file: './p'"),
        ({"sizes": "t", "capture_zones": "t"}, "sizes and capture_zones are the same file: 't'"),
        ({"checkpoint": "d", "frames": "d"}, "checkpoint and frames are the same file: 'd'"),
        ({"frames": "d", "snapshots_at_coverage": "d", "stats_at_coverage": [0.5]},
         "frames and snapshots_at_coverage are the same file: 'd'"),
    ],
)
def test_two_outputs_on_one_path_are_named_in_the_order_of_run(tmp_path, monkeypatch, options, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        dravik.Simulation(seed=4).run(1, **options)
    assert os.listdir(tmp_path) == []


@pytest.fixture
def alarm():
    """An open that waits fails with EINTR after a while instead of waiting for good."""
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: None)
    signal.alarm(10)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


PIPE_REASON = "it is a named pipe, which would hold the run until something read it"


# A named pipe as a file output is refused before the first tick, in the
# command line's words with the keyword for its option; one met where a folder
# output writes fails that write at once; the one-shot writers' too. None of
# them waits for a reader.
@pytest.mark.parametrize(
    "pipe, call, errno_, message",
    [
        *[("p", lambda s, p, k=keyword: s.run(3, **{k: p}), None,
           f"cannot write {what}: {PIPE_REASON}; give {keyword} a file")
          for keyword, what in [("stats", "statistics"), ("stats_exact", "statistics"), ("sizes", "sizes"),
                                ("capture_zones", "capture zones"), ("voronoi_zones", "Voronoi zones"),
                                ("snapshot", "snapshot"), ("png", "picture"),
                                ("checkpoint", "checkpoint")]],
        # The picture writer gives its reason as words alone.
        ("fr/frame_000001.png", lambda s, p: s.run(3, frames=os.path.dirname(p)), None,
         "cannot write frame: No such device or address"),
        ("fr/mark_00001_coverage_0.001.dat",
         lambda s, p: s.run(100, stats_at_coverage=[0.001], snapshots_at_coverage=os.path.dirname(p)), 6,
         "cannot write snapshot: No such device or address"),
        ("p", lambda s, p: s.save_checkpoint(p), 6, "cannot write checkpoint: No such device or address"),
        ("p", lambda s, p: dravik.write_snapshot(p, s.lattice), 6, "cannot write snapshot: No such device or address"),
    ],
    ids=["stats", "stats_exact", "sizes", "capture_zones", "voronoi_zones", "snapshot", "png", "checkpoint", "frames",
         "snapshots_at_coverage", "save_checkpoint", "write_snapshot"],
)
def test_named_pipes_are_refused_without_waiting(tmp_path, monkeypatch, alarm, pipe, call, errno_, message):
    monkeypatch.chdir(tmp_path)
    os.mkdir("fr")
    os.mkfifo(pipe)
    simulation = dravik.Simulation(seed=4, deposit_chance=3000)
    with pytest.raises(OSError) as caught:
        call(simulation, pipe)
    assert caught.value.errno == errno_
    assert caught.value.filename == pipe
    assert caught.value.strerror == message
    assert str(caught.value) == f"[Errno {errno_}] {message}: {pipe!r}"
    if pipe == "p" and errno_ is None:
        assert simulation.tick == 0
    # Nothing is left but the pipe, still one.
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)
    assert sorted(os.path.relpath(os.path.join(folder, name)) for folder, _, names in os.walk(".")
                  for name in names) == [pipe]


@pytest.mark.parametrize("keyword", ["stats", "stats_exact", "sizes", "capture_zones", "voronoi_zones", "snapshot",
                                     "png", "checkpoint"])
def test_dev_null_takes_every_file_output(keyword):
    simulation = dravik.Simulation(seed=4)
    simulation.run(3, **{keyword: "/dev/null"})
    assert simulation.tick == 3


def test_an_unfinished_tick_takes_no_files_without_a_tick_to_finish_it(tmp_path):
    simulation = dravik.Simulation(seed=5)
    simulation.step()
    with pytest.raises(ValueError, match="tick 1 is 1 steps in"):
        simulation.run(0, stats=tmp_path / "a.csv")
    assert os.listdir(tmp_path) == []
    assert len(simulation.run(0, stats_every=1)) == 0
    assert simulation.run(1, stats=tmp_path / "a.csv", stats_every=1) is not None


RESUMED_OUTPUTS = {"stats": "stats.csv", "stats_exact": "exact.csv", "sizes": "sizes.csv"}
RESUMED_MARKS = "0.01:0.5:0.01"


def test_an_interrupted_run_leaves_a_checkpoint_the_command_line_resumes(executable, tmp_path):
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    simulation = dravik.Simulation(seed=17, **CROWDED)
    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    try:
        with pytest.raises(KeyboardInterrupt):
            simulation.run(10**7, **{name: tmp_path / path for name, path in RESUMED_OUTPUTS.items()},
                           stats_at_coverage=RESUMED_MARKS, checkpoint=tmp_path / "run.ckpt")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    stopped = simulation.tick
    assert 0 < stopped < 10**7
    # Everything whole as of the tick it stopped at, as a stopped `dravik run` leaves it.
    ticks = stopped + 15
    recording = [*command_line(RESUMED_OUTPUTS), "--stats-at-coverage", RESUMED_MARKS]
    run_dravik(executable, "run", "--resume", "run.ckpt", "--ticks", ticks, *recording, "--snapshot", "out.dat",
               cwd=tmp_path)
    (tmp_path / "whole").mkdir()
    run_dravik(executable, "run", "--seed", 17, "--deposit-chance", 3000, "--ticks", ticks, *recording,
               "--snapshot", "out.dat", cwd=tmp_path / "whole")
    for name in [*RESUMED_OUTPUTS.values(), "out.dat"]:
        assert (tmp_path / name).read_bytes() == (tmp_path / "whole" / name).read_bytes(), name


# A run whose n-th file operation fails (DRAVIK_FAULT_AT, read as the module
# loads): the raised OSError leaves the earlier series until a checkpoint
# stands behind the new ones.
FAULTED_RUN = """
import sys
import dravik
from dravik import _dravik
simulation = dravik.Simulation(seed=5, deposit_chance=20000)
try:
    simulation.run(6, stats_every=1, stats="st.csv", sizes="sz.csv", checkpoint="c.ckpt")
except OSError:
    sys.exit(3)
"""


def test_a_failed_write_leaves_the_earlier_series_until_a_checkpoint_stands(executable, tmp_path):
    recording = ["--stats-every", 1, "--stats", "st.csv", "--sizes", "sz.csv", "--checkpoint", "c.ckpt",
                 "--snapshot", "out.dat"]
    (tmp_path / "whole").mkdir()
    run_dravik(executable, "run", "--seed", 5, "--deposit-chance", 20000, "--ticks", 6, *recording,
               cwd=tmp_path / "whole")
    series = ["st.csv", "sz.csv"]
    for n in range(1, 200):
        folder = tmp_path / str(n)
        folder.mkdir()
        for name in series:
            (folder / name).write_text("an earlier " + name)
        done = subprocess.run([sys.executable, "-c", FAULTED_RUN], cwd=folder, capture_output=True, text=True,
                              env={**os.environ, "DRAVIK_FAULT_AT": str(n)})
        if done.returncode == 0:
            break
        assert done.returncode == 3, done.stderr
        if not (folder / "c.ckpt").exists():
            for name in series:
                assert (folder / name).read_text() == "an earlier " + name, (n, name)
            continue
        # The checkpoint points into the new series, which the command line goes on.
        run_dravik(executable, "run", "--resume", "c.ckpt", *recording, cwd=folder)
        for name in series:
            assert (folder / name).read_bytes() == (tmp_path / "whole" / name).read_bytes(), (n, name)
    else:
        pytest.fail("the run never got past its last file operation")
    assert n > 10


def test_a_calls_marks_end_with_it(executable, tmp_path):
    simulation = dravik.Simulation(seed=6, **CROWDED)
    simulation.run(10, stats_at_coverage=[0.001, 0.5])
    simulation.save_checkpoint(tmp_path / "a.ckpt")
    # Resumed without --stats-at-coverage: the checkpoint holds no marks to disagree with.
    run_dravik(executable, "run", "--resume", "a.ckpt", "--ticks", 12, "--snapshot", "b.dat", cwd=tmp_path)
    simulation.run(2)
    assert (tmp_path / "b.dat").read_bytes() == simulation.lattice.tobytes()


def test_calls_into_one_object_take_turns_and_a_handler_inside_one_is_refused():
    import threading

    simulation = dravik.Simulation(seed=9, engine="reference")
    alone = dravik.Simulation(seed=9, engine="reference")
    threads = [threading.Thread(target=simulation.run, args=(60,)) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    alone.run(180)
    assert simulation.lattice.tobytes() == alone.lattice.tobytes() and simulation.tick == 180

    outcomes = []

    def inside(signum, frame):
        try:
            simulation.run(1)
            outcomes.append("ran")
        except RuntimeError as error:
            assert "already going on in this thread" in str(error)
            outcomes.append("refused")

    previous = signal.signal(signal.SIGALRM, inside)
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
    try:
        simulation.run(400)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # A handler outside the long call (before or after it) runs its tick; inside it, none.
    alone.run(400 + outcomes.count("ran"))
    assert "refused" in outcomes and simulation.lattice.tobytes() == alone.lattice.tobytes()
