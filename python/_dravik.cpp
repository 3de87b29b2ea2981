// The compiled half of the dravik Python package: runs, island statistics and
// snapshot files over the engine. Arguments arrive checked and converted by the
// pure-Python half (dravik/__init__.py), which also turns the problems reported
// here into Python's exceptions.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/island_stats.h"
#include "display/frame.h"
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

// The engine, the frame and the island labelling live in static storage, so one
// run at a time can use them, whichever Python thread it is called from.
std::mutex g_engineMutex;

// Holds the engine. The mutex is only ever waited for with the GIL released, so
// that a thread holding the engine may wait for the GIL without two threads
// each waiting for what the other holds. No Python object is made while the
// engine is held: making one may collect garbage, and a Simulation collected
// then would wait for the engine in its destructor, on its own thread.
class EngineLock {
 public:
  EngineLock() {
    py::gil_scoped_release release;
    m_lock = std::unique_lock<std::mutex>(g_engineMutex);
  }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// Ticks between two looks for Ctrl-C: a few milliseconds of the fast engine,
// a tenth of a second of the reference engine.
constexpr long long TICKS_PER_SIGNAL_CHECK = 32;

// Everything of one run that the engine keeps in static storage.
struct EngineState {
  std::int8_t lattice[SITE_COUNT];
  std::uint8_t frame[FRAME_BYTES];
  std::uint32_t randomState;
  ModelParameters parameters;
};

class Run;
// The run whose state the engine's static storage holds; the others keep theirs
// in their EngineState until they are next used.
Run* g_owner = nullptr;
long long g_switches = 0;

py::array_t<std::uint8_t> LatticeArray(const std::int8_t* sites) {
  py::array_t<std::uint8_t> array({LATTICE_SIZE, LATTICE_SIZE});
  std::memcpy(array.mutable_data(), sites, SITE_COUNT);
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
  for (const long long hops : tally.hopsByClass) {
    byClass.append(hops);
  }
  result["hops_by_class"] = py::tuple(byClass);
  result["deposits"] = tally.deposits;
  return result;
}

// One row of the statistics series, in the column order of `dravik run --stats`.
py::tuple StatsRow(long long tick, const RunTally& tally, const IslandStats& stats) {
  py::list row;
  row.append(tick);
  row.append(tally.steps);
  for (const long long hops : tally.hopsByClass) {
    row.append(hops);
  }
  row.append(tally.deposits);
  row.append(stats.atoms);
  row.append(stats.coverage);
  row.append(stats.monomers);
  row.append(stats.islands);
  row.append(stats.meanIslandSize);
  row.append(stats.largestIsland);
  row.append(stats.meanGyrationRadius);
  return py::tuple(row);
}

class Run {
 public:
  Run(std::optional<std::uint32_t> seed, const ModelParameters& parameters, bool fast,
      std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice)
      : m_state(std::make_unique<EngineState>()), m_fast(fast) {
    // The state right after `dravik run`'s start-up with --seed: an empty frame,
    // the generator at the seed (the clock's seconds without one).
    std::memset(m_state->lattice, 0, sizeof m_state->lattice);
    if (lattice) {
      std::memcpy(m_state->lattice, lattice->data(), SITE_COUNT);
    }
    std::memset(m_state->frame, 0, sizeof m_state->frame);
    m_seed = seed ? *seed : static_cast<std::uint32_t>(std::time(nullptr));
    m_state->randomState = m_seed;
    m_state->parameters = parameters;
  }

  // A run that goes on from a checkpoint; its engine is the checkpoint's unless
  // `fast` says otherwise.
  Run(const CheckpointState& checkpoint, std::optional<bool> fast)
      : m_state(std::make_unique<EngineState>()),
        m_fast(fast ? *fast : checkpoint.engine != "reference"),
        m_seed(checkpoint.seed),
        m_tick(checkpoint.tick),
        m_tally(checkpoint.tally) {
    std::memcpy(m_state->lattice, checkpoint.lattice.data(), sizeof m_state->lattice);
    std::memcpy(m_state->frame, checkpoint.frame.data(), sizeof m_state->frame);
    m_state->randomState = checkpoint.randomState;
    m_state->parameters = checkpoint.parameters;
  }

  // Taking the lock throws only when the system cannot lock a mutex at all;
  // ending the process then is the right answer.
  ~Run() {  // NOLINT(bugprone-exception-escape)
    EngineLock lock;
    if (g_owner == this) {
      g_owner = nullptr;
    }
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Advances to the end of tick tick + ticks (a tick begun by Step is finished
  // as the first of them). With statsEvery > 0 returns a row after every tick
  // divisible by it and after the last, as `dravik run --stats` writes them.
  py::list Advance(long long ticks, long long statsEvery) {
    const StepFunction step = m_fast ? FastStep : RunStep;
    struct Row {
      long long tick;
      RunTally tally;
      IslandStats stats;
    };
    std::vector<Row> rows;
    long long done = 0;
    do {
      const long long chunk = std::min(ticks - done, TICKS_PER_SIGNAL_CHECK);
      {
        EngineLock lock;
        Load();
        py::gil_scoped_release release;
        for (long long i = 0; i < chunk; ++i) {
          FinishTick(step);
          if (statsEvery > 0 && m_tick % statsEvery == 0) {
            rows.push_back({m_tick, m_tally, AnalyseLattice(g_lattice)});
          }
        }
        done += chunk;
        if (done == ticks && statsEvery > 0 && m_stepsIntoTick == 0 &&
            (rows.empty() || rows.back().tick != m_tick)) {
          rows.push_back({m_tick, m_tally, AnalyseLattice(g_lattice)});
        }
      }
      // Outside the engine, as a signal handler may itself use a run. What was
      // done stays done: the run's tick says how far it got.
      if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
      }
    } while (done < ticks);
    py::list result;
    for (const Row& row : rows) {
      result.append(StatsRow(row.tick, row.tally, row.stats));
    }
    return result;
  }

  // One step; returns its hop class (None without a hop) and whether it deposited.
  py::tuple Step() {
    StepResult result;
    {
      EngineLock lock;
      Load();
      result = m_fast ? FastStep() : RunStep();
      m_tally.Count(result);
      if (++m_stepsIntoTick == STEPS_PER_TICK) {
        m_stepsIntoTick = 0;
        ++m_tick;
      }
    }
    py::object hopClass = py::none();
    if (result.hopClass != NO_HOP_CLASS) {
      hopClass = py::int_(result.hopClass);
    }
    return py::make_tuple(hopClass, result.deposited);
  }

  py::array_t<std::uint8_t> Lattice() {
    std::vector<std::int8_t> sites(SITE_COUNT);
    {
      EngineLock lock;
      std::memcpy(sites.data(), g_owner == this ? g_lattice : m_state->lattice, SITE_COUNT);
    }
    return LatticeArray(sites.data());
  }

  py::array_t<std::uint8_t> Frame() {
    std::vector<std::uint8_t> frame(FRAME_BYTES);
    bool stepped = false;
    {
      EngineLock lock;
      std::memcpy(frame.data(), g_owner == this ? g_frame : m_state->frame, FRAME_BYTES);
      stepped = m_tally.steps > 0;
    }
    py::array_t<std::uint8_t> array({FRAME_SIZE, FRAME_SIZE, 3});
    std::uint8_t* rgb = array.mutable_data();
    for (int i = 0; i < FRAME_SIZE * FRAME_SIZE; ++i) {
      // The frame stores blue, green, red, unused.
      rgb[i * 3 + 0] = frame[i * 4 + 2];
      rgb[i * 3 + 1] = frame[i * 4 + 1];
      rgb[i * 3 + 2] = frame[i * 4 + 0];
    }
    if (!stepped) {
      // Before the first step the picture shows the red ring every step
      // paints, as `dravik run --ticks 0` and the window do.
      for (int i = 0; i < FRAME_SIZE * FRAME_SIZE; ++i) {
        if (OnBorderRing(i % FRAME_SIZE, i / FRAME_SIZE)) {
          rgb[i * 3 + 0] = 255;
          rgb[i * 3 + 1] = 0;
          rgb[i * 3 + 2] = 0;
        }
      }
    }
    return array;
  }

  std::uint32_t RandomState() {
    EngineLock lock;
    return g_owner == this ? g_randomState : m_state->randomState;
  }

  // Writes the run as `dravik run --checkpoint` does, without a series (the
  // run's rows went to the caller) and planned for the ticks done. Returns 0 or
  // the errno of the failed write. Only at the end of a tick.
  int SaveCheckpoint(const std::string& path) {
    // A checkpoint is some 113 KB: off the stack of whichever thread calls.
    auto checkpoint = std::make_unique<CheckpointState>();
    {
      EngineLock lock;
      const bool owner = g_owner == this;
      const std::int8_t* lattice = owner ? g_lattice : m_state->lattice;
      const std::uint8_t* frame = owner ? g_frame : m_state->frame;
      checkpoint->lattice.assign(lattice, lattice + SITE_COUNT);
      checkpoint->frame.assign(frame, frame + FRAME_BYTES);
      checkpoint->randomState = owner ? g_randomState : m_state->randomState;
      checkpoint->tick = m_tick;
      checkpoint->runTicks = m_tick;
      checkpoint->tally = m_tally;
    }
    checkpoint->seed = m_seed;
    checkpoint->parameters = m_state->parameters;
    checkpoint->engine = m_fast ? "fast" : "reference";
    // Written as before, in version 1.
    checkpoint->recordingKnown = false;
    std::vector<std::uint8_t> bytes;
    if (EncodeCheckpoint(*checkpoint, bytes).problem != CheckpointProblem::NONE) {
      // Only a run's own state gets here, and a run never reaches one a reader refuses.
      return EINVAL;
    }
    py::gil_scoped_release release;
    return WriteFileAtomically(path, bytes.data(), bytes.size());
  }

  // The seed, the engine and the model never change; where the run has got to
  // is read under the engine, as another thread may be advancing it.
  std::uint32_t Seed() const { return m_seed; }
  bool Fast() const { return m_fast; }
  py::dict Parameters() const { return ParametersDict(m_state->parameters); }
  long long Tick() {
    EngineLock lock;
    return m_tick;
  }
  int StepsIntoTick() {
    EngineLock lock;
    return m_stepsIntoTick;
  }
  py::dict Tally() {
    RunTally tally;
    {
      EngineLock lock;
      tally = m_tally;
    }
    return TallyDict(tally);
  }

 private:
  // Makes the engine's static storage hold this run, keeping the previous
  // owner's state in its own copy. Called with the engine held.
  void Load() {
    if (g_owner == this) {
      return;
    }
    if (g_owner != nullptr) {
      g_owner->Save();
    }
    std::memcpy(g_lattice, m_state->lattice, sizeof g_lattice);
    std::memcpy(g_frame, m_state->frame, sizeof g_frame);
    g_randomState = m_state->randomState;
    SetModelParameters(m_state->parameters);
    g_eventCount = 0;
    g_totalRate = 0.0;
    // Rebuilt from the lattice and the rates, the fast engine continues exactly
    // where its incremental state would have.
    SyncFastEngine();
    g_owner = this;
    ++g_switches;
  }

  void Save() {
    std::memcpy(m_state->lattice, g_lattice, sizeof g_lattice);
    std::memcpy(m_state->frame, g_frame, sizeof g_frame);
    m_state->randomState = g_randomState;
  }

  void FinishTick(StepFunction step) {
    if (m_stepsIntoTick == 0) {
      AdvanceTick(step, &m_tally);
    } else {
      for (; m_stepsIntoTick < STEPS_PER_TICK; ++m_stepsIntoTick) {
        m_tally.Count(step());
      }
      m_stepsIntoTick = 0;
    }
    ++m_tick;
  }

  std::unique_ptr<EngineState> m_state;
  bool m_fast;
  std::uint32_t m_seed = 0;
  long long m_tick = 0;
  int m_stepsIntoTick = 0;
  RunTally m_tally;
};

py::dict IslandStatsOf(const py::array_t<std::int8_t, py::array::c_style>& sites) {
  IslandStats stats;
  std::map<int, int> sizes;
  {
    EngineLock lock;
    stats = AnalyseLattice(sites.data());
    sizes = SizeDistribution();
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

// (problem, errno, reason, lattice or None); problem is the SnapshotProblem's name.
py::tuple ReadSnapshotFile(const std::string& path) {
  std::vector<std::int8_t> sites(SITE_COUNT);
  SnapshotReadResult read;
  {
    py::gil_scoped_release release;
    read = ReadSnapshot(path, sites.data());
  }
  const char* problem = "none";
  switch (read.problem) {
    case SnapshotProblem::NONE:
      return py::make_tuple(problem, 0, "", LatticeArray(sites.data()));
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
    py::gil_scoped_release release;
    read = ReadCheckpoint(path, *checkpoint);
  }
  switch (read.problem) {
    case CheckpointProblem::NONE:
      if (checkpoint->kinetics != KINETICS_STEPPED) {
        return py::make_tuple("invalid", 0, "it is a checkpoint of a continuous run, which this module does not resume",
                              py::none());
      }
      return py::make_tuple("none", 0, "", py::cast(std::make_unique<Run>(*checkpoint, fast)));
    case CheckpointProblem::MISSING:
      return py::make_tuple("missing", read.systemError, DescribeCheckpointProblem(read), py::none());
    case CheckpointProblem::UNREADABLE:
    case CheckpointProblem::NOT_REGULAR:
      return py::make_tuple("unreadable", read.systemError, DescribeCheckpointProblem(read), py::none());
    default:
      return py::make_tuple("invalid", 0, DescribeCheckpointProblem(read), py::none());
  }
}

int WriteSnapshotFile(const std::string& path, const py::array_t<std::int8_t, py::array::c_style>& sites) {
  py::gil_scoped_release release;
  return WriteFileAtomically(path, sites.data(), SITE_COUNT);
}

ModelParameters MakeParameters(double temperature, const std::vector<double>& hopEnergies, int depositChance) {
  ModelParameters parameters;
  parameters.temperature = temperature;
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    parameters.hopEnergy[i] = hopEnergies.at(static_cast<std::size_t>(i));
  }
  parameters.depositChance = depositChance;
  return parameters;
}

}  // namespace
}  // namespace dravik

PYBIND11_MODULE(_dravik, module) {
  using namespace dravik;
  module.doc() = "Dravik's engine; use the dravik package, which checks arguments.";
  module.attr("LATTICE_SIZE") = LATTICE_SIZE;
  module.attr("SITE_COUNT") = SITE_COUNT;
  module.attr("STEPS_PER_TICK") = STEPS_PER_TICK;
  module.attr("HOP_CLASS_COUNT") = HOP_CLASS_COUNT;
  module.attr("MAX_DEPOSIT_CHANCE") = MAX_DEPOSIT_CHANCE;
  module.attr("DEFAULT_TEMPERATURE") = DEFAULT_TEMPERATURE;
  module.attr("DEFAULT_DEPOSIT_CHANCE") = DEPOSIT_CHANCE;
  module.attr("DEFAULT_HOP_ENERGIES") =
      py::make_tuple(DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2], DEFAULT_HOP_ENERGY[3],
                     DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5], DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7],
                     DEFAULT_HOP_ENERGY[8]);

  py::class_<Run>(module, "Run")
      .def(py::init([](std::optional<std::uint32_t> seed, double temperature, const std::vector<double>& hopEnergies,
                       int depositChance, bool fast,
                       std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice) {
             return std::make_unique<Run>(seed, MakeParameters(temperature, hopEnergies, depositChance), fast,
                                          std::move(lattice));
           }),
           py::arg("seed"), py::arg("temperature"), py::arg("hop_energies"), py::arg("deposit_chance"),
           py::arg("fast"), py::arg("lattice"))
      .def("advance", &Run::Advance, py::arg("ticks"), py::arg("stats_every"))
      .def("step", &Run::Step)
      .def("lattice", &Run::Lattice)
      .def("frame", &Run::Frame)
      .def("random_state", &Run::RandomState)
      .def("save_checkpoint", &Run::SaveCheckpoint, py::arg("path"))
      .def_property_readonly("seed", &Run::Seed)
      .def_property_readonly("tick", &Run::Tick)
      .def_property_readonly("steps_into_tick", &Run::StepsIntoTick)
      .def_property_readonly("fast", &Run::Fast)
      .def_property_readonly("parameters", &Run::Parameters)
      .def_property_readonly("tally", &Run::Tally);

  module.def("island_stats", &IslandStatsOf, py::arg("sites"));
  module.def("read_snapshot", &ReadSnapshotFile, py::arg("path"));
  module.def("resume", &ResumeRun, py::arg("path"), py::arg("fast"));
  module.def("write_snapshot", &WriteSnapshotFile, py::arg("path"), py::arg("sites"));
  module.def("engine_switches", [] { return g_switches; },
             "How often the engine's storage changed hands between runs, for benchmarks.");
}
