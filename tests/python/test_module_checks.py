"""The compiled module called directly, past the package's own checks: every
value it is given is checked there again, so that a wrong one raises a
one-line ValueError or TypeError naming it, in the command line's words where
the command line has them, and never reaches the engine."""

import numpy as np
import pytest

from dravik import _dravik

ENERGIES = list(_dravik.DEFAULT_HOP_ENERGIES)
NUL = b"a\0b.dat"
# The hop models as the command line lists them: every registered one.
EXPECTED_MODELS = "expected " + ", ".join(_dravik.HOP_MODELS[:-1]) + " or " + _dravik.HOP_MODELS[-1]


def stepped(**changes):
    arguments = dict(seed=1, temperature=60.0, hop_energies=ENERGIES, deposit_chance=93, fast=True, lattice=None)
    arguments.update(changes)
    return _dravik.Run(**arguments)


def continuous(**changes):
    arguments = dict(seed=1, size=16, boundary="periodic", temperature=300.0, hop_energies=ENERGIES, flux=0.5,
                     attempt_frequency=1e6, fast=True, lattice=None, hop={})
    arguments.update(changes)
    return _dravik.Run(**arguments)


def table(barriers):
    return continuous(hop={"hop_model": "table", "barriers": barriers})


def advance(run=None, ticks=1, until_coverage=None, until_time=None, stats_every=0, outputs=None):
    run = continuous() if run is None else run
    return run.advance(ticks, until_coverage, until_time, False, stats_every, outputs)


def sites(shape, dtype=np.int8, at=None, value=None):
    array = np.zeros(shape, dtype=dtype)
    if at is not None:
        array[at] = value
    return array


CASES = [
    # The table's barriers: a pair outside the table once wrote past its end.
    ("barrier-pair-beyond-the-table", lambda: table({(0, 0): 0.1, (5000, 5000): 0.3}), ValueError,
     "barriers[(5000, 5000)]=0.3: F and G must each be 0 ... 5 or *"),
    ("barrier-pair-below-0", lambda: table({(0, -1): 0.1}), ValueError,
     "barriers[(0, -1)]=0.1: F and G must each be 0 ... 5 or *"),
    ("barrier-below-0", lambda: table({(0, 0): -0.1}), ValueError,
     "barriers[(0, 0)]=-0.1: the barrier must be a finite number of eV, 0 or more"),
    ("barrier-not-finite", lambda: table({(0, 0): float("nan")}), ValueError,
     "barriers[(0, 0)]=nan: the barrier must be a finite number of eV, 0 or more"),
    ("barrier-key-not-a-pair", lambda: table({(0,): 0.1}), ValueError, "barriers: the key (0,) is not a pair (f, g)"),
    ("barrier-side-not-whole", lambda: table({(0.5, 0): 0.1}), TypeError,
     "barriers: f and g must be integers or '*', not float"),
    ("barrier-side-a-bool", lambda: table({(True, 0): 0.1}), TypeError,
     "barriers: f and g must be integers or '*', not bool"),
    ("barrier-not-a-number", lambda: table({(0, 0): "0.1"}), TypeError,
     "barriers[(0, 0)] must be a real number, not str"),
    ("barriers-not-a-mapping", lambda: table([((0, 0), 0.1)]), TypeError,
     "barriers must be a mapping (f, g) -> eV, not list"),
    # Names once read as the defaults when unknown.
    ("hop-model-unknown", lambda: continuous(hop={"hop_model": "windows"}), ValueError,
     "hop_model='windows': " + EXPECTED_MODELS),
    ("hop-model-not-a-string", lambda: continuous(hop={"hop_model": 1}), TypeError,
     "hop_model must be a string, not int"),
    ("landing-unknown", lambda: continuous(hop={"landing": "near"}), ValueError,
     "landing='near': expected lost or nearest"),
    ("hop-value-unknown", lambda: continuous(hop={"bond": 0.1}), ValueError,
     "no hop model value is named 'bond'; expected one of hop_model, barriers, diffusion_barrier, bond_energy, "
     "landing, diffusion_to_flux"),
    ("hop-value-not-named", lambda: continuous(hop={1: 0.1}), TypeError, "hop values are named by strings, not int"),
    ("boundary-unknown", lambda: continuous(boundary="open"), ValueError,
     "boundary='open': expected periodic or absorbing"),
    # Numbers, by the rules of the command line's options.
    ("diffusion-barrier-below-0", lambda: continuous(hop={"hop_model": "bond", "diffusion_barrier": -1}),
     ValueError, "diffusion_barrier=-1.0: the diffusion barrier must be a finite number of eV, 0 or more"),
    ("bond-energy-not-finite", lambda: continuous(hop={"hop_model": "bond", "bond_energy": float("inf")}),
     ValueError, "bond_energy=inf: the bond energy must be a finite number of eV, 0 or more"),
    ("bond-energy-beyond-a-float", lambda: continuous(hop={"hop_model": "bond", "bond_energy": 10**400}),
     ValueError, "bond_energy must lie within a float's range (about 1.8e308)"),
    ("diffusion-to-flux-0", lambda: continuous(hop={"diffusion_to_flux": 0}), ValueError,
     "diffusion_to_flux=0.0: D/F must be a finite number above 0"),
    ("size-odd", lambda: continuous(size=17), ValueError,
     "size=17: the lattice size must be an even whole number 8 ... 16384"),
    ("size-too-large", lambda: continuous(size=16386), ValueError,
     "size=16386: the lattice size must be an even whole number 8 ... 16384"),
    ("temperature-0", lambda: continuous(temperature=0.0), ValueError,
     "temperature=0.0: the temperature must be a finite number of kelvin above 0"),
    ("flux-below-0", lambda: continuous(flux=-1.0), ValueError,
     "flux=-1.0: the flux must be a finite number of monolayers per second, 0 or more"),
    ("attempt-frequency-0", lambda: continuous(attempt_frequency=0.0), ValueError,
     "attempt_frequency=0.0: the attempt frequency must be a finite number per second above 0"),
    ("continuous-energies-short", lambda: continuous(hop_energies=ENERGIES[:8]), ValueError,
     "hop_energies must hold 9 values, one per class, not 8"),
    ("continuous-energy-below-0", lambda: continuous(hop_energies=[-1.0] + ENERGIES[1:]), ValueError,
     "hop_energies[0]=-1.0: the energy must be a finite number of eV, 0 or more"),
    ("stepped-energies-long", lambda: stepped(hop_energies=ENERGIES + [0.1]), ValueError,
     "hop_energies must hold 9 values, one per class, not 10"),
    ("stepped-energy-not-finite", lambda: stepped(hop_energies=ENERGIES[:8] + [float("nan")]), ValueError,
     "hop_energies[8]=nan: the energy must be a finite number of eV, 0 or more"),
    ("stepped-temperature-below-0", lambda: stepped(temperature=-1.0), ValueError,
     "temperature=-1.0: the temperature must be a finite number of kelvin above 0"),
    ("deposit-chance-too-large", lambda: stepped(deposit_chance=40000), ValueError,
     "deposit_chance=40000: the deposit chance must be a whole number 0 ... 32768"),
    # Starting surfaces: the stepped run once copied 150 x 150 bytes from any array.
    ("stepped-lattice-small", lambda: stepped(lattice=sites((10, 10))), ValueError,
     "lattice must have shape (150, 150) (row y, column x), not (10, 10)"),
    ("stepped-lattice-flat", lambda: stepped(lattice=sites(150 * 150)), ValueError,
     "lattice must have shape (150, 150) (row y, column x), not (22500,)"),
    ("stepped-lattice-not-0-or-1", lambda: stepped(lattice=sites((150, 150), at=(4, 3), value=2)), ValueError,
     "lattice must hold only 0 and 1, but site x 3, y 4 is 2"),
    ("stepped-lattice-wide-integers", lambda: stepped(lattice=sites((150, 150), dtype=np.int64)), TypeError,
     "lattice must hold int8, uint8 or bool, not int64"),
    ("continuous-lattice-other-size", lambda: continuous(lattice=sites((8, 8))), ValueError,
     "lattice must have shape (16, 16) (row y, column x), not (8, 8)"),
    ("continuous-lattice-flat", lambda: continuous(lattice=sites(256)), ValueError,
     "lattice must have shape (16, 16) (row y, column x), not (256,)"),
    ("continuous-lattice-unsigned-255", lambda: continuous(lattice=sites((16, 16), np.uint8, (0, 5), 255)),
     ValueError, "lattice must hold only 0 and 1, but site x 5, y 0 is 255"),
    ("continuous-lattice-floats", lambda: continuous(lattice=sites((16, 16), np.float64)), TypeError,
     "lattice must hold int8, uint8 or bool, not float64"),
    ("continuous-lattice-a-list", lambda: continuous(lattice=[[0] * 16] * 16), TypeError,
     "lattice must be a NumPy array of 0 and 1, not list"),
    # A call's stops and rhythm.
    ("ticks-below-0", lambda: advance(ticks=-1), ValueError, "ticks must be 0 ... 153722867280912930, not -1"),
    ("until-coverage-above-1", lambda: advance(until_coverage=2.0), ValueError,
     "until_coverage=2.0: the coverage must be a number above 0 and at most 1"),
    ("until-time-below-0", lambda: advance(until_time=-1.0), ValueError,
     "until_time=-1.0: the time must be a finite number of seconds, 0 or more"),
    ("until-time-of-the-stepped-kinetics", lambda: advance(stepped(), until_time=1.0), ValueError,
     "until_time=1.0: the stepped kinetics has no clock; it needs kinetics='continuous'"),
    ("stats-every-below-0", lambda: advance(stats_every=-1), ValueError,
     "stats_every must be 0 ... 9223372036854775807, not -1"),
    ("ticks-not-whole", lambda: advance(ticks=1.5), TypeError, "ticks must be an integer, not float"),
    ("ticks-beyond-64-bits", lambda: advance(ticks=2**70), ValueError,
     "ticks must be 0 ... 153722867280912930, not an integer beyond 64 bits"),
    ("until-coverage-not-a-number", lambda: advance(until_coverage="0.5"), TypeError,
     "until_coverage must be a real number, not str"),
    ("keep-rows-a-number", lambda: continuous().advance(1, None, None, 1, 0, None), TypeError,
     "keep_rows must be a bool, not int"),
    # Kinds, which the package converts before they come here.
    ("seed-beyond-32-bits", lambda: stepped(seed=2**32), ValueError, "seed must be 0 ... 4294967295, not 4294967296"),
    ("seed-below-0", lambda: continuous(seed=-1), ValueError, "seed must be 0 ... 4294967295, not -1"),
    ("seed-a-float", lambda: stepped(seed=1.0), TypeError, "seed must be an integer, not float"),
    ("temperature-a-string", lambda: stepped(temperature="60"), TypeError,
     "temperature must be a real number, not str"),
    ("energies-a-string", lambda: continuous(hop_energies="0.1"), TypeError,
     "hop_energies must be a sequence of numbers, one per class, not str"),
    ("energy-a-string", lambda: stepped(hop_energies=ENERGIES[:8] + ["0.1"]), TypeError,
     "hop_energies[8] must be a real number, not str"),
    ("deposit-chance-a-float", lambda: stepped(deposit_chance=93.0), TypeError,
     "deposit_chance must be an integer, not float"),
    ("size-beyond-64-bits", lambda: continuous(size=2**70), ValueError,
     "size is an integer beyond 64 bits: the lattice size must be an even whole number 8 ... 16384"),
    ("boundary-not-a-string", lambda: continuous(boundary=None), TypeError, "boundary must be a string, not NoneType"),
    ("fast-a-number", lambda: stepped(fast=1), TypeError, "fast must be a bool, not int"),
    ("hop-not-a-dict", lambda: continuous(hop=[("hop_model", "bond")]), TypeError,
     "hop must be a dict name -> value, not list"),
    # The recording options, by name.
    ("recording-option-unknown", lambda: advance(outputs={"stat": b"s.csv"}), ValueError,
     "no recording option is named 'stat'; expected one of stats, stats_exact, stats_at_coverage, sizes, "
     "capture_zones, voronoi_zones, snapshots_at_coverage, frames, frames_every, snapshot, snapshot_every, png, "
     "checkpoint, checkpoint_every"),
    ("recording-options-a-tuple", lambda: advance(outputs=((), b"s.csv")), TypeError,
     "the recording options must be a dict name -> value, not tuple"),
    ("recording-path-not-a-path", lambda: advance(outputs={"stats": 3}), TypeError,
     "stats must be a path (str or bytes), not int"),
    ("recording-path-with-nul", lambda: advance(outputs={"checkpoint": NUL}), ValueError,
     "checkpoint has an embedded null byte"),
    ("rhythm-without-its-output", lambda: advance(outputs={"frames_every": 2}), ValueError,
     "frames_every needs frames"),
    ("rhythm-0", lambda: advance(outputs={"snapshot": b"s.dat", "snapshot_every": 0}), ValueError,
     "snapshot_every must be 1 ... 9223372036854775807, not 0"),
    ("rhythm-not-whole", lambda: advance(outputs={"checkpoint": b"c", "checkpoint_every": 1.5}), TypeError,
     "checkpoint_every must be an integer, not float"),
    ("marks-descending", lambda: advance(outputs={"stats_at_coverage": [0.2, 0.1]}), ValueError,
     "stats_at_coverage=[0.2, 0.1]: the marks must rise: 0.1 follows a mark as large"),
    ("marks-above-1", lambda: advance(outputs={"stats_at_coverage": [2]}), ValueError,
     "stats_at_coverage=[2]: the mark 2 is not a coverage above 0 and at most 1"),
    ("marks-none", lambda: advance(outputs={"stats_at_coverage": []}), ValueError,
     "stats_at_coverage needs a mark or more"),
    ("marks-a-text", lambda: advance(outputs={"stats_at_coverage": "0.1"}), TypeError,
     "stats_at_coverage must be a sequence of numbers, not str"),
    ("mark-snapshots-without-marks", lambda: advance(outputs={"snapshots_at_coverage": b"marks"}), ValueError,
     "snapshots_at_coverage needs stats_at_coverage"),
    # Lattices to measure or write, and paths.
    ("island-stats-flat", lambda: _dravik.island_stats(sites(64), False), ValueError,
     "sites must have shape (N, N) for an even N in 8 ... 16384 (row y, column x), not (64,)"),
    ("island-stats-odd", lambda: _dravik.island_stats(sites((9, 9)), True), ValueError,
     "sites must have shape (N, N) for an even N in 8 ... 16384 (row y, column x), not (9, 9)"),
    ("islands-not-square", lambda: _dravik.islands(sites((8, 10)), True), ValueError,
     "sites must have shape (N, N) for an even N in 8 ... 16384 (row y, column x), not (8, 10)"),
    ("capture-zones-not-0-or-1", lambda: _dravik.capture_zones(sites((8, 8), at=(7, 7), value=-1), True),
     ValueError, "sites must hold only 0 and 1, but site x 7, y 7 is -1"),
    ("write-snapshot-of-floats", lambda: _dravik.write_snapshot(b"s.dat", sites((8, 8), np.float32)), TypeError,
     "sites must hold int8, uint8 or bool, not float32"),
    ("write-snapshot-to-nul", lambda: _dravik.write_snapshot(NUL, sites((8, 8))), ValueError,
     "path has an embedded null byte"),
    ("read-snapshot-of-nul", lambda: _dravik.read_snapshot(NUL), ValueError, "path has an embedded null byte"),
    ("resume-from-nul", lambda: _dravik.resume(NUL, None), ValueError, "path has an embedded null byte"),
    ("save-checkpoint-to-nul", lambda: stepped().save_checkpoint(NUL), ValueError, "path has an embedded null byte"),
    # The rules' other doors.
    ("kinetics-unknown", lambda: _dravik.kinetics_refusal("steppd", None, None, False, False, False, False),
     ValueError, "kinetics='steppd': expected stepped or continuous"),
    ("kinetics-refusal-boundary-unknown",
     lambda: _dravik.kinetics_refusal("continuous", None, "open", False, False, False, False), ValueError,
     "boundary='open': expected periodic or absorbing"),
    ("hop-model-refusal-unknown",
     lambda: _dravik.hop_model_refusal("tabel", False, False, False, False, False, False, False), ValueError,
     "hop_model='tabel': " + EXPECTED_MODELS),
    ("stats-columns-kinetics-unknown", lambda: _dravik.stats_columns("both", False), ValueError,
     "kinetics='both': expected stepped or continuous"),
    ("stats-columns-hop-model-unknown", lambda: _dravik.stats_columns("continuous", False, "bnd"), ValueError,
     "hop_model='bnd': " + EXPECTED_MODELS),
    ("hop-share-columns-unknown", lambda: _dravik.hop_share_columns("x"), ValueError,
     "hop_model='x': " + EXPECTED_MODELS),
    ("continuous-model-problem-size",
     lambda: _dravik.continuous_model_problem(6, "periodic", 300.0, ENERGIES, 1.0, 1e13), ValueError,
     "size=6: the lattice size must be an even whole number 8 ... 16384"),
    ("scaled-sizes-of-unequal-lengths", lambda: _dravik.scaled_sizes([0, 0], [1], [1, 2], 1), ValueError,
     "group, size and count must be three lists of one length, not of shapes (2,), (1,) and (2,)"),
    ("exit-wait-not-finite", lambda: _dravik.stop_runs_for_exit(float("nan")), ValueError,
     "timeout must be a finite number of seconds, 0 or more, not nan"),
    ("held-step-wait-below-0", lambda: continuous()._wait_for_held_step(-1.0), ValueError,
     "timeout must be a finite number of seconds, 0 or more, not -1.0"),
    ("step-hold-unknown", lambda: continuous()._hold_next_step("after"), ValueError,
     "where='after': expected before_lock or inside_lock"),
    ("scaled-sizes-of-no-island", lambda: _dravik.scaled_sizes([0, 0], [2, 0], [1, 1], 1), ValueError,
     "histogram line 1 has size 0 and count 1; each must be 1 or more"),
    ("scaled-sizes-of-a-count-below-1", lambda: _dravik.scaled_sizes([0], [3], [-2], 1), ValueError,
     "histogram line 0 has size 3 and count -2; each must be 1 or more"),
    ("scaled-sizes-of-no-group", lambda: _dravik.scaled_sizes([1], [3], [2], 1), IndexError,
     "a histogram line of no group"),
    ("scaled-sizes-groups-below-0", lambda: _dravik.scaled_sizes([], [], [], -1), ValueError,
     "groups must be 0 or more, not -1"),
]


@pytest.mark.parametrize("call, exception, message", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_the_module_refuses_what_it_is_given_wrong_in_one_line(tmp_path, monkeypatch, call, exception, message):
    # Relative outputs land in the test's own folder, should one be written.
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exception) as caught:
        call()
    assert type(caught.value) is exception
    text = str(caught.value)
    assert text.startswith(message) and "\n" not in text
    assert not any(tmp_path.iterdir())


def test_the_command_line_words_its_refusals_of_the_same_values_alike(executable):
    import subprocess

    # A name or a number each front end refuses, with the rule in the same words.
    for option, text, call, rule in [
        ("--hop-model", "windows", lambda: continuous(hop={"hop_model": "windows"}), EXPECTED_MODELS),
        ("--landing", "near", lambda: continuous(hop={"landing": "near"}), "expected lost or nearest"),
        ("--size", "17", lambda: continuous(size=17), "the lattice size must be an even whole number 8 ... 16384"),
    ]:
        done = subprocess.run([str(executable), "run", "--kinetics", "continuous", option, text, "--ticks", "0"],
                              capture_output=True, text=True)
        assert done.returncode == 2 and f"{option} '{text}': {rule}" in done.stderr
        with pytest.raises(ValueError, match=rule):
            call()


def test_values_the_package_would_not_spell_are_still_taken_when_right(tmp_path):
    # A star for every f, given to the module directly, and NumPy's own numbers.
    run = continuous(hop={"hop_model": "table", "barriers": {("*", np.int64(2)): np.float64(0.25)}},
                     lattice=sites((16, 16), bool, (3, 4), True))
    assert run.parameters["barriers"] == {(f, 2): 0.25 for f in range(6)}
    assert int(run.lattice()[3, 4]) == 1 and int(run.lattice().sum()) == 1
    snapshot = tmp_path / "s.dat"
    rows = run.advance(2, None, None, True, 1, {"stats_at_coverage": (0.5,), "snapshot_every": 1,
                                                "snapshot": str(snapshot)})
    assert len(rows) == 2 and snapshot.stat().st_size == 16 * 16


def test_run_takes_every_recording_option_the_module_takes_by_the_same_name():
    import inspect

    import dravik

    keywords = list(inspect.signature(dravik.Simulation.run).parameters)
    assert set(_dravik.RECORDING_OPTIONS) <= set(keywords)
    assert tuple(dravik.RECORDING_OPTIONS) == _dravik.RECORDING_OPTIONS
