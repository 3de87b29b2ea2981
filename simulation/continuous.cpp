/*
 * Simulates atoms that land on a lattice and hop between its sites, one random event per step,
 * with a clock that moves by random waiting times. A ContinuousSurface holds the lattice, the
 * picture, the generator and the counters, and two engines act on it. The reference engine lists
 * the hops anew for each step; the fast engine keeps neighbour counts, hop codes and a tree of
 * sums up to date instead. Both number the hops alike and draw in the same order: the event, its
 * site or hop, a landing tie if there is one, then the time. A lattice changed outside the fast
 * engine's Step needs a Sync before its next one. The validators return the first fault as text,
 * or an empty string.
 */
#include "simulation/continuous.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "simulation/exact_number.h"
#include "simulation/step_checks.h"

namespace dravik {

namespace {

constexpr std::uint8_t RED[3] = {255, 0, 0};
constexpr std::uint8_t WHITE[3] = {255, 255, 255};
constexpr std::uint8_t BLACK[3] = {0, 0, 0};

// The index is a site's, at four bytes a site. The colour is stored in reverse order, so RED
// becomes the bytes 0, 0, 255, which CheckInvariants looks for on the ring. The fourth byte is
// left as it is.
void Paint(std::vector<std::uint8_t>& frame, int index, const std::uint8_t (&rgb)[3]) {
  std::uint8_t* pixel = &frame[static_cast<std::size_t>(index) * 4];
  pixel[0] = rgb[2];
  pixel[1] = rgb[1];
  pixel[2] = rgb[0];
}

// Widened before the product: 50000 squared is 2,500,000,000, more than a 32-bit int holds.
std::int64_t SiteCount(int size) { return static_cast<std::int64_t>(size) * size; }

// Lattice index of the site (x + dx, y + dy), or -1 where an absorbing lattice
// has none.
int NeighbourIndex(int size, bool periodic, int x, int y, int dx, int dy) {
  // On a periodic lattice of size 10, x 0 with dx -1 gives -1, which wraps to 9. On an absorbing
  // lattice the same step has no site, and callers that can stand on the edge must test for the
  // negative answer before they index with it.
  const Geometry geometry(size, periodic ? Boundary::PERIODIC : Boundary::ABSORBING);
  int nx = x + dx, ny = y + dy;
  if (!geometry.Inside(nx, ny)) {
    if (!periodic) return -1;
    nx = geometry.Wrap(nx);
    ny = geometry.Wrap(ny);
  }
  return geometry.Index(nx, ny);
}

template <typename Shape>
int CountOccupiedNeighbours(const std::vector<std::int8_t>& lattice, int size, bool periodic, int x, int y) {
  int count = 0;
  // The offsets are asked for by row, since a shape's neighbours can lie differently from one row
  // to the next.
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    const int n = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
    if (n >= 0 && lattice[n] >= 1) ++count;
  }
  return count;
}

// The list as the window builds it, the tentative move included, on a lattice
// it puts back as it found it.
template <typename Shape>
void ListHops(std::vector<std::int8_t>& lattice, int size, bool periodic, const HopModel& model,
              std::vector<ContinuousHop>& hops) {
  hops.clear();
  // On an absorbing lattice the ring has no origins. Starting one site in also means that a hop's
  // destination exists, which is why the index below is used without a test for -1.
  const int first = periodic ? 0 : 1, last = periodic ? size - 1 : size - 2;
  // Columns outside, rows inside: the hops come out in the order of x * size + y, then of
  // direction. FindHop counts in the same order, so the k-th hop of a class is the same hop in
  // both engines; swapping the loops would break that.
  for (int x = first; x <= last; ++x) {
    for (int y = first; y <= last; ++y) {
      const int origin = y * size + x;
      if (lattice[origin] == 0) continue;
      // The origin's count holds for all its hops: each tentative move is undone.
      const int f = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x, y);
      for (const HopOffset& o : Shape::Hops(y)) {
        const int destination = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
        if (lattice[destination] != 0) continue;
        // Taken back from the index rather than from x + dx, because the destination may have
        // wrapped to the other side.
        const int x1 = destination % size, y1 = destination / size;
        const int h = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x1, y1);
        // The count h was taken with the atom still at its origin, g is taken after the move.
        // Where the origin neighbours the destination, h includes the moving atom and g does not:
        // a hop to a spot with no other atoms around it has h 1 and g 0.
        lattice[origin] = 0;
        lattice[destination] = 1;
        const int g = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x1, y1);
        lattice[origin] = 1;
        lattice[destination] = 0;
        const int hopClass = model.Classify(f, h, g);
        if (hopClass != NO_HOP_CLASS) hops.push_back({origin, destination, hopClass});
      }
    }
  }
}

void ListHops(std::vector<std::int8_t>& lattice, int size, bool periodic, LatticeKind shape,
              const HopModel& model, std::vector<ContinuousHop>& hops) {
  WithLattice(shape, [&](auto s) { ListHops<decltype(s)>(lattice, size, periodic, model, hops); });
}

int CountOccupiedNeighbours(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                            LatticeKind shape, int x, int y) {
  return WithLattice(
      shape, [&](auto s) { return CountOccupiedNeighbours<decltype(s)>(lattice, size, periodic, x, y); });
}

// The largest count of occupied neighbours a site of the lattice has.
int MostNeighbours(LatticeKind shape) {
  return WithLattice(shape, [](auto s) { return decltype(s)::NEIGHBOUR_COUNT; });
}

void CheckBinding(const ContinuousSurface& surface, const ContinuousModel& model) {
  // The model goes first, so that the size used for the comparison below is known to be in range.
  if (std::string error = ValidateContinuousModel(model); !error.empty()) throw std::invalid_argument(error);
  const std::size_t sites = static_cast<std::size_t>(SiteCount(model.size));
  if (surface.size != model.size || surface.boundary != model.boundary || surface.lattice.size() != sites ||
      surface.frame.size() != sites * 4) {
    throw std::invalid_argument("the surface is not one of the model's lattice size and boundary");
  }
}

}  // namespace

// Counts the atoms with no occupied neighbour by a scan of the whole lattice. The fast engine
// keeps the same number as it goes, and CheckInvariants compares the two.
long long CountMonomers(const std::vector<std::int8_t>& lattice, int size, bool periodic, LatticeKind shape) {
  return WithLattice(shape, [&](auto s) {
    long long monomers = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (lattice[static_cast<std::size_t>(y) * size + x] == 1 &&
            CountOccupiedNeighbours<decltype(s)>(lattice, size, periodic, x, y) == 0)
          ++monomers;
      }
    }
    return monomers;
  });
}

std::string ValidateSteppedModel(const ModelParameters& parameters) {
  if (!std::isfinite(parameters.temperature) || !(parameters.temperature > 0)) {
    return "temperature " + FormatExact(parameters.temperature) +
           " must be a finite number of kelvin above 0";
  }
  // A positive temperature can be so tiny that the product underflows to 0, and an energy divided
  // by it would no longer be a finite number.
  if (!(BOLTZMANN_CONSTANT * parameters.temperature > 0)) {
    return "temperature " + FormatExact(parameters.temperature) +
           " is so small that its product with Boltzmann's constant is 0";
  }
  return "";
}

namespace {

// "" when a hop model's own value is in its range, else the line naming it.
std::string OwnValueFault(const HopModelValue& value, double number) {
  // The minimum itself is allowed. The test for a finite number also refuses NaN and infinity.
  if (std::isfinite(number) && number >= value.minimum) return "";
  return std::string(value.name) + " " + FormatExact(number) + " must be a finite number of " + value.unit +
         " >= " + FormatExact(value.minimum);
}

}  // namespace

// Reports the first fault among the values that belong to the hop rule. The rule is looked up
// first because the later checks ask it which values it takes, and the ratio comes last because
// its check computes rates from the other values. ValidateContinuousModel calls this after its own
// checks of size and temperature.
std::string ValidateContinuousHopModel(const ContinuousModel& model) {
  const HopModelDescriptor* rule = FindHopModel(model.hopModel);
  if (rule == nullptr) {
    return "hop model " + std::to_string(static_cast<int>(model.hopModel)) + " is none of " + HopModelNames();
  }
  for (const HopModelValue* value : OwnHopValues()) {
    if (std::string error = OwnValueFault(*value, OwnValue(model, *value)); !error.empty()) return error;
  }
  // A model keeps the defaults of the values it does not take; the line names them all.
  std::string notTaken;
  bool changed = false;
  std::vector<const HopModelValue*> others;
  for (const HopModelValue* value : OwnHopValues()) {
    // A value the rule does not take must still hold its default, so that a setting without effect
    // is reported and not silently ignored.
    if (rule->Takes(*value)) continue;
    others.push_back(value);
    changed = changed || OwnValue(model, *value) != value->defaultValue;
  }
  if (changed) {
    for (std::size_t i = 0; i < others.size(); ++i) {
      // Joins the names as a sentence does: for three of them, the second follows a comma and the
      // third follows "or", giving "a, b or c".
      if (i > 0) notTaken += i + 1 == others.size() ? " or " : ", ";
      notTaken += others[i]->name;
    }
    return std::string("the ") + rule->name + " hop model has no " + notTaken;
  }
  // F and G count the neighbours but one of a site that hops or is hopped to.
  const int most = IsLatticeKind(model.lattice) ? MostNeighbours(model.lattice) - 1 : TABLE_SIDE - 1;
  // A class number packs its pair as the quotient and the remainder by TABLE_SIDE. On a lattice of
  // six neighbours the limit is 5, so a given barrier with either part above 5 is refused as a
  // pair that cannot occur there.
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    const std::string pair = TablePairName(c);
    if ((model.barrierGiven >> c & 1u) == 0) {
      // Bit c of barrierGiven tells a barrier of 0 that was given from one that was not. A value
      // without its bit is refused, since it would have no effect.
      if (model.barrier[c] != 0) return "barrier of " + pair + " is set but not given";
      continue;
    }
    if (c / TABLE_SIDE > most || c % TABLE_SIDE > most) {
      return "barrier of " + pair + " is beyond the " + LatticeName(model.lattice) +
             " lattice, whose F and G are 0 ... " + std::to_string(most);
    }
    if (!std::isfinite(model.barrier[c]) || !(model.barrier[c] >= 0)) {
      return "barrier of " + pair + ", " + FormatExact(model.barrier[c]) +
             ", must be a finite number of eV >= 0";
    }
  }
  // The table and the rule must agree both ways: a rule that takes barriers needs at least one,
  // and a rule that takes none accepts none.
  if (rule->Takes(BARRIERS) && model.barrierGiven == 0)
    return std::string("the ") + rule->name + " hop model has no barrier";
  if (!rule->Takes(BARRIERS) && model.barrierGiven != 0) {
    return std::string("the ") + rule->name + " hop model has no barrier table";
  }
  if (model.landing != Landing::LOST && model.landing != Landing::NEAREST) {
    return "landing rule " + std::to_string(static_cast<int>(model.landing)) + " is neither lost nor nearest";
  }
  if (model.diffusionToFlux) {
    const double ratio = *model.diffusionToFlux;
    if (!std::isfinite(ratio) || !(ratio > 0)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " must be a finite number above 0";
    }
    // With a ratio, the flux is derived from the lone atom's hop rate, so there is nothing to
    // divide when that rate is missing.
    if (!LoneAtomHopRate(model)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) +
             " needs the table's barrier for 0:0, the lone atom's hop";
    }
    const double sites = static_cast<double>(SiteCount(model.size));
    // The flux is the hop rate divided by the ratio, so a tiny ratio makes it huge: a rate of 1
    // over 1e-320 is already infinite. Written as a negated <=, the test refuses NaN as well.
    if (!(ContinuousFlux(model) * sites <= DBL_MAX / 4)) {
      return "diffusion-to-flux ratio " + FormatExact(ratio) + " is so small that the deposition rate of " +
             std::to_string(model.size) + " x " + std::to_string(model.size) + " sites overflows";
    }
  }
  return "";
}

std::string BoundaryFault(Boundary boundary) {
  if (boundary == Boundary::PERIODIC || boundary == Boundary::ABSORBING) return "";
  return "boundary " + std::to_string(static_cast<int>(boundary)) + " is neither periodic nor absorbing";
}

std::string TemperatureFault(double temperature) {
  if (!std::isfinite(temperature) || !(temperature > 0)) {
    return "temperature " + FormatExact(temperature) + " must be a finite number of kelvin above 0";
  }
  // Below this a class of energy 0 would have the rate 0/0.
  if (!(BOLTZMANN_CONSTANT * temperature > 0)) {
    return "temperature " + FormatExact(temperature) + " is so small that its product with Boltzmann's constant is 0";
  }
  return "";
}

std::string AttemptFrequencyFault(double attemptFrequency, int size, double hopsPerSite) {
  if (!std::isfinite(attemptFrequency) || !(attemptFrequency > 0)) {
    return "attempt frequency " + FormatExact(attemptFrequency) + " must be a finite number above 0";
  }
  // No rate exceeds nu: a quarter of the largest double leaves room for the
  // sum's rounding and the deposition.
  const double sites = static_cast<double>(size) * static_cast<double>(size);
  // For 6 hops a site on 100 x 100 sites the factor is 60,000, and the bound of about 4.49e307
  // lets frequencies up to about 7.5e302 pass. The sizes are made doubles before they are
  // multiplied, so the product cannot overflow an int.
  if (!(attemptFrequency * (hopsPerSite * sites) <= DBL_MAX / 4)) {
    return "attempt frequency " + FormatExact(attemptFrequency) + " is so large that the total rate of " +
           std::to_string(size) + " x " + std::to_string(size) + " sites overflows";
  }
  return "";
}

std::string FluxFault(double flux, int size) {
  // A flux of 0 is allowed: nothing lands, and a surface without possible hops then halts.
  if (!std::isfinite(flux) || !(flux >= 0)) {
    return "flux " + FormatExact(flux) + " must be a finite number of monolayers per second >= 0";
  }
  // The deposition gets a quarter of the largest double, as the hops do in AttemptFrequencyFault,
  // so the two together stay at about half of it.
  if (!(flux * (static_cast<double>(size) * static_cast<double>(size)) <= DBL_MAX / 4)) {
    return "flux " + FormatExact(flux) + " is so large that the deposition rate of " + std::to_string(size) +
           " x " + std::to_string(size) + " sites overflows";
  }
  return "";
}

const char* LayersName(Layers layers) { return layers == Layers::MANY ? "many" : "one"; }

// The inverse of LayersName. The match is exact, so "Many" or an empty name gives no value.
std::optional<Layers> ParseLayersName(std::string_view name) {
  if (name == "one") return Layers::ONE;
  if (name == "many") return Layers::MANY;
  return std::nullopt;
}

// Reports the first fault of a whole model. The order matters: the lattice kind is checked before
// it is used to pick a shape, and the size before the rate limits that multiply by it. The
// surface's constructor and both engines turn a fault into an exception.
std::string ValidateContinuousModel(const ContinuousModel& model) {
  if (!IsLatticeKind(model.lattice)) {
    return "lattice " + std::to_string(static_cast<int>(model.lattice)) + " is none of " + LatticeNames();
  }
  // The shape itself says whether it needs an even size. An odd size within the range therefore
  // passes on one shape and is refused on another.
  const bool evenOnly = WithLattice(model.lattice, [](auto s) { return decltype(s)::EVEN_SIZE_ONLY; });
  if (!evenOnly && (model.size < MIN_CONTINUOUS_SIZE || model.size > MAX_CONTINUOUS_SIZE)) {
    return "lattice size " + std::to_string(model.size) + " must be " + std::to_string(MIN_CONTINUOUS_SIZE) +
           " ... " + std::to_string(MAX_CONTINUOUS_SIZE) + " on the " + LatticeName(model.lattice) +
           " lattice";
  }
  if (evenOnly &&
      (model.size < MIN_CONTINUOUS_SIZE || model.size > MAX_CONTINUOUS_SIZE || model.size % 2 != 0)) {
    return "lattice size " + std::to_string(model.size) + " must be even and " +
           std::to_string(MIN_CONTINUOUS_SIZE) + " ... " + std::to_string(MAX_CONTINUOUS_SIZE);
  }
  if (std::string fault = BoundaryFault(model.boundary); !fault.empty()) return fault;
  if (std::string fault = TemperatureFault(model.temperature); !fault.empty()) return fault;
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (!std::isfinite(model.hopEnergy[c]) || !(model.hopEnergy[c] >= 0)) {
      return "hop energy of class " + std::to_string(c) + ", " + FormatExact(model.hopEnergy[c]) +
             ", must be a finite number of eV >= 0";
    }
  }
  // A site has a hop per neighbour at most.
  if (std::string fault = AttemptFrequencyFault(model.attemptFrequency, model.size,
                                                static_cast<double>(Geometry::NEIGHBOUR_COUNT));
      !fault.empty()) {
    return fault;
  }
  if (std::string fault = FluxFault(model.flux, model.size); !fault.empty()) return fault;
  // These two checks apply to many layers alone; with one layer the step barrier is not looked at
  // here.
  if (model.layers == Layers::MANY) {
    // The film's columns are bytes of a height map, as its snapshots are.
    if (model.size % 2 != 0) {
      return "lattice size " + std::to_string(model.size) + " must be even with many layers";
    }
    if (!std::isfinite(model.stepBarrier) || !(model.stepBarrier >= 0)) {
      return "step barrier " + FormatExact(model.stepBarrier) + " must be a finite number of eV >= 0";
    }
  }
  return ValidateContinuousHopModel(model);
}

// The caller's array must have room for the hop model's ClassCount() values; nothing here checks
// its length.
void ComputeContinuousRates(const ContinuousModel& model, double* rates) {
  const HopModel hopModel(model);
  std::copy_n(hopModel.Rates(), hopModel.ClassCount(), rates);
}

// A given ratio takes the place of the model's own flux: a lone atom's rate of 1000 with a ratio
// of 100,000 gives a flux of 0.01. The 0.0 stands for a missing lone-atom rate, a case the
// validation refuses.
double ContinuousFlux(const ContinuousModel& model) {
  if (!model.diffusionToFlux) return model.flux;
  const std::optional<double> d = LoneAtomHopRate(model);
  return d ? *d / *model.diffusionToFlux : 0.0;
}

double ContinuousDepositionRate(const ContinuousModel& model) {
  // The rate is for the whole lattice: a flux of 0.01 on 100 x 100 sites is 100 landings per unit
  // of time.
  const auto sites = static_cast<double>(SiteCount(model.size));
  return ContinuousFlux(model) * sites;
}

// Reads the state out through the generator's text form, the way the standard library offers to
// get at it: 312 state words and then the position, 313 numbers.
GeneratorState SaveGenerator(const std::mt19937_64& generator) {
  std::ostringstream out;
  // The classic locale keeps a global locale's digit grouping out of the numbers, which would
  // otherwise not read back.
  out.imbue(std::locale::classic());
  out << generator;
  std::istringstream in(out.str());
  in.imbue(std::locale::classic());
  GeneratorState state{};
  for (std::uint64_t& word : state) in >> word;
  // A library whose text form holds fewer numbers leaves the last extraction without input, and
  // that is reported here instead of saving a partial state.
  if (!in) throw std::logic_error("the generator's state is not 313 numbers on this library");
  return state;
}

// Returns why the state is refused, or an empty string once it is loaded. On a refusal the
// caller's generator is unchanged.
std::string LoadGenerator(const GeneratorState& state, std::mt19937_64& generator) {
  constexpr std::uint64_t words = std::mt19937_64::state_size;
  // The number after the words is the position. 0 to 312 pass, 312 included, and 313 is refused.
  if (state[words] > words) {
    return "generator position " + std::to_string(state[words]) + " is beyond its " + std::to_string(words) +
           " state words";
  }
  bool allZero = true;
  for (std::size_t i = 0; i < words; ++i) allZero = allZero && state[i] == 0;
  if (allZero) return "generator state words are all 0, a state no seed produces and that draws only 0";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (std::size_t i = 0; i < state.size(); ++i) out << (i == 0 ? "" : " ") << state[i];
  std::istringstream in(out.str());
  in.imbue(std::locale::classic());
  // Read into a generator of its own first, so that a failed read cannot leave the caller's half
  // replaced.
  std::mt19937_64 loaded;
  in >> loaded;
  if (!in) return "generator state does not read back";
  generator = loaded;
  return "";
}

ContinuousSurface::ContinuousSurface(const ContinuousModel& model, std::uint64_t seed)
    : size(model.size), boundary(model.boundary), generator(seed) {
  // Checked before the arrays are sized, so a model with a bad size throws instead of allocating
  // for it.
  if (std::string error = ValidateContinuousModel(model); !error.empty()) throw std::invalid_argument(error);
  const auto sites = static_cast<std::size_t>(SiteCount(size));
  lattice.assign(sites, 0);
  frame.assign(sites * 4, 0);
}

std::string SetStartingSurface(ContinuousSurface& surface, std::span<const std::uint8_t> bytes) {
  const std::int64_t sites = SiteCount(surface.size);
  if (static_cast<std::int64_t>(bytes.size()) != sites) {
    return "starting surface has " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(sites) + " of a " + std::to_string(surface.size) + " x " +
           std::to_string(surface.size) + " lattice";
  }
  // The whole input is checked before the first byte is copied, so a refused surface leaves the
  // lattice as it was.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] > 1) {
      const auto n = static_cast<int>(i);
      // An index splits into column and row: on a lattice of size 10, byte 23 is reported as site
      // 3, 2.
      return "starting surface byte " + std::to_string(i) + " (site " + std::to_string(n % surface.size) +
             ", " + std::to_string(n / surface.size) + ") is " + std::to_string(bytes[i]) + ", not 0 or 1";
    }
  }
  // Only the lattice changes here, not the picture or the counters. A fast engine already bound to
  // this surface needs Sync afterwards. Atoms on an absorbing ring are accepted; they leave after
  // the first event.
  for (std::size_t i = 0; i < bytes.size(); ++i) surface.lattice[i] = static_cast<std::int8_t>(bytes[i]);
  return "";
}

// Walks outward from the site, one neighbour step per round, and returns the empty sites of the
// first round that meets any, in ascending order. The starting site itself is not considered, and
// a lattice with no other empty site gives an empty list. The result is a member that the next
// call overwrites, so use it before searching again.
const std::vector<int>& NearestEmptySearch::Find(const std::vector<std::int8_t>& lattice, int size,
                                                 bool periodic, int site, LatticeKind shape) {
  // A site counts as seen when its entry equals the current search's number. Raising the number
  // forgets the earlier search without clearing the array, which is needed only for a new lattice
  // size and when the number wraps to 0.
  if (m_seen.size() != lattice.size()) {
    m_seen.assign(lattice.size(), 0);
    m_mark = 0;
  }
  if (++m_mark == 0) {
    // The marks wrapped around: older searches' marks could pass for this one's.
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_mark = 1;
  }
  m_empty.clear();
  m_layer.assign(1, site);
  m_seen[static_cast<std::size_t>(site)] = m_mark;
  while (!m_layer.empty()) {
    m_next.clear();
    for (const int from : m_layer) {
      const int x = from % size, y = from / size;
      WithLattice(shape, [&](auto s) {
        for (const SiteOffset& o : decltype(s)::Neighbours(y)) {
          const int n = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
          if (n < 0 || m_seen[static_cast<std::size_t>(n)] == m_mark) continue;
          // Marked when first met, not when walked from: a site reached from two sites of the
          // layer would otherwise be listed twice and drawn twice as often.
          m_seen[static_cast<std::size_t>(n)] = m_mark;
          m_next.push_back(n);
          if (lattice[static_cast<std::size_t>(n)] == 0) m_empty.push_back(n);
        }
      });
    }
    // Tested after the whole layer is done, so that every site tied for nearest is in the list.
    if (!m_empty.empty()) {
      // Ascending order makes the k-th site independent of the walk. NearestEmptyIndex::Find
      // returns the same order, so a draw picks the same site by either route.
      std::sort(m_empty.begin(), m_empty.end());
      break;
    }
    // The sites just met become the next layer. When there were none, the loop ends with nothing
    // found.
    m_layer.swap(m_next);
  }
  return m_empty;
}

std::size_t NearestEmptySearch::MemoryBytes() const {
  return m_seen.capacity() * sizeof(std::uint32_t) +
         (m_layer.capacity() + m_next.capacity() + m_empty.capacity()) * sizeof(int);
}

int LatticeDistance(int size, bool periodic, int a, int b, LatticeKind shape) {
  return WithLattice(shape, [&](auto s) {
    return GeometryOf<decltype(s)>(size, periodic ? Boundary::PERIODIC : Boundary::ABSORBING).Distance(a, b);
  });
}

// Lists the empty sites by a scan of the lattice, in ascending order, which the binary search in
// Change depends on. The lattice is not kept: later changes must be passed to Change one by one,
// or the list goes stale.
void NearestEmptyIndex::Build(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                              LatticeKind shape) {
  m_size = size;
  m_periodic = periodic;
  m_shape = shape;
  m_empty.clear();
  for (int i = 0; i < static_cast<int>(lattice.size()); ++i) {
    if (lattice[static_cast<std::size_t>(i)] == 0 && Listed(i)) m_empty.push_back(i);
  }
  m_kept = true;
}

void NearestEmptyIndex::Clear() {
  // While not kept, the index ignores changes, and Land goes back to the walk until it builds the
  // list again.
  m_kept = false;
  m_empty.clear();
  m_empty.shrink_to_fit();
}

bool NearestEmptyIndex::Listed(int index) const {
  // Sites of an absorbing ring are left out of the list; Find reads them from the lattice itself.
  return m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(index % m_size, index / m_size);
}

void NearestEmptyIndex::Change(int index, bool empty) {
  // Nothing is done for an index not kept or a site not listed. A site already in the wanted state
  // is also left alone, so a repeated change adds no duplicate.
  if (!m_kept || !Listed(index)) return;
  const auto at = std::lower_bound(m_empty.begin(), m_empty.end(), index);
  const bool there = at != m_empty.end() && *at == index;
  if (empty && !there) {
    m_empty.insert(at, index);
    // Land builds the list at Bound or fewer estimated empty sites, and it is dropped only above
    // twice that. With a Bound of 100, that is at the 201st entry. The gap keeps a count that
    // wavers around the limit from rebuilding it again and again.
    if (m_empty.size() > 2 * Bound(m_size)) Clear();
  } else if (!empty && there) {
    m_empty.erase(at);
  }
}

// Finds the nearest empty sites by measuring the distance to every candidate, where
// NearestEmptySearch walks. For both to give the same sites, LatticeDistance must agree with the
// number of neighbour steps in the walk. The returned list is overwritten by the next call.
const std::vector<int>& NearestEmptyIndex::Find(const std::vector<std::int8_t>& lattice, int site) {
  m_nearest.clear();
  int best = std::numeric_limits<int>::max();
  const auto weigh = [&](int empty) {
    const int distance = LatticeDistance(m_size, m_periodic, site, empty, m_shape);
    if (distance > best) return;
    // A closer site discards those kept so far and a tie joins them: distances 3, 2, 2, 5 leave
    // the two sites at distance 2.
    if (distance < best) {
      best = distance;
      m_nearest.clear();
    }
    m_nearest.push_back(empty);
  };
  for (const int empty : m_empty) weigh(empty);
  if (!m_periodic) {
    // The ring whole, each site once: it is empty but for the atoms of a
    // starting surface before the first event.
    const int last = m_size - 1;
    for (int t = 0; t < m_size; ++t) {
      // This pair covers the first and last rows with their corners. The columns below skip t 0
      // and last, so no corner is weighed twice: size 4 gives 8 sites from the rows and 4 from the
      // columns, the ring's 12.
      for (const int index : {t, last * m_size + t}) {
        if (lattice[static_cast<std::size_t>(index)] == 0) weigh(index);
      }
      if (t == 0 || t == last) continue;
      for (const int index : {t * m_size, t * m_size + last}) {
        if (lattice[static_cast<std::size_t>(index)] == 0) weigh(index);
      }
    }
    // Ring sites were weighed after the listed ones, so the ascending order has to be restored. A
    // periodic lattice needs no sort, its list being in order already.
    std::sort(m_nearest.begin(), m_nearest.end());
  }
  return m_nearest;
}

// Steps through the lattice and the list together. A missing, extra or misplaced entry ends the
// match at once, and the last line catches entries left over at the end.
bool NearestEmptyIndex::Matches(const std::vector<std::int8_t>& lattice) const {
  std::size_t next = 0;
  for (int i = 0; i < static_cast<int>(lattice.size()); ++i) {
    if (lattice[static_cast<std::size_t>(i)] != 0 || !Listed(i)) continue;
    if (next == m_empty.size() || m_empty[next] != i) return false;
    ++next;
  }
  return next == m_empty.size();
}

std::size_t NearestEmptyIndex::MemoryBytes() const {
  return (m_empty.capacity() + m_nearest.capacity()) * sizeof(int);
}

namespace {

// Where a deposit goes, after its site draw `site`: there when it is empty;
// with nearest landing onto an occupied one, the k-th of the nearest empty
// sites, k one more draw; -1 when it stays nowhere.
int LandDeposit(const ContinuousModel& model, NearestEmptySearch& search, ContinuousSurface& surface,
                int site) {
  if (surface.lattice[static_cast<std::size_t>(site)] == 0) return site;
  if (model.landing != Landing::NEAREST) return -1;
  const std::vector<int>& nearest =
      search.Find(surface.lattice, surface.size, surface.boundary == Boundary::PERIODIC, site, model.lattice);
  // A lattice with no empty site: the atom is lost, and no further number is drawn.
  if (nearest.empty()) return -1;
  // Drawn for a list of one as well, as ContinuousFastEngine::Land does. Skipping it in one place
  // would let the two engines' generators drift apart.
  return nearest[DrawBelow(surface.generator, nearest.size())];
}

}  // namespace

// Takes only the size and the boundary from the surface; the classes are those of a model with
// default values for the rest.
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface) {
  ContinuousModel window;
  window.size = surface.size;
  window.boundary = surface.boundary;
  return ListContinuousHops(surface, HopModel(window));
}

std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface, const HopModel& model,
                                              LatticeKind shape) {
  // A copy, because the listing makes its tentative moves on the lattice it is given and this
  // surface is const.
  std::vector<std::int8_t> lattice = surface.lattice;
  std::vector<ContinuousHop> hops;
  ListHops(lattice, surface.size, surface.boundary == Boundary::PERIODIC, shape, model, hops);
  return hops;
}

namespace {

// The model, checked against the surface before anything is made of it.
const ContinuousModel& Bound(const ContinuousSurface& surface, const ContinuousModel& model) {
  CheckBinding(surface, model);
  return model;
}

}  // namespace

// The engine keeps a pointer, so the surface must outlive it. The deposition rate is worked out
// once here, whereas the hops are read from the lattice at each step, so the lattice may be edited
// between steps.
ContinuousReferenceEngine::ContinuousReferenceEngine(ContinuousSurface& surface, const ContinuousModel& model)
    : m_surface(&surface), m_model(Bound(surface, model)), m_hopModel(model) {
  m_depositionRate = ContinuousDepositionRate(model);
}

EventResult ContinuousReferenceEngine::Step() {
  ContinuousSurface& s = *m_surface;
  const int size = s.size;
  const bool periodic = s.boundary == Boundary::PERIODIC;
  std::vector<ContinuousHop> hops;
  ListHops(s.lattice, size, periodic, m_model.lattice, m_hopModel, hops);
  std::int64_t counts[MAX_HOP_CLASS_COUNT] = {};
  for (const ContinuousHop& hop : hops) ++counts[hop.hopClass];

  const int classes = m_hopModel.ClassCount();
  const double* rates = m_hopModel.Rates();
  const double total = TotalEventRate(counts, rates, classes, m_depositionRate);
  EventResult result;
  // No hop is possible and nothing lands. The return comes before any draw, so the generator, the
  // clock and the event count stay as they were.
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(counts, rates, classes, m_depositionRate, threshold);
  if (choice == DEPOSITION_CHOICE) {
    const auto drawn = static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(size))));
    result.deposited = true;
    // Counted before it is known where the atom goes, so deposits include those that are lost or
    // absorbed.
    ++s.deposits;
    if (const int site = LandDeposit(m_model, m_landing, s, drawn); site < 0) {
      result.lost = true;
      ++s.lost;
    } else {
      // A landing paints no pixel, in this engine or in the fast one; a site turns white when a
      // hop ends on it.
      s.lattice[static_cast<std::size_t>(site)] = 1;
    }
  } else {
    std::uint64_t k = DrawBelow(s.generator, static_cast<std::uint64_t>(counts[choice]));
    for (const ContinuousHop& hop : hops) {
      if (hop.hopClass != choice) continue;
      // Here k is how many hops of the class are still to be passed over: with k 2, the third one
      // in list order is carried out.
      if (k-- != 0) continue;
      s.lattice[hop.origin] = 0;
      s.lattice[hop.destination] = 1;
      Paint(s.frame, hop.origin, BLACK);
      Paint(s.frame, hop.destination, WHITE);
      break;
    }
    result.hopClass = choice;
  }
  if (!periodic) {
    // As the window does, after every event.
    Geometry(size, Boundary::ABSORBING).ForEachRingSite([&s, size](int x, int y) {
      std::int8_t& site = s.lattice[static_cast<std::size_t>(y) * size + x];
      if (site != 0) ++s.absorbed;  // the corners come twice, emptied the first time
      site = 0;
      Paint(s.frame, y * size + x, RED);
    });
  }
  // An exponentially distributed wait with mean 1 / total, where total is the rate before the
  // event. A draw of 0.5 at a total of 50 adds 0.693 / 50, about 0.0139. Using 1 minus the draw
  // keeps the logarithm finite for a draw of 0.
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  return result;
}

namespace {

// The sites a change reaches, and a hop's origin and destination together,
// from the geometry, for each shape.
template <typename Shape>
inline constexpr NeighbourReachOf<Shape> REACH = MakeNeighbourReach<Shape>();

// Offsets reach three sites at most, which wraps once on any allowed lattice.
static_assert(MIN_CONTINUOUS_SIZE > 3);

// The lowest bit of each of a site's six 6-bit hop codes. The word and the
// counting below are laid out for six hop directions; a lattice of fewer
// leaves the last codes 0, which no class's field matches.
constexpr std::uint64_t CODE_LOW_BITS = 0x41041041u;
template <typename... Shapes>
constexpr bool AtMostSixHops(LatticeList<Shapes...>) {
  return ((Shapes::NEIGHBOUR_COUNT <= 6 && Shapes::ROW_CLASSES <= Geometry::ROW_CLASSES) && ...);
}
static_assert(Geometry::NEIGHBOUR_COUNT == 6 && AtMostSixHops(Lattices{}),
              "six hop codes to a word at most, and the hexagonal lattice's deltas hold every shape's");

// Hops of the class whose code is `field` among a site's six.
int CountFields(std::uint64_t code, std::uint64_t field) {
  // The product repeats the field in all six codes, so the exclusive or leaves 0 just where a code
  // equals it. The shifts then fold a code's six bits onto its lowest one, which marks the codes
  // that differ. For codes 3, 0, 3, 1, 0, 0 and field 3, four differ and the answer is 2.
  const std::uint64_t t = code ^ (field * CODE_LOW_BITS);
  const std::uint64_t nonZero = (t | t >> 1 | t >> 2 | t >> 3 | t >> 4 | t >> 5) & CODE_LOW_BITS;
  // The multiplication gathers the six bits into the top field (no carries:
  // at most 6), without a popcount instruction the baseline target lacks.
  return Geometry::NEIGHBOUR_COUNT - static_cast<int>(((nonZero * CODE_LOW_BITS) >> 30) & 63u);
}

}  // namespace

// Sizes the tables for the model and fills them through Sync. The counts have three levels: blocks
// of sites, groups of blocks in a tree, and a total for each class. The surface is held by pointer
// and must outlive the engine.
ContinuousFastEngine::ContinuousFastEngine(ContinuousSurface& surface, const ContinuousModel& model)
    : m_surface(&surface),
      m_model(Bound(surface, model)),
      m_hopModel(model),
      m_classCount(m_hopModel.ClassCount()) {
  m_depositionRate = ContinuousDepositionRate(model);
  m_size = model.size;
  m_periodic = model.boundary == Boundary::PERIODIC;
  const Geometry geometry(m_size, model.boundary);
  const std::int64_t sites = SiteCount(m_size);
  constexpr int GROUP_SITES = BLOCK_SITES * GROUP_BLOCKS;
  // Rounded up to whole groups, as 10 sites in groups of 4 would need 3. The keys past the last
  // site keep code 0, so they count as having no hops.
  m_groupCount = static_cast<int>((sites + GROUP_SITES - 1) / GROUP_SITES);
  m_blockCount = m_groupCount * GROUP_BLOCKS;
  // The largest power of two not above the group count, 8 for 13 groups; it is the first stride of
  // FindHop's descent.
  m_treeTop = static_cast<int>(std::bit_floor(static_cast<unsigned>(m_groupCount)));
  WithLattice(model.lattice, [this, &geometry](auto shape) {
    using Shape = decltype(shape);
    const NeighbourDeltasOf<Shape> deltas = MakeNeighbourDeltas<Shape>(geometry);
    for (int p = 0; p < Shape::ROW_CLASSES; ++p) {
      // A shape with fewer neighbours fills only the front of the arrays, and its loops stop at
      // its own NEIGHBOUR_COUNT.
      std::copy(std::begin(deltas.count[p]), std::end(deltas.count[p]), m_delta.count[p]);
      std::copy(std::begin(deltas.hop[p]), std::end(deltas.hop[p]), m_delta.hop[p]);
    }
  });
  m_neighbours.resize(static_cast<std::size_t>(sites));
  m_code.resize(static_cast<std::size_t>(m_blockCount) << BLOCK_SHIFT);
  m_blockHops.resize(static_cast<std::size_t>(m_blockCount) * m_classCount);
  // One node more than there are groups, because the tree is numbered from 1 and node 0 stays
  // unused.
  m_tree.resize(static_cast<std::size_t>(m_groupCount + 1) * m_classCount);
  Sync();
}

// Rebuilds every count and code from the surface's lattice. Needed after any change made to the
// lattice outside Step, which otherwise adjusts the old numbers.
void ContinuousFastEngine::Sync() {
  WithLattice(m_model.lattice, [this](auto shape) { SyncOn<decltype(shape)>(); });
}

template <typename Shape>
void ContinuousFastEngine::SyncOn() {
  const ContinuousSurface& s = *m_surface;
  CheckBinding(s, m_model);
  // The bytes must be 0 or 1 because SetSite works with differences of them. Both checks come
  // before the first table is touched, so a refused surface leaves the old tables whole.
  for (std::size_t i = 0; i < s.lattice.size(); ++i) {
    if (s.lattice[i] != 0 && s.lattice[i] != 1) {
      throw std::invalid_argument("lattice byte " + std::to_string(i) + " is " +
                                  std::to_string(s.lattice[i]) + ", not 0 or 1");
    }
  }
  // The neighbour counts must be complete before any site is classified: ClassifySite reads those
  // of the site and of its destinations.
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) {
      m_neighbours[static_cast<std::size_t>(y) * m_size + x] =
          static_cast<std::uint8_t>(CountOccupiedNeighbours<Shape>(s.lattice, m_size, m_periodic, x, y));
    }
  }
  std::fill(m_blockHops.begin(), m_blockHops.end(), 0);
  std::fill(m_tree.begin(), m_tree.end(), 0);
  std::fill(std::begin(m_total), std::end(m_total), 0);
  m_atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1});
  m_monomers = 0;
  for (std::size_t i = 0; i < s.lattice.size(); ++i) {
    if (s.lattice[i] == 1 && m_neighbours[i] == 0) ++m_monomers;
  }
  for (int x = 0; x < m_size; ++x) {
    for (int y = 0; y < m_size; ++y) {
      // Keys run down the columns while lattice indices run along the rows: at size 10, site (3,
      // 7) has key 37 and index 73. Mixing the two up would still stay in range and read another
      // site.
      const int key = x * m_size + y;
      const std::uint64_t code = ClassifySite<Shape>(x, y);
      m_code[key] = code;
      for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
        const auto field = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
        // A field is the hop's class plus 1, and 0 means no hop in that direction.
        if (field == 0) continue;
        // Block counts lie class by class and tree nodes side by side for all classes, hence the
        // two different index products. The tree gets the group's own count here and its sums in
        // the pass below.
        ++m_blockHops[static_cast<std::size_t>(field - 1) * m_blockCount + (key >> BLOCK_SHIFT)];
        ++m_tree[static_cast<std::size_t>((key >> (BLOCK_SHIFT + GROUP_SHIFT)) + 1) * m_classCount + field -
                 1];
        ++m_total[field - 1];
      }
    }
  }
  // Each node passes its sum on to its parent: a Fenwick tree in one pass.
  for (int i = 1; i <= m_groupCount; ++i) {
    // Adds the lowest set bit: node 5 passes its sum to 6, and 6 to 8. Going upward, a node is
    // complete before it is passed on.
    const int parent = i + (i & -i);
    if (parent > m_groupCount) continue;
    for (int c = 0; c < m_classCount; ++c) {
      m_tree[static_cast<std::size_t>(parent) * m_classCount + c] +=
          m_tree[static_cast<std::size_t>(i) * m_classCount + c];
    }
  }
  // The new lattice may have atoms on the ring and a picture without red there, so the next Step
  // settles the ring again. The index of empty sites described the old lattice and is rebuilt by
  // Land when needed.
  m_ringSettled = false;
  m_emptyIndex.Clear();
}

// Builds a site's word of hop codes, one 6-bit code per direction: class 2 in direction 3 is a 3
// shifted up by 18 bits. An empty site, or one on an absorbing ring, has the word 0. It depends on
// neighbour counts that are already up to date.
template <typename Shape>
std::uint64_t ContinuousFastEngine::ClassifySite(int x, int y) const {
  const std::vector<std::int8_t>& lattice = m_surface->lattice;
  const int index = y * m_size + x;
  if (lattice[index] == 0) return 0;
  const bool inner = x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1;
  if (!inner && !m_periodic) return 0;  // the ring has no origins
  // The row is chosen by the atom's own neighbour count and the entry by the destination's. The
  // latter still includes the atom about to move, like h in ListHops.
  const std::uint8_t(&codes)[7] = m_hopModel.Codes()[m_neighbours[index]];
  const int parity = Shape::RowClass(y);
  std::uint64_t code = 0;
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    // Away from the edge a destination is a fixed index step away; on the edge of a periodic
    // lattice the coordinates are wrapped instead.
    const int destination = inner ? index + m_delta.hop[parity][k]
                                  : Wrap(y + Shape::Hops(y)[k].dy) * m_size + Wrap(x + Shape::Hops(y)[k].dx);
    if (lattice[destination] == 0)
      code |= static_cast<std::uint64_t>(codes[m_neighbours[destination]]) << (CODE_BITS * k);
  }
  return code;
}

// Adjusts the three levels together, as FindHop needs them to agree. With 13 groups, a block in
// group 4 updates nodes 5, 6 and 8, then stops as 16 is past the end. A block's count is a byte,
// so BLOCK_SITES must be small enough that a block's hops of one class cannot pass 255.
void ContinuousFastEngine::AddToCount(int hopClass, int block, int delta) {
  m_total[hopClass] += delta;
  std::uint8_t& inBlock = m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount + block];
  inBlock = static_cast<std::uint8_t>(inBlock + delta);
  for (int i = (block >> GROUP_SHIFT) + 1; i <= m_groupCount; i += i & -i) {
    m_tree[static_cast<std::size_t>(i) * m_classCount + hopClass] += delta;
  }
}

template <typename Shape>
void ContinuousFastEngine::Reclassify(int x, int y) {
  const int key = x * m_size + y;
  const std::uint64_t code = ClassifySite<Shape>(x, y);
  const std::uint64_t old = m_code[key];
  // An unchanged word means unchanged counts, so sites that the change did not affect cost just
  // the classification.
  if (code == old) return;
  m_code[key] = code;
  // Only the classes whose counts change walk the tree; a site's change
  // mostly moves one or two hops from class to class.
  // Each direction takes a hop from one class and gives one to another.
  int changed[2 * Shape::NEIGHBOUR_COUNT];
  int delta[2 * Shape::NEIGHBOUR_COUNT];
  int count = 0;
  // Merges changes of the same class. When two directions swap classes, the -1 and +1 cancel to 0
  // and the tree is not walked for them.
  const auto add = [&](int hopClass, int d) {
    for (int i = 0; i < count; ++i) {
      if (changed[i] == hopClass) {
        delta[i] += d;
        return;
      }
    }
    changed[count] = hopClass;
    delta[count++] = d;
  };
  for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) {
    const auto before = static_cast<int>((old >> (CODE_BITS * k)) & CODE_MASK);
    const auto after = static_cast<int>((code >> (CODE_BITS * k)) & CODE_MASK);
    if (before == after) continue;
    if (before != 0) add(before - 1, -1);
    if (after != 0) add(after - 1, 1);
  }
  for (int i = 0; i < count; ++i) {
    if (delta[i] != 0) AddToCount(changed[i], key >> BLOCK_SHIFT, delta[i]);
  }
}

// Recomputes the codes of the sites around a change. The lattice and the neighbour counts must be
// final by then, so callers make their SetSite calls first.
template <typename Shape>
void ContinuousFastEngine::ReclassifyReach(int x, int y, std::span<const SiteOffset> reach) {
  // The codes of a reach lie in up to seven columns, far apart in key order:
  // ask for all of their lines at once rather than one miss after another.
  for (const SiteOffset& o : reach) {
    // Clamped so that the address asked for lies within the table even for an offset past an
    // absorbing edge; the loop below skips such offsets.
    const int nx = m_periodic ? Wrap(x + o.dx) : std::clamp(x + o.dx, 0, m_size - 1);
    const int ny = m_periodic ? Wrap(y + o.dy) : std::clamp(y + o.dy, 0, m_size - 1);
    __builtin_prefetch(&m_code[static_cast<std::size_t>(nx) * m_size + ny]);
  }
  for (const SiteOffset& o : reach) {
    int nx = x + o.dx, ny = y + o.dy;
    if (m_periodic) {
      nx = Wrap(nx);
      ny = Wrap(ny);
    } else if (nx < 0 || ny < 0 || nx >= m_size || ny >= m_size) {
      continue;
    }
    Reclassify<Shape>(nx, ny);
  }
}

// Changes one site and, with it, the atom and monomer counts, the neighbours' counts and the index
// of empty sites if kept. The hop codes are left stale: a ReclassifyReach over the sites concerned
// must follow before the next event is chosen.
template <typename Shape>
void ContinuousFastEngine::SetSite(int x, int y, std::int8_t value) {
  std::vector<std::int8_t>& lattice = m_surface->lattice;
  const int index = y * m_size + x;
  const int change = value - lattice[index];
  lattice[index] = value;
  m_atoms += change;
  if (m_emptyIndex.Kept()) m_emptyIndex.Change(index, value == 0);
  // The site is a monomer while it holds an atom and has no neighbour; a
  // neighbour's atom stops being one as its first neighbour arrives, and
  // becomes one as its last leaves.
  if (m_neighbours[index] == 0) m_monomers += change;
  const auto neighbour = [this, &lattice, change](int n) {
    // Tested before the count changes. An atom placed beside a lone one finds its neighbour's
    // count at 0 and takes 1 off the monomers; removing it later finds the count at 1 and puts 1
    // back.
    if (lattice[n] == 1 && m_neighbours[n] == (change > 0 ? 0 : 1)) m_monomers -= change;
    m_neighbours[n] += change;
  };
  const int parity = Shape::RowClass(y);
  if (x >= 1 && y >= 1 && x < m_size - 1 && y < m_size - 1) {
    for (int k = 0; k < Shape::NEIGHBOUR_COUNT; ++k) neighbour(index + m_delta.count[parity][k]);
    return;
  }
  // On the edge the neighbours are wrapped, or skipped where an absorbing lattice has none.
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    const int n = NeighbourIndex(m_size, m_periodic, x, y, o.dx, o.dy);
    if (n >= 0) neighbour(n);
  }
}

// Returns the key of the k-th hop of a class, counted from 0 in key order and then by direction,
// and sets the direction. It needs k below the class's total: the loops over blocks and sites have
// no other bound.
int ContinuousFastEngine::FindHop(int hopClass, std::int64_t k, int& direction) const {
  // Down the tree to the group that holds the k-th hop of the class, then
  // along its blocks.
  int group = 0;
  // A node whose sum is k or less is passed over whole. With groups holding 4, 3 and 5 hops and k
  // 8, node 2 covers 7 and is skipped, leaving k 1; node 3 holds 5, so the hop is the one numbered
  // 1 in the third group.
  for (int step = m_treeTop; step != 0; step >>= 1) {
    const int next = group + step;
    if (next > m_groupCount) continue;
    const std::int32_t count = m_tree[static_cast<std::size_t>(next) * m_classCount + hopClass];
    if (count <= k) {
      group = next;
      k -= count;
    }
  }
  const std::uint8_t* blockHops = &m_blockHops[static_cast<std::size_t>(hopClass) * m_blockCount];
  int block = group << GROUP_SHIFT;
  for (; k >= blockHops[block]; ++block) k -= blockHops[block];
  const auto field = static_cast<std::uint64_t>(hopClass) + 1;
  int key = block << BLOCK_SHIFT;
  for (;; ++key) {
    const int here = CountFields(m_code[key], field);
    if (k < here) break;
    k -= here;
  }
  const std::uint64_t code = m_code[key];
  for (direction = 0;; ++direction) {
    // The field is compared first, so k goes down only for directions of this class.
    if (((code >> (CODE_BITS * direction)) & CODE_MASK) == field && k-- == 0) return key;
  }
}

// Finds where a deposit settles, with the same result and draws as LandDeposit, but through the
// index of empty sites when few are left.
int ContinuousFastEngine::Land(int drawn) {
  ContinuousSurface& s = *m_surface;
  if (s.lattice[static_cast<std::size_t>(drawn)] == 0 || m_model.landing != Landing::NEAREST) {
    return LandDeposit(m_model, m_landing, s, drawn);
  }
  // Few empty sites: the walk would cross the occupied lattice between them.
  // Off the ring, at least the sites less the ring and the atoms are empty
  // (a starting surface's atoms may still be on the ring).
  const std::int64_t ringSites = m_periodic ? 0 : 4 * (static_cast<std::int64_t>(m_size) - 1);
  if (!m_emptyIndex.Kept() && SiteCount(m_size) - ringSites - m_atoms <=
                                  static_cast<std::int64_t>(NearestEmptyIndex::Bound(m_size))) {
    m_emptyIndex.Build(s.lattice, m_size, m_periodic, m_model.lattice);
  }
  if (!m_emptyIndex.Kept()) return LandDeposit(m_model, m_landing, s, drawn);
  const std::vector<int>& nearest = m_emptyIndex.Find(s.lattice, drawn);
  if (nearest.empty()) return -1;
  // The list is in the same ascending order as the walk's, so this draw lands on the same site.
  return nearest[DrawBelow(s.generator, nearest.size())];
}

// Empties the absorbing ring and paints it red, once after a Sync. Later events put no atom on the
// ring, since StepOn counts such an atom as absorbed without placing it, so the sweep need not be
// repeated.
template <typename Shape>
void ContinuousFastEngine::SettleRing() {
  ContinuousSurface& s = *m_surface;
  Geometry(m_size, Boundary::ABSORBING).ForEachRingSite([this, &s](int x, int y) {
    // Painted before the test below, so that empty ring sites turn red too. That test also stops a
    // corner's second visit from counting its atom again.
    Paint(s.frame, y * m_size + x, RED);
    if (s.lattice[static_cast<std::size_t>(y) * m_size + x] == 0) return;
    ++s.absorbed;
    SetSite<Shape>(x, y, 0);
    ReclassifyReach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)]);
  });
  m_ringSettled = true;
}

EventResult ContinuousFastEngine::Step() {
  // The hexagonal lattice is tested for first and skips the general dispatch; both ways reach the
  // same StepOn.
  if (m_model.lattice == LatticeKind::HEXAGONAL) return StepOn<OffsetRows>();
  return WithLattice(m_model.lattice, [this](auto shape) { return StepOn<decltype(shape)>(); });
}

// Carries out one event with the reference engine's draws in the same order, but finds it in the
// kept counts and then updates only the sites within reach. The clock uses the total from before
// the event. Any new draw must be added to both engines at the same point.
template <typename Shape>
EventResult ContinuousFastEngine::StepOn() {
  ContinuousSurface& s = *m_surface;
  EventResult result;
  const double* rates = m_hopModel.Rates();
  const double total = TotalEventRate(m_total, rates, m_classCount, m_depositionRate);
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(m_total, rates, m_classCount, m_depositionRate, threshold);
  if (choice == DEPOSITION_CHOICE) {
    const auto drawn =
        static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(m_size))));
    result.deposited = true;
    ++s.deposits;
    const int site = Land(drawn);
    // For a lost deposit, site is -1 and these are -1 and 0; the branch for that case does not use
    // them.
    const int x = site % m_size, y = site / m_size;
    if (site < 0) {
      result.lost = true;
      ++s.lost;
    } else if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x, y)) {
      // Onto the absorbing ring it would be emptied again at once.
      SetSite<Shape>(x, y, 1);
      ReclassifyReach<Shape>(x, y, REACH<Shape>.reach[Shape::RowClass(y)]);
    } else {
      ++s.absorbed;
    }
  } else {
    int direction = 0;
    const int key = FindHop(
        choice,
        static_cast<std::int64_t>(DrawBelow(s.generator, static_cast<std::uint64_t>(m_total[choice]))),
        direction);
    // A key divides the other way round from a lattice index: the quotient is the column and the
    // remainder the row.
    const int x = key / m_size, y = key % m_size;
    const HopOffset& hop = Shape::Hops(y)[direction];
    const int x1 = m_periodic ? Wrap(x + hop.dx) : x + hop.dx,
              y1 = m_periodic ? Wrap(y + hop.dy) : y + hop.dy;
    // Origin and destination are both updated before any site is reclassified, so the codes are
    // worked out once, from the final counts.
    SetSite<Shape>(x, y, 0);
    Paint(s.frame, y * m_size + x, BLACK);
    Paint(s.frame, y1 * m_size + x1, WHITE);
    if (m_periodic || !Geometry(m_size, Boundary::ABSORBING).OnRing(x1, y1)) {
      SetSite<Shape>(x1, y1, 1);
    } else {
      Paint(s.frame, y1 * m_size + x1, RED);  // the atom left through the ring
      ++s.absorbed;
    }
    const int parity = Shape::RowClass(y);
    // This reach is measured from the origin but covers the destination's surroundings as well, so
    // sites near both are reclassified once.
    ReclassifyReach<Shape>(x, y,
                           {REACH<Shape>.hopReach[parity][direction],
                            static_cast<std::size_t>(REACH<Shape>.hopReachCount[parity][direction])});
    result.hopClass = choice;
  }
  // Done after the event, not before it: atoms of a starting surface on the ring still count as
  // neighbours for the first event's rates, as they do in the reference engine.
  if (!m_periodic && !m_ringSettled) SettleRing<Shape>();
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  // Only asked for by the checked runs: a run not asking pays one test.
  if (StepChecksWanted()) {
    if (std::string why; !CheckInvariants(&why)) {
      std::fprintf(stderr, "continuous fast engine: %s\n", why.c_str());
      std::abort();
    }
  }
  return result;
}

// Recomputes from the lattice what the engine keeps and compares, stopping at the first
// difference. The reason goes to why, which may be null. It costs scans of the whole lattice and
// changes nothing.
bool ContinuousFastEngine::CheckInvariants(std::string* why) const {
  const auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const ContinuousSurface& s = *m_surface;
  const std::size_t sites = static_cast<std::size_t>(SiteCount(m_size));
  // Checked first because the loops below index these arrays by the engine's own size.
  if (s.size != m_size || s.lattice.size() != sites || s.frame.size() != sites * 4) {
    return fail("the surface changed its size");
  }
  for (std::size_t i = 0; i < sites; ++i) {
    if (s.lattice[i] != 0 && s.lattice[i] != 1)
      return fail("lattice byte " + std::to_string(i) + " is not 0 or 1");
  }
  for (int y = 0; y < m_size; ++y) {
    for (int x = 0; x < m_size; ++x) {
      const int expected = CountOccupiedNeighbours(s.lattice, m_size, m_periodic, m_model.lattice, x, y);
      if (m_neighbours[static_cast<std::size_t>(y) * m_size + x] != expected) {
        return fail("neighbour count of site (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(m_neighbours[static_cast<std::size_t>(y) * m_size + x]) + ", not " +
                    std::to_string(expected));
      }
    }
  }
  // The codes against the reference listing, which comes in key order; the
  // block counts against the codes; and the tree against the running per-class
  // sums up to each group's end: a tree whose every prefix query is right has
  // every node right.
  const std::vector<ContinuousHop> hops = ListContinuousHops(s, m_hopModel, m_model.lattice);
  const int directions = MostNeighbours(m_model.lattice);
  std::size_t next = 0;
  // The first array sums the hops up to the current key, as the tree's prefix sums do; the second
  // covers the current block and is cleared at its end.
  std::int64_t running[MAX_HOP_CLASS_COUNT] = {};
  int inBlock[MAX_HOP_CLASS_COUNT] = {};
  for (int key = 0; key < static_cast<int>(m_code.size()); ++key) {
    const int x = key / m_size, y = key % m_size;
    std::uint64_t code = 0;
    // The bound on key matters for the padding after the last site. At size 10, key 103 would give
    // x 10 and y 3, whose index 40 is really site (0, 4). Padding keys must have code 0.
    for (; next < hops.size() && hops[next].origin == y * m_size + x && key < m_size * m_size; ++next) {
      const ContinuousHop& hop = hops[next];
      int direction = 0;
      // Stops one short of the end: a hop that matched no earlier direction is taken to be in the
      // last.
      while (direction < directions - 1) {
        const HopOffset o = WithLattice(m_model.lattice, [y, direction](auto shape) {
          return decltype(shape)::Hops(y)[static_cast<std::size_t>(direction)];
        });
        if (NeighbourIndex(m_size, m_periodic, x, y, o.dx, o.dy) == hop.destination) break;
        ++direction;
      }
      code |= static_cast<std::uint64_t>(hop.hopClass + 1) << (CODE_BITS * direction);
      ++running[hop.hopClass];
    }
    if (code != m_code[key]) {
      return fail("hops of site (" + std::to_string(x) + ", " + std::to_string(y) + ") are coded " +
                  std::to_string(m_code[key]) + ", not " + std::to_string(code));
    }
    for (int c = 0; c < m_classCount; ++c) inBlock[c] += CountFields(code, static_cast<std::uint64_t>(c) + 1);
    if ((key + 1) % BLOCK_SITES != 0) continue;
    const int block = key >> BLOCK_SHIFT;
    for (int c = 0; c < m_classCount; ++c) {
      const int kept = m_blockHops[static_cast<std::size_t>(c) * m_blockCount + block];
      if (kept != inBlock[c]) {
        return fail("block " + std::to_string(block) + " counts " + std::to_string(kept) + " hops of class " +
                    std::to_string(c) + ", not " + std::to_string(inBlock[c]));
      }
      inBlock[c] = 0;
    }
    if ((block + 1) % GROUP_BLOCKS != 0) continue;
    std::int64_t query[MAX_HOP_CLASS_COUNT] = {};
    // Sums the groups up to this one by removing the lowest set bit: node 7, then 6, then 4.
    for (int i = (block >> GROUP_SHIFT) + 1; i > 0; i -= i & -i) {
      for (int c = 0; c < m_classCount; ++c)
        query[c] += m_tree[static_cast<std::size_t>(i) * m_classCount + c];
    }
    for (int c = 0; c < m_classCount; ++c) {
      if (query[c] != running[c]) {
        return fail("the tree counts " + std::to_string(query[c]) + " hops of class " + std::to_string(c) +
                    " up to group " + std::to_string(block >> GROUP_SHIFT) + ", not " +
                    std::to_string(running[c]));
      }
    }
  }
  // Hops remain when one was out of step with the keys, because the loop above waits for that
  // origin and matches none after it.
  if (next != hops.size()) return fail("a hop was listed out of key order");
  for (int c = 0; c < m_classCount; ++c) {
    if (running[c] != m_total[c]) {
      return fail("class " + std::to_string(c) + " has " + std::to_string(m_total[c]) + " hops, not " +
                  std::to_string(running[c]));
    }
  }
  if (const auto atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1}); atoms != m_atoms) {
    return fail("the engine counts " + std::to_string(m_atoms) + " atoms, not " + std::to_string(atoms));
  }
  if (const long long monomers = CountMonomers(s.lattice, m_size, m_periodic, m_model.lattice);
      monomers != m_monomers) {
    return fail("the engine counts " + std::to_string(m_monomers) + " monomers, not " +
                std::to_string(monomers));
  }
  if (m_emptyIndex.Kept() && !m_emptyIndex.Matches(s.lattice)) {
    return fail("the index of empty sites is not the lattice's");
  }
  // Before the ring is settled, a starting surface may rightly have atoms there and pixels of
  // another colour.
  if (!m_periodic && m_ringSettled) {
    std::string unsettled;  // the first ring site with an atom or without its red
    Geometry(m_size, Boundary::ABSORBING).ForEachRingSite([&](int x, int y) {
      const std::size_t site = static_cast<std::size_t>(y) * m_size + x;
      const std::uint8_t* pixel = &s.frame[site * 4];
      // The walk over the ring cannot be left early, so later sites are skipped once a fault is
      // noted.
      if (!unsettled.empty()) return;
      if (s.lattice[site] != 0) {
        unsettled = "ring site " + std::to_string(site) + " holds an atom";
      } else if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 255) {
        unsettled = "ring pixel " + std::to_string(site) + " is not red";
      }
    });
    if (!unsettled.empty()) return fail(unsettled);
  }
  return true;
}

// Counts what the vectors have reserved, not just what they use. The surface is not included, as
// the engine only points to it.
std::size_t ContinuousFastEngine::MemoryBytes() const {
  return sizeof *this + m_neighbours.capacity() * sizeof(std::uint8_t) +
         m_code.capacity() * sizeof(std::uint64_t) + m_blockHops.capacity() * sizeof(std::uint8_t) +
         m_tree.capacity() * sizeof(std::int32_t) + m_landing.MemoryBytes() + m_emptyIndex.MemoryBytes();
}

}  // namespace dravik
