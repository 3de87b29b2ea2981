"""The command line, ``python3 -m dravik.plot``: a thin caller of the functions that
write a study's or a run's figures."""

import argparse
import errno
import math
import os
import sys
import warnings

from .. import _study
from ._files import plot_study, plot_run


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"dravik: plot: {message} (see --help)\n")


def _coverage_argument(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if not 0.0 < value <= 1.0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a coverage above 0 and at most 1")
    return value


def _range_argument(text):
    """(low, high, in_kelvin): a bound ending in K makes the range one of temperature."""
    low, colon, high = text.partition(":")
    if not colon:
        raise argparse.ArgumentTypeError(f"'{text}' is not a range A:B")
    kelvin = [part.endswith("K") for part in (low, high) if part]
    if any(kelvin) and not all(kelvin):
        raise argparse.ArgumentTypeError(f"'{text}': give both bounds in K, or neither")
    try:
        bounds = tuple(float(part.removesuffix("K")) if part else None for part in (low, high))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a range of two numbers A:B") from None
    if any(bound is not None and not math.isfinite(bound) for bound in bounds):
        raise argparse.ArgumentTypeError(f"'{text}' is not a range of finite numbers")
    if None not in bounds and not bounds[0] < bounds[1]:
        raise argparse.ArgumentTypeError(f"'{text}': A must lie below B")
    if any(kelvin) and any(bound is not None and not bound > 0 for bound in bounds):
        raise argparse.ArgumentTypeError(f"'{text}': a temperature must lie above 0 K")
    return bounds + (any(kelvin),)


def _whole_argument(text, low, high, what):
    if not text.isdigit() or not low <= int(text) <= high:
        raise argparse.ArgumentTypeError(f"'{text}' is not {what}")
    return int(text)


def _nucleus_argument(text):
    return _whole_argument(text, 1, 1000, "a critical nucleus of 1 atom or more")


def _size_argument(text):
    low, high = _study._dravik.MIN_CONTINUOUS_SIZE, _study._dravik.MAX_CONTINUOUS_SIZE
    return _whole_argument(text, low, high, f"a lattice side {low} ... {high}")


def _bins_argument(text):
    if text == "whole":
        return text
    try:
        width = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is neither 'whole' nor a bin width") from None
    if not 0.0 < width <= 4.0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a bin width above 0 and at most 4")
    return width


def main(argv=None):
    """``python3 -m dravik.plot DIR... [--coverage θ] [-o OUT] [--fit-range A:B] [--theory I] [--bins W]
    [--log] [--size N] [--format png|pdf|svg] [--allow-incomplete]``: returns the exit status."""
    parser = _Parser(prog="python3 -m dravik.plot",
                     description="Figures (PNG, PDF or SVG) of a study directory (or of several drawn as one) "
                                 "or of one `dravik run --stats` CSV.")
    parser.add_argument("source", metavar="DIR", nargs="+",
                        help="a study directory, or a run's statistics CSV (or its folder in a study); several "
                             "study directories whose designs agree are drawn as one study (needs -o)")
    parser.add_argument("-o", "--out", metavar="OUT", help="directory for the figures (default: DIR/plots)")
    parser.add_argument("--coverage", metavar="θ", type=_coverage_argument,
                        help="the coverage mark of the figures at one coverage (default: the highest every run "
                             "reached)")
    parser.add_argument("--fit-range", metavar="A:B", type=_range_argument,
                        help="fit the power law only to points with A <= x <= B (x the parameter or D/F; either "
                             "side may be left empty), and the Arrhenius line to the same points; with K after "
                             "the bounds (175K:250K) the range is in temperature, for both fits")
    parser.add_argument("--theory", metavar="I", type=_nucleus_argument,
                        help="critical nucleus i*: draw the slope -i*/(i*+2) on density_scaling.png, state η of "
                             "N = η (D/F)^(-i*/(i*+2)) and the hop barrier the Arrhenius fit implies, and draw "
                             "the surmise of β = i* + 2 on capture_zones.png")
    parser.add_argument("--format", choices=("png", "pdf", "svg"), default="png",
                        help="the figures' file type (default: png)")
    parser.add_argument("--bins", metavar="W", type=_bins_argument,
                        help="bins of the size distribution: 'whole' (each at least one whole island size) or a "
                             "width in s/S (default: the sweep's 0.25)")
    parser.add_argument("--log", action="store_true",
                        help="islands_vs_coverage.png on log-log axes, with the monomer density")
    parser.add_argument("--size", metavar="N", type=_size_argument,
                        help="one run's lattice side, where the run does not record it")
    parser.add_argument("--allow-incomplete", action="store_true",
                        help="draw a study some of whose runs have not finished (its sweep still running) from "
                             "its finished runs, saying so on every figure, instead of refusing it")
    arguments = parser.parse_args(argv)
    fits = []
    try:
        with warnings.catch_warnings():
            # A study read unfinished is said in the command's own words, as it happens.
            shown = warnings.showwarning

            def show(message, category, *rest, **options):
                if issubclass(category, _study.IncompleteStudyWarning):
                    print(f"dravik: plot: {message}", file=sys.stderr)
                else:
                    shown(message, category, *rest, **options)

            warnings.showwarning = show
            warnings.simplefilter("always", _study.IncompleteStudyWarning)
            paths = _main_paths(arguments, fits)
    except _study._IncompleteStudyError as error:
        # The keyword's name means nothing on a command line: the switch that does the same.
        print(f"dravik: plot: {error.naming('--allow-incomplete')}", file=sys.stderr)
        return 1
    except (OSError, ValueError) as error:
        print(f"dravik: plot: {error}", file=sys.stderr)
        return 1
    for path in paths:
        print(path)
    for line in fits:
        print(line)
    return 0


def _main_paths(arguments, fits):
    sources = arguments.source
    if len(sources) > 1:
        for source in sources:
            if not os.path.isfile(os.path.join(source, "study.json")):
                raise ValueError(f"'{source}' is no study directory: only studies are drawn together")
        return _study_paths(sources, arguments, fits)
    source = sources[0]
    if os.path.isdir(source) and not os.path.exists(os.path.join(source, "study.json")) \
            and os.path.isfile(os.path.join(source, "stats.csv")):
        # One run's folder of a study.
        return plot_run(os.path.join(source, "stats.csv"), arguments.out, arguments.size, format=arguments.format)
    if os.path.isdir(source):
        return _study_paths(source, arguments, fits)
    if os.path.exists(source):
        return plot_run(source, arguments.out, arguments.size, format=arguments.format)
    raise FileNotFoundError(errno.ENOENT, "no such file or directory", source)


def _study_paths(source, arguments, fits):
    """plot_study with the command's options; its warnings are said after its figures, in the command's words
    (an unfinished study is said as it happens, by main)."""
    said = []
    shown = warnings.showwarning

    def show(message, category, *rest, **options):
        if issubclass(category, _study.IncompleteStudyWarning):
            shown(message, category, *rest, **options)
        else:
            said.append(message)

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        low, high, kelvin = arguments.fit_range or (None, None, False)
        ranges = {"temperature_range" if kelvin else "fit_range": (low, high)} if arguments.fit_range else {}
        paths = plot_study(source, arguments.out, arguments.coverage, fits.append, arguments.allow_incomplete,
                           theory=arguments.theory, bins=arguments.bins, log=arguments.log, format=arguments.format,
                           **ranges)
    for message in said:
        print(f"dravik: plot: warning: {message}", file=sys.stderr)
    return paths
