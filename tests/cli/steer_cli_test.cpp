// A steered, resumable `dravik run` as a user runs it: model options and the
// seed line that repeats them, a starting surface, checkpoints, resuming after
// an end, a signal or a kill, and what a damaged checkpoint does to the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::CountLines;
using testing::ExpectSameFiles;
using testing::FilesUnder;
using testing::RunCli;
using testing::ScratchDir;

// Runs the `dravik` command line in scratch directories and judges it by exit status, messages and
// the files left behind. Most tests make one run that goes through, repeat it another way (other
// engine, stopped and resumed, signalled or killed) and compare the two directories byte for byte.
// RunCli serves where the end of the run is awaited; StartRun, AwaitFile and waitpid, in that
// order, serve where a signal must reach a running process. The refusal tests record the directory
// first and expect it unchanged afterwards. Commands shared by several runs are kept in constants,
// because a resume must repeat the options its checkpoint was made with.
constexpr int SIDE = 150;

// Every file under `directory` by its relative name, temporaries (dot-files)
// left out: what a run leaves for its user.
bool OnRing(int x, int y) { return x == 0 || y == 0 || x == SIDE - 1 || y == SIDE - 1; }

// A starting surface: a compact island and loose atoms in the middle, out of
// reach of the ring for a tick, and a few atoms on the ring itself.
std::string CraftedSurface() {
  // One byte per site, 150 * 150 = 22500 in all, 0 for empty and 1 for an atom. This is also the
  // exact length a start file must have: ABadStartWritesNothing refuses one byte fewer and one
  // byte more.
  std::string surface(SIDE * SIDE, '\0');
  // Row by row: site (80, 72) is byte 72 * 150 + 80 = 10880. RingAtoms reads with the same
  // formula, so the two must change together.
  auto occupy = [&surface](int x, int y) { surface[static_cast<std::size_t>(y * SIDE + x)] = 1; };
  // Five rows of six make 30 atoms; with the four loose ones below, 34 lie in the interior.
  for (int y = 70; y < 75; ++y)
    for (int x = 70; x < 76; ++x) occupy(x, y);
  for (const auto& [x, y] : {std::pair{80, 72}, {66, 79}, {75, 84}, {90, 90}}) occupy(x, y);
  // Six atoms on the ring, touching all four sides and two corners, which brings the surface to
  // 40. Code that clears the sides but forgets a corner would show in RingAtoms.
  for (const auto& [x, y] : {std::pair{0, 0}, {0, 40}, {149, 3}, {77, 0}, {20, 149}, {149, 149}}) occupy(x, y);
  return surface;
}

// Adds up the bytes themselves, which counts atoms as long as each byte is 0 or 1. Every site is
// visited once, so a corner, though on two sides, counts once.
int RingAtoms(const std::string& lattice) {
  int atoms = 0;
  for (int y = 0; y < SIDE; ++y)
    for (int x = 0; x < SIDE; ++x) atoms += OnRing(x, y) ? lattice[static_cast<std::size_t>(y * SIDE + x)] : 0;
  return atoms;
}

// Counts bytes equal to 1 over the whole surface, ring included; the interior count is this less
// RingAtoms.
int Atoms(const std::string& lattice) { return static_cast<int>(std::count(lattice.begin(), lattice.end(), 1)); }

// The first line that starts with `prefix`, without it; "" when none does.
std::string LineAfter(const std::string& text, const std::string& prefix) {
  // `at` is the start of a line. Text that ends in a newline ends the loop here with `at` equal to
  // the size; text without one leaves through the break below, after its last line has been looked
  // at.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // rfind from position 0 can match only at the start of the line, so a prefix in the middle of
    // a message is not taken. A line that is exactly the prefix gives "" too, the same as no
    // match.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// One rejected command line: `args` goes after a valid run command, and the single error line must
// contain both `option` and `value`.
struct BadValueCase {
  const char* args;
  const char* option;
  const char* value;  // as the message quotes it
};

TEST(ModelOptions, BadValuesAreOneLineNamingOptionAndValue) {
  // Where an option is repeated, the second value is the one quoted, though it would be fine
  // alone: '70' after 60. Hop energies belong to classes 0 to 8, so 9 and -1 fall just outside,
  // and 32769 is one above the largest deposit chance, 32768, that EnginesAgreeTest runs with.
  const BadValueCase cases[] = {
      {"--temperature nan", "--temperature", "'nan'"},
      {"--temperature inf", "--temperature", "'inf'"},
      {"--temperature 0", "--temperature", "'0'"},
      {"--temperature -5", "--temperature", "'-5'"},
      {"--temperature 60K", "--temperature", "'60K'"},
      {"--temperature 60 --temperature 70", "--temperature", "'70'"},
      {"--hop-energy 3=-0.1", "--hop-energy", "'3=-0.1'"},
      {"--hop-energy 3=nan", "--hop-energy", "'3=nan'"},
      {"--hop-energy 3=inf", "--hop-energy", "'3=inf'"},
      {"--hop-energy 9=0.1", "--hop-energy", "'9=0.1'"},
      {"--hop-energy -1=0.1", "--hop-energy", "'-1=0.1'"},
      {"--hop-energy 3", "--hop-energy", "'3'"},
      {"--hop-energy =0.2", "--hop-energy", "'=0.2'"},
      {"--hop-energy 3=", "--hop-energy", "'3='"},
      {"--hop-energy 3=0.1=0.2", "--hop-energy", "'3=0.1=0.2'"},
      {"--hop-energy 2=0.1 --hop-energy 2=0.2", "--hop-energy", "'2=0.2'"},
      {"--deposit-chance -1", "--deposit-chance", "'-1'"},
      {"--deposit-chance 32769", "--deposit-chance", "'32769'"},
      {"--deposit-chance 0.5", "--deposit-chance", "'0.5'"},
      {"--deposit-chance 1 --deposit-chance 2", "--deposit-chance", "'2'"},
  };
  for (const BadValueCase& c : cases) {
    ScratchDir scratch;
    // The rest of the command is a valid run with an output file, so the failure comes from the
    // added arguments, and st.csv would appear if outputs were opened before the options were
    // checked.
    const CliOutcome outcome = RunCli(scratch, std::string("run --ticks 2 --stats st.csv ") + c.args);
    // Status 2 marks a command that is itself wrong. A file that cannot be used, such as a bad
    // start or a damaged checkpoint, gives 1 in the tests further down.
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_EQ(CountLines(outcome.err), 1) << c.args << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind("dravik: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.option), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.value), std::string::npos) << outcome.err;
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
  }
}

TEST(ModelOptions, TheSeedLineRepeatsTheRun) {
  ScratchDir scratch;
  // No --seed: the line is all there is to go on. 8e1 is printed as 80.
  const CliOutcome first = RunCli(scratch,
                                  "run --ticks 30 --snapshot a.dat --png a.png --deposit-chance 300 "
                                  "--hop-energy 3=0.15 --temperature 8e1 --hop-energy 0=0");
  ASSERT_EQ(first.status, 0) << first.err;
  // Everything after the prefix: the seed, then the model options. It can be pasted behind
  // `--seed` as it stands, which is what the second run does.
  const std::string line = LineAfter(first.err, "dravik: seed ");
  const std::string seed = line.substr(0, line.find(' '));
  // The line has its own order, not the typed one: temperature, hop energies by rising class, then
  // deposit chance. Class 0 was typed last but is printed before class 3.
  EXPECT_EQ(line, seed + " --temperature 80 --hop-energy 0=0 --hop-energy 3=0.15 --deposit-chance 300");

  const CliOutcome again = RunCli(scratch, "run --ticks 30 --snapshot b.dat --png b.png --seed " + line);
  ASSERT_EQ(again.status, 0) << again.err;
  // The repeated run must print the same line again, so a line copied from any later repetition is
  // as good as the first.
  EXPECT_EQ(LineAfter(again.err, "dravik: seed "), line);
  EXPECT_EQ(testing::ReadFile(scratch.File("b.dat")), testing::ReadFile(scratch.File("a.dat")));
  EXPECT_EQ(testing::ReadFile(scratch.File("b.png")), testing::ReadFile(scratch.File("a.png")));

  // The options matter: the seed alone is another run.
  ASSERT_EQ(RunCli(scratch, "run --ticks 30 --snapshot c.dat --seed " + seed).status, 0);
  // Without this, the equal files above would also be explained by options that have no effect.
  EXPECT_NE(testing::ReadFile(scratch.File("c.dat")), testing::ReadFile(scratch.File("a.dat")));
  // The window's model prints no options.
  const CliOutcome plain = RunCli(scratch, "run --ticks 1 --snapshot d.dat --temperature 60 --deposit-chance 93");
  // No space after the seed means nothing follows it: 60 and 93 are the values a run has without
  // these options, so giving them explicitly adds nothing to the line.
  EXPECT_EQ(LineAfter(plain.err, "dravik: seed ").find(' '), std::string::npos) << plain.err;
}

// `name` becomes part of the test's name, where GoogleTest accepts no spaces or dashes; `options`
// is added to the command and is what a failure prints.
struct ModelCase {
  const char* name;
  const char* options;
  friend std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.options; }
};

class EnginesAgreeTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EnginesAgreeTest, SnapshotPictureAndSeriesAreTheSame) {
  // One map of file name to contents per engine. Each engine has its own directory and uses the
  // same file names, so the maps can be compared key by key.
  std::map<std::string, std::string> files[2];
  const char* const engines[2] = {"fast", "reference"};
  for (int e = 0; e < 2; ++e) {
    ScratchDir scratch;
    testing::WriteFile(scratch.File("start.dat"), CraftedSurface());
    const CliOutcome outcome =
        RunCli(scratch, std::string("run --seed 21 --ticks 60 --from start.dat --snapshot s.dat --png p.png ") +
                            "--stats st.csv --stats-every 7 --stats-exact sx.csv --engine " + engines[e] + " " +
                            GetParam().options);
    // ASSERT rather than EXPECT, because two runs that both failed early could leave equal
    // directories and pass the comparison.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    files[e] = FilesUnder(scratch);
  }
  ExpectSameFiles(files[0], files[1]);
}

// The cases reach for the ends of the model's range: cold, hot, one class with no barrier, no
// deposits at all, and a deposit at each step, since a chance of 32768 out of 32768 is certainty.
INSTANTIATE_TEST_SUITE_P(Models, EnginesAgreeTest,
                         ::testing::Values(ModelCase{"Cold", "--temperature 25"},
                                           ModelCase{"Hot", "--temperature 400"},
                                           ModelCase{"OneClassFree", "--hop-energy 0=0"},
                                           ModelCase{"NoDeposits", "--deposit-chance 0 --temperature 150"},
                                           ModelCase{"DepositEveryStep", "--deposit-chance 32768"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartingSurface, TheRingEmptiesOnTheFirstTickAndTheRestGoesOn) {
  ScratchDir scratch;
  const std::string surface = CraftedSurface();
  testing::WriteFile(scratch.File("start.dat"), surface);
  // Guards the test itself: on a surface with an empty ring the checks below would hold without
  // the tick having removed anything.
  ASSERT_GT(RingAtoms(surface), 0);

  // Without deposits and with the interior out of the ring's reach for a
  // tick, the first tick removes exactly the ring's atoms.
  const CliOutcome first =
      RunCli(scratch, "run --seed 3 --ticks 1 --deposit-chance 0 --from start.dat --snapshot one.dat");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string afterOne = testing::ReadFile(scratch.File("one.dat"));
  EXPECT_EQ(RingAtoms(afterOne), 0);
  // 40 atoms less the 6 on the ring leaves 34. Together with the empty ring above, this shows that
  // no interior atom was lost and none was added.
  EXPECT_EQ(Atoms(afterOne), Atoms(surface) - RingAtoms(surface));

  // Now with deposits, and long enough for the interior to move, so both engines have to agree on
  // more than the clearing of the ring. The outputs are named after the engine and can share a
  // directory with the start.
  for (const char* engine : {"fast", "reference"}) {
    const CliOutcome run = RunCli(scratch, std::string("run --seed 3 --ticks 40 --from start.dat --engine ") +
                                               engine + " --snapshot " + engine + ".dat --png " + engine + ".png");
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(testing::ReadFile(scratch.File("fast.dat")), testing::ReadFile(scratch.File("reference.dat")));
  EXPECT_EQ(testing::ReadFile(scratch.File("fast.png")), testing::ReadFile(scratch.File("reference.png")));
  // The start shows in the end: the same seed from the empty surface differs.
  ASSERT_EQ(RunCli(scratch, "run --seed 3 --ticks 40 --snapshot empty.dat").status, 0);
  EXPECT_NE(testing::ReadFile(scratch.File("empty.dat")), testing::ReadFile(scratch.File("fast.dat")));
}

TEST(StartingSurface, NoTicksWritesTheStartAsItIs) {
  ScratchDir scratch;
  testing::WriteFile(scratch.File("start.dat"), CraftedSurface());
  const CliOutcome outcome = RunCli(scratch, "run --ticks 0 --from start.dat --snapshot s.dat --png p.png");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Ring atoms are still there, all 40 of them: clearing the ring belongs to the tick and not to
  // loading the surface.
  EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")), CraftedSurface());
}

TEST(StartingSurface, ABadStartWritesNothing) {
  std::string badByte = CraftedSurface();
  // The length stays right and the other bytes stay valid, so a check of the size alone would let
  // this surface through.
  badByte[12345] = 2;
  // A case without contents means that start.dat is not created at all, which differs from an
  // empty file.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"missing", std::nullopt},
      {"short", std::string(SIDE * SIDE - 1, '\0')},
      {"long", std::string(SIDE * SIDE + 1, '\0')},
      {"bad byte", badByte},
      {"text", std::string("0 1 0 1\n")},
  };
  for (const auto& [name, bytes] : cases) {
    ScratchDir scratch;
    if (bytes) testing::WriteFile(scratch.File("start.dat"), *bytes);
    // Taken after start.dat is written, so the comparison below allows for the start itself and
    // for nothing that the run might add.
    const std::vector<std::string> before = scratch.Entries();
    const CliOutcome outcome =
        RunCli(scratch, "run --seed 1 --ticks 3 --from start.dat --snapshot s.dat --png p.png --stats st.csv");
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_EQ(CountLines(outcome.err), 1) << name << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind("dravik: cannot start from 'start.dat': ", 0), 0u) << outcome.err;
    EXPECT_EQ(scratch.Entries(), before) << name;
  }

  // The start may not be the run's own output.
  ScratchDir scratch;
  testing::WriteFile(scratch.File("s.dat"), CraftedSurface());
  // The two options spell the same file differently, `s.dat` and `./s.dat`, so comparing the texts
  // would not find the clash. It is a usage error, status 2, and the start must keep its contents.
  const CliOutcome same = RunCli(scratch, "run --seed 1 --ticks 3 --from s.dat --snapshot ./s.dat");
  EXPECT_EQ(same.status, 2) << same.err;
  EXPECT_EQ(CountLines(same.err), 1) << same.err;
  EXPECT_EQ(testing::ReadFile(scratch.File("s.dat")), CraftedSurface());
}

// Everything a run can record, so a resumed run must carry all of it on.
const std::string RECORDED =
    "--seed 31 --snapshot s.dat --png p.png --stats st.csv --stats-every 7 --stats-exact sx.csv "
    "--frames fr --frames-every 4 --checkpoint c.ckpt --checkpoint-every 1";
// Length of the uninterrupted run. A tick is 60 steps, so the summary of a whole run reads 2400
// steps. It is also a multiple of 4, so the last tick is a frame tick under RECORDED.
constexpr long long RUN_TICKS = 40;

// A run stopped at `stopTick` under `firstEngine` and taken to RUN_TICKS under `resumeEngine`.
// `options` goes to the uninterrupted run as well, so the two differ in the stop and the engines
// alone.
struct ResumeCase {
  const char* name;
  long long stopTick;
  const char* options;
  const char* firstEngine;
  const char* resumeEngine;
  friend std::ostream& operator<<(std::ostream& os, const ResumeCase& c) { return os << c.name; }
};

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, EndsByteForByteAsTheUninterruptedRun) {
  const ResumeCase& c = GetParam();
  // Shared by all three runs. The resumed one has to repeat the recording and model options, since
  // a value that disagrees with the checkpoint is refused, as the ResumeRefusal tests show.
  const std::string common = "run " + RECORDED + " " + c.options;
  ScratchDir whole;
  const CliOutcome uninterrupted = RunCli(whole, common + " --engine fast --ticks " + std::to_string(RUN_TICKS));
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;

  ScratchDir pieces;
  // The first piece simply ends at its own `--ticks`, so what is resumed here is a finished
  // shorter run; the signal tests cover runs that are cut off.
  const CliOutcome first =
      RunCli(pieces, common + " --engine " + c.firstEngine + " --ticks " + std::to_string(c.stopTick));
  ASSERT_EQ(first.status, 0) << first.err;
  // A finished run resumes to its own length when no --ticks is given.
  const std::string length = c.stopTick == RUN_TICKS ? "" : " --ticks " + std::to_string(RUN_TICKS);
  // c.ckpt is both read by `--resume` and written by `--checkpoint`, so the run goes on in the
  // file it started from.
  const CliOutcome resumed = RunCli(pieces, common + " --engine " + c.resumeEngine + " --resume c.ckpt" + length);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // The message must show the tick reached and the new length, for instance ", resuming at tick 13
  // of 40". This proves that the run went on from the checkpoint; starting again from tick 0 would
  // produce the same files.
  EXPECT_NE(resumed.err.find(", resuming at tick " + std::to_string(c.stopTick) + " of " +
                             std::to_string(RUN_TICKS) + "\n"),
            std::string::npos)
      << resumed.err;
  // The summary counts the whole run, not the resumed part: "40 ticks, 2400 steps, " even when 27
  // ticks were left. The 8 skips " steps, " itself, and the next 20 characters of the
  // uninterrupted summary must follow, so the totals printed there carry over the stop.
  EXPECT_EQ(resumed.out.rfind(std::to_string(RUN_TICKS) + " ticks, " + std::to_string(60 * RUN_TICKS) + " steps, " +
                                  uninterrupted.out.substr(uninterrupted.out.find(" steps, ") + 8, 20),
                              0),
            0u)
      << resumed.out << uninterrupted.out;
  // The checkpoint names its engine; everything else is the same whichever wrote it.
  ExpectSameFiles(FilesUnder(whole), FilesUnder(pieces),
                  std::string(c.resumeEngine) == "fast" ? "" : "c.ckpt");
}

// The stop ticks aim at the places where a resume could repeat or skip an output: 28 is a multiple
// of both 7 and 4, so a row and a frame fall on it; 10 comes right after a snapshot of every 5; 40
// is the end, with nothing left to do. The last two change engine on the way, once in each
// direction.
INSTANTIATE_TEST_SUITE_P(
    StopTicks, ResumeTest,
    ::testing::Values(ResumeCase{"FirstTick", 1, "", "fast", "fast"},
                      ResumeCase{"AfterDeposits", 13, "--deposit-chance 20000", "fast", "fast"},
                      ResumeCase{"RightAfterASnapshot", 10, "--snapshot-every 5", "fast", "fast"},
                      ResumeCase{"OnARowAndAFrame", 28, "", "fast", "fast"},
                      ResumeCase{"HotWithAFreeClass", 9, "--temperature 200 --hop-energy 0=0", "fast", "fast"},
                      ResumeCase{"LastTick", RUN_TICKS, "", "fast", "fast"},
                      ResumeCase{"FastThenReference", 17, "--temperature 90", "fast", "reference"},
                      ResumeCase{"ReferenceThenFast", 17, "--temperature 90", "reference", "fast"}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts `dravik ARGS` in `directory` without a shell, stderr to `errPath`.
pid_t StartRun(const ScratchDir& directory, const std::vector<std::string>& args, const std::string& errPath) {
  // Returns to the caller while the program is still running, so that a signal can be sent. The
  // caller owns the child and has to wait for it.
  const pid_t child = fork();
  if (child == 0) {
    // execv takes pointers to non-const char but does not write through them, hence the casts. The
    // pointers lead into the strings of `args`, which is why the loop goes by reference: a copy
    // made in the loop would be gone before execv reads it.
    std::vector<char*> argv{const_cast<char*>(DRAVIK_EXECUTABLE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // Both files are opened before chdir, so a relative `errPath` is taken from the test's
    // directory and not from the run's.
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit ends the forked copy of the test without running its exit handlers or flushing buffers
    // inherited from the parent, which would print test output twice. 127 is what a shell reports
    // for a command it cannot start.
    if (chdir(directory.path().c_str()) != 0 || null < 0 || err < 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(DRAVIK_EXECUTABLE, argv.data());
    // Reached only when execv fails, as it does not return otherwise. Without it the child would
    // carry on as a second copy of the test program.
    _exit(127);
  }
  return child;
}

// Waits until `path` exists; false when the child ended first.
bool AwaitFile(pid_t child, const std::string& path) {
  while (!testing::FileExists(path)) {
    int status = 0;
    // WNOHANG makes this a look and not a wait: 0 while the child runs, its pid once it has ended.
    // In that case the child has also been reaped, so after false the caller must neither signal
    // the pid nor wait for it again.
    if (waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Splits on white space and knows nothing of quotes, so a command passed through here cannot hold
// an argument with a space in it.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The reference engine's pace, not the disk's, keeps the run going for a good
// while after its first checkpoint, so a signal sent then finds it running;
// short enough to run twice more.
const std::string SIGNALLED =
    "run --seed 8 --ticks 300 --engine reference --snapshot s.dat --png p.png --stats st.csv --stats-every 7 "
    "--stats-exact sx.csv --checkpoint c.ckpt --checkpoint-every 20";

// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
// that gives one back.
std::map<std::string, std::string> UninterruptedFiles() {
  ScratchDir whole;
  const CliOutcome outcome = RunCli(whole, SIGNALLED);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return FilesUnder(whole);
}

// `name` is also expected text: the stop line must say "stopped by SIGINT" or "stopped by
// SIGTERM".
struct SignalCase {
  const char* name;
  int signal;
  friend std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }
};

class StopSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignalTest, StopsCleanlyAndThePrintedCommandFinishesTheRun) {
  // The error output goes to a directory of its own; inside `run` it would count as one of the
  // run's files and spoil the comparison at the end.
  ScratchDir run, logs;
  const std::string errPath = logs.File("err");
  const pid_t child = StartRun(run, std::vector<std::string>(Words(SIGNALLED)), errPath);
  ASSERT_GT(child, 0);
  // The first checkpoint is due at tick 20, so once the file is there the run is past its start
  // and has something to resume from.
  ASSERT_TRUE(AwaitFile(child, run.File("c.ckpt"))) << testing::ReadFile(errPath);
  ASSERT_EQ(kill(child, GetParam().signal), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The program must end by exiting after its own clean-up. A process that the signal itself had
  // killed would not count as exited.
  ASSERT_TRUE(WIFEXITED(status));
  // The shell's convention for an end by signal: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for
  // SIGTERM.
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam().signal);

  const std::string err = testing::ReadFile(errPath);
  EXPECT_EQ(CountLines(err), 2) << err;  // the seed line and the stop line
  const std::string stop = LineAfter(err, std::string("dravik: stopped by ") + GetParam().name + " after tick ");
  ASSERT_FALSE(stop.empty()) << err;
  // stoll stops at the first character that is not a digit, so "37 of 300; resume with: ..." gives
  // 37.
  const long long tick = std::stoll(stop);
  // At least 20, as the checkpoint of tick 20 existed before the signal, and below 300, as
  // otherwise nothing was interrupted.
  EXPECT_GE(tick, 20);
  EXPECT_LT(tick, 300);
  const std::string resume = "; resume with: ";
  // Starts at the space after the tick; the 7 is the length of " of 300". A different run length
  // in SIGNALLED changes both that number and the text.
  ASSERT_EQ(stop.substr(stop.find(' '), 7 + resume.size()), " of 300" + resume) << stop;
  const std::string command = stop.substr(stop.find(resume) + resume.size());
  // The command as it was typed, executable included, and where to go on from.
  EXPECT_EQ(command, std::string(DRAVIK_EXECUTABLE) + " " + SIGNALLED + " --resume c.ckpt");
  for (const std::string& name : run.Entries()) EXPECT_NE(name[0], '.') << name << " left behind";
  // What the stop left is already whole: the checkpoint is at the stop's tick.
  const CliOutcome inspect = RunCli(run, "inspect --json c.ckpt");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  // A stop at tick 37 lies between the checkpoints of 20 and 40, so the stop has to write one of
  // its own for these two to agree.
  EXPECT_EQ(nlohmann::json::parse(inspect.out)["tick"], tick);

  // The printed command uses relative paths, so it runs from the run's directory, and through a
  // shell, as a user would paste it. `&&` keeps it from running anywhere else should cd fail.
  const std::string shell = "cd '" + run.path() + "' && " + command + " >/dev/null 2>'" + errPath + "'";
  const int resumed = std::system(shell.c_str());
  ASSERT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0) << testing::ReadFile(errPath);
  // Includes c.ckpt: the stop and the resume must leave no trace even in the final checkpoint.
  ExpectSameFiles(UninterruptedFiles(), FilesUnder(run));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopSignal, WithoutACheckpointTheStopSaysItCannotBeResumed) {
  ScratchDir run, logs;
  // Far more ticks than the test could sit through, so the signal finds the run going. A snapshot
  // at every tick makes s.dat appear early, which is the sign to send it.
  const pid_t child = StartRun(run, {"run", "--seed", "8", "--ticks", "100000000", "--snapshot", "s.dat",
                                     "--snapshot-every", "1", "--stats", "st.csv"},
                               logs.File("err"));
  ASSERT_TRUE(AwaitFile(child, run.File("s.dat")));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  const std::string err = testing::ReadFile(logs.File("err"));
  EXPECT_NE(err.find(" of 100000000; without --checkpoint it cannot be resumed\n"), std::string::npos) << err;
  // The exact list rules out a checkpoint nobody asked for as well as temporaries left by the
  // stop.
  EXPECT_EQ(run.Entries(), (std::vector<std::string>{"s.dat", "st.csv"}));
}

// A new run on the paths of an earlier one replaces that run's series only
// once it stands behind its own: at its end, or a checkpoint it can go on
// from. Stopped without one, killed, cut short by a second signal or failed,
// it leaves them as they were; a clean stop says which it spared.
TEST(StopSignal, AnEarlierSeriesOutlivesANewRunThatDidNotEnd) {
  const std::map<std::string, std::string> earlier = {
      {"st.csv", "earlier series\n"}, {"sx.csv", "earlier exact\n"}, {"sz.csv", "earlier sizes\n"}};
  const std::vector<std::string> series = {"--stats", "st.csv", "--stats-exact", "sx.csv",
                                           "--sizes", "sz.csv", "--stats-every", "1"};
  const struct {
    const char* name;
    std::vector<int> signals;  // none: the snapshot cannot be written
    std::vector<std::string> args;
  } cases[] = {
      {"kill -9", {SIGKILL}, {"--snapshot", "s.dat", "--snapshot-every", "1"}},
      {"a second signal", {SIGINT, SIGTERM}, {"--snapshot", "s.dat", "--snapshot-every", "1"}},
      {"a clean stop without a checkpoint", {SIGINT}, {"--snapshot", "s.dat", "--snapshot-every", "1"}},
      {"failed snapshot", {}, {"--snapshot", "/dev/full"}},
  };
  for (const auto& c : cases) {
    ScratchDir run, logs;
    for (const auto& [name, text] : earlier) testing::WriteFile(run.File(name), text);
    std::vector<std::string> args = {"run", "--seed", "8", "--ticks", "100000000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), series.begin(), series.end());
    const pid_t child = StartRun(run, args, logs.File("err"));
    int status = 0;
    if (c.signals.empty()) {
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << " " << status;
    } else {
      ASSERT_TRUE(AwaitFile(child, run.File("s.dat")))
          << c.name << ": " << testing::ReadFile(logs.File("err"));
      for (const int signal : c.signals) kill(child, signal);
      waitpid(child, &status, 0);
    }
    for (const auto& [name, text] : earlier) EXPECT_EQ(testing::ReadFile(run.File(name)), text) << c.name;
    if (c.signals == std::vector<int>{SIGINT}) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
      const std::string err = testing::ReadFile(logs.File("err"));
      for (const auto& [name, text] : earlier) {
        EXPECT_NE(err.find("dravik: '" + name + "' is left as it was before this run, which did not end\n"),
                  std::string::npos)
            << err;
      }
    }
    // The next run on the same paths finishes, replaces them and clears what
    // the killed one left beside them.
    const CliOutcome next = RunCli(run,
                                   "run --seed 8 --ticks 2 --snapshot s.dat --stats st.csv --stats-exact "
                                   "sx.csv --sizes sz.csv --stats-every 1");
    ASSERT_EQ(next.status, 0) << c.name << ": " << next.err;
    EXPECT_EQ(CountLines(testing::ReadFile(run.File("st.csv"))), 3) << c.name;
    EXPECT_EQ(testing::ReadFile(run.File("sx.csv")).rfind("tick,", 0), 0u) << c.name;
    EXPECT_EQ(testing::ReadFile(run.File("sz.csv")).rfind("tick,coverage_mark,size,count\n", 0), 0u)
        << c.name;
    for (const std::string& name : run.Entries())
      EXPECT_NE(name[0], '.') << c.name << ": " << name << " left";
  }
}

// What a run killed mid-write left beside its checkpoint goes with the next
// run of that checkpoint; a live writer's temporary (locked) and other files stay.
TEST(StopSignal, TheNextRunRemovesAKilledRunsCheckpointTemporaries) {
  ScratchDir run;
  const std::vector<std::string> left = {".c.ckpt.AbCdEfGh_-12", ".c.ckpt.zzzzzzzzzzzz",
                                         ".d.ckpt.AbCdEfGh_-12", ".c.ckpt.notours"};
  for (const std::string& name : left) testing::WriteFile(run.File(name), "left over");
  const int live = open(run.File(".c.ckpt.zzzzzzzzzzzz").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  const CliOutcome next = RunCli(run, "run --seed 8 --ticks 2 --snapshot s.dat --checkpoint c.ckpt");
  close(live);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(run.Entries(), (std::vector<std::string>{".c.ckpt.notours", ".c.ckpt.zzzzzzzzzzzz",
                                                     ".d.ckpt.AbCdEfGh_-12", "c.ckpt", "s.dat"}));
}

// A script's background job starts with SIGINT ignored: Ctrl-C at the
// terminal is not meant for it, and it goes on; SIGTERM still stops it.
TEST(StopSignal, ASignalIgnoredAtTheStartStaysIgnored) {
  ScratchDir run, logs;
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_IGN);
    const int err = open(logs.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(run.path().c_str()) != 0 || err < 0) _exit(127);
    dup2(err, STDERR_FILENO);
    execl(DRAVIK_EXECUTABLE, DRAVIK_EXECUTABLE, "run", "--seed", "8", "--ticks", "100000000", "--snapshot",
          "s.dat", "--checkpoint", "c.ckpt", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(AwaitFile(child, run.File("c.ckpt"))) << testing::ReadFile(logs.File("err"));
  kill(child, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "stopped by an ignored SIGINT: " << status;
  kill(child, SIGTERM);
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  EXPECT_NE(testing::ReadFile(logs.File("err")).find("stopped by SIGTERM"), std::string::npos);
}

TEST(StopSignal, AKillAfterTheFirstCheckpointLosesNothing) {
  // Worked out once, as the run is the same for each attempt and takes a while.
  const std::map<std::string, std::string> expected = UninterruptedFiles();
  // A fixed seed gives the same delays on each execution, so a failing attempt can be tried again
  // with the same timing.
  std::mt19937 random(11);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ScratchDir run, logs;
    const pid_t child = StartRun(run, Words(SIGNALLED), logs.File("err"));
    ASSERT_TRUE(AwaitFile(child, run.File("c.ckpt"))) << testing::ReadFile(logs.File("err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random)));
    // SIGKILL cannot be caught, so the program gets no chance to write a last checkpoint or to
    // tidy up. What is on disk at that moment has to be enough.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Checks that the kill really hit a running process; had the run finished first, the resume
    // would have proved nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill; attempt " << attempt;
    // A kill during tick 47, say, goes on from the checkpoint of tick 40. The ticks after it are
    // done again, and the series must not hold their rows twice.
    const CliOutcome resumed = RunCli(run, SIGNALLED + " --resume c.ckpt");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ExpectSameFiles(expected, FilesUnder(run));
  }
}

TEST(StopSignal, ASecondSignalEndsAtOnceAndEveryFileIsWhole) {
  const std::map<std::string, std::string> expected = UninterruptedFiles();
  std::mt19937 random(5);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ScratchDir run, logs;
    const pid_t child = StartRun(run, Words(SIGNALLED), logs.File("err"));
    ASSERT_TRUE(AwaitFile(child, run.File("c.ckpt"))) << testing::ReadFile(logs.File("err"));
    kill(child, SIGINT);
    // The gap of 0 to 3 ms lets the second signal land at different stages of the stop that the
    // first one started. If the child has already ended, it has not been waited for yet, so its
    // pid still belongs to it and the second kill does no harm.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // Even the hurried end is an exit with 128 + 2, not a death by signal, which leaves the
    // program the chance to remove its temporaries.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    for (const std::string& name : run.Entries()) EXPECT_NE(name[0], '.') << name << " left behind";
    // Whichever writes the second signal cut short, the last checkpoint goes on.
    const CliOutcome resumed = RunCli(run, SIGNALLED + " --resume c.ckpt");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ExpectSameFiles(expected, FilesUnder(run));
  }
}

// A checkpoint of a short steered run, and the outputs a resume would write,
// with known contents.
void PrepareResume(const ScratchDir& scratch) {
  // The refusal tests depend on these values: seed 5, 80 K, class 3 at 0.15, 6 ticks and a series
  // in made.csv. The deposit chance and the other classes are left as they are by default.
  const CliOutcome made = RunCli(scratch,
                                 "run --seed 5 --temperature 80 --hop-energy 3=0.15 --ticks 6 --checkpoint made.ckpt "
                                 "--snapshot made.dat --stats made.csv");
  ASSERT_EQ(made.status, 0) << made.err;
  // Recognisable contents for files that already exist: a resume that truncated or replaced them
  // before it had checked its checkpoint would be found out.
  testing::WriteFile(scratch.File("out.dat"), "the previous snapshot");
  testing::WriteFile(scratch.File("out.csv"), "the previous series\n");
}

// Every tick rewrites the snapshot, the checkpoint and a frame, so a signal
// nearly always finds a write in progress somewhere.
const std::string BUSY =
    "run --seed 3 --ticks 100000 --snapshot s.dat --snapshot-every 1 --stats s.csv --checkpoint c.ckpt "
    "--checkpoint-every 1 --frames fr --png p.png";

TEST(StopSignal, NoTemporaryOutlivesTheProcessWhateverTheTiming) {
  struct Timing {
    int firstSignal;
    int secondSignal;  // 0: none, the run stops at its tick's end
    int gapMicroseconds;
  };
  // The gaps run from none to 5 ms and the pairs include both mixed orders, so the second signal
  // may come before, during or after the clean-up for the first.
  const Timing timings[] = {{SIGINT, 0, 0},         {SIGTERM, 0, 0},        {SIGINT, SIGINT, 0},
                            {SIGINT, SIGINT, 50},   {SIGINT, SIGTERM, 200}, {SIGTERM, SIGTERM, 1000},
                            {SIGINT, SIGINT, 2000}, {SIGTERM, SIGINT, 5000}};
  std::mt19937 random(17);
  for (const Timing& t : timings) {
    // Eight timings six times over make 48 runs, each with a new random delay before the first
    // signal.
    for (int repetition = 0; repetition < 6; ++repetition) {
      ScratchDir run, logs;
      const pid_t child = StartRun(run, Words(BUSY), logs.File("err"));
      ASSERT_TRUE(AwaitFile(child, run.File("c.ckpt"))) << testing::ReadFile(logs.File("err"));
      // Somewhere in the next few ticks' writes.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
      kill(child, t.firstSignal);
      // Skipped when there is no second signal; kill with signal 0 would merely test whether the
      // process exists.
      if (t.secondSignal != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(t.gapMicroseconds));
        kill(child, t.secondSignal);
      }
      int status = 0;
      waitpid(child, &status, 0);
      const std::string where = "signals " + std::to_string(t.firstSignal) + "," +
                                std::to_string(t.secondSignal) + " " + std::to_string(t.gapMicroseconds) +
                                " us, repetition " + std::to_string(repetition);
      // Both codes are accepted for each pair, because with SIGINT and SIGTERM close together
      // either may decide the status.
      EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 130 || WEXITSTATUS(status) == 143))
          << where << ": " << status << " " << testing::ReadFile(logs.File("err"));
      for (const std::string& name : run.Entries())
        EXPECT_NE(name[0], '.') << where << ": " << name << " left";
      // Frames are written in a directory of their own, so their temporaries are looked for there
      // as well.
      for (const auto& entry : std::filesystem::directory_iterator(run.File("fr"))) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << where << ": fr/" << entry.path().filename();
      }
    }
  }
}

TEST(ResumeRefusal, ADamagedCheckpointChangesNoFile) {
  ScratchDir origin;
  PrepareResume(origin);
  const std::string good = testing::ReadFile(origin.File("made.ckpt"));
  std::string flipped = good;
  // XOR with a non-zero mask is sure to change the byte and leaves the length as it was, so only a
  // check of the contents can notice.
  flipped[flipped.size() / 2] ^= 0x10;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut before its end", good.substr(0, good.size() - 1)},
      {"one byte flipped", flipped},
      {"a snapshot", testing::ReadFile(origin.File("made.dat"))},
      {"text", std::string("tick 6 of 6\n")},
      {"empty", std::string()},
      {"missing", std::nullopt},
  };
  for (const auto& [name, bytes] : cases) {
    ScratchDir scratch;
    PrepareResume(scratch);
    if (bytes) testing::WriteFile(scratch.File("bad.ckpt"), *bytes);
    // Covers bad.ckpt too. The command names it as the checkpoint to write as well, and a refused
    // resume must not replace the file the user may still want to look at.
    const std::map<std::string, std::string> before = FilesUnder(scratch);
    const CliOutcome outcome = RunCli(
        scratch, "run --resume bad.ckpt --checkpoint bad.ckpt --snapshot out.dat --stats out.csv --png out.png");
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_EQ(CountLines(outcome.err), 1) << name << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind("dravik: cannot resume from 'bad.ckpt': ", 0), 0u) << outcome.err;
    // out.dat and out.csv must keep their old text, and out.png, which did not exist, must not
    // have been created.
    ExpectSameFiles(before, FilesUnder(scratch));
  }
}

// `options` is added to a resume of the checkpoint from PrepareResume; `status` is 0 when they
// agree with it and 2 when they do not.
struct AgreementCase {
  const char* options;
  int status;
};

TEST(ResumeRefusal, OptionsMustAgreeWithTheCheckpoint) {
  // Values are compared as numbers, so 8e1 and 0.150 agree with 80 and 0.15. An option the first
  // run did not give is held against its default: 93 and 4=0.05 pass, 94 and 4=0 do not. The
  // length may grow, from 6 to 9, but 5 lies before the tick already reached.
  const AgreementCase cases[] = {
      {"--seed 5 --temperature 80 --hop-energy 3=0.15 --ticks 6", 0},
      {"--temperature 8e1 --hop-energy 3=0.150", 0},
      {"--deposit-chance 93 --hop-energy 4=0.05", 0},
      {"--ticks 9", 0},
      {"--seed 6", 2},
      {"--temperature 81", 2},
      {"--hop-energy 3=0.16", 2},
      {"--hop-energy 4=0", 2},
      {"--deposit-chance 94", 2},
      {"--temperature nan", 2},
      {"--ticks 5", 2},
  };
  for (const AgreementCase& c : cases) {
    ScratchDir scratch;
    PrepareResume(scratch);
    const std::map<std::string, std::string> before = FilesUnder(scratch);
    // The series has to go on in made.csv, which the checkpoint records, while the snapshot may go
    // to another file than before.
    const CliOutcome outcome =
        RunCli(scratch, std::string("run --resume made.ckpt --checkpoint made.ckpt --snapshot out.dat --stats "
                                    "made.csv ") +
                            c.options);
    EXPECT_EQ(outcome.status, c.status) << c.options << "\n" << outcome.err;
    if (c.status == 2) {
      EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
      ExpectSameFiles(before, FilesUnder(scratch));
    } else {
      // The resumed run prints the model from the checkpoint in full, even where the command gave
      // none of it, as with `--ticks 9`.
      EXPECT_NE(outcome.err.find("dravik: seed 5 --temperature 80 --hop-energy 3=0.15, resuming at tick 6"),
                std::string::npos)
          << outcome.err;
    }
  }
}

TEST(InspectCheckpoint, ShowsWhereTheRunIsAndWhatItRuns) {
  ScratchDir scratch;
  // 12 is no multiple of 5, so a checkpoint at tick 12 shows that the end of a run writes one
  // besides those of ticks 5 and 10.
  const CliOutcome run = RunCli(scratch,
                                "run --seed 77 --temperature 70 --hop-energy 2=0.3 --deposit-chance 500 --ticks 12 "
                                "--checkpoint c.ckpt --checkpoint-every 5 --snapshot s.dat --engine reference");
  ASSERT_EQ(run.status, 0) << run.err;

  const CliOutcome text = RunCli(scratch, "inspect c.ckpt");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("tick 12 of 12, seed 77, "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("temperature 70 K"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("deposit chance 500/32768"), std::string::npos) << text.out;

  const CliOutcome json = RunCli(scratch, "inspect --json c.ckpt s.dat");
  ASSERT_EQ(json.status, 0) << json.err;
  // One JSON object per line, in the order in which the files were named, so the first is the
  // checkpoint and the second the snapshot.
  std::istringstream lines(json.out);
  std::string checkpointLine, snapshotLine;
  std::getline(lines, checkpointLine);
  std::getline(lines, snapshotLine);
  const auto checkpoint = nlohmann::json::parse(checkpointLine);
  const auto snapshot = nlohmann::json::parse(snapshotLine);
  EXPECT_EQ(checkpoint["kind"], "checkpoint");
  EXPECT_EQ(checkpoint["tick"], 12);
  EXPECT_EQ(checkpoint["run_ticks"], 12);
  EXPECT_EQ(checkpoint["seed"], 77);
  // Its type is all that is checked here; the state's value shows its worth in the resume tests,
  // where a wrong one would change the files.
  EXPECT_TRUE(checkpoint["random_state"].is_number_unsigned());
  EXPECT_EQ(checkpoint["temperature"], 70.0);
  ASSERT_EQ(checkpoint["hop_energy"].size(), 9u);
  // Class 2 has the value given on the command line, while class 3, which was not given, shows its
  // default of 0.18.
  EXPECT_EQ(checkpoint["hop_energy"][2], 0.3);
  EXPECT_EQ(checkpoint["hop_energy"][3], 0.18);
  EXPECT_EQ(checkpoint["deposit_chance"], 500);
  // Twelve ticks of 60 steps.
  EXPECT_EQ(checkpoint["steps"], 720);
  EXPECT_GT(checkpoint["deposits"].get<long long>(), 0);
  EXPECT_EQ(checkpoint["engine"], "reference");
  EXPECT_FALSE(snapshot.contains("kind"));
  // The checkpoint holds the surface of tick 12, and s.dat is the snapshot of the same tick, so
  // everything measured from the surface must come out alike from both files.
  for (const char* key : {"atoms", "coverage", "monomers", "islands", "mean_island_size", "largest_island",
                          "mean_gyration_radius", "sizes"}) {
    EXPECT_EQ(checkpoint[key], snapshot[key]) << key;
  }
}

// A checkpoint of the first version, written by an older dravik, still resumes
// to the very files the uninterrupted run wrote.
TEST(ResumeOlderVersion, GoesOnToTheUninterruptedRunsFiles) {
  const std::string fixtures = DRAVIK_FIXTURES;
  ScratchDir scratch;
  // A copy, because the command writes its new checkpoints to the same name and would change the
  // fixture.
  testing::WriteFile(scratch.File("run.dck"), testing::ReadFile(fixtures + "/checkpoint-v1.dck"));
  std::filesystem::create_directories(scratch.File("frames"));
  const std::string command =
      "run --seed 7 --ticks 50 --temperature 70 --deposit-chance 3000 --snapshot snapshot.dat --snapshot-every 10 "
      "--stats stats.csv --stats-every 5 --stats-exact stats-exact.csv --frames frames --frames-every 10 "
      "--checkpoint run.dck --checkpoint-every 7 --resume run.dck";
  const CliOutcome resumed = RunCli(scratch, command);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // The scratch directory held no series files before the resume, yet whole series are expected,
  // so the rows from before the stop have to come out of run.dck.
  const std::pair<const char*, const char*> files[] = {{"snapshot.dat", "checkpoint-v1-whole-snapshot.dat"},
                                                       {"stats.csv", "checkpoint-v1-whole-stats.csv"},
                                                       {"stats-exact.csv", "checkpoint-v1-whole-stats-exact.csv"}};
  for (const auto& [written, expected] : files) {
    // EXPECT_TRUE of a comparison, where EXPECT_EQ would print the full contents of both files on
    // a failure.
    EXPECT_TRUE(testing::ReadFile(scratch.File(written)) == testing::ReadFile(fixtures + "/" + expected)) << written;
  }
  // Frames 1 and 2 were written before the stop; the resumed run writes 3 to 5.
  for (int frame = 3; frame <= 5; ++frame) {
    const std::string name = "frame_00000" + std::to_string(frame) + ".png";
    EXPECT_TRUE(testing::ReadFile(scratch.File("frames/" + name)) ==
                testing::ReadFile(fixtures + "/checkpoint-v1-whole-frames/" + name))
        << name;
  }
}

// A version-1 checkpoint kept no recording options: resumed without the
// frames its run wrote, it goes on to the same series and checkpoints again,
// recording no frames.
TEST(ResumeOlderVersion, GoesOnWithoutTheFramesItsRunWrote) {
  const std::string fixtures = DRAVIK_FIXTURES;
  ScratchDir scratch;
  testing::WriteFile(scratch.File("run.dck"), testing::ReadFile(fixtures + "/checkpoint-v1.dck"));
  const std::string command =
      "run --seed 7 --ticks 50 --temperature 70 --deposit-chance 3000 --snapshot snapshot.dat "
      "--stats stats.csv --stats-every 5 --checkpoint run.dck --checkpoint-every 7 --resume run.dck";
  const CliOutcome resumed = RunCli(scratch, command);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(testing::ReadFile(scratch.File("stats.csv")) ==
              testing::ReadFile(fixtures + "/checkpoint-v1-whole-stats.csv"));
  const CliOutcome text = RunCli(scratch, "inspect run.dck");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("checkpoint at tick 50 of 50"), std::string::npos) << text.out;
}

// The series files are written as the run goes and the checkpoint records how
// far; one changed between the stop and the resume is refused, naming the file
// and the reason, unless the user asks for it to be written again.
TEST(ResumeSeries, AFileChangedAfterTheCheckpointIsRefusedOrRewritten) {
  const std::string command =
      "run --seed 11 --ticks 40 --stats s.csv --stats-every 4 --stats-exact e.csv --checkpoint c.ckpt "
      "--checkpoint-every 20 --snapshot s.dat";
  ScratchDir whole;
  ASSERT_EQ(RunCli(whole, command).status, 0);
  const std::string wholeSeries = testing::ReadFile(whole.File("s.csv"));

  // `change` is applied to s.csv after the stop, and `reason` is the part of the refusal that
  // tells this kind of change from the others.
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* reason;
  } cases[] = {
      {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, "it is missing"},
      {"shortened", [](const std::string& path) { std::filesystem::resize_file(path, 30); }, "30 bytes long"},
      {"edited",
       [](const std::string& path) {
         std::string text = testing::ReadFile(path);
         // Puts a digit in place of one byte and makes sure it is another one: 7 becomes 8,
         // anything else becomes 7. The length stays the same, so only the contents give the edit
         // away.
         text[text.size() / 3] = text[text.size() / 3] == '7' ? '8' : '7';
         testing::WriteFile(path, text);
       },
       "are not those the checkpoint recorded"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    // Stopped after tick 20, with rows up to tick 40 written past the checkpoint's.
    ASSERT_EQ(RunCli(scratch, command).status, 0);
    // Runs the shorter length in the same directory, which leaves c.ckpt at tick 20 in place of
    // 40.
    ASSERT_EQ(RunCli(scratch, "run --seed 11 --ticks 20 --stats s.csv --stats-every 4 --stats-exact e.csv "
                              "--checkpoint c.ckpt --checkpoint-every 20 --snapshot s.dat")
                  .status,
              0);
    c.change(scratch.File("s.csv"));
    // Taken after the change, so the refusal has to leave even the changed series exactly as it
    // found it.
    const std::map<std::string, std::string> before = FilesUnder(scratch);
    const CliOutcome refused = RunCli(scratch, command + " --resume c.ckpt");
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_NE(refused.err.find("dravik: the statistics file 's.csv' does not match the checkpoint: "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--rewrite-series"), std::string::npos) << refused.err;
    ExpectSameFiles(before, FilesUnder(scratch));

    const CliOutcome rewritten = RunCli(scratch, command + " --resume c.ckpt --rewrite-series");
    ASSERT_EQ(rewritten.status, 0) << rewritten.err;
    // The series begins again at the checkpoint's tick; the exact twin, untouched, goes on whole.
    const std::string series = testing::ReadFile(scratch.File("s.csv"));
    // The first line, the column names, is written again although the rows before the checkpoint
    // are not.
    EXPECT_EQ(series.substr(0, series.find('\n')), wholeSeries.substr(0, wholeSeries.find('\n')));
    // Rows come every 4 ticks, so the first after tick 20 is that of 24. The newline in the search
    // ties "24," to the start of a row, where it is the tick and not another column; the + 1 then
    // drops that newline.
    EXPECT_EQ(series.substr(series.find('\n') + 1),
              wholeSeries.substr(wholeSeries.find("\n24,") + 1)) << c.name;
    EXPECT_TRUE(testing::ReadFile(scratch.File("e.csv")) == testing::ReadFile(whole.File("e.csv"))) << c.name;
  }
}

// Recording options travel in the checkpoint: a resume that would record
// differently is a usage error naming the option and both values.
TEST(ResumeRefusal, RecordingOptionsMustAgreeWithTheCheckpoint) {
  // Tried against a checkpoint that records a row every 5 ticks and neither exact values nor
  // frames: a changed interval, an option left out, and two options added. Leaving one out is
  // refused as well, so the series does not simply stop growing.
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"--stats s.csv --stats-every 3", "--stats-every 3 disagrees with the checkpoint 'c.ckpt', which records a row "
                                        "every 5 ticks"},
      {"", "--stats is missing but the checkpoint 'c.ckpt' was written with it"},
      {"--stats s.csv --stats-every 5 --stats-exact e.csv",
       "--stats-exact is given but the checkpoint 'c.ckpt' was written without it"},
      {"--stats s.csv --stats-every 5 --frames f", "--frames is given but the checkpoint 'c.ckpt' was written without it"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    ASSERT_EQ(RunCli(scratch, "run --seed 3 --ticks 10 --stats s.csv --stats-every 5 --checkpoint c.ckpt "
                              "--checkpoint-every 10 --snapshot s.dat")
                  .status,
              0);
    const std::map<std::string, std::string> before = FilesUnder(scratch);
    // Asks for 30 ticks, beyond the 10 already done, which is allowed in itself, so the recording
    // options are the one reason left to refuse.
    const CliOutcome refused =
        RunCli(scratch, "run --ticks 30 --checkpoint c.ckpt --snapshot s.dat --resume c.ckpt " + std::string(c.options));
    EXPECT_EQ(refused.status, 2) << c.options;
    EXPECT_EQ(CountLines(refused.err), 1) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    ExpectSameFiles(before, FilesUnder(scratch));
  }
}

}  // namespace
}  // namespace dravik
