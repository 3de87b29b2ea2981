"""dravik run --kinetics continuous --layers many against the plain Python film
model beside this file: every row of the exact statistics (the counts, the hop
counts by class, the clock bit for bit and the film's measures worked out here
from the model's heights) and the final snapshot of heights byte for byte, on
both lattices and both boundaries, with and without a step barrier, the flux
given or as D/F, from flat and rough starting surfaces; both engines write the
same files; a full column ends the run with the model's line. The executable
is $DRAVIK, or build/release/dravik in this repository."""

import csv
import math
import os
import random
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import pytest

import film_model as model

REPOSITORY = Path(__file__).resolve().parents[2]
STEPS_PER_TICK = 60


@pytest.fixture(scope="session")
def dravik():
    path = Path(os.environ.get("DRAVIK", REPOSITORY / "build" / "release" / "dravik"))
    if not path.is_file():
        pytest.skip(f"no dravik executable at {path}: build it (cmake --build build/release) or set DRAVIK")
    return path


def rough(top, seed):
    """Heights 0 ... top at random over the whole lattice, the absorbing ring included."""

    def make(size):
        chosen = random.Random(seed)
        return bytes(chosen.randint(0, top) for _ in range(size * size))

    return make


def near_full(size):
    chosen = random.Random(size)
    return bytes(chosen.choice((254, 255)) for _ in range(size * size))


@dataclass(frozen=True)
class Case:
    size: int
    seed: int
    lattice: str = "hexagonal"
    boundary: str = "periodic"
    ticks: Optional[int] = 20
    until_coverage: Optional[str] = None
    # Model options as text, which the executable and float() read alike.
    values: dict = field(default_factory=dict)
    surface: Optional[Callable] = None

    def options(self):
        options = ["--kinetics", "continuous", "--layers", "many", "--lattice", self.lattice, "--size",
                   str(self.size), "--boundary", self.boundary, "--seed", str(self.seed)]
        if self.ticks is not None:
            options += ["--ticks", str(self.ticks)]
        if self.until_coverage is not None:
            options += ["--until-coverage", self.until_coverage]
        for name, value in self.values.items():
            options += ["--" + name.replace("_", "-"), value]
        return options

    def model(self, surface):
        names = {"diffusion_barrier": "diffusion_barrier", "bond_energy": "bond_energy",
                 "step_barrier": "step_barrier", "temperature": "temperature", "flux": "flux",
                 "attempt_frequency": "attempt_frequency", "diffusion_to_flux": "diffusion_to_flux"}
        parameters = {names[name]: float(value) for name, value in self.values.items()}
        return model.FilmModel(self.size, self.seed, boundary=self.boundary, heights=surface,
                               lattice_type=self.lattice, **parameters)


CASES = {
    "HexagonalPeriodicByRatio": Case(10, 1, values={"diffusion_to_flux": "50"}),
    "HexagonalAbsorbingStepBarrier": Case(12, 2, boundary="absorbing",
                                          values={"step_barrier": "0.08", "temperature": "250",
                                                  "bond_energy": "0.12", "diffusion_to_flux": "200"}),
    "SquarePeriodicStepBarrierFlux": Case(10, 3, lattice="square",
                                          values={"step_barrier": "0.05", "temperature": "180",
                                                  "bond_energy": "0.1", "flux": "2e5"}),
    "SquareAbsorbingByRatio": Case(12, 4, lattice="square", boundary="absorbing",
                                   values={"diffusion_to_flux": "20"}),
    "HexagonalRoughStartHot": Case(10, 5, surface=rough(5, 21),
                                   values={"step_barrier": "0.15", "temperature": "500", "bond_energy": "0.04",
                                           "diffusion_to_flux": "300"}),
    "SquareAbsorbingRoughStart": Case(10, 6, lattice="square", boundary="absorbing", surface=rough(3, 22),
                                      values={"temperature": "200", "bond_energy": "0.05",
                                              "diffusion_barrier": "0.06", "diffusion_to_flux": "5"}),
    "PastOneMonolayer": Case(8, 7, ticks=None, until_coverage="1.75",
                             values={"step_barrier": "0.02", "temperature": "150", "diffusion_to_flux": "10"}),
}


def run_dravik(dravik, case, folder, engine, surface):
    folder.mkdir(parents=True, exist_ok=True)
    options = case.options() + ["--engine", engine, "--snapshot", str(folder / "end.dat"), "--stats",
                                str(folder / "stats.csv"), "--stats-exact", str(folder / "exact.csv"),
                                "--stats-every", "1", "--png", str(folder / "end.png"), "--quiet"]
    if surface is not None:
        (folder / "from.dat").write_bytes(surface)
        options += ["--from", str(folder / "from.dat")]
    return subprocess.run([str(dravik), "run", *options], capture_output=True, text=True)


def measures(film, lattice):
    """The film's row measures from the model's heights, as the statistics define them."""
    n, heights = film.size, film.heights
    sites = n * n
    atoms = sum(heights)
    squares = sum(h * h for h in heights)
    pairs = steps = 0
    for y in range(n):
        for x in range(n):
            here = y * n + x
            for dx, dy in film.offsets[y % 2]:
                other = film.column(x + dx, y + dy)
                if other is None or other <= here:
                    continue
                pairs += 1
                steps += heights[other] != heights[here]
    parity = sum(1 if h % 2 == 0 else -1 for h in heights)
    amplitude = parity / sites
    return {
        "mean_height": atoms / sites,
        "roughness": math.sqrt(float(sites * squares - atoms * atoms) / sites / sites),
        "step_density": steps / pairs if pairs else 0.0,
        "anti_bragg": amplitude * amplitude,
        "highest_layer": max(heights),
        "atoms": sum(1 for h in heights if h >= 1),
    }


def hop_columns(film):
    return {f"hops_f{c // 2}_{'interlayer' if c % 2 else 'terrace'}": film.hops[c] for c in range(film.classes)}


@pytest.mark.parametrize("engine", ["reference", "fast"])
@pytest.mark.parametrize("name", CASES)
def test_same_run_as_the_model(dravik, tmp_path, name, engine):
    case = CASES[name]
    surface = None if case.surface is None else case.surface(case.size)
    done = run_dravik(dravik, case, tmp_path, engine, surface)
    assert done.returncode == 0, done.stderr
    film = case.model(surface)
    with open(tmp_path / "exact.csv", newline="") as exact:
        rows = list(csv.DictReader(exact))
    assert rows
    for row in rows:
        where = f"the row of tick {row['tick']}"
        assert film.run(int(row["steps"]) - film.events) is False, where
        expected = {"steps": film.events, "deposits": film.deposits, "absorbed": film.absorbed, "lost": 0,
                    **hop_columns(film)}
        assert {name: int(row[name]) for name in expected} == expected, where
        assert float(row["time"]) == film.time, where
        for name, value in measures(film, case.lattice).items():
            assert float(row[name]) == value, f"{where}: {name}"
    snapshot = (tmp_path / "end.dat").read_bytes()
    assert snapshot == bytes(film.heights)
    if case.until_coverage is not None:
        assert sum(film.heights) / case.size ** 2 >= float(case.until_coverage)
        assert "coverage" in done.stderr and "reached" in done.stderr
    else:
        assert int(rows[-1]["tick"]) == case.ticks and film.events == case.ticks * STEPS_PER_TICK


def test_the_cases_reach_what_they_are_for(tmp_path):
    """Interlayer hops, every bond count up to three, deposits and the ring
    all occur in the table's runs (on the model, which the runs then match)."""
    seen = {"interlayer": 0, "terrace": 0, "deposits": 0, "absorbed": 0}
    bonds = set()
    for case in CASES.values():
        film = case.model(None if case.surface is None else case.surface(case.size))
        events = case.ticks * STEPS_PER_TICK if case.ticks else 2000
        film.run(events)
        seen["interlayer"] += sum(film.hops[1::2])
        seen["terrace"] += sum(film.hops[0::2])
        seen["deposits"] += film.deposits
        seen["absorbed"] += film.absorbed
        bonds.update(c // 2 for c, n in enumerate(film.hops) if n)
    assert all(seen.values()), seen
    assert bonds >= {0, 1, 2, 3}, bonds


@pytest.mark.parametrize("name", CASES)
def test_both_engines_write_the_same_files(dravik, tmp_path, name):
    case = CASES[name]
    surface = None if case.surface is None else case.surface(case.size)
    for engine in ("reference", "fast"):
        done = run_dravik(dravik, case, tmp_path / engine, engine, surface)
        assert done.returncode == 0, done.stderr
    for written in ("end.dat", "stats.csv", "exact.csv", "end.png"):
        assert (tmp_path / "reference" / written).read_bytes() == (tmp_path / "fast" / written).read_bytes(), written


@pytest.mark.parametrize("boundary", ["periodic", "absorbing"])
def test_a_full_column_ends_the_run_with_the_models_line(dravik, tmp_path, boundary):
    case = Case(8, 9, boundary=boundary, ticks=10, values={"diffusion_barrier": "1.5"}, surface=near_full)
    surface = case.surface(case.size)
    film = case.model(surface)
    with pytest.raises(model.ColumnFull) as full:
        film.run(case.ticks * STEPS_PER_TICK)
    for engine in ("reference", "fast"):
        done = run_dravik(dravik, case, tmp_path / engine, engine, surface)
        assert done.returncode == 1, done.stderr
        last = done.stderr.strip().splitlines()[-1]
        tick = film.events // STEPS_PER_TICK + 1
        assert last == f"dravik: {full.value}, at event {film.events + 1}, in tick {tick}"
