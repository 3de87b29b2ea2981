#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/film_stats.h"
#include "analysis/island_stats.h"
#include "simulation/continuous.h"
#include "simulation/driver.h"
#include "simulation/engine.h"
#include "simulation/film/film_model.h"
#include "simulation/kinetics.h"
#include "simulation/surface.h"

namespace dravik {

struct CheckpointState;

const char* EngineName(EngineKind engine);
std::optional<EngineKind> ParseEngineName(std::string_view name);

// The rules a run follows: the window's (150 x 150, a step at a time, a fixed
// deposit chance, no clock) or continuous time with a flux on any even size.
enum class Kinetics { STEPPED, CONTINUOUS };

const char* KineticsName(Kinetics kinetics);
std::optional<Kinetics> ParseKineticsName(std::string_view name);
const char* BoundaryName(Boundary boundary);
std::optional<Boundary> ParseBoundaryName(std::string_view name);

// When a run ends before the ticks it was given: at a coverage (either
// kinetics), at a simulated time (continuous), or when the total rate is 0 and
// nothing can happen any more (continuous).
struct StopConditions {
  std::optional<double> untilCoverage;  // in (0, 1]
  std::optional<double> untilTime;      // seconds, finite, >= 0
};

// CLOCK_OVERFLOW is no stop but a failure: the continuous clock became
// infinite, and the run, whose state is then no result, goes no further.
// COLUMN_FULL is the same for a film whose event would put a 256th atom on a
// column.
enum class RunEnding { NONE, COVERAGE, TIME, HALTED, CLOCK_OVERFLOW, COLUMN_FULL };

// One run as a value: its surface (lattice, picture, generator, model), the
// one engine over it (simulation/engine.h), the tally and how far it has got. Any number of runs live
// side by side, each on whichever thread drives it; one run is driven by one
// thread at a time.
//
// A tick is STEPS_PER_TICK steps (events, for the continuous kinetics). A run
// that ends inside a tick counts that tick as done: Tick() is then the tick it
// ended in, and StepsIntoTick() 0.
class Run {
 public:
  // A run of the window's kinetics from `seed`, from the empty surface or from
  // `start` (SITE_COUNT sites).
  Run(std::uint32_t seed, const ModelParameters& model, EngineKind engine,
      const std::int8_t* start = nullptr);
  // A continuous run from `seed`, from the empty surface or from `start`
  // (size x size bytes of 0 and 1, checked by the caller with
  // SetStartingSurface's rules; with Layers::MANY, heights). Throws
  // std::invalid_argument for a model that does not validate or a start that
  // does not fit.
  Run(std::uint32_t seed, const ContinuousModel& model, EngineKind engine,
      std::span<const std::uint8_t> start = {});
  // A run that goes on exactly where `checkpoint` left off; with another engine
  // if `engine` is given.
  Run(const CheckpointState& checkpoint, std::optional<EngineKind> engine);
  ~Run();
  // An independent run at the same state, also between the steps of a tick,
  // with the same engine; it goes on exactly as the original would.
  Run(const Run& other);
  Run& operator=(const Run&) = delete;

  // Sets when the run ends early. A run whose surface is already at the
  // coverage ends at once, without a step. A run that had ended at earlier
  // conditions (not one where nothing could happen) goes on to these.
  void SetStopConditions(const StopConditions& conditions);
  const StopConditions& Conditions() const { return m_conditions; }
  // "" when the stop can be reached; else one line naming --until-coverage
  // and the bound that keeps the run below it. A run with no tick bound that
  // has such a stop would go on forever, and is refused.
  [[nodiscard]] std::string UnreachableStop() const;

  // Coverages (ascending, each in (0, 1]) to stop at for a row, the first
  // `reached` of them already passed: the step after which the coverage first
  // reaches a mark leaves it pending until taken; the next step passes every
  // mark the coverage is at already.
  void SetCoverageMarks(const std::vector<double>& marks, long long reached);
  const std::vector<double>& CoverageMarks() const { return m_marks; }
  long long MarksReached() const { return m_marksReached; }
  // Marks passed by the last step and not taken yet: the last PendingMarks()
  // of the first MarksReached().
  long long PendingMarks() const { return m_pendingMarks; }
  void TakePendingMarks() { m_pendingMarks = 0; }
  // The tick a row taken now belongs to: the one in progress, counted as soon
  // as its first step happened.
  long long RowTick() const { return m_stepsIntoTick == 0 ? m_tick : m_tick + 1; }

  // One step, counted; the tick advances after every STEPS_PER_TICK of them.
  // Once the run has ended, nothing (NO_HOP_CLASS, no deposit).
  StepResult Step();
  // The rest of the current tick (a whole tick at a tick's end), or less if
  // the run ends inside it or a step passes a coverage mark.
  void AdvanceTick();

  bool Ended() const { return m_ending != RunEnding::NONE; }
  RunEnding Ending() const { return m_ending; }
  // Whether the run ended in a failure (CLOCK_OVERFLOW, COLUMN_FULL), after
  // which its state is no result.
  bool Broken() const { return m_ending == RunEnding::CLOCK_OVERFLOW || m_ending == RunEnding::COLUMN_FULL; }
  // For a Broken run, the one line naming the event and the time the clock
  // overflowed from, or the full column; "" otherwise.
  const std::string& ClockOverflow() const { return m_clockOverflow; }

  long long Tick() const { return m_tick; }
  int StepsIntoTick() const { return m_stepsIntoTick; }
  const RunTally& Tally() const { return m_tally; }
  std::uint32_t Seed() const { return m_seed; }
  EngineKind Engine() const { return m_engineKind; }
  Kinetics GetKinetics() const { return IsContinuous() ? Kinetics::CONTINUOUS : Kinetics::STEPPED; }
  Layers GetLayers() const { return m_film ? Layers::MANY : Layers::ONE; }
  // The window's for the stepped kinetics.
  HopModelKind GetHopModel() const {
    return m_continuous ? m_continuousModel.hopModel : HopModelKind::WINDOW;
  }
  // The window's surface; only for a run of the window's kinetics.
  const Surface& State() const { return *m_surface; }
  // The continuous model and surface; only for a continuous run.
  const ContinuousModel& ContinuousParameters() const { return m_continuousModel; }
  const ContinuousSurface& ContinuousState() const { return *m_continuous; }
  // The film; only for a continuous run of many layers.
  const FilmSurface& FilmState() const { return *m_film; }

  // Either kinetics: N, the lattice (N x N bytes, y * N + x), the frame (4
  // bytes a site), atoms on it, simulated seconds and lost deposits (0 for the
  // window's kinetics, which has no clock and loses none). A film's lattice
  // and frame are its columns holding atoms, its atoms every column's.
  int Size() const { return m_engine->Size(); }
  Boundary GetBoundary() const {
    return m_film ? m_film->boundary : m_continuous ? m_continuous->boundary : Boundary::ABSORBING;
  }
  LatticeKind GetLattice() const { return IsContinuous() ? m_continuousModel.lattice : DEFAULT_LATTICE; }
  long long SiteCount() const { return static_cast<long long>(Size()) * Size(); }
  const std::int8_t* Lattice() const { return m_engine->Lattice(); }
  const std::uint8_t* Frame() const { return m_engine->Frame(); }
  // The bytes a snapshot of the run holds, SiteCount() of them: the lattice's
  // 0 and 1, or a film's heights.
  const void* SnapshotBytes() const {
    return m_film ? static_cast<const void*>(m_film->heights.data()) : static_cast<const void*>(Lattice());
  }
  long long Atoms() const { return m_engine->Atoms(); }
  // Atoms / sites, as the stop condition and the coverage marks compare it.
  double Coverage() const { return static_cast<double>(Atoms()) / static_cast<double>(SiteCount()); }
  double Time() const { return m_film ? m_film->time : m_continuous ? m_continuous->time : 0.0; }
  long long Lost() const { return m_continuous ? static_cast<long long>(m_continuous->lost) : 0; }
  // Atoms the absorbing ring of a continuous run removed (0 for periodic
  // edges and for the window's kinetics, which does not count them).
  long long Absorbed() const {
    return m_film         ? static_cast<long long>(m_film->absorbed)
           : m_continuous ? static_cast<long long>(m_continuous->absorbed)
                          : 0;
  }
  // The time integral of the monomers from the run's start, in atom seconds
  // (continuous): every event's wait weighed by the monomers it was waited
  // in, so that the mean density between two moments is exact. None for the
  // window's kinetics, which has no clock, and for a run resumed from a
  // checkpoint written before the integral was kept, whose start it cannot know.
  std::optional<double> MonomerIntegral() const { return m_monomerIntegral; }

  // The island statistics of the lattice as it stands, in this run's own
  // analyser, whose labelling stays readable until the next call.
  IslandStats Analyse();
  const IslandAnalyser& Analyser() const { return *m_analyser; }
  // A film's height map measured as it stands; only for a film.
  FilmRowStats MeasureFilm() const;

  // The run's state into a checkpoint: lattice, frame, generator, model, seed,
  // tick, tally and engine. The recorders' part is their owner's to fill.
  // Not for a film, which no checkpoint holds yet: std::invalid_argument.
  void Capture(CheckpointState& checkpoint) const;

  // The picture as shown (Size() x Size() pixels, 4 bytes each): before the
  // first step no step has painted the red ring of an absorbing lattice,
  // which every later picture shows, so it is painted in a copy.
  void ShownFrame(std::uint8_t* frame) const;

 private:
  static CheckpointState CapturedState(const Run& run);
  void Restore(const CheckpointState& checkpoint);
  void Start();
  bool IsContinuous() const { return m_continuous || m_film; }
  bool TimeReached() const {
    return IsContinuous() && m_conditions.untilTime && Time() >= *m_conditions.untilTime;
  }
  void End(RunEnding ending);
  void OverflowClock(double lastTime);

  std::unique_ptr<Surface> m_surface;
  std::unique_ptr<ContinuousSurface> m_continuous;
  // A continuous run of many layers has this in place of m_continuous.
  std::unique_ptr<FilmSurface> m_film;
  ContinuousModel m_continuousModel;
  EngineKind m_engineKind;
  // Over whichever surface above the run has; declared after them, so that
  // it goes first.
  std::unique_ptr<dravik::Engine> m_engine;
  std::unique_ptr<IslandAnalyser> m_analyser;
  std::uint32_t m_seed = 0;
  // Atoms of a continuous run's starting surface, kept for its checkpoints.
  long long m_startAtoms = 0;
  long long m_tick = 0;
  int m_stepsIntoTick = 0;
  RunTally m_tally;
  StopConditions m_conditions;
  RunEnding m_ending = RunEnding::NONE;
  std::string m_clockOverflow;
  std::vector<double> m_marks;
  long long m_marksReached = 0;
  long long m_pendingMarks = 0;
  // Marks set since the last step: the next step looks at them all.
  bool m_marksUnchecked = false;
  std::optional<double> m_monomerIntegral;
  long long m_monomers = 0;  // as the last event left them
};

// Why a run of `kinetics` on a `size` x `size` lattice with `boundary`, from
// a surface at `startCoverage`, can never reach coverage `theta`: "" when it
// can. Deposits are its only way up, and an absorbing ring is kept empty.
// `nothingDeposited` is NothingDeposited of its model.
// A film's columns hold up to FILM_MAX_HEIGHT atoms each.
[[nodiscard]] std::string UnreachableCoverage(Kinetics kinetics, int size, Boundary boundary,
                                              std::string_view nothingDeposited, double startCoverage,
                                              double theta, Layers layers = Layers::ONE);

// "" when a model deposits; else why not, as those refusals word it: "with
// --deposit-chance 0 nothing is deposited", the same "with --flux 0", or, for
// a D/F whose D (or the flux D / (D/F)) underflows to 0, "with
// --diffusion-to-flux 1e+05 nothing is deposited (D underflows to 0)".
[[nodiscard]] std::string NothingDeposited(const ModelParameters& parameters);
[[nodiscard]] std::string NothingDeposited(const ContinuousModel& model);

// The continuous model a checkpoint of that kinetics runs.
ContinuousModel ContinuousModelOf(const CheckpointState& checkpoint);

// The atoms the absorbing ring of a checkpoint's continuous run removed: its
// starting atoms and the deposits that stayed, less the lattice's atoms. A
// file written before the starting atoms were recorded, of a run from a
// surface, shows only what the ring took beyond them (never below 0). 0 for
// the stepped kinetics.
long long AbsorbedOf(const CheckpointState& checkpoint);

// A seed from the system's random source, so that runs started together differ.
std::uint32_t SystemSeed();

// The model values that differ from the window's, as the options that set them
// ("--temperature 80 --hop-energy 3=0.15"), in shortest exact form; "" for the
// window's model.
std::string DescribeModelOptions(const ModelParameters& parameters);
// The same for a continuous model: "--kinetics continuous" and every value
// that differs from that kinetics' defaults.
std::string DescribeModelOptions(const ContinuousModel& model);
// The options of the model `run` follows.
std::string DescribeRunModel(const Run& run);

// The line a run starts with, from which it can be repeated, without its
// newline: "dravik: seed 5 --temperature 80 --until-coverage 0.1". `dravik
// run` and a sweep's run logs go on from it (", resuming at tick ...").
std::string SeedLineText(const Run& run, const StopConditions& conditions);

// The line a finished run ends with: "600 ticks, 36000 steps, ..., fast engine
// 0.006 s, ... steps/s".
// The rates are those of the `timedSteps` the seconds were spent on (the
// steps of this process, for a resumed run); -1 for all the tally's.
std::string RunSummaryText(long long ticks, const RunTally& tally, int atoms, EngineKind engine,
                           double seconds, double engineSeconds, long long timedSteps = -1);
// The same for `run` where it stands, with the simulated time and the lost
// deposits of a continuous run: ", 0.0125 s simulated, 3 lost".
std::string RunSummaryText(const Run& run, double seconds, double engineSeconds, long long timedSteps = -1);

// The one wording of memory that ran out for a lattice of N x N sites:
// "not enough memory for a 4096 x 4096 lattice" and `what` after it, e.g.
// " and its engine".
std::string NotEnoughMemoryFor(int size, const std::string& what);

}  // namespace dravik
