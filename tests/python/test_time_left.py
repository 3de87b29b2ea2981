"""The time left a sweep prints, against the real time its study then took."""

import re
import subprocess
import time

# A line a sweep writes to a log after every finished run.
PROGRESS = re.compile(r"dravik: (\d+)/(\d+) runs, \d+ steps/s, (?:(about )?(?:(\d+):)?(\d+):(\d+) left|time left not "
                      r"known yet)")


def progress_lines(executable, directory, *options):
    """Runs a sweep with its standard error a pipe (a log): each progress line,
    parsed, with the monotonic time it arrived."""
    sweep = subprocess.Popen([str(executable), "sweep", "--out", str(directory), *map(str, options)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, bufsize=1)
    lines = []
    for line in sweep.stderr:
        arrived = time.monotonic()
        match = PROGRESS.match(line)
        if match is None:
            continue
        finished, total, about, hours, minutes, seconds = match.groups()
        left = None if seconds is None else 3600 * int(hours or 0) + 60 * int(minutes) + int(seconds)
        lines.append({"finished": int(finished), "total": int(total), "left": left, "rough": about is not None,
                      "arrived": arrived, "text": line.strip()})
    assert sweep.wait() == 0
    return lines


def test_the_time_left_at_a_third_of_a_study_is_near_the_time_it_then_took(executable, tmp_path):
    # Twelve alike runs of about a second each, two at a time: several seconds of work, so that a load that slows
    # the machine slows the runs after the estimate as much as those before it.
    lines = progress_lines(executable, tmp_path / "study", "--kinetics", "continuous", "--size", 128,
                           "--until-coverage", 0.2, "--flux", 150, "--seeds", "1-12", "--jobs", 2)
    log = "\n".join(line["text"] for line in lines)
    # One line per run, in the order they finished, the last with nothing left.
    assert [line["finished"] for line in lines] == list(range(1, 13)), log
    assert lines[-1]["left"] == 0 and not lines[-1]["rough"], log
    done = lines[-1]["arrived"]
    third = next(line for line in lines if 3 * line["finished"] >= line["total"])
    assert third["left"] is not None, log
    remaining = done - third["arrived"]
    # Printed in whole seconds: half a second either way is the rounding's.
    assert remaining / 3 <= third["left"] + 0.5 and third["left"] - 0.5 <= 3 * remaining, (
        f"{third['left']} s left printed at {third['finished']}/12 runs, {remaining:.2f} s taken then\n{log}")
    # Once known it stays known, and with two thirds done less is left than at a third.
    known = lines[lines.index(third):]
    assert all(line["left"] is not None for line in known), log
    two_thirds = next(line for line in lines if 3 * line["finished"] >= 2 * line["total"])
    assert two_thirds["left"] <= third["left"], log
