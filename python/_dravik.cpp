// The compiled half of the dravik Python package: runs, island statistics and
// snapshot files over the engine. Arguments arrive checked and converted by the
// pure-Python half (dravik/__init__.py), which also turns the problems reported
// here into Python's exceptions.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/island_stats.h"
#include "display/frame.h"
#include "run/model_values.h"
#include "run/recorder.h"
#include "run/run.h"
#include "simulation/continuous.h"
#include "simulation/driver.h"
#include "simulation/fast_engine.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/snapshot_reader.h"

namespace py = pybind11;

namespace dravik {
namespace {

// Ticks between two looks for Ctrl-C: a few milliseconds of the fast engine,
// a tenth of a second of the reference engine.
constexpr long long TICKS_PER_SIGNAL_CHECK = 32;

// Leaving the interpreter while runs go on in daemon threads. Once Python has
// begun to finalise, a thread that asks for the GIL back is ended by a forced
// unwinding of its stack, which cannot cross the noexcept destructor that takes
// the GIL back: std::terminate, and the process aborts. So the package's atexit
// handler, which runs while the interpreter is still whole, calls
// StopRunsForExit: from then on no other thread gives up the GIL in this module
// (a run stops between chunks instead), and the handler waits for the threads
// that gave it up to take it back. Plain atomics, as a thread may still be in
// a chunk while the process's static objects are destroyed.
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exitThread{};
std::atomic<int> g_threadsWithoutGil{0};

bool IsFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// A run on some thread other than the exiting one, after StopRunsForExit.
bool StoppedForExit() { return g_exiting.load() && std::this_thread::get_id() != g_exitThread.load(); }

// Only reached when StopRunsForExit waited in vain for a long chunk: asking for
// the GIL would abort the process, while sleeping until it ends touches nothing.
[[noreturn]] void SleepUntilTheProcessEnds() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// pybind11's gil_scoped_release, but safe at interpreter exit: it keeps the
// GIL on other threads once the exit began, and never asks for it back on a
// thread the finalising interpreter would end.
class GilRelease {
 public:
  GilRelease() {
    if (!StoppedForExit()) {
      g_threadsWithoutGil.fetch_add(1);
      m_state = PyEval_SaveThread();
    }
  }
  ~GilRelease() {
    if (m_state == nullptr) {
      return;
    }
    if (IsFinalizing() && std::this_thread::get_id() != g_exitThread.load()) {
      SleepUntilTheProcessEnds();
    }
    PyEval_RestoreThread(m_state);
    g_threadsWithoutGil.fetch_sub(1);
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  GilRelease(GilRelease&&) = delete;
  GilRelease& operator=(GilRelease&&) = delete;

 private:
  PyThreadState* m_state = nullptr;
};

// Called with the GIL by the package's atexit handler; true when every other
// thread is back in Python within `timeoutSeconds`.
bool StopRunsForExit(double timeoutSeconds) {
  g_exitThread.store(std::this_thread::get_id());
  g_exiting.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  const py::gil_scoped_release release;
  while (g_threadsWithoutGil.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_threadsWithoutGil.load() == 0;
}

py::array_t<std::uint8_t> LatticeArray(const std::int8_t* sites, int size = LATTICE_SIZE) {
  py::array_t<std::uint8_t> array({size, size});
  std::memcpy(array.mutable_data(), sites, static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  return array;
}

py::dict ParametersDict(const ModelParameters& parameters) {
  py::dict result;
  result["temperature"] = parameters.temperature;
  py::list energies;
  for (const double energy : parameters.hopEnergy) {
    energies.append(energy);
  }
  result["hop_energies"] = py::tuple(energies);
  result["deposit_chance"] = parameters.depositChance;
  return result;
}

py::dict TallyDict(const RunTally& tally) {
  py::dict result;
  result["steps"] = tally.steps;
  result["hops"] = tally.hops;
  py::list byClass;
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    byClass.append(tally.hopsByClass[c]);
  }
  result["hops_by_class"] = py::tuple(byClass);
  result["deposits"] = tally.deposits;
  return result;
}

py::dict ContinuousParametersDict(const ContinuousModel& model) {
  py::dict result;
  result["temperature"] = model.temperature;
  py::list energies;
  for (const double energy : model.hopEnergy) {
    energies.append(energy);
  }
  result["hop_energies"] = py::tuple(energies);
  result["size"] = model.size;
  result["boundary"] = BoundaryName(model.boundary);
  result["flux"] = model.flux;
  result["attempt_frequency"] = model.attemptFrequency;
  // The hop model's values, shown when the run has them, as given.
  if (model.hopModel != HopModelKind::WINDOW) result["hop_model"] = HopModelName(model.hopModel);
  if (model.hopModel == HopModelKind::BOND) {
    result["diffusion_barrier"] = model.diffusionBarrier;
    result["bond_energy"] = model.bondEnergy;
  }
  if (model.hopModel == HopModelKind::TABLE) {
    py::dict barriers;
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      if ((model.barrierGiven >> c & 1u) != 0)
        barriers[py::make_tuple(c / TABLE_SIDE, c % TABLE_SIDE)] = model.barrier[c];
    }
    result["barriers"] = barriers;
  }
  if (model.landing != Landing::LOST) result["landing"] = LandingName(model.landing);
  if (model.diffusionToFlux) {
    result["diffusion_to_flux"] = *model.diffusionToFlux;
    result["flux"] = ContinuousFlux(model);
  }
  return result;
}

// The hop model's values of a continuous model from the package's dict
// (hop_model, diffusion_barrier, bond_energy, barriers {(f, g): eV}, landing,
// diffusion_to_flux), each already checked alone; absent ones keep their
// defaults.
void SetHopModel(const py::dict& hop, ContinuousModel& model) {
  if (hop.contains("hop_model")) {
    model.hopModel = ParseHopModelName(hop["hop_model"].cast<std::string>()).value_or(HopModelKind::WINDOW);
  }
  if (hop.contains("diffusion_barrier")) model.diffusionBarrier = hop["diffusion_barrier"].cast<double>();
  if (hop.contains("bond_energy")) model.bondEnergy = hop["bond_energy"].cast<double>();
  if (hop.contains("barriers")) {
    for (const auto& [pair, eV] : hop["barriers"].cast<py::dict>()) {
      const auto fg = pair.cast<std::pair<int, int>>();
      const int c = TableClass(fg.first, fg.second);
      model.barrier[c] = eV.cast<double>();
      model.barrierGiven |= std::uint64_t{1} << c;
    }
  }
  if (hop.contains("landing")) {
    model.landing = ParseLandingName(hop["landing"].cast<std::string>()).value_or(Landing::LOST);
  }
  if (hop.contains("diffusion_to_flux")) model.diffusionToFlux = hop["diffusion_to_flux"].cast<double>();
}

// (argument, reason) for the first value the hop model does not take, by the
// command line's rule, or None.
py::object HopModelRefusalOf(const std::string& kind, bool hopEnergies, bool barriers, bool diffusionBarrier,
                             bool bondEnergy, bool flux, bool diffusionToFlux, bool loneAtomBarrier) {
  HopModelValues given;
  given.hopEnergy = hopEnergies;
  given.barrier = given.anyBarrier = barriers;
  given.diffusionBarrier = diffusionBarrier;
  given.bondEnergy = bondEnergy;
  given.flux = flux;
  given.diffusionToFlux = diffusionToFlux;
  given.loneAtomBarrier = loneAtomBarrier;
  const std::optional<KineticsRefusal> refusal =
      RefuseForHopModel(ParseHopModelName(kind).value_or(HopModelKind::WINDOW), given, Spelling::PYTHON);
  if (!refusal) return py::none();
  return py::make_tuple(SpelledName(refusal->value, Spelling::PYTHON), refusal->reason);
}

// Where a run stands when a row is taken: what the row holds beyond its
// island statistics.
struct RowState {
  long long tick;
  RunTally tally;
  bool continuous;
  double time;
  long long lost;
  HopModelKind hopModel = HopModelKind::WINDOW;
};

RowState StateOf(const Run& run) {
  return {run.Tick(), run.Tally(), run.GetKinetics() == Kinetics::CONTINUOUS,
          run.Time(), run.Lost(),  run.GetHopModel()};
}

// One row of the statistics series, in the column order of `dravik run --stats`.
py::tuple StatsRow(const RowState& state, const IslandStats& stats) {
  const long long tick = state.tick;
  const RunTally& tally = state.tally;
  py::list row;
  row.append(tick);
  row.append(tally.steps);
  for (int c = 0; c < HopClassCount(state.hopModel); ++c) {
    row.append(tally.hopsByClass[c]);
  }
  row.append(tally.deposits);
  row.append(stats.atoms);
  row.append(stats.coverage);
  row.append(stats.monomers);
  row.append(stats.islands);
  row.append(stats.meanIslandSize);
  row.append(stats.largestIsland);
  row.append(stats.meanGyrationRadius);
  if (state.continuous) {
    row.append(state.time);
    row.append(state.lost);
  }
  return py::tuple(row);
}

// One Python Simulation's run: the library's Run, owned, with a lock of its
// own so that two Python threads calling into one object take turns, while
// objects on different threads run truly in parallel. The lock is waited for
// with the GIL released, and given back before the GIL is taken back, so no two
// threads ever each wait for what the other holds, also once the interpreter
// exits and other threads wait for it with the GIL; no Python object is made
// while it is held.
class PyRun {
 public:
  PyRun(std::optional<std::uint32_t> seed, const ModelParameters& parameters, bool fast,
        std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice)
      : m_run(std::make_unique<Run>(seed ? *seed : SystemSeed(), parameters,
                                    fast ? EngineKind::FAST : EngineKind::REFERENCE,
                                    lattice ? lattice->data() : nullptr)) {}

  // A continuous run; `lattice` is checked by the caller to be size x size of 0 and 1.
  PyRun(std::optional<std::uint32_t> seed, const ContinuousModel& model, bool fast,
        std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice)
      : m_run(std::make_unique<Run>(
            seed ? *seed : SystemSeed(), model, fast ? EngineKind::FAST : EngineKind::REFERENCE,
            lattice ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(lattice->data()),
                                                    static_cast<std::size_t>(lattice->size()))
                    : std::span<const std::uint8_t>())) {}

  // A run that goes on from a checkpoint; its engine is the checkpoint's unless
  // `fast` says otherwise.
  PyRun(const CheckpointState& checkpoint, std::optional<bool> fast)
      : m_run(std::make_unique<Run>(
            checkpoint, fast ? std::optional<EngineKind>(*fast ? EngineKind::FAST : EngineKind::REFERENCE)
                             : std::nullopt)) {}

  // An independent run at the state `other` has now, also between the steps of a tick.
  PyRun(const PyRun& other) : m_run(other.CopyOfRun()) {}
  PyRun& operator=(const PyRun&) = delete;
  PyRun(PyRun&&) = delete;
  PyRun& operator=(PyRun&&) = delete;
  ~PyRun() = default;

  // Advances to the end of tick tick + ticks (a tick begun by Step is finished
  // as the first of them), or less when the run ends at `conditions`, which
  // hold for this call alone. With statsEvery > 0 returns a row after every
  // tick divisible by it and after the last, as `dravik run --stats` writes
  // them.
  py::list Advance(long long ticks, long long statsEvery, std::optional<double> untilCoverage,
                   std::optional<double> untilTime) {
    struct Row {
      RowState state;
      IslandStats stats;
    };
    std::vector<Row> rows;
    long long done = 0;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_run->SetStopConditions(StopConditions{untilCoverage, untilTime});
    }
    bool ended = false;
    do {
      if (StoppedForExit()) {
        PyErr_SetString(PyExc_SystemExit, "dravik: the run was stopped as the interpreter exits");
        throw py::error_already_set();
      }
      const long long chunk = std::min(ticks - done, TICKS_PER_SIGNAL_CHECK);
      {
        GilRelease release;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (long long i = 0; i < chunk && !m_run->Ended(); ++i, ++done) {
          m_run->AdvanceTick();
          if (statsEvery > 0 && m_run->Tick() % statsEvery == 0) {
            rows.push_back({StateOf(*m_run), m_run->Analyse()});
          }
        }
        ended = m_run->Ended();
        if ((done == ticks || ended) && statsEvery > 0 && m_run->StepsIntoTick() == 0 &&
            (rows.empty() || rows.back().state.tick != m_run->Tick())) {
          rows.push_back({StateOf(*m_run), m_run->Analyse()});
        }
      }
      // With the GIL, as a signal handler may itself use a run. What was done
      // stays done: the run's tick says how far it got.
      if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
      }
    } while (done < ticks && !ended);
    py::list result;
    for (const Row& row : rows) {
      result.append(StatsRow(row.state, row.stats));
    }
    return result;
  }

  // One step; returns its hop class (None without a hop) and whether it deposited.
  py::tuple Step() {
    StepResult result;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      // A step has no stop condition: one left by an earlier run() call would
      // end the run inside its tick.
      if (m_run->Conditions().untilCoverage || m_run->Conditions().untilTime) {
        m_run->SetStopConditions(StopConditions{});
      }
      result = m_run->Step();
    }
    py::object hopClass = py::none();
    if (result.hopClass != NO_HOP_CLASS) {
      hopClass = py::int_(result.hopClass);
    }
    return py::make_tuple(hopClass, result.deposited);
  }

  py::array_t<std::uint8_t> Lattice() {
    // The size never changes; the sites are copied under the lock.
    const int size = m_run->Size();
    std::vector<std::int8_t> sites(static_cast<std::size_t>(m_run->SiteCount()));
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      std::memcpy(sites.data(), m_run->Lattice(), sites.size());
    }
    return LatticeArray(sites.data(), size);
  }

  py::array_t<std::uint8_t> Frame() {
    const int size = m_run->Size();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run->SiteCount()) * 4);
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      // Before the first step the picture shows the red ring every step
      // paints, as `dravik run --ticks 0` and the window do.
      m_run->ShownFrame(frame.data());
    }
    py::array_t<std::uint8_t> array({size, size, 3});
    std::uint8_t* rgb = array.mutable_data();
    for (long long i = 0; i < m_run->SiteCount(); ++i) {
      // The frame stores blue, green, red, unused.
      rgb[i * 3 + 0] = frame[i * 4 + 2];
      rgb[i * 3 + 1] = frame[i * 4 + 1];
      rgb[i * 3 + 2] = frame[i * 4 + 0];
    }
    return array;
  }

  // The window's generator is one 32-bit word; the continuous kinetics' is
  // 313, which only a checkpoint carries: None.
  py::object RandomState() {
    if (m_run->GetKinetics() == Kinetics::CONTINUOUS) return py::none();
    std::uint32_t state = 0;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      state = m_run->State().randomState;
    }
    return py::int_(state);
  }

  // Writes the run as `dravik run --checkpoint` does, without a series (the
  // run's rows went to the caller) and planned for the ticks done. Returns 0 or
  // the errno of the failed write. Only at the end of a tick.
  int SaveCheckpoint(const std::string& path) {
    GilRelease release;
    // A checkpoint is some 113 KB: off the stack of whichever thread calls.
    auto checkpoint = std::make_unique<CheckpointState>();
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_run->Capture(*checkpoint);
    }
    checkpoint->runTicks = checkpoint->tick;
    std::vector<std::uint8_t> bytes;
    if (EncodeCheckpoint(*checkpoint, bytes).problem != CheckpointProblem::NONE) {
      // Only a run's own state gets here, and a run never reaches one a reader refuses.
      return EINVAL;
    }
    return WriteFileAtomically(path, bytes.data(), bytes.size());
  }

  // The seed, the engine and the model never change; where the run has got to
  // is read under the run's lock, as another thread may be advancing it.
  std::uint32_t Seed() const { return m_run->Seed(); }
  bool Fast() const { return m_run->Engine() == EngineKind::FAST; }
  // This run's series columns: its hop counts are named by its hop model.
  py::tuple StatsColumns() const {
    py::list names;
    for (const std::string& column : StatisticsColumns(m_run->GetKinetics(), m_run->GetHopModel())) {
      names.append(column);
    }
    return py::tuple(names);
  }
  py::dict Parameters() const {
    return m_run->GetKinetics() == Kinetics::CONTINUOUS
               ? ContinuousParametersDict(m_run->ContinuousParameters())
               : ParametersDict(m_run->State().parameters);
  }
  const char* KineticsText() const { return KineticsName(m_run->GetKinetics()); }
  int Size() const { return m_run->Size(); }
  const char* BoundaryText() const { return BoundaryName(m_run->GetBoundary()); }
  double Time() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Time();
  }
  long long Lost() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Lost();
  }
  long long Tick() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Tick();
  }
  int StepsIntoTick() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->StepsIntoTick();
  }
  py::dict Tally() {
    RunTally tally;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      tally = m_run->Tally();
    }
    return TallyDict(tally);
  }

 private:
  std::unique_ptr<Run> CopyOfRun() const {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::make_unique<Run>(*m_run);
  }

  mutable std::mutex m_mutex;
  std::unique_ptr<Run> m_run;
};

py::dict IslandStatsOf(const py::array_t<std::int8_t, py::array::c_style>& sites, bool periodic) {
  // The caller has checked the array to be N x N for a valid N.
  const int size = static_cast<int>(sites.shape(0));
  IslandStats stats;
  std::map<int, int> sizes;
  {
    GilRelease release;
    // One analyser per thread, so that threads measure lattices side by side;
    // kept while the lattices that come are of its size and edges, as its
    // buffers grow to fit and are then reused.
    thread_local std::unique_ptr<IslandAnalyser> analyser;
    if (!analyser || analyser->Size() != size || analyser->Periodic() != periodic) {
      analyser = std::make_unique<IslandAnalyser>(size, periodic);
    }
    stats = analyser->Analyse(sites.data());
    sizes = analyser->SizeDistribution();
  }
  // The fields and key order of `dravik inspect --json`, sizes keyed by text.
  py::dict result;
  result["atoms"] = stats.atoms;
  result["coverage"] = stats.coverage;
  result["monomers"] = stats.monomers;
  result["islands"] = stats.islands;
  result["mean_island_size"] = stats.meanIslandSize;
  result["largest_island"] = stats.largestIsland;
  result["mean_gyration_radius"] = stats.meanGyrationRadius;
  py::dict sizesDict;
  for (const auto& [size, count] : sizes) {
    sizesDict[py::str(std::to_string(size))] = count;
  }
  result["sizes"] = sizesDict;
  return result;
}

// (problem, errno, reason, lattice or None); problem is the SnapshotProblem's
// name. The lattice's side follows from the file's length, as `dravik inspect`
// reads it.
py::tuple ReadSnapshotFile(const std::string& path) {
  SizedSnapshot snapshot;
  SnapshotReadResult read;
  {
    GilRelease release;
    read = ReadSnapshotOfAnySize(path, 0, snapshot);
  }
  const char* problem = "none";
  switch (read.problem) {
    case SnapshotProblem::NONE:
      return py::make_tuple(problem, 0, "", LatticeArray(snapshot.sites.data(), snapshot.size));
    case SnapshotProblem::MISSING:
      problem = "missing";
      break;
    case SnapshotProblem::UNREADABLE:
    case SnapshotProblem::NOT_A_FILE:
      problem = "unreadable";
      break;
    case SnapshotProblem::WRONG_LENGTH:
      problem = "wrong_length";
      break;
    case SnapshotProblem::BAD_BYTE:
      problem = "bad_byte";
      break;
  }
  return py::make_tuple(problem, read.systemError, DescribeSnapshotProblem(read), py::none());
}

// (problem, errno, reason, Run or None); problem is "none", "missing",
// "unreadable" (the file could not be read) or "invalid" (it is no checkpoint).
py::tuple ResumeRun(const std::string& path, std::optional<bool> fast) {
  auto checkpoint = std::make_unique<CheckpointState>();
  CheckpointReadResult read;
  {
    GilRelease release;
    read = ReadCheckpoint(path, *checkpoint);
  }
  switch (read.problem) {
    case CheckpointProblem::NONE:
      return py::make_tuple("none", 0, "", py::cast(std::make_unique<PyRun>(*checkpoint, fast)));
    case CheckpointProblem::MISSING:
      return py::make_tuple("missing", read.systemError, DescribeCheckpointProblem(read), py::none());
    case CheckpointProblem::UNREADABLE:
    case CheckpointProblem::NOT_REGULAR:
      return py::make_tuple("unreadable", read.systemError, DescribeCheckpointProblem(read), py::none());
    default:
      return py::make_tuple("invalid", 0, DescribeCheckpointProblem(read), py::none());
  }
}

// `sites` is N x N for a valid N, checked by the caller: the file is its N * N bytes.
int WriteSnapshotFile(const std::string& path, const py::array_t<std::int8_t, py::array::c_style>& sites) {
  const auto bytes = static_cast<std::size_t>(sites.size());
  GilRelease release;
  return WriteFileAtomically(path, sites.data(), bytes);
}

ModelParameters MakeParameters(double temperature, const std::vector<double>& hopEnergies,
                               int depositChance) {
  ModelParameters parameters;
  parameters.temperature = temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    parameters.hopEnergy[i] = hopEnergies.at(static_cast<std::size_t>(i));
  }
  parameters.depositChance = depositChance;
  return parameters;
}

// The Python argument a model value is given by.
const char* ArgumentOf(ModelValue value) {
  switch (value) {
    case ModelValue::TEMPERATURE:
      return "temperature";
    case ModelValue::HOP_ENERGY:
      return "hop_energies";
    case ModelValue::DEPOSIT_CHANCE:
      return "deposit_chance";
    case ModelValue::SIZE:
      return "size";
    case ModelValue::BOUNDARY:
      return "boundary";
    case ModelValue::FLUX:
      return "flux";
    case ModelValue::ATTEMPT_FREQUENCY:
      return "attempt_frequency";
    case ModelValue::UNTIL_COVERAGE:
      return "until_coverage";
    case ModelValue::UNTIL_TIME:
      return "until_time";
    case ModelValue::HOP_MODEL:
      return "hop_model";
    case ModelValue::BARRIER:
      return "barriers";
    case ModelValue::DIFFUSION_BARRIER:
      return "diffusion_barrier";
    case ModelValue::BOND_ENERGY:
      return "bond_energy";
    case ModelValue::LANDING:
      return "landing";
    case ModelValue::DIFFUSION_TO_FLUX:
      return "diffusion_to_flux";
  }
  return "";
}

ModelValue ValueOfArgument(const std::string& argument) {
  for (int v = 0; v <= static_cast<int>(ModelValue::DIFFUSION_TO_FLUX); ++v) {
    if (argument == ArgumentOf(static_cast<ModelValue>(v))) return static_cast<ModelValue>(v);
  }
  throw std::invalid_argument("no model value is given by '" + argument + "'");
}

// "" when `argument` takes `number`, else the rule it breaks, as `dravik run` words it.
std::string ModelValueProblem(const std::string& argument, double number) {
  const ModelValue value = ValueOfArgument(argument);
  return CheckModelValue(value, number) == ValueFault::NONE ? "" : RuleOf(value).requirement;
}

// (argument, reason) for the first argument given that `kinetics` does not
// have, or None.
py::object KineticsRefusalOf(const std::string& kinetics, std::optional<int> size,
                             std::optional<std::string> boundary, bool flux, bool attemptFrequency,
                             bool depositChance, bool untilTime, bool hopModel, bool barriers,
                             bool diffusionBarrier, bool bondEnergy, bool landing, bool diffusionToFlux) {
  KineticsValues given;
  given.hopModel = hopModel;
  given.barrier = barriers;
  given.diffusionBarrier = diffusionBarrier;
  given.bondEnergy = bondEnergy;
  given.landing = landing;
  given.diffusionToFlux = diffusionToFlux;
  given.size = size.has_value();
  given.otherSize = size && *size != LATTICE_SIZE;
  given.boundary = boundary.has_value();
  given.otherBoundary = boundary && *boundary != BoundaryName(Boundary::ABSORBING);
  given.flux = flux;
  given.attemptFrequency = attemptFrequency;
  given.depositChance = depositChance;
  given.untilTime = untilTime;
  const std::optional<KineticsRefusal> refusal =
      RefuseForKinetics(ParseKineticsName(kinetics).value_or(Kinetics::STEPPED), given, Spelling::PYTHON);
  if (!refusal) return py::none();
  return py::make_tuple(ArgumentOf(refusal->value), refusal->reason);
}

ContinuousModel MakeContinuousModel(int size, const std::string& boundary, double temperature,
                                    const std::vector<double>& hopEnergies, double flux,
                                    double attemptFrequency, const py::dict& hop) {
  ContinuousModel model;
  SetHopModel(hop, model);
  model.size = size;
  model.boundary = ParseBoundaryName(boundary).value_or(Boundary::PERIODIC);
  model.temperature = temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    model.hopEnergy[i] = hopEnergies.at(static_cast<std::size_t>(i));
  }
  model.flux = flux;
  model.attemptFrequency = attemptFrequency;
  return model;
}

// (argument, reason) when values each fine alone do not go together (a flux
// whose deposition rate overflows on the lattice, say), or None.
py::object ContinuousModelProblem(int size, const std::string& boundary, double temperature,
                                  const std::vector<double>& hopEnergies, double flux,
                                  double attemptFrequency, const py::dict& hop) {
  const std::string why = ValidateContinuousModel(
      MakeContinuousModel(size, boundary, temperature, hopEnergies, flux, attemptFrequency, hop));
  if (why.empty()) return py::none();
  // The reason begins with the value it is about, in words.
  const std::pair<const char*, ModelValue> subjects[] = {
      {"temperature", ModelValue::TEMPERATURE},
      {"hop energy", ModelValue::HOP_ENERGY},
      {"attempt frequency", ModelValue::ATTEMPT_FREQUENCY},
      {"flux", ModelValue::FLUX},
      {"lattice size", ModelValue::SIZE},
      {"diffusion-to-flux", ModelValue::DIFFUSION_TO_FLUX}};
  for (const auto& [words, value] : subjects) {
    if (why.rfind(words, 0) == 0) return py::make_tuple(ArgumentOf(value), why);
  }
  return py::make_tuple("", why);
}

}  // namespace
}  // namespace dravik

PYBIND11_MODULE(_dravik, module) {
  using namespace dravik;
  module.doc() = "Dravik's engine; use the dravik package, which checks arguments.";
  module.attr("LATTICE_SIZE") = LATTICE_SIZE;
  module.attr("SITE_COUNT") = SITE_COUNT;
  module.attr("STEPS_PER_TICK") = STEPS_PER_TICK;
  module.attr("MIN_SNAPSHOT_SIZE") = MIN_SNAPSHOT_SIZE;
  module.attr("MAX_SNAPSHOT_SIZE") = MAX_SNAPSHOT_SIZE;
  module.attr("HOP_CLASS_COUNT") = HOP_CLASS_COUNT;
  module.attr("MAX_DEPOSIT_CHANCE") = MAX_DEPOSIT_CHANCE;
  module.attr("DEFAULT_TEMPERATURE") = DEFAULT_TEMPERATURE;
  module.attr("DEFAULT_DEPOSIT_CHANCE") = DEPOSIT_CHANCE;
  module.attr("DEFAULT_HOP_ENERGIES") =
      py::make_tuple(DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2],
                     DEFAULT_HOP_ENERGY[3], DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5],
                     DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7], DEFAULT_HOP_ENERGY[8]);

  module.attr("DEFAULT_CONTINUOUS_SIZE") = ContinuousModel{}.size;
  module.attr("DEFAULT_CONTINUOUS_BOUNDARY") = BoundaryName(ContinuousModel{}.boundary);
  module.attr("DEFAULT_FLUX") = DEFAULT_FLUX;
  module.attr("DEFAULT_ATTEMPT_FREQUENCY") = DEFAULT_ATTEMPT_FREQUENCY;

  py::class_<PyRun>(module, "Run")
      .def(py::init([](std::optional<std::uint32_t> seed, double temperature,
                       const std::vector<double>& hopEnergies, int depositChance, bool fast,
                       std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice) {
             return std::make_unique<PyRun>(seed, MakeParameters(temperature, hopEnergies, depositChance),
                                            fast, std::move(lattice));
           }),
           py::arg("seed"), py::arg("temperature"), py::arg("hop_energies"), py::arg("deposit_chance"),
           py::arg("fast"), py::arg("lattice"))
      .def(py::init([](std::optional<std::uint32_t> seed, int size, const std::string& boundary,
                       double temperature, const std::vector<double>& hopEnergies, double flux,
                       double attemptFrequency, bool fast,
                       std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice,
                       const py::dict& hop) {
             return std::make_unique<PyRun>(
                 seed,
                 MakeContinuousModel(size, boundary, temperature, hopEnergies, flux, attemptFrequency, hop),
                 fast, std::move(lattice));
           }),
           py::arg("seed"), py::arg("size"), py::arg("boundary"), py::arg("temperature"),
           py::arg("hop_energies"), py::arg("flux"), py::arg("attempt_frequency"), py::arg("fast"),
           py::arg("lattice"), py::arg("hop") = py::dict())
      .def("clone", [](const PyRun& run) { return std::make_unique<PyRun>(run); })
      .def("advance", &PyRun::Advance, py::arg("ticks"), py::arg("stats_every"), py::arg("until_coverage"),
           py::arg("until_time"))
      .def("step", &PyRun::Step)
      .def("lattice", &PyRun::Lattice)
      .def("frame", &PyRun::Frame)
      .def("random_state", &PyRun::RandomState)
      .def("save_checkpoint", &PyRun::SaveCheckpoint, py::arg("path"))
      .def_property_readonly("seed", &PyRun::Seed)
      .def_property_readonly("tick", &PyRun::Tick)
      .def_property_readonly("steps_into_tick", &PyRun::StepsIntoTick)
      .def_property_readonly("fast", &PyRun::Fast)
      .def_property_readonly("parameters", &PyRun::Parameters)
      .def_property_readonly("tally", &PyRun::Tally)
      .def_property_readonly("kinetics", &PyRun::KineticsText)
      .def_property_readonly("size", &PyRun::Size)
      .def_property_readonly("boundary", &PyRun::BoundaryText)
      .def_property_readonly("time", &PyRun::Time)
      .def_property_readonly("lost", &PyRun::Lost)
      .def_property_readonly("stats_columns", &PyRun::StatsColumns);

  module.def("island_stats", &IslandStatsOf, py::arg("sites"), py::arg("periodic"));
  module.def("read_snapshot", &ReadSnapshotFile, py::arg("path"));
  module.def("resume", &ResumeRun, py::arg("path"), py::arg("fast"));
  module.def("write_snapshot", &WriteSnapshotFile, py::arg("path"), py::arg("sites"));
  module.def("stop_runs_for_exit", &StopRunsForExit, py::arg("timeout"));
  module.def("model_value_problem", &ModelValueProblem, py::arg("argument"), py::arg("number"));
  module.def("kinetics_refusal", &KineticsRefusalOf, py::arg("kinetics"), py::arg("size"),
             py::arg("boundary"), py::arg("flux"), py::arg("attempt_frequency"), py::arg("deposit_chance"),
             py::arg("until_time"), py::arg("hop_model") = false, py::arg("barriers") = false,
             py::arg("diffusion_barrier") = false, py::arg("bond_energy") = false, py::arg("landing") = false,
             py::arg("diffusion_to_flux") = false);
  module.def("continuous_model_problem", &ContinuousModelProblem, py::arg("size"), py::arg("boundary"),
             py::arg("temperature"), py::arg("hop_energies"), py::arg("flux"), py::arg("attempt_frequency"),
             py::arg("hop") = py::dict());
  module.def("hop_model_refusal", &HopModelRefusalOf, py::arg("hop_model"), py::arg("hop_energies"),
             py::arg("barriers"), py::arg("diffusion_barrier"), py::arg("bond_energy"), py::arg("flux"),
             py::arg("diffusion_to_flux"), py::arg("lone_atom_barrier"));
  const auto columns = [](Kinetics kinetics) {
    py::list names;
    for (const std::string& column : StatisticsColumns(kinetics)) {
      names.append(column);
    }
    return py::tuple(names);
  };
  module.attr("STATS_COLUMNS") = columns(Kinetics::STEPPED);
  module.attr("CONTINUOUS_STATS_COLUMNS") = columns(Kinetics::CONTINUOUS);
}
