"""The film model's engines, reference and fast (driven by
tests/independent/film_runner), against the plain Python model beside this
file: the final heights byte for byte and the clock bit for bit, over both
boundaries, several step barriers and temperatures, flat and rough starting
surfaces, the flux given or as D/F, and up to the limit of a column. The runner
is $DRAVIK_FILM_RUNNER, or the build's in this repository."""

import os
import random
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

import film_model as model

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def runner():
    path = Path(os.environ.get("DRAVIK_FILM_RUNNER", REPOSITORY / "build" / "release" / "tests" / "dravik_film_runner"))
    if not path.is_file():
        pytest.skip(f"no film runner at {path}: build it (cmake --build build/release) or set DRAVIK_FILM_RUNNER")
    return path


def rough(top, seed):
    """Heights 0 ... top at random over the whole lattice, the absorbing ring included."""

    def make(size):
        chosen = random.Random(seed)
        return bytes(chosen.randint(0, top) for _ in range(size * size))

    return make


def mound(size):
    """A stepped pyramid in the middle of a flat lattice, down to 0 at the edges."""
    centre = size // 2
    return bytes(max(0, 4 - max(abs(x - centre), abs(y - centre))) for y in range(size) for x in range(size))


def near_full(size):
    """Columns of 254 and 255: deposits soon find a full column."""
    chosen = random.Random(size)
    return bytes(chosen.choice((254, 255)) for _ in range(size * size))


@dataclass(frozen=True)
class Case:
    size: int
    seed: int
    events: int
    boundary: str = "periodic"
    ed: float = 0.04
    eb: float = 0.2
    es: float = 0.0
    temperature: float = 60.0
    flux: Optional[float] = None
    ratio: Optional[float] = None
    surface: Optional[Callable] = None


CASES = {
    "FlatPeriodicByRatio": Case(8, 1, 3000, ratio=50.0),
    "FlatAbsorbingByRatio": Case(10, 2, 3000, boundary="absorbing", ratio=20.0),
    "FlatPeriodicStepBarrier": Case(8, 3, 1500, es=0.05, temperature=150.0, ratio=100.0),
    "FlatAbsorbingStepBarrierHot": Case(10, 4, 1200, boundary="absorbing", es=0.1, temperature=300.0,
                                        ratio=1000.0),
    "RoughPeriodicNoFlux": Case(8, 5, 3000, eb=0.05, es=0.02, temperature=200.0, flux=0.0,
                                surface=rough(5, 11)),
    "RoughAbsorbingNoFlux": Case(10, 6, 1500, boundary="absorbing", eb=0.05, temperature=200.0, flux=0.0,
                                 surface=rough(3, 12)),
    "RoughPeriodicFluxGiven": Case(12, 7, 1200, eb=0.1, es=0.08, temperature=250.0, flux=3e6,
                                   surface=rough(4, 13)),
    "MoundAbsorbingStepBarrier": Case(12, 8, 1200, boundary="absorbing", eb=0.15, es=0.2, temperature=400.0,
                                      ratio=10.0, surface=mound),
    "ManyLayersByRatio": Case(8, 13, 3000, eb=0.1, es=0.05, temperature=180.0, ratio=0.5),
    "HotRoughPeriodicStepBarrier": Case(10, 14, 2500, eb=0.12, es=0.15, temperature=500.0, ratio=300.0,
                                        surface=rough(6, 15)),
    "ColdRoughAbsorbingByRatio": Case(16, 15, 1500, boundary="absorbing", temperature=90.0, es=0.03,
                                      ratio=2.0, surface=rough(2, 16)),
    "RandomDeposition": Case(8, 9, 800, ed=1.5, flux=1.0),
    "FullColumnPeriodic": Case(8, 10, 300, ed=1.5, flux=1.0, surface=near_full),
    "FullColumnAbsorbing": Case(8, 11, 300, boundary="absorbing", ed=1.5, flux=1.0, surface=near_full),
    "NothingCanHappen": Case(8, 12, 10, flux=0.0),
}


def run_engine(runner, engine, case, tmp_path, surface):
    arguments = [str(runner), f"engine={engine}", f"size={case.size}", f"seed={case.seed}",
                 f"events={case.events}",
                 f"boundary={case.boundary}", f"ed={case.ed!r}", f"eb={case.eb!r}", f"es={case.es!r}",
                 f"temperature={case.temperature!r}"]
    if case.flux is not None:
        arguments.append(f"flux={case.flux!r}")
    if case.ratio is not None:
        arguments.append(f"ratio={case.ratio!r}")
    if surface is not None:
        path = tmp_path / "surface.bin"
        path.write_bytes(surface)
        arguments.append(f"from={path}")
    done = subprocess.run(arguments, capture_output=True, text=True, check=False)
    assert done.returncode in (0, 3), done.stderr
    fields = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    return done.returncode, done.stderr.strip(), fields


def run_model(case, surface):
    film = model.FilmModel(case.size, case.seed, boundary=case.boundary, diffusion_barrier=case.ed,
                           bond_energy=case.eb, step_barrier=case.es, temperature=case.temperature,
                           flux=1.0 if case.flux is None else case.flux, diffusion_to_flux=case.ratio,
                           heights=surface)
    error = ""
    halted = False
    try:
        halted = film.run(case.events)
    except model.ColumnFull as full:
        error = str(full)
    return film, halted, error


@pytest.mark.parametrize("engine", ["reference", "fast"])
@pytest.mark.parametrize("name", CASES)
def test_engine_takes_the_models_steps(runner, tmp_path, name, engine):
    case = CASES[name]
    surface = None if case.surface is None else case.surface(case.size)
    status, message, fields = run_engine(runner, engine, case, tmp_path, surface)
    film, halted, error = run_model(case, surface)
    assert message == error
    assert status == (3 if error else 0)
    assert fields["heights"] == film.heights.hex()
    assert float.fromhex(fields["time"]) == film.time
    assert int(fields["events"]) == film.events
    assert int(fields["deposits"]) == film.deposits
    assert int(fields["absorbed"]) == film.absorbed
    assert fields["halted"] == ("1" if halted else "0")


def test_the_cases_reach_what_they_are_for(tmp_path):
    """The table exercises each path: interlayer hops up and down, hops of
    every bond count a rough surface has, deposits, the ring, the limit and a
    halt. Checked on the Python model, which the engine then matches."""
    seen = {"interlayer": 0, "terrace": 0, "deposits": 0, "absorbed": 0, "full": 0, "halted": 0}
    bonds = set()
    for case in CASES.values():
        surface = None if case.surface is None else case.surface(case.size)
        film, halted, error = run_model(case, surface)
        seen["interlayer"] += sum(film.hops[1::2])
        seen["terrace"] += sum(film.hops[0::2])
        seen["deposits"] += film.deposits
        seen["absorbed"] += film.absorbed
        seen["full"] += 1 if error else 0
        seen["halted"] += 1 if halted else 0
        bonds.update(c // 2 for c, n in enumerate(film.hops) if n)
    assert all(seen.values()), seen
    assert bonds >= {0, 1, 2, 3, 4, 5}, bonds
