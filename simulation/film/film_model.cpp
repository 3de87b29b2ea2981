/*
 * Defines what a film run computes: which models are valid, what each hop class costs and how fast
 * it runs, and which hops a surface offers. ListHops sets the order of hops, and a drawn index has
 * meaning only in that order. The reference engine lists all hops afresh for every event, counts
 * them per class, draws one event, applies it to the surface and advances the clock. It keeps no
 * state derived from the heights between events, so the heights may be changed freely between its
 * steps.
 */
#include "simulation/film/film_model.h"

#include <cfloat>
#include <cmath>

#include "simulation/continuous.h"
#include "simulation/exact_number.h"
#include "simulation/hop_model.h"
#include "simulation/kinetics.h"
#include "simulation/lattices/lattices.h"

namespace dravik {

namespace {

// The cast comes before the product, which is therefore formed in 64 bits.
std::int64_t SiteCount(int size) { return static_cast<std::int64_t>(size) * size; }

// Returns "" for a good value, zero included. NaN and infinities fail the finite test.
std::string EnergyFault(const std::string& what, double eV) {
  if (std::isfinite(eV) && eV >= 0) return "";
  return what + " " + FormatExact(eV) + " must be a finite number of eV >= 0";
}

// The column (x + dx, y + dy), wrapped on a periodic lattice; -1 past the
// edge of an absorbing one.
int NeighbourColumn(int size, bool periodic, int x, int y, int dx, int dy) {
  int nx = x + dx, ny = y + dy;
  if (nx < 0 || ny < 0 || nx >= size || ny >= size) {
    if (!periodic) return -1;
    // Adding size first keeps the remainder from going negative: at size 8, -1 becomes 7 and 8
    // becomes 0. A coordinate already in range is unchanged.
    nx = (nx + size) % size;
    ny = (ny + size) % size;
  }
  return ny * size + nx;
}

// The neighbours of column (x, y) at least as high as it.
template <typename Shape>
int Bonds(const std::vector<std::uint8_t>& heights, int size, bool periodic, int x, int y) {
  const int own = heights[static_cast<std::size_t>(y) * size + x];
  int bonds = 0;
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    const int n = NeighbourColumn(size, periodic, x, y, o.dx, o.dy);
    if (n >= 0 && heights[static_cast<std::size_t>(n)] >= own) ++bonds;
  }
  return bonds;
}

// The order of the loops, and of Shape::Hops within an origin, decides which hop a drawn index
// picks. Any change here changes every run made from a given seed.
template <typename Shape>
void ListHops(const FilmSurface& surface, std::vector<FilmHop>& hops) {
  hops.clear();
  const int size = surface.size;
  const bool periodic = surface.boundary == Boundary::PERIODIC;
  const std::vector<std::uint8_t>& heights = surface.heights;
  // Atoms on an absorbing ring are never origins, though hops may end there. Size 8 lists x and y
  // from 1 to 6.
  const int first = periodic ? 0 : 1, last = periodic ? size - 1 : size - 2;
  for (int x = first; x <= last; ++x) {
    for (int y = first; y <= last; ++y) {
      const int origin = y * size + x;
      const int h = heights[static_cast<std::size_t>(origin)];
      if (h == 0) continue;
      // Counted once per origin, because f belongs to the column and all its hops share it.
      const int f = Bonds<Shape>(heights, size, periodic, x, y);
      for (const HopOffset& o : Shape::Hops(y)) {
        // Listed columns are inside the ring when absorbing: every neighbour exists.
        const int destination = NeighbourColumn(size, periodic, x, y, o.dx, o.dy);
        // With h = 3, a destination of height 2 receives the atom at level 3, the same terrace.
        // Heights 3 and 1 would put it at levels 4 and 2, a step up or down. For f = 2 the classes
        // are 4 and 5.
        const bool interlayer = heights[static_cast<std::size_t>(destination)] + 1 != h;
        hops.push_back({origin, destination, FilmClass(f, interlayer)});
      }
    }
  }
}

// The model is validated first, so the site count compared with the heights is that of a permitted
// size.
void CheckBinding(const FilmSurface& surface, const FilmModel& model) {
  if (std::string error = ValidateFilmModel(model); !error.empty()) throw std::invalid_argument(error);
  if (surface.size != model.size || surface.boundary != model.boundary ||
      surface.heights.size() != static_cast<std::size_t>(SiteCount(model.size))) {
    throw std::invalid_argument("the film is not one of the model's lattice size and boundary");
  }
}

}  // namespace

FilmColumnFull::FilmColumnFull(int x_, int y_)
    : std::runtime_error("column (" + std::to_string(x_) + ", " + std::to_string(y_) + ") already holds " +
                         std::to_string(FILM_MAX_HEIGHT) + " atoms, as many as a column can"),
      x(x_),
      y(y_) {}

// A plain copy without checks; the result is validated when a surface or an engine is made from
// it.
FilmModel FilmModelOf(const ContinuousModel& model) {
  FilmModel film;
  film.diffusionBarrier = model.diffusionBarrier;
  film.bondEnergy = model.bondEnergy;
  film.stepBarrier = model.stepBarrier;
  film.temperature = model.temperature;
  film.attemptFrequency = model.attemptFrequency;
  film.flux = model.flux;
  film.diffusionToFlux = model.diffusionToFlux;
  film.size = model.size;
  film.boundary = model.boundary;
  return film;
}

// The order matters: the size is settled before sites are counted, and temperature, energies and
// attempt frequency before the ratio branch, whose FilmFlux computes a rate from them. The first
// fault found is the one returned.
std::string ValidateFilmModel(const FilmModel& model) {
  if (model.size < MIN_FILM_SIZE || model.size > MAX_FILM_SIZE || model.size % 2 != 0) {
    return "lattice size " + std::to_string(model.size) + " must be even and " +
           std::to_string(MIN_FILM_SIZE) + " ... " + std::to_string(MAX_FILM_SIZE);
  }
  if (std::string fault = BoundaryFault(model.boundary); !fault.empty()) return fault;
  if (std::string fault = TemperatureFault(model.temperature); !fault.empty()) return fault;
  if (std::string error = EnergyFault("diffusion barrier", model.diffusionBarrier); !error.empty())
    return error;
  if (std::string error = EnergyFault("bond energy", model.bondEnergy); !error.empty()) return error;
  if (std::string error = EnergyFault("step barrier", model.stepBarrier); !error.empty()) return error;
  const double sites = static_cast<double>(SiteCount(model.size));
  // No column has more hops than eight, more than any shape's neighbours.
  if (std::string fault = AttemptFrequencyFault(model.attemptFrequency, model.size, 8.0); !fault.empty())
    return fault;
  // With a ratio given, `flux` is not read, so its value is not checked either.
  if (model.diffusionToFlux) {
    const double ratio = *model.diffusionToFlux;
    if (!std::isfinite(ratio) || !(ratio > 0)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " must be a finite number above 0";
    }
    // Written as a negated <=, so that a NaN product is refused along with an infinite one. A tiny
    // ratio makes D / R huge before it is multiplied by the sites.
    if (!(FilmFlux(model) * sites <= DBL_MAX / 4)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " is so small that the deposition rate of " +
             std::to_string(model.size) + " x " + std::to_string(model.size) + " sites overflows";
    }
    return "";
  }
  return FluxFault(model.flux, model.size);
}

// Undoes FilmClass: class 5 has f = 2 and is interlayer, so its energy is Ed + 2 * Eb + Es.
// Regrouping the sums could change the last bits of a rate and with them the event a draw selects.
double FilmClassEnergy(const FilmModel& model, int hopClass) {
  const int bonds = hopClass / 2;
  const double energy = model.diffusionBarrier + static_cast<double>(bonds) * model.bondEnergy;
  return hopClass % 2 == 1 ? energy + model.stepBarrier : energy;
}

// `rates` must have room for `count` values. Each is the rate of a single hop, not yet multiplied
// by the number of hops in its class.
void FilmRates(const FilmModel& model, int count, double* rates) {
  for (int c = 0; c < count; ++c)
    rates[c] = ArrheniusRate(FilmClassEnergy(model, c), model.temperature, model.attemptFrequency);
}

double FilmDiffusionRate(const FilmModel& model) {
  return ArrheniusRate(FilmClassEnergy(model, 0), model.temperature, model.attemptFrequency);
}

double FilmFlux(const FilmModel& model) {
  return model.diffusionToFlux ? FilmDiffusionRate(model) / *model.diffusionToFlux : model.flux;
}

// Covers every column, those of an absorbing ring included: 1 monolayer per second at size 150
// gives 22500 deposits per second.
double FilmDepositionRate(const FilmModel& model) {
  return FilmFlux(model) * static_cast<double>(SiteCount(model.size));
}

FilmSurface::FilmSurface(const FilmModel& model, std::uint64_t seed)
    : size(model.size), boundary(model.boundary), generator(seed) {
  // Validation precedes the allocation, so a size out of range never reaches it. The film then
  // starts bare.
  if (std::string error = ValidateFilmModel(model); !error.empty()) throw std::invalid_argument(error);
  heights.assign(static_cast<std::size_t>(SiteCount(size)), 0);
}

// The length is checked before anything is written. Clock, counters and generator keep their
// values, and any byte will do as a height. Atoms placed on an absorbing ring go with the first
// event.
std::string SetFilmStartingSurface(FilmSurface& surface, std::span<const std::uint8_t> bytes) {
  const std::int64_t sites = SiteCount(surface.size);
  if (static_cast<std::int64_t>(bytes.size()) != sites) {
    return "starting surface has " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(sites) + " of a " + std::to_string(surface.size) + " x " +
           std::to_string(surface.size) + " lattice";
  }
  surface.heights.assign(bytes.begin(), bytes.end());
  return "";
}

template <typename Shape>
std::vector<FilmHop> ListFilmHops(const FilmSurface& surface) {
  std::vector<FilmHop> hops;
  ListHops<Shape>(surface, hops);
  return hops;
}

template <typename Shape>
FilmReferenceEngine<Shape>::FilmReferenceEngine(FilmSurface& surface, const FilmModel& model)
    : m_surface(&surface), m_model(model) {
  CheckBinding(surface, model);
  FilmRates(model, CLASS_COUNT, m_rates);
  m_depositionRate = FilmDepositionRate(model);
}

template <typename Shape>
FilmEvent FilmReferenceEngine<Shape>::Step() {
  FilmSurface& s = *m_surface;
  const int size = s.size;
  // Reuses m_hops, whose clearing keeps its capacity.
  ListHops<Shape>(s, m_hops);
  std::int64_t counts[CLASS_COUNT] = {};
  for (const FilmHop& hop : m_hops) ++counts[hop.hopClass];

  const double total = TotalEventRate(counts, m_rates, CLASS_COUNT, m_depositionRate);
  FilmEvent result;
  // Happens when no hop has a rate above 0 and nothing is deposited. Returning before the first
  // draw leaves the generator untouched.
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(counts, m_rates, CLASS_COUNT, m_depositionRate, threshold);
  int origin = -1, destination = -1;
  if (choice == DEPOSITION_CHOICE) {
    destination = static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(size))));
  } else {
    std::uint64_t k = DrawBelow(s.generator, static_cast<std::uint64_t>(counts[choice]));
    for (const FilmHop& hop : m_hops) {
      // k falls only on hops of the chosen class, since the first test short-circuits. With k = 2,
      // two such hops are passed and the third is taken.
      if (hop.hopClass != choice || k-- != 0) continue;
      origin = hop.origin;
      destination = hop.destination;
      break;
    }
  }
  std::uint8_t& top = s.heights[static_cast<std::size_t>(destination)];
  // Comes before either height changes, so a hop onto a full column does not lose its atom.
  if (top >= FILM_MAX_HEIGHT) throw FilmColumnFull(destination % size, destination / size);
  ++top;
  result.destination = destination;
  if (origin < 0) {
    result.deposited = true;
    ++s.deposits;
  } else {
    --s.heights[static_cast<std::size_t>(origin)];
    result.hopClass = choice;
  }
  // The sweep follows every event, so it removes the atom that has just arrived as well as any the
  // starting surface had there.
  if (s.boundary == Boundary::ABSORBING) {
    Geometry(size, Boundary::ABSORBING).ForEachRingSite([&s, size](int x, int y) {
      std::uint8_t& column = s.heights[static_cast<std::size_t>(y) * size + x];
      s.absorbed += column;  // the corners come twice, emptied the first time
      column = 0;
    });
  }
  // Uses the total from before the event, the rate at which the surface was waiting for it.
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  return result;
}

// The shapes films run on: each is one more pair of lines.
template std::vector<FilmHop> ListFilmHops<OffsetRows>(const FilmSurface&);
// The member definitions are in this .cpp, so other translation units can link only the shapes
// instantiated here.
template class FilmReferenceEngine<OffsetRows>;
template std::vector<FilmHop> ListFilmHops<SquareLattice>(const FilmSurface&);
template class FilmReferenceEngine<SquareLattice>;

}  // namespace dravik
