// `dravik sweep` as a user runs it: the summary against the runs, the runs
// against `dravik run`, the same summary however the work is spread or
// interrupted, and the design's usage errors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/cli_runner.h"
#include "simulation/hop_model.h"

namespace dravik {
namespace {

using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDir;

// Cells are cut at each comma with no notion of quotes, and an empty cell in the middle is kept:
// "a,,b" gives three cells. A comma at the very end adds no cell, so "a," gives one, and an empty
// line gives none.
std::vector<std::string> SplitCommas(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// A CSV as rows of named cells.
struct Table {
  std::vector<std::string> columns;
  // A row may be shorter than the header, because the split drops a trailing empty cell. Read rows
  // through Cell or At, which allow for that, and not by a bare index.
  std::vector<std::vector<std::string>> rows;

  explicit Table(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    columns = SplitCommas(line);
    while (std::getline(in, line)) rows.push_back(SplitCommas(line));
  }
  double At(std::size_t row, const std::string& column) const { return std::stod(Cell(row, column)); }
  bool Has(const std::string& column) const {
    return std::find(columns.begin(), columns.end(), column) != columns.end();
  }
  std::string Cell(std::size_t row, const std::string& column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    EXPECT_NE(it, columns.end()) << column;
    const std::vector<std::string>& cells = rows.at(row);
    const auto index = static_cast<std::size_t>(it - columns.begin());
    // A line ending in empty cells has them dropped by the split.
    return index < cells.size() ? cells[index] : "";
  }
};

// Mean and standard error written out here, apart from dravik's own.
std::pair<double, double> MeanAndSem(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  const double n = static_cast<double>(values.size());
  const double mean = sum / n;
  // The squares are summed in a second pass because they need the finished mean.
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  // The spread divides by n - 1, as for a sample, and the error of the mean divides that by the
  // root of n. For 1, 2, 3 the mean is 2, the squares sum to 2, the deviation is 1 and the error
  // is 1 / sqrt(3), about 0.577. A single value gets an error of 0, where the formula would divide
  // 0 by 0.
  return {mean, values.size() > 1 ? std::sqrt(squares / (n - 1)) / std::sqrt(n) : 0.0};
}

// Each name is used in three places as it stands: as a key of `inspect --json`, as a column of a
// run's stats.csv and, with _mean or _sem added, as a column of summary.csv. A rename in one of
// them fails the tests here.
const char* const STATISTICS[] = {"atoms",          "coverage",        "monomers",
                                  "islands",        "mean_island_size", "largest_island",
                                  "mean_gyration_radius"};

// Two temperatures by three seeds make 6 runs, and 200 ticks with a row every 50 make 4 rows per
// point. The counts 6, 8, 3 and 4 in the test below follow from this string and must change with
// it.
const char* const SMALL_STUDY = "--temperature 60,90 --seeds 1-3 --ticks 200 --stats-every 50";

// Checks the summary twice over: every row against the runs' rounded series, and the last tick of
// each point against statistics that inspect recomputes from the snapshots. Each run's files are
// also compared with those of a separate `dravik run`.
TEST(Sweep, SummaryAgreesWithTheRunsAndEveryRunIsADirectRun) {
  ScratchDir scratch;
  const testing::CliOutcome sweep = RunCli(scratch, std::string("sweep --out study --jobs 2 ") + SMALL_STUDY);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  // rfind with position 0 tests for a prefix, so the rest of the line is free to vary. 6 runs of
  // 200 ticks are 1200 ticks in all, and 72000 steps means 60 steps to a tick.
  EXPECT_EQ(sweep.out.rfind("6 runs, 72000 steps, ", 0), 0u) << sweep.out;
  const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
  ASSERT_EQ(design["runs"].size(), 6u);
  const Table summary(ReadFile(scratch.File("study/summary.csv")));
  ASSERT_EQ(summary.rows.size(), 8u) << "two points, rows at ticks 50, 100, 150, 200";

  // Per point: the runs' final statistics by inspect, and their whole series.
  for (std::size_t point = 0; point < 2; ++point) {
    // Values are gathered per statistic, one for each seed of this point, in the order in which
    // the design lists the runs. The map and the series start empty for each point, so the two
    // temperatures never mix.
    std::map<std::string, std::vector<double>> inspected;
    std::vector<Table> series;
    for (const auto& run : design["runs"]) {
      if (run["point"] != point) continue;
      // The design names a run's folder relative to the study, so the study's own name has to be
      // put in front.
      const std::string folder = "study/" + run["dir"].get<std::string>();
      const std::string seed = std::to_string(run["seed"].get<int>());
      const std::string temperature = point == 0 ? "60" : "90";
      // Byte for byte what `dravik run` with that seed and model writes.
      const testing::CliOutcome direct =
          RunCli(scratch, "run --seed " + seed + " --temperature " + temperature +
                              " --ticks 200 --stats-every 50 --snapshot direct.dat --stats direct.csv");
      // The direct files have the same names on each pass and are overwritten, so they must be
      // compared before the next run starts.
      ASSERT_EQ(direct.status, 0) << direct.err;
      EXPECT_EQ(ReadFile(scratch.File(folder + "/snapshot.dat")), ReadFile(scratch.File("direct.dat"))) << folder;
      EXPECT_EQ(ReadFile(scratch.File(folder + "/stats.csv")), ReadFile(scratch.File("direct.csv"))) << folder;

      // Inspect reads the sweep's own snapshot, which gives the final statistics without going
      // through any CSV.
      const testing::CliOutcome inspect = RunCli(scratch, "inspect --json " + folder + "/snapshot.dat");
      ASSERT_EQ(inspect.status, 0) << inspect.err;
      const auto json = nlohmann::json::parse(inspect.out);
      for (const char* statistic : STATISTICS) inspected[statistic].push_back(json[statistic].get<double>());
      series.emplace_back(ReadFile(scratch.File(folder + "/stats.csv")));
    }
    // Three seeds per point. This also guards the sums below against a point that matched no run,
    // whose mean would be 0 / 0.
    ASSERT_EQ(series.size(), 3u);
    for (std::size_t tickRow = 0; tickRow < 4; ++tickRow) {
      // The summary is ordered by point first and by tick within a point. Point 1 with tickRow 2
      // is row 1 * 4 + 2 = 6, which holds 90 K at tick 150.
      const std::size_t row = point * 4 + tickRow;
      EXPECT_EQ(summary.At(row, "temperature"), point == 0 ? 60 : 90);
      EXPECT_EQ(summary.At(row, "deposit_chance"), 93);
      // An exact comparison is right here: the CSV text and the literal both parse to the double
      // nearest to 0.59, provided the summary writes the number in full.
      EXPECT_EQ(summary.At(row, "hop_energy_6"), 0.59);
      EXPECT_EQ(summary.At(row, "tick"), 50.0 * static_cast<double>(tickRow + 1));
      EXPECT_EQ(summary.At(row, "runs"), 3);
      for (const char* statistic : STATISTICS) {
        // The series are rounded to 4 decimals; the summary is not.
        std::vector<double> values;
        for (const Table& s : series) values.push_back(s.At(tickRow, statistic));
        const auto [mean, sem] = MeanAndSem(values);
        // Rounding to 4 decimals moves a value by at most 0.00005, and the mean of such values by
        // no more than that, so 1e-4 leaves a margin without hiding a real difference.
        EXPECT_NEAR(summary.At(row, std::string(statistic) + "_mean"), mean, 1e-4) << statistic << " " << row;
        EXPECT_NEAR(summary.At(row, std::string(statistic) + "_sem"), sem, 1e-4) << statistic << " " << row;
      }
    }
    // The last tick exactly, from the snapshots.
    for (const char* statistic : STATISTICS) {
      const auto [mean, sem] = MeanAndSem(inspected[statistic]);
      // Row point * 4 + 3 is tick 200, where the snapshot was taken. EXPECT_DOUBLE_EQ allows 4
      // units in the last place, which leaves room for adding the values up in another order.
      EXPECT_DOUBLE_EQ(summary.At(point * 4 + 3, std::string(statistic) + "_mean"), mean) << statistic;
      // The error comes from differences of nearly equal numbers, which magnify rounding, so it
      // gets a tolerance of its own: 1e-12 absolute for small errors, growing in proportion for
      // large ones.
      EXPECT_NEAR(summary.At(point * 4 + 3, std::string(statistic) + "_sem"), sem, 1e-12 * (1 + sem)) << statistic;
    }
  }
}

// Runs `command` through the shell in `directory`; returns its exit status.
// Only the mpirun case needs it, and builds without MPI leave that case out.
[[maybe_unused]] int Shell(const ScratchDir& directory, const std::string& command) {
  // The directory is quoted for the shell, and the command's output is discarded, so a failure
  // shows itself by the status alone.
  const int raw = std::system(("cd '" + directory.path() + "' && " + command + " >/dev/null 2>&1 </dev/null").c_str());
  // std::system returns a wait status and not an exit code, so it has to be decoded. A shell that
  // a signal ended gives -1, which no exit code can equal.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs one design with one job, with two, with the default number and, where mpirun is configured,
// over two ranks. The summaries must agree byte for byte, so neither the order in which runs
// finish nor the way they are shared out may reach the output.
TEST(Sweep, SameSummaryWhateverTheSpread) {
  ScratchDir scratch;
  const std::string study = " --temperature 60,75,90 --deposit-chance 93,300 --seeds 4-6 --ticks 120";
  ASSERT_EQ(RunCli(scratch, "sweep --out one --jobs 1" + study).status, 0);
  ASSERT_EQ(RunCli(scratch, "sweep --out two --jobs 2" + study).status, 0);
  ASSERT_EQ(RunCli(scratch, "sweep --out all" + study).status, 0);
  const std::string summary = ReadFile(scratch.File("one/summary.csv"));
  // Three temperatures by two deposit chances are 6 points. Each has 12 rows over 120 ticks, one
  // per 10 ticks, although the command gives no --stats-every.
  EXPECT_EQ(Table(summary).rows.size(), 6u * 12u);
  EXPECT_EQ(ReadFile(scratch.File("two/summary.csv")), summary);
  EXPECT_EQ(ReadFile(scratch.File("all/summary.csv")), summary);
  // The two commands differ in --out and --jobs, so equal files mean that neither of the two is
  // recorded in the design.
  EXPECT_EQ(ReadFile(scratch.File("two/study.json")), ReadFile(scratch.File("one/study.json")));
#ifdef DRAVIK_MPIRUN
  // --oversubscribe lets two ranks start on a machine with a single slot, and --allow-run-as-root
  // is needed where the tests run as root, as in many containers. DRAVIK_MPIRUN has to be a string
  // literal, since it is joined to its neighbours by the compiler.
  ASSERT_EQ(Shell(scratch, std::string("'" DRAVIK_MPIRUN "' --allow-run-as-root --oversubscribe -np 2 '") +
                               DRAVIK_EXECUTABLE + "' sweep --out mpi" + study),
            0);
  EXPECT_EQ(ReadFile(scratch.File("mpi/summary.csv")), summary);
  EXPECT_EQ(ReadFile(scratch.File("mpi/study.json")), ReadFile(scratch.File("one/study.json")));
#endif
}

// Every file under `folder`, its own dot files too, by relative path.
std::map<std::string, std::string> EveryFileUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Names are relative to the folder, and the map sorts them, so two listings compare equal
    // whatever order the file system returns the entries in.
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    // Folders are entered too, with a fixed text in place of contents, so that a newly made empty
    // folder also shows as a difference.
    files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "(folder)";
  }
  return files;
}

// A rank that cannot load MPI says why in one line, naming the module, and
// leaves the study as it was: a new one never made, a recorded one untouched.
// The environment mpirun gives its ranks is enough to take the MPI path, which
// ends before MPI would start; the copy of dravik has no module beside it, or a
// file of the module's name that is no library.
TEST(Sweep, UnderMpirunWithoutAWorkingMpiModuleNothingIsWritten) {
  // Each reason is part of the text the dynamic loader gives for that case: a file that does not
  // exist, and a file that does not begin as an ELF library does.
  const struct {
    const char* name;
    const char* module;  // the file beside the copy, or null for none
    const char* reason;
  } cases[] = {
      {"no module", nullptr, "cannot open shared object file: No such file or directory"},
      {"not a library", "This file is where the MPI module belongs, but it is not a shared library at all.\n",
       "invalid ELF header"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    ASSERT_EQ(RunCli(scratch, "sweep --out recorded --seeds 1-2 --ticks 20").status, 0);
    // Taken before the refused commands run, and compared after each of them.
    const std::map<std::string, std::string> recorded = EveryFileUnder(scratch.File("recorded"));
    std::filesystem::create_directories(scratch.File("bin"));
    const std::string copy = scratch.File("bin/dravik");
    // The program is copied so that the folder beside it is under the test's control. Running
    // DRAVIK_EXECUTABLE in place could find a working module next to it.
    std::filesystem::copy_file(DRAVIK_EXECUTABLE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string module = scratch.File("bin/libdravik_mpi.so");
    if (c.module != nullptr) testing::WriteFile(module, c.module);

    // The first command would continue the finished study and the second would start a new one, so
    // both ways into a sweep are covered.
    for (const char* args : {"sweep --out recorded", "sweep --out fresh --seeds 1-2 --ticks 20"}) {
      // The captured output goes into bin, outside both study folders, so that capturing it cannot
      // upset the comparison of their contents.
      const std::string out = scratch.File("bin/out");
      const std::string err = scratch.File("bin/err");
      // The assignments in front of the command set Open MPI's rank variables for that one
      // process. The test's own environment stays as it was, and later RunCli calls do not take
      // the MPI path.
      const int raw =
          std::system(("cd '" + scratch.path() + "' && OMPI_COMM_WORLD_SIZE=2 OMPI_COMM_WORLD_RANK=0 '" +
                       copy + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null")
                          .c_str());
      const std::string said = ReadFile(err);
      // The status is 1, a failure at run time, as opposed to the 2 that the tests in this file
      // expect for usage errors.
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << c.name << ": " << args << "\n" << said;
      EXPECT_EQ(ReadFile(out), "") << c.name << ": " << args;
      EXPECT_EQ(testing::CountLines(said), 1) << c.name << ": " << said;
#ifdef DRAVIK_HAVE_MPI
      // The message must give the full path of the module it tried, which shows that the lookup
      // happened beside the copy.
      EXPECT_EQ(said.rfind("dravik: cannot load the MPI module '" + module + "': ", 0), 0u)
          << c.name << ": " << said;
      EXPECT_NE(said.find(c.reason), std::string::npos) << c.name << ": " << said;
#else
      // A build without MPI never gets as far as looking for the module, so both cases end with
      // this one message.
      EXPECT_NE(said.find("built without MPI"), std::string::npos) << c.name << ": " << said;
#endif
      EXPECT_FALSE(std::filesystem::exists(scratch.File("fresh"))) << c.name << ": " << args;
      EXPECT_EQ(EveryFileUnder(scratch.File("recorded")), recorded) << c.name << ": " << args;
    }
  }
}

// Counts the run folders that hold a file named finished. The error_code form of the iterator
// yields an empty range when the runs folder does not exist yet, so a caller can poll from the
// moment the sweep is launched and gets 0.
int CountFinishedRuns(const std::string& study) {
  int finished = 0;
  std::error_code error;
  for (const auto& run : std::filesystem::directory_iterator(study + "/runs", error)) {
    finished += std::filesystem::exists(run.path() / "finished") ? 1 : 0;
  }
  return finished;
}

// Starts `dravik ARGS` in its own process group inside `directory`.
pid_t StartInGroup(const ScratchDir& directory, const std::vector<std::string>& args) {
  // The child replaces itself with dravik, so the pid returned here is also dravik's own pid.
  // OneSweepAtATimeOnAStudy relies on that when it looks for the pid in the lock file.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group is set both here and in the parent, because either process may run first.
    // Whichever call comes first makes the group, so it exists before dravik can start children
    // and before the caller can signal -pid.
    setpgid(0, 0);
    // _exit ends the child without running the parent's exit handlers or flushing its copied
    // output buffers, which would print the test's output twice. 127 is the shell's status for a
    // command that could not be started.
    if (chdir(directory.path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // execv takes pointers to non-const char but does not write through them, which is why the
    // casts are allowed. The strings live in args, which outlasts the call.
    std::vector<char*> argv{const_cast<char*>(DRAVIK_EXECUTABLE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(DRAVIK_EXECUTABLE, argv.data());
    _exit(127);
  }
  // This call may fail if the child has already passed its exec. By then the child has made the
  // group itself, so the result can be ignored.
  setpgid(pid, pid);
  return pid;
}

// Waits until the study has at least one finished run, then signals the
// sweep (and with SIGKILL its whole group, children included).
int InterruptMidway(const ScratchDir& scratch, const std::vector<std::string>& args, int signal) {
  // The loop below watches the folder "cut", so args must contain `--out cut`. The result is -1 if
  // the sweep ended by itself before the signal, and otherwise its status as a shell would report
  // it.
  const pid_t sweep = StartInGroup(scratch, args);
  // The deadline keeps a stuck sweep from hanging the test. When it passes, the signal is sent all
  // the same and the caller's checks decide.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  while (CountFinishedRuns(scratch.File("cut")) == 0 && std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes this a poll: it returns 0 while the sweep runs and its pid once it has ended.
    // In that case the process is already reaped, and signalling its pid could reach a stranger.
    if (waitpid(sweep, &status, WNOHANG) == sweep) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (signal == SIGKILL) {
    // A negative pid addresses the whole group. SIGKILL cannot be caught, so the sweep has no
    // chance to stop its children itself.
    kill(-sweep, SIGKILL);
  } else {
    // Other signals go to the sweep alone, which leaves the stopping of its runs to the sweep.
    kill(sweep, signal);
  }
  waitpid(sweep, &status, 0);
  // Signal 0 sends nothing and just asks whether the group still has members. The waitpid above
  // must come first, since an unreaped leader would still count as one.
  if (signal == SIGKILL) {
    // Let the killed group's last member go before the sweep starts again.
    while (kill(-sweep, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A sweep that exits with 128 plus the signal and one that dies of the signal give the same
  // number here: 143 for SIGTERM either way, and 137 for SIGKILL.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The parameter is the number of the signal that interrupts the sweep.
class SweepInterrupted : public ::testing::TestWithParam<int> {};

// Runs a study once without a break and once cut short and started again, then compares the two
// summaries byte for byte.
TEST_P(SweepInterrupted, StartedAgainEndsWithTheSameSummary) {
  ScratchDir scratch;
  // Four runs with two jobs: when the first run finishes, the others are still going or waiting,
  // which gives the signal something to interrupt. The 4 in the checks below is this number of
  // seeds.
  const std::vector<std::string> study = {"--seeds", "1-4", "--ticks", "6000", "--stats-every", "500", "--jobs", "2"};
  std::vector<std::string> args = {"sweep", "--out", "cut"};
  args.insert(args.end(), study.begin(), study.end());
  // The reference takes the same options from the same list, so the two studies differ in the name
  // of their folder alone.
  std::string whole = "sweep --out whole";
  for (const std::string& arg : study) whole += " " + arg;
  ASSERT_EQ(RunCli(scratch, whole).status, 0);

  const int status = InterruptMidway(scratch, args, GetParam());
  // -1 would mean that nothing was interrupted, and the rest of the test would prove nothing.
  ASSERT_NE(status, -1) << "the sweep ended before it could be interrupted";
  if (GetParam() != SIGKILL) {
    // SIGTERM is 15 and SIGINT is 2, so the expected statuses are 143 and 130.
    EXPECT_EQ(status, 128 + GetParam());
  }
  // The sweep is gone by now, so the count can no longer change and can be used to predict what
  // the restart has to do.
  const int finished = CountFinishedRuns(scratch.File("cut"));
  // A summary may exist at this point only if all four runs were finished, so a partial one is
  // never left behind.
  EXPECT_FALSE(testing::FileExists(scratch.File("cut/summary.csv")) && finished < 4);

  // --out alone is enough, because the design is taken from the study.json of the first start.
  const testing::CliOutcome again = RunCli(scratch, "sweep --out cut");
  ASSERT_EQ(again.status, 0) << again.err;
  // Finished runs are not made again. If one was done before the signal, the restart must report
  // "3 runs, ".
  EXPECT_EQ(again.out.rfind(std::to_string(4 - finished) + " runs, ", 0), 0u) << again.out;
  EXPECT_EQ(ReadFile(scratch.File("cut/summary.csv")), ReadFile(scratch.File("whole/summary.csv")));
}

// The third argument names each case after its signal, KILL, TERM or INT, through the glibc
// function sigabbrev_np. Test names may hold letters and digits only, which these do.
INSTANTIATE_TEST_SUITE_P(Signals, SweepInterrupted, ::testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Sweep, ContinuesItsOwnStudyAndRefusesAnother) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "sweep --out s --temperature 60,70 --seeds 1-2 --ticks 40").status, 0);
  const std::string design = ReadFile(scratch.File("s/study.json"));
  const std::string summary = ReadFile(scratch.File("s/summary.csv"));

  // The same command again, or --out alone, finds everything finished.
  for (const char* args : {"sweep --out s --temperature 60,70 --seeds 1-2 --ticks 40", "sweep --out s"}) {
    const testing::CliOutcome again = RunCli(scratch, args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("0 runs, 0 steps, ", 0), 0u) << again.out;
    EXPECT_EQ(ReadFile(scratch.File("s/summary.csv")), summary);
  }

  const struct {
    const char* args;
    const char* error;
  } others[] = {
      {"--temperature 60,70 --seeds 1-2 --ticks 50", "--ticks 50, not 40 as recorded"},
      {"--temperature 60,70 --seeds 2-3 --ticks 40", "--seeds 2-3, not 1-2 as recorded"},
      {"--temperature 70,60 --seeds 1-2 --ticks 40", "--temperature 70,60, not 60,70 as recorded"},
      {"--seeds 1-2 --ticks 40", "--temperature 60, not 60,70 as recorded"},
      {"--temperature 60,70 --seeds 1-2 --ticks 40 --hop-energy 2=0.2",
       "--hop-energy 2=0.2, not --hop-energy 2=(none) as recorded"},
  };
  for (const auto& other : others) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + other.args);
    EXPECT_EQ(refused.status, 2) << other.args;
    EXPECT_EQ(testing::CountLines(refused.err), 1) << refused.err;
    EXPECT_EQ(refused.err.rfind("dravik: 's' holds another study (", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(other.error), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(scratch.File("s/study.json")), design);
    EXPECT_EQ(ReadFile(scratch.File("s/summary.csv")), summary);
  }
}

// A long list that differs is named by its first item that does, on both
// sides, not echoed whole.
TEST(Sweep, AnotherLongListIsNamedByItsFirstItemThatDiffers) {
  ScratchDir scratch;
  const auto temperatures = [](int changed) {
    std::string list;
    for (int t = 100; t <= 130; ++t) {
      if (!list.empty()) list += ',';
      list += std::to_string(t == changed ? 500 : t);
    }
    return list;
  };
  ASSERT_EQ(RunCli(scratch, "sweep --out s --seeds 1 --ticks 1 --temperature " + temperatures(0)).status, 0);
  const testing::CliOutcome refused =
      RunCli(scratch, "sweep --out s --seeds 1 --ticks 1 --temperature " + temperatures(119));
  EXPECT_EQ(refused.status, 2);
  const std::string first = "100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,...";
  EXPECT_EQ(refused.err.rfind("dravik: 's' holds another study (--temperature " + first +
                                  " (31 values, item 20 500), not " + first + " (31 values, item 20 119) as recorded)",
                              0),
            0u)
      << refused.err;
}

TEST(Sweep, BadDesignsAreUsageErrorsBeforeAnythingIsWritten) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--temperature 60,,80", "dravik: --temperature: item 2 of 3 is empty\n"},
      {"--temperature 60,hot", "dravik: --temperature: item 2 of 2, 'hot', is not a decimal number\n"},
      {"--temperature 0", "dravik: --temperature '0': '0' is not above 0 K\n"},
      {"--deposit-chance 40000", "dravik: --deposit-chance '40000': '40000' is not a whole number from 0 to 32768\n"},
      {"--hop-energy 12=0.1", "dravik: --hop-energy '12=0.1': '12' is not a hop class 0 ... 8\n"},
      {"--hop-energy 3=0.1 --hop-energy 3=0.2", "dravik: --hop-energy '3=0.2': class 3 is given twice\n"},
      {"--seeds 9-2", "dravik: --seeds '9-2': the range is empty (2 is below 9)\n"},
      {"--seeds a-b", "dravik: --seeds 'a-b': not a range A-B of seeds 0 ... 4294967295\n"},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(refused.err, c.error);
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
  }
  // The parser's own refusals are usage errors too.
  for (const char* args : {"sweep --temperature 60", "sweep --out s --jobs 0", "sweep --out s --engine turbo",
                           "sweep --out s --stats-every 0"}) {
    EXPECT_EQ(RunCli(scratch, args).status, 2) << args;
    EXPECT_TRUE(scratch.Entries().empty()) << args;
  }
}

// A run whose clock overflows has no result: it fails, is not marked
// finished, and the study has no summary, while the other point finishes.
TEST(Sweep, ARunWhoseClockOverflowsFails) {
  ScratchDir scratch;
  const testing::CliOutcome sweep = RunCli(
      scratch,
      "sweep --out s --kinetics continuous --size 16 --flux 1.5e-309,1 --hop-model table --barrier 1:0=1 "
      "--ticks 5 --seeds 1 --jobs 1");
  EXPECT_EQ(sweep.status, 1);
  EXPECT_NE(sweep.err.find("dravik: run 's/runs/p000-F1.5e-309-s0001' failed: dravik: the simulated time "
                           "overflows to infinity at event 114, in tick 2, after 1.6846009919498326e+308 s"),
            std::string::npos)
      << sweep.err;
  EXPECT_NE(sweep.err.find("dravik: 1 of 2 runs did not finish; start the sweep again to retry them\n"),
            std::string::npos)
      << sweep.err;
  EXPECT_EQ(CountFinishedRuns(scratch.File("s")), 1);
  EXPECT_FALSE(testing::FileExists(scratch.File("s/summary.csv")));
}

// One run of three is made to fail. The sweep must still finish the other two, report the failure
// and withhold the summary, and later repeat just the run that failed.
TEST(Sweep, AFailingRunIsReportedAndTheOthersFinish) {
  ScratchDir scratch;
  // A folder where the run's snapshot should go: that run cannot write it.
  std::filesystem::create_directories(scratch.File("s/runs/p000-s0002/snapshot.dat"));
  // The run folder p000-s0002 belongs to point 0 and seed 2, so of the seeds 1 to 3 the middle one
  // is blocked.
  const testing::CliOutcome sweep = RunCli(scratch, "sweep --out s --seeds 1-3 --ticks 30 --jobs 2");
  // A run that failed is status 1, not the 2 of a usage error: the command itself was sound.
  EXPECT_EQ(sweep.status, 1);
  EXPECT_NE(sweep.err.find("dravik: run 's/runs/p000-s0002' failed: dravik: cannot write snapshot"),
            std::string::npos)
      << sweep.err;
  EXPECT_NE(sweep.err.find("dravik: 1 of 3 runs did not finish; start the sweep again to retry them\n"),
            std::string::npos)
      << sweep.err;
  // The failed run has no finished mark, and that is what makes the next sweep take it up again.
  EXPECT_EQ(CountFinishedRuns(scratch.File("s")), 2);
  // A summary over two of three runs would look like a complete one, so none may be written.
  EXPECT_FALSE(testing::FileExists(scratch.File("s/summary.csv")));

  // Mended, the same command finishes the study.
  std::filesystem::remove_all(scratch.File("s/runs/p000-s0002"));
  const testing::CliOutcome again = RunCli(scratch, "sweep --out s");
  EXPECT_EQ(again.status, 0) << again.err;
  // The plain "1 runs" is the expected text, as the count is not given a singular form.
  EXPECT_EQ(again.out.rfind("1 runs, ", 0), 0u) << again.out;
  EXPECT_TRUE(testing::FileExists(scratch.File("s/summary.csv")));
}

// Numbers follow the run's one rule: decimal digits only, within the run's own
// range, checked before anything is written.
TEST(Sweep, NumbersReadAsTheRunReadsThem) {
  ScratchDir scratch;
  // A leading zero must not switch to octal: 010 is ten here, where an octal reading would give 8.
  const testing::CliOutcome decimal = RunCli(scratch, "sweep --out s --seeds 1-1 --ticks 010");
  ASSERT_EQ(decimal.status, 0) << decimal.err;
  EXPECT_EQ(nlohmann::json::parse(ReadFile(scratch.File("s/study.json"))).at("ticks"), 10);

  // A second folder is needed, because the first already holds a study and the checks below expect
  // an empty one.
  ScratchDir refused;
  // The list covers hexadecimal, a number that fits 64 bits but is beyond the accepted range, a
  // leading space, signs, trailing letters, and job counts that are too small or too large.
  for (const char* args : {"--ticks 0x10", "--ticks 9223372036854775807", "--ticks ' 5'", "--ticks -0",
                           "--ticks +5", "--stats-every 010x", "--jobs 0", "--jobs 99999999999"}) {
    const testing::CliOutcome outcome = RunCli(refused, std::string("sweep --out s ") + args);
    EXPECT_EQ(outcome.status, 2) << args;
    EXPECT_EQ(testing::CountLines(outcome.err), 1) << outcome.err;
    // Keeps the refusal short enough to read in a terminal, so a full usage text in its place
    // would fail.
    EXPECT_LT(outcome.err.size(), 160u) << outcome.err;
    EXPECT_TRUE(refused.Entries().empty()) << args;
  }
}

// A sweep killed while a run replaced a file leaves the writer's temporary; the
// next sweep removes it before the run goes on.
TEST(Sweep, TemporariesOfAKilledRunAreRemoved) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "sweep --out s --seeds 1-1 --ticks 20").status, 0);
  const std::string run = scratch.File("s/runs/p000-s0001");
  // Without its finished mark the run counts as not done, so the next sweep enters the folder
  // again. Otherwise it would skip the run and the strays would stay.
  std::filesystem::remove(run + "/finished");
  // The names follow one pattern: a dot, the name of the file being replaced, another dot and 12
  // characters that may include _ and -.
  const std::string strays[] = {"/.checkpoint.dck.a1B2c3D4e5_-", "/.stats.csv.ZZZZZZZZZZZZ"};
  for (const std::string& stray : strays) testing::WriteFile(run + stray, "half written");
  // This name also begins with a dot but does not fit the pattern. It must survive, so the
  // clean-up may not simply delete all hidden files.
  testing::WriteFile(run + "/.notes.txt", "the user's own hidden file");
  const testing::CliOutcome again = RunCli(scratch, "sweep --out s");
  ASSERT_EQ(again.status, 0) << again.err;
  for (const std::string& stray : strays) EXPECT_FALSE(testing::FileExists(run + stray)) << stray;
  EXPECT_TRUE(testing::FileExists(run + "/.notes.txt"));
}

// Two sweeps on one folder would both pass the design check and run every run
// twice: the second is refused while the first holds the folder, by whatever
// command, and the folder is free again once the holder is gone, even killed.
TEST(Sweep, OneSweepAtATimeOnAStudy) {
  ScratchDir scratch;
  // So many ticks keep the holder busy for the whole test. It is started in its own group so that
  // it can be killed later together with its children.
  const pid_t holder =
      StartInGroup(scratch, {"sweep", "--out", "r", "--seeds", "1-1", "--ticks", "100000000", "--jobs", "1"});
  // The array is zeroed and its last byte is kept from gethostname, so the name ends in a null
  // even if it was cut short.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // The lock file holds the host and the pid of its owner on one line, and the pid from fork is
  // still right after the exec.
  const std::string holderLine = std::string(host) + " " + std::to_string(holder) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Both conditions are needed: the lock shows that the study is held, and study.json must exist
  // because its contents are read right after the loop.
  while (ReadFile(scratch.File("r/.lock")) != holderLine ||
         !testing::FileExists(scratch.File("r/study.json"))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first sweep never took the study";
    // A result of 0 means that the holder is still running. Without this check a holder that
    // failed at once would be waited for until the deadline.
    ASSERT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the first sweep ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string design = ReadFile(scratch.File("r/study.json"));
  const std::string busy = "dravik: the study 'r' is in use by another sweep (host " + std::string(host) +
                           ", process " + std::to_string(holder) + ")\n";
  // The same command, --out alone, another design, and the same folder spelled with a slash at the
  // end. The third would be a usage error with status 2 if the design were compared first, so
  // status 1 shows that the lock comes before the design check.
  for (const char* args :
       {"sweep --out r --seeds 1-1 --ticks 100000000 --jobs 1", "sweep --out r",
        "sweep --out r --seeds 1-3 --ticks 20", "sweep --out r/ --seeds 1-1 --ticks 100000000"}) {
    const testing::CliOutcome refused = RunCli(scratch, args);
    EXPECT_EQ(refused.status, 1) << args;
    // With the slash the message may spell the study's name differently, so just the part that
    // does not depend on the spelling is compared.
    if (std::string(args).find("r/") == std::string::npos) {
      EXPECT_EQ(refused.err, busy) << args;
    } else {
      EXPECT_NE(refused.err.find("in use by another sweep (host "), std::string::npos) << refused.err;
    }
    EXPECT_EQ(refused.out, "") << args;
    EXPECT_EQ(ReadFile(scratch.File("r/study.json")), design) << args;
  }

  kill(-holder, SIGKILL);
  // The holder has to be reaped before the loop that follows, because a zombie still counts as a
  // member of its group and the loop would never end.
  waitpid(holder, nullptr, 0);
  while (kill(-holder, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Free again: the design check is reached, and answers for the study.
  const testing::CliOutcome other = RunCli(scratch, "sweep --out r --seeds 1-3 --ticks 20");
  // Status 2 instead of 1 proves that the killed holder's lock file no longer blocks the folder.
  EXPECT_EQ(other.status, 2) << other.err;
  EXPECT_EQ(other.err.rfind("dravik: 'r' holds another study (", 0), 0u) << other.err;
  // A start killed before its design reached the disk leaves study.json empty;
  // the intended command then starts the study.
  testing::WriteFile(scratch.File("r/study.json"), "");
  const testing::CliOutcome started = RunCli(scratch, "sweep --out r --seeds 2-3 --ticks 20");
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(testing::FileExists(scratch.File("r/summary.csv")));
  // The recorded ticks are now 20 and not the holder's 100000000, so the design was written anew
  // from this command.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(scratch.File("r/study.json"))).at("ticks"), 20);
}

// Lists the direct entries by name without entering subfolders. Directory iteration has no fixed
// order, so the names are sorted to make two listings comparable.
std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// `--out DIR` alone continues a study; where there is none it is a usage error
// that leaves the folder as it was, not a default study.
TEST(Sweep, AFolderWithoutAStudyNeedsADesign) {
  const struct {
    const char* name;
    // Puts the folder d of a fresh scratch directory into the state under test; the first case
    // leaves it missing.
    std::function<void(const ScratchDir&)> make;
  } folders[] = {
      {"a missing folder", [](const ScratchDir&) {}},
      {"an empty folder", [](const ScratchDir& s) { std::filesystem::create_directory(s.File("d")); }},
      {"a folder of other files",
       [](const ScratchDir& s) {
         std::filesystem::create_directory(s.File("d"));
         testing::WriteFile(s.File("d/notes.txt"), "mine\n");
       }},
      {"an empty study.json",
       [](const ScratchDir& s) {
         std::filesystem::create_directory(s.File("d"));
         testing::WriteFile(s.File("d/study.json"), "");
       }},
  };
  for (const auto& folder : folders) {
    ScratchDir scratch;
    folder.make(scratch);
    const std::vector<std::string> before = scratch.Entries();
    // The iterator would throw on a missing folder, so that case stands as an empty list.
    const std::vector<std::string> inside = std::filesystem::exists(scratch.File("d"))
                                                ? EntriesOf(scratch.File("d"))
                                                : std::vector<std::string>{};
    const testing::CliOutcome refused = RunCli(scratch, "sweep --out d");
    EXPECT_EQ(refused.status, 2) << folder.name;
    EXPECT_EQ(refused.err,
              "dravik: 'd' holds no study to continue; a new study needs its design (--temperature, "
              "--deposit-chance, --hop-energy, --seeds, --ticks; see dravik --help)\n")
        << folder.name;
    // For the missing folder this is the check that counts: d must not have been created by the
    // refused command.
    EXPECT_EQ(scratch.Entries(), before) << folder.name;
    if (std::filesystem::exists(scratch.File("d"))) {
      EXPECT_EQ(EntriesOf(scratch.File("d")), inside) << folder.name;
    }

    // With a design the same folder starts its study, which --out alone then continues.
    const testing::CliOutcome started = RunCli(scratch, "sweep --out d --seeds 1-2 --ticks 10");
    EXPECT_EQ(started.status, 0) << folder.name << "\n" << started.err;
    const testing::CliOutcome continued = RunCli(scratch, "sweep --out d");
    EXPECT_EQ(continued.status, 0) << folder.name << "\n" << continued.err;
    EXPECT_EQ(continued.out.rfind("0 runs, 0 steps, ", 0), 0u) << continued.out;
  }
}

// Whatever option was changed is the difference named first, even where the
// options left out take defaults that differ from the study too.
TEST(Sweep, AnotherStudyIsDescribedByTheOptionChanged) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch,
                   "sweep --out s --temperature 60,70 --deposit-chance 93,200 --hop-energy 2=0.2 --seeds 1-2 "
                   "--ticks 0 --stats-every 5 --engine reference")
                .status,
            0);
  const std::string design = ReadFile(scratch.File("s/study.json"));
  const struct {
    const char* args;
    const char* first;
  } cases[] = {
      {"--seeds 0-1", "--seeds 0-1, not 1-2 as recorded"},
      {"--seeds 1", "--seeds 1-1, not 1-2 as recorded"},
      {"--ticks 7", "--ticks 7, not 0 as recorded"},
      {"--stats-every 6", "--stats-every 6, not 5 as recorded"},
      {"--engine fast", "--engine fast, not reference as recorded"},
      {"--temperature 60", "--temperature 60, not 60,70 as recorded"},
      {"--deposit-chance 93", "--deposit-chance 93, not 93,200 as recorded"},
      {"--hop-energy 2=0.3", "--hop-energy 2=0.3, not --hop-energy 2=0.2 as recorded"},
      {"--hop-energy 4=0.1", "--hop-energy 4=0.1, not --hop-energy 4=(none) as recorded"},
  };
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(testing::CountLines(refused.err), 1) << refused.err;
    EXPECT_EQ(refused.err.rfind(std::string("dravik: 's' holds another study (") + c.first, 0), 0u)
        << c.args << "\n"
        << refused.err;
    EXPECT_EQ(ReadFile(scratch.File("s/study.json")), design);
  }
}

// A study grown by seeds or by list values runs only its new runs, leaves
// every file of the old ones as it was, and ends with the summaries of the
// same study made in one go: computed point by point, seeds rising, whatever
// order the runs were made in.
TEST(Sweep, AGrownStudyRunsOnlyItsNewRunsAndSumsUpAsOneMadeInOneGo) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    int newRuns;
  } cases[] = {
      {"more seeds", "--temperature 60,70 --seeds 3-4", "--temperature 60,70 --seeds 1-6", 8},
      {"a value among the others", "--temperature 50,70 --seeds 1-2", "--temperature 50,60,70 --seeds 1-2",
       2},
      {"a list of one value", "--seeds 1-2", "--deposit-chance 93,200 --seeds 1-3", 4},
      {"two lists and seeds", "--temperature 60 --hop-energy 2=0.2 --seeds 1-2",
       "--temperature 60,70 --hop-energy 2=0.1,0.2 --seeds 1-3", 10},
      {"a flux, with marks and sizes",
       "--kinetics continuous --size 16 --attempt-frequency 1e6 --flux 1,4 --seeds 1-2 "
       "--stats-at-coverage 0.02,0.05 --until-coverage 0.05 --sizes",
       "--kinetics continuous --size 16 --attempt-frequency 1e6 --flux 1,2,4 --seeds 1-2 "
       "--stats-at-coverage 0.02,0.05 --until-coverage 0.05 --sizes",
       2},
      {"a D/F between two, and a bond energy",
       "--kinetics continuous --size 16 --hop-model bond --temperature 300 --bond-energy 0.1 "
       "--diffusion-to-flux 1e3,1e5 --seeds 1-2 --until-coverage 0.05",
       "--kinetics continuous --size 16 --hop-model bond --temperature 300 --bond-energy 0.1,0.2 "
       "--diffusion-to-flux 1e3,1e4,1e5 --seeds 1-2 --until-coverage 0.05",
       8},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const std::string ticks =
        std::string(c.before).find("continuous") == std::string::npos ? " --ticks 40" : "";
    ASSERT_EQ(RunCli(scratch, std::string("sweep --out g ") + c.before + ticks).status, 0) << c.name;
    const std::map<std::string, std::string> before = EveryFileUnder(scratch.File("g/runs"));
    const testing::CliOutcome grown = RunCli(scratch, std::string("sweep --out g ") + c.after + ticks);
    ASSERT_EQ(grown.status, 0) << c.name << "\n" << grown.err;
    EXPECT_EQ(grown.out.rfind(std::to_string(c.newRuns) + " runs, ", 0), 0u) << c.name << "\n" << grown.out;
    const std::map<std::string, std::string> after = EveryFileUnder(scratch.File("g/runs"));
    for (const auto& [file, bytes] : before) {
      ASSERT_EQ(after.count(file), 1u) << c.name << ": " << file;
      EXPECT_TRUE(after.at(file) == bytes) << c.name << ": " << file << " changed";
    }

    ASSERT_EQ(RunCli(scratch, std::string("sweep --out one ") + c.after + ticks).status, 0) << c.name;
    EXPECT_EQ(ReadFile(scratch.File("g/summary.csv")), ReadFile(scratch.File("one/summary.csv"))) << c.name;
    EXPECT_EQ(testing::FileExists(scratch.File("g/sizes_summary.csv")),
              testing::FileExists(scratch.File("one/sizes_summary.csv")));
    if (testing::FileExists(scratch.File("one/sizes_summary.csv"))) {
      EXPECT_EQ(ReadFile(scratch.File("g/sizes_summary.csv")),
                ReadFile(scratch.File("one/sizes_summary.csv")))
          << c.name;
    }
    // study.json records the grown design, each run in the folder it has.
    const nlohmann::json recorded = nlohmann::json::parse(ReadFile(scratch.File("g/study.json")));
    const nlohmann::json oneGo = nlohmann::json::parse(ReadFile(scratch.File("one/study.json")));
    EXPECT_EQ(recorded["lists"], oneGo["lists"]) << c.name;
    EXPECT_EQ(recorded["points"], oneGo["points"]) << c.name;
    ASSERT_EQ(recorded["runs"].size(), oneGo["runs"].size()) << c.name;
    std::set<std::string> folders;
    for (std::size_t run = 0; run < recorded["runs"].size(); ++run) {
      EXPECT_EQ(recorded["runs"][run]["point"], oneGo["runs"][run]["point"]) << c.name << " run " << run;
      EXPECT_EQ(recorded["runs"][run]["seed"], oneGo["runs"][run]["seed"]) << c.name << " run " << run;
      const std::string folder = recorded["runs"][run]["dir"];
      folders.insert(folder);
      EXPECT_TRUE(testing::FileExists(scratch.File("g/" + folder + "/finished"))) << c.name << ": " << folder;
    }
    EXPECT_EQ(folders.size(), recorded["runs"].size()) << c.name;
    EXPECT_EQ(recorded["version"] == 3, recorded["runs"] != oneGo["runs"]) << c.name;

    // The grown study goes on as any other: --out alone finds it finished,
    // and the design it grew from is now one value short.
    const testing::CliOutcome again = RunCli(scratch, "sweep --out g");
    EXPECT_EQ(again.status, 0) << c.name << "\n" << again.err;
    EXPECT_EQ(again.out.rfind("0 runs, ", 0), 0u) << c.name << "\n" << again.out;
    const testing::CliOutcome shrunk = RunCli(scratch, std::string("sweep --out g ") + c.before + ticks);
    EXPECT_EQ(shrunk.status, 2) << c.name;
    EXPECT_NE(shrunk.err.find("as recorded"), std::string::npos) << c.name << "\n" << shrunk.err;
  }
}

// Growing is adding: a recorded value reordered, dropped or changed, or any
// option other than the seeds and the lists changed, is still refused with
// nothing written, the difference named; a grown list beside it is none.
TEST(Sweep, AGrowthThatChangesWhatWasRecordedIsRefused) {
  ScratchDir scratch;
  ASSERT_EQ(
      RunCli(scratch, "sweep --out s --temperature 60,70 --hop-energy 2=0.2 --seeds 2-3 --ticks 20").status,
      0);
  // The lock names its last holder: every sweep rewrites it.
  const auto study = [&scratch] {
    std::map<std::string, std::string> files = EveryFileUnder(scratch.File("s"));
    files.erase(".lock");
    return files;
  };
  const std::map<std::string, std::string> files = study();
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--temperature 70,60,80 --hop-energy 2=0.2 --seeds 2-3 --ticks 20",
       "(--temperature 70,60,80, not 60,70 as recorded)"},
      {"--temperature 60,80 --hop-energy 2=0.2 --seeds 2-3 --ticks 20",
       "(--temperature 60,80, not 60,70 as recorded)"},
      {"--temperature 60,70 --hop-energy 2=0.2 --seeds 3-5 --ticks 20", "(--seeds 3-5, not 2-3 as recorded)"},
      {"--temperature 60,70,80 --hop-energy 2=0.2 --seeds 1-3 --ticks 30",
       "(--ticks 30, not 20 as recorded)"},
      {"--temperature 60,70 --hop-energy 2=0.2 --hop-energy 4=0.3,0.4 --seeds 2-3 --ticks 20",
       "(--hop-energy 4=0.3,0.4, not --hop-energy 4=(none) as recorded)"},
      {"--temperature 60,70 --seeds 2-3 --ticks 20 --engine reference --hop-energy 2=0.1,0.2",
       "(--engine reference, not fast as recorded)"},
  };
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(refused.out, "") << c.args;
    EXPECT_EQ(refused.err, std::string("dravik: 's' holds another study ") + c.error +
                               "; continue it with 'dravik sweep --out s' alone, or choose another --out\n")
        << c.args;
    EXPECT_TRUE(study() == files) << c.args << ": the study changed";
  }
}

// Ten lists of values of 22 characters would name folders longer than a file
// system takes: the names are cut short with a hash, and every run is made.
TEST(Sweep, RunFolderNamesFitWhateverTheValues) {
  ScratchDir scratch;
  std::string args =
      "sweep --out s --seeds 1 --ticks 0 --jobs 2 --temperature 61.23456789012345,62.23456789012345";
  for (int hopClass = 0; hopClass < 9; ++hopClass) {
    args += " --hop-energy " + std::to_string(hopClass) + "=1.2345678901234567e-10,2.2345678901234567e-10";
  }
  const testing::CliOutcome sweep = RunCli(scratch, args);
  ASSERT_EQ(sweep.status, 0) << sweep.err.substr(0, 2000);
  EXPECT_EQ(sweep.out.rfind("1024 runs, ", 0), 0u) << sweep.out;
  const nlohmann::json study = nlohmann::json::parse(ReadFile(scratch.File("s/study.json")));
  ASSERT_EQ(study["runs"].size(), 1024u);
  const std::string folder = study["runs"][1023]["dir"];
  EXPECT_EQ(folder.size(), 5u + 255u) << folder;
  EXPECT_TRUE(testing::FileExists(scratch.File("s/" + folder + "/finished"))) << folder;
}

// A sweep that never got to its runs (a study it cannot read, a folder it
// cannot make) has no totals to print; one whose runs could not be marked
// finished counts them among those that did not finish.
TEST(Sweep, TotalsAndCountsSayWhatHappened) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "sweep --out s --seeds 1-4 --ticks 10").status, 0);
  testing::WriteFile(scratch.File("file"), "not a folder\n");
  ASSERT_EQ(RunCli(scratch, "sweep --out damaged --seeds 1-2 --ticks 10").status, 0);
  testing::WriteFile(scratch.File("damaged/study.json"), "{\"version\": 9}\n");
  const struct {
    const char* args;
    const char* said;
  } neverStarted[] = {
      {"sweep --out damaged",
       "dravik: study 'damaged/study.json' is damaged: version 9 is not 1, 2, 3 or 4\n"},
      {"sweep --out file/s --seeds 1-2", "dravik: cannot create study directory 'file/s': Not a directory\n"},
  };
  for (const auto& c : neverStarted) {
    const testing::CliOutcome outcome = RunCli(scratch, c.args);
    EXPECT_EQ(outcome.status, 1) << c.args;
    EXPECT_EQ(outcome.out, "") << c.args;
    EXPECT_EQ(outcome.err, c.said) << c.args;
  }

  // A marker that cannot be written: where it should be, a link into no folder.
  for (const char* run : {"p000-s0001", "p000-s0002", "p000-s0003"}) {
    const std::string marker = scratch.File(std::string("s/runs/") + run + "/finished");
    std::filesystem::remove(marker);
    std::filesystem::create_symlink("/nonexistent/folder/finished", marker);
  }
  const testing::CliOutcome unmarked = RunCli(scratch, "sweep --out s --jobs 1");
  EXPECT_EQ(unmarked.status, 1);
  EXPECT_EQ(unmarked.out.rfind("0 runs, ", 0), 0u) << unmarked.out;
  EXPECT_NE(unmarked.err.find("dravik: 3 of 4 runs did not finish; start the sweep again to retry them\n"),
            std::string::npos)
      << unmarked.err;
}

// Lists read their numbers as the run does, leading zeros however many.
TEST(Sweep, ListNumbersTakeAnyLeadingZeros) {
  ScratchDir scratch;
  const testing::CliOutcome outcome =
      RunCli(scratch,
             "sweep --out s --seeds 0000000000000000000001-000000000000000000002 --ticks 0 "
             "--deposit-chance 0000000000000000000093,0000000000000000000000000200");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const nlohmann::json study = nlohmann::json::parse(ReadFile(scratch.File("s/study.json")));
  // The limit applies to the value and not to the number of digits. The zeros must not mean octal
  // either, or 200 would be read as 128.
  EXPECT_EQ(study.at("lists").at("deposit_chance"), nlohmann::json({93, 200}));
  EXPECT_EQ(study.at("seeds").at("last"), 2);
}

// The rules of `dravik run` hold for a sweep's model: what a kinetics does not
// have, and values out of their range, are usage errors before anything is
// written, worded as the run words them.
TEST(Sweep, RefusedCombinationsAreUsageErrorsBeforeAnythingIsWritten) {
  const struct {
    const char* args;
    const char* error;
    bool singleValues;  // options `dravik run` takes as they stand
  } cases[] = {
      {"--flux 1", "--flux '1': the stepped kinetics has no flux; it needs --kinetics continuous", true},
      {"--kinetics stepped --size 16",
       "--size '16': the stepped kinetics runs on 150 x 150 sites only; other sizes need --kinetics "
       "continuous",
       true},
      {"--size 150,16",
       "--size '150,16': the stepped kinetics runs on 150 x 150 sites only; other sizes need --kinetics "
       "continuous",
       false},
      {"--boundary periodic",
       "--boundary 'periodic': the stepped kinetics has the absorbing ring only; periodic edges need "
       "--kinetics continuous",
       true},
      {"--attempt-frequency 1e12",
       "--attempt-frequency '1e12': the stepped kinetics has no clock; it needs --kinetics continuous", true},
      {"--kinetics continuous --deposit-chance 93",
       "--deposit-chance '93': the continuous kinetics deposits by --flux, not by a chance per step", true},
      {"--kinetics continuous --size 16,17",
       "--size: item 2 of 2, '17', is not an even whole number from 8 to 16384", false},
      {"--until-time 5",
       "--until-time '5': the stepped kinetics has no clock; it needs --kinetics continuous", true},
      {"--kinetics continuous --until-coverage 0",
       "--until-coverage '0': the coverage must be a number above 0 and at most 1", true},
      {"--kinetics continuous --size 4096 --flux 1e305",
       "flux 1e+305 is so large that the deposition rate of 4096 x 4096 sites overflows", true},
      // Stops no run on the lattice given can reach, which would run forever.
      {"--deposit-chance 0 --until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --deposit-chance 0 nothing is deposited, and the "
       "coverage "
       "stays at most the start's 0",
       true},
      {"--kinetics continuous --size 8 --boundary absorbing --until-coverage 0.6",
       "--until-coverage 0.6 cannot be reached: the ring of the 8 x 8 lattice is kept empty, so at most 36 "
       "of its "
       "sites, coverage 0.5625, are ever occupied",
       true},
      {"--until-coverage 0.99",
       "--until-coverage 0.99 cannot be reached: the ring of the 150 x 150 lattice is kept empty, so at most "
       "21904 "
       "of its sites, coverage 0.9735111111111111, are ever occupied",
       true},
      {"--kinetics continuous --flux 0,1 --until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --flux 0 nothing is deposited, and the coverage stays "
       "at most "
       "the start's 0",
       false},
      // D/F sets the flux as D / (D/F): a D, or a quotient, that underflows
      // to 0 deposits nothing, as --flux 0 does.
      {"--kinetics continuous --size 16 --hop-model bond --diffusion-barrier 50 --diffusion-to-flux 1e5 "
       "--until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --diffusion-to-flux 1e+05 nothing is deposited (D "
       "underflows to 0), and the coverage stays at most the start's 0",
       true},
      {"--kinetics continuous --size 16 --hop-model table --barrier 0:0=1e308 --diffusion-to-flux 1e5 "
       "--until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --diffusion-to-flux 1e+05 nothing is deposited (D "
       "underflows to 0), and the coverage stays at most the start's 0",
       true},
      {"--kinetics continuous --size 16 --hop-model table --barrier 0:0=0 --attempt-frequency 1e-300 "
       "--diffusion-to-flux 1e300 --until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --diffusion-to-flux 1e+300 nothing is deposited (the "
       "flux D / 1e+300 underflows to 0), and the coverage stays at most the start's 0",
       true},
      // Only the point whose D underflows is refused, before any point runs.
      {"--kinetics continuous --size 16 --hop-model bond --diffusion-barrier 0.1,50 --diffusion-to-flux 1e5 "
       "--until-coverage 0.1",
       "--until-coverage 0.1 cannot be reached: with --diffusion-to-flux 1e+05 nothing is deposited (D "
       "underflows to 0), and the coverage stays at most the start's 0",
       false},
      // Values whose rates or clock are not finite, in either kinetics.
      {"--kinetics continuous --flux 4.9e-324",
       "flux 5e-324 is so small that the time to a deposit on 150 x 150 sites is not finite", true},
      {"--temperature 1e-320 --hop-energy 0=0",
       "temperature 1e-320 is so small that its product with Boltzmann's constant is 0", true},
      {"--kinetics discrete", "--kinetics 'discrete': expected stepped or continuous", true},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(refused.err, std::string("dravik: ") + c.error + "\n") << c.args;
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
    if (!c.singleValues) continue;
    const testing::CliOutcome run = RunCli(scratch, std::string("run --snapshot s.dat ") + c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.err, std::string("dravik: ") + c.error + " (see dravik --help)\n") << c.args;
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
  }
}

// Runs of 13 and 29 atoms that stop at coverage 0.05, each at a tick of its own.
const char* const CONTINUOUS_STUDY =
    " --kinetics continuous --size 16,24 --flux 0.5,2 --attempt-frequency 1e6 --seeds 1-2 --until-coverage "
    "0.05 "
    "--stats-every 5";

TEST(SweepContinuous, EveryRunIsADirectRunAndEachPointEndsWithItsRunsEnds) {
  ScratchDir scratch;
  const testing::CliOutcome sweep =
      RunCli(scratch, std::string("sweep --out study --jobs 2") + CONTINUOUS_STUDY);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
  ASSERT_EQ(design["runs"].size(), 8u);
  const Table summary(ReadFile(scratch.File("study/summary.csv")));
  // The point's columns: exactly the values of the window's model in the
  // continuous kinetics, then its index.
  const std::vector<std::string> point = {
      "kinetics",     "lattice",      "temperature",  "hop_energy_0", "hop_energy_1",      "hop_energy_2",
      "hop_energy_3", "hop_energy_4", "hop_energy_5", "hop_energy_6", "hop_energy_7",      "hop_energy_8",
      "size",         "boundary",     "flux",         "attempt_frequency", "hop_model", "landing",
      "diffusion_to_flux", "point"};
  // Then the tick, the runs, the statistics and the time; then the counts
  // and the hop classes' shares, each a mean and an error, and, last, the
  // atoms the ring removed.
  std::vector<std::string> counts;
  for (const std::string name :
       {"lost", "deposits", "steps", "hop_share_0", "hop_share_1", "hop_share_2", "hop_share_3",
        "hop_share_4", "hop_share_5", "hop_share_6", "hop_share_7", "hop_share_8", "absorbed"}) {
    counts.push_back(name + "_mean");
    counts.push_back(name + "_sem");
  }
  ASSERT_EQ(summary.columns.size(), point.size() + 18 + counts.size());
  EXPECT_EQ(std::vector<std::string>(summary.columns.end() - static_cast<long>(counts.size()),
                                     summary.columns.end()),
            counts);
  EXPECT_EQ(std::vector<std::string>(summary.columns.begin(), summary.columns.begin() + 22),
            [&point] {
              std::vector<std::string> leading = point;
              leading.insert(leading.end(), {"tick", "runs"});
              return leading;
            }());
  EXPECT_EQ(std::vector<std::string>(summary.columns.begin() + 36, summary.columns.begin() + 38),
            (std::vector<std::string>{"time_mean", "time_sem"}));

  std::map<int, std::vector<double>> endTimes;
  // Per point, each run's end: steps, deposits, lost deposits, the share of hop class 0.
  std::map<int, std::array<std::vector<double>, 4>> ends;
  std::map<int, long long> lastTick;
  for (const auto& run : design["runs"]) {
    const int point = run["point"].get<int>();
    const auto& model = design["points"][static_cast<std::size_t>(point)];
    const std::string folder = "study/" + run["dir"].get<std::string>();
    const std::string size = std::to_string(model["size"].get<int>());
    const std::string flux = model["flux"].get<double>() == 0.5 ? "0.5" : "2";
    const testing::CliOutcome direct =
        RunCli(scratch, "run --kinetics continuous --size " + size + " --flux " + flux +
                            " --attempt-frequency 1e6 --seed " + std::to_string(run["seed"].get<int>()) +
                            " --until-coverage 0.05 --stats-every 5 --snapshot direct.dat --stats direct.csv "
                            "--stats-exact exact.csv");
    ASSERT_EQ(direct.status, 0) << direct.err;
    for (const auto& [own, theirs] :
         {std::pair{"snapshot.dat", "direct.dat"}, std::pair{"stats.csv", "direct.csv"},
          std::pair{"stats-exact.csv", "exact.csv"}}) {
      EXPECT_EQ(ReadFile(scratch.File(folder + "/" + own)), ReadFile(scratch.File(theirs)))
          << folder << " " << own;
    }
    const Table series(ReadFile(scratch.File("exact.csv")));
    const std::size_t last = series.rows.size() - 1;
    EXPECT_GE(series.At(last, "coverage"), 0.05) << folder;
    endTimes[point].push_back(series.At(last, "time"));
    double hops = 0;
    for (int k = 0; k < 9; ++k) hops += series.At(last, "hops_class" + std::to_string(k));
    const double endValues[] = {series.At(last, "steps"), series.At(last, "deposits"),
                                series.At(last, "lost"), series.At(last, "hops_class0") / hops};
    for (std::size_t i = 0; i < 4; ++i) ends[point][i].push_back(endValues[i]);
    lastTick[point] = std::max(lastTick[point], static_cast<long long>(series.At(last, "tick")));
  }
  // A point's last row is the mean over its runs' ends.
  for (int point = 0; point < 4; ++point) {
    std::size_t row = summary.rows.size();
    for (std::size_t r = 0; r < summary.rows.size(); ++r) {
      if (summary.Cell(r, "size") == (point < 2 ? "16" : "24") &&
          summary.Cell(r, "flux") == (point % 2 ? "2" : "0.5"))
        row = r;
    }
    ASSERT_LT(row, summary.rows.size()) << point;
    EXPECT_EQ(summary.At(row, "tick"), static_cast<double>(lastTick[point]));
    EXPECT_EQ(summary.At(row, "runs"), 2);
    EXPECT_GE(summary.At(row, "coverage_mean"), 0.05);
    const auto [mean, sem] = MeanAndSem(endTimes[point]);
    EXPECT_DOUBLE_EQ(summary.At(row, "time_mean"), mean) << point;
    EXPECT_NEAR(summary.At(row, "time_sem"), sem, 1e-12 * (1 + sem)) << point;
    for (const auto& [column, i] :
         {std::pair{"steps", 0}, {"deposits", 1}, {"lost", 2}, {"hop_share_0", 3}}) {
      const auto [valueMean, valueSem] = MeanAndSem(ends[point][static_cast<std::size_t>(i)]);
      EXPECT_DOUBLE_EQ(summary.At(row, std::string(column) + "_mean"), valueMean) << point << column;
      EXPECT_NEAR(summary.At(row, std::string(column) + "_sem"), valueSem, 1e-12 * (1 + valueSem))
          << point << column;
    }
    EXPECT_EQ(summary.Cell(row, "kinetics"), "continuous");
    EXPECT_EQ(summary.Cell(row, "boundary"), "periodic");
    EXPECT_EQ(summary.At(row, "attempt_frequency"), 1e6);
    EXPECT_FALSE(summary.Has("deposit_chance")) << "the continuous kinetics has none";
  }
  // A stepped study has the window's lattice and ring, and no flux or clock.
  ASSERT_EQ(RunCli(scratch, "sweep --out stepped --seeds 1-2 --ticks 20").status, 0);
  const Table stepped(ReadFile(scratch.File("stepped/summary.csv")));
  for (const char* column : {"flux", "attempt_frequency"}) EXPECT_FALSE(stepped.Has(column)) << column;
  EXPECT_EQ(stepped.Cell(0, "kinetics") + " " + stepped.Cell(0, "size") + " " + stepped.Cell(0, "boundary") +
                " " + stepped.Cell(0, "time_mean"),
            "stepped 150 absorbing 0");
}

// A table study's barriers as dravik run takes them: in order, a later one
// overriding an earlier, and one line of warning when a wider one replaces a
// narrower one's value.
TEST(SweepContinuous, ATableStudyTakesItsBarriersInOrderAndWarnsOfAWiderOneAfter) {
  const struct {
    const char* barriers;
    double pair10;
    const char* warning;  // "" for none
  } cases[] = {
      {"--barrier '*:*=0.5' --barrier 1:0=0.3", 0.3, ""},
      {"--barrier 1:0=0.3 --barrier '*:*=0.5'", 0.5,
       "dravik: warning: --barrier '*:*=0.5' overrides the earlier --barrier '1:0=0.3', which covers fewer "
       "pairs: (1, 0) is 0.5 eV, not 0.3; give the wider entry first\n"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const testing::CliOutcome sweep =
        RunCli(scratch, std::string("sweep --out study --jobs 1 --seeds 1-1 --ticks 1 --kinetics continuous "
                                    "--size 8 --hop-model table ") +
                            c.barriers);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const std::size_t warning = sweep.err.find("dravik: warning:");
    EXPECT_EQ(warning == std::string::npos
                  ? ""
                  : sweep.err.substr(warning, sweep.err.find('\n', warning) + 1 - warning),
              c.warning)
        << c.barriers;
    // Said once.
    if (warning != std::string::npos) {
      EXPECT_EQ(sweep.err.find("dravik: warning:", warning + 1), std::string::npos) << sweep.err;
    }
    const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
    EXPECT_EQ(design["barriers"]["1:0"], c.pair10) << c.barriers;
    EXPECT_EQ(design["barriers"]["2:0"], 0.5) << c.barriers;
    EXPECT_EQ(design["barriers"].size(), 36u) << c.barriers;
  }
}

// An absorbing study's summary ends, before the monomer density between
// marks, with the mean and error of the atoms its runs' rings took, row by
// row and at its marks: each run's series' own count; a periodic study's are 0.
TEST(SweepContinuous, TheSummaryEndsWithTheAtomsTheRingTook) {
  ScratchDir scratch;
  const std::string study =
      " --kinetics continuous --size 16 --temperature 300 --flux 1e9 --seeds 1-3 --ticks 30 --stats-every 10 "
      "--stats-at-coverage 0.05";
  for (const char* boundary : {"absorbing", "periodic"}) {
    const std::string out = std::string("study-") + boundary;
    const testing::CliOutcome sweep =
        RunCli(scratch, "sweep --out " + out + " --boundary " + boundary + study);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const auto design = nlohmann::json::parse(ReadFile(scratch.File(out + "/study.json")));
    const Table summary(ReadFile(scratch.File(out + "/summary.csv")));
    ASSERT_GE(summary.columns.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(summary.columns.end() - 5, summary.columns.end()),
              (std::vector<std::string>{"coverage_mark", "absorbed_mean", "absorbed_sem",
                                        "monomer_density_mean", "monomer_density_sem"}));
    std::vector<Table> runs;
    for (const auto& run : design["runs"]) {
      runs.emplace_back(
          ReadFile(scratch.File(out + "/" + run["dir"].get<std::string>() + "/stats-exact.csv")));
    }
    for (std::size_t row = 0; row < summary.rows.size(); ++row) {
      const std::string mark = summary.Cell(row, "coverage_mark");
      std::vector<double> taken;
      for (const Table& run : runs) {
        for (std::size_t r = 0; r < run.rows.size(); ++r) {
          const bool same = mark.empty() ? run.Cell(r, "coverage_mark").empty() &&
                                               run.Cell(r, "tick") == summary.Cell(row, "tick")
                                         : run.Cell(r, "coverage_mark") == mark;
          if (same) taken.push_back(run.At(r, "absorbed"));
        }
      }
      ASSERT_EQ(taken.size(), runs.size()) << boundary << " row " << row;
      const auto [mean, sem] = MeanAndSem(taken);
      EXPECT_DOUBLE_EQ(summary.At(row, "absorbed_mean"), mean) << boundary << " row " << row;
      EXPECT_NEAR(summary.At(row, "absorbed_sem"), sem, 1e-12 * (1 + sem)) << boundary << " row " << row;
      if (std::string(boundary) == "periodic") {
        EXPECT_EQ(mean, 0) << row;
      }
    }
    if (std::string(boundary) == "absorbing") {
      EXPECT_GT(summary.At(summary.rows.size() - 2, "absorbed_mean"), 0)
          << "the case no longer reaches the ring";
    }
  }
  // The window's kinetics counts none: its summary has no such column.
  ASSERT_EQ(RunCli(scratch, "sweep --out stepped --seeds 1-2 --ticks 20").status, 0);
  const Table stepped(ReadFile(scratch.File("stepped/summary.csv")));
  EXPECT_EQ(std::count(stepped.columns.begin(), stepped.columns.end(), "absorbed_mean"), 0);
}

// A continuous study is told from another by its kinetics' values and its stop.
// A bond study by D/F: each run is the direct run of its options, folders are
// named by D/F, and the summary names its shares by (f, g) and records the
// hop model and the flux D/F came to.
TEST(SweepContinuous, ABondStudyByDOverFRecordsItsModel) {
  ScratchDir scratch;
  const std::string model =
      " --kinetics continuous --size 16 --hop-model bond --bond-energy 0.1 --temperature 300 --landing "
      "nearest";
  const testing::CliOutcome sweep = RunCli(
      scratch,
      "sweep --out study --jobs 2 --seeds 1-2 --until-coverage 0.1 --diffusion-to-flux 1e3,1e4" + model);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
  ASSERT_EQ(design["runs"].size(), 4u);
  EXPECT_EQ(design["runs"][3]["dir"], "runs/p001-R10000-s0002");
  const Table summary(ReadFile(scratch.File("study/summary.csv")));
  // Exactly the bond model's values name a point: none of the window's.
  const std::vector<std::string> first(summary.columns.begin(), summary.columns.begin() + 14);
  EXPECT_EQ(first, (std::vector<std::string>{"kinetics", "lattice", "temperature", "size", "boundary", "flux",
                                             "attempt_frequency", "hop_model", "diffusion_barrier",
                                             "bond_energy", "landing", "diffusion_to_flux", "point", "tick"}));
  const std::vector<std::string> last(summary.columns.end() - 4, summary.columns.end());
  EXPECT_EQ(last, (std::vector<std::string>{"hop_share_f5_g5_mean", "hop_share_f5_g5_sem", "absorbed_mean",
                                            "absorbed_sem"}));
  for (const auto& run : design["runs"]) {
    const std::string folder = "study/" + run["dir"].get<std::string>();
    const std::string ratio = run["point"] == 0 ? "1e3" : "1e4";
    const testing::CliOutcome direct = RunCli(
        scratch, "run" + model + " --diffusion-to-flux " + ratio + " --seed " +
                     std::to_string(run["seed"].get<int>()) +
                     " --until-coverage 0.1 --stats-every 10 --stats direct.csv --stats-exact exact.csv");
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(ReadFile(scratch.File(folder + "/stats-exact.csv")), ReadFile(scratch.File("exact.csv")))
        << folder;
  }
  const std::size_t end = summary.rows.size() - 1;
  EXPECT_EQ(summary.Cell(end, "hop_model"), "bond");
  EXPECT_EQ(summary.Cell(end, "bond_energy"), "0.1");
  EXPECT_EQ(summary.Cell(end, "landing"), "nearest");
  EXPECT_EQ(summary.Cell(end, "diffusion_to_flux"), "10000");
  EXPECT_EQ(summary.At(end, "flux"), design["points"][1]["flux"].get<double>());
  EXPECT_EQ(summary.At(end, "lost_mean"), 0) << "with nearest landing every deposit stays";
  double shares = 0;
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    shares += summary.At(end, "hop_share_" + HopClassLabel(HopModelKind::BOND, c) + "_mean");
  }
  EXPECT_NEAR(shares, 1.0, 1e-12);
}

// A study of the square lattice: odd and even sizes, every run the direct
// run of its point, study.json of its own version naming the lattice, and a
// summary with the shares of the sixteen classes the lattice has.
TEST(SweepContinuous, ASquareStudyRunsItsLatticeAndItsSummaryHasItsClasses) {
  ScratchDir scratch;
  const std::string model =
      " --kinetics continuous --lattice square --hop-model bond --bond-energy 0.1 "
      "--temperature 300 --flux 1e8";
  const testing::CliOutcome sweep =
      RunCli(scratch, "sweep --out study --seeds 1-2 --ticks 20 --stats-every 10 --size 9,12" + model);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
  EXPECT_EQ(design["version"], 4) << "the version of a study of another lattice";
  EXPECT_EQ(design["lattice"], "square");
  for (const auto& run : design["runs"]) {
    const std::string folder = "study/" + run["dir"].get<std::string>();
    const int size = design["points"][run["point"].get<int>()]["size"].get<int>();
    const testing::CliOutcome direct =
        RunCli(scratch, "run" + model + " --size " + std::to_string(size) + " --seed " +
                            std::to_string(run["seed"].get<int>()) +
                            " --ticks 20 --stats-every 10 "
                            "--stats direct.csv --stats-exact exact.csv");
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(ReadFile(scratch.File(folder + "/stats-exact.csv")), ReadFile(scratch.File("exact.csv")))
        << folder;
  }
  const Table summary(ReadFile(scratch.File("study/summary.csv")));
  double shares = 0;
  int classes = 0;
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    const std::string column = "hop_share_" + HopClassLabel(HopModelKind::BOND, c) + "_mean";
    const bool there =
        std::find(summary.columns.begin(), summary.columns.end(), column) != summary.columns.end();
    EXPECT_EQ(there, c / 6 <= 3 && c % 6 <= 3) << column;
    if (!there) continue;
    ++classes;
    shares += summary.At(summary.rows.size() - 1, column);
  }
  EXPECT_EQ(classes, 16);
  EXPECT_NEAR(shares, 1.0, 1e-12);
  // Its design goes on as it is; another lattice is another study.
  const testing::CliOutcome again = RunCli(scratch, "sweep --out study");
  EXPECT_EQ(again.status, 0) << again.err;
  const testing::CliOutcome other =
      RunCli(scratch,
             "sweep --out study --seeds 1-2 --ticks 20 --stats-every 10 --size 10,12 --kinetics "
             "continuous --hop-model bond --bond-energy 0.1 --temperature 300 --flux 1e8");
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("--lattice hexagonal, not square as recorded"), std::string::npos) << other.err;
  const testing::CliOutcome stepped = RunCli(scratch, "sweep --out stepped --lattice square");
  EXPECT_EQ(stepped.status, 2);
  EXPECT_NE(stepped.err.find("--lattice 'square': the stepped kinetics has the hexagonal lattice only"),
            std::string::npos)
      << stepped.err;
  EXPECT_FALSE(testing::FileExists(scratch.File("stepped")));
}

// A continuous study is told from another by its kinetics' values and its stop.
TEST(SweepContinuous, AnotherStudyIsDescribedByTheOptionChanged) {
  ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, std::string("sweep --out s") + CONTINUOUS_STUDY).status, 0);
  const std::string design = ReadFile(scratch.File("s/study.json"));
  // The options common to all cases. Size, flux, boundary and the stopping rule are left to the
  // table, so each case changes one of those.
  const std::string kept = " --kinetics continuous --attempt-frequency 1e6 --seeds 1-2 --stats-every 5";
  const struct {
    const char* args;
    // A study may stop by coverage, time or ticks. A stop that the study did not record is
    // reported as "(none) as recorded", even if the recorded stop was left out of the command, as
    // in the last case.
    const char* first;
  } cases[] = {
      {" --size 16,24 --flux 0.5 --until-coverage 0.05", "--flux 0.5, not 0.5,2 as recorded"},
      {" --size 24,16 --flux 0.5,2 --until-coverage 0.05", "--size 24,16, not 16,24 as recorded"},
      {" --size 16,24 --flux 0.5,2 --until-coverage 0.05 --boundary absorbing",
       "--boundary absorbing, not periodic as recorded"},
      {" --size 16,24 --flux 0.5,2 --until-coverage 0.1", "--until-coverage 0.1, not 0.05 as recorded"},
      {" --size 16,24 --flux 0.5,2 --until-coverage 0.05 --ticks 50", "--ticks 50, not (none) as recorded"},
      {" --size 16,24 --flux 0.5,2 --until-time 1", "--until-time 1, not (none) as recorded"},
  };
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, "sweep --out s" + kept + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(refused.err.rfind(std::string("dravik: 's' holds another study (") + c.first, 0), 0u)
        << c.args << "\n"
        << refused.err;
    EXPECT_EQ(ReadFile(scratch.File("s/study.json")), design);
  }
}

// A changed table is named by its first pair that differs, with both barriers.
TEST(SweepContinuous, AnotherTableIsDescribedByThePairChanged) {
  ScratchDir scratch;
  const std::string study =
      "sweep --out s --kinetics continuous --size 8 --seeds 1 --ticks 2 --hop-model table";
  ASSERT_EQ(RunCli(scratch, study + " --barrier 0:0=0.3 --barrier 1:0=0.5").status, 0);
  const std::string design = ReadFile(scratch.File("s/study.json"));
  const struct {
    const char* barriers;
    const char* first;
  } cases[] = {
      {" --barrier 0:0=0.3 --barrier 1:0=0.6", "--barrier 1:0=0.6, not 1:0=0.5 as recorded"},
      {" --barrier 0:0=0.3 --barrier 1:0=0.5 --barrier 5:2=1", "--barrier 5:2=1, not 5:2=(none) as recorded"},
      {" --barrier 0:0=0.3", "--barrier 1:0=(none), not 1:0=0.5 as recorded"},
      {" --barrier 0:0=0.25 --barrier 1:0=0.5", "--barrier 0:0=0.25, not 0:0=0.3 as recorded"},
  };
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, study + c.barriers);
    EXPECT_EQ(refused.status, 2) << c.barriers;
    EXPECT_EQ(refused.err.rfind(std::string("dravik: 's' holds another study (") + c.first, 0), 0u)
        << c.barriers << "\n"
        << refused.err;
    EXPECT_EQ(ReadFile(scratch.File("s/study.json")), design);
  }
}

// Files every run of a study leaves, and whether they equal another study's.
void ExpectSameRuns(const ScratchDir& scratch, const std::string& study, const std::string& other) {
  // Walks the runs of `other`, so `other` should be the study known to be complete; a run missing
  // from `study` then shows as a difference. run.log is not compared, since it notes when a run
  // was resumed.
  for (const auto& run : std::filesystem::directory_iterator(scratch.File(other + "/runs"))) {
    const std::string name = run.path().filename();
    for (const char* file : {"snapshot.dat", "stats.csv", "stats-exact.csv", "checkpoint.dck"}) {
      EXPECT_EQ(ReadFile(scratch.File(study + "/runs/" + name + "/" + file)), ReadFile(run.path() / file))
          << name << "/" << file;
    }
  }
  EXPECT_EQ(ReadFile(scratch.File(study + "/summary.csv")), ReadFile(scratch.File(other + "/summary.csv")));
}

// Continuous runs stopped mid-way, cleanly or killed, go on from their
// checkpoints exactly: the study ends with the files of one never stopped.
TEST(SweepContinuous, StoppedAndContinuedEndsWithTheFilesOfAnUninterruptedSweep) {
  ScratchDir scratch;
  // Runs of a few tenths of a second to a few seconds each.
  const std::vector<std::string> study = {
      "--kinetics",       "continuous", "--size",  "32",  "--attempt-frequency", "1e12",
      "--until-coverage", "0.2",        "--seeds", "1-4", "--stats-every",       "1000",
      "--jobs",           "2"};
  std::string whole = "sweep --out whole";
  for (const std::string& arg : study) whole += " " + arg;
  // This sweep is the reference for both signals, so it is made once, outside the loop.
  ASSERT_EQ(RunCli(scratch, whole).status, 0);
  std::vector<std::string> args = {"sweep", "--out", "cut"};
  args.insert(args.end(), study.begin(), study.end());
  for (const int signal : {SIGTERM, SIGKILL}) {
    // The second signal needs a fresh start, because the study that the first pass completed would
    // leave nothing to interrupt.
    std::filesystem::remove_all(scratch.File("cut"));
    const int status = InterruptMidway(scratch, args, signal);
    ASSERT_NE(status, -1) << "the sweep ended before it could be interrupted";
    const int finished = CountFinishedRuns(scratch.File("cut"));
    const testing::CliOutcome again = RunCli(scratch, "sweep --out cut");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind(std::to_string(4 - finished) + " runs, ", 0), 0u) << again.out;
    // Resuming is demanded after SIGTERM alone. A killed run gets no chance to write a checkpoint
    // on its way out, so the test does not say where it goes on from, just that its files come out
    // the same.
    if (signal == SIGTERM) {
      // The runs that were going stopped with a checkpoint and went on from it.
      EXPECT_EQ(status, 128 + SIGTERM);
      int resumed = 0;
      for (const auto& run : std::filesystem::directory_iterator(scratch.File("cut/runs"))) {
        // The comparison yields 0 or 1, so this counts the runs whose log mentions a resumption.
        resumed += ReadFile(run.path() / "run.log").find(", resuming at tick ") != std::string::npos;
      }
      EXPECT_GT(resumed, 0);
    }
    ExpectSameRuns(scratch, "cut", "whole");
  }
}

// A checkpoint that would fail its run on every restart, damaged or of the
// other kinetics, is set aside and the run made again, to the same files.
TEST(SweepContinuous, ACheckpointThatCannotGoOnIsSetAsideAndTheRunMadeAgain) {
  ScratchDir scratch;
  const std::string design = std::string(
      " --kinetics continuous --size 16 --attempt-frequency 1e6 --seeds 1-2 "
      "--until-coverage 0.05 --stats-every 5");
  ASSERT_EQ(RunCli(scratch, "sweep --out done" + design).status, 0);
  ASSERT_EQ(RunCli(scratch, "sweep --out s" + design).status, 0);
  ASSERT_EQ(RunCli(scratch, "run --seed 1 --ticks 3 --snapshot x.dat --checkpoint stepped.dck").status, 0);
  const std::string damaged = scratch.File("s/runs/p000-s0001/");
  const std::string stepped = scratch.File("s/runs/p000-s0002/");
  std::string bytes = ReadFile(damaged + "checkpoint.dck");
  bytes[bytes.size() / 2] ^= 0x40;
  testing::WriteFile(damaged + "checkpoint.dck", bytes);
  testing::WriteFile(stepped + "checkpoint.dck", ReadFile(scratch.File("stepped.dck")));
  for (const std::string& run : {damaged, stepped}) std::filesystem::remove(run + "finished");

  const testing::CliOutcome again = RunCli(scratch, "sweep --out s");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.rfind("2 runs, ", 0), 0u) << again.out;
  EXPECT_NE(again.err.find("dravik: run '" + std::string("s/runs/p000-s0002") +
                           "': its checkpoint is of another kinetics; set aside as 'checkpoint.dck.damaged'"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("run 's/runs/p000-s0001': its checkpoint cannot be read: "), std::string::npos)
      << again.err;
  EXPECT_TRUE(testing::FileExists(damaged + "checkpoint.dck.damaged"));
  ExpectSameRuns(scratch, "s", "done");
}

// What stands where a run's checkpoint should be but can never be resumed
// from, a folder, a link to nothing, a pipe or the checkpoint of another run,
// is set aside and the run made again, to the files of a sweep never
// troubled; where an earlier one set aside is in the way, under a name of its own.
TEST(Sweep, ACheckpointNoRunCanGoOnFromIsSetAsideAndTheRunMadeAgain) {
  ScratchDir scratch;
  const std::string design = " --seeds 1-5 --ticks 20 --stats-every 5";
  ASSERT_EQ(RunCli(scratch, "sweep --out done" + design).status, 0);
  ASSERT_EQ(RunCli(scratch, "sweep --out s" + design).status, 0);
  ASSERT_EQ(RunCli(scratch, "run --seed 7 --ticks 3 --snapshot x.dat --checkpoint other.dck").status, 0);
  const struct {
    const char* run;
    std::function<void(const std::string&)> make;  // given the checkpoint's path
    const char* said;
  } cases[] = {
      {"p000-s0001", [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); },
       "its checkpoint is a folder; set aside as 'checkpoint.dck.damaged'"},
      {"p000-s0002",
       [](const std::string& path) { std::filesystem::create_symlink("/nonexistent/checkpoint", path); },
       "its checkpoint is a link to nothing; set aside as 'checkpoint.dck.damaged'"},
      {"p000-s0003", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       "its checkpoint is not a file; set aside as 'checkpoint.dck.damaged'"},
      {"p000-s0004",
       [&scratch](const std::string& path) { std::filesystem::copy_file(scratch.File("other.dck"), path); },
       "its checkpoint is of another run than this study's; set aside as 'checkpoint.dck.damaged'"},
      {"p000-s0005",
       [&scratch](const std::string& path) {
         std::filesystem::create_directories(path + ".damaged/inside");
         std::filesystem::copy_file(scratch.File("other.dck"), path);
       },
       "its checkpoint is of another run than this study's; set aside as 'checkpoint.dck.damaged-2'"},
  };
  for (const auto& c : cases) {
    const std::string folder = scratch.File(std::string("s/runs/") + c.run);
    std::filesystem::remove(folder + "/finished");
    std::filesystem::remove(folder + "/checkpoint.dck");
    c.make(folder + "/checkpoint.dck");
  }
  for (int sweep = 0; sweep < 2; ++sweep) {
    const testing::CliOutcome again = RunCli(scratch, "sweep --out s");
    ASSERT_EQ(again.status, 0) << again.err;
    // Once set aside, nothing is left in the way.
    EXPECT_EQ(again.out.rfind(sweep == 0 ? "5 runs, " : "0 runs, ", 0), 0u) << again.out;
    if (sweep > 0) continue;
    for (const auto& c : cases) {
      EXPECT_NE(again.err.find("dravik: run 's/runs/" + std::string(c.run) + "': " + c.said +
                               ", running again from the start\n"),
                std::string::npos)
          << again.err;
    }
  }
  ExpectSameRuns(scratch, "s", "done");
}

// A study compared at equal coverage: every run records its rows, histograms
// and snapshots at the marks as `dravik run` would, and the summary has a row
// per point and mark over the runs that reached it.
TEST(SweepMarks, RunsRecordAtTheMarksAndTheSummaryAveragesEachMark) {
  ScratchDir scratch;
  const std::string marks = "0.002,0.005,0.01,0.9";  // the last never reached in 800 ticks
  const testing::CliOutcome sweep =
      RunCli(scratch,
             "sweep --out study --jobs 2 --deposit-chance 300,1000 --seeds 1-3 --ticks 800 "
             "--stats-at-coverage " +
                 marks + " --sizes --capture-zones --voronoi-zones --snapshots-at-coverage");
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const auto design = nlohmann::json::parse(ReadFile(scratch.File("study/study.json")));
  EXPECT_EQ(design["version"], 2);
  EXPECT_EQ(design["stats_at_coverage"], nlohmann::json({0.002, 0.005, 0.01, 0.9}));
  EXPECT_EQ(design["stats_every"], 0) << "marks alone: no tick rhythm";
  EXPECT_EQ(design["sizes"], true);
  EXPECT_EQ(design["snapshots_at_coverage"], true);
  EXPECT_EQ(design["capture_zones"], true);
  EXPECT_EQ(design["voronoi_zones"], true);

  // Per point and mark, each reaching run's row at the mark.
  std::map<std::pair<int, std::string>, std::vector<double>> islands, steps;
  for (const auto& run : design["runs"]) {
    const int point = run["point"].get<int>();
    const std::string folder = "study/" + run["dir"].get<std::string>();
    const int chance = design["points"][static_cast<std::size_t>(point)]["deposit_chance"].get<int>();
    std::filesystem::remove_all(scratch.File("direct"));
    const testing::CliOutcome direct = RunCli(
        scratch, "run --ticks 800 --deposit-chance " + std::to_string(chance) + " --seed " +
                     std::to_string(run["seed"].get<int>()) + " --stats-at-coverage " + marks +
                     " --snapshot direct.dat --stats direct.csv --stats-exact exact.csv --sizes sizes.csv "
                     "--capture-zones zones.csv --voronoi-zones voronoi.csv --snapshots-at-coverage direct");
    ASSERT_EQ(direct.status, 0) << direct.err;
    for (const auto& [own, theirs] : {std::pair{"stats-exact.csv", "exact.csv"},
                                      {"sizes.csv", "sizes.csv"},
                                      {"capture_zones.csv", "zones.csv"},
                                      {"voronoi_zones.csv", "voronoi.csv"}}) {
      EXPECT_EQ(ReadFile(scratch.File(folder + "/" + own)), ReadFile(scratch.File(theirs)))
          << folder << " " << own;
    }
    std::vector<std::string> snapshots;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File("direct"))) {
      const std::string name = entry.path().filename().string();
      snapshots.push_back(name);
      EXPECT_EQ(ReadFile(scratch.File(folder + "/marks/" + name)), ReadFile(entry.path().string())) << name;
    }
    const Table series(ReadFile(scratch.File("exact.csv")));
    std::size_t reached = 0;
    for (std::size_t row = 0; row < series.rows.size(); ++row) {
      const std::string mark = series.Cell(row, "coverage_mark");
      if (mark.empty()) continue;
      ++reached;
      islands[{point, mark}].push_back(series.At(row, "islands"));
      steps[{point, mark}].push_back(series.At(row, "steps"));
    }
    EXPECT_EQ(snapshots.size(), reached) << folder << ": a snapshot at each mark reached";
  }
  const Table summary(ReadFile(scratch.File("study/summary.csv")));
  ASSERT_EQ(summary.columns.back(), "coverage_mark");
  std::size_t markRows = 0;
  for (std::size_t row = 0; row < summary.rows.size(); ++row) {
    const std::string mark = summary.Cell(row, "coverage_mark");
    if (mark.empty()) {
      EXPECT_EQ(summary.Cell(row, "tick"), "800") << "the runs' ends, their one row by tick";
      continue;
    }
    ++markRows;
    EXPECT_EQ(summary.Cell(row, "tick"), "") << "runs reach a mark at ticks of their own";
    const int point = summary.Cell(row, "deposit_chance") == "300" ? 0 : 1;
    const auto key = std::make_pair(point, mark);
    ASSERT_TRUE(islands.count(key)) << mark;
    EXPECT_EQ(summary.At(row, "runs"), static_cast<double>(islands[key].size()));
    const auto [mean, sem] = MeanAndSem(islands[key]);
    EXPECT_DOUBLE_EQ(summary.At(row, "islands_mean"), mean) << mark;
    EXPECT_NEAR(summary.At(row, "islands_sem"), sem, 1e-12 * (1 + sem)) << mark;
    EXPECT_DOUBLE_EQ(summary.At(row, "steps_mean"), MeanAndSem(steps[key]).first) << mark;
  }
  EXPECT_EQ(markRows, 6u) << "three marks reached at each of two points, none at 0.9";

  // The scaled size distribution: 16 bins per point and mark reached.
  const Table sizes(ReadFile(scratch.File("study/sizes_summary.csv")));
  EXPECT_EQ(sizes.rows.size(), 6u * 16u);
  EXPECT_EQ(sizes.Cell(0, "bin_low"), "0");
  EXPECT_EQ(sizes.Cell(15, "bin_high"), "4");
  // And the capture zones': 32 bins, each point's densities integrating to 1
  // (every zone of a run at 0.002, where the islands are few and alike, lies
  // within 4 times the mean).
  const Table zones(ReadFile(scratch.File("study/capture_zones_summary.csv")));
  ASSERT_EQ(zones.rows.size(), 6u * 32u);
  EXPECT_EQ(zones.Cell(31, "bin_high"), "4");
  double integral = 0.0;
  for (std::size_t row = 0; row < 32; ++row) integral += zones.At(row, "value_mean") * 0.125;
  EXPECT_NEAR(integral, 1.0, 1e-12);
  // The Voronoi zones' in the same bins and columns, of their own areas.
  const Table voronoi(ReadFile(scratch.File("study/voronoi_zones_summary.csv")));
  ASSERT_EQ(voronoi.columns, zones.columns);
  ASSERT_EQ(voronoi.rows.size(), 6u * 32u);
  integral = 0.0;
  for (std::size_t row = 0; row < 32; ++row) integral += voronoi.At(row, "value_mean") * 0.125;
  EXPECT_NEAR(integral, 1.0, 1e-12);
  EXPECT_NE(voronoi.rows, zones.rows) << "the hop-distance zones over again";

  // Continued with --out alone; refused with other marks, naming them.
  const testing::CliOutcome again = RunCli(scratch, "sweep --out study");
  EXPECT_EQ(again.status, 0) << again.err;
  const testing::CliOutcome other =
      RunCli(scratch,
             "sweep --out study --deposit-chance 300,1000 --seeds 1-3 --ticks 800 --stats-at-coverage "
             "0.002 --sizes --capture-zones --voronoi-zones --snapshots-at-coverage");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("--stats-at-coverage 0.002, not 0.002,0.005,0.01,0.9 as recorded"),
            std::string::npos)
      << other.err;
  const testing::CliOutcome without = RunCli(
      scratch, "sweep --out study --deposit-chance 300,1000 --seeds 1-3 --ticks 800 --stats-at-coverage " +
                   marks + " --sizes --capture-zones --snapshots-at-coverage");
  EXPECT_EQ(without.status, 2);
  EXPECT_NE(without.err.find("--voronoi-zones off, not on as recorded"), std::string::npos) << without.err;
}

TEST(SweepMarks, RefusalsAreUsageErrorsBeforeAnythingIsWritten) {
  // The texts are compared as prefixes. In the second case just the option and its quoted value
  // are fixed, and the reason that follows is left open.
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--snapshots-at-coverage",
       "--snapshots-at-coverage needs --stats-at-coverage to say at which coverages"},
      {"--stats-at-coverage 0.2,0.1", "--stats-at-coverage '0.2,0.1': "},
      {"--stats-at-coverage 0:1:0", "--stats-at-coverage '0:1:0': the step of a range must be above 0"},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    const testing::CliOutcome refused = RunCli(scratch, std::string("sweep --out s ") + c.args);
    EXPECT_EQ(refused.status, 2) << c.args;
    EXPECT_EQ(refused.err.rfind(std::string("dravik: ") + c.error, 0), 0u) << refused.err;
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
  }
}

}  // namespace
}  // namespace dravik
