"""Islands one by one, capture zones, the fractal dimension and the Wigner surmise."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pandas
import pytest
from matplotlib.figure import Figure

import dravik
import dravik.plot
from conftest import run_dravik

ROW = math.sqrt(3) / 2


def columns_lattice():
    """Whole columns 0 and 5 of 8 x 8 and a monomer: a column zigzags down
    the rows but is one island, and a site's distance to it is the number of
    columns between, so the zones count by hand."""
    lattice = np.zeros((8, 8), np.uint8)
    lattice[:, 0] = lattice[:, 5] = 1
    lattice[6, 3] = 1
    return lattice


@pytest.mark.parametrize("boundary, areas", [("absorbing", [24.0, 40.0]), ("periodic", [32.0, 32.0])])
def test_capture_zones_count_by_hand_and_match_inspect(boundary, areas, executable, tmp_path):
    lattice = columns_lattice()
    zones = dravik.capture_zones(lattice, boundary)
    assert list(zones.columns) == ["island", "size", "zone_area"]
    assert zones.to_dict("list") == {"island": [1, 2], "size": [8, 8], "zone_area": areas}
    dravik.write_snapshot(tmp_path / "columns.dat", lattice)
    run_dravik(executable, "inspect", "--boundary", boundary, "--capture-zones", "zones.csv", "columns.dat",
               cwd=tmp_path)
    pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / "zones.csv"), zones, check_dtype=False)


@pytest.mark.parametrize("boundary, areas", [("absorbing", [24.0, 40.0]), ("periodic", [32.0, 32.0])])
def test_voronoi_zones_count_by_hand_and_match_inspect(boundary, areas, executable, tmp_path):
    # The columns' centres lie on one row, at x = 0.25 and 5.25: the cells'
    # borders are the vertical lines halfway, x = 2.75 (and 6.75 across the
    # periodic edge), which no site lies on.
    lattice = columns_lattice()
    zones = dravik.voronoi_zones(lattice, boundary)
    assert zones.to_dict("list") == {"island": [1, 2], "size": [8, 8], "voronoi_area": areas}
    dravik.write_snapshot(tmp_path / "columns.dat", lattice)
    run_dravik(executable, "inspect", "--boundary", boundary, "--voronoi-zones", "zones.csv", "columns.dat",
               cwd=tmp_path)
    pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / "zones.csv"), zones, check_dtype=False)


@pytest.mark.parametrize("boundary, areas", [("absorbing", [34.0, 30.0]), ("periodic", [32.0, 32.0])])
def test_a_site_equally_near_two_centres_is_shared(boundary, areas):
    # Two dimers on row 2 (even, so half a site to the right) with centres at
    # x = 2 and 6: the border is x = 4 (and x = 0 across the periodic edge).
    # Even rows' sites (x + 1/2) fall on either side, 4 and 4; odd rows' are
    # 0 1 2 3 | 4 | 5 6 7, site 4 halved between them, and periodic site 0 too.
    lattice = np.zeros((8, 8), np.uint8)
    lattice[2, 1:3] = lattice[2, 5:7] = 1
    zones = dravik.voronoi_zones(lattice, boundary)
    assert zones["voronoi_area"].tolist() == areas


def independent_voronoi(lattice, periodic):
    """Each site's nearest island centres by exact integer arithmetic, written
    from the definition alone: islands by breadth-first search over the six
    neighbours (even rows half a site to the right), unwrapped on a periodic
    lattice, centres as sums over sizes, distances squared and cross-multiplied."""
    n = lattice.shape[0]

    def neighbours(x, y):
        shift = 1 if y % 2 == 0 else 0
        for dx, dy in [(-1, 0), (1, 0), (shift - 1, -1), (shift, -1), (shift - 1, 1), (shift, 1)]:
            yield dx, dy

    label = -np.ones((n, n), int)
    islands = []
    for y in range(n):
        for x in range(n):
            if lattice[y, x] != 1 or label[y, x] >= 0:
                continue
            group = len(islands)
            label[y, x] = group
            members = [(x, y)]
            queue = [(x, y, x, y)]
            while queue:
                cx, cy, ux, uy = queue.pop(0)
                for dx, dy in neighbours(cx, cy):
                    nx, ny = cx + dx, cy + dy
                    if periodic:
                        nx, ny = nx % n, ny % n
                    elif not (0 <= nx < n and 0 <= ny < n):
                        continue
                    if lattice[ny, nx] == 1 and label[ny, nx] < 0:
                        label[ny, nx] = group
                        members.append((ux + dx, uy + dy))
                        queue.append((nx, ny, ux + dx, uy + dy))
            islands.append(members)
    centres = []
    for members in islands:
        if len(members) < 2:
            continue
        size = len(members)
        sum_x = sum(2 * x + (1 if y % 2 == 0 else 0) for x, y in members)
        sum_y = sum(y for x, y in members)
        if periodic:
            sum_x %= 2 * n * size
            sum_y %= n * size
        centres.append((size, sum_x, sum_y))
    areas = [0.0] * len(centres)
    counts = [[0] * 9 for _ in centres]
    for y in range(n):
        for x in range(n):
            hx = 2 * x + (1 if y % 2 == 0 else 0)
            best, tied = None, []
            for index, (size, sum_x, sum_y) in enumerate(centres):
                dx, dy = size * hx - sum_x, size * y - sum_y
                if periodic:
                    dx = min(abs(dx), 2 * n * size - abs(dx))
                    dy = min(abs(dy), n * size - abs(dy))
                distance = (dx * dx + 3 * dy * dy, size * size)
                if best is None or distance[0] * best[1] < best[0] * distance[1]:
                    best, tied = distance, [index]
                elif distance[0] * best[1] == best[0] * distance[1]:
                    tied.append(index)
            for index in tied:
                counts[index][len(tied)] += 1
    for index, per_tie in enumerate(counts):
        areas[index] = sum(count / k for k, count in enumerate(per_tie) if k > 0)
    return areas


@pytest.mark.parametrize("size, coverage, seed", [(8, 0.3, 1), (24, 0.15, 2), (32, 0.2, 3), (48, 0.08, 4)])
@pytest.mark.parametrize("boundary", ["absorbing", "periodic"])
def test_voronoi_zones_match_an_implementation_of_the_definition(size, coverage, seed, boundary):
    lattice = (np.random.default_rng(seed).random((size, size)) < coverage).astype(np.uint8)
    zones = dravik.voronoi_zones(lattice, boundary)
    expected = independent_voronoi(lattice, boundary == "periodic")
    assert zones["voronoi_area"].tolist() == pytest.approx(expected, rel=1e-12)
    assert zones["voronoi_area"].sum() == pytest.approx(size * size, rel=1e-12)


def test_islands_are_measured_one_by_one_across_the_edges(executable, tmp_path):
    # A hexagon (a site and its six neighbours, each one from it) round the
    # corner of a periodic lattice, a dimer on odd row 3, and a monomer.
    lattice = np.zeros((8, 8), np.uint8)
    for x, y in [(0, 0), (1, 0), (7, 0), (0, 7), (1, 7), (0, 1), (1, 1)]:
        lattice[y, x] = 1
    lattice[3, 3:5] = 1
    lattice[5, 6] = 1
    islands = dravik.islands(lattice, "periodic")
    assert list(islands.columns) == dravik._zones.ISLAND_COLUMNS
    expected = [[1, 7, math.sqrt(6 / 7), 0.5, 0.0, 6], [2, 2, 0.5, 3.5, 3 * ROW, 2]]
    np.testing.assert_allclose(islands.to_numpy(float), expected, atol=1e-12)
    dravik.write_snapshot(tmp_path / "corner.dat", lattice)
    run_dravik(executable, "inspect", "--boundary", "periodic", "--islands", "islands.csv", "corner.dat",
               cwd=tmp_path)
    written = pandas.read_csv(tmp_path / "islands.csv", float_precision="round_trip")
    pandas.testing.assert_frame_equal(written, islands)
    # The mean radius is island_stats's, and without islands there are no rows.
    assert islands["gyration_radius"].mean() == pytest.approx(dravik.island_stats(lattice, "periodic")
                                                             ["mean_gyration_radius"], abs=1e-15)
    empty = np.zeros((8, 8), np.uint8)
    empty[2, 2] = 1
    assert len(dravik.islands(empty, "absorbing")) == 0 and len(dravik.capture_zones(empty, "absorbing")) == 0
    # The edges are not guessed for a lattice that is not the window's.
    for table in (dravik.islands, dravik.capture_zones):
        with pytest.raises(ValueError, match="^boundary: a 8 x 8 lattice"):
            table(empty)


def shapes(kind, sizes):
    """Islands of one shape and several sizes on one absorbing lattice, far apart."""
    lattice = np.zeros((512, 512), np.uint8)
    for index, n in enumerate(sizes):
        top = 4 + 40 * (index // 4)
        left = 4 + 120 * (index % 4)
        if kind == "row":
            lattice[top, left:left + n] = 1
        else:
            # A disc: the sites within a radius of a centre, at their real positions.
            radius = math.sqrt(n / (math.pi * ROW))
            for y in range(top, top + 36):
                for x in range(left, left + 36):
                    if math.hypot(x + 0.5 * (y % 2 == 0) - left - 18, (y - top - 18) * ROW) <= radius:
                        lattice[y, x] = 1
    return dravik.islands(lattice, "absorbing")


@pytest.mark.parametrize("kind, dimension, tolerance", [("row", 1.0, 0.02), ("disc", 2.0, 0.05)])
def test_fractal_dimension_of_lines_and_discs(kind, dimension, tolerance):
    fit = dravik.fractal_dimension(shapes(kind, [12, 20, 32, 50, 70, 90, 110, 120]), min_size=10)
    assert fit.dimension == pytest.approx(dimension, abs=tolerance)
    assert fit.islands == 8
    assert fit.exponent == pytest.approx(1 / fit.dimension)
    assert 0 < fit.error < tolerance


def test_fractal_dimension_error_follows_the_scatter():
    rng = np.random.default_rng(5)
    size = rng.integers(10, 1000, 400)
    exact = {"size": size, "gyration_radius": 0.4 * size ** (1 / 1.7)}
    fit = dravik.fractal_dimension(exact)
    assert fit.dimension == pytest.approx(1.7, rel=1e-12) and fit.error < 1e-9
    assert fit.prefactor == pytest.approx(0.4)
    # Scatter of 5 % in Rg about the law: the fitted slopes of many such sets
    # spread as the error says.
    slopes, errors = [], []
    for _ in range(200):
        noisy = {"size": size, "gyration_radius": exact["gyration_radius"] * np.exp(rng.normal(0, 0.05, 400))}
        fit = dravik.fractal_dimension(noisy)
        slopes.append(fit.exponent)
        errors.append(fit.exponent_error)
    assert np.std(slopes) == pytest.approx(np.mean(errors), rel=0.15)


@pytest.mark.parametrize("islands, min_size, message", [
    ({"size": [10, 20], "gyration_radius": [1, 2]}, 10, "2 islands of 10 atoms or more"),
    ({"size": [12, 12, 12], "gyration_radius": [1, 2, 3]}, 10, "all of one size"),
    ({"size": [2, 3, 4, 50], "gyration_radius": [1, 1, 1, 4]}, 10, "1 islands of 10"),
    ({"size": [10, 20, 30], "gyration_radius": [1, 2, 3]}, 1, "min_size 1"),
    ({"size": [10, 20, 30], "gyration_radius": [1, 2, 3]}, 2.5, "min_size 2.5"),
])
def test_fractal_dimension_refuses_what_it_cannot_fit(islands, min_size, message):
    with pytest.raises(ValueError, match=message):
        dravik.fractal_dimension(islands, min_size=min_size)


@pytest.mark.parametrize("beta", [0.0, 1.0, 2.0, 3.0, 4.5, 8.0])
def test_wigner_surmise_has_unit_area_and_mean(beta):
    s = np.linspace(0, 8, 400001)
    p = dravik.wigner_surmise(s, beta)
    assert np.trapz(p, s) == pytest.approx(1, abs=1e-6)
    assert np.trapz(s * p, s) == pytest.approx(1, abs=1e-6)


def test_wigner_surmise_of_beta_two_is_the_textbook_one():
    s = np.array([0.3, 1.0, 2.2])
    expected = 32 / math.pi ** 2 * s ** 2 * np.exp(-4 * s ** 2 / math.pi)
    np.testing.assert_allclose(dravik.wigner_surmise(s, 2), expected, rtol=1e-12)


@pytest.mark.parametrize("beta", [2.0, 3.0, 5.0])
def test_wigner_fit_finds_beta_of_sampled_zones(beta):
    # Scaled areas drawn from the surmise (its s² is Gamma((β+1)/2) over b_β),
    # binned as the summary bins them, ten runs of 400 islands.
    rng = np.random.default_rng(int(beta))
    b = (math.gamma((beta + 2) / 2) / math.gamma((beta + 1) / 2)) ** 2
    edges = np.arange(33) * 0.125
    values = []
    for _ in range(10):
        a = np.sqrt(rng.gamma((beta + 1) / 2, 1 / b, 400))
        values.append(np.histogram(a / a.mean(), edges)[0] / (400 * 0.125))
    values = np.array(values)
    fit = dravik.wigner_fit(edges[:-1], edges[1:], values.mean(0), values.std(0, ddof=1) / math.sqrt(10))
    assert fit.weighted
    assert abs(fit.beta - beta) < 3 * fit.error + 0.1 * beta
    assert 0 < fit.error < 0.2 * beta


@pytest.mark.parametrize("shrink, widened", [(1.0, False), (0.05, True)])
def test_wigner_fit_gives_its_narrow_error_beside_the_one_widened_by_the_scatter(shrink, widened):
    # The surmise of β = 3 off by a fixed ripple; errors `shrink` times the ripple make it scatter beyond them.
    edges = np.arange(25) * 0.125
    ripple = 0.05 * np.sin(np.arange(24) * 2.0)
    values = dravik._zones._bin_means(edges[:-1], edges[1:], 3.0) + ripple
    fit = dravik.wigner_fit(edges[:-1], edges[1:], values, np.full(24, 0.05 * shrink))
    assert (fit.chi2_per_dof > 1) == widened
    factor = math.sqrt(fit.chi2_per_dof) if widened else 1.0
    assert fit.error == pytest.approx(fit.narrow_error * factor, rel=1e-9)
    text = f"β = {fit.beta:.2f} ± {fit.narrow_error:.2f}" + (f" (± {fit.error:.2f} with the scatter)" if widened
                                                           else "")
    assert str(fit).startswith(text + ", χ²/dof")


def test_the_fractal_dimension_and_beta_are_fitted_over_a_range():
    # A line of dimension 1 up to 100 atoms, then discs of dimension 2: each range sees one.
    size = np.array([10, 20, 50, 100, 200, 400, 800], float)
    radius = np.where(size <= 100, size / 10, np.sqrt(size / 100) * 10)
    islands = {"size": size, "gyration_radius": radius}
    low, high = dravik.fractal_dimension(islands, max_size=100), dravik.fractal_dimension(islands, min_size=100)
    assert (low.dimension, low.islands, low.max_size) == (pytest.approx(1.0), 4, 100)
    assert (high.dimension, high.islands) == (pytest.approx(2.0), 4)
    assert str(low).endswith("4 islands of 10 atoms or more and at most 100")
    for max_size in (5, 2.5, True):
        with pytest.raises(ValueError, match="max_size"):
            dravik.fractal_dimension(islands, max_size=max_size)
    # The surmise of β = 2 below a/⟨a⟩ = 1, of β = 6 above: the bins of each range give their own.
    edges = np.arange(25) * 0.125
    values = np.where(edges[:-1] < 1.0, dravik._zones._bin_means(edges[:-1], edges[1:], 2.0),
                      dravik._zones._bin_means(edges[:-1], edges[1:], 6.0))
    below = dravik.wigner_fit(edges[:-1], edges[1:], values, x_max=1.0)
    above = dravik.wigner_fit(edges[:-1], edges[1:], values, x_min=1.0)
    assert below.bins == 8 and above.bins == 16
    assert below.beta == pytest.approx(2.0, abs=1e-4) and above.beta == pytest.approx(6.0, abs=1e-4)


def test_wigner_fit_needs_two_bins():
    with pytest.raises(ValueError, match="1 bins"):
        dravik.wigner_fit([0.0, 1.0], [0.125, 1.125], [0.5, 0.7], [0.0, 0.1])


def test_a_real_sweep_gives_its_zone_and_island_figures(executable, tmp_path):
    study = tmp_path / "study"
    run_dravik(executable, "sweep", "--out", study, "--kinetics", "continuous", "--size", 64, "--flux", 3000,
               "--seeds", "1-3", "--stats-at-coverage", "0.05,0.1", "--until-coverage", 0.1, "--capture-zones",
               "--voronoi-zones", "--snapshots-at-coverage", "--jobs", 2)
    summary = dravik.read_capture_zones_summary(study)
    voronoi = dravik.read_voronoi_zones_summary(study)
    assert list(voronoi.columns) == list(summary.columns)
    for table in (summary, voronoi):
        assert set(table["coverage_mark"]) == {0.05, 0.1}
        for _, rows in table.groupby("coverage_mark"):
            assert np.sum(rows["value_mean"] * 0.125) == pytest.approx(1.0, abs=0.02)
    assert not voronoi["value_mean"].equals(summary["value_mean"])
    # Each run's Voronoi zones at a mark are those of its snapshot there.
    zones = pandas.read_csv(next((study / "runs").glob("*-s0002/voronoi_zones.csv")))
    at_mark = zones[zones["coverage_mark"] == 0.1][["island", "size", "voronoi_area"]].reset_index(drop=True)
    snapshot = dravik.read_snapshot(next((study / "runs").glob("*-s0002/marks/*_coverage_0.1.dat")))
    pandas.testing.assert_frame_equal(at_mark, dravik.voronoi_zones(snapshot, "periodic"), check_dtype=False)
    islands = dravik.plot.read_mark_islands(study, 0.1)
    assert sorted(set(islands["seed"])) == [1, 2, 3]
    # Each run's islands are those of its snapshot at the mark, measured periodic.
    one = islands[islands["seed"] == 2][dravik._zones.ISLAND_COLUMNS].reset_index(drop=True)
    marks = sorted((study / "runs").glob("*-s0002/marks/*_coverage_0.1.dat"))
    assert len(marks) == 1
    pandas.testing.assert_frame_equal(one, dravik.islands(dravik.read_snapshot(marks[0]), "periodic"),
                                      check_dtype=False)
    assert dravik.plot.capture_zone_distribution(summary, Figure().subplots(), 0.1).get_lines()
    assert dravik.plot.gyration_vs_size(islands, Figure().subplots(), min_size=4).get_lines()

    done = subprocess.run([sys.executable, "-m", "dravik.plot", str(study), "-o", str(tmp_path / "plots")],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    assert "capture_zones" not in done.stderr and "gyration_vs_size" not in done.stderr
    printed = done.stdout.splitlines()
    assert str(tmp_path / "plots" / "capture_zones.png") in printed
    assert str(tmp_path / "plots" / "gyration_vs_size.png") in printed
    assert any(line.startswith("capture-zone distribution at θ = 0.1") and "β = " in line for line in printed)
    assert any(line.startswith("Voronoi-zone distribution at θ = 0.1") and "β = " in line for line in printed)
    assert any(line.startswith("islands at θ = 0.1") and "D_f = " in line for line in printed)


@pytest.mark.parametrize("boundary, areas", [("absorbing", [20.0, 44.0]), ("periodic", [32.0, 32.0])])
def test_the_square_lattices_zones_count_by_hand_and_every_table_matches_inspect(boundary, areas, executable,
                                                                                 tmp_path):
    # Whole columns 0 and 4 of 8 x 8 on the square lattice: straight, so a
    # site's hops to a column and its real distance both count the columns
    # between, and column 2 (and 6 across the periodic edge) ties.
    lattice = np.zeros((8, 8), np.uint8)
    lattice[:, 0] = lattice[:, 4] = 1
    for zones in (dravik.capture_zones(lattice, boundary, lattice_type="square"),
                  dravik.voronoi_zones(lattice, boundary, lattice_type="square")):
        assert zones.iloc[:, 2].tolist() == areas
    dravik.write_snapshot(tmp_path / "columns.dat", lattice)
    run_dravik(executable, "inspect", "--boundary", boundary, "--lattice", "square", "--capture-zones", "c.csv",
               "--voronoi-zones", "v.csv", "--islands", "i.csv", "--xyz", "a.xyz", "columns.dat", cwd=tmp_path)
    for path, table in (("c.csv", dravik.capture_zones), ("v.csv", dravik.voronoi_zones), ("i.csv", dravik.islands)):
        pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / path),
                                          table(lattice, boundary, lattice_type="square"), check_dtype=False)
    assert dravik.islands(lattice, boundary, lattice_type="square")["centre_x"].tolist() == [0.0, 4.0]
    dravik.write_xyz(tmp_path / "b.xyz", lattice, boundary, lattice_type="square")
    assert (tmp_path / "b.xyz").read_bytes() == (tmp_path / "a.xyz").read_bytes()
    assert dravik.island_stats(lattice, boundary, lattice_type="square")["islands"] == 2
    with pytest.raises(ValueError, match="lattice_type='round': expected hexagonal or square"):
        dravik.islands(lattice, boundary, lattice_type="round")


def test_an_odd_square_lattice_is_analysed_and_saved_as_the_command_line_does(executable, tmp_path):
    # A square lattice takes odd sides: its snapshot, its islands and its
    # zones from Python are those of dravik run and inspect.
    snapshot = tmp_path / "sq.dat"
    run_dravik(executable, "run", "--seed", 2, "--kinetics", "continuous", "--lattice", "square", "--size", 65,
               "--hop-model", "bond", "--diffusion-to-flux", "1e4", "--until-coverage", 0.15, "--snapshot", snapshot)
    lattice = dravik.read_snapshot(snapshot, lattice_type="square")
    assert lattice.shape == (65, 65)
    with pytest.raises(ValueError, match="65 x 65|4225"):
        dravik.read_snapshot(snapshot)
    copy = tmp_path / "copy.dat"
    dravik.write_snapshot(copy, lattice, lattice_type="square")
    assert copy.read_bytes() == snapshot.read_bytes()
    with pytest.raises(ValueError, match="an even N"):
        dravik.write_snapshot(tmp_path / "hex.dat", lattice)
    line = json.loads(run_dravik(executable, "inspect", "--json", "--lattice", "square", "--boundary", "periodic",
                                 snapshot).stdout)
    stats = dravik.island_stats(lattice, "periodic", lattice_type="square")
    assert (stats["islands"], stats["monomers"], stats["atoms"]) == (line["islands"], line["monomers"], line["atoms"])
    run_dravik(executable, "inspect", "--lattice", "square", "--boundary", "periodic", "--voronoi-zones", "v.csv",
               "--capture-zones", "z.csv", snapshot, cwd=tmp_path)
    voronoi = dravik.voronoi_zones(lattice, "periodic", lattice_type="square")
    pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / "v.csv"), voronoi, check_dtype=False)
    zones = dravik.capture_zones(lattice, "periodic", lattice_type="square")
    pandas.testing.assert_frame_equal(pandas.read_csv(tmp_path / "z.csv"), zones, check_dtype=False)
    assert voronoi["voronoi_area"].sum() == pytest.approx(65 * 65) == zones["zone_area"].sum()
