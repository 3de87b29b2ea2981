#include <algorithm>

#include "simulation/engine.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"

namespace dravik {

void Engine::StepsInto(int count, RunTally& tally) {
  for (int i = 0; i < count; ++i) {
    const EventResult event = Step();
    tally.Count({event.hopClass, event.deposited});
  }
}

bool Engine::CheckInvariants(std::string* /*why*/) const { return true; }

long long Engine::Atoms() const {
  const std::int8_t* lattice = Lattice();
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
    return {step.hopClass, step.deposited, false, false};
  }
  void StepsInto(int count, RunTally& tally) override {
    for (int i = 0; i < count; ++i) tally.Count(m_engine.Step());
  }
  void Sync() override {
    if constexpr (requires(Stepped & e) { e.Sync(); }) m_engine.Sync();
  }
  bool CheckInvariants(std::string* why) const override {
    if constexpr (requires(const Stepped& e) { e.CheckInvariants(why); }) {
      return m_engine.CheckInvariants(why);
    } else {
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

}  // namespace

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
  engine->Sync();
  return engine;
}

}  // namespace dravik
