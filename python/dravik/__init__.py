"""Dravik from Python: kinetic Monte Carlo island growth over the same C++
engine as the ``dravik`` command.

A run, its lattice and its statistics::

    >>> import dravik
    >>> sim = dravik.Simulation(seed=12345)
    >>> stats = sim.run(3000, stats_every=500)
    >>> dravik.island_stats(sim.lattice)["islands"]
    30

Figures of a study: ``python3 -m dravik.plot DIR``, or the functions of
:mod:`dravik.plot` on a matplotlib ``Axes``.
"""

import atexit
import os
import warnings

from . import _analysis, _checks, _dravik, _study, _zones
from ._analysis import (ArrheniusFit, EtaFit, ScalingFit, arrhenius, monomer_density, read_sizes_summary, scaling,
                        size_collapse, sizes_summary, t_quantile)
from ._study import IncompleteStudyWarning, read_runs, read_sizes, unfinished_runs
from ._zones import (FractalFit, WignerFit, capture_zones, fractal_dimension, islands, read_capture_zones_summary,
                     read_voronoi_zones_summary, voronoi_zones, wigner_fit, wigner_surmise)

__all__ = [
    "Simulation",
    "island_stats",
    "islands",
    "capture_zones",
    "voronoi_zones",
    "fractal_dimension",
    "FractalFit",
    "wigner_surmise",
    "wigner_fit",
    "WignerFit",
    "read_capture_zones_summary",
    "read_voronoi_zones_summary",
    "read_snapshot",
    "write_snapshot",
    "write_xyz",
    "read_study",
    "read_runs",
    "read_sizes",
    "unfinished_runs",
    "IncompleteStudyWarning",
    "read_sizes_summary",
    "sizes_summary",
    "scaling",
    "arrhenius",
    "monomer_density",
    "size_collapse",
    "t_quantile",
    "ScalingFit",
    "ArrheniusFit",
    "EtaFit",
    "STATS_COLUMNS",
    "CONTINUOUS_STATS_COLUMNS",
    "SIZES_COLUMNS",
    "LATTICE_SIZE",
    "STEPS_PER_TICK",
]

LATTICE_SIZE = _dravik.LATTICE_SIZE
STEPS_PER_TICK = _dravik.STEPS_PER_TICK
HOP_CLASS_COUNT = _dravik.HOP_CLASS_COUNT
DEFAULT_HOP_ENERGIES = tuple(_dravik.DEFAULT_HOP_ENERGIES)
DEFAULT_TEMPERATURE = _dravik.DEFAULT_TEMPERATURE
DEFAULT_DEPOSIT_CHANCE = _dravik.DEFAULT_DEPOSIT_CHANCE

# The columns of `dravik run --stats`, in its order; a continuous run's series
# adds the simulated time in seconds and the deposits lost onto occupied sites
# and, last, the atoms its absorbing ring removed.
STATS_COLUMNS = _study.STATS_COLUMNS
CONTINUOUS_STATS_COLUMNS = list(_dravik.CONTINUOUS_STATS_COLUMNS)
# run()'s recording options, in the order of its signature: the run's outputs
# as registered, each with the settings that go with it.
RECORDING_OPTIONS = _dravik.RECORDING_OPTIONS
# The lines of `dravik run --sizes`: one per island size present in a row's lattice.
SIZES_COLUMNS = _study.SIZES_COLUMNS
DEFAULT_FLUX = _dravik.DEFAULT_FLUX
DEFAULT_ATTEMPT_FREQUENCY = _dravik.DEFAULT_ATTEMPT_FREQUENCY


def _table(rows, columns):
    """Rows as a DataFrame where pandas is installed, else as a list of dicts."""
    try:
        import pandas
    except ImportError:
        return [dict(zip(columns, row)) for row in rows]
    return pandas.DataFrame.from_records(rows, columns=columns)


class Simulation:
    """One run of the growth model, in memory.

    Parameters
    ----------
    seed : int, optional
        Generator state to start from, 0 ... 4294967295: the same as
        ``dravik run --seed``. Without one a seed is taken from the system's
        random source, as the command does, so objects made together differ;
        :attr:`seed` tells which, so the run can be repeated.
    temperature : float, default 60.0
        Temperature in K, finite and above 0.
    hop_energies : sequence of 9 floats or mapping, optional
        Activation energy in eV per hop class 0 ... 8, each finite and >= 0:
        nine values in class order, or a mapping class -> eV that changes only
        the classes it names. Default: the window's table.
    deposit_chance : int, optional
        Stepped kinetics: a step deposits an atom when a draw 0 ... 32767
        falls below it: 0 never, 32768 every step. Default 93.
    lattice : array_like, optional
        A size x size array of 0 and 1 (row y, column x; 150 x 150 for the
        stepped kinetics) to start from instead of an empty surface.
    engine : {"fast", "reference"}, default "fast"
        Which engine takes the steps; both give the same run.
    kinetics : {"stepped", "continuous"}, default "stepped"
        Keyword only. ``"stepped"``: the window's, a step at a time on its
        150 x 150 lattice with the absorbing ring, no clock.
        ``"continuous"``: a clock, a flux, any size, periodic or absorbing
        edges, as ``dravik run --kinetics continuous``.
    size : int, optional
        Keyword only; continuous: N x N sites, N even, 8 ... 16384. Default 150.
    boundary : {"periodic", "absorbing"}, optional
        Keyword only; continuous. Default ``"periodic"``.
    flux : float, optional
        Keyword only; continuous: deposition in monolayers per second, finite,
        0 or more. Default 1.
    attempt_frequency : float, optional
        Keyword only; continuous: prefactor of the hop rates in 1/s, finite,
        above 0. Default 1e13.
    hop_model : {HOP MODELS}, optional
        Keyword only; continuous, as ``dravik run --hop-model``. Default
        ``"window"`` (its nine classes and ``hop_energies``).
    OWN VALUES
    barriers : mapping, optional
        Keyword only; the table's barriers, ``{(f, g): eV}`` with f and g
        each 0 ... 5 or ``"*"`` for all six, as ``--barrier F:G=EV``; at
        least one for the table. Entries apply in the mapping's order, a
        later one overriding an earlier, as the options do:
        ``{("*", "*"): 0.5, (1, 0): 0.3}`` is 0.5 eV for every pair but
        (1, 0). A later entry of more pairs that overrides an earlier one's
        value (``{(1, 0): 0.3, ("*", "*"): 0.5}``, all 0.5 eV) raises a
        ``UserWarning`` naming both, as ``dravik run`` warns.
    landing : {"lost", "nearest"}, optional
        Keyword only; continuous: where a deposit onto an occupied site goes.
        Default ``"lost"``.
    diffusion_to_flux : float, optional
        Keyword only; continuous: D/F instead of ``flux``, which is then D / R.
    lattice_type : {"hexagonal", "square"}, optional
        Keyword only; continuous: the lattice's shape, as ``dravik run
        --lattice``. Default ``"hexagonal"``. The square lattice takes any
        size 8 ... 16384, and its barriers' f and g are 0 ... 3. (``lattice``
        is the starting surface.)
    layers : {"one"}, optional
        Keyword only; continuous: ``"one"``, the default, the only one the
        package runs yet. A film (``dravik run --layers many``) is refused
        with ValueError.
    step_barrier : float, optional
        Keyword only; a film's step-edge barrier Es in eV
        (``dravik run --step-barrier``): refused with ValueError, as films are.

    Values are checked as ``dravik run`` checks its options: a value of the
    other kinetics (``flux`` with the stepped one, ``deposit_chance`` with the
    continuous one), a size or boundary the stepped kinetics does not have,
    or a value out of its range raises ValueError naming the argument.

    Notes
    -----
    Each Simulation owns a run of its own (lattice, picture, generator, model,
    tally), so objects used in turns give exactly the runs each would give
    alone. Calls from several threads into one object take turns; long runs
    release the GIL, so objects on different threads run in parallel.

    ``copy.copy(sim)`` and ``copy.deepcopy(sim)`` give an independent run at
    the same state, also between the steps of a tick: the copy and the original
    then go on exactly alike, and running one leaves the other where it was.

    When the interpreter exits while a run goes on in a daemon thread, that
    run stops between ticks with SystemExit, which ends the thread quietly;
    the ticks done stay done.
    """

    def __init__(self, seed=None, temperature=60.0, hop_energies=None, deposit_chance=None, lattice=None,
                 engine="fast", *, kinetics="stepped", size=None, boundary=None, flux=None,
                 attempt_frequency=None, hop_model=None, barriers=None, landing=None, diffusion_to_flux=None,
                 lattice_type=None, layers=None, step_barrier=None, **own_values):
        _checks.refuse_film(layers, step_barrier)
        seed = _checks.seed(seed)
        shape = None if lattice_type is None else _checks.lattice_type(lattice_type)
        kelvin = _checks.temperature(temperature)
        energies = _checks.hop_energies(hop_energies)
        kinetics = _checks.kinetics(kinetics)
        chance = None if deposit_chance is None else _checks.deposit_chance(deposit_chance)
        size = None if size is None else _checks.lattice_size(size, shape)
        boundary = None if boundary is None else _checks.boundary(boundary)
        flux = None if flux is None else _checks.model_value(flux, "flux")
        attempt_frequency = None if attempt_frequency is None else _checks.model_value(attempt_frequency,
                                                                                        "attempt_frequency")
        if kinetics == "stepped" and shape not in (None, _dravik.DEFAULT_LATTICE_TYPE):
            raise ValueError(f"lattice_type={shape!r}: the stepped kinetics has the "
                             f"{_dravik.DEFAULT_LATTICE_TYPE} lattice only; other lattices need "
                             f"kinetics='continuous'")
        _checks.own_value_names(own_values, "Simulation()")
        hop = _checks.hop_model_values(hop_model, barriers, landing, diffusion_to_flux, own_values, shape)
        _checks.refuse_for_kinetics(kinetics, {"deposit_chance": chance, "size": size, "boundary": boundary,
                                               "flux": flux, "attempt_frequency": attempt_frequency,
                                               **{name: hop.get(name) for name in _checks.HOP_MODEL_VALUES}})
        if kinetics == "continuous":
            _checks.refuse_for_hop_model(hop, hop_energies is not None, flux is not None)
        self._engine = _checks.engine(engine)
        fast = self._engine == "fast"
        if kinetics == "stepped":
            sites = None if lattice is None else _checks.sites(lattice)
            chance = DEFAULT_DEPOSIT_CHANCE if chance is None else chance
            self._run = _dravik.Run(seed, kelvin, energies, chance, fast, sites)
            return
        size = _dravik.DEFAULT_CONTINUOUS_SIZE if size is None else size
        boundary = _dravik.DEFAULT_CONTINUOUS_BOUNDARY if boundary is None else boundary
        flux = DEFAULT_FLUX if flux is None else flux
        attempt_frequency = DEFAULT_ATTEMPT_FREQUENCY if attempt_frequency is None else attempt_frequency
        _checks.continuous_model(size, boundary, kelvin, energies, flux, attempt_frequency, hop)
        sites = None if lattice is None else _checks.sites(lattice, size=size)
        self._run = _dravik.Run(seed, size, boundary, kelvin, energies, flux, attempt_frequency, fast, sites, hop)
        # Said once the run is made, as dravik run says it before its first step.
        for line in _checks.barrier_overrides(barriers, shape) if "barriers" in hop else ():
            warnings.warn(line, UserWarning, stacklevel=2)

    def __copy__(self):
        return self._twin(lambda value: value)

    def __deepcopy__(self, memo):
        import copy

        return self._twin(lambda value: copy.deepcopy(value, memo))

    def _twin(self, copy_value):
        """A Simulation of this class with a copy of the run and its other attributes copied by `copy_value`."""
        twin = type(self).__new__(type(self))
        for name, value in self.__dict__.items():
            twin.__dict__[name] = self._run.clone() if name == "_run" else copy_value(value)
        return twin

    def __repr__(self):
        kinetics = "" if self.kinetics == "stepped" else f"kinetics={self.kinetics!r}, "
        return (f"dravik.Simulation(seed={self.seed}, tick={self.tick}, {kinetics}"
                f"parameters={self.parameters!r}, engine={self._engine!r})")

    def run(self, ticks=None, stats_every=None, *, until_coverage=None, until_time=None, stats=None,
            stats_exact=None, stats_at_coverage=None, sizes=None, capture_zones=None, voronoi_zones=None,
            snapshots_at_coverage=None, frames=None, frames_every=None, snapshot=None, snapshot_every=None, png=None, checkpoint=None,
            checkpoint_every=None):
        """Advances the run by `ticks` ticks of 60 steps (events, for the
        continuous kinetics), or until a stop condition is met, recording as
        ``dravik run`` records.

        Parameters
        ----------
        ticks : int, optional
            Ticks to run, 0 or more. A tick begun by :meth:`step` is completed
            as the first of them, so the run ends on a whole tick. Needed
            unless a stop condition is given; with one, an upper bound.
        stats_every : int, optional
            Record a statistics row after every tick divisible by it and after
            the last, as ``dravik run --stats PATH --stats-every K`` does.
        until_coverage : float, optional
            Keyword only: stop after the first step after which atoms / sites
            reaches it, 0 < it <= 1 (either kinetics), as ``dravik run
            --until-coverage``. At that coverage already, no step is taken.
        until_time : float, optional
            Keyword only; continuous: stop after the first event after which
            the simulated time reaches it, in seconds, 0 or more.

        The recording options, keyword only, are those of ``dravik run`` of
        the same name (``stats_exact`` is ``--stats-exact`` and so on), and
        write the same files, byte for byte, as that command run over the
        same ticks from the same state. Each call records afresh: its files
        begin with this call's first tick, and its rows count the whole run.

        stats, stats_exact : path, optional
            The statistics series as CSV; ``stats_exact`` with every number in
            its shortest exact form. A row every `stats_every` ticks (10 when
            not given, none with `stats_at_coverage` alone) and after the last.
        stats_at_coverage : sequence of float or str, optional
            A row at the first step after which the coverage reaches each mark
            (ascending, each in (0, 1]), or the command line's list text
            ``"0.01,0.02"`` or ``"START:STOP:STEP"``. The rows then end in a
            ``coverage_mark`` column, NaN on rows of the tick rhythm. Marks the
            coverage is at already are passed by the call's first step.
        sizes : path, optional
            With every row, the island size histogram as lines
            ``tick,coverage_mark,size,count`` (:data:`SIZES_COLUMNS`).
        capture_zones : path, optional
            With every row, each island's capture zone as lines
            ``tick,coverage_mark,island,size,zone_area``.
        voronoi_zones : path, optional
            With every row, each island's Voronoi capture zone (see
            :func:`voronoi_zones`) as lines
            ``tick,coverage_mark,island,size,voronoi_area``.
        snapshots_at_coverage : directory, optional
            A snapshot at every mark of `stats_at_coverage`,
            ``DIR/mark_00001_coverage_0.01.dat``, ...; made if missing.
        frames : directory, optional
            The picture as ``DIR/frame_000001.png``, ... every `frames_every`
            ticks (default 1) and after the last; made if missing.
        snapshot : path, optional
            The lattice, rewritten as the run goes: every `snapshot_every`
            ticks when given, else at most ten times a second, and after the
            last tick.
        png : path, optional
            The final picture.
        checkpoint : path, optional
            Everything needed to go on exactly, rewritten after every
            `checkpoint_every` ticks when given (else after the first tick,
            every 30 s and after the last), planned to end with this call; it
            records the series files, so ``dravik run --resume`` goes on
            writing them.

        The conditions hold for this call: a later call goes on from where
        this one stopped. A run that stops inside a tick counts that tick as
        done. A continuous run where nothing can happen any more (no hop and
        a flux of 0) stops there, whatever it was asked.

        Returns
        -------
        pandas.DataFrame or list of dict or None
            With `stats_every` or `stats_at_coverage`, the rows in the columns
            of :data:`STATS_COLUMNS` (:data:`CONTINUOUS_STATS_COLUMNS` for a
            continuous run, with the simulated time and the lost deposits;
            then ``coverage_mark`` with marks; a continuous run's last is
            ``absorbed``), a DataFrame where pandas is
            installed, else a list of dicts; the counts are cumulative over the
            whole run. None without.

        Raises
        ------
        ValueError
            A value out of range, a recording option without the one it needs
            (`snapshots_at_coverage` without `stats_at_coverage`, a rhythm
            without its output), two outputs that are one file, or a file
            output with no ticks to run while a tick begun by :meth:`step` is
            unfinished. A stop the run can never reach with no `ticks` to
            bound it. Or a continuous clock that overflows to infinity: the
            run fails at that event, its files as after any failure, and
            goes no further.
        OSError
            An output cannot be written (the exception's ``filename`` names
            it), or a file output is a named pipe, refused before the first
            tick as ``dravik run`` refuses it; what was written before stays
            whole.

        Notes
        -----
        Ctrl-C stops a long run between ticks with KeyboardInterrupt, and the
        interpreter's exit stops one in a daemon thread with SystemExit; the
        ticks done so far stay done (see :attr:`tick`), and the files are
        left as a stopped ``dravik run`` leaves them.
        """
        # The recording options are read by name, as the registry of outputs lists them.
        arguments = dict(locals())
        coverage = None if until_coverage is None else _checks.model_value(until_coverage, "until_coverage")
        time = None if until_time is None else _checks.model_value(until_time, "until_time")
        _checks.refuse_for_kinetics(self.kinetics, {"until_time": time})
        if ticks is None:
            if coverage is None and time is None:
                raise TypeError("run() needs ticks, until_coverage or until_time")
            ticks = _checks.MAX_TICKS
        ticks = _checks.ticks(ticks)
        every = _checks.stats_every(stats_every)
        given = {name: arguments.get(name) for name in RECORDING_OPTIONS}
        # Calls without a file (most, and many small ones) skip the outputs' checks.
        if all(value is None for value in given.values()):
            marks, files, directories, rhythms = [], {}, {}, {}
        else:
            marks, files, directories, rhythms = _checks.recording(given)
        keep_rows = bool(every or marks)
        if ticks == 0 and self._run.steps_into_tick:
            # No tick to end: no row of a whole tick to take, nor a file of one to write.
            if files or directories:
                raise ValueError(f"tick {self.tick + 1} is {self._run.steps_into_tick} steps in, and no tick "
                                 f"is run to finish it; run(1) does")
            return _table([], self._columns(bool(marks))) if keep_rows else None
        for encoded in directories.values():
            os.makedirs(encoded, exist_ok=True)
        # The command line's rhythm: a row every 10 ticks, none with marks alone.
        stats_rhythm = every or (0 if marks else 10)
        # The recording options given, by name, as the engine takes them.
        outputs = None
        if marks or files or directories:
            outputs = {**files, **directories, **rhythms}
            if marks:
                outputs["stats_at_coverage"] = marks
        rows = self._run.advance(ticks, coverage, time, keep_rows, stats_rhythm, outputs)
        if not keep_rows:
            return None
        return _table(rows, self._columns(bool(marks)))

    def _columns(self, marks):
        """The series' columns of this run, as the engine writes them."""
        return list(self._run.stats_columns(marks))

    def step(self):
        """Takes one step: a hop chosen by rate, perhaps a deposit, the border
        emptied; for the continuous kinetics one event, a hop or a deposit,
        and the clock advanced. No stop condition of an earlier :meth:`run`
        holds for it.

        Returns
        -------
        hop_class : int or None
            The class of the hop carried out, None when no atom could hop (or,
            continuous, nothing could happen any more).
        deposited : bool
            Whether an atom was put on a site (continuous: or arrived on an
            occupied one and was lost).

        Raises
        ------
        ValueError
            The continuous clock overflowed to infinity, at this step or an
            earlier one: the run goes no further.
        """
        return self._run.step()

    def save_checkpoint(self, path):
        """Writes the run's whole state to a checkpoint file, as ``dravik run
        --checkpoint`` does, so that :meth:`resume` or ``dravik run --resume``
        goes on exactly from here, of either kinetics.

        The file is replaced atomically. It holds no statistics series (the
        rows of :meth:`run` were returned, not recorded) and gives the ticks
        done as the run's planned length.

        Raises
        ------
        ValueError
            A tick begun by :meth:`step` is not finished; ``run(1)`` finishes
            it. Or `path` holds a NUL byte. Or the state is none a checkpoint
            can hold (a clock that overflowed to infinity).
        OSError
            The file cannot be written; an earlier file is then unchanged.
        """
        encoded = _checks.path(path)
        # Checked where the state is taken: a step on another thread may come
        # between any two calls made here.
        tick, steps_into_tick = self._run.save_checkpoint(encoded)
        if steps_into_tick:
            raise ValueError(f"a checkpoint holds whole ticks, but tick {tick + 1} is "
                             f"{steps_into_tick} steps in; run(1) finishes it")

    @classmethod
    def resume(cls, path, engine=None):
        """A run that goes on from a checkpoint of ``dravik run --checkpoint``
        or :meth:`save_checkpoint`, of either kinetics: its lattice, picture,
        generator, model, tick, tally, and the clock and lost deposits of a
        continuous run. A statistics series the file holds is not carried on.

        Parameters
        ----------
        path : str or os.PathLike
        engine : {"fast", "reference"}, optional
            The checkpoint's engine by default; either continues the same run.

        Raises
        ------
        FileNotFoundError, OSError
            The file is missing or cannot be read.
        ValueError
            It is not a whole, valid checkpoint; the message says why. Or
            `path` holds a NUL byte.
        """
        encoded = _checks.path(path)
        fast = None if engine is None else _checks.engine(engine) == "fast"
        run = _dravik.resume(encoded, fast)
        simulation = cls.__new__(cls)
        simulation._engine = "fast" if run.fast else "reference"
        simulation._run = run
        return simulation

    @property
    def tick(self):
        """Ticks completed so far (int)."""
        return self._run.tick

    @property
    def seed(self):
        """The generator state the run started from (int)."""
        return self._run.seed

    @property
    def random_state(self):
        """The generator's state now (int); it repeats the run from here. None
        for the continuous kinetics, whose generator state (313 words) only a
        checkpoint carries."""
        return self._run.random_state()

    @property
    def parameters(self):
        """The model, by the arguments that set it: ``{"temperature": K,
        "hop_energies": (9 eV values), "deposit_chance": n}``, or for the
        continuous kinetics ``temperature``, ``size``, ``boundary``, ``flux``
        and ``attempt_frequency``, ``hop_energies`` where the hop model has
        the window's classes, and the hop model's values when it is not the
        window's (``hop_model``, its own values, ``barriers``), then
        ``lattice_type``, ``landing`` and ``diffusion_to_flux`` where they are
        not the defaults. Without D/F, ``Simulation(seed,
        kinetics="continuous", **parameters)`` makes the same model."""
        return self._run.parameters

    @property
    def kinetics(self):
        """``"stepped"`` or ``"continuous"``."""
        return self._run.kinetics

    @property
    def size(self):
        """N: the lattice has N x N sites (150 for the stepped kinetics)."""
        return self._run.size

    @property
    def boundary(self):
        """``"periodic"`` or ``"absorbing"`` (always the latter for the stepped kinetics)."""
        return self._run.boundary

    @property
    def time(self):
        """Simulated seconds so far (float); 0 for the stepped kinetics, which has no clock."""
        return self._run.time

    @property
    def lost(self):
        """Deposits that arrived on an occupied site (int); 0 for the stepped kinetics."""
        return self._run.lost

    @property
    def absorbed(self):
        """Atoms the absorbing ring removed (int): deposits onto the ring, atoms that
        hopped onto it and those a starting surface had on it, counted apart from
        :attr:`lost`; 0 with periodic edges and for the stepped kinetics."""
        return self._run.absorbed

    @property
    def engine(self):
        """``"fast"`` or ``"reference"``."""
        return self._engine

    @property
    def tally(self):
        """What the steps did so far: ``steps``, ``hops``, ``hops_by_class`` (9), ``deposits``."""
        return self._run.tally

    @property
    def lattice(self):
        """A copy of the lattice: N x N ``uint8`` (150 x 150 stepped), 1 occupied, 0 empty; row y, column x."""
        return self._run.lattice()

    @property
    def frame(self):
        """A copy of the picture as N x N x 3 ``uint8`` RGB, as ``dravik run --png`` draws it."""
        return self._run.frame()


# The hop models and their own values in the docstring are the registry's.
Simulation.__doc__ = Simulation.__doc__.replace(
    "{HOP MODELS}", "{" + ", ".join(f'"{name}"' for name in _checks.HOP_MODELS) + "}").replace(
    "    OWN VALUES\n", _checks.own_values_doc("    ") + "\n")


def _stop_runs_at_exit():
    """Stops the runs going on in other threads while the interpreter is still
    whole: a daemon thread that took the GIL back after that would abort the
    process instead of ending."""
    _dravik.stop_runs_for_exit(EXIT_WAIT_SECONDS)


# A chunk of ticks of the reference engine on a crowded surface takes a few
# tenths of a second.
EXIT_WAIT_SECONDS = 5.0
atexit.register(_stop_runs_at_exit)


def island_stats(lattice, boundary=_checks.NOT_GIVEN, lattice_type="hexagonal"):
    """Island statistics of a lattice, as ``dravik inspect --json`` gives them.

    Parameters
    ----------
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384: the
        stepped kinetics' 150 x 150, or a continuous run's lattice of any size.
    boundary : {"absorbing", "periodic"}
        ``"periodic"`` joins groups across the edges and measures a group's
        radius of gyration on it unwrapped, as ``dravik inspect --boundary
        periodic``. A lattice does not carry its edges, and on any but the
        window's 150 x 150 (absorbing when not given) they change the
        count, so for every other size it must be given: the run's own
        (:attr:`Simulation.boundary`, or a study point's ``boundary``).
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        The lattice the array is read as: its neighbours join islands and its
        positions (even rows half a site to the right, or none shifted) place
        them, as ``dravik inspect --lattice``. Give the run's own
        (``sim.parameters.get("lattice_type", "hexagonal")``).

    Returns
    -------
    dict
        ``atoms``, ``coverage`` (atoms / (N x N)), ``monomers``, ``islands``,
        ``mean_island_size``, ``largest_island``, ``mean_gyration_radius`` and
        ``sizes`` (size as text -> number of groups of that size, monomers
        under "1"): the JSON line's fields and values without ``file``,
        ``size`` and ``boundary``.

    Raises
    ------
    ValueError
        `lattice` is not square of a valid N, or holds a value other than 0
        and 1; `boundary` is neither name, or is not given for a lattice
        other than 150 x 150.
    TypeError
        `lattice` does not hold integers or bools; `boundary` is no string.
    """
    shape = _checks.lattice_type(lattice_type)
    sites = _checks.square_sites(lattice, lattice=shape)
    return _dravik.island_stats(sites, _checks.lattice_periodic(sites, boundary), shape)


def read_snapshot(path, lattice_type="hexagonal"):
    """Reads a snapshot file with the strict reader of ``dravik inspect``.

    The lattice's side N follows from the file's length, which must be N x N
    bytes for an even N in 8 ... 16384 (22,500 for the stepped kinetics' 150),
    or any N with ``lattice_type="square"``, as ``dravik inspect --lattice
    square`` reads it.

    Returns
    -------
    numpy.ndarray
        N x N ``uint8``, row y, column x.

    Raises
    ------
    FileNotFoundError, OSError
        The file is missing or cannot be read.
    ValueError
        Its length is no such square (the message names the file and its
        length), or it holds a byte other than 0 and 1; or `path` holds a
        NUL byte.
    """
    return _dravik.read_snapshot(_checks.path(path), _checks.lattice_type(lattice_type))


def write_snapshot(path, lattice, lattice_type="hexagonal"):
    """Writes a snapshot file atomically: a reader finds the old file or the whole new one.

    Parameters
    ----------
    path : str or os.PathLike
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384; the
        file holds its N x N bytes, which :func:`read_snapshot` and ``dravik
        inspect`` read back as N x N.
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        A square lattice's N may be odd too.

    Raises
    ------
    ValueError
        `path` holds a NUL byte, or `lattice` is not square of a valid N or
        holds a value other than 0 and 1.
    OSError
        The file cannot be written; an earlier file is then unchanged.
    """
    encoded = _checks.path(path)
    shape = _checks.lattice_type(lattice_type)
    _dravik.write_snapshot(encoded, _checks.square_sites(lattice, lattice=shape), shape)


def write_xyz(path, lattice, boundary=_checks.NOT_GIVEN, lattice_type="hexagonal"):
    """Writes a lattice's atoms as an XYZ file for OVITO, ParaView and other viewers.

    The plain layout, as ``dravik inspect --xyz`` writes it: the atom count,
    a comment line naming the lattice, its size and its edges, then one atom a
    line, ``X x y z``, in real positions in site spacings (even rows half a
    site to the right, rows sqrt(3)/2 apart) with z the atom's level, 1 for
    the first layer. Written atomically.

    Parameters
    ----------
    path : str or os.PathLike
    lattice : array_like
        N x N of 0 and 1, row y, column x, for an even N in 8 ... 16384.
    boundary : {"absorbing", "periodic"}
        The lattice's edges, named in the comment line; needed for every size
        but the window's 150 x 150 (absorbing when not given), as for
        :func:`island_stats`.
    lattice_type : {"hexagonal", "square"}, default "hexagonal"
        The lattice the array is read as: its neighbours join islands and its
        positions (even rows half a site to the right, or none shifted) place
        them, as ``dravik inspect --lattice``. Give the run's own
        (``sim.parameters.get("lattice_type", "hexagonal")``).

    Raises
    ------
    ValueError
        `path` holds a NUL byte; `lattice` is not square of a valid N or holds
        a value other than 0 and 1; `boundary` is neither name, or is not
        given for a lattice other than 150 x 150.
    OSError
        The file cannot be written; an earlier file is then unchanged.
    """
    encoded = _checks.path(path)
    shape = _checks.lattice_type(lattice_type)
    sites = _checks.square_sites(lattice, lattice=shape)
    _dravik.write_xyz(encoded, sites, _checks.lattice_periodic(sites, boundary), shape)


def read_study(directory, *, allow_incomplete=False):
    """A study's ``summary.csv`` as a pandas DataFrame.

    One row per point and recorded tick: the point's ``temperature``,
    ``deposit_chance``, ``hop_energy_0`` ... ``hop_energy_8``, the ``tick``,
    the number of ``runs``, and ``X_mean``, ``X_sem`` (standard error) of each
    island statistic X over the point's seeds; then the point's ``kinetics``,
    ``size``, ``boundary``, ``flux``, ``attempt_frequency`` and the simulated
    time's ``time_mean``, ``time_sem``. A value the point's kinetics does not
    have is NaN: the stepped kinetics' flux and attempt frequency (its size is
    150, its boundary absorbing, its time 0), the continuous one's deposit
    chance. Runs that stop at a coverage or a time count with their last row
    once they have ended, so a point's last row of ticks is the mean over its
    runs' ends.

    A sweep may add ``lost_mean``, ``lost_sem``, ``deposits_mean``,
    ``deposits_sem``, ``steps_mean``, ``steps_sem`` and ``hop_share_K_mean``,
    ``hop_share_K_sem`` for K = 0 ... 8 (class K's share of all hops so far;
    NaN where some run had no hop yet), when the study has coverage marks a
    column ``coverage_mark``, and for the continuous kinetics
    ``absorbed_mean`` and ``absorbed_sem``, the atoms the absorbing ring took
    (0 with periodic edges; NaN where a run's series was written before they
    were counted), then with marks last ``monomer_density_mean`` and
    ``monomer_density_sem``: each run's monomer density averaged over the
    time from the mark before (the start, for the first) to the row's mark,
    exactly from its series' ``monomer_integral`` (NaN on the rows of ticks,
    and where a run's series does not have it), as
    :func:`dravik.monomer_density` with ``between_marks=True`` gives it.
    Then a point's rows of ticks
    (``coverage_mark`` NaN) are followed by one row per mark some run
    reached, rising: its ``tick`` is NaN, as each run reached the mark at a
    tick of its own, and ``runs`` counts the runs that reached it. Figures
    against time or coverage take the rows of ticks alone.

    Raises
    ------
    FileNotFoundError
        No ``summary.csv`` in `directory`.
    ValueError
        The file is not a study summary, or a row has neither a tick nor a
        coverage mark; or some run of the study has not finished (see below).

    Notes
    -----
    The sweep writes summary.csv once every run has finished. While some run
    of the study's ``study.json`` has not (its sweep still running, or a grown
    study's new runs not yet made), the summary there is of an earlier
    design or missing: refused unless ``allow_incomplete=True``, which reads it
    as it is, with an :class:`IncompleteStudyWarning`, and marks the table:
    ``table.attrs["incomplete"]`` is ``{"finished": k, "runs": n}``, k and n
    counted in study.json now. :func:`dravik.plot.summary_of_runs` summarises
    the finished runs instead.
    """
    return _study.read_study_summary(directory, "summary.csv", _study.read_summary, allow_incomplete,
                                     stacklevel=2)

