#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/island_stats.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/surface.h"

namespace dravik {

struct CheckpointState;

// Which engine takes a run's steps. Every engine gives the same run, byte for
// byte, so the choice is one of speed alone.
enum class EngineKind { FAST, REFERENCE };

const char* EngineName(EngineKind engine);
std::optional<EngineKind> ParseEngineName(std::string_view name);

// One run of the window's kinetics as a value: its surface (lattice, picture,
// generator, model), the engine over it, the tally and how far it has got. Any
// number of runs live side by side, each on whichever thread drives it; one run
// is driven by one thread at a time.
class Run {
 public:
  // A run from `seed`, from the empty surface or from `start` (SITE_COUNT sites).
  Run(std::uint32_t seed, const ModelParameters& model, EngineKind engine,
      const std::int8_t* start = nullptr);
  // A run that goes on exactly where `checkpoint` left off; with another engine
  // if `engine` is given.
  Run(const CheckpointState& checkpoint, std::optional<EngineKind> engine);
  ~Run();
  // An independent run at the same state, also between the steps of a tick,
  // with the same engine; it goes on exactly as the original would.
  Run(const Run& other);
  Run& operator=(const Run&) = delete;

  // One step, counted; the tick advances after every STEPS_PER_TICK of them.
  StepResult Step();
  // The rest of the current tick (a whole tick at a tick's end).
  void AdvanceTick();

  long long Tick() const { return m_tick; }
  int StepsIntoTick() const { return m_stepsIntoTick; }
  const RunTally& Tally() const { return m_tally; }
  std::uint32_t Seed() const { return m_seed; }
  EngineKind Engine() const { return m_engine; }
  const Surface& State() const { return *m_surface; }

  // The island statistics of the lattice as it stands, in this run's own
  // analyser, whose labelling stays readable until the next call.
  IslandStats Analyse();
  const IslandAnalyser& Analyser() const { return m_analyser; }

  // The run's state into a checkpoint: lattice, frame, generator, model, seed,
  // tick, tally and engine. The recorders' part is their owner's to fill.
  void Capture(CheckpointState& checkpoint) const;

  // The picture as shown: before the first step no step has painted the red
  // ring, which every later picture shows, so it is painted in a copy.
  void ShownFrame(std::uint8_t* frame) const;

 private:
  static CheckpointState CapturedState(const Run& run);
  void Start();

  std::unique_ptr<Surface> m_surface;
  EngineKind m_engine;
  std::unique_ptr<ReferenceEngine> m_reference;
  std::unique_ptr<FastEngine> m_fast;
  IslandAnalyser m_analyser;
  std::uint32_t m_seed = 0;
  long long m_tick = 0;
  int m_stepsIntoTick = 0;
  RunTally m_tally;
};

// A seed from the system's random source, so that runs started together differ.
std::uint32_t SystemSeed();

// The model values that differ from the window's, as the options that set them
// ("--temperature 80 --hop-energy 3=0.15"), in shortest exact form; "" for the
// window's model.
std::string DescribeModelOptions(const ModelParameters& parameters);

// The line a run starts with, from which it can be repeated:
// "dravik: seed 5 --temperature 80".
std::string SeedLineText(std::uint32_t seed, const ModelParameters& parameters);

// The line a finished run ends with: "600 ticks, 36000 steps, ..., fast engine
// 0.006 s, ... steps/s".
std::string RunSummaryText(long long ticks, const RunTally& tally, int atoms, EngineKind engine,
                           double seconds, double engineSeconds);

}  // namespace dravik
