// The compiled half of the dravik Python package: runs, island statistics and
// snapshot files over the engine. Arguments arrive checked and converted by the
// pure-Python half (dravik/__init__.py); the library's failures (a file missing,
// unreadable, unwritable or invalid), each a dravik::Error, become Python's
// exceptions here, in one table (RaisedFor).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run/files.h"
#include "run/islands.h"
#include "run/model_values.h"
#include "run/numbers.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/session.h"
#include "study/summary.h"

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
  const HopModelDescriptor& rule = HopModelOf(model.hopModel);
  if (rule.Takes(DIFFUSION_BARRIER)) result["diffusion_barrier"] = model.diffusionBarrier;
  if (rule.Takes(BOND_ENERGY)) result["bond_energy"] = model.bondEnergy;
  if (rule.Takes(BARRIERS)) {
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

// Text from the library as Python's str: file names are bytes, decoded as
// os.fsdecode decodes them, so that any name comes back as it was given.
py::str Text(const std::string& text) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// How the library's failures reach Python: each kind of Error is one
// exception, in this one table. A file's absence, its being unreadable or not
// a file and an output that cannot be written are OSError (FileNotFoundError
// for the first), with the errno and the file as the exception's own; a file
// or a value that is wrong is ValueError, its message the library's line, as
// is a run's memory running out (the line names the lattice).
enum class Raised { FILE_NOT_FOUND, OS_ERROR, VALUE_ERROR };

constexpr Raised RaisedFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NOT_FOUND:
      return Raised::FILE_NOT_FOUND;
    case ErrorKind::UNREADABLE:
    case ErrorKind::NOT_A_FILE:
    case ErrorKind::WRITE_FAILED:
      return Raised::OS_ERROR;
    case ErrorKind::NONE:
    case ErrorKind::INVALID_FILE:
    case ErrorKind::INVALID_VALUE:
    case ErrorKind::MISMATCH:
    case ErrorKind::OUT_OF_MEMORY:
      return Raised::VALUE_ERROR;
  }
  return Raised::VALUE_ERROR;
}

// The library's line "<doing> '<path>': <reason>" as OSError words it, the
// file left to the exception's own name: "<doing>: <reason>".
std::string WithoutPath(const std::string& message, const std::string& path) {
  const std::string quoted = " '" + path + "': ";
  const std::size_t at = message.find(quoted);
  if (at == std::string::npos) return message;
  return message.substr(0, at) + ": " + message.substr(at + quoted.size());
}

[[noreturn]] void Raise(const Error& error) {
  const py::str name = Text(error.path);
  switch (RaisedFor(error.kind)) {
    case Raised::FILE_NOT_FOUND:
      PyErr_SetObject(PyExc_FileNotFoundError,
                      py::make_tuple(error.systemError != 0 ? error.systemError : ENOENT,
                                     Text(WithoutPath(error.message, error.path)), name)
                          .ptr());
      break;
    case Raised::OS_ERROR:
      if (error.systemError != 0) {
        PyErr_SetObject(
            PyExc_OSError,
            py::make_tuple(error.systemError, Text(WithoutPath(error.message, error.path)), name).ptr());
      } else {
        // No errno to give: the one line alone, the file still named. With a
        // file name, OSError shows only its strerror and the file.
        py::object raised = py::handle(PyExc_OSError)(Text(error.message));
        if (!error.path.empty()) {
          raised.attr("filename") = name;
          raised.attr("strerror") = Text(WithoutPath(error.message, error.path));
        }
        PyErr_SetObject(PyExc_OSError, raised.ptr());
      }
      break;
    case Raised::VALUE_ERROR:
      PyErr_SetObject(PyExc_ValueError, Text(error.message).ptr());
      break;
  }
  throw py::error_already_set();
}

// A statistics row as Python values, in the library's column order: an int or
// a float per cell, NaN for a row's empty mark (as pandas reads the file).
py::tuple RowTuple(const StatisticsRow& row, Kinetics kinetics, bool marks, HopModelKind hopModel) {
  const std::vector<StatisticsCell> cells = StatisticsCells(row, kinetics, marks, hopModel);
  py::tuple values(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    switch (cells[i].kind) {
      case StatisticsCell::Kind::WHOLE:
        values[i] = py::int_(cells[i].whole);
        break;
      case StatisticsCell::Kind::REAL:
        values[i] = py::float_(cells[i].real);
        break;
      case StatisticsCell::Kind::EMPTY:
        values[i] = py::float_(std::numeric_limits<double>::quiet_NaN());
        break;
    }
  }
  return values;
}

py::tuple Names(const std::vector<std::string>& names) {
  py::list list;
  for (const std::string& name : names) list.append(name);
  return py::tuple(list);
}

// What one call of Simulation.run records, as `dravik run` takes it: paths
// empty for none, every value checked by the caller.
struct CallRecording {
  RecordingOptions recording;
  std::string snapshotPath;
  std::optional<long long> snapshotEvery;
  std::string pngPath;
  std::string checkpointPath;
  std::optional<long long> checkpointEvery;
};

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
  // hold for this call alone, through the run library's session: the call
  // records as one `dravik run` over those ticks records, its files begun
  // afresh. With `keepRows`, returns the rows as tuples in the columns of
  // StatisticsColumns(kinetics, marks).
  py::list Advance(long long ticks, std::optional<double> untilCoverage, std::optional<double> untilTime,
                   bool keepRows, const CallRecording& call) {
    RunPlan plan;
    plan.recording = call.recording;
    plan.snapshotPath = call.snapshotPath;
    plan.snapshotEvery = call.snapshotEvery;
    plan.pngPath = call.pngPath;
    plan.checkpointPath = call.checkpointPath;
    plan.checkpointEvery = call.checkpointEvery;
    std::vector<StatisticsRow> rows;
    if (keepRows) plan.rows = &rows;
    // Claims the run for this call and begins its session, under one lock.
    const bool going = EnterCall([&] {
      m_run->SetStopConditions(StopConditions{untilCoverage, untilTime});
      // Both at most MAX_TICKS, so the sum fits.
      plan.ticks = m_run->Tick() + ticks;
      m_session = std::make_unique<RunSession>(*m_run, plan);
      return m_session->Begin(nullptr);
    });
    // However the call ends, the next may begin: left by EndSession, or here
    // when something threw first.
    bool left = false;
    struct Leave {
      PyRun& run;
      const bool& left;
      ~Leave() {
        if (left) return;
        GilRelease release;
        const std::lock_guard<std::mutex> lock(run.m_mutex);
        run.LeaveCall();
      }
    } leave{*this, left};
    const RunHooks hooks;
    for (bool more = going; more;) {
      if (StoppedForExit()) {
        EndSession(SIGTERM, left);
        PyErr_SetString(PyExc_SystemExit, "dravik: the run was stopped as the interpreter exits");
        throw py::error_already_set();
      }
      {
        GilRelease release;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_session->Advance(m_run->Tick() + TICKS_PER_SIGNAL_CHECK, hooks);
        more = m_session->Going();
      }
      // With the GIL, as a signal handler may itself use a run. What was done
      // stays done, and written as a stopped `dravik run` writes it.
      if (PyErr_CheckSignals() != 0) {
        py::error_already_set raised;
        EndSession(SIGINT, left);
        throw raised;
      }
    }
    const RunResult result = EndSession(0, left);
    if (result.end == RunEnd::FAILED || result.end == RunEnd::REFUSED) Raise(result.error);
    const bool marks = !call.recording.coverageMarks.empty();
    py::list tuples;
    for (const StatisticsRow& row : rows) {
      tuples.append(RowTuple(row, m_run->GetKinetics(), marks, m_run->GetHopModel()));
    }
    return tuples;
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
  // run's rows went to the caller) and planned for the ticks done. Only at the
  // end of a tick: that is decided under the lock the state is taken under, so
  // that a step on another thread cannot come between. Returns (the tick, the
  // steps into it); nothing is written when the steps are not 0.
  py::tuple SaveCheckpoint(const std::string& path) {
    OutputFailure failure;
    long long tick = 0;
    int stepsIntoTick = 0;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      tick = m_run->Tick();
      stepsIntoTick = m_run->StepsIntoTick();
      if (stepsIntoTick == 0) failure = dravik::SaveCheckpoint(*m_run, tick, path, false);
    }
    if (failure) Raise(failure);
    return py::make_tuple(tick, stepsIntoTick);
  }

  // The seed, the engine and the model never change; where the run has got to
  // is read under the run's lock, as another thread may be advancing it.
  std::uint32_t Seed() const { return m_run->Seed(); }
  bool Fast() const { return m_run->Engine() == EngineKind::FAST; }
  // This run's series columns: its hop counts are named by its hop model.
  py::tuple StatsColumns(bool marks) const {
    return Names(StatisticsColumns(m_run->GetKinetics(), marks, m_run->GetHopModel()));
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
  long long Absorbed() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Absorbed();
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

  // One run() call at a time: a second waits for the first to end, polling,
  // so that it never waits holding the GIL (see GilRelease). Once the run is
  // this call's, `begin` runs under the same lock.
  template <class Begin>
  bool EnterCall(Begin begin) {
    for (;;) {
      if (StoppedForExit()) {
        PyErr_SetString(PyExc_SystemExit, "dravik: the run was stopped as the interpreter exits");
        throw py::error_already_set();
      }
      GilRelease release;
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_inCall && m_callThread == std::this_thread::get_id()) {
          // A signal handler's, inside this thread's own call: waiting would never end.
          throw std::runtime_error("run() of this Simulation is already going on in this thread");
        }
        if (!m_inCall) {
          m_inCall = true;
          m_callThread = std::this_thread::get_id();
          try {
            return begin();
          } catch (...) {
            LeaveCall();
            throw;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // With the lock: the call's session gone, and its marks, which were the
  // call's alone (a later step, call or checkpoint has none).
  void LeaveCall() {
    m_session.reset();
    m_run->SetCoverageMarks({}, 0);
    m_inCall = false;
  }

  // Ends the call's session, as stopped by `signal` when not 0.
  RunResult EndSession(int signal, bool& left) {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (signal != 0) m_session->Stop(signal);
    RunResult result = m_session->End();
    LeaveCall();
    left = true;
    return result;
  }

  mutable std::mutex m_mutex;
  std::unique_ptr<Run> m_run;
  // The run() call going on, if any; its ticks are run in chunks, the lock
  // given up between them.
  std::unique_ptr<RunSession> m_session;
  bool m_inCall = false;
  std::thread::id m_callThread;
};

// One analyser per thread, so that threads measure lattices side by side;
// kept while the lattices that come are of its size and edges, as its buffers
// grow to fit and are then reused.
IslandAnalyser& ThreadAnalyser(int size, bool periodic) {
  thread_local std::optional<IslandAnalyser> analyser;
  if (!analyser || analyser->Size() != size || analyser->Periodic() != periodic) {
    analyser.emplace(size, periodic);
  }
  return *analyser;
}

py::dict IslandStatsOf(const py::array_t<std::int8_t, py::array::c_style>& sites, bool periodic) {
  // The caller has checked the array to be N x N for a valid N.
  const int size = static_cast<int>(sites.shape(0));
  IslandStats stats;
  std::map<int, int> sizes;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic);
    stats = analyser.Analyse(sites.data());
    sizes = analyser.SizeDistribution();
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

// Columns of one number an island, as NumPy arrays keyed by name.
template <typename T>
py::array_t<T> Column(const std::vector<T>& values) {
  py::array_t<T> column(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), column.mutable_data());
  return column;
}

py::dict IslandsOf(const py::array_t<std::int8_t, py::array::c_style>& sites, bool periodic) {
  const int size = static_cast<int>(sites.shape(0));
  std::vector<IslandShape> islands;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic);
    (void)analyser.Analyse(sites.data());
    islands = analyser.Islands(sites.data());
  }
  std::vector<std::int64_t> number, atoms, perimeter;
  std::vector<double> gyration, centreX, centreY;
  for (const IslandShape& island : islands) {
    number.push_back(static_cast<std::int64_t>(number.size()) + 1);
    atoms.push_back(island.size);
    gyration.push_back(island.gyrationRadius);
    centreX.push_back(island.centreX);
    centreY.push_back(island.centreY);
    perimeter.push_back(island.perimeterSites);
  }
  py::dict result;
  result["island"] = Column(number);
  result["size"] = Column(atoms);
  result["gyration_radius"] = Column(gyration);
  result["centre_x"] = Column(centreX);
  result["centre_y"] = Column(centreY);
  result["perimeter_sites"] = Column(perimeter);
  return result;
}

py::dict CaptureZonesOf(const py::array_t<std::int8_t, py::array::c_style>& sites, bool periodic) {
  const int size = static_cast<int>(sites.shape(0));
  std::vector<double> areas;
  std::vector<std::int64_t> number, atoms;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic);
    (void)analyser.Analyse(sites.data());
    areas = CaptureZoneAreas(analyser, sites.data());
    for (int group = 0; group < analyser.GroupCount(); ++group) {
      if (analyser.GroupSize()[group] < 2) continue;
      number.push_back(static_cast<std::int64_t>(number.size()) + 1);
      atoms.push_back(analyser.GroupSize()[group]);
    }
  }
  py::dict result;
  result["island"] = Column(number);
  result["size"] = Column(atoms);
  result["zone_area"] = Column(areas);
  return result;
}

// The lattice of a snapshot file; its side follows from the file's length, as
// `dravik inspect` reads it.
py::array_t<std::uint8_t> ReadSnapshotFile(const std::string& path) {
  SizedSnapshot snapshot;
  SnapshotReadResult read;
  {
    GilRelease release;
    read = ReadSnapshotOfAnySize(path, 0, snapshot);
  }
  if (const Error error = SnapshotError(read, "cannot read snapshot", path); error) Raise(error);
  return LatticeArray(snapshot.sites.data(), snapshot.size);
}

// A run that goes on from the checkpoint `path`.
std::unique_ptr<PyRun> ResumeRun(const std::string& path, std::optional<bool> fast) {
  auto checkpoint = std::make_unique<CheckpointState>();
  CheckpointReadResult read;
  {
    GilRelease release;
    read = ReadCheckpoint(path, *checkpoint);
  }
  if (const Error error = CheckpointError(read, "cannot resume from checkpoint", path); error) Raise(error);
  return std::make_unique<PyRun>(*checkpoint, fast);
}

// `sites` is N x N for a valid N, checked by the caller: the file is its N * N bytes.
void WriteSnapshotFile(const std::string& path, const py::array_t<std::int8_t, py::array::c_style>& sites) {
  const auto bytes = static_cast<std::size_t>(sites.size());
  int error = 0;
  {
    GilRelease release;
    error = WriteFileAtomically(path, sites.data(), bytes);
  }
  if (error != 0) {
    Raise({ErrorKind::WRITE_FAILED, WriteFailure("snapshot", path, std::strerror(error)), path, error});
  }
}

// The scaled size distribution of each run at each mark, as the sweep's
// size summary bins it: line i of the histograms (`size`, `count`) belongs to
// group `group[i]` of `groups`. Returns (groups x SIZE_BIN_COUNT values, and
// per group whether it had an island; a group without has no values, NaN).
py::tuple ScaledSizes(const py::array_t<long long, py::array::c_style | py::array::forcecast>& group,
                      const py::array_t<long long, py::array::c_style | py::array::forcecast>& size,
                      const py::array_t<long long, py::array::c_style | py::array::forcecast>& count,
                      long long groups) {
  std::vector<RunSizes::Row> rows(static_cast<std::size_t>(groups));
  const auto lines = static_cast<std::size_t>(group.size());
  for (std::size_t i = 0; i < lines; ++i) {
    const long long g = group.data()[i];
    if (g < 0 || g >= groups) throw std::out_of_range("a histogram line of no group");
    rows[static_cast<std::size_t>(g)].counts.emplace_back(size.data()[i], count.data()[i]);
  }
  py::array_t<double> values({static_cast<py::ssize_t>(groups), static_cast<py::ssize_t>(SIZE_BIN_COUNT)});
  py::array_t<bool> islands(static_cast<py::ssize_t>(groups));
  for (std::size_t g = 0; g < rows.size(); ++g) {
    std::array<double, SIZE_BIN_COUNT> bins{};
    const bool any = ScaledSizeBins(rows[g], bins);
    if (!any) bins.fill(std::numeric_limits<double>::quiet_NaN());
    std::copy(bins.begin(), bins.end(), values.mutable_data() + g * SIZE_BIN_COUNT);
    islands.mutable_data()[g] = any;
  }
  return py::make_tuple(values, islands);
}

// Per column of `values` (runs x columns, runs in study order), the mean and
// the standard error over the runs as every summary of a sweep computes them.
py::tuple MeansAndErrors(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
  if (values.ndim() != 2) throw std::invalid_argument("values must be runs x columns");
  const auto runs = static_cast<std::size_t>(values.shape(0));
  const auto columns = static_cast<std::size_t>(values.shape(1));
  py::array_t<double> means(static_cast<py::ssize_t>(columns));
  py::array_t<double> errors(static_cast<py::ssize_t>(columns));
  std::vector<double> column(runs);
  for (std::size_t k = 0; k < columns; ++k) {
    for (std::size_t run = 0; run < runs; ++run) column[run] = values.data()[run * columns + k];
    const MeanAndError result = ComputeMeanAndError(column);
    means.mutable_data()[k] = result.mean;
    errors.mutable_data()[k] = result.error;
  }
  return py::make_tuple(means, errors);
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
      .def(
          "advance",
          [](PyRun& run, long long ticks, std::optional<double> untilCoverage,
             std::optional<double> untilTime, bool keepRows, long long statsEvery,
             const py::object& outputs) {
            CallRecording call;
            call.recording.statsEvery = statsEvery;
            // Most calls write no file: their outputs are None, and cost no conversion.
            if (!outputs.is_none()) {
              auto [marks, stats, statsExact, sizes, captureZones, markSnapshots, frames, framesEvery, snapshot,
                    snapshotEvery, png, checkpoint, checkpointEvery] =
                  outputs.cast<
                      std::tuple<std::vector<double>, std::string, std::string, std::string, std::string,
                                 std::string, std::string, long long, std::string, std::optional<long long>, std::string,
                                 std::string, std::optional<long long>>>();
              call.recording.coverageMarks = std::move(marks);
              call.recording.statsPath = std::move(stats);
              call.recording.statsExactPath = std::move(statsExact);
              call.recording.sizesPath = std::move(sizes);
              call.recording.captureZonesPath = std::move(captureZones);
              call.recording.markSnapshotsDirectory = std::move(markSnapshots);
              call.recording.framesDirectory = std::move(frames);
              call.recording.framesEvery = framesEvery;
              call.snapshotPath = std::move(snapshot);
              call.snapshotEvery = snapshotEvery;
              call.pngPath = std::move(png);
              call.checkpointPath = std::move(checkpoint);
              call.checkpointEvery = checkpointEvery;
            }
            return run.Advance(ticks, untilCoverage, untilTime, keepRows, call);
          },
          // outputs: None, or (stats_at_coverage, stats, stats_exact, sizes, capture_zones, snapshots_at_coverage, frames,
          // frames_every, snapshot, snapshot_every, png, checkpoint, checkpoint_every), paths b"" for none.
          py::arg("ticks"), py::arg("until_coverage"), py::arg("until_time"), py::arg("keep_rows"),
          py::arg("stats_every"), py::arg("outputs"))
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
      .def_property_readonly("absorbed", &PyRun::Absorbed)
      .def("stats_columns", &PyRun::StatsColumns, py::arg("marks"));

  module.def("island_stats", &IslandStatsOf, py::arg("sites"), py::arg("periodic"));
  module.def("islands", &IslandsOf, py::arg("sites"), py::arg("periodic"));
  module.def("capture_zones", &CaptureZonesOf, py::arg("sites"), py::arg("periodic"));
  module.def("read_snapshot", &ReadSnapshotFile, py::arg("path"));
  module.def("resume", &ResumeRun, py::arg("path"), py::arg("fast"));
  module.def("write_snapshot", &WriteSnapshotFile, py::arg("path"), py::arg("sites"));
  module.def("stop_runs_for_exit", &StopRunsForExit, py::arg("timeout"));
  module.def("scaled_sizes", &ScaledSizes, py::arg("group"), py::arg("size"), py::arg("count"),
             py::arg("groups"));
  module.def("means_and_errors", &MeansAndErrors, py::arg("values"));
  module.attr("SIZE_BIN_WIDTH") = SIZE_BIN_WIDTH;
  module.attr("SIZE_BIN_COUNT") = SIZE_BIN_COUNT;
  {
    py::list statistics;
    for (const char* name : SUMMARY_STATISTICS) statistics.append(name);
    module.attr("SUMMARY_STATISTICS") = py::tuple(statistics);
  }
  // The study summaries' columns, as the sweep writes them.
  const auto names = [](const auto& columns) {
    return Names(std::vector<std::string>(columns.begin(), columns.end()));
  };
  module.attr("SUMMARY_COUNTS") = names(SUMMARY_COUNTS);
  module.attr("POINT_COLUMNS") = Names(PointColumns());
  module.attr("TRAILING_POINT_COLUMNS") = names(TRAILING_POINT_COLUMNS);
  module.attr("HOP_MODEL_POINT_COLUMNS") = names(HOP_MODEL_POINT_COLUMNS);
  module.attr("SUMMARY_COLUMNS") = Names(SummaryColumns());
  module.def(
      "hop_share_columns",
      [](const std::string& hopModel) {
        return Names(HopShareColumns(ParseHopModelName(hopModel).value_or(HopModelKind::WINDOW)));
      },
      py::arg("hop_model") = "window");
  module.attr("SIZES_SUMMARY_COLUMNS") = names(SIZES_SUMMARY_COLUMNS);
  module.attr("CAPTURE_ZONES_SUMMARY_COLUMNS") = names(CAPTURE_ZONES_SUMMARY_COLUMNS);
  module.def(
      "coverage_marks",
      [](const std::string& text) {
        std::vector<double> marks;
        std::string problem = ParseCoverageMarks(text, marks, MAX_COVERAGE_MARKS);
        return py::make_tuple(marks, problem);
      },
      py::arg("text"));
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
  // The series' columns and the size histogram's, as the library writes them.
  module.attr("STATS_COLUMNS") = Names(StatisticsColumns(Kinetics::STEPPED));
  module.attr("CONTINUOUS_STATS_COLUMNS") = Names(StatisticsColumns(Kinetics::CONTINUOUS));
  module.def(
      "stats_columns",
      [](const std::string& kinetics, bool marks, const std::string& hopModel) {
        return Names(StatisticsColumns(ParseKineticsName(kinetics).value_or(Kinetics::STEPPED), marks,
                                       ParseHopModelName(hopModel).value_or(HopModelKind::WINDOW)));
      },
      py::arg("kinetics"), py::arg("marks"), py::arg("hop_model") = "window");
  {
    std::vector<std::string> sizes;
    std::string header = SIZES_HEADER;
    header.pop_back();
    for (std::size_t at = 0; at <= header.size();) {
      const std::size_t comma = std::min(header.find(',', at), header.size());
      sizes.push_back(header.substr(at, comma - at));
      at = comma + 1;
    }
    module.attr("SIZES_COLUMNS") = Names(sizes);
  }
}
