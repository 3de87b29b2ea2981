"""Every script in examples/ run at its small size: it exits 0, writes the
figures it declares as real PNG files and prints the numbers it declares, each
within a sane range; its bad options are refused in one line; and every script
is listed in examples/README.md and linked from the pages of docs/."""

import ast
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
EXAMPLES = REPOSITORY / "examples"
SCRIPTS = sorted(EXAMPLES.glob("*.py"))
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def declared(script):
    """The script's FIGURES and NUMBERS, read without running it."""
    values = {}
    for node in ast.parse(script.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            if node.targets[0].id in ("FIGURES", "NUMBERS"):
                values[node.targets[0].id] = ast.literal_eval(node.value)
    return values.get("FIGURES"), values.get("NUMBERS")


def run(script, *options, cwd, env=None):
    return subprocess.run([sys.executable, str(script), *options], cwd=cwd, capture_output=True, text=True,
                          env=env, timeout=300)


def test_the_folder_holds_examples():
    assert SCRIPTS, f"no scripts in {EXAMPLES}"


@pytest.mark.parametrize("script", SCRIPTS, ids=[script.stem for script in SCRIPTS])
def test_an_example_runs_small_and_makes_what_it_declares(script, tmp_path):
    figures, numbers = declared(script)
    assert isinstance(figures, list), f"{script.name} declares no FIGURES list"
    assert numbers, f"{script.name} declares no NUMBERS to print"
    done = run(script, "--small", "--jobs", "2", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    folder = tmp_path / script.stem
    for figure in figures:
        path = folder / figure
        assert path.is_file(), f"{script.name} did not write {figure}"
        head = path.read_bytes()[:16]
        assert head[:8] == PNG_SIGNATURE and head[12:16] == b"IHDR", f"{figure} is not a PNG"
    for name, (low, high) in numbers.items():
        found = re.search(rf"^{re.escape(name)} = (\S+)", done.stdout, re.MULTILINE)
        assert found, f"{script.name} printed no {name}"
        value = float(found.group(1))
        assert math.isfinite(value) and low <= value <= high, \
            f"{script.name}: {name} = {value}, not in {low} … {high}"


def test_bad_options_and_a_missing_executable_are_refused_in_one_line(tmp_path):
    script = EXAMPLES / "growth_run.py"
    (tmp_path / "a-file").write_text("kept\n")
    missing = dict(os.environ, DRAVIK_EXECUTABLE=str(tmp_path / "no-dravik"))
    cases = [
        (["--no-such-option"], None, "--no-such-option"),
        (["--jobs", "0"], None, "'0'"),
        (["--jobs", "two"], None, "'two'"),
        (["--dir", "a-file/sub"], None, "a-file/sub"),
        (["--small"], missing, "no-dravik"),
    ]
    for options, env, named in cases:
        done = run(script, *options, cwd=tmp_path, env=env)
        assert done.returncode != 0, options
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and named in lines[0], (options, done.stderr)
    assert (tmp_path / "a-file").read_text() == "kept\n"


def test_every_example_is_listed_and_linked_from_the_readme():
    listing = (EXAMPLES / "README.md").read_text(encoding="utf-8")
    pages = "".join(page.read_text(encoding="utf-8") for page in sorted((REPOSITORY / "docs").glob("*.md")))
    listed = set(re.findall(r"\(([a-z_]+\.py)\)", listing))
    assert listed == {script.name for script in SCRIPTS}
    for script in SCRIPTS:
        assert f"(../examples/{script.name})" in pages, f"no page of docs/ links examples/{script.name}"
