"""dravik run --kinetics continuous against the plain Python model beside this
file: the final lattice byte for byte, and every row of the exact series (the
clock bit for bit, the tallies exactly), over sizes, both boundaries, the
regimes of the rates and every way a run can stop, under each hop model and
landing rule, with the flux given or as D/F, and resumed from a checkpoint.

The model shares no code with the engines; both follow the model's definition,
so a difference here is a fault in one of them or a point the definition leaves
open. The executable is $DRAVIK, or build/release/dravik in this repository."""

import csv
import math
import os
import random
import struct
import subprocess
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Callable, Optional

import pytest

import continuous_model as model

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def dravik():
    path = Path(os.environ.get("DRAVIK", REPOSITORY / "build" / "release" / "dravik"))
    if not path.is_file():
        pytest.skip(f"no dravik executable at {path}: build it (cmake --build build/release) or set DRAVIK")
    return path


# --- starting surfaces -----------------------------------------------------


def scattered(density, seed):
    """Atoms at random over the whole lattice, the absorbing ring included."""

    def make(size):
        chosen = random.Random(seed)
        return bytes(1 if chosen.random() < density else 0 for _ in range(size * size))

    return make


def full(size):
    return bytes([1]) * (size * size)


def ring_only(size):
    return bytes(1 if x in (0, size - 1) or y in (0, size - 1) else 0 for y in range(size) for x in range(size))


def full_but_one(size):
    """One empty site, off the ring, far from the corner."""
    lattice = bytearray(full(size))
    lattice[(size // 2) * size + size // 2 + 1] = 0
    return bytes(lattice)


# --- the cases -------------------------------------------------------------


@dataclass(frozen=True)
class Case:
    size: int
    seed: int
    boundary: str = "periodic"
    temperature: Optional[str] = None
    energies: dict = field(default_factory=dict)
    flux: Optional[str] = None
    attempt_frequency: Optional[str] = None
    surface: Optional[Callable] = None
    ticks: Optional[int] = None
    until_coverage: Optional[str] = None
    until_time: Optional[str] = None
    engine: str = "fast"
    halts: bool = False
    xfail: Optional[str] = None
    # The hop model, the landing rule and D/F; None leaves the option out.
    hop_model: Optional[str] = None
    barriers: tuple = ()  # `--barrier F:G=EV` texts, in the order given
    diffusion_barrier: Optional[str] = None
    bond_energy: Optional[str] = None
    landing: Optional[str] = None
    diffusion_to_flux: Optional[str] = None
    lattice_type: Optional[str] = None  # None leaves --lattice out

    def options(self):
        """The command line's model and stop options; numbers as text, which
        the executable and float() both read to the nearest double."""
        options = ["--kinetics", "continuous", "--size", self.size, "--boundary", self.boundary,
                   "--seed", self.seed, "--engine", self.engine]
        for name, value in (("--temperature", self.temperature), ("--flux", self.flux),
                            ("--attempt-frequency", self.attempt_frequency), ("--ticks", self.ticks),
                            ("--until-coverage", self.until_coverage), ("--until-time", self.until_time),
                            ("--hop-model", self.hop_model), ("--diffusion-barrier", self.diffusion_barrier),
                            ("--bond-energy", self.bond_energy), ("--landing", self.landing),
                            ("--diffusion-to-flux", self.diffusion_to_flux), ("--lattice", self.lattice_type)):
            if value is not None:
                options += [name, value]
        for hop_class, energy in sorted(self.energies.items()):
            options += ["--hop-energy", f"{hop_class}={energy}"]
        for barrier in self.barriers:
            options += ["--barrier", barrier]
        return [str(option) for option in options]

    def model(self, surface):
        parameters = {"energies": {hop_class: float(energy) for hop_class, energy in self.energies.items()}}
        for name in ("temperature", "flux", "attempt_frequency", "diffusion_barrier", "bond_energy",
                     "diffusion_to_flux"):
            if getattr(self, name) is not None:
                parameters[name] = float(getattr(self, name))
        for name in ("hop_model", "landing", "lattice_type"):
            if getattr(self, name) is not None:
                parameters[name] = getattr(self, name)
        if self.barriers:
            parameters["barriers"] = list(self.barriers)
        return model.ContinuousModel(self.size, self.seed, boundary=self.boundary, lattice=surface,
                                     **parameters)

    def run(self, simulation):
        return simulation.run(ticks=self.ticks,
                              until_coverage=None if self.until_coverage is None else float(self.until_coverage),
                              until_time=None if self.until_time is None else float(self.until_time))


# kT in eV per kelvin, as the model's rates have it.
BOLTZMANN_ENERGY_EV = model.BOLTZMANN_CONSTANT / model.ELEMENTARY_CHARGE

FROZEN = "20"  # eV: exp(-20 eV / kT) underflows to 0 up to about 300 K

CASES = {
    # The window's energies at 60 K: monomers run, islands hold.
    "empty surface, 60 K, the largest seed": Case(8, 4294967295, ticks=10),
    "grown surface, 60 K": Case(16, 11, surface=scattered(0.15, 1), ticks=30),
    "grown surface, 60 K, absorbing, atoms on the ring": Case(24, 12, "absorbing", surface=scattered(0.12, 2),
                                                               ticks=20),
    # At 300 K every class moves.
    "300 K, dense": Case(10, 13, temperature="300", surface=scattered(0.3, 3), ticks=40),
    "300 K, absorbing, deposits arriving": Case(32, 14, "absorbing", temperature="300", flux="1e9", ticks=25),
    "60 K, islands nucleating": Case(32, 19, flux="1e8", ticks=15),
    "some energies 0": Case(16, 15, energies={0: "0", 3: "0", 7: "0"}, surface=scattered(0.2, 4), ticks=20),
    "every rate near the attempt frequency": Case(8, 16, temperature="1e9", surface=scattered(0.4, 5), ticks=40),
    "flux 0 from a grown surface": Case(24, 17, temperature="300", flux="0", surface=scattered(0.1, 6), ticks=20),
    # Most events deposits, many onto occupied sites.
    "flux huge": Case(16, 18, flux="1e15", ticks=20),
    "no empty site, every deposit lost": Case(8, 34, surface=full, ticks=2),
    "frozen classes": Case(16, 20, "absorbing", temperature="300", energies={1: FROZEN, 4: FROZEN, 5: FROZEN},
                           flux="1e9", surface=scattered(0.15, 7), ticks=20),
    # Runs in which nothing can happen, at once or in the end.
    "no empty site and flux 0": Case(8, 22, flux="0", surface=full, ticks=5, halts=True),
    "hops there but every rate 0": Case(10, 23, flux="0", energies={c: FROZEN for c in range(9)},
                                        surface=scattered(0.3, 9), ticks=5, halts=True),
    "every atom leaves through the ring": Case(8, 24, "absorbing", temperature="300", flux="0",
                                               surface=scattered(0.1, 10), ticks=200, halts=True),
    "atoms on the ring alone stay": Case(10, 25, "absorbing", flux="0", surface=ring_only, ticks=5, halts=True),
    # The series has one row for the tick that ended, and no second one for the
    # tick in which nothing could happen.
    "every atom gone as a tick ends": Case(
        8, 128, "absorbing", temperature="300", flux="0", surface=scattered(0.04, 10), ticks=200, halts=True),
    # The other stops.
    "until coverage, reached as a tick ends": Case(16, 72, flux="1e9", until_coverage="0.1"),
    "until the lattice is full": Case(8, 36, flux="1e15", until_coverage="1"),
    "until coverage, absorbing": Case(10, 27, "absorbing", temperature="300", flux="1e10",
                                      until_coverage="0.05"),
    # A starting surface already at the coverage runs no event.
    "until coverage reached by the starting surface": Case(
        8, 28, surface=scattered(0.5, 11), until_coverage="0.2"),
    "until time": Case(24, 29, temperature="300", surface=scattered(0.1, 12), until_time="2e-9"),
    "until time, absorbing, reached as a tick ends": Case(16, 9, "absorbing", flux="1e9", until_time="1e-9"),
    "ticks end before the time, seed 0": Case(16, 0, until_time="1", ticks=4),
    "ticks 0 keeps the ring": Case(16, 31, "absorbing", surface=scattered(0.2, 13), ticks=0),
    # The straightforward engine too.
    "reference engine": Case(16, 32, temperature="300", surface=scattered(0.2, 14), ticks=4, engine="reference"),
    "reference engine, absorbing": Case(10, 33, "absorbing", temperature="300", flux="1e6",
                                        surface=scattered(0.2, 15), ticks=10, engine="reference"),
}


# The same seeds and surfaces under the table and bond models, deposits moved to
# the nearest empty site, and the flux given as D/F.
BOND_AS_TABLE = tuple(f"{f}:*={0.04 + f * 0.2!r}" for f in range(6))  # the bond model's defaults, pair by pair

MODEL_CASES = {
    # Bond counting: every hop to an empty neighbour, the barrier growing with
    # the bonds broken.
    "bond, defaults, 60 K, grown surface": Case(16, 41, hop_model="bond", surface=scattered(0.15, 21), ticks=10),
    "bond, weak bonds, 300 K, absorbing, deposits arriving": Case(
        24, 42, "absorbing", temperature="300", hop_model="bond", bond_energy="0.1", flux="1e9", ticks=20),
    "bond, both energies given, 300 K, dense": Case(12, 43, temperature="300", hop_model="bond",
                                                    diffusion_barrier="0.1", bond_energy="0.05",
                                                    surface=scattered(0.4, 22), ticks=30),
    "bond, bonds free": Case(10, 44, temperature="100", hop_model="bond", bond_energy="0",
                             surface=scattered(0.3, 23), ticks=20),
    "bond, flux 0, absorbing, every atom leaves": Case(16, 45, "absorbing", temperature="300", hop_model="bond",
                                                       bond_energy="0.1", flux="0", surface=scattered(0.2, 24),
                                                       ticks=20, halts=True),
    "bond, no empty site and flux 0": Case(8, 47, hop_model="bond", flux="0", surface=full, ticks=5, halts=True),
    "bond, reference engine": Case(12, 48, temperature="300", hop_model="bond", bond_energy="0.1",
                                   surface=scattered(0.25, 26), ticks=8, engine="reference"),
    "bond, until time": Case(16, 49, temperature="200", hop_model="bond", bond_energy="0.15",
                             surface=scattered(0.15, 27), until_time="1e-10"),
    # The table: a class per (f, g), a pair never given forbidden.
    "table, sparse": Case(16, 51, temperature="120", hop_model="table",
                          barriers=("0:0=0.04", "1:0=0.12", "0:2=0.03", "2:1=0.2"),
                          surface=scattered(0.15, 31), ticks=20),
    "table, every pair by '*:*'": Case(12, 52, temperature="300", hop_model="table", barriers=("*:*=0.2",),
                                       surface=scattered(0.3, 32), ticks=20),
    "table, '*:*' and overrides, absorbing": Case(
        16, 53, "absorbing", temperature="300", hop_model="table",
        barriers=("*:*=0.5", "1:0=0.3", "0:*=0.05", "*:3=0.15", "2:3=0.4"), flux="1e9",
        surface=scattered(0.2, 33), ticks=20),
    "table, rows and columns by '*'": Case(14, 54, temperature="200", hop_model="table",
                                           barriers=("0:*=0.04", "*:0=0.3", "3:*=0.25", "*:5=0.1"),
                                           surface=scattered(0.35, 34), ticks=20),
    "table, lone atoms cannot move": Case(16, 55, temperature="300", hop_model="table",
                                          barriers=("1:1=0.1", "2:*=0.2", "1:2=0.05"), flux="1e10", ticks=15),
    "table, rates 0 and rates nu": Case(10, 56, hop_model="table", barriers=(f"*:*={FROZEN}", "0:0=0", "1:1=0"),
                                        flux="0", surface=scattered(0.2, 35), ticks=10),
    "table, the bond model's energies": Case(12, 57, temperature="300", hop_model="table",
                                             barriers=BOND_AS_TABLE, surface=scattered(0.3, 36), ticks=15),
    "table, reference engine, absorbing": Case(10, 58, "absorbing", temperature="300", hop_model="table",
                                               barriers=("*:*=0.25", "0:*=0.1"), flux="1e8",
                                               surface=scattered(0.25, 37), ticks=8, engine="reference"),
    # Deposits onto an occupied site go to the nearest empty one.
    "nearest, window, flux huge": Case(16, 61, landing="nearest", flux="1e15", ticks=3),
    "nearest, window, absorbing": Case(16, 62, "absorbing", temperature="300", landing="nearest", flux="1e12",
                                       surface=scattered(0.3, 41), ticks=20),
    "nearest, until the lattice is full": Case(8, 63, landing="nearest", flux="1e15", until_coverage="1"),
    "nearest, one empty site, far": Case(10, 64, landing="nearest", flux="1e15", surface=full_but_one, ticks=1),
    "nearest, full and absorbing: deposits reach the ring": Case(12, 65, "absorbing", landing="nearest",
                                                                 flux="1e15", surface=full, ticks=3),
    "nearest, no empty site, every deposit lost": Case(8, 66, hop_model="bond", landing="nearest", surface=full,
                                                      ticks=2),
    "nearest, bond, weak bonds": Case(16, 67, temperature="300", hop_model="bond", bond_energy="0.1",
                                      landing="nearest", flux="1e11", surface=scattered(0.3, 42), ticks=2),
    "nearest, table, absorbing, until coverage": Case(
        16, 68, "absorbing", temperature="300", hop_model="table", barriers=("*:*=0.3", "0:*=0.1", "1:0=0.2"),
        landing="nearest", flux="1e11", until_coverage="0.3"),
    "landing lost given": Case(16, 69, landing="lost", flux="1e15", ticks=3),
    "nearest, reference engine": Case(12, 70, temperature="300", hop_model="bond", bond_energy="0.12",
                                      landing="nearest", flux="1e12", surface=scattered(0.4, 43), ticks=1,
                                      engine="reference"),
    # The flux as D / R.
    "D/F 1e4, window": Case(32, 71, diffusion_to_flux="1e4", ticks=10),
    "D/F, window, lone barrier changed, absorbing": Case(16, 72, "absorbing", hop_model="window", energies={0: "0.06"},
                                                         diffusion_to_flux="123456.789", ticks=15),
    "D/F 1e3, bond, 300 K, nearest": Case(16, 73, temperature="300", hop_model="bond", bond_energy="0.1",
                                          diffusion_to_flux="1e3", landing="nearest", surface=scattered(0.3, 45),
                                          ticks=6),
    # D is the rate of 0:0 as the table ends: 0.03 eV, "0:*" overriding "0:0".
    "D/F 1e6, table": Case(24, 74, temperature="90", hop_model="table", barriers=("0:0=0.05", "0:*=0.03", "1:*=0.3"),
                           diffusion_to_flux="1e6", surface=scattered(0.05, 44), ticks=10),
    "D/F 1e2, bond, attempt frequency given, until coverage": Case(
        16, 75, temperature="150", hop_model="bond", diffusion_barrier="0.08", bond_energy="0.3",
        attempt_frequency="1e8", diffusion_to_flux="1e2", until_coverage="0.08"),
}


# The square lattice: every hop model, both landing rules, both boundaries,
# odd and even sizes, the flux as such and as D/F.
SQUARE_CASES = {
    "square, window, 60 K, grown surface, odd": Case(9, 81, surface=scattered(0.15, 51), ticks=20,
                                                     lattice_type="square"),
    "square, window, 300 K, absorbing, deposits arriving": Case(
        16, 82, "absorbing", temperature="300", flux="1e9", ticks=20, lattice_type="square"),
    "square, window, dense, reference engine": Case(11, 83, temperature="300", surface=scattered(0.35, 52),
                                                    ticks=10, engine="reference", lattice_type="square"),
    "square, bond, 300 K, weak bonds, odd, absorbing": Case(
        13, 84, "absorbing", temperature="300", hop_model="bond", bond_energy="0.1", flux="1e9",
        surface=scattered(0.2, 53), ticks=20, lattice_type="square"),
    "square, bond, defaults, even": Case(16, 85, hop_model="bond", surface=scattered(0.15, 54), ticks=10,
                                         lattice_type="square"),
    "square, bond, both energies, 300 K, dense": Case(
        12, 86, temperature="300", hop_model="bond", diffusion_barrier="0.1", bond_energy="0.05",
        surface=scattered(0.4, 55), ticks=20, lattice_type="square"),
    "square, table, '*:*' is 0 ... 3 and overrides": Case(
        15, 87, temperature="300", hop_model="table", barriers=("*:*=0.5", "1:0=0.3", "0:*=0.05", "*:3=0.15"),
        flux="1e9", surface=scattered(0.2, 56), ticks=20, lattice_type="square"),
    "square, table, sparse, absorbing": Case(
        14, 88, "absorbing", temperature="120", hop_model="table",
        barriers=("0:0=0.04", "1:0=0.12", "0:2=0.03", "2:1=0.2", "3:0=0.3"), surface=scattered(0.2, 57),
        ticks=20, lattice_type="square"),
    "square, nearest, window, flux huge, odd": Case(9, 89, landing="nearest", flux="1e15", ticks=3,
                                                    lattice_type="square"),
    "square, nearest, bond, absorbing, until coverage": Case(
        11, 90, "absorbing", temperature="300", hop_model="bond", bond_energy="0.1", landing="nearest",
        flux="1e11", until_coverage="0.3", lattice_type="square"),
    "square, nearest, one empty site, far": Case(10, 91, landing="nearest", flux="1e15", surface=full_but_one,
                                                 ticks=1, lattice_type="square"),
    "square, nearest, table, reference engine": Case(
        13, 92, temperature="300", hop_model="table", barriers=("*:*=0.25", "0:*=0.1"), landing="nearest",
        flux="1e12", surface=scattered(0.4, 58), ticks=1, engine="reference", lattice_type="square"),
    "square, D/F 1e4, window, odd": Case(17, 93, diffusion_to_flux="1e4", ticks=10, lattice_type="square"),
    "square, D/F 1e3, bond, 300 K, nearest, absorbing": Case(
        12, 94, "absorbing", temperature="300", hop_model="bond", bond_energy="0.1", diffusion_to_flux="1e3",
        landing="nearest", surface=scattered(0.3, 59), ticks=6, lattice_type="square"),
    "square, D/F 1e6, table": Case(21, 95, temperature="90", hop_model="table",
                                   barriers=("0:0=0.05", "0:*=0.03", "1:*=0.3"), diffusion_to_flux="1e6",
                                   surface=scattered(0.05, 60), ticks=10, lattice_type="square"),
    "square, every atom leaves through the ring": Case(9, 96, "absorbing", temperature="300", flux="0",
                                                       surface=scattered(0.1, 61), ticks=200, halts=True,
                                                       lattice_type="square"),
}


def same_double(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b)


def first_difference(ours, theirs, size):
    for index, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return f"site ({index % size}, {index // size}): model {a}, dravik {b}"
    return f"lengths: model {len(ours)}, dravik {len(theirs)}"


COUNTERS = ["steps", "deposits", "lost", "absorbed", "atoms"] + [f"hops_class{c}" for c in range(model.HOP_CLASSES)]


def counters(simulation, row):
    """The tallies to compare: the window's classes all, and of the table's
    (f, g) every pair with an energy; a forbidden pair's count, always 0, is
    compared where the series has a column for it."""
    if simulation.hop_model == "window":
        return COUNTERS
    named = [name for hop_class, name in zip(simulation.hop_classes(), simulation.hop_names())
             if simulation.rates[hop_class] is not None or name in row]
    missing = [name for name in named if name not in row]
    assert not missing, f"the series has no column {', '.join(missing)}"
    return COUNTERS[:5] + named


@pytest.mark.parametrize("case", [
    pytest.param(case, id=name, marks=[pytest.mark.xfail(reason=case.xfail, strict=True)] if case.xfail else [])
    for name, case in {**CASES, **MODEL_CASES, **SQUARE_CASES}.items()])
def test_same_run_as_the_model(case, dravik, tmp_path):
    surface = case.surface(case.size) if case.surface else None
    options = case.options()
    if surface is not None:
        (tmp_path / "from.dat").write_bytes(surface)
        options += ["--from", str(tmp_path / "from.dat")]
    done = subprocess.run([str(dravik), "run", *options, "--snapshot", str(tmp_path / "end.dat"),
                           "--stats", str(tmp_path / "stats.csv"), "--stats-exact", str(tmp_path / "exact.csv"),
                           "--stats-every", "1"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr

    simulation = case.model(surface)
    records = case.run(simulation)
    assert simulation.halted == case.halts, "the case no longer reaches what it is there for"
    assert ("nothing can happen" in done.stderr) == case.halts, done.stderr

    assert_outputs_are_the_model(case, simulation, records, tmp_path)


def assert_outputs_are_the_model(case, simulation, records, folder):
    """The snapshot and every row of the exact series in `folder` are the
    model's after the run that gave `records`."""
    snapshot = (folder / "end.dat").read_bytes()
    assert snapshot == bytes(simulation.lattice), first_difference(simulation.lattice, snapshot, case.size)

    with open(folder / "exact.csv", newline="") as exact:
        rows = list(csv.DictReader(exact))
    assert [int(row["steps"]) for row in rows] == [record["steps"] for record in records]
    for row, record in zip(rows, records):
        where = f"the row of tick {row['tick']}, after {record['steps']} events"
        compared = counters(simulation, row)
        assert {name: int(row[name]) for name in compared} == {name: record[name] for name in compared}, where
        assert same_double(float(row["time"]), record["time"]), f"{where}: time {row['time']}, model {record['time']!r}"
        assert float(row["coverage"]) == record["atoms"] / (case.size * case.size), where
    for row in rows[:-1]:
        assert int(row["steps"]) == int(row["tick"]) * model.STEPS_PER_TICK


@pytest.mark.parametrize("name", [
    "table, '*:*' and overrides, absorbing", "table, sparse", "bond, both energies given, 300 K, dense",
    "nearest, bond, weak bonds", "D/F 1e3, bond, 300 K, nearest", "D/F, window, lone barrier changed, absorbing"])
def test_resumed_without_the_model_options(name, dravik, tmp_path):
    """The checkpoint carries the hop model, its energies, the landing rule and
    the flux D/F gave: a run resumed from it with none of the model's options
    goes on as the model's run does."""
    case = MODEL_CASES[name]
    surface = case.surface(case.size) if case.surface else None
    options = replace(case, ticks=case.ticks // 2).options()
    if surface is not None:
        (tmp_path / "from.dat").write_bytes(surface)
        options += ["--from", str(tmp_path / "from.dat")]
    outputs = ["--snapshot", str(tmp_path / "end.dat"), "--stats", str(tmp_path / "stats.csv"),
               "--stats-exact", str(tmp_path / "exact.csv"), "--stats-every", "1",
               "--checkpoint", str(tmp_path / "run.ckpt")]
    first = subprocess.run([str(dravik), "run", *options, *outputs], capture_output=True, text=True)
    assert first.returncode == 0, first.stderr
    resumed = subprocess.run([str(dravik), "run", "--resume", str(tmp_path / "run.ckpt"), "--ticks", str(case.ticks),
                              *outputs], capture_output=True, text=True)
    assert resumed.returncode == 0, resumed.stderr

    simulation = case.model(surface)
    assert_outputs_are_the_model(case, simulation, case.run(simulation), tmp_path)


REFUSED = {
    "a flux whose deposition rate overflows": (["--flux", "1e308", "--size", "8"], "flux"),
    "an odd size": (["--size", "15"], "--size"),
    "a size below 8": (["--size", "6"], "--size"),
    # Rates a few times the smallest subnormal: the clock would run to infinity
    # at the first event, so no run starts on them.
    "subnormal rates": (["--hop-energy", "0=0.266", "--flux", "0", "--attempt-frequency", "1e-300"],
                        "hop energy of class 0"),
    "a subnormal attempt frequency": (["--attempt-frequency", "1e-320", "--flux", "0"], "hop energy of class 0"),
    "a subnormal flux": (["--flux", "4.9e-324"], "flux 5e-324"),
    "the bond model at a subnormal attempt frequency": (
        ["--hop-model", "bond", "--attempt-frequency", "1e-310", "--flux", "0"], "barrier of 0:0"),
    "the table at subnormal rates": (
        ["--hop-model", "table", "--barrier", "*:*=20", "--barrier", "0:0=0.266", "--flux", "0",
         "--attempt-frequency", "1e-300"], "barrier of 0:0"),
    # One model's options given to another.
    "a barrier for the window": (["--barrier", "0:0=0.1"], "--barrier"),
    "a window energy for the table": (["--hop-model", "table", "--barrier", "*:*=0.1", "--hop-energy", "0=0.1"],
                                      "--hop-energy"),
    "a bond energy for the table": (["--hop-model", "table", "--barrier", "*:*=0.1", "--bond-energy", "0.1"],
                                    "--bond-energy"),
    "a diffusion barrier for the window": (["--diffusion-barrier", "0.1"], "--diffusion-barrier"),
    "a barrier for the bond model": (["--hop-model", "bond", "--barrier", "0:0=0.1"], "--barrier"),
    # The table's own.
    "the table with no barrier": (["--hop-model", "table"], "--barrier"),
    "a barrier's F beyond 5": (["--hop-model", "table", "--barrier", "6:0=0.1"], "--barrier"),
    "a barrier below 0": (["--hop-model", "table", "--barrier", "0:0=-0.1"], "--barrier"),
    "an unknown hop model": (["--hop-model", "square"], "--hop-model"),
    "an unknown landing": (["--landing", "far"], "--landing"),
    # D/F is the flux's other form.
    "D/F and the flux": (["--diffusion-to-flux", "1e4", "--flux", "1"], "--diffusion-to-flux"),
    "D/F with no lone atom's barrier": (["--hop-model", "table", "--barrier", "1:0=0.1", "--diffusion-to-flux", "1e4"],
                                        "--diffusion-to-flux"),
}


@pytest.mark.parametrize(("options", "named"), REFUSED.values(), ids=REFUSED.keys())
def test_refused_before_anything_is_written(options, named, dravik, tmp_path):
    done = subprocess.run([str(dravik), "run", "--kinetics", "continuous", "--seed", "1", "--ticks", "1", *options,
                           "--snapshot", str(tmp_path / "end.dat")], capture_output=True, text=True)
    assert done.returncode == 2
    assert named in done.stderr.strip().splitlines()[-1]
    assert not (tmp_path / "end.dat").exists()


@pytest.mark.parametrize("surface", [bytes(99), bytes(101), bytes([2]) + bytes(99)],
                         ids=["short", "long", "a byte other than 0 and 1"])
def test_starting_surface_read_strictly(surface, dravik, tmp_path):
    (tmp_path / "from.dat").write_bytes(surface)
    done = subprocess.run([str(dravik), "run", "--kinetics", "continuous", "--size", "10", "--seed", "1",
                           "--ticks", "1", "--from", str(tmp_path / "from.dat"), "--snapshot",
                           str(tmp_path / "end.dat")], capture_output=True, text=True)
    assert done.returncode != 0
    assert "from.dat" in done.stderr.strip().splitlines()[-1]
    assert not (tmp_path / "end.dat").exists()


# --- the model against the definition's own worked examples ---------------
# Without these the comparison above could pass with both sides wrong alike.


def test_generator_is_the_standard_mt19937_64():
    generator = model.MersenneTwister64()
    for _ in range(9999):
        generator.next()
    assert generator.next() == 9981545732273789042


def test_window_rate_table():
    rates = model.hop_rates(60.0, model.DEFAULT_HOP_ENERGIES, 7.0)
    assert rates[0] == pytest.approx(3.0568e-3, rel=1e-4)
    assert rates[1] == pytest.approx(1.0119, rel=1e-4)
    assert rates[4] == pytest.approx(4.419e-4, rel=1e-3)
    assert rates[8] == pytest.approx(3.69e-35, rel=1e-2)


def listed(simulation):
    """The hop list as ((x0, y0), (x1, y1), class), in list order within each class."""
    n = simulation.size
    return [((origin % n, origin // n), (destination % n, destination // n), hop_class)
            for hop_class, hops in enumerate(simulation.hop_list()) for origin, destination in hops]


def with_atoms(size, boundary, *sites):
    lattice = bytearray(size * size)
    for x, y in sites:
        lattice[y * size + x] = 1
    return model.ContinuousModel(size, 1, boundary=boundary, lattice=lattice)


@pytest.mark.parametrize(("size", "boundary", "atom", "destinations"), [
    (150, "absorbing", (70, 70), [(70, 69), (71, 69), (71, 70), (71, 71), (70, 71), (69, 70)]),
    (150, "absorbing", (70, 71), [(70, 70), (69, 70), (71, 71), (69, 72), (70, 72), (69, 71)]),
    (8, "periodic", (0, 0), [(0, 7), (1, 7), (1, 0), (1, 1), (0, 1), (7, 0)]),
    (8, "periodic", (0, 7), [(0, 6), (7, 6), (1, 7), (7, 0), (0, 0), (7, 7)]),
    (8, "absorbing", (0, 0), []),
], ids=["even row", "odd row", "periodic corner, even row", "periodic corner, odd row", "ring atom never hops"])
def test_lone_atom_hop_order(size, boundary, atom, destinations):
    simulation = with_atoms(size, boundary, atom)
    assert listed(simulation) == [(atom, destination, 0) for destination in destinations]


def test_dimer_hops_only_to_the_shared_sites():
    hops = listed(with_atoms(16, "periodic", (7, 6), (8, 6)))
    assert hops == [((7, 6), (8, 5), 3), ((7, 6), (8, 7), 3), ((8, 6), (8, 5), 3), ((8, 6), (8, 7), 3)]


@pytest.mark.parametrize(("f", "g", "hop_class"), [
    (0, 0, 0), (0, 3, 1), (1, 1, 3), (1, 2, 4), (2, 1, 5), (2, 2, 7), (3, 1, 8), (3, 2, 8),
    (1, 0, None), (2, 0, None), (2, 3, None), (3, 0, None), (4, 1, None)])
def test_classes_last_rule_wins(f, g, hop_class):
    assert model.classify(f, g) == hop_class


# --- the table and bond models, the nearest site and D/F, worked by hand ---

ALL_PAIRS = [(f, g) for f in range(6) for g in range(6)]


@pytest.mark.parametrize(("barriers", "given"), [
    (["0:0=0.04"], {(0, 0): 0.04}),
    (["*:*=0.5", "1:0=0.3"], {**{pair: 0.5 for pair in ALL_PAIRS}, (1, 0): 0.3}),
    (["1:0=0.3", "*:*=0.5"], {pair: 0.5 for pair in ALL_PAIRS}),
    (["2:*=0.1", "*:3=0.2"], {**{(2, g): 0.1 for g in range(6)}, **{(f, 3): 0.2 for f in range(6)}}),
    (["5:5=0", "0:5=1e-3", "5:5=7"], {(5, 5): 7.0, (0, 5): 1e-3}),
], ids=["one pair", "all, then one", "one, then all", "a row, then a column", "the last corner, twice"])
def test_barrier_table_later_overrides_earlier(barriers, given):
    energies = model.barrier_table(barriers)
    assert {(hop_class // 6, hop_class % 6): energy for hop_class, energy in enumerate(energies)
            if energy is not None} == given


@pytest.mark.parametrize("text", ["6:0=0.1", "0:6=0.1", "0:0=-0.1", "0:0=inf", "0:0=nan", "0-0=0.1", "0:0",
                                  "x:0=0.1", "-1:0=0.1"])
def test_barrier_refused(text):
    with pytest.raises(ValueError):
        model.barrier_table([text])


def test_bond_energies_product_first():
    energies = model.bond_energies(0.04, 0.2)
    assert energies[model.pair_class(0, 5)] == 0.04
    # In double 0.04 + 0.2 is not 0.24, and 0.04 + 3 x 0.2 not 0.64.
    assert energies[model.pair_class(1, 0)] == 0.24000000000000002
    assert energies[model.pair_class(3, 2)] == 0.6400000000000001
    assert all(energies[model.pair_class(f, g)] == energies[model.pair_class(f, 0)] for f, g in ALL_PAIRS)


DIMER = [(7, 6), (8, 6)]
# A lone atom at (8, 8) beside (9, 8), whose three other neighbours away from
# (8, 8) are occupied: the hop there has f = 0, g = 3 and h = 4.
CROWDED = [(8, 8), (10, 7), (10, 8), (10, 9)]


@pytest.mark.parametrize(("parameters", "atoms", "hops"), [
    # Every hop to an empty neighbour: three bond-breaking ones per atom, (1, 0),
    # and two to the sites the atoms share, (1, 1).
    ({"hop_model": "bond"}, DIMER,
     [((7, 6), (7, 5), 6), ((7, 6), (7, 7), 6), ((7, 6), (6, 6), 6), ((8, 6), (9, 5), 6), ((8, 6), (9, 6), 6),
      ((8, 6), (9, 7), 6), ((7, 6), (8, 5), 7), ((7, 6), (8, 7), 7), ((8, 6), (8, 5), 7), ((8, 6), (8, 7), 7)]),
    ({"hop_model": "table", "barriers": ["1:0=0.3"]}, DIMER,
     [((7, 6), (7, 5), 6), ((7, 6), (7, 7), 6), ((7, 6), (6, 6), 6), ((8, 6), (9, 5), 6), ((8, 6), (9, 6), 6),
      ((8, 6), (9, 7), 6)]),
    ({"hop_model": "table", "barriers": ["1:1=0.3"]}, DIMER,
     [((7, 6), (8, 5), 7), ((7, 6), (8, 7), 7), ((8, 6), (8, 5), 7), ((8, 6), (8, 7), 7)]),
    # The window drops this hop by the change in neighbours; the table keeps it.
    ({"hop_model": "table", "barriers": ["0:3=0.1"]}, CROWDED, [((8, 8), (9, 8), 3)]),
    ({"hop_model": "table", "barriers": ["0:*=0.1"]}, CROWDED,
     [((8, 8), (8, 7), 0), ((8, 8), (8, 9), 0), ((8, 8), (7, 8), 0), ((8, 8), (9, 7), 1), ((8, 8), (9, 9), 1),
      ((8, 8), (9, 8), 3)]),
], ids=["bond, a dimer", "table, breaking only", "table, along the edge only", "table, no filter",
        "table, a lone atom's row"])
def test_hop_list_by_pair(parameters, atoms, hops):
    lattice = bytearray(16 * 16)
    for x, y in atoms:
        lattice[y * 16 + x] = 1
    assert listed(model.ContinuousModel(16, 1, lattice=lattice, **parameters)) == hops


def test_window_filters_the_crowded_hop():
    assert ((8, 8), (9, 8)) not in [(origin, destination) for origin, destination, _ in
                                    listed(with_atoms(16, "periodic", *CROWDED))]


def sites(size, *points):
    return [y * size + x for x, y in points]


HEXAGON = [(8, 8), (8, 7), (9, 7), (9, 8), (9, 9), (8, 9), (7, 8)]
SECOND_RING = [(7, 6), (8, 6), (9, 6), (7, 7), (10, 7), (6, 8), (10, 8), (7, 9), (10, 9), (7, 10), (8, 10), (9, 10)]


@pytest.mark.parametrize(("size", "boundary", "atoms", "start", "nearest"), [
    (8, "periodic", [(0, 0)], (0, 0), [(1, 0), (7, 0), (0, 1), (1, 1), (0, 7), (1, 7)]),
    (8, "absorbing", [(0, 0)], (0, 0), [(1, 0), (0, 1), (1, 1)]),
    (8, "absorbing", [(7, 7), (6, 7), (7, 6)], (7, 7), [(6, 6)]),
    (16, "periodic", HEXAGON, (8, 8), SECOND_RING),
    (16, "periodic", HEXAGON + [(8, 6), (6, 8)], (8, 8),
     [site for site in SECOND_RING if site not in ((8, 6), (6, 8))]),
    # From an edge of the hexagon the first layer already holds empty sites.
    (16, "periodic", HEXAGON, (9, 8), [(10, 7), (10, 8), (10, 9)]),
    (8, "periodic", [(x, y) for y in range(8) for x in range(8) if (x, y) != (4, 4)], (0, 0), [(4, 4)]),
    (8, "absorbing", [(x, y) for y in range(8) for x in range(8) if (x, y) != (7, 0)], (0, 7), [(7, 0)]),
    (8, "periodic", [(x, y) for y in range(8) for x in range(8)], (3, 5), []),
], ids=["periodic, wrapping", "absorbing corner", "absorbing corner, odd row", "second layer",
        "second layer, part occupied", "from the hexagon's edge", "one empty site, across the edges",
        "one empty site, the far corner", "full"])
def test_nearest_empty_sites(size, boundary, atoms, start, nearest):
    simulation = with_atoms(size, boundary, *atoms)
    assert simulation.nearest_empty(sites(size, start)[0]) == sorted(sites(size, *nearest))


@pytest.mark.parametrize("parameters", [
    {},
    {"hop_model": "bond", "bond_energy": 0.1},
    {"hop_model": "table", "barriers": ["*:*=0.2", "0:0=0.05"]},
], ids=["window", "bond", "table"])
def test_nearest_keeps_every_deposit_on_a_periodic_lattice(parameters):
    # At most 120 deposits onto some 100 atoms: never full, and many land on atoms.
    simulation = model.ContinuousModel(16, 5, temperature=300.0, flux=1e11, landing="nearest",
                                       lattice=scattered(0.4, 50)(16), **parameters)
    start = simulation.atoms()
    records = simulation.run(ticks=2)
    assert simulation.deposits > 40
    for record in records:
        assert record["lost"] == 0 and record["atoms"] == start + record["deposits"], record


def test_nearest_on_a_full_lattice_is_the_lost_rule_draw_for_draw():
    """No empty site: the deposit is lost with no fourth draw, so the clock too
    is the one of the run that loses every deposit."""
    runs = [model.ContinuousModel(8, 6, landing=landing, lattice=full(8)) for landing in model.LANDINGS]
    records = [simulation.run(ticks=2) for simulation in runs]
    assert records[0] == records[1]
    assert records[0][-1]["lost"] == records[0][-1]["deposits"] == 120


def test_table_of_the_bond_energies_is_the_bond_model():
    surface = scattered(0.3, 51)(12)
    bond = model.ContinuousModel(12, 7, temperature=300.0, hop_model="bond", lattice=surface)
    table = model.ContinuousModel(12, 7, temperature=300.0, hop_model="table", barriers=list(BOND_AS_TABLE),
                                  lattice=surface)
    assert table.rates == bond.rates
    assert bond.run(ticks=10) == table.run(ticks=10)
    assert bond.lattice == table.lattice


def test_diffusion_to_flux():
    # D = 4.37e9 per second with the window's 0.04 eV at 60 K, the nucleation
    # study's figure: D/F = 1e4 is a flux of 436,685.04449095 monolayers a second.
    window = model.ContinuousModel(8, 1, diffusion_to_flux=1e4)
    assert window.flux == pytest.approx(436685.04449095, rel=1e-13)
    # Class 0 is (0, 0) in every model: the same barrier, the same flux bit for bit.
    assert model.ContinuousModel(8, 1, hop_model="bond", bond_energy=0.5, diffusion_to_flux=1e4).flux == window.flux
    assert model.ContinuousModel(8, 1, hop_model="table", barriers=["*:*=0.3", "0:0=0.04"],
                                 diffusion_to_flux=1e4).flux == window.flux
    assert model.ContinuousModel(8, 1, energies={0: 0.05}, diffusion_to_flux=1e4).flux < window.flux
    with pytest.raises(ValueError, match="0:0"):
        model.ContinuousModel(8, 1, hop_model="table", barriers=["*:1=0.3", "1:*=0.3"], diffusion_to_flux=1e4)


def test_bond_model_reaches_the_boltzmann_weights():
    """Three atoms on the 8 x 8 torus, no flux. Of the C(64, 3) = 41,664 ways to
    place them, 128 are triangles (two a site), 64 x 9 bent or straight chains
    (a centre, two of its neighbours not neighbours of each other), and
    192 x 54 one bond (a bond, a third site off its ten), so 30,592 have none.
    With Eb = kT ln 10 each bond weighs 10, and the time spent with b bonds
    comes to 30592 : 103680 : 57600 : 128000."""
    temperature = 300.0
    bond_energy = BOLTZMANN_ENERGY_EV * temperature * math.log(10.0)
    lattice = bytearray(64)
    for site in (0, 36, 22):
        lattice[site] = 1
    simulation = model.ContinuousModel(8, 3, temperature=temperature, flux=0.0, hop_model="bond",
                                       bond_energy=bond_energy, lattice=lattice)
    time_with = [0.0] * 4
    for _ in range(60000):
        atoms = [site for site, occupied in enumerate(simulation.lattice) if occupied]
        bonds = sum(simulation.count_neighbours(site) for site in atoms) // 2
        before = simulation.time
        assert simulation.event()
        time_with[bonds] += simulation.time - before
    weights = [30592, 103680, 57600, 128000]
    expected = [weight / sum(weights) for weight in weights]
    measured = [spent / simulation.time for spent in time_with]
    # About three standard errors of this run's length.
    assert measured == pytest.approx(expected, abs=0.03)
