"""What every example shares: the dravik executable and package found as the
tests find them, the commands run as the README gives them (each echoed
before it runs), and the numbers printed in one form a reader and the tests
both read: `name = value`, with the README's value beside it at full size
when the two differ."""

import argparse
import math
import os
import shlex
import subprocess
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
SCRIPTS = REPOSITORY / "scripts"


def _build_tree_package():
    package = REPOSITORY / "build" / "release" / "python"
    if (package / "dravik").is_dir():
        return package
    return None


try:
    import dravik as _package  # noqa: F401
except ModuleNotFoundError as missing:
    if missing.name != "dravik":
        raise SystemExit(f"example: cannot import {missing.name}, which dravik needs: use a Python that has it") \
            from None
    _tree = _build_tree_package()
    if _tree is None:
        raise SystemExit("example: cannot import dravik: install the package or build it in build/release")
    sys.path.insert(0, str(_tree))
    import dravik as _package  # noqa: F401
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(_tree), os.environ.get("PYTHONPATH")]))

os.environ.setdefault("MPLBACKEND", "Agg")
# The executable and the package named relative to where the example started
# still resolve after the chdir below, in this process and in the commands it runs.
if os.environ.get("DRAVIK_EXECUTABLE"):
    os.environ["DRAVIK_EXECUTABLE"] = os.path.abspath(os.environ["DRAVIK_EXECUTABLE"])
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(entry) if entry else entry for entry in os.environ["PYTHONPATH"].split(os.pathsep))


def executable():
    """DRAVIK_EXECUTABLE, else `dravik` on PATH, else the Release build's."""
    given = os.environ.get("DRAVIK_EXECUTABLE")
    if given:
        if not os.path.isfile(given):
            raise SystemExit(f"example: DRAVIK_EXECUTABLE names no file: {given}")
        return given
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = Path(directory or ".") / "dravik"
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate.resolve())
    built = REPOSITORY / "build" / "release" / "dravik"
    if built.is_file():
        return str(built)
    raise SystemExit("example: no dravik executable: set DRAVIK_EXECUTABLE, put dravik on PATH or build build/release")


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number of runs above 0: '{text}'")
    return value


def _agrees(value, text, readme):
    """Whether a number is the README's to the digits the README gives (which
    rounds halves up, where Python's format rounds them to even), or the same
    text where it is no single number."""
    if text == readme:
        return True
    quoted = readme.removesuffix(" %")
    try:
        expected = float(quoted)
        value = float(text.removesuffix(" %")) if text.endswith(" %") else float(value)
    except (TypeError, ValueError):
        return False
    mantissa = quoted.lower().split("e")[0]
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    exponent = int(quoted.lower().split("e")[1]) if "e" in quoted.lower() else 0
    return abs(value - expected) <= 0.5 * 10.0 ** (exponent - decimals) * (1 + 1e-9)


class _Parser(argparse.ArgumentParser):
    """Bad options in one line, as dravik itself gives them, not a usage block."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message}\n")


class Example:
    """One study: its options (`--small`, `--jobs`), its commands and its numbers."""

    def __init__(self, description):
        parser = _Parser(description=description)
        parser.add_argument("--small", action="store_true",
                            help="a small lattice, few seeds and points: seconds, numbers checked only for sanity")
        parser.add_argument("--jobs", type=_positive, default=None,
                            help="runs at once in the sweeps (default: the sweep's)")
        parser.add_argument("--dir", default=None,
                            help="where the studies and figures go (default: a folder named after the script)")
        self.options = parser.parse_args()
        self.small = self.options.small
        self.differences = 0
        # Two examples may name a study alike (the README's `flux`, say), so each works in a folder of its own.
        folder = Path(self.options.dir or Path(sys.argv[0]).stem)
        try:
            folder.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise SystemExit(f"example: cannot make the folder {folder}: {error.strerror}") from None
        os.chdir(folder)
        print(f"# in {folder}", flush=True)

    def pick(self, full, small):
        """The README's value, or the small one with --small."""
        return small if self.small else full

    def jobs(self):
        return [] if self.options.jobs is None else ["--jobs", str(self.options.jobs)]

    def _run(self, command, shown):
        print("$ " + " ".join(shlex.quote(str(part)) for part in shown), flush=True)
        done = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE, text=True)
        sys.stdout.write(done.stdout)
        sys.stdout.flush()
        if done.returncode != 0:
            raise SystemExit(f"example: '{shown[0]} {shown[1]}' failed with status {done.returncode}")
        return done.stdout

    def dravik(self, *arguments):
        """`dravik ARGUMENTS...`; its standard output, echoed."""
        return self._run([executable(), *arguments], ["dravik", *arguments])

    def plot(self, *arguments):
        """`python3 -m dravik.plot ARGUMENTS...`; its standard output, echoed."""
        return self._run([sys.executable, "-m", "dravik.plot", *arguments],
                         ["python3", "-m", "dravik.plot", *arguments])

    def script(self, name, *arguments):
        """One of scripts/, as the README runs it."""
        return self._run([sys.executable, SCRIPTS / name, *arguments], [f"scripts/{name}", *arguments])

    def number(self, name, value, shown="{:.4g}", readme=None):
        """Prints `name = value`; at full size also the README's value where the text differs."""
        text = shown.format(value) if isinstance(value, (int, float)) and math.isfinite(value) else str(value)
        line = f"{name} = {text}"
        if readme is not None and not self.small and not _agrees(value, text, readme):
            line += f" (the README quotes {readme})"
            self.differences += 1
        print(line, flush=True)

    def finish(self):
        if self.differences:
            print(f"{self.differences} number(s) differ from the README's", file=sys.stderr)
