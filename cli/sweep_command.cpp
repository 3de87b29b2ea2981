/*
 * Turns the words of a sweep command into a SweepRequest, hands it to RunSweep and reports how
 * that went. Registration only stores what was typed, mostly as unparsed text, in a SweepOptions
 * that the parser fills later; execution then refuses film options, parses the design and lists
 * the options given by name. While RunSweep works, its two callbacks share one progress line on
 * stderr, which has to be closed before other text is printed. The outcome becomes a totals line
 * on stdout and the exit status.
 */
#include "cli/sweep_command.h"

#include <signal.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/model_options.h"
#include "cli/option_values.h"
#include "run/model_table.h"
#include "study/scheduler.h"

namespace dravik {

namespace {
// More threads than this on one machine is a typing mistake, not a plan.
constexpr long long MAX_JOBS = 4096;
}  // namespace

CLI::App* AddSweepCommand(CLI::App& app, SweepOptions& options) {
  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "Run every combination of the model lists with every seed, on every core or over MPI ranks, and "
      "summarise them; with --out alone, continue the study recorded there; with more seeds or more values "
      "in its lists, grow it by the new runs");
  // The option callbacks below keep references into this design and run during parsing, after this
  // function has returned. The caller's options must therefore stay alive and in place until
  // parsing is over.
  DesignTexts& design = options.design;
  sweep->add_option("--out", options.directory, "Study folder: study.json, summary.csv and runs/")
      ->type_name("DIR")
      ->required();
  // Set through a callback, so that ticks stays empty unless the option was typed; ExecuteSweep
  // relies on that to tell a given value from a default.
  sweep
      ->add_option_function<long long>(
          "--ticks", [&design](const long long& ticks) { design.ticks = ticks; },
          "Ticks per run (default: 600; with --until-coverage or --until-time, an upper bound, by default "
          "none)")
      ->transform(WholeNumber(0, MAX_RUN_TICKS))
      ->type_name("N");
  sweep->add_option_function<std::string>(
           "--seeds", [&design](const std::string& seeds) { design.seeds = seeds; },
           "Seeds A to B of every point (default: 1-8)")
      ->type_name("A-B");
  // The model's values, as the table of them words each for a sweep.
  const std::vector<ModelValueRow> rows = ModelValueRows();
  // The row is dereferenced without a test, so every option name passed here must be in the model
  // value table.
  const auto help = [&rows](const char* option) { return FindModelValueRow(rows, option)->sweepHelp; };
  sweep->add_option_function<std::string>(
           "--temperature", [&design](const std::string& list) { design.temperatures = list; },
           help("--temperature"))
      ->type_name("LIST");
  sweep->add_option_function<std::string>(
           "--deposit-chance", [&design](const std::string& list) { design.depositChances = list; },
           help("--deposit-chance"))
      ->type_name("LIST");
  sweep->add_option("--hop-energy", design.hopEnergies, help("--hop-energy"))->type_name("CLASS=LIST");
  // Registers an option whose text is kept as typed. The value stays unset when the option is
  // absent, and an option given with the default's own text still counts as given.
  const auto text = [&sweep](const std::string& name, std::optional<std::string>& value, const std::string& help,
                             const char* type) {
    // The inner callback holds on to value, so what is passed must be a field of options and not a
    // local of this function; name, help and type are needed only during registration.
    sweep
        ->add_option_function<std::string>(
            name, [&value](const std::string& given) { value = given; }, help)
        ->type_name(type);
  };
  text("--kinetics", design.kinetics, help("--kinetics"), "NAME");
  text("--size", design.sizes, help("--size"), "LIST");
  text("--boundary", design.boundary, help("--boundary"), "NAME");
  text("--lattice", design.lattice, help("--lattice"), "NAME");
  text("--flux", design.fluxes, help("--flux"), "LIST");
  text("--attempt-frequency", design.attemptFrequencies, help("--attempt-frequency"), "LIST");
  text("--hop-model", design.hopModel, help("--hop-model"), "NAME");
  sweep->add_option("--barrier", design.barriers, help("--barrier"))->type_name("F:G=EV");
  for (const ModelValueRow& row : rows) {
    // Indexing creates an empty entry for the key even if the option is never typed, so finding a
    // key in own does not mean that it was given. The callback keeps a reference to the entry,
    // which must not move as further keys are added.
    if (row.own != nullptr) text(row.own->listOption, design.own[row.key], row.sweepHelp, "LIST");
  }
  text("--landing", design.landing, help("--landing"), "NAME");
  text("--diffusion-to-flux", design.diffusionToFlux, help("--diffusion-to-flux"), "LIST");
  // This and --step-barrier are registered so that typing them gets the explanation in
  // ExecuteSweep instead of the parser's unknown option error.
  text("--layers", options.layers,
       "Not yet in a study: one layer only (dravik run --layers many runs a film)", "NAME");
  text("--step-barrier", options.stepBarrier, "Not yet in a study (dravik run --layers many --step-barrier)",
       "LIST");
  text("--until-coverage", design.untilCoverage,
       "End each run after the first step after which atoms / sites reaches THETA, 0 < THETA <= 1", "THETA");
  text("--until-time", design.untilTime,
       "Continuous: end each run after the first event after which the simulated time reaches T seconds",
       "T");
  text("--stats-at-coverage", design.coverageMarks,
       "A row of each run's series at the first step after which the coverage reaches each mark, and the "
       "summary by mark: 0.01,0.02,0.05 or a range START:STOP:STEP",
       "LIST");
  sweep->add_flag("--sizes", design.sizeHistograms,
                  "Each run's island size histogram with every row (runs/<run>/sizes.csv) and, with "
                  "--stats-at-coverage, the scaled size distribution per point and mark (sizes_summary.csv)");
  sweep->add_flag("--capture-zones", design.captureZones,
                  "Each run's capture zones with every row (runs/<run>/capture_zones.csv) and, with "
                  "--stats-at-coverage, the scaled capture-zone distribution per point and mark "
                  "(capture_zones_summary.csv)");
  sweep->add_flag("--voronoi-zones", design.voronoiZones,
                  "Each run's Voronoi capture zones with every row (runs/<run>/voronoi_zones.csv) and, with "
                  "--stats-at-coverage, their scaled distribution per point and mark "
                  "(voronoi_zones_summary.csv)");
  sweep->add_flag("--snapshots-at-coverage", design.markSnapshots,
                  "A snapshot of each run at every coverage mark, in runs/<run>/marks/");
  sweep
      ->add_option_function<long long>(
          "--stats-every", [&design](const long long& every) { design.statsEvery = every; },
          "A row of each run's series every K ticks and after the last (default: 10, none with "
          "--stats-at-coverage alone)")
      ->type_name("K")
      ->transform(WholeNumber(1, MAX_RUN_TICKS));
  sweep->add_option_function<std::string>(
           "--engine", [&design](const std::string& engine) { design.engine = engine; },
           "Engine of every run: fast or reference (default: fast)")
      ->check(CLI::IsMember({"fast", "reference"}));
  // The range starts at 1, which leaves the field's initial 0 to mean that no number was typed.
  sweep->add_option("--jobs", options.jobs,
                    "Runs at once (default: every CPU it may run on; under mpirun one per rank)")
      ->type_name("J")
      ->transform(WholeNumber(1, MAX_JOBS));
  return sweep;
}

namespace {

// Formats a duration as M:SS, or as H:MM:SS from one hour on: 125 gives 2:05 and 3725 gives
// 1:02:05.
std::string Clock(double seconds) {
  // Rounding comes before the split into units, so that a carry reaches the minutes and hours:
  // 59.6 becomes 1:00, not 0:60, and 3599.6 becomes 1:00:00.
  const long long whole = std::llround(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// The study's one progress line: redrawn in place on a terminal, one line per
// finished run in a log (a batch job's output file).
class SweepProgressLine {
 public:
  SweepProgressLine() : m_terminal(isatty(STDERR_FILENO) == 1) {}

  void Show(const SweepProgress& progress) {
    // A log gets a line per finished run, not the redraws between.
    if (!progress.runEnded && !m_terminal) return;
    // The first report may come with no time elapsed; the rate is then shown as 0 instead of
    // dividing by zero.
    const double stepsPerSecond = progress.seconds > 0.0 ? static_cast<double>(progress.steps) / progress.seconds : 0.0;
    // A negative secondsLeft means that there is no estimate yet.
    const std::string left = progress.secondsLeft < 0.0 ? std::string("time left not known yet")
                                                        : (progress.roughLeft ? "about " : "") +
                                                              Clock(progress.secondsLeft) + " left";
    // On a terminal the carriage return and the erase sequence clear the old line first, so a
    // shorter text leaves no tail of a longer one. A log gets neither, only a newline at the end.
    std::fprintf(stderr, "%sdravik: %lld/%lld runs, %.0f steps/s, %s%s", m_terminal ? "\r\033[K" : "",
                 progress.finished, progress.total, stepsPerSecond, left.c_str(), m_terminal ? "" : "\n");
    std::fflush(stderr);
    // Only a terminal line is left without its newline; in a log Close has nothing to end.
    m_drawn = m_terminal;
  }
  // Leaves the terminal's line for what follows.
  void Close() {
    // Resetting the flag makes a second Close print nothing, so it can be called before each
    // message whether or not a line is showing.
    if (m_drawn) {
      std::fprintf(stderr, "\n");
      m_drawn = false;
    }
  }

 private:
  bool m_terminal;
  bool m_drawn = false;
};

}  // namespace

int ExecuteSweep(const SweepOptions& options) {
  // --layers one is accepted, being what a sweep runs anyway, while --step-barrier is refused with
  // any value.
  if ((options.layers && *options.layers != "one") || options.stepBarrier) {
    const bool layers = options.layers && *options.layers != "one";
    std::fprintf(
        stderr,
        "dravik: %s '%s': not yet in a sweep, which runs one layer; dravik run --layers many runs a film\n",
        layers ? "--layers" : "--step-barrier", (layers ? *options.layers : *options.stepBarrier).c_str());
    // Refused before the request is built, so RunSweep is not called and the study folder is not
    // touched from here.
    return 2;
  }
  SweepRequest request;
  request.directory = options.directory;
  request.jobs = options.jobs;
  // With no design option typed, request.design and typedOptions stay unset, which is how RunSweep
  // is asked to continue the recorded study.
  if (!options.design.Empty()) {
    const Parsed<StudyDesign> design = ParseDesign(options.design);
    if (!design.value) {
      std::fprintf(stderr, "dravik: %s\n", design.error.c_str());
      return 2;
    }
    request.design = *design.value;
    const DesignTexts& texts = options.design;
    // Said once under mpirun, by rank 0 (every rank reads the same command line).
    const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
    if (rank == nullptr) rank = std::getenv("PMIX_RANK");
    // With neither variable set there is no rank to go by, and the process gives the warning
    // itself.
    if (rank == nullptr || std::string_view(rank) == "0") WarnOfBarrierOverrides(texts.barriers);
    // Pairs each design option with whether it was typed. A new design option needs a row here
    // too, or RunSweep will not hear that it was given; --out and --jobs are absent because they
    // travel in fields of their own.
    std::vector<std::pair<bool, std::string>> typed = {
        {texts.ticks.has_value(), "--ticks"},
        {texts.statsEvery.has_value(), "--stats-every"},
        {texts.engine.has_value(), "--engine"},
        {texts.seeds.has_value(), "--seeds"},
        {texts.temperatures.has_value(), "--temperature"},
        {texts.depositChances.has_value(), "--deposit-chance"},
        {texts.kinetics.has_value(), "--kinetics"},
        {texts.sizes.has_value(), "--size"},
        {texts.boundary.has_value(), "--boundary"},
        {texts.lattice.has_value(), "--lattice"},
        {texts.fluxes.has_value(), "--flux"},
        {texts.attemptFrequencies.has_value(), "--attempt-frequency"},
        {texts.untilCoverage.has_value(), "--until-coverage"},
        {texts.untilTime.has_value(), "--until-time"},
        {texts.coverageMarks.has_value(), "--stats-at-coverage"},
        {texts.sizeHistograms, "--sizes"},
        {texts.markSnapshots, "--snapshots-at-coverage"},
        {texts.captureZones, "--capture-zones"},
        {texts.voronoiZones, "--voronoi-zones"},
        {texts.hopModel.has_value(), "--hop-model"},
        {!texts.barriers.empty(), "--barrier"},
    };
    for (const HopModelValue* value : OwnHopValues()) {
      const auto list = texts.own.find(value->key);
      // Both tests are needed: the key may be missing, or present with the empty entry made at
      // registration.
      typed.emplace_back(list != texts.own.end() && list->second, value->listOption);
    }
    typed.emplace_back(texts.landing.has_value(), "--landing");
    typed.emplace_back(texts.diffusionToFlux.has_value(), "--diffusion-to-flux");
    for (const auto& [given, option] : typed) {
      if (given) request.typedOptions.emplace_back(option);
    }
    // Each hop class is an option of its own: "--hop-energy 3=".
    for (const std::string& text : texts.hopEnergies) {
      const Parsed<std::pair<int, std::vector<double>>> energies = ParseHopEnergyList(text);
      // Only the class goes into the name, not its energies: a text for class 3 adds "--hop-energy
      // 3=" whatever its list. A text that does not parse adds nothing.
      if (energies.value)
        request.typedOptions.push_back("--hop-energy " + std::to_string(energies.value->first) + "=");
    }
  }

  // Declared ahead of the callbacks, which refer to it for as long as RunSweep runs.
  SweepProgressLine line;
  SweepCallbacks callbacks;
  callbacks.problem = [&line](const std::string& problem) {
    // Without this the message would be appended to the progress text on a terminal; the next
    // progress report starts a fresh line below it.
    line.Close();
    std::fprintf(stderr, "dravik: %s\n", problem.c_str());
  };
  callbacks.progress = [&line](const SweepProgress& progress) { line.Show(progress); };
  const SweepOutcome outcome = RunSweep(request, callbacks);
  line.Close();

  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "dravik: %s\n", outcome.problem.c_str());
  }
  // A sweep that never got to its runs has nothing to total.
  if (outcome.reporter && outcome.started) {
    const SweepProgress& totals = outcome.totals;
    const double stepsPerSecond = totals.seconds > 0.0 ? static_cast<double>(totals.steps) / totals.seconds : 0.0;
    // Counts ranRuns, not the finished count that the progress line shows.
    std::printf("%lld runs, %lld steps, %.3f s, %.0f steps/s\n", totals.ranRuns, totals.steps, totals.seconds,
                stepsPerSecond);
  }
  switch (outcome.result) {
    case SweepResult::DONE:
      return 0;
    case SweepResult::REFUSED:
      return 2;
    case SweepResult::FAILED:
    case SweepResult::BUSY:
    case SweepResult::UNAVAILABLE:
      return 1;
    case SweepResult::INTERRUPTED:
      // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
      return 128 + outcome.stopSignal;
  }
  // Reached only for a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new result is left out.
  return 1;
}

}  // namespace dravik
