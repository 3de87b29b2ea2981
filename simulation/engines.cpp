/*
 * Puts the engines of the window's, the continuous and the film kinetics behind one Engine
 * interface. Each adapter points at the caller's surface, builds its stepping engine over it,
 * forwards Step and hands the outcome on as an EventResult; where an engine offers less, the base
 * class's defaults answer. The MakeEngine overloads choose the adapter and call Sync before
 * returning it, so derived state matches the surface at the first step. Anything else that writes
 * the surface later must be followed by another Sync.
 */
#include <algorithm>

#include "simulation/engine.h"
#include "simulation/fast_engine.h"
#include "simulation/film/film_fast_engine.h"
#include "simulation/kinetics.h"

namespace dravik {

// Count adds one to the steps whatever the event did, so a halted event would be tallied as a
// step; only the hop class and the deposit flag are passed on.
void Engine::StepsInto(int count, RunTally& tally) {
  for (int i = 0; i < count; ++i) {
    const EventResult event = Step();
    tally.Count({event.hopClass, event.deposited});
  }
}

bool Engine::CheckInvariants(std::string* /*why*/) const { return true; }

long long Engine::Atoms() const {
  const std::int8_t* lattice = Lattice();
  // Counts the sites holding exactly 1. The size is widened first so that the product is not
  // computed in int.
  return std::count(lattice, lattice + static_cast<long long>(Size()) * Size(), std::int8_t{1});
}

namespace {

// The window's kinetics: an engine of simulation/kinetics.h or fast_engine.h
// over an owned Surface. The tick loop calls the engine's own Step directly,
// so a whole tick costs one virtual call.
template <typename Stepped>
class SteppedEngine final : public Engine {
 public:
  explicit SteppedEngine(Surface& surface) : m_surface(&surface), m_engine(surface.Ref()) {}

  EventResult Step() override {
    const StepResult step = m_engine.Step();
    // Origin and destination stay at their default of -1 even when a hop was carried out, so a
    // caller cannot locate the event from this result.
    return {step.hopClass, step.deposited, false, false};
  }
  void StepsInto(int count, RunTally& tally) override {
    for (int i = 0; i < count; ++i) tally.Count(m_engine.Step());
  }
  void Sync() override {
    // Decided at compile time: for an engine type without a Sync the body is empty, so one
    // template serves both kinds.
    if constexpr (requires(Stepped & e) { e.Sync(); }) m_engine.Sync();
  }
  bool CheckInvariants(std::string* why) const override {
    if constexpr (requires(const Stepped& e) { e.CheckInvariants(why); }) {
      return m_engine.CheckInvariants(why);
    } else {
      // The base answers true without looking, so for such an engine true says nothing about the
      // surface.
      return Engine::CheckInvariants(why);
    }
  }
  int Size() const override { return LATTICE_SIZE; }
  const std::int8_t* Lattice() const override { return m_surface->lattice; }
  const std::uint8_t* Frame() const override { return m_surface->frame; }

 private:
  Surface* m_surface;
  Stepped m_engine;
};

class ContinuousReference final : public Engine {
 public:
  // The lattice shape is kept here because the surface records only its size and boundary, and
  // CountMonomers needs the shape to find a site's neighbours.
  ContinuousReference(ContinuousSurface& surface, const ContinuousModel& model)
      : m_surface(&surface), m_engine(surface, model), m_lattice(model.lattice) {}

  EventResult Step() override { return m_engine.Step(); }
  long long Monomers() const override {
    return CountMonomers(m_surface->lattice, m_surface->size, m_surface->boundary == Boundary::PERIODIC,
                         m_lattice);
  }
  int Size() const override { return m_surface->size; }
  const std::int8_t* Lattice() const override { return m_surface->lattice.data(); }
  const std::uint8_t* Frame() const override { return m_surface->frame.data(); }

 private:
  ContinuousSurface* m_surface;
  ContinuousReferenceEngine m_engine;
  LatticeKind m_lattice;
};

class ContinuousFast final : public Engine {
 public:
  ContinuousFast(ContinuousSurface& surface, const ContinuousModel& model)
      : m_surface(&surface), m_engine(surface, model) {}

  EventResult Step() override { return m_engine.Step(); }
  void Sync() override { m_engine.Sync(); }
  bool CheckInvariants(std::string* why) const override { return m_engine.CheckInvariants(why); }
  std::size_t MemoryBytes() const override { return m_engine.MemoryBytes(); }
  int Size() const override { return m_surface->size; }
  const std::int8_t* Lattice() const override { return m_surface->lattice.data(); }
  const std::uint8_t* Frame() const override { return m_surface->frame.data(); }
  long long Atoms() const override { return m_engine.Atoms(); }
  long long Monomers() const override { return m_engine.Monomers(); }

 private:
  ContinuousSurface* m_surface;
  ContinuousFastEngine m_engine;
};

// A film behind the interface every run steps: its event as an EventResult,
// and the columns with atoms as the 0 and 1 of a single layer, for what
// reads a lattice (the islands, the frame). Those are made afresh from the
// heights when asked for after a step, which costs a pass of the lattice a
// look, as measuring it does anyway; the atoms are counted as they change.
template <typename FilmEngine>
class Film final : public Engine {
 public:
  Film(FilmSurface& surface, const FilmModel& model) : m_surface(&surface), m_engine(surface, model) {}

  EventResult Step() override {
    const FilmEvent event = m_engine.Step();
    m_coveredStale = m_frameStale = true;
    return {event.hopClass, event.deposited, false, event.halted};
  }
  // Sets the offset that Atoms() adds to the surface's running counters. With heights summing to
  // 50, 30 deposits and 4 atoms absorbed it is 50 - 30 + 4 = 24; after one more deposit Atoms()
  // gives 24 + 31 - 4 = 51 without a pass over the heights.
  void Sync() override {
    if constexpr (requires(FilmEngine & e) { e.Sync(); }) m_engine.Sync();
    long long atoms = 0;
    for (const std::uint8_t h : m_surface->heights) atoms += h;
    // What the ring takes and the deposits bring are counted by the surface.
    m_atomsBefore =
        atoms - static_cast<long long>(m_surface->deposits) + static_cast<long long>(m_surface->absorbed);
    m_coveredStale = m_frameStale = true;
  }
  bool CheckInvariants(std::string* why) const override {
    if constexpr (requires(const FilmEngine& e) { e.CheckInvariants(why); }) {
      return m_engine.CheckInvariants(why);
    } else {
      return Engine::CheckInvariants(why);
    }
  }
  std::size_t MemoryBytes() const override {
    if constexpr (requires(const FilmEngine& e) { e.MemoryBytes(); }) {
      return m_engine.MemoryBytes();
    } else {
      return 0;
    }
  }
  int Size() const override { return m_surface->size; }
  // A pointer from an earlier call shows the new heights only once this is called again after the
  // step. The rebuild writes members from a const method, hence the mutable buffers and flags, so
  // two threads must not ask the same film at once.
  const std::int8_t* Lattice() const override {
    if (m_coveredStale) {
      const std::vector<std::uint8_t>& heights = m_surface->heights;
      m_covered.resize(heights.size());
      for (std::size_t site = 0; site < heights.size(); ++site) m_covered[site] = heights[site] >= 1 ? 1 : 0;
      m_coveredStale = false;
    }
    return m_covered.data();
  }
  const std::uint8_t* Frame() const override {
    if (m_frameStale) {
      const std::vector<std::uint8_t>& heights = m_surface->heights;
      m_frame.assign(heights.size() * 4, 0);
      for (std::size_t site = 0; site < heights.size(); ++site) {
        // Sets the three colour bytes; the fourth stays 0 from the assign above, which also turns
        // columns that have lost all their atoms black again.
        if (heights[site] >= 1) std::fill_n(&m_frame[site * 4], 3, std::uint8_t{255});
      }
      m_frameStale = false;
    }
    return m_frame.data();
  }
  long long Atoms() const override {
    return m_atomsBefore + static_cast<long long>(m_surface->deposits) -
           static_cast<long long>(m_surface->absorbed);
  }

 private:
  FilmSurface* m_surface;
  FilmEngine m_engine;
  long long m_atomsBefore = 0;
  mutable bool m_coveredStale = true;
  mutable bool m_frameStale = true;
  mutable std::vector<std::int8_t> m_covered;
  mutable std::vector<std::uint8_t> m_frame;
};

}  // namespace

std::unique_ptr<Engine> MakeEngine(EngineKind kind, FilmSurface& surface, const FilmModel& model,
                                   LatticeKind shape) {
  // The lambda's return type is written out because its two returns make different pointer types,
  // which deduction would reject. Here the run-time shape becomes a template argument of the
  // engine.
  std::unique_ptr<Engine> engine = WithLattice(shape, [&](auto lattice) -> std::unique_ptr<Engine> {
    using Shape = decltype(lattice);
    if (kind == EngineKind::FAST) return std::make_unique<Film<FilmFastEngine<Shape>>>(surface, model);
    return std::make_unique<Film<FilmReferenceEngine<Shape>>>(surface, model);
  });
  // For a film this also sets the atom offset, which is 0 until then: without it Atoms() would
  // leave out the atoms of a starting film.
  engine->Sync();
  return engine;
}

std::unique_ptr<Engine> MakeEngine(EngineKind kind, Surface& surface) {
  std::unique_ptr<Engine> engine;
  if (kind == EngineKind::FAST) {
    engine = std::make_unique<SteppedEngine<FastEngine>>(surface);
  } else {
    engine = std::make_unique<SteppedEngine<ReferenceEngine>>(surface);
  }
  engine->Sync();
  return engine;
}

std::unique_ptr<Engine> MakeEngine(EngineKind kind, ContinuousSurface& surface,
                                   const ContinuousModel& model) {
  std::unique_ptr<Engine> engine;
  if (kind == EngineKind::FAST) {
    engine = std::make_unique<ContinuousFast>(surface, model);
  } else {
    engine = std::make_unique<ContinuousReference>(surface, model);
  }
  // Does nothing for the reference adapter, which inherits the empty Sync.
  engine->Sync();
  return engine;
}

}  // namespace dravik
