// The dravik executable as a user runs it: exit codes, messages and files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::CountLines;

// Arguments that must be refused, with a piece of text the message has to contain. A failure
// prints the arguments, which say more than the name.
struct UsageCase {
  const char* name;
  const char* args;
  const char* mentions;
  friend std::ostream& operator<<(std::ostream& os, const UsageCase& c) { return os << c.args; }
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithAMessageAndWritesNothing) {
  testing::ScratchDir scratch;
  const CliOutcome outcome = testing::RunCli(scratch, GetParam().args);
  // Exit code 2 stands for a command line that cannot be used, while the tests further down expect
  // 1 when the arguments are fine but the work fails.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find(GetParam().mentions), std::string::npos) << outcome.err;
  EXPECT_TRUE(scratch.Entries().empty());
}

// The seed 4294967296 is 2^32, one more than 32 bits can hold. The two cases ending in Alone give
// an interval without the output it belongs to, which is refused instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageErrorTest,
    ::testing::Values(UsageCase{"NegativeTicks", "run --ticks -1", "--ticks"},
                      UsageCase{"TextTicks", "run --ticks many", "--ticks"},
                      UsageCase{"SeedTooLarge", "run --seed 4294967296", "--seed"},
                      UsageCase{"NegativeSeed", "run --seed -1", "--seed"},
                      UsageCase{"ZeroSnapshotEvery", "run --snapshot-every 0", "--snapshot-every"},
                      UsageCase{"UnknownOption", "run --bogus", "--bogus"},
                      UsageCase{"UnknownEngine", "run --engine quick", "--engine"},
                      UsageCase{"UnknownCommand", "fly", "fly"},
                      UsageCase{"ZeroStatsEvery", "run --stats s.csv --stats-every 0", "--stats-every"},
                      UsageCase{"StatsEveryAlone", "run --stats-every 5", "--stats"},
                      UsageCase{"ZeroFramesEvery", "run --frames f --frames-every 0", "--frames-every"},
                      UsageCase{"FramesEveryAlone", "run --frames-every 5", "--frames"}),
    [](const auto& info) { return info.param.name; });

TEST(DravikCli, HelpAndVersion) {
  testing::ScratchDir scratch;
  CliOutcome help = testing::RunCli(scratch, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("run"), std::string::npos);
  CliOutcome runHelp = testing::RunCli(scratch, "run --help");
  EXPECT_EQ(runHelp.status, 0);
  // This checks that the options are listed, not how they are described, so the help can be
  // reworded freely.
  for (const char* option : {"--ticks", "--seed", "--snapshot", "--snapshot-every", "--png"})
    EXPECT_NE(runHelp.out.find(option), std::string::npos) << option;
  CliOutcome version = testing::RunCli(scratch, "--version");
  EXPECT_EQ(version.status, 0);
  // The version is pinned, so raising it in the program means changing this line too.
  EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos) << version.out;
}

TEST(DravikCli, SeededRunWritesARepeatableSnapshotAndPicture) {
  testing::ScratchDir scratch;
  const CliOutcome first =
      testing::RunCli(scratch, "run --seed 12345 --ticks 600 --snapshot out.dat --png out.png");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("seed 12345"), std::string::npos);
  EXPECT_EQ(CountLines(first.out), 1);
  // The line must start with these figures: 600 ticks of 60 steps are 36000. The seed goes to
  // standard error, which leaves standard output with this one line.
  EXPECT_EQ(first.out.rfind("600 ticks, 36000 steps, ", 0), 0u) << first.out;

  const std::string lattice = testing::ReadFile(scratch.File("out.dat"));
  ASSERT_EQ(lattice.size(), 22500u);
  int atoms = 0;
  for (int i = 0; i < 22500; ++i) {
    // Sites are stored row by row, so byte 152 is x 2, y 1. The outermost rows and columns must
    // stay empty.
    const int x = i % 150, y = i / 150;
    ASSERT_TRUE(lattice[i] == 0 || lattice[i] == 1) << i;
    if (x == 0 || y == 0 || x == 149 || y == 149) {
      ASSERT_EQ(lattice[i], 0) << i;
    }
    // The check above limits a site to 0 or 1, so the sum counts atoms.
    atoms += lattice[i];
  }
  EXPECT_GT(atoms, 0);
  const std::string picture = testing::ReadFile(scratch.File("out.png"));
  // The signature's first byte is not a letter, so the comparison starts at the second.
  EXPECT_EQ(picture.substr(1, 3), "PNG");

  // New names keep the second run from passing on files left by the first.
  const CliOutcome again =
      testing::RunCli(scratch, "run --seed 12345 --ticks 600 --snapshot again.dat --png again.png");
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("again.dat")), lattice);
  EXPECT_EQ(testing::ReadFile(scratch.File("again.png")), picture);

  // A neighbouring seed has to give another surface, or the equality above would also hold for a
  // program that ignores its seed.
  ASSERT_EQ(testing::RunCli(scratch, "run --seed 12346 --ticks 600 --snapshot other.dat").status, 0);
  EXPECT_NE(testing::ReadFile(scratch.File("other.dat")), lattice);
}

TEST(DravikCli, BothEnginesWriteTheSameSnapshotAndPicture) {
  testing::ScratchDir scratch;
  for (const char* engine : {"fast", "reference"}) {
    // The engine's name is also the file name, so both results stay side by side in one directory.
    const CliOutcome outcome =
        testing::RunCli(scratch, std::string("run --seed 4242 --ticks 300 --engine ") + engine +
                                     " --snapshot " + engine + ".dat --png " + engine + ".png");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  EXPECT_EQ(testing::ReadFile(scratch.File("fast.dat")), testing::ReadFile(scratch.File("reference.dat")));
  EXPECT_EQ(testing::ReadFile(scratch.File("fast.png")), testing::ReadFile(scratch.File("reference.png")));
}

TEST(DravikCli, DefaultSnapshotGoesToTheCurrentDirectory) {
  testing::ScratchDir scratch;
  // With no snapshot option the file gets a default name in the directory the run starts in. No
  // seed is given either, so the program has to report the one it used.
  const CliOutcome outcome = testing::RunCli(scratch, "run --ticks 3");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("seed "), std::string::npos);
  EXPECT_EQ(testing::ReadFile(scratch.File("Dravik_60_150x150.dat")).size(), 22500u);
}

TEST(DravikCli, SnapshotEveryKStillWritesTheLastTick) {
  testing::ScratchDir scratch;
  // 25 is not a multiple of 10. If snapshots were written at ticks 10 and 20 alone, a.dat would
  // hold tick 20 and differ from b.dat.
  ASSERT_EQ(testing::RunCli(scratch, "run --seed 9 --ticks 25 --snapshot-every 10 --snapshot a.dat").status,
            0);
  ASSERT_EQ(testing::RunCli(scratch, "run --seed 9 --ticks 25 --snapshot b.dat").status, 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("a.dat")), testing::ReadFile(scratch.File("b.dat")));
}

TEST(DravikCli, UnwritableSnapshotIsNamedOnceWithTheReason) {
  testing::ScratchDir scratch;
  const CliOutcome outcome = testing::RunCli(scratch, "run --seed 1 --ticks 5 --snapshot no/such/dir/s.dat");
  EXPECT_EQ(outcome.status, 1);
  // Refused before the run starts, so there is no seed to repeat: one line.
  EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
  EXPECT_NE(outcome.err.find("'no/such/dir/s.dat': No such file or directory"), std::string::npos)
      << outcome.err;
  // The snapshot can be written here and the picture cannot, so the second path needs its own
  // check and its own name in the message.
  const CliOutcome picture =
      testing::RunCli(scratch, "run --seed 1 --ticks 1 --snapshot s.dat --png no/dir/p.png");
  EXPECT_EQ(picture.status, 1);
  EXPECT_NE(picture.err.find("no/dir/p.png"), std::string::npos);
}

// Full and read-only disks need a small file system of their own; the test
// mounts one in a private namespace and is skipped where that is not allowed.
bool CanMountScratchFileSystems() {
  // The surest test is to try it. The mount lives in a namespace of its own and goes away with the
  // shell, and the output is dropped because failing is a normal answer.
  return std::system("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1") == 0;
}

// The commands run inside the mounted file system after a good snapshot was written there. The
// reason is the system's own error text, expected right after the file name.
struct DiskCase {
  const char* name;
  const char* spoil;  // shell commands that make the file system refuse writes
  const char* reason;
  friend std::ostream& operator<<(std::ostream& os, const DiskCase& c) { return os << c.name; }
};

class BrokenDiskTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(BrokenDiskTest, KeepsThePreviousSnapshotAndSaysWhy) {
  if (!CanMountScratchFileSystems()) GTEST_SKIP() << "cannot mount a scratch file system here";
  testing::ScratchDir scratch;
  const std::string mountPoint = scratch.File("disk");
  const std::string exe = DRAVIK_EXECUTABLE;
  // Until the second run, any failing command ends the script and fails the test as a broken
  // setup. That run is meant to fail, so the setting is lifted to let its exit code be recorded.
  // Results are copied to the scratch directory because it stays writable and outlives the mount.
  // The second run has another seed and length, so a replaced snapshot would show.
  const std::string script =
      "set -e\n"
      "mkdir '" +
      mountPoint +
      "'\n"
      "mount -t tmpfs -o size=64k tmpfs '" +
      mountPoint +
      "'\n"
      "cd '" +
      mountPoint +
      "'\n"
      "'" +
      exe +
      "' run --seed 3 --ticks 2 --snapshot snap.dat >/dev/null 2>&1\n"
      "cp snap.dat '" +
      scratch.File("before.dat") + "'\n" + GetParam().spoil +
      "\n"
      "set +e\n"
      "'" +
      exe + "' run --seed 4 --ticks 20 --snapshot snap.dat >/dev/null 2>'" + scratch.File("err") +
      "'\n"
      "echo $? >'" +
      scratch.File("status") +
      "'\n"
      "cp snap.dat '" +
      scratch.File("after.dat") + "'\n";
  testing::WriteFile(scratch.File("disk.sh"), script);
  ASSERT_EQ(std::system(("unshare -m sh '" + scratch.File("disk.sh") + "'").c_str()), 0);
  // The recorded code includes the newline that echo adds.
  EXPECT_EQ(testing::ReadFile(scratch.File("status")), "1\n");
  const std::string err = testing::ReadFile(scratch.File("err"));
  EXPECT_NE(err.find(std::string("'snap.dat': ") + GetParam().reason), std::string::npos) << err;
  EXPECT_EQ(testing::ReadFile(scratch.File("after.dat")), testing::ReadFile(scratch.File("before.dat")));
  // The size is checked too, since two empty files would also be equal.
  EXPECT_EQ(testing::ReadFile(scratch.File("before.dat")).size(), 22500u);
}

// Filling the disk ends with an error by design, and the "|| true" keeps that from stopping the
// script.
INSTANTIATE_TEST_SUITE_P(
    Disks, BrokenDiskTest,
    ::testing::Values(DiskCase{"Full", "dd if=/dev/zero of=filler bs=4k 2>/dev/null || true",
                               "No space left on device"},
                      DiskCase{"ReadOnly", "mount -o remount,ro .", "Read-only file system"}),
    [](const auto& info) { return info.param.name; });

TEST(DravikCli, KilledAtAnyMomentLeavesTheSnapshotAbsentOrWhole) {
  testing::ScratchDir scratch;
  const std::string snapshot = scratch.File("snap.dat");
  // A fixed seed repeats the same delays in each test run.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delayMs(0, 250);
  // The file stays between attempts, so later ones interrupt the replacing of a complete snapshot
  // and not just the writing of a first one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The program replaces the child directly, with no shell between, so the signal sent below
      // reaches it. A million ticks with a snapshot each keep it writing.
      execl(DRAVIK_EXECUTABLE, DRAVIK_EXECUTABLE, "run", "--ticks", "1000000", "--snapshot-every", "1",
            "--snapshot", snapshot.c_str(), static_cast<char*>(nullptr));
      // Reached if the program could not be started. It leaves at once, so the child does not run
      // the test program's exit handlers.
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting ensures that the process is gone before its file is read and before the next one
    // starts.
    waitpid(child, &status, 0);
    if (testing::FileExists(snapshot)) {
      ASSERT_EQ(testing::ReadFile(snapshot).size(), 22500u) << "attempt " << attempt;
    }
  }
}

// Sets an environment variable (or unsets it, for null) until the scope ends.
class ScopedEnv {
 public:
  // The old value is copied because the pointer from getenv may not survive the change. The name
  // is kept as a pointer and has to outlive the object, as a literal does.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  // An empty optional means the variable was not set, so it is removed again, while one that was
  // set to nothing gets its empty value back.
  ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

struct NoDisplayCase {
  const char* name;
  const char* display;  // null: unset
  const char* videoDriver;
  friend std::ostream& operator<<(std::ostream& os, const NoDisplayCase& c) { return os << c.name; }
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, TheWindowSaysSoInOneLineAndExitsOne) {
  ScopedEnv display("DISPLAY", GetParam().display);
  // Wayland is unset in each case, or a desktop running it could open the window whatever DISPLAY
  // says.
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv driver("SDL_VIDEODRIVER", GetParam().videoDriver);
  // In sanitizer builds: SDL's D-Bus client leaks when the display fails it,
  // which would add its report to the one line.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The setting is appended so that options already there keep working. setenv copies the text, so
  // the temporary string may end with this statement.
  ScopedEnv noLeakCheck("ASAN_OPTIONS",
                        (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str());
  testing::ScratchDir scratch;
  // With no arguments the program opens its window, so the message has to point to the command
  // that works without one.
  const CliOutcome outcome = testing::RunCli(scratch, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
  EXPECT_NE(outcome.err.find("no window can be opened"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("dravik run"), std::string::npos) << outcome.err;
  EXPECT_TRUE(scratch.Entries().empty());
}

// Without a chosen driver SDL would fall back to drawing into memory, a window
// nobody sees that would never end.
INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"UnsetWithX11Forced", nullptr, "x11"},
                                           NoDisplayCase{"Unset", nullptr, nullptr},
                                           NoDisplayCase{"Unreachable", ":4242", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
