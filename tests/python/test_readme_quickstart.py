"""The README's quick start as written: its commands in a fresh folder, then
its Python, and the numbers the README quotes from them."""

import os
import re
import subprocess
import sys
from pathlib import Path

from conftest import REPOSITORY

README = (REPOSITORY / "README.md").read_text()


def quick_start_blocks():
    section = README[README.index("## Quick start"):]
    end = section.find("\n## ", 1)
    section = section if end < 0 else section[:end]
    return re.findall(r"```sh\n(.*?)```", section, re.S), re.findall(r"```python\n(.*?)```", section, re.S), section


def test_the_quick_start_runs_as_written_and_gives_its_numbers(executable, tmp_path):
    shell, python, text = quick_start_blocks()
    assert len(shell) == 1 and len(python) == 1
    environment = dict(os.environ, PATH=f"{Path(executable).parent}{os.pathsep}{os.environ['PATH']}",
                       MPLBACKEND="Agg")
    environment["PYTHONPATH"] = os.environ.get("PYTHONPATH", "")
    outputs = []
    for line in shell[0].splitlines():
        # The README's own export points into the source tree; the test's environment stands for it.
        if not line.strip() or line.startswith("export "):
            continue
        line = line.replace("/usr/bin/python3", sys.executable)
        done = subprocess.run(line, shell=True, cwd=tmp_path, env=environment, capture_output=True, text=True)
        assert done.returncode == 0, f"{line}\n{done.stderr}"
        outputs.append(done.stdout + done.stderr)
    assert "284 islands" in outputs[1] and "284 islands" in text
    assert (tmp_path / "study" / "plots" / "density_scaling.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "a = -0.305 ± 0.006 (± 0.013 with the scatter)" in outputs[3]
    done = subprocess.run([sys.executable, "-c", python[0]], cwd=tmp_path, env=environment, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert "\n284\n" in done.stdout
    assert "-0.305 ± 0.006 (± 0.013 with the scatter)" in done.stdout
    assert "(D/F)^(−0.305 ± 0.006) (± 0.013 with the points' scatter)" in " ".join(text.split())
