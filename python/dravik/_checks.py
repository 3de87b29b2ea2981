"""Argument checking for the dravik package: every value is checked here, before
the compiled module sees it, so that a wrong call raises Python's own exception
with a message that names the argument."""

import errno
import math
import numbers
import operator
import os
from collections.abc import Mapping

import numpy as np

from . import _dravik

LATTICE_SHAPE = (_dravik.LATTICE_SIZE, _dravik.LATTICE_SIZE)
ENGINES = ("fast", "reference")
KINETICS = ("stepped", "continuous")
BOUNDARIES = ("periodic", "absorbing")
HOP_MODELS = _dravik.HOP_MODELS
LANDINGS = ("lost", "nearest")
# The numbers hop models take of their own (the bond model's diffusion_barrier
# and bond_energy ...), as the library registers them.
OWN_VALUES = tuple(row["name"] for row in _dravik.HOP_MODEL_VALUES)
# The hop model's arguments, in the order `dravik run` refuses them.
HOP_MODEL_VALUES = ("hop_model", "barriers", *OWN_VALUES, "landing", "diffusion_to_flux")
TABLE_SIDE = 6
# What a 64-bit whole number holds: a larger int is out of every range the engine has.
WHOLE_RANGE = (-2**63, 2**63 - 1)
# Ticks whose steps still fit the run's 64-bit step count.
MAX_TICKS = (2**63 - 1) // _dravik.STEPS_PER_TICK
MAX_SEED = 2**32 - 1
# Digits of an int written out whole in a message.
SHOWN_DIGITS = 30


def integer(value, name):
    """`value` as an int; bools and floats are refused, NumPy integers taken."""
    if isinstance(value, bool) or isinstance(value, np.bool_):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def shown(number):
    """An int for a one-line message: whole while short, else its size, as
    Python refuses to write out an int of more than 4300 digits."""
    if abs(number) < 10**SHOWN_DIGITS:
        return str(number)
    sign = "-" if number < 0 else ""
    return f"about {sign}10**{int(abs(number).bit_length() * math.log10(2))}"


def integer_in(value, name, low, high):
    number = integer(value, name)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} ... {high}, not {shown(number)}")
    return number


def real(value, name):
    """`value` as a float; bools, strings and complex numbers are refused, and
    values beyond a float's range are not finite."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:
        what = shown(value) if isinstance(value, int) else f"a {type(value).__name__} beyond it"
        raise ValueError(f"{name} must lie within a float's range (about 1.8e308), not {what}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {number}")
    return number


def temperature(value):
    kelvin = real(value, "temperature")
    if kelvin <= 0.0:
        raise ValueError(f"temperature must be above 0 K, not {kelvin}")
    return kelvin


def hop_energy(value, hop_class):
    name = f"hop energy of class {hop_class}"
    energy = real(value, name)
    if energy < 0.0:
        raise ValueError(f"{name} must be 0 eV or more, not {energy}")
    return energy


def hop_energies(value):
    """Nine energies (eV), from None (the window's table), nine values in class
    order, or a mapping class -> eV over the window's table."""
    energies = list(_dravik.DEFAULT_HOP_ENERGIES)
    count = _dravik.HOP_CLASS_COUNT
    if value is None:
        return energies
    if isinstance(value, Mapping):
        for key, energy in value.items():
            hop_class = integer_in(key, "hop class", 0, count - 1)
            energies[hop_class] = hop_energy(energy, hop_class)
        return energies
    if isinstance(value, (str, bytes)):
        raise TypeError("hop_energies must be nine numbers or a mapping class -> eV, not a string")
    try:
        values = list(value)
    except TypeError:
        raise TypeError(
            f"hop_energies must be nine numbers or a mapping class -> eV, not {type(value).__name__}"
        ) from None
    if len(values) != count:
        raise ValueError(f"hop_energies must hold {count} values, one per class, not {len(values)}")
    return [hop_energy(energy, hop_class) for hop_class, energy in enumerate(values)]


def deposit_chance(value):
    return integer_in(value, "deposit_chance", 0, _dravik.MAX_DEPOSIT_CHANCE)


def seed(value):
    return None if value is None else integer_in(value, "seed", 0, MAX_SEED)


def engine(value):
    if not isinstance(value, str):
        raise TypeError(f"engine must be a string, not {type(value).__name__}")
    if value not in ENGINES:
        raise ValueError(f"engine must be 'fast' or 'reference', not {value!r}")
    return value


def name_in(value, name, choices):
    """One of the names `choices`; the message lists them as `dravik run` does."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    if value not in choices:
        raise ValueError(f"{name}={value!r}: expected {' or '.join(choices)}")
    return value


def kinetics(value):
    return name_in(value, "kinetics", KINETICS)


def boundary(value):
    return name_in(value, "boundary", BOUNDARIES)


class _NotGiven:
    """The default of an argument that must not be guessed where it matters."""

    def __repr__(self):
        return "<not given>"


NOT_GIVEN = _NotGiven()


def lattice_periodic(sites, value):
    """Whether the edges of `sites` (checked square) join, by the `boundary`
    given: a lattice does not carry its edges, and on any but the window's
    150 x 150 (absorbing when not given) they change every count."""
    if value is NOT_GIVEN:
        if sites.shape[0] != _dravik.LATTICE_SIZE:
            raise ValueError(f"boundary: a {sites.shape[0]} x {sites.shape[0]} lattice does not say whether its "
                             f"edges are periodic or absorbing; give boundary='periodic' or boundary='absorbing'")
        value = "absorbing"
    return boundary(value) == "periodic"


def lattice_size(value, lattice):
    """A continuous run's N: by model_value's rule on the hexagonal lattice,
    any whole number 8 ... 16384 on another."""
    if lattice is None or lattice == _dravik.DEFAULT_LATTICE_TYPE:
        return model_value(value, "size")
    number = integer(value, "size")
    low, high = _dravik.MIN_CONTINUOUS_SIZE, _dravik.MAX_CONTINUOUS_SIZE
    if not low <= number <= high:
        raise ValueError(f"size={shown(number)}: the lattice size must be a whole number {low} ... {high} "
                         f"on the {lattice} lattice")
    return number


def model_value(value, name):
    """A number `name` takes by the rule `dravik run` reads its option by
    (the rule itself is the engine's: _dravik.model_value_problem)."""
    if name == "size":
        number = integer(value, name)
        # Beyond a 64-bit whole number it is out of range all the same.
        checked = min(max(number, WHOLE_RANGE[0]), WHOLE_RANGE[1])
        shown_value = shown(number)
    else:
        number = checked = real(value, name)
        shown_value = repr(number)
    problem = _dravik.model_value_problem(name, checked)
    if problem:
        raise ValueError(f"{name}={shown_value}: {problem}")
    return number


def lattice_type(value):
    """A lattice's name, one of the library's lattices."""
    return name_in(value, "lattice_type", _dravik.LATTICE_TYPES)


def barrier_side(value, name, lattice=None):
    """f or g of a barrier's pair: 0 ... 5, or "*" for all six; on another
    lattice 0 up to its neighbours less one (0 ... 3 on the square one)."""
    sides = _dravik.LATTICE_NEIGHBOURS[lattice or _dravik.DEFAULT_LATTICE_TYPE]
    if value == "*":
        return range(sides)
    if sides != TABLE_SIDE and isinstance(value, int) and not isinstance(value, bool) and sides <= value < TABLE_SIDE:
        raise ValueError(f"{name} must be 0 ... {sides - 1} on the {lattice} lattice, not {value}")
    return [integer_in(value, name, 0, sides - 1)]


def barrier_table(value, lattice=None):
    """{(f, g): eV} for every pair a mapping {(F, G): eV} names, F and G each
    0 ... 5 or "*" (0 ... 3 on the square lattice); later entries override
    earlier ones, as --barrier does."""
    if not isinstance(value, Mapping):
        raise TypeError(f"barriers must be a mapping (f, g) -> eV, not {type(value).__name__}")
    table = {}
    for pair, energy in value.items():
        if not isinstance(pair, tuple) or len(pair) != 2:
            raise ValueError(f"barriers: the key {pair!r} is not a pair (f, g)")
        eV = real(energy, f"barriers[{pair!r}]")
        if not eV >= 0:
            raise ValueError(f"barriers[{pair!r}]={eV!r}: the barrier must be a finite number of eV, 0 or more")
        for f in barrier_side(pair[0], "barriers: f", lattice):
            for g in barrier_side(pair[1], "barriers: g", lattice):
                table[(f, g)] = eV
    return table


def barrier_overrides(value, lattice=None):
    """The warnings of a barrier mapping that :func:`barrier_table` has read,
    as ``dravik run`` gives them of its --barrier options: one line for each
    entry that gives another barrier to a pair an earlier entry of fewer pairs
    set, naming both and the first such pair. A later entry overrides an
    earlier one, so a wide default after the exception meant to stand
    replaces it; an exception after the default is the table's ordinary use."""
    owner, entries, said = {}, [], []
    for pair, energy in value.items():
        pairs = [(f, g) for f in barrier_side(pair[0], "barriers: f", lattice)
                 for g in barrier_side(pair[1], "barriers: g", lattice)]
        eV = float(energy)
        entries.append((pair, eV, len(pairs)))
        # The earliest entry of fewer pairs whose value this one replaces, and its first such pair.
        earlier = None
        for key in pairs:
            held = owner.get(key)
            if held is not None and entries[held][2] < len(pairs) and entries[held][1] != eV and (
                    earlier is None or held < earlier[0]):
                earlier = (held, key)
            owner[key] = len(entries) - 1
        if earlier is not None:
            before, before_eV, _ = entries[earlier[0]]
            f, g = earlier[1]
            said.append(f"barriers: the entry {pair!r}: {eV!r} overrides the earlier {before!r}: {before_eV!r}, "
                        f"which covers fewer pairs: ({f}, {g}) is {eV!r} eV, not {before_eV!r}; give the wider "
                        f"entry first")
    return said


def own_value_names(given, call):
    """Refuses a keyword that names no hop model's own value, as Python refuses
    an unknown keyword."""
    for name in given:
        if name not in OWN_VALUES:
            raise TypeError(f"{call} got an unexpected keyword argument {name!r}")


def own_values_doc(indent):
    """The own values' entries of a NumPy-style parameter list, from the registry."""
    lines = []
    for row in _dravik.HOP_MODEL_VALUES:
        models = " and ".join(f"``{model}``" for model in row["models"])
        lines.append(f"{indent}{row['name']} : float, optional")
        lines.append(f"{indent}    Keyword only; {models}: {row['symbol']}, {row['help']}, in {row['unit']}, "
                     f"finite, {row['minimum']:g} or more. Default {row['default']:g}.")
    return "\n".join(lines)


def hop_model_values(hop_model, barriers, landing, diffusion_to_flux, own, lattice=None):
    """The hop model's arguments given (name -> value), each checked alone;
    `own` holds the hop models' own values by name (None when not given); the
    barriers by the range of `lattice`, which (when not the default) the
    values carry as lattice_type."""
    values = {}
    if lattice is not None and lattice != _dravik.DEFAULT_LATTICE_TYPE:
        values["lattice_type"] = lattice
    if hop_model is not None:
        values["hop_model"] = name_in(hop_model, "hop_model", HOP_MODELS)
    if barriers is not None:
        values["barriers"] = barrier_table(barriers, lattice)
    for name, value in (*((name, own.get(name)) for name in OWN_VALUES), ("diffusion_to_flux", diffusion_to_flux)):
        if value is not None:
            values[name] = model_value(value, name)
    if landing is not None:
        values["landing"] = name_in(landing, "landing", LANDINGS)
    return values


def refuse_for_hop_model(hop, hop_energies_given, flux_given):
    """Raises ValueError for a value of another hop model, a table without a
    barrier, or a flux given both ways, by `dravik run`'s rule."""
    barriers = hop.get("barriers", {})
    refusal = _dravik.hop_model_refusal(
        hop.get("hop_model", "window"), hop_energies_given, bool(barriers), False, False, flux_given,
        "diffusion_to_flux" in hop, (0, 0) in barriers, own=[name for name in OWN_VALUES if name in hop])
    if refusal is not None:
        argument, reason = refusal
        raise ValueError(f"{argument}: {reason}")


def refuse_for_kinetics(kinetics_name, values):
    """Raises ValueError for the first value of `values` (argument -> value, None
    when not given) that `kinetics_name` does not have, by `dravik run`'s rule."""
    size, boundary_name = values.get("size"), values.get("boundary")
    refusal = _dravik.kinetics_refusal(
        kinetics_name, size, boundary_name, values.get("flux") is not None,
        values.get("attempt_frequency") is not None, values.get("deposit_chance") is not None,
        values.get("until_time") is not None,
        **{name: values.get(name) is not None for name in HOP_MODEL_VALUES if name not in OWN_VALUES},
        own=[name for name in OWN_VALUES if values.get(name) is not None])
    if refusal is not None:
        argument, reason = refusal
        raise ValueError(f"{argument}={values[argument]!r}: {reason}")


def continuous_model(size, boundary_name, kelvin, energies, flux, attempt_frequency, hop=None):
    """Raises ValueError when values each fine alone do not go together."""
    problem = _dravik.continuous_model_problem(size, boundary_name, kelvin, energies, flux, attempt_frequency,
                                               hop or {})
    if problem is not None:
        argument, reason = problem
        raise ValueError(f"{argument}: {reason}" if argument else reason)


def ticks(value):
    return integer_in(value, "ticks", 0, MAX_TICKS)


def stats_every(value):
    return 0 if value is None else integer_in(value, "stats_every", 1, 2**63 - 1)


def path(value, name="path"):
    """A path as bytes, which carries any file name to the C++ side unchanged.

    A NUL byte is refused, as ``open`` refuses it: C would end the name there
    and reach another file."""
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), not {type(value).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"{name} has an embedded null byte: {os.fsdecode(encoded)!r}")
    return encoded


def _site_array(value, name, shape_text):
    """`value` as an integer array, before its shape and values are checked."""
    try:
        array = np.asarray(value)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} must be {shape_text} array of 0 and 1: {error}") from None
    if array.dtype.kind not in "biu":
        raise TypeError(f"{name} must hold integers or bools, not {array.dtype}")
    return array


def _zeros_and_ones(array, name):
    """The checked-shape `array` as C-contiguous int8, the engine's layout, once every site is 0 or 1."""
    bad = (array != 0) & (array != 1)
    if bad.any():
        y, x = (int(i) for i in np.argwhere(bad)[0])
        raise ValueError(f"{name} must hold only 0 and 1, but site x {x}, y {y} is {array[y, x]}")
    return np.ascontiguousarray(array, dtype=np.int8)


def sites(value, name="lattice", size=_dravik.LATTICE_SIZE):
    """A size x size array of 0 and 1 as C-contiguous int8, the engine's layout."""
    array = _site_array(value, name, f"a {size} x {size}")
    if array.shape != (size, size):
        raise ValueError(f"{name} must have shape ({size}, {size}) (row y, column x), not {array.shape}")
    return _zeros_and_ones(array, name)


def lattice_size_ok(size, even=True):
    """Whether an N x N lattice is one the snapshot files and the analysis take: N in 8 ... 16384, even
    unless told otherwise."""
    return _dravik.MIN_SNAPSHOT_SIZE <= size <= _dravik.MAX_SNAPSHOT_SIZE and (size % 2 == 0 or not even)


def square_sites(value, name="lattice", lattice=None):
    """An N x N array of 0 and 1 of any N a snapshot file can hold, as C-contiguous int8: N even on the
    hexagonal lattice, any N on a lattice that takes odd sides (the square one)."""
    array = _site_array(value, name, "an N x N")
    even = lattice is None or _dravik.LATTICE_EVEN_SIDES[lattice]
    if array.ndim != 2 or array.shape[0] != array.shape[1] or not lattice_size_ok(array.shape[0], even):
        raise ValueError(f"{name} must have shape (N, N) (row y, column x) for {'an even' if even else 'an'} N in "
                         f"{_dravik.MIN_SNAPSHOT_SIZE} ... {_dravik.MAX_SNAPSHOT_SIZE}, not {array.shape}")
    return _zeros_and_ones(array, name)


def positive_every(value, name):
    """A rhythm K of `dravik run`'s --...-every options: a whole number 1 or more."""
    return integer_in(value, name, 1, 2**63 - 1)


def coverage_marks(value):
    """Coverage marks, ascending, each in (0, 1]: a sequence of numbers or the
    command line's list text ("0.01,0.02" or "START:STOP:STEP"), read by the
    engine's own rule."""
    if isinstance(value, str):
        text = value
    else:
        if isinstance(value, (bytes, Mapping)):
            raise TypeError(f"stats_at_coverage must be numbers or a list text, not {type(value).__name__}")
        try:
            values = list(value)
        except TypeError:
            raise TypeError(f"stats_at_coverage must be numbers or a list text, not {type(value).__name__}") from None
        if not values:
            raise ValueError("stats_at_coverage needs a mark or more")
        # repr is a float's shortest exact text, which the engine reads back to the same bits.
        text = ",".join(repr(real(mark, "coverage mark")) for mark in values)
    marks, problem = _dravik.coverage_marks(text)
    if problem:
        raise ValueError(f"stats_at_coverage={value!r}: {problem}")
    return marks


def distinct_outputs(outputs):
    """Raises ValueError when two of `outputs` (argument -> encoded path) are one file."""
    seen = {}
    for argument, encoded in outputs.items():
        real_path = os.path.realpath(encoded)
        if real_path in seen:
            raise ValueError(f"{seen[real_path]} and {argument} are the same file: {os.fsdecode(encoded)!r}")
        seen[real_path] = argument


def writable_outputs(outputs):
    """Raises OSError, as the write itself would, for a file of `outputs`
    (argument -> encoded path) that cannot be written: its directory is
    missing or not writable, or it is a directory; or, as `dravik run` refuses
    it, a named pipe, which would hold the run until something read it.
    Checked before the first tick, so that a mistyped name costs no run."""
    for argument, encoded in outputs.items():
        what = FILE_OUTPUTS[argument]
        _dravik.refuse_named_pipe(encoded, what, argument)
        directory = os.path.dirname(encoded) or b"."
        if not os.path.isdir(directory):
            code = errno.ENOENT
        elif os.path.isdir(encoded):
            code = errno.EISDIR
        elif not os.access(directory, os.W_OK | os.X_OK):
            code = errno.EACCES
        else:
            continue
        raise OSError(code, f"cannot write {what}: {os.strerror(code)}", os.fsdecode(encoded))


# Simulation.run's file outputs as a failure to write them names them, from the
# registry of a run's outputs.
FILE_OUTPUTS = {name: what for name, what, folder in _dravik.OUTPUTS if not folder}
# Its file outputs in the order of its signature, and its folders in the order
# the command line checks them: the order their collisions are named in.
FILE_OPTIONS = tuple(name for name in _dravik.RECORDING_OPTIONS if name in FILE_OUTPUTS)
DIRECTORY_OPTIONS = tuple(name for name, _, folder in _dravik.OUTPUTS if folder)
# The rhythms, with the output each needs.
RHYTHM_OPTIONS = (("frames_every", "frames"), ("snapshot_every", "snapshot"), ("checkpoint_every", "checkpoint"))


def recording(options):
    """run()'s recording options (argument -> value or None) checked as
    `dravik run` checks its own: (marks, files, directories, rhythms), the
    paths encoded, each dict holding the options given."""
    marks = [] if options["stats_at_coverage"] is None else coverage_marks(options["stats_at_coverage"])
    files = {name: path(options[name], name) for name in FILE_OPTIONS if options[name] is not None}
    directories = {name: path(options[name], name) for name in DIRECTORY_OPTIONS if options[name] is not None}
    rhythms = {}
    for name, output in RHYTHM_OPTIONS:
        if options[name] is not None:
            rhythms[name] = positive_every(options[name], name)
            if output not in files and output not in directories:
                raise ValueError(f"{name} needs {output}")
    if "snapshots_at_coverage" in directories and not marks:
        raise ValueError("snapshots_at_coverage needs stats_at_coverage to say at which coverages")
    distinct_outputs({**files, **directories})
    writable_outputs(files)
    return marks, files, directories, rhythms


def refuse_film(layers, step_barrier):
    """A film is run by `dravik run --layers many`; the package takes one layer only, yet."""
    if layers is not None and layers != "one":
        if layers == "many":
            raise ValueError("layers='many': not yet in the Python package; dravik run --layers many runs it")
        raise ValueError(f"layers={layers!r}: expected 'one' (many layers: dravik run --layers many)")
    if step_barrier is not None:
        raise ValueError(f"step_barrier={step_barrier!r}: an argument of layers='many', not yet in the Python "
                         "package; dravik run --layers many --step-barrier takes it")
