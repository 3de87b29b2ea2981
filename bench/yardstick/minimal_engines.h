#pragma once

// Minimal engines of the continuous models: the yardstick the benchmarks hold
// Dravik's fast engine against. Each takes the model's rates and hop classes
// from simulation/hop_model.h and nothing else of Dravik's engines; each keeps
// a flat lattice of bytes (an occupied bit and the neighbour count) and
// swap-remove lists, and takes an event in three draws: which list, which
// member, the time. They take statistically the same growth as Dravik, not
// its events: a test compares their island densities.
//
// What they do: periodic edges, deposits onto an occupied site lost (a
// film's deposit always stays), F or D/F. Anything else (absorbing edges,
// nearest landing) is refused.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulation/continuous.h"
#include "simulation/film/film_model.h"
#include "simulation/hop_model.h"

namespace dravik::yardstick {

// What both engines count; atoms are deposits that stayed (no edge absorbs).
struct MinimalTally {
  double time = 0.0;
  std::uint64_t events = 0;
  std::uint64_t deposits = 0;
  std::uint64_t lost = 0;
  std::int64_t atoms = 0;
};

// The site's byte: bit 3 occupied, bits 0 ... 2 its occupied neighbours;
// bit 4, the hop lists' own, set while the site has listed hops, so that an
// empty site without any is passed over without reading its hop word.
inline constexpr std::uint8_t OCCUPIED = 8;
inline constexpr std::uint8_t COUNT_MASK = 7;
inline constexpr std::uint8_t LISTED = 16;

// An atom's list is its neighbour count f, 0 ... 6, and every hop of an atom
// with f neighbours has the rate of f: the bond model, whose class (f, g)
// costs Ed + f Eb whatever g. An atom of list f weighs (6 - f) r(f); the
// member's draw also picks its hop among its 6 - f empty neighbours.
class MinimalAtomEngine {
 public:
  // `lattice`: size x size bytes of 0 and 1, y * size + x. Throws
  // std::invalid_argument for a model that does not validate or is not the
  // bond model on periodic edges with lost deposits, or a lattice that does
  // not fit it.
  MinimalAtomEngine(const ContinuousModel& model, std::span<const std::int8_t> lattice, std::uint64_t seed);

  // One event; false, with nothing drawn, when the total rate is 0.
  bool Step();

  const MinimalTally& Tally() const { return m_tally; }
  int Size() const { return m_size; }
  // 0 or 1 a site, as Dravik's lattice.
  std::vector<std::int8_t> Lattice() const;
  std::size_t MemoryBytes() const;
  // Whether the lists, positions and counts are what the lattice gives; if
  // not, `why` names the first difference.
  [[nodiscard]] bool CheckInvariants(std::string* why) const;

 private:
  static constexpr int LISTS = 7;

  void Insert(std::uint32_t site, int list);
  void Remove(std::uint32_t site, int list);
  void AddToNeighbours(std::uint32_t site, int delta);
  void Occupy(std::uint32_t site);
  void Move(std::uint32_t origin, std::uint32_t destination);

  int m_size;
  std::vector<std::uint8_t> m_cell;
  std::vector<std::uint32_t> m_position;  // by site, its place in its list
  std::vector<std::uint32_t> m_list[LISTS];
  double m_atomRate[LISTS] = {};
  double m_depositionRate;
  std::mt19937_64 m_generator;
  MinimalTally m_tally;
};

// A list per hop class, for models whose rate depends on more than the
// origin (the window and table models; the bond model also runs here). A hop
// is its slot, origin * 6 + k, k a direction in neighbour order; a site keeps
// the class + 1 of each of its six slots in one word.
class MinimalHopEngine {
 public:
  // As MinimalAtomEngine's, for any hop model.
  MinimalHopEngine(const ContinuousModel& model, std::span<const std::int8_t> lattice, std::uint64_t seed);

  bool Step();

  const MinimalTally& Tally() const { return m_tally; }
  int Size() const { return m_size; }
  std::vector<std::int8_t> Lattice() const;
  std::size_t MemoryBytes() const;
  [[nodiscard]] bool CheckInvariants(std::string* why) const;
  // Hops of class c.
  std::size_t HopCount(int c) const { return m_list[c].size(); }

 private:
  // The sites whose hops a change at one site or a hop can touch: those
  // within two neighbour steps, of the origin and of the destination.
  static constexpr int MAX_REACH = 2 * NeighbourReach::SIZE;
  struct Reach {
    SiteOffset offset[MAX_REACH];
    int count = 0;
  };

  std::uint64_t Classify(int x, int y) const;
  void Reclassify(int x, int y);
  void ReclassifyAround(int x, int y, const Reach& reach);
  void SetOccupied(std::uint32_t site, bool occupied);

  int m_size;
  int m_classCount;
  HopModel m_hopModel;
  std::vector<std::uint8_t> m_cell;
  std::vector<std::uint64_t> m_codes;     // by site, byte k: class + 1 of slot k, 0 none
  std::vector<std::uint32_t> m_position;  // by slot, its place in its class's list
  std::vector<std::uint32_t> m_list[MAX_HOP_CLASS_COUNT];
  double m_rate[MAX_HOP_CLASS_COUNT] = {};
  double m_depositionRate;
  Reach m_siteReach[Geometry::ROW_CLASSES];
  Reach m_hopReach[Geometry::ROW_CLASSES][Geometry::NEIGHBOUR_COUNT];
  std::mt19937_64 m_generator;
  MinimalTally m_tally;
};

// Thin films: a list per film hop class (2 f + interlayer), of hop slots as
// above, a column's byte its height. A column whose height changes touches the
// hops of itself and its neighbours alone: their bonds and whether a hop
// crosses a step read no column further off.
class MinimalFilmEngine {
 public:
  static constexpr int CLASS_COUNT = FILM_CLASS_COUNT<Geometry::Shape>;

  // `heights`: size x size bytes, y * size + x. Throws std::invalid_argument
  // for a model that does not validate or is not periodic, or heights that
  // do not fit it.
  MinimalFilmEngine(const FilmModel& model, std::span<const std::uint8_t> heights, std::uint64_t seed);

  // One event; false, with nothing drawn, when the total rate is 0. Throws
  // std::length_error when the event's column already holds FILM_MAX_HEIGHT.
  bool Step();

  const MinimalTally& Tally() const { return m_tally; }
  const std::vector<std::uint8_t>& Heights() const { return m_height; }
  std::size_t MemoryBytes() const;
  [[nodiscard]] bool CheckInvariants(std::string* why) const;

 private:
  std::uint64_t Classify(int x, int y) const;
  void Reclassify(int x, int y);
  void ReclassifyAround(std::uint32_t column);

  int m_size;
  std::vector<std::uint8_t> m_height;
  std::vector<std::uint64_t> m_codes;     // by column, byte k: class + 1 of slot k
  std::vector<std::uint32_t> m_position;  // by slot
  std::vector<std::uint32_t> m_list[CLASS_COUNT];
  double m_rate[CLASS_COUNT] = {};
  double m_depositionRate;
  std::mt19937_64 m_generator;
  MinimalTally m_tally;  // atoms: the atoms on the film
};

}  // namespace dravik::yardstick
