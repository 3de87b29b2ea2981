"""The thin-film model written a second time, plainly, in Python, from its
definition: heights on a hexagonal lattice of offset rows (or a square
one), the top atom of a
listed column hopping to any neighbouring column over Ed + f Eb (+ Es up or
down a step), deposits onto a drawn column, the absorbing ring emptied after
every event and the 255-atom limit of a column.

Every event rebuilds the whole hop list and walks it as the definition reads,
with the generator and the two draws of continuous_model.py beside this file,
so the clock comes out bit for bit when every sum and product is taken in the
model's order."""

import math

from continuous_model import (BOLTZMANN_CONSTANT, ELEMENTARY_CHARGE, HOP_OFFSETS, SQUARE_OFFSETS,
                              MersenneTwister64)

# Bonds are counted over the six neighbours in any order; hops are listed in
# HOP_OFFSETS' order, which the selection walks. On the square lattice both
# are its four neighbours in SQUARE_OFFSETS' order.
NEIGHBOURS = 6
CLASSES = 2 * (NEIGHBOURS + 1)
OFFSETS = {"hexagonal": HOP_OFFSETS, "square": SQUARE_OFFSETS}
MAX_HEIGHT = 255


class ColumnFull(Exception):
    """An event's destination column already held 255 atoms."""

    def __init__(self, x, y):
        super().__init__(f"column ({x}, {y}) already holds {MAX_HEIGHT} atoms, as many as a column can")
        self.x, self.y = x, y


def energy(hop_class, diffusion_barrier, bond_energy, step_barrier):
    """E = Ed + f Eb, the product first, then + Es for an interlayer hop."""
    bonds, interlayer = divmod(hop_class, 2)
    e = diffusion_barrier + bonds * bond_energy
    if interlayer:
        e = e + step_barrier
    return e


def rate(e, temperature, attempt_frequency):
    return math.exp(-(e * ELEMENTARY_CHARGE) / (BOLTZMANN_CONSTANT * temperature)) * attempt_frequency


class FilmModel:
    def __init__(self, size, seed, boundary="periodic", diffusion_barrier=0.04, bond_energy=0.2,
                 step_barrier=0.0, temperature=60.0, attempt_frequency=1e13, flux=1.0,
                 diffusion_to_flux=None, heights=None, lattice_type="hexagonal"):
        if size % 2 or not 8 <= size <= 4096:
            raise ValueError(f"size {size}: even, 8 ... 4096")
        if boundary not in ("periodic", "absorbing"):
            raise ValueError(f"boundary {boundary!r}")
        self.size = size
        self.periodic = boundary == "periodic"
        self.offsets = OFFSETS[lattice_type]
        self.classes = 2 * (len(self.offsets[0]) + 1)
        self.rates = [rate(energy(c, diffusion_barrier, bond_energy, step_barrier), temperature,
                           attempt_frequency) for c in range(self.classes)]
        if diffusion_to_flux is not None:
            flux = self.rates[0] / diffusion_to_flux
        self.deposition = flux * float(size * size)
        self.random = MersenneTwister64(seed)
        self.heights = bytearray(size * size) if heights is None else bytearray(heights)
        if len(self.heights) != size * size:
            raise ValueError(f"a starting surface is {size * size} heights")
        self.time = 0.0
        self.events = 0
        self.deposits = 0
        self.absorbed = 0
        self.hops = [0] * self.classes

    def column(self, x, y):
        """Byte index of (x, y), wrapped when periodic; None off an absorbing lattice."""
        n = self.size
        if self.periodic:
            return (y % n) * n + (x % n)
        if 0 <= x < n and 0 <= y < n:
            return y * n + x
        return None

    def listed(self):
        n = self.size
        inner = range(n) if self.periodic else range(1, n - 1)
        return [(x, y) for x in inner for y in inner]

    def hop_list(self):
        """(class, origin, destination) in list order."""
        heights = self.heights
        hops = []
        for x, y in self.listed():
            origin = self.column(x, y)
            h = heights[origin]
            if h < 1:
                continue
            # Every offset of the hop list is a neighbour too, so bonds may be
            # counted over it.
            bonds = 0
            for dx, dy in self.offsets[y % 2]:
                other = self.column(x + dx, y + dy)
                if other is not None and heights[other] >= h:
                    bonds += 1
            for dx, dy in self.offsets[y % 2]:
                destination = self.column(x + dx, y + dy)
                interlayer = 1 if heights[destination] + 1 != h else 0
                hops.append((2 * bonds + interlayer, origin, destination))
        return hops

    def event(self):
        """One event; False, with nothing drawn or changed, when the total rate is 0."""
        hops = self.hop_list()
        counts = [0] * self.classes
        for hop_class, _, _ in hops:
            counts[hop_class] += 1
        total = 0.0
        for c in range(self.classes):
            total += counts[c] * self.rates[c]
        total += self.deposition
        if total == 0.0:
            return False
        threshold = self.random.u53() * total
        chosen = None
        running = 0.0
        for c in range(self.classes):
            if counts[c] == 0:
                continue
            running += counts[c] * self.rates[c]
            if running > threshold:
                chosen = c
                break
        if chosen is None and not self.deposition > 0.0:
            chosen = max(c for c in range(self.classes) if counts[c] > 0)
        n = self.size
        if chosen is None:
            origin, destination = None, self.random.below(n * n)
        else:
            k = self.random.below(counts[chosen])
            of_class = [(o, d) for c, o, d in hops if c == chosen]
            origin, destination = of_class[k]
        if self.heights[destination] >= MAX_HEIGHT:
            raise ColumnFull(destination % n, destination // n)
        self.heights[destination] += 1
        if origin is None:
            self.deposits += 1
        else:
            self.heights[origin] -= 1
            self.hops[chosen] += 1
        if not self.periodic:
            for t in range(n):
                for x, y in ((0, t), (n - 1, t), (t, 0), (t, n - 1)):
                    self.absorbed += self.heights[y * n + x]
                    self.heights[y * n + x] = 0
        self.time += -math.log(1.0 - self.random.u53()) / total
        self.events += 1
        return True

    def run(self, events):
        """Up to `events` events; whether the run halted."""
        for _ in range(events):
            if not self.event():
                return True
        return False
