#pragma once

namespace dravik {

inline constexpr int TICKS_PER_SECOND = 10;
inline constexpr int STEPS_PER_TICK = 60;
inline constexpr const char* SNAPSHOT_FILE_NAME = "Dravik_60_150x150.dat";

// What one step did, for callers that keep statistics.
struct StepResult {
  int hopClass;    // class of the hop carried out, or NO_HOP_CLASS
  bool deposited;  // an atom was put on a site
};

// Seeds the random source from the clock, fills the rate table, clears the
// frame and brings the fast engine in line with the lattice. Returns the tick
// rate.
int InitSimulation();

// One step of the straightforward engine: rebuild the list, select, execute.
StepResult RunStep();

// One step of some engine. Every engine gives the same run, so callers pick by
// speed alone.
using StepFunction = StepResult (*)();

// Sixty steps, then the snapshot file is rewritten. Returns 0, or the errno
// value of a failed snapshot write; the simulation has advanced either way.
int RunTick();

// RunTick with the steps taken by `step` (RunStep or FastStep).
int RunTickWith(StepFunction step);

}  // namespace dravik
