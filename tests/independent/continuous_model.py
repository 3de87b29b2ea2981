"""The continuous growth model written a second time, plainly, in Python: the
window's hop classes, the table of barriers by (f, g) and bond counting, deposits
lost on an occupied site or moved to the nearest empty one, and the flux given
as D/F, on the hexagonal lattice or the square one.

Every event rebuilds the whole hop list from the lattice and walks it exactly as
the model's definition reads, with nothing cached and nothing clever: a check on
the engines that shares none of their code. Python floats are IEEE doubles and
CPython's math.exp and math.log call the C library's, so as long as every sum
and product is taken in the model's order the clock comes out bit for bit.
"""

import math

MASK64 = (1 << 64) - 1

# Electronvolt in joules and Boltzmann's constant in joules per kelvin: the
# values the window's rate table has always used, kept here digit for digit.
ELEMENTARY_CHARGE = 1.60217733e-19
BOLTZMANN_CONSTANT = 1.380658e-23

DEFAULT_HOP_ENERGIES = (0.04, 0.01, 0.13, 0.18, 0.05, 0.33, 0.59, 0.31, 0.42)
HOP_CLASSES = 9
STEPS_PER_TICK = 60

# The table and bond models: a class per (f, g), f and g each 0 ... 5.
COORDINATIONS = 6
PAIR_CLASSES = COORDINATIONS * COORDINATIONS
DEFAULT_DIFFUSION_BARRIER = 0.04
DEFAULT_BOND_ENERGY = 0.2
HOP_MODELS = ("window", "table", "bond")
LANDINGS = ("lost", "nearest")
LATTICE_TYPES = ("hexagonal", "square")


class MersenneTwister64:
    """std::mt19937_64, from the standard's parameters and its one-value seeding."""

    N, M, R = 312, 156, 31
    A = 0xB5026F5AA96619E9
    U, D = 29, 0x5555555555555555
    S, B = 17, 0x71D67FFFEDA60000
    T, C = 37, 0xFFF7EEE000000000
    L = 43
    F = 6364136223846793005
    LOWER = (1 << R) - 1
    UPPER = MASK64 & ~LOWER

    def __init__(self, seed=5489):
        state = [seed & MASK64]
        for i in range(1, self.N):
            previous = state[-1]
            state.append((self.F * (previous ^ (previous >> 62)) + i) & MASK64)
        self.state = state
        self.index = self.N

    def _twist(self):
        state, n, m = self.state, self.N, self.M
        for i in range(n):
            x = (state[i] & self.UPPER) | (state[(i + 1) % n] & self.LOWER)
            shifted = x >> 1
            if x & 1:
                shifted ^= self.A
            state[i] = state[(i + m) % n] ^ shifted
        self.index = 0

    def next(self):
        if self.index >= self.N:
            self._twist()
        y = self.state[self.index]
        self.index += 1
        y ^= (y >> self.U) & self.D
        y ^= (y << self.S) & self.B & MASK64
        y ^= (y << self.T) & self.C & MASK64
        y ^= y >> self.L
        return y

    def u53(self):
        """A double in [0, 1): the top 53 bits over 2^53, exact in both steps."""
        return float(self.next() >> 11) * 2.0**-53

    def below(self, m):
        """0 ... m - 1: the high half of the 128-bit product, no rejection."""
        return (self.next() * m) >> 64


# Neighbours by row parity (index 0 even rows, 1 odd rows). Counting may visit
# them in any order; the hop list must visit them in the second table's order,
# since selection walks the list.
COUNT_OFFSETS = (
    ((0, -1), (1, -1), (1, 0), (-1, 0), (1, 1), (0, 1)),
    ((0, -1), (-1, -1), (1, 0), (-1, 0), (-1, 1), (0, 1)),
)
HOP_OFFSETS = (
    ((0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 0)),
    ((0, -1), (-1, -1), (1, 0), (-1, 1), (0, 1), (-1, 0)),
)

# The square lattice: the neighbours of (x, y) are (x, y - 1), (x + 1, y),
# (x, y + 1) and (x - 1, y), in that order, which is also the order of a
# site's hops. Every row alike; the table is given twice so that it is read
# by row parity as the hexagonal one is.
SQUARE_NEIGHBOURS = ((0, -1), (1, 0), (0, 1), (-1, 0))
SQUARE_OFFSETS = (SQUARE_NEIGHBOURS, SQUARE_NEIGHBOURS)


def coordinations_of(lattice_type):
    """How many values f and g take: 0 ... neighbours - 1."""
    return 4 if lattice_type == "square" else COORDINATIONS


def classify(f, g):
    """The window's hop class of an atom with f occupied neighbours before and
    g after, or None. The rules overwrite one another in this order, so (3, 1)
    is class 8."""
    result = None
    if f == 0 and g == 0:
        result = 0
    if f == 0 and g >= 1:
        result = 1
    if f == 1 and g == 1:
        result = 3
    if f == 1 and g >= 2:
        result = 4
    if f == 2 and g == 1:
        result = 5
    if f == 3 and g == 1:
        result = 6
    if f == 2 and g == 2:
        result = 7
    if f == 3 and g >= 1:
        result = 8
    return result


def hop_rates(temperature=60.0, energies=DEFAULT_HOP_ENERGIES, attempt_frequency=1e13):
    """One rate per class; None, a class with no energy, has no rate."""
    return [None if energy is None else
            math.exp(-(energy * ELEMENTARY_CHARGE) / (BOLTZMANN_CONSTANT * temperature)) * attempt_frequency
            for energy in energies]


def pair_class(f, g):
    return COORDINATIONS * f + g


def pair_name(hop_class):
    f, g = divmod(hop_class, COORDINATIONS)
    return f"hops_f{f}_g{g}"


def _coordinations(part, text, sides=COORDINATIONS):
    """The coordinations one side of `--barrier F:G=EV` names."""
    if part == "*":
        return range(sides)
    if not part.isdigit() or int(part) >= sides:
        raise ValueError(f"--barrier {text!r}: F and G are 0 ... {sides - 1} or *")
    return [int(part)]


def barrier_table(options, sides=COORDINATIONS):
    """The energies of the 36 classes from `--barrier F:G=EV` texts, in the
    order given: F or G `*` stands for 0 ... sides - 1 (5, or 3 on the square
    lattice), a later text overrides an earlier one, and a pair never given
    stays None (its hops are forbidden)."""
    energies = [None] * PAIR_CLASSES
    for text in options:
        pair, equals, value = text.partition("=")
        first, colon, second = pair.partition(":")
        if not equals or not colon:
            raise ValueError(f"--barrier {text!r}: F:G=EV")
        energy = float(value)
        if not math.isfinite(energy) or energy < 0.0:
            raise ValueError(f"--barrier {text!r}: EV finite and >= 0")
        for f in _coordinations(first, text, sides):
            for g in _coordinations(second, text, sides):
                energies[pair_class(f, g)] = energy
    return energies


def bond_energies(diffusion_barrier=DEFAULT_DIFFUSION_BARRIER, bond_energy=DEFAULT_BOND_ENERGY):
    """E(f, g) = Ed + f * Eb: the product rounded first, then the sum."""
    energies = []
    for f in range(COORDINATIONS):
        for _g in range(COORDINATIONS):
            broken = f * bond_energy
            energies.append(diffusion_barrier + broken)
    return energies


class ContinuousModel:
    """One run of the continuous kinetics on an N x N lattice."""

    def __init__(self, size, seed, boundary="periodic", temperature=60.0, energies=None, flux=1.0,
                 attempt_frequency=1e13, lattice=None, hop_model="window", barriers=None,
                 diffusion_barrier=None, bond_energy=None, landing="lost", diffusion_to_flux=None,
                 lattice_type="hexagonal"):
        """`energies` {class: eV} overrides the window's table; `barriers` are
        the texts of `--barrier F:G=EV` for the table model, in order. With
        `diffusion_to_flux` R the flux is D / R, D the rate of class 0.
        `lattice_type` is the lattice's shape; the square lattice takes any
        size from 8, odd or even."""
        if lattice_type not in LATTICE_TYPES:
            raise ValueError(f"lattice type {lattice_type!r}: hexagonal or square")
        if not 8 <= size <= 4096 or (lattice_type == "hexagonal" and size % 2):
            raise ValueError(f"size {size}: must be 8 ... 4096, even on the hexagonal lattice")
        if boundary not in ("periodic", "absorbing"):
            raise ValueError(f"boundary {boundary!r}: periodic or absorbing")
        if hop_model not in HOP_MODELS:
            raise ValueError(f"hop model {hop_model!r}: window, table or bond")
        if landing not in LANDINGS:
            raise ValueError(f"landing {landing!r}: lost or nearest")
        if energies and hop_model != "window":
            raise ValueError(f"hop energies are the window's, not the {hop_model} model's")
        if barriers is not None and hop_model != "table":
            raise ValueError(f"barriers are the table's, not the {hop_model} model's")
        if (diffusion_barrier is not None or bond_energy is not None) and hop_model != "bond":
            raise ValueError(f"a diffusion barrier or bond energy is the bond model's, not the {hop_model} model's")
        if hop_model == "window":
            hop_energies = list(DEFAULT_HOP_ENERGIES)
            for hop_class, energy in (energies or {}).items():
                hop_energies[hop_class] = energy
        elif hop_model == "table":
            if not barriers:
                raise ValueError("the table model needs at least one barrier")
            hop_energies = barrier_table(barriers, coordinations_of(lattice_type))
        else:
            hop_energies = bond_energies(
                DEFAULT_DIFFUSION_BARRIER if diffusion_barrier is None else diffusion_barrier,
                DEFAULT_BOND_ENERGY if bond_energy is None else bond_energy)
        self.size = size
        self.lattice_type = lattice_type
        self.periodic = boundary == "periodic"
        self.hop_model = hop_model
        self.landing = landing
        self.classes = len(hop_energies)
        self.rates = hop_rates(temperature, hop_energies, attempt_frequency)
        if diffusion_to_flux is not None:
            # The lone atom's rate per direction is class 0 in every model,
            # (f, g) = (0, 0) in the table's numbering too.
            if self.rates[0] is None:
                raise ValueError("diffusion to flux: the pair 0:0 has no barrier")
            flux = self.rates[0] / diffusion_to_flux
        self.flux = flux
        self.random = MersenneTwister64(seed)
        if lattice is None:
            self.lattice = bytearray(size * size)
        else:
            self.lattice = bytearray(lattice)
            if len(self.lattice) != size * size or any(value > 1 for value in self.lattice):
                raise ValueError(f"a starting surface is {size * size} bytes of 0 and 1")
        self.time = 0.0
        self.steps = 0
        self.hops = [0] * self.classes
        self.deposits = 0
        self.lost = 0
        self.absorbed = 0  # atoms the ring's emptying took away
        self.halted = False
        n = size
        counting, visiting = (SQUARE_OFFSETS, SQUARE_OFFSETS) if lattice_type == "square" else (COUNT_OFFSETS,
                                                                                              HOP_OFFSETS)
        self.counted = [self._neighbours(index % n, index // n, counting) for index in range(n * n)]
        self.visited = [self._neighbours(index % n, index // n, visiting) for index in range(n * n)]
        inner = range(n) if self.periodic else range(1, n - 1)
        self.origins = [y * n + x for x in inner for y in inner]

    # --- the lattice -----------------------------------------------------

    def _neighbours(self, x, y, offsets):
        """Byte indices of the neighbours of (x, y) in the order of `offsets`;
        None for one beyond the edge of an absorbing lattice."""
        n = self.size
        result = []
        for dx, dy in offsets[y % 2]:
            x1, y1 = x + dx, y + dy
            if self.periodic:
                result.append((y1 % n) * n + (x1 % n))
            elif 0 <= x1 < n and 0 <= y1 < n:
                result.append(y1 * n + x1)
            else:
                result.append(None)
        return result

    def count_neighbours(self, index):
        return sum(1 for other in self.counted[index] if other is not None and self.lattice[other] >= 1)

    def nearest_empty(self, start):
        """The empty sites of the first layer of the breadth-first walk from
        `start` that holds one, by byte index; empty when the lattice is full.
        Layer 0 is `start` itself; occupied sites pass the walk on as empty
        ones do, and beyond the edge of an absorbing lattice there is nothing."""
        seen = {start}
        layer = [start]
        while layer:
            following = []
            for site in layer:
                for other in self.counted[site]:
                    if other is not None and other not in seen:
                        seen.add(other)
                        following.append(other)
            empty = sorted(site for site in following if self.lattice[site] == 0)
            if empty:
                return empty
            layer = following
        return []

    def atoms(self):
        return sum(self.lattice)

    def coverage(self):
        return self.atoms() / (self.size * self.size)

    # --- one event -------------------------------------------------------

    def hop_list(self):
        """Every possible hop as (origin, destination) byte indices per class,
        each class in list order: x the outer loop, y the inner."""
        lattice = self.lattice
        window = self.hop_model == "window"
        by_class = [[] for _ in range(self.classes)]
        for origin in self.origins:
            if lattice[origin] == 0:
                continue
            for destination in self.visited[origin]:
                if lattice[destination] != 0:
                    continue
                f = self.count_neighbours(origin)
                h = self.count_neighbours(destination)
                # Only the window filters hops by the change in neighbours.
                if window and abs(f - h) >= 4:
                    continue
                lattice[origin], lattice[destination] = 0, 1
                g = self.count_neighbours(destination)
                lattice[origin], lattice[destination] = 1, 0
                hop_class = classify(f, g) if window else pair_class(f, g)
                # A class with no energy lists no hop.
                if hop_class is not None and self.rates[hop_class] is not None:
                    by_class[hop_class].append((origin, destination))
        return by_class

    def event(self):
        """Carries out one event; False, changing nothing, when none can happen."""
        hops = self.hop_list()
        counts = [len(listed) for listed in hops]
        sites = self.size * self.size
        total = 0.0
        for hop_class in range(self.classes):
            if self.rates[hop_class] is not None:
                total += counts[hop_class] * self.rates[hop_class]
        total += self.flux * sites
        if total == 0.0:
            self.halted = True
            return False

        threshold = self.random.u53() * total
        chosen = None
        running = 0.0
        for hop_class in range(self.classes):
            if counts[hop_class] == 0:
                continue
            running += counts[hop_class] * self.rates[hop_class]
            if running > threshold:
                chosen = hop_class
                break
        if chosen is None and not self.flux > 0.0:
            chosen = max(c for c in range(self.classes) if counts[c] > 0)

        if chosen is None:
            index = self.random.below(sites)
            self.deposits += 1
            if self.lattice[index] == 0:
                self.lattice[index] = 1
            elif self.landing == "nearest" and (empty := self.nearest_empty(index)):
                # The fourth draw of the event, before the clock's.
                self.lattice[empty[self.random.below(len(empty))]] = 1
            else:
                self.lost += 1
        else:
            origin, destination = hops[chosen][self.random.below(counts[chosen])]
            self.lattice[origin] = 0
            self.lattice[destination] = 1
            self.hops[chosen] += 1

        if not self.periodic:
            self.empty_ring()
        self.time += -math.log(1.0 - self.random.u53()) / total
        self.steps += 1
        return True

    def empty_ring(self):
        n = self.size
        for t in range(n):
            for x, y in ((0, t), (n - 1, t), (t, 0), (t, n - 1)):
                self.absorbed += self.lattice[y * n + x]
                self.lattice[y * n + x] = 0

    # --- a run -----------------------------------------------------------

    def hop_classes(self):
        """The classes the series names: the window's all, and of the pairs
        (f, g) those the lattice can have, f and g below its neighbours."""
        if self.hop_model == "window":
            return list(range(self.classes))
        sides = coordinations_of(self.lattice_type)
        return [c for c in range(self.classes) if max(divmod(c, COORDINATIONS)) < sides]

    def hop_names(self):
        """The series' names of the hop counts, class by class."""
        if self.hop_model == "window":
            return [f"hops_class{c}" for c in self.hop_classes()]
        return [pair_name(c) for c in self.hop_classes()]

    def record(self):
        return {"steps": self.steps, "time": self.time, "lost": self.lost, "absorbed": self.absorbed,
                "deposits": self.deposits, "atoms": self.atoms(),
                **dict(zip(self.hop_names(), (self.hops[c] for c in self.hop_classes())))}

    def run(self, ticks=None, until_coverage=None, until_time=None):
        """Runs until the ticks are done, the coverage or time is reached, or
        nothing can happen; returns the record at the end of every tick begun,
        the last one where the run stopped."""
        records = []
        # A starting surface already at the coverage runs no event.
        if until_coverage is not None and self.coverage() >= until_coverage:
            return [self.record()]
        limit = None if ticks is None else ticks * STEPS_PER_TICK
        while limit is None or self.steps < limit:
            if not self.event():
                break
            if until_time is not None and self.time >= until_time:
                break
            if until_coverage is not None and self.coverage() >= until_coverage:
                break
            if self.steps % STEPS_PER_TICK == 0:
                records.append(self.record())
        if not records or records[-1]["steps"] != self.steps:
            records.append(self.record())
        return records
