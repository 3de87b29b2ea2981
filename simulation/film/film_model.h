#pragma once

// Thin films: solid-on-solid growth on many layers. Each column of the
// lattice holds a stack of atoms; the top atom of a column hops to any
// neighbouring column over the barrier Ed + f * Eb, f the neighbours at least
// as high as its own column, plus a step barrier Es when the hop goes up or
// down a step. Deposits land on a drawn column and stay. The rates, the draws
// and the clock are the continuous kinetics' (simulation/continuous.h), so a
// film run and a single-layer run draw alike for the same kind of step.
//
// Everything here takes the lattice's shape (simulation/lattices/) as a
// template parameter, so that each shape is one more instantiation; the
// shapes instantiated are listed at the end of film_model.cpp.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulation/geometry.h"
#include "simulation/hop_models/parameters.h"

namespace dravik {

// A column holds at most this many atoms: a height is one byte.
inline constexpr int FILM_MAX_HEIGHT = 255;
inline constexpr int MIN_FILM_SIZE = 8;
inline constexpr int MAX_FILM_SIZE = 16384;

struct FilmModel {
  double diffusionBarrier = DEFAULT_DIFFUSION_BARRIER;  // Ed, eV
  double bondEnergy = DEFAULT_BOND_ENERGY;              // Eb, eV
  double stepBarrier = 0.0;                             // Es, eV
  double temperature = 60.0;                            // T, K
  double attemptFrequency = DEFAULT_ATTEMPT_FREQUENCY;  // nu, s^-1
  double flux = 1.0;                                    // F, monolayers per second, unless diffusionToFlux
  // R = D / F, D the rate of class 0: when given, F is D / R and `flux` is not read.
  std::optional<double> diffusionToFlux;
  int size = 150;  // N, even
  Boundary boundary = Boundary::PERIODIC;

  bool operator==(const FilmModel&) const = default;
};

struct ContinuousModel;

// The film a continuous model of many layers runs: its Ed, Eb, Es, T, nu,
// flux or D/F, size and boundary.
FilmModel FilmModelOf(const ContinuousModel& model);

// "" when the model can be run, else one line naming the value at fault: N
// even 8 ... 16384, T finite > 0 with k * T > 0, Ed, Eb, Es finite >= 0, nu
// finite > 0, F finite >= 0, R finite > 0, and no total rate that could
// overflow.
[[nodiscard]] std::string ValidateFilmModel(const FilmModel& model);

// Hop classes c = 2 f + i, f the origin's bonds 0 ... z and i 1 for an
// interlayer hop: 2 (z + 1) of them, z the shape's neighbour count.
template <typename Shape>
inline constexpr int FILM_CLASS_COUNT = 2 * (Shape::NEIGHBOUR_COUNT + 1);
constexpr int FilmClass(int bonds, bool interlayer) { return 2 * bonds + (interlayer ? 1 : 0); }

// E(c) = Ed + f * Eb, then + Es for an interlayer class: the product first,
// then the sums left to right.
double FilmClassEnergy(const FilmModel& model, int hopClass);
// rate(c) = exp(-(E(c) * q) / (k * T)) * nu, for `count` classes.
void FilmRates(const FilmModel& model, int count, double* rates);
// D, the rate of class 0 (a lone atom on a terrace, per direction).
double FilmDiffusionRate(const FilmModel& model);
// F: `flux`, or D / R when R is given.
double FilmFlux(const FilmModel& model);
// F * N^2, N^2 converted to double, then one product.
double FilmDepositionRate(const FilmModel& model);

// Everything a film run carries forward besides its model. heights: byte
// y * size + x, the atoms of column (x, y).
struct FilmSurface {
  // Throws std::invalid_argument for a model that does not validate.
  FilmSurface(const FilmModel& model, std::uint64_t seed);

  int size;
  Boundary boundary;
  std::vector<std::uint8_t> heights;
  std::mt19937_64 generator;
  double time = 0.0;           // seconds
  std::uint64_t events = 0;    // events carried out (a halt is none)
  std::uint64_t deposits = 0;  // every deposit, onto the ring too
  std::uint64_t absorbed = 0;  // atoms the absorbing ring's emptying removed

  bool operator==(const FilmSurface&) const = default;
};

// Replaces the heights with a starting surface of size x size bytes, each a
// height. "" on success, else the reason, and the surface is left as it was.
[[nodiscard]] std::string SetFilmStartingSurface(FilmSurface& surface, std::span<const std::uint8_t> bytes);

// One possible hop: byte indices of its origin and destination columns.
struct FilmHop {
  int origin;
  int destination;
  int hopClass;

  bool operator==(const FilmHop&) const = default;
};

// Every possible hop on the surface as it stands, in list order: origins x
// outer, y inner, each origin's hops in the shape's hop order.
template <typename Shape>
std::vector<FilmHop> ListFilmHops(const FilmSurface& surface);

// What ends a run whose event would put an atom on a full column: the
// column, and the one line to show.
class FilmColumnFull : public std::runtime_error {
 public:
  FilmColumnFull(int x, int y);
  int x;
  int y;
};

struct FilmEvent {
  int hopClass = -1;       // the class of the hop carried out, or -1
  bool deposited = false;  // a deposit, onto the ring too
  bool halted = false;     // the total rate was 0: nothing happened, no draw
  int destination = -1;    // the column that gained an atom, or -1

  bool operator==(const FilmEvent&) const = default;
};

// The straightforward engine: lists every hop for every event. Bound to a
// surface it does not own, which must outlive it; throws
// std::invalid_argument for a model that does not validate or a surface of
// another size or boundary.
template <typename Shape>
class FilmReferenceEngine {
 public:
  static constexpr int CLASS_COUNT = FILM_CLASS_COUNT<Shape>;

  FilmReferenceEngine(FilmSurface& surface, const FilmModel& model);

  // One event. When its destination column already holds FILM_MAX_HEIGHT
  // atoms, throws FilmColumnFull, after the event's draws and with the
  // heights as they were.
  FilmEvent Step();

  const double* Rates() const { return m_rates; }
  double DepositionRate() const { return m_depositionRate; }

 private:
  FilmSurface* m_surface;
  FilmModel m_model;
  double m_rates[CLASS_COUNT] = {};
  double m_depositionRate = 0.0;
  std::vector<FilmHop> m_hops;  // scratch, kept to spare an allocation per event
};

// One event of the reference engine on `surface`, the rates made afresh.
template <typename Shape>
FilmEvent FilmStep(FilmSurface& surface, const FilmModel& model) {
  return FilmReferenceEngine<Shape>(surface, model).Step();
}

}  // namespace dravik
