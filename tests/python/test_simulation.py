"""The module against the command line, runs kept apart, and the errors a caller
can provoke."""

import copy
import json
import os
import subprocess
import sys
import textwrap
import warnings
from collections import deque
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest
from matplotlib import image as mpimg

import dravik
from conftest import run_dravik

DEFAULTS = {}
STEERED = {"temperature": 85.0, "hop_energies": {0: 0.07, 3: 0.2}, "deposit_chance": 400}
# Slow hops against the flux: a few hundred events to a coverage of 0.05.
CONTINUOUS = {"kinetics": "continuous", "size": 16, "flux": 0.5, "attempt_frequency": 1e6}


def model_options(parameters):
    """`dravik run` options for Simulation keyword arguments (and run()'s stop and ticks)."""
    options = []
    if "temperature" in parameters:
        options += ["--temperature", repr(parameters["temperature"])]
    for hop_class, energy in parameters.get("hop_energies", {}).items():
        options += ["--hop-energy", f"{hop_class}={energy!r}"]
    if "deposit_chance" in parameters:
        options += ["--deposit-chance", str(parameters["deposit_chance"])]
    for (f, g), energy in parameters.get("barriers", {}).items():
        options += ["--barrier", f"{f}:{g}={energy!r}"]
    for name in ("kinetics", "size", "boundary", "flux", "attempt_frequency", "until_coverage", "until_time",
                 "ticks", "hop_model", "diffusion_barrier", "bond_energy", "landing", "diffusion_to_flux"):
        if name in parameters:
            value = parameters[name]
            options += ["--" + name.replace("_", "-"), repr(value) if isinstance(value, float) else str(value)]
    if "lattice_type" in parameters:
        options += ["--lattice", parameters["lattice_type"]]
    return options


def csv_text(rows):
    """Statistics rows written the way `dravik run --stats` writes them."""
    lines = [",".join(dravik.STATS_COLUMNS)]
    for row in rows.itertuples(index=False):
        row = row._asdict()
        counts = [row["tick"], row["steps"], *(row[f"hops_class{k}"] for k in range(9)), row["deposits"],
                  row["atoms"]]
        lines.append(",".join(str(int(v)) for v in counts)
                     + f",{row['coverage']:.6f},{int(row['monomers'])},{int(row['islands'])}"
                       f",{row['mean_island_size']:.4f},{int(row['largest_island'])}"
                       f",{row['mean_gyration_radius']:.4f}")
    return "\n".join(lines) + "\n"


def state(simulation):
    return (simulation.lattice.tobytes(), simulation.frame.tobytes(), simulation.random_state, simulation.tally,
            simulation.tick, simulation.time, simulation.lost)


@pytest.mark.parametrize(
    "seed, ticks, every, engine, parameters",
    [
        (12345, 600, 50, "fast", DEFAULTS),
        (7, 123, 10, "fast", DEFAULTS),
        (4242, 40, 7, "reference", DEFAULTS),
        (99, 300, 25, "fast", STEERED),
        (99, 30, 25, "reference", STEERED),
        (5, 0, 3, "fast", DEFAULTS),
    ],
)
def test_run_equals_the_command_line(executable, run_help, tmp_path, seed, ticks, every, engine, parameters):
    if parameters and "--temperature" not in run_help:
        pytest.skip("this dravik run takes no model options")
    run_dravik(executable, "run", "--seed", seed, "--ticks", ticks, "--engine", engine, "--snapshot", "out.dat",
               "--png", "out.png", "--stats", "out.csv", "--stats-every", every, *model_options(parameters),
               cwd=tmp_path)

    simulation = dravik.Simulation(seed=seed, engine=engine, **parameters)
    rows = simulation.run(ticks, stats_every=every)

    # A run of no ticks writes no snapshot; its lattice is the empty one.
    snapshot = (tmp_path / "out.dat").read_bytes() if ticks else bytes(22500)
    assert simulation.lattice.tobytes() == snapshot
    picture = np.rint(mpimg.imread(tmp_path / "out.png") * 255).astype(np.uint8)
    assert np.array_equal(simulation.frame, picture)
    assert csv_text(rows) == (tmp_path / "out.csv").read_text()
    assert simulation.tick == ticks and simulation.seed == seed


@pytest.mark.parametrize(
    "seed, engine, model, stop, every",
    [
        (3, "fast", CONTINUOUS, {"until_coverage": 0.05}, 5),
        (8, "reference", {**CONTINUOUS, "size": 24, "boundary": "absorbing", "flux": 2.0}, {"until_time": 0.02}, 3),
        (5, "fast", {**CONTINUOUS, "size": 20, "temperature": 80.0, "hop_energies": {0: 0.1},
                     "attempt_frequency": 1e8}, {"ticks": 7}, 2),
        # The stepped kinetics stops at a coverage too.
        (12345, "fast", DEFAULTS, {"until_coverage": 0.002}, 50),
        # The other hop models, nearest landing and D/F.
        (6, "fast", {"kinetics": "continuous", "size": 16, "temperature": 300.0, "hop_model": "bond",
                     "bond_energy": 0.1, "landing": "nearest", "diffusion_to_flux": 1e4}, {"until_coverage": 0.2}, 10),
        (7, "reference", {"kinetics": "continuous", "size": 12, "boundary": "absorbing", "temperature": 150.0,
                          "hop_model": "table", "barriers": {(0, 0): 0.1, (1, 0): 0.2, (2, 1): 0.25},
                          "flux": 1e6}, {"ticks": 9}, 3),
        # The square lattice, odd and even, its table's "*" being 0 ... 3.
        (9, "fast", {"kinetics": "continuous", "lattice_type": "square", "size": 13, "temperature": 300.0,
                     "hop_model": "bond", "bond_energy": 0.1, "landing": "nearest", "flux": 1e7},
         {"until_coverage": 0.3}, 4),
        (10, "reference", {"kinetics": "continuous", "lattice_type": "square", "size": 12, "boundary": "absorbing",
                           "temperature": 200.0, "hop_model": "table",
                           "barriers": {("*", "*"): 0.3, (0, 0): 0.1, (3, 0): 0.2}, "flux": 1e6}, {"ticks": 9}, 3),
    ],
    ids=["coverage", "time-reference-absorbing", "ticks", "stepped-coverage", "bond-nearest-d-over-f",
         "sparse-table-absorbing", "square-odd-bond-nearest", "square-table-absorbing"],
)
def test_continuous_and_stopped_runs_equal_the_command_line(executable, tmp_path, seed, engine, model, stop, every):
    import pandas

    run_dravik(executable, "run", "--seed", seed, "--engine", engine, "--snapshot", "out.dat", "--png", "out.png",
               "--stats", "out.csv", "--stats-exact", "exact.csv", "--stats-every", every,
               *model_options({**model, **stop}), cwd=tmp_path)

    simulation = dravik.Simulation(seed=seed, engine=engine, **model)
    rows = simulation.run(stats_every=every, **stop)

    assert simulation.lattice.tobytes() == (tmp_path / "out.dat").read_bytes()
    picture = np.rint(mpimg.imread(tmp_path / "out.png") * 255).astype(np.uint8)
    assert np.array_equal(simulation.frame, picture)
    # Every number of the exact series, the simulated time to its last bit,
    # but for the monomers' time integral a continuous series ends with.
    exact = pandas.read_csv(tmp_path / "exact.csv", float_precision="round_trip")
    if simulation.kinetics == "continuous":
        assert exact.columns[-1] == "monomer_integral"
        exact = exact.iloc[:, :-1]
    assert list(rows.columns) == list(exact.columns)
    pandas.testing.assert_frame_equal(rows, exact, check_dtype=False, check_exact=True)
    assert (simulation.tick, simulation.time, simulation.lost) == (
        exact["tick"].iloc[-1], exact["time"].iloc[-1] if "time" in exact else 0.0,
        exact["lost"].iloc[-1] if "lost" in exact else 0)
    # The ring's atoms: the series' last column, and none without a ring to count.
    assert simulation.absorbed == (exact["absorbed"].iloc[-1] if "absorbed" in exact else 0)
    assert (simulation.absorbed > 0) == (model.get("boundary") == "absorbing")
    if simulation.kinetics == "continuous":
        assert rows.columns[-1] == "absorbed"
    expected_columns = dravik.STATS_COLUMNS if simulation.kinetics == "stepped" else dravik.CONTINUOUS_STATS_COLUMNS
    if "hop_model" in model:
        # The hop counts by (f, g) in place of the window's nine classes, those
        # the lattice can have: f and g below its neighbours.
        sides = 4 if model.get("lattice_type") == "square" else 6
        by_pair = [f"hops_f{f}_g{g}" for f in range(sides) for g in range(sides)]
        expected_columns = expected_columns[:2] + by_pair + expected_columns[11:]
    assert list(rows.columns) == expected_columns


def test_a_stop_ends_the_call_after_the_event_that_reaches_it_and_the_next_call_goes_on():
    simulation = dravik.Simulation(seed=4, **CONTINUOUS)
    twin = copy.copy(simulation)
    sites = 16 * 16

    def step_until(reached):
        while not reached():
            twin.step()
        # The run counts the tick it stopped in as done; events and all else agree.
        assert (twin.lattice.tobytes(), twin.time, twin.tally) == (
            simulation.lattice.tobytes(), simulation.time, simulation.tally)

    simulation.run(until_coverage=0.05)
    step_until(lambda: twin.lattice.sum() / sites >= 0.05)
    # Periodic edges lose no atom: the deposit that made it 13 ended the call.
    assert simulation.lattice.sum() == 13
    at_stop = state(simulation)
    simulation.run(until_coverage=0.05)
    assert state(simulation) == at_stop, "at the coverage already: no step"

    goal = simulation.time + 0.01
    simulation.run(until_time=goal)
    step_until(lambda: twin.time >= goal)
    # A tick bound ends a call whose condition is far off; a step has no condition.
    tick = simulation.tick
    simulation.run(3, until_coverage=1.0)
    assert simulation.tick == tick + 3 and simulation.lattice.sum() / sites < 1.0
    steps = simulation.tally["steps"]
    simulation.step()
    assert simulation.tally["steps"] == steps + 1


def test_a_continuous_checkpoint_goes_on_exactly_here_and_on_the_command_line(executable, tmp_path):
    model = {**CONTINUOUS, "size": 24, "boundary": "absorbing"}
    simulation = dravik.Simulation(seed=606, **model)
    simulation.run(9)
    simulation.save_checkpoint(tmp_path / "run.ckpt")
    for engine in (None, "reference"):
        resumed = dravik.Simulation.resume(tmp_path / "run.ckpt", engine=engine)
        assert state(resumed) == state(simulation)
        assert (resumed.kinetics, resumed.size, resumed.boundary, resumed.parameters) == (
            "continuous", 24, "absorbing", simulation.parameters)
    run_dravik(executable, "run", "--resume", "run.ckpt", "--ticks", 20, "--snapshot", "cli.dat", cwd=tmp_path)
    resumed.run(11)
    simulation.run(11)
    assert state(resumed) == state(simulation)
    assert (tmp_path / "cli.dat").read_bytes() == simulation.lattice.tobytes()


def test_objects_used_in_turns_run_as_each_alone():
    def make():
        return (dravik.Simulation(seed=31), dravik.Simulation(seed=32, **STEERED),
                dravik.Simulation(seed=33, engine="reference", temperature=70.0))

    alone = make()
    for simulation in alone:
        for _ in range(3):
            simulation.step()
        simulation.run(41)
        simulation.run(2)

    interleaved = make()
    for _ in range(3):
        for simulation in interleaved:
            simulation.step()
    for _ in range(41):
        for simulation in interleaved:
            # One tick here, then the reads, which must not disturb the runs either.
            simulation.run(1) if simulation.tick < 41 else None
            simulation.lattice, simulation.random_state
    for simulation in reversed(interleaved):
        simulation.run(2)

    for one, other in zip(alone, interleaved):
        assert state(one) == state(other)


def test_engines_agree_on_a_steered_run_from_a_given_lattice():
    rng = np.random.default_rng(3)
    start = (rng.random((150, 150)) < 0.05).astype(np.uint8)
    fast = dravik.Simulation(seed=8, lattice=start, **STEERED)
    reference = dravik.Simulation(seed=8, lattice=start, engine="reference", **STEERED)
    assert np.array_equal(fast.lattice, start)
    for simulation in (fast, reference):
        simulation.run(20)
    assert state(fast) == state(reference)
    # The border ring swallows what a given lattice had there.
    assert not fast.lattice[[0, -1], :].any() and not fast.lattice[:, [0, -1]].any()


def test_steps_make_ticks_and_run_completes_a_begun_tick():
    by_steps = dravik.Simulation(seed=21)
    results = [by_steps.step() for _ in range(dravik.STEPS_PER_TICK * 2 + 10)]
    assert by_steps.tick == 2
    tally = by_steps.tally
    assert tally["steps"] == 130
    assert tally["hops"] == sum(hop is not None for hop, _ in results)
    assert tally["deposits"] == sum(deposited for _, deposited in results)
    assert list(tally["hops_by_class"]) == [sum(hop == k for hop, _ in results) for k in range(9)]

    by_steps.run(1)
    by_ticks = dravik.Simulation(seed=21)
    by_ticks.run(3)
    assert state(by_steps) == state(by_ticks)


def test_stats_rows_fall_on_multiples_and_after_the_last_tick():
    simulation = dravik.Simulation(seed=1)
    assert simulation.run(5) is None
    assert list(simulation.run(12, stats_every=4)["tick"]) == [8, 12, 16, 17]
    assert list(simulation.run(0, stats_every=4)["tick"]) == [17]


def test_unseeded_objects_made_together_differ_and_seed_repeats_the_run():
    # Within one second the clock's seconds would give every one the same seed.
    seeds = {dravik.Simulation().seed for _ in range(8)}
    assert len(seeds) == 8
    first = dravik.Simulation()
    again = dravik.Simulation(seed=first.seed)
    first.run(30)
    again.run(30)
    assert state(first) == state(again)


def test_properties_are_copies_in_the_documented_layout():
    simulation = dravik.Simulation(seed=12345, temperature=75, hop_energies=[0.05] * 9, deposit_chance=0)
    lattice, frame = simulation.lattice, simulation.frame
    assert (lattice.dtype, lattice.shape, frame.dtype, frame.shape) == (np.uint8, (150, 150), np.uint8,
                                                                       (150, 150, 3))
    lattice[5, 5] = 1
    assert simulation.lattice[5, 5] == 0
    assert simulation.parameters == {"temperature": 75.0, "hop_energies": (0.05,) * 9, "deposit_chance": 0}
    assert simulation.random_state == 12345
    simulation.run(1)
    # Deposit chance 0: nothing arrives, and the picture shows the red ring.
    assert not simulation.lattice.any()
    assert frame.shape == (150, 150, 3) and tuple(simulation.frame[0, 0]) == (255, 0, 0)


def independent_groups(lattice):
    """Sizes of the six-neighbour groups of 1s, found by a breadth-first search."""
    offsets = {0: [(0, -1), (1, -1), (1, 0), (-1, 0), (1, 1), (0, 1)],
               1: [(0, -1), (-1, -1), (1, 0), (-1, 0), (-1, 1), (0, 1)]}
    seen = np.zeros(lattice.shape, bool)
    sizes = []
    for y, x in zip(*np.nonzero(lattice == 1)):
        if seen[y, x]:
            continue
        seen[y, x] = True
        queue, size = deque([(x, y)]), 0
        while queue:
            cx, cy = queue.popleft()
            size += 1
            for dx, dy in offsets[cy & 1]:
                nx, ny = cx + dx, cy + dy
                if 0 <= nx < 150 and 0 <= ny < 150 and lattice[ny, nx] == 1 and not seen[ny, nx]:
                    seen[ny, nx] = True
                    queue.append((nx, ny))
        sizes.append(size)
    return sizes


@pytest.mark.parametrize("density", [0.0, 0.02, 0.3])
def test_island_stats_equal_an_independent_count(density):
    rng = np.random.default_rng(int(density * 100))
    lattice = (rng.random((150, 150)) < density).astype(np.uint8)
    sizes = independent_groups(lattice)
    islands = [s for s in sizes if s > 1]
    stats = dravik.island_stats(lattice)
    assert stats["atoms"] == int(lattice.sum())
    assert stats["coverage"] == lattice.sum() / 22500
    assert stats["monomers"] == sizes.count(1)
    assert stats["islands"] == len(islands)
    assert stats["largest_island"] == max(islands, default=0)
    assert stats["mean_island_size"] == pytest.approx(np.mean(islands) if islands else 0.0)
    assert stats["sizes"] == {str(s): sizes.count(s) for s in sorted(set(sizes))}


def test_island_stats_equal_inspect_json(executable, tmp_path):
    simulation = dravik.Simulation(seed=12345)
    simulation.run(1500)
    dravik.write_snapshot(tmp_path / "grown.dat", simulation.lattice)
    line = json.loads(run_dravik(executable, "inspect", "--json", tmp_path / "grown.dat").stdout)
    assert (line.pop("size"), line.pop("boundary"), line.pop("lattice")) == (150, "absorbing", "hexagonal")
    del line["file"]
    stats = dravik.island_stats(simulation.lattice)
    assert stats == line
    assert list(stats) == list(line)


def test_snapshots_round_trip_and_the_command_line_reads_them(executable, tmp_path):
    lattice = np.zeros((150, 150), np.uint8)
    lattice[10, 20:23] = 1
    lattice[149, 0] = 1
    dravik.write_snapshot(str(tmp_path / "a.dat"), lattice.astype(bool))
    assert np.array_equal(dravik.read_snapshot(tmp_path / "a.dat"), lattice)
    assert (tmp_path / "a.dat").read_bytes() == lattice.tobytes()
    assert json.loads(run_dravik(executable, "inspect", "--json", tmp_path / "a.dat").stdout)["atoms"] == 4
    assert os.listdir(tmp_path) == ["a.dat"]


@pytest.mark.parametrize("size", [8, 24, 150, 4096])
def test_snapshots_of_any_size_round_trip_through_the_command_line(executable, tmp_path, size):
    lattice = np.zeros((size, size), np.uint8)
    lattice[0, :3] = 1
    lattice[size - 1, size - 1] = 1
    path = tmp_path / f"{size}.dat"
    dravik.write_snapshot(path, lattice)
    assert path.read_bytes() == lattice.tobytes()
    read = dravik.read_snapshot(path)
    assert read.shape == (size, size) and read.dtype == np.uint8 and np.array_equal(read, lattice)
    line = json.loads(run_dravik(executable, "inspect", "--json", "--boundary", "absorbing", path).stdout)
    assert (line["size"], line["atoms"]) == (size, 4)


@pytest.mark.parametrize("size, boundary", [(150, None), (24, "periodic"), (24, "absorbing")])
def test_xyz_files_are_inspects_and_hold_every_atom_in_real_positions(executable, tmp_path, size, boundary):
    lattice = np.zeros((size, size), np.uint8)
    lattice[0, 0] = lattice[1, 0] = lattice[size - 1, 5] = 1
    snapshot = tmp_path / "a.dat"
    dravik.write_snapshot(snapshot, lattice)
    mine = tmp_path / "mine.xyz"
    dravik.write_xyz(mine, lattice, **({} if boundary is None else {"boundary": boundary}))
    options = [] if boundary is None else ["--boundary", boundary]
    run_dravik(executable, "inspect", *options, "--xyz", tmp_path / "inspect.xyz", snapshot)
    text = mine.read_text()
    assert text == (tmp_path / "inspect.xyz").read_text()
    lines = text.splitlines()
    assert lines[0] == "3" and f"{size} x {size} sites, {boundary or 'absorbing'} edges" in lines[1]
    atoms = [(species, float(x), float(y), int(z)) for species, x, y, z in map(str.split, lines[2:])]
    # Row 0 is even and shifted half a site; row 1 is not; rows sqrt(3)/2 apart.
    row = np.sqrt(3) / 2
    expected = [("X", 0.5, 0.0, 1), ("X", 0.0, row, 1), ("X", 5 + 0.5 * ((size - 1) % 2 == 0), (size - 1) * row, 1)]
    assert [a[0] for a in atoms] == [e[0] for e in expected]
    assert np.allclose([a[1:] for a in atoms], [e[1:] for e in expected], atol=1e-6)


def test_xyz_refuses_what_it_cannot_place(tmp_path):
    with pytest.raises(ValueError, match="boundary"):
        dravik.write_xyz(tmp_path / "a.xyz", np.zeros((8, 8), np.uint8))
    with pytest.raises(ValueError, match="0 and 1"):
        dravik.write_xyz(tmp_path / "a.xyz", np.full((150, 150), 2, np.uint8))
    with pytest.raises(FileNotFoundError):
        dravik.write_xyz(tmp_path / "no" / "a.xyz", np.zeros((150, 150), np.uint8))
    assert os.listdir(tmp_path) == []


def test_island_stats_of_a_periodic_run_equal_inspect_json(executable, tmp_path):
    path = tmp_path / "periodic.dat"
    run_dravik(executable, "run", "--kinetics", "continuous", "--size", 24, "--boundary", "periodic", "--seed", 5,
               "--flux", 1000, "--until-coverage", 0.3, "--snapshot", path)
    lattice = dravik.read_snapshot(path)
    assert lattice.shape == (24, 24)
    results = {}
    for boundary in ("periodic", "absorbing"):
        line = json.loads(run_dravik(executable, "inspect", "--json", "--boundary", boundary, path).stdout)
        assert (line.pop("file"), line.pop("size"), line.pop("boundary"), line.pop("lattice")) == (
            str(path), 24, boundary, "hexagonal")
        stats = dravik.island_stats(lattice, boundary=boundary)
        assert stats == line and list(stats) == list(line)
        results[boundary] = stats
    # Islands that cross the edges make this lattice tell the boundaries apart.
    assert results["periodic"]["islands"] < results["absorbing"]["islands"]


def edge_lattice(sites):
    lattice = np.zeros((8, 8), np.uint8)
    for x, y in sites:
        lattice[y, x] = 1
    return lattice


@pytest.mark.parametrize(
    "sites, boundary, sizes, gyration",
    [
        # A dimer across the left and right edges: two monomers, or one island half a site each side.
        ([(0, 3), (7, 3)], "absorbing", {"1": 2}, 0.0),
        ([(0, 3), (7, 3)], "periodic", {"2": 1}, 0.5),
        # Across both edges at a corner: (0, 7) of the odd last row touches (7, 0) and (0, 0) of the
        # even row 0, half a site to either side of it, and those two touch across the side edges:
        # a triangle of unit sides unwrapped, radius of gyration sqrt(1/3).
        ([(0, 7), (0, 0), (7, 0)], "absorbing", {"1": 3}, 0.0),
        ([(0, 7), (0, 0), (7, 0)], "periodic", {"3": 1}, 3 ** -0.5),
        # Away from the edges the boundaries agree.
        ([(3, 3), (4, 3)], "periodic", {"2": 1}, 0.5),
    ],
)
def test_island_stats_join_groups_across_periodic_edges(sites, boundary, sizes, gyration):
    stats = dravik.island_stats(edge_lattice(sites), boundary)
    assert stats["sizes"] == sizes
    assert stats["coverage"] == len(sites) / 64
    assert stats["mean_gyration_radius"] == pytest.approx(gyration)


NOT_A_SQUARE = "not N x N for an even N in 8 ... 16384"


@pytest.mark.parametrize(
    "content, exception, reason",
    [
        (None, FileNotFoundError, "no such file"),
        (b"\0" * 101, ValueError, f"it is 101 bytes long, {NOT_A_SQUARE}"),
        (b"\0" * 22501, ValueError, f"it is 22501 bytes long, {NOT_A_SQUARE}"),
        # Squares of sides no lattice has: odd, below 8, above 16384.
        (b"\0" * 81, ValueError, f"it is 81 bytes long, {NOT_A_SQUARE}"),
        (b"\0" * 36, ValueError, f"it is 36 bytes long, {NOT_A_SQUARE}"),
        (b"\0" * 16386**2, ValueError, f"it is 268500996 bytes long, {NOT_A_SQUARE}"),
        (b"", ValueError, f"it is 0 bytes long, {NOT_A_SQUARE}"),
        (b"\0" * 151 + b"\x07" + b"\0" * 22348, ValueError, "byte 151 (site x 1, y 1) is 7, not 0 or 1"),
        # The site of a bad byte is told by the file's own side.
        (b"\0" * 25 + b"\x02" + b"\0" * 38, ValueError, "byte 25 (site x 1, y 3) is 2, not 0 or 1"),
    ],
    ids=["missing", "101", "22501", "odd", "small", "large", "empty", "bad-byte-150", "bad-byte-8"],
)
def test_read_snapshot_names_the_file_and_the_reason(tmp_path, content, exception, reason):
    path = tmp_path / "broken.dat"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(exception) as caught:
        dravik.read_snapshot(path)
    assert reason.replace("22,501", "22501") in str(caught.value) or reason in str(caught.value)
    assert str(path) in str(caught.value)


def test_read_snapshot_of_a_directory_is_an_os_error(tmp_path):
    with pytest.raises(OSError, match="cannot read"):
        dravik.read_snapshot(tmp_path)


def test_write_snapshot_failures_leave_nothing_behind(tmp_path):
    with pytest.raises(OSError) as caught:
        dravik.write_snapshot(tmp_path / "missing" / "a.dat", np.zeros((150, 150), np.uint8))
    assert caught.value.filename == str(tmp_path / "missing" / "a.dat")
    assert os.listdir(tmp_path) == []


LATTICE = np.zeros((150, 150), np.uint8)


@pytest.mark.parametrize(
    "arguments, exception, message",
    [
        ({"seed": -1}, ValueError, "seed must be 0 ... 4294967295"),
        ({"seed": 2**32}, ValueError, "seed"),
        ({"seed": 1.5}, TypeError, "seed must be an integer"),
        ({"seed": True}, TypeError, "seed must be an integer"),
        ({"temperature": 0}, ValueError, "temperature must be above 0 K"),
        ({"temperature": float("nan")}, ValueError, "temperature must be finite"),
        ({"temperature": "60"}, TypeError, "temperature must be a real number"),
        ({"hop_energies": [0.1] * 8}, ValueError, "hop_energies must hold 9 values"),
        ({"hop_energies": [0.1] * 8 + [-0.1]}, ValueError, "hop energy of class 8 must be 0 eV or more"),
        ({"hop_energies": [0.1] * 8 + [float("inf")]}, ValueError, "hop energy of class 8 must be finite"),
        ({"hop_energies": {9: 0.1}}, ValueError, "hop class must be 0 ... 8"),
        ({"hop_energies": {"3": 0.1}}, TypeError, "hop class must be an integer"),
        ({"hop_energies": "0.1"}, TypeError, "hop_energies must be nine numbers"),
        ({"hop_energies": 0.1}, TypeError, "hop_energies must be nine numbers"),
        ({"deposit_chance": 32769}, ValueError, "deposit_chance must be 0 ... 32768"),
        ({"deposit_chance": 9.0}, TypeError, "deposit_chance must be an integer"),
        ({"engine": "quick"}, ValueError, "engine must be 'fast' or 'reference'"),
        ({"engine": None}, TypeError, "engine must be a string"),
        ({"lattice": np.zeros((150, 149), np.uint8)}, ValueError, r"shape \(150, 150\)"),
        ({"lattice": np.zeros(22500, np.uint8)}, ValueError, "shape"),
        ({"lattice": np.zeros((150, 150))}, TypeError, "must hold integers or bools, not float64"),
        ({"lattice": LATTICE + 2}, ValueError, "site x 0, y 0 is 2"),
        ({"lattice": np.where(np.arange(22500).reshape(150, 150) == 151, -1, 0)}, ValueError, "x 1, y 1 is -1"),
        ({"lattice": [[0, 1], [1]]}, TypeError, "150 x 150"),
        ({"lattice": "abc"}, TypeError, "must hold integers"),
        # Numbers past a float or past any range: named, on one short line.
        ({"temperature": 10**400}, ValueError, r"temperature must lie within a float's range .* 10\*\*400"),
        ({"temperature": -10**400}, ValueError, r"temperature must lie within a float's range .* -10\*\*400"),
        ({"temperature": Fraction(10**400, 3)}, ValueError, "temperature must lie within .* a Fraction beyond it"),
        ({"hop_energies": [0.1] * 8 + [10**400]}, ValueError, "hop energy of class 8 must lie within"),
        ({"hop_energies": {2: 10**400}}, ValueError, "hop energy of class 2 must lie within"),
        ({"hop_energies": {10**400: 0.1}}, ValueError, r"hop class must be 0 ... 8, not about 10\*\*400"),
        ({"seed": 10**400}, ValueError, r"seed must be 0 ... 4294967295, not about 10\*\*400"),
        ({"seed": -10**5000}, ValueError, r"seed must be 0 ... 4294967295, not about -10\*\*5000"),
        ({"deposit_chance": 10**5000}, ValueError, r"deposit_chance must be 0 ... 32768, not about 10\*\*5000"),
        # The kinetics and the values only one has, by the command line's rules.
        ({"kinetics": "discrete"}, ValueError, "kinetics='discrete': expected stepped or continuous"),
        ({"kinetics": 1}, TypeError, "kinetics must be a string"),
        ({"flux": 1.0}, ValueError, "flux=1.0: the stepped kinetics has no flux; it needs kinetics='continuous'"),
        ({"size": 16}, ValueError, "size=16: the stepped kinetics runs on 150 x 150 sites only"),
        ({"size": 150, "boundary": "absorbing"}, None, None),
        ({"boundary": "periodic"}, ValueError,
         "boundary='periodic': the stepped kinetics has the absorbing ring only"),
        ({"attempt_frequency": 1e12}, ValueError,
         "attempt_frequency=1000000000000.0: the stepped kinetics has no clock"),
        ({**CONTINUOUS, "deposit_chance": 93}, ValueError,
         "deposit_chance=93: the continuous kinetics deposits by flux, not by a chance per step"),
        ({**CONTINUOUS, "size": 17}, ValueError, "size=17: the lattice size must be an even whole number 8 ... 16384"),
        ({**CONTINUOUS, "size": 16386}, ValueError, "size=16386: the lattice size must be an even whole number"),
        ({**CONTINUOUS, "size": 10**400}, ValueError, r"size=about 10\*\*400: the lattice size must be"),
        ({**CONTINUOUS, "size": 16.0}, TypeError, "size must be an integer"),
        ({**CONTINUOUS, "boundary": "open"}, ValueError, "boundary='open': expected periodic or absorbing"),
        ({**CONTINUOUS, "flux": -1}, ValueError, "flux=-1.0: the flux must be a finite number of monolayers"),
        ({**CONTINUOUS, "flux": "1"}, TypeError, "flux must be a real number"),
        ({**CONTINUOUS, "attempt_frequency": 0}, ValueError, "attempt_frequency=0.0: the attempt frequency must be"),
        ({**CONTINUOUS, "attempt_frequency": float("inf")}, ValueError, "attempt_frequency must be finite"),
        ({**CONTINUOUS, "size": 4096, "flux": 1e305}, ValueError,
         r"flux: flux 1e\+305 is so large that the deposition rate of 4096 x 4096 sites overflows"),
        ({**CONTINUOUS, "temperature": 1e-320}, ValueError, "temperature: temperature .* is so small"),
        ({**CONTINUOUS, "lattice": LATTICE}, ValueError, r"lattice must have shape \(16, 16\)"),
        ({**CONTINUOUS, "lattice": np.full((16, 16), 2)}, ValueError, "site x 0, y 0 is 2"),
        # The hop models' values, by the command line's rules.
        ({"hop_model": "bond"}, ValueError,
         "hop_model='bond': the stepped kinetics has the window's hop classes only; hop models need "
         "kinetics='continuous'"),
        ({"landing": "nearest"}, ValueError, "landing='nearest': the stepped kinetics loses every deposit"),
        ({**CONTINUOUS, "hop_model": "square"}, ValueError, "hop_model='square': expected " + " or ".join(dravik._dravik.HOP_MODELS)),
        ({**CONTINUOUS, "hop_model": "bond", "hop_energies": {3: 0.1}}, ValueError,
         "hop_energies: an option of hop_model='window', not of hop_model='bond'"),
        ({**CONTINUOUS, "bond_energy": 0.1}, ValueError,
         "bond_energy: an option of hop_model='bond', not of hop_model='window'"),
        ({**CONTINUOUS, "hop_model": "table"}, ValueError, "hop_model: the table needs at least one barriers entry"),
        ({**CONTINUOUS, "hop_model": "table", "barriers": {(6, 0): 0.1}}, ValueError, "barriers: f must be 0 ... 5"),
        ({**CONTINUOUS, "hop_model": "table", "barriers": {("*", 1): -1}}, ValueError,
         r"barriers\[\('\*', 1\)\]=-1.0: the barrier must be a finite number of eV"),
        ({**CONTINUOUS, "hop_model": "table", "barriers": [0.1]}, TypeError, "barriers must be a mapping"),
        ({**CONTINUOUS, "hop_model": "bond", "bond_energy": -1}, ValueError,
         "bond_energy=-1.0: the bond energy must be a finite number of eV, 0 or more"),
        ({**CONTINUOUS, "diffusion_to_flux": 1e4}, ValueError,
         "diffusion_to_flux: sets the flux as D over it; give it or flux, not both"),
        ({"kinetics": "continuous", "diffusion_to_flux": 0}, ValueError, "diffusion_to_flux=0.0: D/F must be"),
        ({"kinetics": "continuous", "hop_model": "table", "barriers": {(1, 0): 0.1}, "diffusion_to_flux": 1e4},
         ValueError, "diffusion_to_flux: D is the rate of the table's pair 0:0"),
        ({"kinetics": "continuous", "landing": "far"}, ValueError, "landing='far': expected lost or nearest"),
    ],
)
def test_bad_arguments_raise_with_a_clear_message(arguments, exception, message):
    if exception is None:
        dravik.Simulation(**arguments)
        return
    with pytest.raises(exception, match=message) as caught:
        dravik.Simulation(**arguments)
    assert "\n" not in str(caught.value) and len(str(caught.value)) < 300


EVERY_PAIR = [(f, g) for f in range(6) for g in range(6)]


def table_of(pairs, value=0.5, **others):
    """{(f, g): eV} of `pairs` at `value`, but `others` ("f_g": eV)."""
    table = {pair: value for pair in pairs}
    table.update({tuple(int(side) for side in name[1:].split("_")): eV for name, eV in others.items()})
    return table


def overridden(later, later_eV, earlier, earlier_eV, pair):
    return (f"barriers: the entry {later!r}: {later_eV!r} overrides the earlier {earlier!r}: {earlier_eV!r}, "
            f"which covers fewer pairs: {pair} is {later_eV!r} eV, not {earlier_eV!r}; give the wider entry first")


# A later entry overrides an earlier one, in the mapping's order as on the
# command line; a wider entry over a narrower one's value is warned of.
BARRIER_CASES = [
    ({("*", "*"): 0.5, (1, 0): 0.3}, table_of(EVERY_PAIR, p1_0=0.3), []),
    ({(1, 0): 0.3, ("*", "*"): 0.5}, table_of(EVERY_PAIR),
     [overridden(("*", "*"), 0.5, (1, 0), 0.3, "(1, 0)")]),
    ({(1, 0): 0.3, ("*", 0): 0.5}, table_of([(f, 0) for f in range(6)]),
     [overridden(("*", 0), 0.5, (1, 0), 0.3, "(1, 0)")]),
    ({(1, "*"): 0.3, ("*", 0): 0.5}, table_of([(f, 0) for f in range(6)], 0.5,
                                               **{f"p1_{g}": 0.3 for g in range(1, 6)}), []),
    ({(1, 0): 0.5, ("*", 0): 0.5}, table_of([(f, 0) for f in range(6)]), []),
    ({(1, 0): 0.3, ("*", 1): 0.5}, table_of([(f, 1) for f in range(6)], p1_0=0.3), []),
    ({(1, 0): 0.3, (1, "*"): 0.4, ("*", "*"): 0.5}, table_of(EVERY_PAIR),
     [overridden((1, "*"), 0.4, (1, 0), 0.3, "(1, 0)"), overridden(("*", "*"), 0.5, (1, "*"), 0.4, "(1, 0)")]),
]


@pytest.mark.parametrize("barriers, table, said", BARRIER_CASES)
def test_barriers_apply_in_order_and_a_wider_entry_over_a_narrower_warns_as_on_the_command_line(
        executable, tmp_path, barriers, table, said):
    model = {"kinetics": "continuous", "size": 16, "hop_model": "table", "barriers": barriers}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        simulation = dravik.Simulation(seed=1, **model)
    assert simulation.parameters["barriers"] == table
    assert [str(warning.message) for warning in caught] == said
    assert all(warning.category is UserWarning and warning.filename == __file__ for warning in caught)
    # The command line builds the same table from the same entries in the same order, and warns as often.
    done = run_dravik(executable, "run", "--seed", 1, "--ticks", 1, "--snapshot", "s.dat",
                      *model_options(model), cwd=tmp_path)
    lines = done.stderr.splitlines()
    seed_line = next(line for line in lines if line.startswith("dravik: seed 1 "))
    words = seed_line.split()
    given = [words[k + 1] for k, word in enumerate(words) if word == "--barrier"]
    assert {(int(entry[0]), int(entry[2])): float(entry[4:]) for entry in given} == table
    warned = [line for line in lines if line.startswith("dravik: warning: --barrier ")]
    assert len(warned) == len(said) and lines.index(seed_line) == len(warned)


# The Python table's barrier example and the command line's are on two pages.
BARRIER_PAGES = [Path(__file__).resolve().parents[2] / "docs" / page for page in ("python.md", "runs.md")]


def test_the_readme_barrier_examples_build_the_tables_it_says(executable, tmp_path):
    import ast
    import re

    text = "\n".join(page.read_text(encoding="utf-8") for page in BARRIER_PAGES)
    example = re.search(r'`Simulation\(\.\.\., hop_model="table", barriers=(\{[^`]*\})\)`', text)
    reversed_example = re.search(r"Given the other way round, `(\{[^`]*\})`, every pair is 0\.5 eV", text)
    assert example and reversed_example
    model = {"kinetics": "continuous", "size": 16, "hop_model": "table"}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        simulation = dravik.Simulation(seed=1, **model, barriers=ast.literal_eval(example.group(1)))
    # "this table is 0.5 eV for every pair but (1, 0), 0.3 eV"
    assert simulation.parameters["barriers"] == table_of(EVERY_PAIR, p1_0=0.3)
    with pytest.warns(UserWarning, match="overrides the earlier"):
        simulation = dravik.Simulation(seed=1, **model, barriers=ast.literal_eval(reversed_example.group(1)))
    assert simulation.parameters["barriers"] == table_of(EVERY_PAIR)

    # The command line's example, and the warning line as docs/runs.md quotes it.
    options = re.search(r"\(`(--barrier '\*:\*=0\.5' --barrier 1:0=0\.3)`: 0\.5 eV but \(1, 0\), 0\.3 eV\)", text)
    quoted = re.search(r"\(`(--barrier 1:0=0\.3 --barrier '\*:\*=0\.5')`, or .* says so, `(dravik: warning: [^`]*)`", text)
    assert options and quoted
    for words, warning in ((options.group(1), None), (quoted.group(1), quoted.group(2))):
        done = run_dravik(executable, "run", "--kinetics", "continuous", "--size", 16, "--hop-model", "table",
                          *[word.strip("'") for word in words.split()], "--seed", 1, "--ticks", 1,
                          "--snapshot", "s.dat", cwd=tmp_path)
        lines = done.stderr.splitlines()
        assert (lines[0] == warning) if warning else not lines[0].startswith("dravik: warning")
        low = "--barrier 1:0=0.3 " if warning is None else "--barrier 1:0=0.5 "
        assert low in lines[1 if warning else 0]


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda s: s.run(-1), ValueError, "ticks must be 0 ..."),
        (lambda s: s.run(2**62), ValueError, "ticks must be 0 ..."),
        (lambda s: s.run(10**30), ValueError, "ticks"),
        (lambda s: s.run(10**5000), ValueError, r"ticks must be 0 ... \d+, not about 10\*\*5000"),
        (lambda s: s.run(5, stats_every=10**400), ValueError, r"stats_every must be 1 ... \d+, not about 10\*\*400"),
        (lambda s: s.run(1.0), TypeError, "ticks must be an integer"),
        (lambda s: s.run("5"), TypeError, "ticks must be an integer"),
        (lambda s: s.run(5, stats_every=0), ValueError, "stats_every must be 1 ..."),
        (lambda s: s.run(5, stats_every=-3), ValueError, "stats_every"),
        (lambda s: dravik.island_stats(np.ones((3, 3), np.uint8)), ValueError, "shape"),
        (lambda s: dravik.island_stats(np.zeros((8, 10), np.uint8)), ValueError, r"shape \(N, N\).*not \(8, 10\)"),
        (lambda s: dravik.island_stats(np.zeros((9, 9), np.uint8)), ValueError, r"even N in 8 ... 16384, not \(9, 9\)"),
        (lambda s: dravik.island_stats(np.zeros(64, np.uint8)), ValueError, r"not \(64,\)"),
        (lambda s: dravik.island_stats(LATTICE, boundary="toroidal"), ValueError,
         "boundary='toroidal': expected periodic or absorbing"),
        (lambda s: dravik.island_stats(LATTICE, boundary=None), TypeError, "boundary must be a string"),
        # A lattice holds no edges; only the window's may leave them to the default.
        (lambda s: dravik.island_stats(np.zeros((8, 8), np.uint8)), ValueError,
         r"boundary: a 8 x 8 lattice does not say whether its edges are periodic or absorbing; give boundary="),
        (lambda s: dravik.write_snapshot("x.dat", np.zeros((6, 6), np.uint8)), ValueError, r"not \(6, 6\)"),
        (lambda s: dravik.write_snapshot("x.dat", np.full((8, 8), 2, np.uint8)), ValueError,
         "site x 0, y 0 is 2"),
        (lambda s: dravik.island_stats(None), TypeError, "must hold integers"),
        (lambda s: dravik.write_snapshot(None, LATTICE), TypeError, "path must be a path"),
        (lambda s: dravik.write_snapshot("x.dat", LATTICE.astype(float)), TypeError, "float64"),
        (lambda s: dravik.read_snapshot(3), TypeError, "path must be a path"),
        (lambda s: dravik.read_study("/nonexistent/study"), FileNotFoundError, "summary.csv"),
        (lambda s: s.run(), TypeError, "run\\(\\) needs ticks, until_coverage or until_time"),
        (lambda s: s.run(until_time=1.0), ValueError,
         "until_time=1.0: the stepped kinetics has no clock; it needs kinetics='continuous'"),
        (lambda s: s.run(until_coverage=0), ValueError,
         "until_coverage=0.0: the coverage must be a number above 0 and at most 1"),
        (lambda s: s.run(until_coverage=1.5), ValueError, "until_coverage=1.5"),
        (lambda s: s.run(until_coverage="0.1"), TypeError, "until_coverage must be a real number"),
    ],
)
def test_bad_calls_raise_and_leave_the_run_untouched(call, exception, message):
    simulation = dravik.Simulation(seed=4)
    simulation.run(2)
    before = state(simulation)
    with pytest.raises(exception, match=message):
        call(simulation)
    assert state(simulation) == before


# Each step of this clock is finite, but they add up past the largest double
# at event 114, in tick 2.
OVERFLOWING = {"kinetics": "continuous", "size": 16, "flux": 1.5e-309, "hop_model": "table",
               "barriers": {(1, 0): 1.0}}
OVERFLOW = (r"^the simulated time overflows to infinity at event 114, in tick 2, after 1\.6846009919498326e\+308 s: "
            r"the rates of this model are too small for its clock$")


def _run_five_ticks(simulation, tmp_path):
    simulation.run(5, stats_every=1, stats=tmp_path / "st.csv")


def _step_on(simulation, tmp_path):
    for _ in range(1000):
        simulation.step()


@pytest.mark.parametrize("advance", [_run_five_ticks, _step_on], ids=["run", "step"])
def test_a_clock_that_overflows_is_a_value_error_and_nothing_goes_on_from_it(tmp_path, advance):
    (tmp_path / "st.csv").write_text("OLD\n")
    simulation = dravik.Simulation(seed=1, **OVERFLOWING)
    with pytest.raises(ValueError, match=OVERFLOW):
        advance(simulation, tmp_path)
    assert (tmp_path / "st.csv").read_text() == "OLD\n"
    # Neither a step, another call nor a checkpoint takes the infinite time for a result.
    for call, message in ((simulation.step, OVERFLOW), (lambda: simulation.run(1), OVERFLOW),
                          (lambda: simulation.save_checkpoint(tmp_path / "c.ckpt"),
                           "cannot write checkpoint '.*': the simulated time inf s is not a finite number")):
        with pytest.raises(ValueError, match=message) as caught:
            call()
        assert type(caught.value) is ValueError
    assert not (tmp_path / "c.ckpt").exists()


# D/F sets the flux as D / (D/F): a D, or a quotient, that underflows to 0
# deposits nothing, and no coverage is ever reached.
@pytest.mark.parametrize(
    "model, why",
    [
        ({"hop_model": "bond", "diffusion_barrier": 50, "diffusion_to_flux": 1e5},
         r"with --diffusion-to-flux 1e\+05 nothing is deposited \(D underflows to 0\)"),
        ({"hop_model": "table", "barriers": {(0, 0): 1e308}, "diffusion_to_flux": 1e5},
         r"with --diffusion-to-flux 1e\+05 nothing is deposited \(D underflows to 0\)"),
        ({"hop_model": "table", "barriers": {(0, 0): 0}, "attempt_frequency": 1e-300, "diffusion_to_flux": 1e300},
         r"with --diffusion-to-flux 1e\+300 nothing is deposited \(the flux D / 1e\+300 underflows to 0\)"),
    ],
    ids=["bond", "table", "quotient"],
)
def test_a_d_over_f_whose_flux_underflows_cannot_reach_a_coverage(tmp_path, model, why):
    simulation = dravik.Simulation(seed=1, kinetics="continuous", size=16, **model)
    with pytest.raises(ValueError, match="^--until-coverage 0.1 cannot be reached: " + why +
                       ", and the coverage stays at most the start's 0$"):
        simulation.run(until_coverage=0.1, stats=tmp_path / "st.csv")
    assert simulation.tick == 0 and simulation.tally["steps"] == 0
    assert not (tmp_path / "st.csv").exists()


def test_read_study_refuses_a_file_that_is_no_summary(tmp_path):
    (tmp_path / "summary.csv").write_text("a,b\n1,2\n")
    with pytest.raises(ValueError, match="summary.csv.*no column temperature"):
        dravik.read_study(tmp_path)


def test_threads_share_the_engine_without_mixing_runs():
    from concurrent.futures import ThreadPoolExecutor

    def grow(seed):
        simulation = dravik.Simulation(seed=seed)
        for _ in range(20):
            simulation.run(5)
        return state(simulation)

    with ThreadPoolExecutor(max_workers=3) as pool:
        together = list(pool.map(grow, [1, 2, 3]))
    assert together == [grow(seed) for seed in [1, 2, 3]]


def test_checkpoints_round_trip_and_the_run_goes_on_exactly(tmp_path):
    simulation = dravik.Simulation(seed=606, **STEERED)
    simulation.run(57)
    simulation.save_checkpoint(tmp_path / "run.ckpt")
    for engine in (None, "reference"):
        resumed = dravik.Simulation.resume(tmp_path / "run.ckpt", engine=engine)
        assert state(resumed) == state(simulation)
        assert (resumed.seed, resumed.parameters) == (simulation.seed, simulation.parameters)
        assert resumed.engine == (engine or "fast")
    resumed.run(33)
    simulation.run(33)
    assert state(resumed) == state(simulation)
    assert os.listdir(tmp_path) == ["run.ckpt"]


def test_a_checkpoint_holds_whole_ticks(tmp_path):
    simulation = dravik.Simulation(seed=1)
    simulation.step()
    with pytest.raises(ValueError, match="tick 1 is 1 steps in; run\\(1\\) finishes it"):
        simulation.save_checkpoint(tmp_path / "a.ckpt")
    simulation.run(1)
    simulation.save_checkpoint(tmp_path / "a.ckpt")
    assert dravik.Simulation.resume(tmp_path / "a.ckpt").tick == 1


@pytest.mark.parametrize(
    "content, exception, reason",
    [
        (None, FileNotFoundError, "no such file"),
        (bytes(22500), ValueError, "snapshot"),
        (b"hello, world\n", ValueError, "cannot resume from checkpoint"),
    ],
)
def test_resume_names_the_file_and_the_reason(tmp_path, content, exception, reason):
    path = tmp_path / "bad.ckpt"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(exception) as caught:
        dravik.Simulation.resume(path)
    assert reason in str(caught.value) and str(path) in str(caught.value)


def test_a_damaged_checkpoint_is_refused(tmp_path):
    simulation = dravik.Simulation(seed=2)
    simulation.run(10)
    simulation.save_checkpoint(tmp_path / "a.ckpt")
    data = bytearray((tmp_path / "a.ckpt").read_bytes())
    data[len(data) // 2] ^= 0x40
    (tmp_path / "a.ckpt").write_bytes(bytes(data))
    with pytest.raises(ValueError, match="a.ckpt"):
        dravik.Simulation.resume(tmp_path / "a.ckpt")
    with pytest.raises(OSError):
        dravik.Simulation.resume(tmp_path)


def _missing(tmp_path):
    return tmp_path / "missing" / "a.dat"


def _fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return tmp_path / "fifo"


def _snapshot_file(tmp_path):
    (tmp_path / "a.dat").write_bytes(bytes(22500))
    return tmp_path / "a.dat"


# Each kind of the library's errors as its one exception: a file absent,
# unreadable, not a file or not writable is an OSError with the errno (None
# when the reason is none) and the file as its own, the reason as its
# strerror; a file that is wrong is a ValueError whose message names the file.
@pytest.mark.parametrize(
    "make_path, call, exception, errno, message",
    [
        (_missing, lambda p: dravik.read_snapshot(p), FileNotFoundError, 2, "cannot read snapshot: no such file"),
        (lambda t: t, lambda p: dravik.read_snapshot(p), IsADirectoryError, 21,
         "cannot read snapshot: cannot read it: Is a directory"),
        (_fifo, lambda p: dravik.read_snapshot(p), OSError, None,
         "cannot read snapshot: it is not a regular file (a pipe, socket or device)"),
        (_missing, lambda p: dravik.Simulation.resume(p), FileNotFoundError, 2,
         "cannot resume from checkpoint: no such file"),
        (_fifo, lambda p: dravik.Simulation.resume(p), OSError, None,
         "cannot resume from checkpoint: it is not a regular file"),
        (_snapshot_file, lambda p: dravik.Simulation.resume(p), ValueError, None,
         "cannot resume from checkpoint '{}': it is a lattice snapshot, not a checkpoint"),
        (_missing, lambda p: dravik.write_snapshot(p, LATTICE), FileNotFoundError, 2,
         "cannot write snapshot: No such file or directory"),
        (_missing, lambda p: dravik.Simulation(seed=1).save_checkpoint(p), FileNotFoundError, 2,
         "cannot write checkpoint: No such file or directory"),
        # No folder to write into is a failed write, whatever the name.
        (lambda t: "", lambda p: dravik.Simulation(seed=1).save_checkpoint(p), FileNotFoundError, 2,
         "cannot write checkpoint: No such file or directory"),
    ],
    ids=["missing-snapshot", "directory", "pipe", "missing-checkpoint", "pipe-checkpoint", "snapshot-as-checkpoint",
         "write-snapshot", "save-checkpoint", "empty-path"],
)
def test_each_kind_of_failure_is_its_one_exception(tmp_path, make_path, call, exception, errno, message):
    path = make_path(tmp_path)
    with pytest.raises(exception) as caught:
        call(path)
    assert type(caught.value) is exception
    if issubclass(exception, OSError):
        assert caught.value.errno == errno
        assert caught.value.filename == str(path)
        assert caught.value.strerror == message.format(path)
        # The file is shown once by OSError itself, after the reason.
        assert str(caught.value) == f"[Errno {errno}] {caught.value.strerror}: {str(path)!r}"
    else:
        assert str(caught.value) == message.format(path)


def test_checkpoints_pass_both_ways_with_the_command_line(executable, run_help, tmp_path):
    if "--checkpoint" not in run_help or "--resume" not in run_help:
        pytest.skip("this dravik run writes no checkpoints")
    reference = dravik.Simulation(seed=321)
    lattices = {}
    for tick in range(1, 161):
        reference.run(1)
        lattices[tick] = reference.lattice.tobytes()

    run_dravik(executable, "run", "--seed", 321, "--ticks", 80, "--snapshot", "a.dat", "--checkpoint", "a.ckpt",
               cwd=tmp_path)
    from_command_line = dravik.Simulation.resume(tmp_path / "a.ckpt")
    assert from_command_line.tick == 80 and from_command_line.lattice.tobytes() == lattices[80]

    from_command_line.run(20)
    from_command_line.save_checkpoint(tmp_path / "b.ckpt")
    run_dravik(executable, "run", "--resume", "b.ckpt", "--ticks", 160, "--snapshot", "b.dat", cwd=tmp_path)
    # --ticks counts from the run's start, also when it is resumed.
    assert (tmp_path / "b.dat").read_bytes() == lattices[160]


def test_a_signal_handler_may_use_runs_while_one_is_running():
    import signal

    other = dravik.Simulation(seed=9)
    seen = []

    def look(signum, frame):
        seen.append(int(other.lattice.sum()) + other.tick)

    previous = signal.signal(signal.SIGALRM, look)
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    try:
        long_run = dravik.Simulation(seed=9, engine="reference")
        long_run.run(300)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert seen
    alone = dravik.Simulation(seed=9)
    alone.run(300)
    assert state(long_run)[:3] == state(alone)[:3]


def test_two_simulations_on_two_threads_each_run_their_own_course():
    import threading

    alone = [dravik.Simulation(seed=seed) for seed in (3, 4)]
    for simulation in alone:
        simulation.run(40)
    together = [dravik.Simulation(seed=seed) for seed in (3, 4)]
    threads = [threading.Thread(target=simulation.run, args=(40,)) for simulation in together]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [state(s) for s in together] == [state(s) for s in alone]


@pytest.mark.parametrize(
    "steps_before, hold, outcome",
    [
        # Between two steps, the save runs alone: whole at a tick's end, refused inside one.
        (0, "before_lock", "saved"),
        (5, "before_lock", "refused"),
        # A step already under way: the save waits for it and sees what it made,
        # one step into a tick, or the tick ended by its last step.
        (0, "inside_lock", "refused"),
        (59, "inside_lock", "saved"),
    ],
    ids=["between-steps-at-a-ticks-end", "between-steps-inside-a-tick", "during-a-ticks-first-step",
         "during-a-ticks-last-step"],
)
def test_a_checkpoint_saved_while_another_thread_steps_is_of_a_whole_tick_or_refused(tmp_path, steps_before,
                                                                                     hold, outcome):
    import threading

    simulation = dravik.Simulation(seed=8, **CONTINUOUS)
    for _ in range(steps_before):
        simulation.step()
    path = tmp_path / "run.ckpt"
    outcomes = []

    def save():
        try:
            simulation.save_checkpoint(path)
            outcomes.append("saved")
        except ValueError as error:
            assert "a checkpoint holds whole ticks" in str(error)
            outcomes.append("refused")

    # The other thread's step is held where the case says, by the engine's own
    # hook, so that the save comes at that moment every time.
    engine = simulation._run
    engine._hold_next_step(hold)
    stepper = threading.Thread(target=simulation.step)
    saver = threading.Thread(target=save)
    stepper.start()
    try:
        assert engine._wait_for_held_step(60.0)
        if hold == "before_lock":
            save()
        else:
            saver.start()
    finally:
        engine._release_held_step()
        stepper.join()
        if saver.ident is not None:
            saver.join()
    assert outcomes == [outcome]
    assert simulation._run.steps_into_tick == (steps_before + 1) % 60
    if outcome == "saved":
        # It goes on from the end of the tick it was saved at.
        resumed = dravik.Simulation.resume(path)
        assert resumed.tick == (steps_before + 1 if hold == "inside_lock" else steps_before) // 60
        assert resumed.tally["steps"] == resumed.tick * 60
    else:
        assert not path.exists()


NUL_PATHS = [
    ("str", "nul\0x.dat"),
    ("bytes", b"nul\0x.dat"),
    ("os.PathLike", Path("nul\0x.dat")),
]
PATH_CALLS = [
    ("write_snapshot", lambda s, path: dravik.write_snapshot(path, LATTICE)),
    ("read_snapshot", lambda s, path: dravik.read_snapshot(path)),
    ("save_checkpoint", lambda s, path: s.save_checkpoint(path)),
    ("resume", lambda s, path: dravik.Simulation.resume(path)),
]


@pytest.mark.parametrize("kind, path", NUL_PATHS, ids=[kind for kind, _ in NUL_PATHS])
@pytest.mark.parametrize("call", [call for _, call in PATH_CALLS], ids=[name for name, _ in PATH_CALLS])
def test_a_null_byte_in_a_path_is_refused_before_any_file_is_touched(tmp_path, monkeypatch, kind, path, call):
    monkeypatch.chdir(tmp_path)
    # Files the name cut at its NUL would reach: each call would read or replace one.
    Path("nul").write_bytes(bytes(22500))
    dravik.Simulation(seed=3).save_checkpoint("nul.ckpt")
    before = {name: Path(name).read_bytes() for name in os.listdir(".")}
    simulation = dravik.Simulation(seed=4)
    with pytest.raises(ValueError, match="path has an embedded null byte"):
        call(simulation, path)
    assert {name: Path(name).read_bytes() for name in os.listdir(".")} == before


def mid_tick(simulation):
    for _ in range(7):
        simulation.step()


@pytest.mark.parametrize("model", [STEERED, CONTINUOUS], ids=["stepped", "continuous"])
@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize(
    "engine, before",
    [
        ("fast", lambda s: s.run(40)),
        ("reference", lambda s: s.run(5)),
        ("fast", lambda s: (s.run(30), mid_tick(s))),
        ("reference", mid_tick),
        ("fast", lambda s: None),
    ],
    ids=["fast", "reference", "fast-mid-tick", "reference-mid-tick", "fresh"],
)
def test_a_copy_is_an_independent_run_at_the_same_state(model, copier, engine, before):
    original = dravik.Simulation(seed=77, engine=engine, **model)
    before(original)
    twin = copier(original)
    assert state(twin) == state(original)
    assert (twin.seed, twin.parameters, twin.engine, twin.kinetics) == (
        original.seed, original.parameters, original.engine, original.kinetics)

    at_copy = state(original)
    twin.run(12)
    assert state(original) == at_copy
    original.run(12)
    assert state(twin) == state(original)

    # Neither copy nor its making disturbed the original's course.
    alone = dravik.Simulation(seed=77, engine=engine, **model)
    before(alone)
    alone.run(12)
    assert state(original) == state(alone)


def test_a_copy_keeps_other_attributes_by_the_copy_kind():
    class Tagged(dravik.Simulation):
        pass

    original = Tagged(seed=5)
    original.notes = ["grown"]
    shallow, deep = copy.copy(original), copy.deepcopy(original)
    assert type(shallow) is Tagged and type(deep) is Tagged
    assert shallow.notes is original.notes
    assert deep.notes == original.notes and deep.notes is not original.notes


EXIT_SCRIPT = """
import atexit, sys, threading, time

def report():
    # Registered before dravik's own handler, so it runs after it.
    first = simulations[0].tick
    time.sleep(0.05)
    print("stopped" if simulations[0].tick == first else "still running", flush=True)

atexit.register(report)
import dravik

simulations = [dravik.Simulation(seed=1, engine={engine!r}), dravik.Simulation(seed=2)]

def loop(simulation):
    while True:
        simulation.run(1000)

def poke(simulation):
    while True:
        simulation.step()
        simulation.lattice

threading.Thread(target={target}, args=(simulations[0],), daemon=True).start()
threading.Thread(target=poke, args=(simulations[1],), daemon=True).start()
while simulations[0].tick == 0:
    time.sleep(0.01)
{end}
"""


@pytest.mark.parametrize(
    "engine, target, end, status",
    [
        ("reference", "lambda s: s.run(10**6)", "", 0),
        ("fast", "loop", "", 0),
        ("reference", "loop", "sys.exit(3)", 3),
    ],
    ids=["long-run", "repeated-runs", "sys-exit"],
)
def test_interpreter_exit_stops_runs_in_daemon_threads(tmp_path, engine, target, end, status):
    script = tmp_path / "exit.py"
    script.write_text(textwrap.dedent(EXIT_SCRIPT.format(engine=engine, target=target, end=end)))
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # The abort came of a race with the exit, so one clean exit proves little.
    for _ in range(4):
        done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60,
                              env=environment)
        assert (done.returncode, done.stdout, done.stderr) == (status, "stopped\n", "")


@pytest.mark.parametrize("arguments, error, message", [
    ({"lattice_type": "square"}, ValueError,
     "lattice_type='square': the stepped kinetics has the hexagonal lattice only; other lattices need "
     "kinetics='continuous'"),
    ({"kinetics": "continuous", "lattice_type": "triangular"}, ValueError,
     "lattice_type='triangular': expected hexagonal or square"),
    ({"kinetics": "continuous", "lattice_type": 4}, TypeError, "lattice_type must be a string, not int"),
    ({"kinetics": "continuous", "lattice_type": "square", "size": 7}, ValueError,
     "size=7: the lattice size must be a whole number 8 ... 16384 on the square lattice"),
    ({"kinetics": "continuous", "size": 9}, ValueError, "size=9: the lattice size must be an even whole number"),
    ({"kinetics": "continuous", "lattice_type": "square", "hop_model": "table", "barriers": {(4, 0): 0.1}},
     ValueError, "barriers: f must be 0 ... 3 on the square lattice, not 4"),
    ({"kinetics": "continuous", "lattice_type": "square", "hop_model": "table", "barriers": {(0, 5): 0.1}},
     ValueError, "barriers: g must be 0 ... 3 on the square lattice, not 5"),
])
def test_the_lattice_type_is_checked_as_the_command_line_checks_it(arguments, error, message):
    with pytest.raises(error) as raised:
        dravik.Simulation(seed=1, **arguments)
    assert str(raised.value).startswith(message), str(raised.value)


def test_the_module_refuses_a_square_lattices_pair_beyond_its_neighbours():
    """Past the package's checks, the module reads the barriers by the lattice's own range."""
    hop = {"lattice_type": "square", "hop_model": "table", "barriers": {(4, 0): 0.1}}
    with pytest.raises(ValueError, match=r"F and G must each be 0 \.\.\. 3 or \* on the square lattice"):
        dravik._dravik.Run(1, 12, "periodic", 60.0, dravik.DEFAULT_HOP_ENERGIES, 1.0, 1e13, True, None, hop)
    with pytest.raises(ValueError, match="lattice_type='round': expected hexagonal or square"):
        dravik._dravik.Run(1, 12, "periodic", 60.0, dravik.DEFAULT_HOP_ENERGIES, 1.0, 1e13, True, None,
                           {"lattice_type": "round"})


def test_a_square_runs_parameters_name_its_lattice_and_a_hexagonal_ones_do_not():
    square = dravik.Simulation(seed=2, kinetics="continuous", lattice_type="square", size=9)
    assert square.parameters["lattice_type"] == "square" and square.parameters["size"] == 9
    assert "lattice_type" not in dravik.Simulation(seed=2, kinetics="continuous", size=10).parameters


@pytest.mark.parametrize("model", [
    {},
    {"hop_energies": {0: 0.05}, "landing": "nearest"},
    {"hop_model": "bond", "bond_energy": 0.1, "lattice_type": "square"},
    {"hop_model": "table", "barriers": {(0, 0): 0.1, (1, 0): 0.3}},
], ids=["window", "window-nearest", "bond-square", "table"])
def test_parameters_are_exactly_the_models_values_and_make_it_again(model):
    made = dravik.Simulation(seed=3, kinetics="continuous", size=12, **model)
    parameters = made.parameters
    # The window's classes only where the model has them.
    assert ("hop_energies" in parameters) == (model.get("hop_model", "window") == "window")
    again = dravik.Simulation(seed=3, kinetics="continuous", **parameters)
    assert again.parameters == parameters
    made.run(ticks=3)
    again.run(ticks=3)
    assert np.array_equal(made.lattice, again.lattice) and made.time == again.time
