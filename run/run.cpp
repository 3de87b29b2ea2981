#include "run/run.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "snapshot/checkpoint.h"
#include "snapshot/exact_number.h"

namespace dravik {

const char* EngineName(EngineKind engine) { return engine == EngineKind::REFERENCE ? "reference" : "fast"; }

std::optional<EngineKind> ParseEngineName(std::string_view name) {
  if (name == "fast") return EngineKind::FAST;
  if (name == "reference") return EngineKind::REFERENCE;
  return std::nullopt;
}

Run::Run(std::uint32_t seed, const ModelParameters& model, EngineKind engine, const std::int8_t* start)
    : m_surface(std::make_unique<Surface>()), m_engine(engine), m_seed(seed) {
  m_surface->SetModel(model);
  m_surface->randomState = seed;
  if (start != nullptr) {
    std::memcpy(m_surface->lattice, start, SITE_COUNT);
  }
  Start();
}

Run::Run(const CheckpointState& checkpoint, std::optional<EngineKind> engine)
    : m_surface(std::make_unique<Surface>()),
      m_engine(engine ? *engine : ParseEngineName(checkpoint.engine).value_or(EngineKind::FAST)),
      m_seed(checkpoint.seed),
      m_tick(checkpoint.tick),
      m_tally(checkpoint.tally) {
  m_surface->SetModel(checkpoint.parameters);
  m_surface->randomState = checkpoint.randomState;
  // A checkpoint of this kinetics holds exactly these sizes; the caller has
  // checked the kinetics.
  std::memcpy(m_surface->lattice, checkpoint.lattice.data(), SITE_COUNT);
  std::memcpy(m_surface->frame, checkpoint.frame.data(), FRAME_BYTES);
  Start();
}

// The copy goes through the checkpoint's state, the one description of a run
// that restores completely; a checkpoint holds whole ticks, so the steps into
// the tick are carried over by hand.
Run::Run(const Run& other) : Run(CapturedState(other), other.m_engine) {
  m_stepsIntoTick = other.m_stepsIntoTick;
}

Run::~Run() = default;

CheckpointState Run::CapturedState(const Run& run) {
  CheckpointState checkpoint;
  run.Capture(checkpoint);
  return checkpoint;
}

void Run::Start() {
  // Only the engine in use is made: the other would cost its memory for nothing.
  if (m_engine == EngineKind::FAST) {
    m_fast = std::make_unique<FastEngine>(m_surface->Ref());
    m_fast->Sync();
  } else {
    m_reference = std::make_unique<ReferenceEngine>(m_surface->Ref());
  }
}

StepResult Run::Step() {
  const StepResult result = m_fast ? m_fast->Step() : m_reference->Step();
  m_tally.Count(result);
  if (++m_stepsIntoTick == STEPS_PER_TICK) {
    m_stepsIntoTick = 0;
    ++m_tick;
  }
  return result;
}

void Run::AdvanceTick() {
  if (m_fast) {
    do {
      m_tally.Count(m_fast->Step());
    } while (++m_stepsIntoTick < STEPS_PER_TICK);
  } else {
    do {
      m_tally.Count(m_reference->Step());
    } while (++m_stepsIntoTick < STEPS_PER_TICK);
  }
  m_stepsIntoTick = 0;
  ++m_tick;
}

IslandStats Run::Analyse() { return m_analyser.Analyse(m_surface->lattice); }

void Run::Capture(CheckpointState& checkpoint) const {
  checkpoint.kinetics = KINETICS_STEPPED;
  checkpoint.boundary = BOUNDARY_ABSORBING;
  checkpoint.size = LATTICE_SIZE;
  checkpoint.lattice.assign(m_surface->lattice, m_surface->lattice + SITE_COUNT);
  checkpoint.frame.assign(m_surface->frame, m_surface->frame + FRAME_BYTES);
  checkpoint.randomState = m_surface->randomState;
  checkpoint.parameters = m_surface->parameters;
  checkpoint.seed = m_seed;
  checkpoint.tick = m_tick;
  checkpoint.tally = m_tally;
  checkpoint.engine = EngineName(m_engine);
}

void Run::ShownFrame(std::uint8_t* frame) const {
  std::memcpy(frame, m_surface->frame, FRAME_BYTES);
  if (m_tally.steps == 0) {
    PaintBorderRing(frame);
  }
}

std::uint32_t SystemSeed() {
  std::uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  return std::random_device{}();
}

std::string DescribeModelOptions(const ModelParameters& parameters) {
  const ModelParameters window;
  std::string text;
  auto add = [&text](const std::string& option) { text += (text.empty() ? "" : " ") + option; };
  if (parameters.temperature != window.temperature) {
    add("--temperature " + FormatExact(parameters.temperature));
  }
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    if (parameters.hopEnergy[i] != window.hopEnergy[i]) {
      add("--hop-energy " + std::to_string(i) + "=" + FormatExact(parameters.hopEnergy[i]));
    }
  }
  if (parameters.depositChance != window.depositChance) {
    add("--deposit-chance " + std::to_string(parameters.depositChance));
  }
  return text;
}

std::string RunSummaryText(long long ticks, const RunTally& tally, int atoms, EngineKind engine,
                           double seconds, double engineSeconds) {
  const double stepsPerSecond = seconds > 0.0 ? static_cast<double>(tally.steps) / seconds : 0.0;
  const double engineStepsPerSecond =
      engineSeconds > 0.0 ? static_cast<double>(tally.steps) / engineSeconds : 0.0;
  char line[320];
  std::snprintf(line, sizeof line,
                "%lld ticks, %lld steps, %lld hops, %lld deposits, %d atoms, %.3f s, %.0f steps/s, "
                "%s engine %.3f s, %.0f steps/s",
                ticks, tally.steps, tally.hops, tally.deposits, atoms, seconds, stepsPerSecond,
                EngineName(engine), engineSeconds, engineStepsPerSecond);
  return line;
}

std::string SeedLineText(std::uint32_t seed, const ModelParameters& parameters) {
  const std::string model = DescribeModelOptions(parameters);
  return "dravik: seed " + std::to_string(seed) + (model.empty() ? "" : " ") + model;
}

}  // namespace dravik
