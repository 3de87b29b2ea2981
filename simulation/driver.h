#pragma once

#include "simulation/hop_model.h"

namespace dravik {

inline constexpr int TICKS_PER_SECOND = 10;
inline constexpr int STEPS_PER_TICK = 60;
inline constexpr const char* SNAPSHOT_FILE_NAME = "Dravik_60_150x150.dat";
// The most ticks a run may be asked for: more would overflow its step count.
inline constexpr long long MAX_RUN_TICKS = 0x7fffffffffffffffLL / STEPS_PER_TICK;

// What a run's steps did so far: counted once, for the summary line, the time
// series and the checkpoint alike.
struct RunTally {
  long long steps = 0;
  long long hops = 0;
  // By class: the window's nine, or the 36 (f, g) of the continuous
  // kinetics' other hop models; the rest stay 0.
  long long hopsByClass[MAX_HOP_CLASS_COUNT] = {};
  long long deposits = 0;

  void Count(const StepResult& result) {
    ++steps;
    if (result.hopClass >= 0) {
      ++hops;
      ++hopsByClass[result.hopClass];
    }
    deposits += result.deposited ? 1 : 0;
  }
  bool operator==(const RunTally&) const = default;
};

// One step of the straightforward engine: rebuild the list, select, execute.
StepResult RunStep();

// One step of some engine. Every engine gives the same run, so callers pick by
// speed alone.
using StepFunction = StepResult (*)();

// The steps of one tick, taken by `step` (RunStep or FastStep) and counted in
// `tally` when one is given. Every loop over ticks (the window, the headless
// run, scenarios, benchmarks) advances through this one function.
void AdvanceTick(StepFunction step, RunTally* tally = nullptr);

}  // namespace dravik
