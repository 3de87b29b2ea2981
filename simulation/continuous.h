#pragma once

// Continuous-time growth: a flux of atoms onto an N x N surface, periodic or
// absorbing at its edges, with the window's hop enumeration, a hop model
// (simulation/hop_model.h) that classes the hops, and a clock that advances
// by exponential waiting times. Two engines take the same events byte for
// byte: a reference that rebuilds every hop for every event, and a fast one
// that keeps per-class counts in list order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/geometry.h"
#include "simulation/hop_model.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

namespace dravik {

inline constexpr int MIN_CONTINUOUS_SIZE = 8;
inline constexpr int MAX_CONTINUOUS_SIZE = 16384;
inline constexpr double DEFAULT_FLUX = 1.0;  // monolayers per second

// How many layers atoms grow in: one, the islands of the hop models (an
// atom never lands on another), or many, the film's columns of stacked atoms
// (simulation/film/), which take the bond model's Ed and Eb and a step barrier
// of their own in place of a hop model.
enum class Layers { ONE, MANY };

// The hop model's values (the temperature, the energies, nu, which rule) are
// HopParameters', the part of the model a HopModel is made from.
struct ContinuousModel : HopParameters {
  LatticeKind lattice = DEFAULT_LATTICE;  // the shape of the surface
  int size = 150;                         // N, even on the hexagonal lattice
  Boundary boundary = Boundary::PERIODIC;
  double flux = DEFAULT_FLUX;  // F, unless diffusionToFlux is given
  Landing landing = Landing::LOST;
  // R = D / F: when given, the flux is D / R (ContinuousFlux) and `flux` is
  // not read.
  std::optional<double> diffusionToFlux;
  Layers layers = Layers::ONE;
  double stepBarrier = 0.0;  // Es in eV, read with Layers::MANY only

  bool operator==(const ContinuousModel&) const = default;
};

const char* LayersName(Layers layers);
std::optional<Layers> ParseLayersName(std::string_view name);

// "" when the model can be run, else one line naming the value at fault.
// Beyond the plain ranges (N even 8 ... 16384; T finite > 0; energies finite
// >= 0; nu finite > 0; F finite >= 0) it refuses a temperature whose product
// with BOLTZMANN_CONSTANT underflows to 0, where a class of energy 0 would have
// the rate 0/0 = NaN, and values of nu or F so large that the total rate could
// overflow: every rate is then finite and every total finite. The hop model's
// values: Ed and Eb finite >= 0 (the defaults unless bond), barriers finite
// >= 0 and at least one (none unless table), R finite > 0 and, for a table,
// the pair 0:0 given.
[[nodiscard]] std::string ValidateContinuousModel(const ContinuousModel& model);
// The part of it that concerns the hop model, the landing rule and D/F.
[[nodiscard]] std::string ValidateContinuousHopModel(const ContinuousModel& model);

// Its checks that any model of continuous time shares, each "" or the line:
// the boundary one of the two; T finite > 0 with a product with
// BOLTZMANN_CONSTANT above 0; nu finite > 0 and small enough that `hopsPerSite`
// hops on each of `size` x `size` sites cannot overflow the total rate; F
// finite >= 0 and its deposition rate finite.
[[nodiscard]] std::string BoundaryFault(Boundary boundary);
[[nodiscard]] std::string TemperatureFault(double temperature);
[[nodiscard]] std::string AttemptFrequencyFault(double attemptFrequency, int size, double hopsPerSite);
[[nodiscard]] std::string FluxFault(double flux, int size);

// The same for the window's kinetics: "" or the temperature whose product with
// BOLTZMANN_CONSTANT underflows to 0 (a class of energy 0 would have the rate
// NaN, and every engine would choose the last hop of its list). Its other
// values (energies, deposit chance) are the ranges' alone, and every rate of
// a temperature that passes is finite, at most RATE_PREFACTOR.
[[nodiscard]] std::string ValidateSteppedModel(const ModelParameters& parameters);

// rate(c) = exp(-(E(c) * q) / (k * T)) * nu, in the window's order of
// operations, for the HopClassCount classes of the model (0 for a class
// without an energy).
void ComputeContinuousRates(const ContinuousModel& model, double* rates);

// The flux in monolayers per second: `flux`, or D / R in double when R is given.
double ContinuousFlux(const ContinuousModel& model);

// F * N^2: N^2 as an exact whole number converted to double, then one product.
double ContinuousDepositionRate(const ContinuousModel& model);

// The two draws of the model from one 64-bit output: a double in [0, 1) from
// its top 53 bits, and a whole number below m from the high half of its
// 128-bit product with m.
constexpr double UnitFromWord(std::uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }
__extension__ typedef unsigned __int128 UnsignedWide;  // g++ and clang both have it
constexpr std::uint64_t BelowFromWord(std::uint64_t word, std::uint64_t m) {
  return static_cast<std::uint64_t>((static_cast<UnsignedWide>(word) * m) >> 64);
}
inline double DrawUnit(std::mt19937_64& generator) { return UnitFromWord(generator()); }
inline std::uint64_t DrawBelow(std::mt19937_64& generator, std::uint64_t m) {
  return BelowFromWord(generator(), m);
}

// The generator's state as the standard stream operators write it on this
// library: the 312 state words followed by the position in them.
inline constexpr int GENERATOR_STATE_WORDS = 313;
using GeneratorState = std::array<std::uint64_t, GENERATOR_STATE_WORDS>;
GeneratorState SaveGenerator(const std::mt19937_64& generator);
// Sets `generator` from a saved state; "" on success, else the reason, and the
// generator is left as it was.
[[nodiscard]] std::string LoadGenerator(const GeneratorState& state, std::mt19937_64& generator);

// Everything a run carries forward besides its model: a plain value, copied to
// save a run and assigned to restore it (an engine bound to it then needs
// Sync). lattice: byte y * size + x, 0 empty / 1 occupied. frame: pixel
// (x, y) at byte (y * size + x) * 4, blue, green, red, 0.
struct ContinuousSurface {
  ContinuousSurface(const ContinuousModel& model, std::uint64_t seed);

  int size;
  Boundary boundary;
  std::vector<std::int8_t> lattice;
  std::vector<std::uint8_t> frame;
  std::mt19937_64 generator;
  double time = 0.0;           // seconds
  std::uint64_t events = 0;    // events carried out (a halt is none)
  std::uint64_t deposits = 0;  // every deposition, lost ones included
  std::uint64_t lost = 0;      // depositions that stayed nowhere
  // Atoms the absorbing ring's emptying removed: deposits onto the ring,
  // atoms that hopped onto it and those a starting surface had on it.
  std::uint64_t absorbed = 0;

  bool operator==(const ContinuousSurface&) const = default;
};

// Replaces the lattice with a starting surface of size x size bytes of 0 and
// 1. "" on success, else the reason, and the surface is left as it was.
[[nodiscard]] std::string SetStartingSurface(ContinuousSurface& surface, std::span<const std::uint8_t> bytes);

struct EventResult {
  int hopClass = NO_HOP_CLASS;  // the class of the hop carried out, or none
  bool deposited = false;       // a deposition, lost or not
  bool lost = false;            // it stayed nowhere: nothing changed
  bool halted = false;          // the total rate was 0: nothing happened, no draw

  bool operator==(const EventResult&) const = default;
};

// TotalEventRate and ChooseEvent over the window's nine classes.
inline double ContinuousTotalRate(const std::int64_t counts[HOP_CLASS_COUNT],
                                  const double rates[HOP_CLASS_COUNT], double depositionRate) {
  return TotalEventRate(counts, rates, HOP_CLASS_COUNT, depositionRate);
}
inline int ChooseContinuousEvent(const std::int64_t counts[HOP_CLASS_COUNT],
                                 const double rates[HOP_CLASS_COUNT], double depositionRate,
                                 double threshold) {
  return ChooseEvent(counts, rates, HOP_CLASS_COUNT, depositionRate, threshold);
}

// The nearest empty sites of an occupied site: breadth-first over the
// lattice's neighbours (across the edges when periodic), whole layers at a
// time, the empty sites of the first layer that holds any, in byte order. An
// engine keeps one for its scratch space, which costs what the layers hold.
class NearestEmptySearch {
 public:
  // Empty only when every site is occupied.
  const std::vector<int>& Find(const std::vector<std::int8_t>& lattice, int size, bool periodic, int site,
                               LatticeKind shape = DEFAULT_LATTICE);
  std::size_t MemoryBytes() const;

 private:
  std::vector<std::uint32_t> m_seen;  // m_mark where visited by this search
  std::uint32_t m_mark = 0;
  std::vector<int> m_layer;
  std::vector<int> m_next;
  std::vector<int> m_empty;
};

// Atoms of `lattice` (size x size bytes, 1 an atom) none of whose neighbours
// holds one, across the edges when periodic: the monomers, the groups of one
// IslandStats counts.
long long CountMonomers(const std::vector<std::int8_t>& lattice, int size, bool periodic,
                        LatticeKind shape = DEFAULT_LATTICE);

// Steps between two sites along neighbours: what the breadth-first layers of
// NearestEmptySearch number, across the edges when periodic, within the
// lattice when not.
int LatticeDistance(int size, bool periodic, int a, int b, LatticeKind shape = DEFAULT_LATTICE);

// The same nearest empty sites when few are empty: a sorted list of the empty
// sites (those off the ring, for an absorbing lattice, whose ring is looked
// at whole), each weighed by its distance, so that a landing costs what the
// empty sites are rather than the occupied lattice around them. A walk that
// finds one of E empty sites scattered over N^2 crosses about N^2 / E sites
// and the list weighs E: about 2 N empty sites is where they cost alike
// (measured by bench_continuous), so an engine builds the list once at most
// Bound(N) sites are empty and tells it of every change, and the list lets
// go of itself beyond twice that.
class NearestEmptyIndex {
 public:
  static constexpr std::size_t Bound(int size) { return 2 * static_cast<std::size_t>(size < 32 ? 32 : size); }

  void Build(const std::vector<std::int8_t>& lattice, int size, bool periodic,
             LatticeKind shape = DEFAULT_LATTICE);
  void Clear();
  bool Kept() const { return m_kept; }
  // Site `index` is now empty or not; dropped when it grows too long.
  void Change(int index, bool empty);
  // As NearestEmptySearch::Find, from the list.
  const std::vector<int>& Find(const std::vector<std::int8_t>& lattice, int site);
  // Whether the list holds exactly the lattice's empty sites (off the ring).
  [[nodiscard]] bool Matches(const std::vector<std::int8_t>& lattice) const;
  std::size_t MemoryBytes() const;

 private:
  bool Listed(int index) const;

  bool m_kept = false;
  int m_size = 0;
  bool m_periodic = true;
  LatticeKind m_shape = DEFAULT_LATTICE;
  std::vector<int> m_empty;  // ascending
  std::vector<int> m_nearest;
};

// One possible hop: lattice byte indices of its origin and destination.
struct ContinuousHop {
  int origin;
  int destination;
  int hopClass;

  bool operator==(const ContinuousHop&) const = default;
};

// Every possible hop on the surface as it stands, in list order, classed by
// `model` (by the window's when none is given), on the lattice `shape`.
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface);
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface, const HopModel& model,
                                              LatticeKind shape = DEFAULT_LATTICE);

// The straightforward engine: lists every hop for every event. Bound to a
// surface it does not own, which must outlive it; throws std::invalid_argument
// for a model that does not validate or does not fit the surface.
class ContinuousReferenceEngine {
 public:
  ContinuousReferenceEngine(ContinuousSurface& surface, const ContinuousModel& model);

  EventResult Step();

 private:
  ContinuousSurface* m_surface;
  ContinuousModel m_model;
  HopModel m_hopModel;
  double m_depositionRate;
  NearestEmptySearch m_landing;
};

// The same events in O(log N^2) each: per-site hop codes in list order and,
// per class, a Fenwick tree of the hop counts of blocks of sites, so that the
// k-th hop of a class is found without walking the list. Only the sites within
// two neighbour steps of a change are reclassified. Bound like the reference
// engine; after anything else writes the surface, call Sync before Step.
class ContinuousFastEngine {
 public:
  ContinuousFastEngine(ContinuousSurface& surface, const ContinuousModel& model);
  ContinuousFastEngine(const ContinuousFastEngine&) = delete;
  ContinuousFastEngine& operator=(const ContinuousFastEngine&) = delete;

  void Sync();
  EventResult Step();

  // Compares the kept state with one recomputed from the surface; when it
  // differs, `why` (if given) names the first difference. Costs a full pass.
  [[nodiscard]] bool CheckInvariants(std::string* why) const;

  // Bytes of the engine's own state (the surface's not included).
  std::size_t MemoryBytes() const;

  // Hops of class c on the surface.
  std::int64_t HopCount(int c) const { return m_total[c]; }
  int ClassCount() const { return m_classCount; }
  // Atoms on the surface, kept as it changes so that a run can stop at a
  // coverage without counting a million sites after every event.
  std::int64_t Atoms() const { return m_atoms; }
  // Atoms without a neighbour, kept alike, for the run's time integral of them.
  std::int64_t Monomers() const { return m_monomers; }

 private:
  static constexpr int BLOCK_SHIFT = 4;  // 16 sites to a block, at most 96 hops of a class
  static constexpr int BLOCK_SITES = 1 << BLOCK_SHIFT;
  static_assert(Geometry::NEIGHBOUR_COUNT * BLOCK_SITES <= UINT8_MAX, "a block's hops of a class fit a byte");
  static constexpr int GROUP_SHIFT = 5;  // 32 blocks to a group
  static constexpr int GROUP_BLOCKS = 1 << GROUP_SHIFT;
  static constexpr int CODE_BITS = 6;  // class + 1 of one hop direction: 0 ... 36
  static constexpr std::uint64_t CODE_MASK = (1u << CODE_BITS) - 1;
  static_assert(MAX_HOP_CLASS_COUNT <= CODE_MASK, "a class + 1 fits a hop direction's code");

  // Each compiled for each shape of Lattices, so that the hexagonal lattice's
  // loops are what they were before there was a choice; Step and Sync pick
  // the model's shape once per call.
  template <typename Shape>
  void SyncOn();
  template <typename Shape>
  EventResult StepOn();
  template <typename Shape>
  std::uint64_t ClassifySite(int x, int y) const;
  template <typename Shape>
  void Reclassify(int x, int y);
  template <typename Shape>
  void ReclassifyReach(int x, int y, std::span<const SiteOffset> reach);
  template <typename Shape>
  void SetSite(int x, int y, std::int8_t value);
  void AddToCount(int hopClass, int block, int delta);
  int FindHop(int hopClass, std::int64_t k, int& direction) const;
  template <typename Shape>
  void SettleRing();
  int Land(int drawn);
  int Wrap(int v) const { return Geometry(m_size, Boundary::PERIODIC).Wrap(v); }

  ContinuousSurface* m_surface;
  ContinuousModel m_model;
  HopModel m_hopModel;
  int m_classCount;
  double m_depositionRate;
  int m_size;
  bool m_periodic;
  int m_blockCount;  // whole groups of them
  int m_groupCount;
  int m_treeTop;  // the largest power of two not above m_groupCount
  // Index offsets of the neighbours, per row class, for sites away from the
  // edges: in counting order and in the hops' visiting order. Laid out for the
  // hexagonal lattice, which has the most of both; another shape fills the
  // first of each.
  NeighbourDeltas m_delta;

  std::vector<std::uint8_t> m_neighbours;  // by lattice index: CountNeighbours
  // By list key x * size + y, padded to whole groups: CODE_BITS per hop
  // direction in visiting order, class + 1, or 0 for no hop.
  std::vector<std::uint64_t> m_code;
  // Hops of class c in block b at [c * m_blockCount + b], so that a class's
  // counts of a group are one cache line.
  std::vector<std::uint8_t> m_blockHops;
  // Fenwick tree over the groups, 1-based, m_classCount counts per node:
  // small enough to stay in the cache.
  std::vector<std::int32_t> m_tree;
  std::int64_t m_total[MAX_HOP_CLASS_COUNT] = {};
  std::int64_t m_atoms = 0;
  std::int64_t m_monomers = 0;
  // Absorbing: the ring holds no atom and its pixels are red. Unknown after a
  // sync, settled by the next event.
  bool m_ringSettled = false;
  NearestEmptySearch m_landing;
  NearestEmptyIndex m_emptyIndex;  // kept with nearest landing on a nearly full lattice
};

}  // namespace dravik
