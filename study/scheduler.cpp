#include "study/scheduler.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "simulation/driver.h"
#include "simulation/exact_number.h"
#include "simulation/hop_models/registry.h"
#include "snapshot/atomic_file.h"
#include "study/mpi_link.h"
#include "study/run_supervisor.h"
#include "study/study_lock.h"
#include "study/summary.h"
#include "study/time_left.h"

namespace dravik {

namespace {

constexpr const char* DESIGN_FILE = "study.json";
constexpr const char* SUMMARY_FILE = "summary.csv";
constexpr const char* SIZES_SUMMARY_FILE = "sizes_summary.csv";
constexpr const char* CAPTURE_ZONES_SUMMARY_FILE = "capture_zones_summary.csv";
constexpr const char* VORONOI_ZONES_SUMMARY_FILE = "voronoi_zones_summary.csv";

// Whether the MPI module was built beside this dravik (the sanitizer build
// leaves it out).
#ifdef DRAVIK_HAVE_MPI
constexpr bool MPI_BUILT = true;
#else
constexpr bool MPI_BUILT = false;
#endif

// How long a manager that also talks to other ranks sleeps between looks at
// its messages: short against a run, long enough not to steal its core.
constexpr std::chrono::milliseconds MPI_POLL{5};
// Alone, the manager sleeps until a signal; this only bounds a missed one.
constexpr std::chrono::milliseconds LOCAL_POLL{200};

// A list as a refusal shows it: whole when it is short; else its first
// values, its length and its first item that differs from `other`, so that a
// list of thousands of values is named by the value at fault in a short line.
template <typename T>
std::string ListText(const std::vector<T>& values, const std::vector<T>& other) {
  const auto item = [](T value) {
    if constexpr (std::is_same_v<T, double>) {
      return FormatExact(value);
    } else {
      return std::to_string(value);
    }
  };
  std::string text;
  for (const T value : values) {
    text += text.empty() ? "" : ",";
    text += item(value);
  }
  constexpr std::size_t SHOWN_BYTES = 60;
  if (text.empty()) return "(none)";
  if (text.size() <= SHOWN_BYTES) return text;
  const auto differs = std::mismatch(values.begin(), values.end(), other.begin(), other.end()).first;
  const std::string at = differs == values.end() ? ""
                                                 : ", item " + std::to_string(differs - values.begin() + 1) +
                                                       " " + item(*differs);
  return text.substr(0, text.rfind(',', SHOWN_BYTES)) + ",... (" + std::to_string(values.size()) + " values" +
         at + ")";
}

// Every way in which `given` is not `recorded`, as "--ticks 300, not 600 as
// recorded", those of the options typed first: an option left out takes its
// default, which may differ too, but is not what the user changed.
std::string DescribeDifference(const StudyDesign& recorded, const StudyDesign& given,
                               const std::vector<std::string>& typedOptions) {
  std::vector<std::string> typed;
  std::vector<std::string> defaulted;
  const auto differs = [&](const std::string& option, const std::string& a, const std::string& b) {
    const bool wasTyped = std::find(typedOptions.begin(), typedOptions.end(), option) != typedOptions.end();
    (wasTyped ? typed : defaulted).push_back(option + " " + b + ", not " + a + " as recorded");
  };
  // A study that stops at a condition has no tick bound unless given one.
  const auto ticksText = [](long long ticks) {
    return ticks == MAX_RUN_TICKS ? std::string("(none)") : std::to_string(ticks);
  };
  if (given.ticks != recorded.ticks) {
    differs("--ticks", ticksText(recorded.ticks), ticksText(given.ticks));
  }
  if (given.statsEvery != recorded.statsEvery) {
    const auto everyText = [](long long every) {
      return every == 0 ? std::string("(none)") : std::to_string(every);
    };
    differs("--stats-every", everyText(recorded.statsEvery), everyText(given.statsEvery));
  }
  if (given.engine != recorded.engine) {
    differs("--engine", recorded.engine, given.engine);
  }
  // A list grown, or seeds added, is no difference that refuses a study.
  const auto changed = [](const auto& a, const auto& b) { return a != b && !ListGrows(a, b); };
  if ((given.firstSeed != recorded.firstSeed || given.lastSeed != recorded.lastSeed) &&
      !(given.firstSeed <= recorded.firstSeed && given.lastSeed >= recorded.lastSeed)) {
    differs("--seeds", std::to_string(recorded.firstSeed) + "-" + std::to_string(recorded.lastSeed),
            std::to_string(given.firstSeed) + "-" + std::to_string(given.lastSeed));
  }
  if (changed(recorded.lists.temperatures, given.lists.temperatures)) {
    differs("--temperature", ListText(recorded.lists.temperatures, given.lists.temperatures),
            ListText(given.lists.temperatures, recorded.lists.temperatures));
  }
  if (changed(recorded.lists.depositChances, given.lists.depositChances)) {
    differs("--deposit-chance", ListText(recorded.lists.depositChances, given.lists.depositChances),
            ListText(given.lists.depositChances, recorded.lists.depositChances));
  }
  if (given.kinetics != recorded.kinetics) {
    differs("--kinetics", KineticsName(recorded.kinetics), KineticsName(given.kinetics));
  }
  if (changed(recorded.lists.sizes, given.lists.sizes)) {
    differs("--size", ListText(recorded.lists.sizes, given.lists.sizes),
            ListText(given.lists.sizes, recorded.lists.sizes));
  }
  if (given.boundary != recorded.boundary) {
    differs("--boundary", BoundaryName(recorded.boundary), BoundaryName(given.boundary));
  }
  if (given.lattice != recorded.lattice) {
    differs("--lattice", LatticeName(recorded.lattice), LatticeName(given.lattice));
  }
  if (changed(recorded.lists.fluxes, given.lists.fluxes)) {
    differs("--flux", ListText(recorded.lists.fluxes, given.lists.fluxes),
            ListText(given.lists.fluxes, recorded.lists.fluxes));
  }
  if (changed(recorded.lists.attemptFrequencies, given.lists.attemptFrequencies)) {
    differs("--attempt-frequency",
            ListText(recorded.lists.attemptFrequencies, given.lists.attemptFrequencies),
            ListText(given.lists.attemptFrequencies, recorded.lists.attemptFrequencies));
  }
  const StudyHopModel& a = recorded.hopModel;
  const StudyHopModel& b = given.hopModel;
  if (b.kind != a.kind) differs("--hop-model", HopModelName(a.kind), HopModelName(b.kind));
  // The first pair whose barrier changed, given or not: a table has 36.
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    const auto barrier = [c](const StudyHopModel& model) {
      const bool given = (model.barrierGiven >> c & 1U) != 0;
      return TablePairName(c) + "=" +
             (given ? FormatExact(model.barriers[static_cast<std::size_t>(c)]) : "(none)");
    };
    if (barrier(a) != barrier(b)) {
      differs("--barrier", barrier(a), barrier(b));
      break;
    }
  }
  if (b.landing != a.landing) differs("--landing", LandingName(a.landing), LandingName(b.landing));
  struct HopList {
    std::string option;
    const std::vector<double>& recorded;
    const std::vector<double>& given;
  };
  std::vector<HopList> hopLists;
  static const std::vector<double> none;
  const auto own = [](const StudyLists& lists, const HopModelValue& value) -> const std::vector<double>& {
    const auto list = lists.own.find(value.key);
    return list == lists.own.end() ? none : list->second;
  };
  for (const HopModelValue* value : OwnHopValues())
    hopLists.push_back({value->listOption, own(recorded.lists, *value), own(given.lists, *value)});
  hopLists.push_back({"--diffusion-to-flux", recorded.lists.diffusionToFlux, given.lists.diffusionToFlux});
  for (const HopList& list : hopLists) {
    if (changed(list.recorded, list.given))
      differs(list.option, ListText(list.recorded, list.given), ListText(list.given, list.recorded));
  }
  const auto stopText = [](const std::optional<double>& value) {
    return value ? FormatExact(*value) : std::string("(none)");
  };
  if (given.stop.untilCoverage != recorded.stop.untilCoverage) {
    differs("--until-coverage", stopText(recorded.stop.untilCoverage), stopText(given.stop.untilCoverage));
  }
  if (given.stop.untilTime != recorded.stop.untilTime) {
    differs("--until-time", stopText(recorded.stop.untilTime), stopText(given.stop.untilTime));
  }
  if (given.coverageMarks != recorded.coverageMarks) {
    differs("--stats-at-coverage", ListText(recorded.coverageMarks, given.coverageMarks),
            ListText(given.coverageMarks, recorded.coverageMarks));
  }
  const auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
  if (given.sizes != recorded.sizes) differs("--sizes", onOff(recorded.sizes), onOff(given.sizes));
  if (given.markSnapshots != recorded.markSnapshots) {
    differs("--snapshots-at-coverage", onOff(recorded.markSnapshots), onOff(given.markSnapshots));
  }
  if (given.captureZones != recorded.captureZones) {
    differs("--capture-zones", onOff(recorded.captureZones), onOff(given.captureZones));
  }
  if (given.voronoiZones != recorded.voronoiZones) {
    differs("--voronoi-zones", onOff(recorded.voronoiZones), onOff(given.voronoiZones));
  }
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    const auto index = static_cast<std::size_t>(hopClass);
    if (changed(recorded.lists.hopEnergies[index], given.lists.hopEnergies[index])) {
      // The class's list is the option's value: "--hop-energy 2=0.2, not --hop-energy 2=(none)".
      const std::string option = "--hop-energy " + std::to_string(hopClass) + "=";
      const bool wasTyped = std::find(typedOptions.begin(), typedOptions.end(), option) != typedOptions.end();
      (wasTyped ? typed : defaulted)
          .push_back(option + ListText(given.lists.hopEnergies[index], recorded.lists.hopEnergies[index]) +
                     ", not " + option +
                     ListText(recorded.lists.hopEnergies[index], given.lists.hopEnergies[index]) +
                     " as recorded");
    }
  }
  typed.insert(typed.end(), defaulted.begin(), defaulted.end());
  std::string text;
  for (const std::string& difference : typed) {
    text += (text.empty() ? "" : "; ") + difference;
  }
  return text.empty() ? "a different design" : text;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return in.bad() ? std::nullopt : std::optional<std::string>(text.str());
}

struct Preparation {
  SweepResult result = SweepResult::DONE;
  std::string problem;
  StudyDesign design;
  std::vector<std::size_t> pending;  // unfinished runs, in the study's order
  long long total = 0;
};

// Whether the folder records a study. An empty study.json is the trace of a
// sweep killed as it started (the file made, its bytes not yet on disk): no
// study, to be started again by the command that meant to.
bool HoldsStudy(const std::string& directory) {
  const std::string designPath = directory + "/" + DESIGN_FILE;
  std::error_code error;
  if (!std::filesystem::exists(designPath, error)) {
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(designPath, error);
  return error || size > 0;
}

Preparation NoStudy(const SweepRequest& request) {
  return Preparation{SweepResult::REFUSED,
                     "'" + request.directory +
                         "' holds no study to continue; a new study needs its design (--temperature, "
                         "--deposit-chance, --hop-energy, --seeds, --ticks; see dravik --help)",
                     {},
                     {},
                     0};
}

// The manager's first act: settle the design against study.json, recording it
// before any run starts, and find the runs still to do.
Preparation PrepareStudy(const SweepRequest& request) {
  Preparation preparation;
  const std::string designPath = request.directory + "/" + DESIGN_FILE;
  std::error_code error;
  if (HoldsStudy(request.directory)) {
    const std::optional<std::string> text = ReadWholeFile(designPath);
    if (!text) {
      return Preparation{SweepResult::FAILED, "cannot read study '" + designPath + "'", {}, {}, 0};
    }
    const Parsed<StudyDesign> recorded = DesignFromJson(*text);
    if (!recorded.value) {
      return Preparation{SweepResult::FAILED, "study '" + designPath + "' is damaged: " + recorded.error, {}, {},
                         0};
    }
    preparation.design = *recorded.value;
    if (request.design && *request.design != *recorded.value && GrowsFrom(*request.design, *recorded.value)) {
      // More seeds or more values: the runs made stay where they are, and
      // study.json records the grown design before any new run starts.
      preparation.design = GrowDesign(*request.design, *recorded.value);
      const std::string json = DesignToJson(preparation.design);
      if (const int failure = WriteFileAtomically(designPath, json.data(), json.size()); failure != 0) {
        return Preparation{
            SweepResult::FAILED, "cannot write '" + designPath + "': " + std::strerror(failure), {}, {}, 0};
      }
    } else if (request.design && *request.design != *recorded.value) {
      return Preparation{SweepResult::REFUSED,
                         "'" + request.directory + "' holds another study (" +
                             DescribeDifference(*recorded.value, *request.design, request.typedOptions) +
                             "); continue it with 'dravik sweep --out " + request.directory +
                             "' alone, or choose another --out",
                         {},
                         {},
                         0};
    }
  } else {
    if (!request.design) {
      return NoStudy(request);
    }
    preparation.design = *request.design;
    std::filesystem::create_directories(request.directory, error);
    if (error) {
      return Preparation{SweepResult::FAILED,
                         "cannot create study directory '" + request.directory + "': " + error.message(), {}, {}, 0};
    }
    const std::string json = DesignToJson(preparation.design);
    if (const int failure = WriteFileAtomically(designPath, json.data(), json.size()); failure != 0) {
      return Preparation{SweepResult::FAILED, "cannot write '" + designPath + "': " + std::strerror(failure), {},
                         {}, 0};
    }
  }
  const std::vector<StudyRun> runs = EnumerateRuns(preparation.design);
  preparation.total = static_cast<long long>(runs.size());
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (!IsRunFinished(request.directory, runs[run])) {
      preparation.pending.push_back(run);
    }
  }
  return preparation;
}

// Takes the study's folder for this sweep alone (making it if need be), then
// prepares the study under the lock: two sweeps never both pass the design
// check. `lock` holds the folder until the sweep ends.
Preparation LockAndPrepare(const SweepRequest& request, StudyLock& lock) {
  // Refused before the folder is made or touched.
  if (!request.design && !HoldsStudy(request.directory)) {
    return NoStudy(request);
  }
  std::error_code error;
  std::filesystem::create_directories(request.directory, error);
  if (error) {
    return Preparation{SweepResult::FAILED,
                       "cannot create study directory '" + request.directory + "': " + error.message(),
                       {},
                       {},
                       0};
  }
  std::string holder;
  if (const int failure = lock.Take(request.directory, holder); failure != 0) {
    if (failure == EWOULDBLOCK) {
      return Preparation{SweepResult::BUSY,
                         "the study '" + request.directory + "' is in use by another sweep (" + holder + ")",
                         {},
                         {},
                         0};
    }
    return Preparation{SweepResult::FAILED,
                       "cannot lock the study '" + request.directory + "': " + std::strerror(failure),
                       {},
                       {},
                       0};
  }
  return PrepareStudy(request);
}

// What the manager learns as runs end, wherever they ran.
class Tally {
 public:
  // `slots`: runs at once over the whole sweep.
  Tally(const Preparation& preparation, const SweepCallbacks& callbacks, std::size_t slots)
      : m_callbacks(callbacks),
        m_start(std::chrono::steady_clock::now()),
        m_timeLeft(PointsOfRuns(preparation.design), preparation.pending, slots) {
    m_progress.total = preparation.total;
    m_progress.finished = preparation.total - static_cast<long long>(preparation.pending.size());
  }

  void Started(std::size_t run) { m_timeLeft.Started(run, Elapsed()); }

  // Between runs' ends: the running runs' shares done, and now and then a
  // redrawn line with the time left.
  void Tick(const std::vector<std::pair<std::size_t, double>>& shares) {
    for (const auto& [run, share] : shares) m_timeLeft.Progress(run, share);
    constexpr double REDRAW_SECONDS = 1.0;
    const double now = Elapsed();
    if (now - m_lastShown < REDRAW_SECONDS || !m_callbacks.progress) return;
    Estimate(now);
    if (m_progress.secondsLeft < 0.0) return;
    m_progress.seconds = now;
    m_progress.runEnded = false;
    m_lastShown = now;
    m_callbacks.progress(m_progress);
  }

  void Record(const RunOutcome& outcome, bool reportProblem) {
    // A run counted finished whose marker then could not be written did not
    // finish after all.
    if (outcome.end != StudyRunEnd::DONE && m_done.erase(outcome.run) > 0) {
      --m_progress.finished;
      --m_progress.ranRuns;
    }
    m_timeLeft.Ended(outcome.run, Elapsed(), outcome.end == StudyRunEnd::DONE, outcome.seconds);
    if (outcome.end == StudyRunEnd::DONE) {
      m_done.insert(outcome.run);
      // A finished run may still have news: a damaged checkpoint set aside.
      if (reportProblem && m_callbacks.problem && !outcome.problem.empty()) m_callbacks.problem(outcome.problem);
      ++m_progress.finished;
      ++m_progress.ranRuns;
      m_progress.steps += outcome.steps;
      m_progress.runSeconds += outcome.seconds;
      m_progress.engineSeconds += outcome.engineSeconds;
      m_progress.seconds = Elapsed();
      Estimate(m_progress.seconds);
      m_progress.runEnded = true;
      m_lastShown = m_progress.seconds;
      if (m_callbacks.progress) m_callbacks.progress(m_progress);
      return;
    }
    // A run stopped by our own forwarded signal is the expected end of an
    // interruption, not news.
    if (outcome.end == StudyRunEnd::STOPPED) {
      m_stopped = true;
    } else {
      m_failed = true;
    }
    // While the sweep stops, a run ended by the signal is what was asked for.
    const bool expected = m_quietStops && outcome.end == StudyRunEnd::STOPPED;
    if (reportProblem && m_callbacks.problem && !expected) {
      m_callbacks.problem(outcome.problem);
    }
  }
  void QuietStops() { m_quietStops = true; }
  bool Failed() const { return m_failed; }
  bool Stopped() const { return m_stopped; }
  bool Complete() const { return m_progress.finished == m_progress.total; }
  SweepProgress Totals() {
    m_progress.seconds = Elapsed();
    return m_progress;
  }

 private:
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }
  void Estimate(double now) {
    const std::optional<TimeLeft> left = m_timeLeft.Estimate(now);
    m_progress.secondsLeft = left ? left->seconds : -1.0;
    m_progress.roughLeft = left && left->rough;
  }
  static std::vector<int> PointsOfRuns(const StudyDesign& design) {
    std::vector<int> points;
    for (const StudyRun& run : EnumerateRuns(design)) points.push_back(run.point);
    return points;
  }
  const SweepCallbacks& m_callbacks;
  std::chrono::steady_clock::time_point m_start;
  SweepProgress m_progress;
  std::set<std::size_t> m_done;  // runs this sweep counted finished
  TimeLeftEstimator m_timeLeft;
  double m_lastShown = 0.0;
  bool m_failed = false;
  bool m_stopped = false;
  bool m_quietStops = false;
};

// The manager's last act: the summary when every run is finished, else the
// reason there is none.
SweepOutcome Conclude(const SweepRequest& request, const Preparation& preparation, Tally& tally, int stopSignal) {
  SweepOutcome outcome;
  outcome.started = true;
  outcome.totals = tally.Totals();
  if (stopSignal != 0) {
    outcome.result = SweepResult::INTERRUPTED;
    outcome.stopSignal = stopSignal;
    return outcome;
  }
  if (tally.Failed() || tally.Stopped() || !tally.Complete()) {
    outcome.result = SweepResult::FAILED;
    outcome.problem = std::to_string(outcome.totals.total - outcome.totals.finished) + " of " +
                      std::to_string(outcome.totals.total) +
                      " runs did not finish; start the sweep again to retry them";
    return outcome;
  }
  // A table of the study written whole, or the sweep fails saying which and why.
  const auto write = [&](const Parsed<std::string>& table, const char* what, const char* leaf) {
    const std::string path = request.directory + "/" + leaf;
    const int error = table.value ? WriteFileAtomically(path, table.value->data(), table.value->size()) : 0;
    if (table.value && error == 0) return true;
    outcome.result = SweepResult::FAILED;
    outcome.problem = table.value ? "cannot write '" + path + "': " + std::strerror(error)
                                  : std::string("cannot summarise ") + what + ": " + table.error;
    return false;
  };
  if (!write(SummariseStudy(request.directory, preparation.design), "the study", SUMMARY_FILE))
    return outcome;
  // The size distribution is compared at equal coverage only: by mark.
  if (preparation.design.sizes && !preparation.design.coverageMarks.empty()) {
    write(SummariseSizes(request.directory, preparation.design), "the island sizes", SIZES_SUMMARY_FILE);
  }
  if (preparation.design.captureZones && !preparation.design.coverageMarks.empty()) {
    write(SummariseCaptureZones(request.directory, preparation.design), "the capture zones",
          CAPTURE_ZONES_SUMMARY_FILE);
  }
  if (preparation.design.voronoiZones && !preparation.design.coverageMarks.empty()) {
    write(SummariseVoronoiZones(request.directory, preparation.design), "the Voronoi zones",
          VORONOI_ZONES_SUMMARY_FILE);
  }
  return outcome;
}

SweepOutcome RunLocally(const SweepRequest& request, const SweepCallbacks& callbacks) {
  StudyLock lock;
  const Preparation preparation = LockAndPrepare(request, lock);
  if (preparation.result != SweepResult::DONE) {
    return SweepOutcome{preparation.result, 0, preparation.problem, true, {}};
  }
  const std::size_t jobs = static_cast<std::size_t>(request.jobs > 0 ? request.jobs : DefaultJobs());
  Tally tally(preparation, callbacks, jobs);
  RunSupervisor supervisor(preparation.design, request.directory);
  std::size_t next = 0;
  for (;;) {
    while (supervisor.StopSignal() == 0 && supervisor.Running() < jobs && next < preparation.pending.size()) {
      tally.Started(preparation.pending[next]);
      for (const RunOutcome& outcome : supervisor.Start(preparation.pending[next++])) {
        tally.Record(outcome, true);
      }
    }
    if (supervisor.Running() == 0 && (supervisor.StopSignal() != 0 || next == preparation.pending.size())) {
      break;
    }
    if (supervisor.StopSignal() != 0) {
      tally.QuietStops();
    }
    for (const RunOutcome& outcome : supervisor.Wait(LOCAL_POLL)) {
      tally.Record(outcome, true);
    }
    tally.Tick(supervisor.Shares());
  }
  for (const RunOutcome& failed : supervisor.FinishMarking()) tally.Record(failed, true);
  return Conclude(request, preparation, tally, supervisor.StopSignal());
}

enum MpiTag : int {
  TAG_REQUEST = 1,  // worker -> manager: a slot is free
  TAG_ASSIGN,       // manager -> worker: a run index, or -1 for none left
  TAG_RESULT,       // worker -> manager: a run's outcome
  TAG_DONE,         // worker -> manager: no children left; its stop signal or 0
};

// A run's outcome on the wire: run, end, steps, then the two times in microseconds.
constexpr int RESULT_SIZE = 5;

void SendResult(MpiLink& mpi, const RunOutcome& outcome) {
  const long long message[RESULT_SIZE] = {
      static_cast<long long>(outcome.run), static_cast<long long>(outcome.end), outcome.steps,
      std::llround(outcome.seconds * 1e6), std::llround(outcome.engineSeconds * 1e6)};
  mpi.Send(0, TAG_RESULT, message, RESULT_SIZE);
}

RunOutcome ReceiveResult(MpiLink& mpi, int source) {
  long long message[RESULT_SIZE];
  mpi.Receive(source, TAG_RESULT, message, RESULT_SIZE);
  return RunOutcome{static_cast<std::size_t>(message[0]), static_cast<StudyRunEnd>(message[1]), message[2],
                    static_cast<double>(message[3]) / 1e6, static_cast<double>(message[4]) / 1e6, "", ""};
}

// Rank 0: hands out runs to whichever rank asks, runs its own share, and
// writes the study's files.
SweepOutcome ManageOverMpi(MpiLink& mpi, const SweepRequest& request, const SweepCallbacks& callbacks,
                           const Preparation& preparation, int ranks) {
  const std::size_t jobs = static_cast<std::size_t>(request.jobs > 0 ? request.jobs : 1);
  Tally tally(preparation, callbacks, jobs * static_cast<std::size_t>(ranks));
  RunSupervisor supervisor(preparation.design, request.directory);
  std::size_t next = 0;
  int workers = ranks - 1;
  int workerStop = 0;
  const auto stopping = [&] { return supervisor.StopSignal() != 0 || workerStop != 0; };
  for (;;) {
    MpiEnvelope message;
    while (mpi.Probe(MPI_ANY, MPI_ANY, message)) {
      if (message.tag == TAG_REQUEST) {
        long long unused = 0;
        mpi.Receive(message.source, TAG_REQUEST, &unused, 1);
        const long long run =
            !stopping() && next < preparation.pending.size() ? static_cast<long long>(preparation.pending[next++]) : -1;
        if (run >= 0) tally.Started(static_cast<std::size_t>(run));
        mpi.Send(message.source, TAG_ASSIGN, &run, 1);
      } else if (message.tag == TAG_RESULT) {
        // The worker has reported its problems itself.
        tally.Record(ReceiveResult(mpi, message.source), false);
      } else if (message.tag == TAG_DONE) {
        long long signal = 0;
        mpi.Receive(message.source, TAG_DONE, &signal, 1);
        --workers;
        workerStop = workerStop != 0 ? workerStop : static_cast<int>(signal);
      }
    }
    while (!stopping() && supervisor.Running() < jobs && next < preparation.pending.size()) {
      tally.Started(preparation.pending[next]);
      for (const RunOutcome& outcome : supervisor.Start(preparation.pending[next++])) {
        tally.Record(outcome, true);
      }
    }
    if (supervisor.Running() == 0 && workers == 0 && (stopping() || next == preparation.pending.size())) {
      break;
    }
    if (stopping()) {
      tally.QuietStops();
    }
    for (const RunOutcome& outcome : supervisor.Wait(MPI_POLL)) {
      tally.Record(outcome, true);
    }
    tally.Tick(supervisor.Shares());
  }
  for (const RunOutcome& failed : supervisor.FinishMarking()) tally.Record(failed, true);
  return Conclude(request, preparation, tally, supervisor.StopSignal() != 0 ? supervisor.StopSignal() : workerStop);
}

// Other ranks: ask for a run whenever a slot is free, report each outcome.
SweepOutcome WorkOverMpi(MpiLink& mpi, const SweepRequest& request, const SweepCallbacks& callbacks,
                         const StudyDesign& design) {
  const std::size_t jobs = static_cast<std::size_t>(request.jobs > 0 ? request.jobs : 1);
  RunSupervisor supervisor(design, request.directory);
  SweepOutcome outcome;
  outcome.reporter = false;
  bool asked = false;
  bool exhausted = false;
  const auto report = [&](const RunOutcome& run) {
    if (run.end != StudyRunEnd::DONE) {
      const bool expected = supervisor.StopSignal() != 0 && run.end == StudyRunEnd::STOPPED;
      if (!expected && callbacks.problem) {
        callbacks.problem(run.problem);
      }
      if (run.end != StudyRunEnd::STOPPED) outcome.result = SweepResult::FAILED;
    }
    SendResult(mpi, run);
  };
  for (;;) {
    if (!asked && !exhausted && supervisor.StopSignal() == 0 && supervisor.Running() < jobs) {
      const long long unused = 0;
      mpi.Send(0, TAG_REQUEST, &unused, 1);
      asked = true;
    }
    MpiEnvelope answer;
    if (asked && mpi.Probe(0, TAG_ASSIGN, answer)) {
      long long run = -1;
      mpi.Receive(0, TAG_ASSIGN, &run, 1);
      asked = false;
      if (run < 0) {
        exhausted = true;
      } else if (supervisor.StopSignal() != 0) {
        // Assigned as the stop came: give it back as not run.
        SendResult(mpi, RunOutcome{static_cast<std::size_t>(run), StudyRunEnd::STOPPED, 0, 0.0, 0.0, "", ""});
      } else {
        for (const RunOutcome& failed : supervisor.Start(static_cast<std::size_t>(run))) report(failed);
      }
    }
    if (!asked && (exhausted || supervisor.StopSignal() != 0) && supervisor.Running() == 0) {
      break;
    }
    for (const RunOutcome& run : supervisor.Wait(MPI_POLL)) report(run);
  }
  for (const RunOutcome& failed : supervisor.FinishMarking()) report(failed);
  const int signal = supervisor.StopSignal();
  const long long done = signal;
  mpi.Send(0, TAG_DONE, &done, 1);
  if (signal != 0) {
    outcome.result = SweepResult::INTERRUPTED;
    outcome.stopSignal = signal;
  }
  return outcome;
}

SweepOutcome RunOverMpi(MpiLink& mpi, const SweepRequest& request, const SweepCallbacks& callbacks) {
  const int rank = mpi.Rank();
  const int ranks = mpi.Ranks();
  // Rank 0 settles the design and tells the others: its verdict, and the
  // design as recorded (the command line may have asked only to continue).
  // It alone holds the study's lock, until every rank has reported done: the
  // others work for its sweep, on whatever host, and take nothing themselves.
  StudyLock lock;
  Preparation preparation;
  std::string json;
  if (rank == 0) {
    preparation = LockAndPrepare(request, lock);
    if (preparation.result == SweepResult::DONE) json = DesignToJson(preparation.design);
  }
  long long verdict = static_cast<long long>(preparation.result);
  mpi.Broadcast(&verdict, 1);
  if (verdict != static_cast<long long>(SweepResult::DONE)) {
    // Only rank 0 speaks, so the reason is said once.
    return SweepOutcome{static_cast<SweepResult>(verdict), 0, rank == 0 ? preparation.problem : "", rank == 0, {}};
  }
  long long length = static_cast<long long>(json.size());
  mpi.Broadcast(&length, 1);
  json.resize(static_cast<std::size_t>(length));
  mpi.Broadcast(json.data(), static_cast<int>(length));
  if (rank == 0) {
    return ManageOverMpi(mpi, request, callbacks, preparation, ranks);
  }
  const Parsed<StudyDesign> design = DesignFromJson(json);
  return WorkOverMpi(mpi, request, callbacks, *design.value);
}

}  // namespace

int DefaultJobs() {
  // The CPUs this process may run on, not the machine's: under taskset or a
  // batch system's CPU set, one run per hardware thread would oversubscribe.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

bool StartedByMpirun() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr;
}

SweepOutcome RunSweep(const SweepRequest& request, const SweepCallbacks& callbacks) {
  // Before MPI starts any thread, so that its threads block them too and the
  // supervisor alone takes them. They stay blocked: the process ends with the
  // sweep, and a second Ctrl-C must not cut short its last words.
  sigset_t previous;
  BlockSweepSignals(&previous);
  SweepOutcome outcome;
  if (!StartedByMpirun()) {
    outcome = RunLocally(request, callbacks);
  } else if (!MPI_BUILT) {
    outcome.result = SweepResult::UNAVAILABLE;
    outcome.problem = "started by mpirun, but this dravik was built without MPI; every rank would run the whole study";
  } else {
    // Loaded only now, and before the study folder is touched: a rank that
    // cannot load it leaves the study as it was.
    std::string reason;
    if (const std::unique_ptr<MpiLink> mpi = StartMpi(reason)) {
      outcome = RunOverMpi(*mpi, request, callbacks);
    } else {
      outcome.result = SweepResult::UNAVAILABLE;
      outcome.problem = reason;
    }
  }
  return outcome;
}

}  // namespace dravik
