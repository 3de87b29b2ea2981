#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "simulation/continuous.h"
#include "simulation/driver.h"
#include "simulation/film/film_model.h"
#include "simulation/surface.h"

namespace dravik {

// Which engine takes a run's steps. Every engine gives the same run, byte for
// byte, so the choice is one of speed alone.
enum class EngineKind { FAST, REFERENCE };

// An engine of either kinetics over a surface it does not own, which must
// outlive it. A step of the window's kinetics and an event of the continuous
// one are both a Step(): what it did is an EventResult, of which the window's
// steps never halt or lose a deposit. The engine's state beyond the surface is
// derived from it, so a run is captured by copying its surface and restored by
// writing the surface back and calling Sync.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  virtual ~Engine() = default;

  virtual EventResult Step() = 0;
  // `count` steps (at least 1), each counted in `tally`: the whole-tick loop of
  // the window's kinetics, one call for them all. Only for engines whose steps
  // never halt, as the window's.
  virtual void StepsInto(int count, RunTally& tally);
  // Rebuilds what the engine keeps from the surface, after anything else
  // wrote it; engines that keep nothing do nothing.
  virtual void Sync() {}
  // Whether what the engine keeps is what the surface gives (a full pass);
  // if not, `why` (when given) names the first difference. True for engines
  // that keep nothing.
  [[nodiscard]] virtual bool CheckInvariants(std::string* why = nullptr) const;
  // Bytes of the engine's own state, the surface's not included; 0 where the
  // engine does not measure it.
  virtual std::size_t MemoryBytes() const { return 0; }

  // The surface stepped: N, its N x N lattice bytes (y * N + x) and its frame
  // (4 bytes a site).
  virtual int Size() const = 0;
  virtual const std::int8_t* Lattice() const = 0;
  virtual const std::uint8_t* Frame() const = 0;
  // Atoms on the lattice: kept by engines that can, else counted.
  virtual long long Atoms() const;
  // Atoms without a neighbour on a continuous surface, kept by engines that
  // can, else counted; the window's kinetics, which has no clock to weigh
  // them by, has its engines count none.
  virtual long long Monomers() const { return 0; }
};

// The engine of `kind` over a surface of the window's kinetics, synced.
[[nodiscard]] std::unique_ptr<Engine> MakeEngine(EngineKind kind, Surface& surface);
// The engine of `kind` over a continuous surface following `model`, synced.
// Throws std::invalid_argument for a model that does not validate or does not
// fit the surface.
[[nodiscard]] std::unique_ptr<Engine> MakeEngine(EngineKind kind, ContinuousSurface& surface,
                                                 const ContinuousModel& model);

// The engine of `kind` over a film following `model` on the lattice `shape`,
// synced. Its Lattice() is the columns holding atoms (h >= 1) as 0 and 1,
// its Frame() those drawn as the window draws atoms, both made afresh when
// asked for after a step; Atoms() is the film's atoms, every column's
// height summed. A step onto a full column throws FilmColumnFull. Throws
// std::invalid_argument as FilmReferenceEngine does.
[[nodiscard]] std::unique_ptr<Engine> MakeEngine(EngineKind kind, FilmSurface& surface,
                                                 const FilmModel& model, LatticeKind shape);

}  // namespace dravik
