// `dravik run` and `dravik inspect` as a user runs them, against what can go
// wrong around them: numbers written the way people write them, outputs that
// collide or cannot be written, devices, links, pipes and a full stdout.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli/cli_runner.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::CountLines;
using testing::RunCli;

// Runs a shell command line in `directory` (with $D the executable) and
// returns its exit status and standard error; stdout is the command's business.
CliOutcome RunShell(const testing::ScratchDir& directory, const std::string& line) {
  const std::string err = directory.File(".stderr");
  const std::string command =
      "cd '" + directory.path() + "' && D='" DRAVIK_EXECUTABLE "' && { " + line + " ; } 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  CliOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", testing::ReadFile(err)};
  unlink(err.c_str());
  return outcome;
}

struct NumberCase {
  const char* args;
  const char* says;  // in the summary on stdout or in stderr
};

TEST(CommandLineNumbers, AreDecimalWhateverTheLeadingZeros) {
  const NumberCase cases[] = {
      {"run --ticks 010", "10 ticks, 600 steps"},
      {"run --ticks 09", "9 ticks, 540 steps"},
      {"run --ticks 0012 --snapshot-every 010", "12 ticks, 720 steps"},
      {"run --ticks 1 --seed 010", "dravik: seed 10\n"},
      {"run --ticks 1 --seed 4294967295", "dravik: seed 4294967295\n"},
  };
  for (const NumberCase& c : cases) {
    testing::ScratchDir scratch;
    const CliOutcome outcome = RunCli(scratch, c.args);
    ASSERT_EQ(outcome.status, 0) << c.args << "\n" << outcome.err;
    EXPECT_NE((outcome.out + outcome.err).find(c.says), std::string::npos) << c.args << "\n" << outcome.out;
  }
}

struct UsageCase {
  const char* args;
  const char* option;
  const char* value;
};

// Every usage error: one line, the program's name, the option, the value and
// a pointer to the help; exit 2 and nothing written.
TEST(CommandLineUsage, EveryMistakeIsOneLineNamingTheOptionAndValue) {
  const UsageCase cases[] = {
      {"run --ticks 9223372036854775808", "--ticks", "9223372036854775808"},
      {"run --ticks -1", "--ticks", "-1"},
      {"run --ticks +5", "--ticks", "+5"},
      {"run --ticks 0x10", "--ticks", "0x10"},
      {"run --ticks 1e3", "--ticks", "1e3"},
      {"run --seed 4294967296", "--seed", "4294967296"},
      {"run --seed -1", "--seed", "-1"},
      {"run --snapshot-every 0", "--snapshot-every", "'0'"},
      {"run --stats s.csv --stats-every 00", "--stats-every", "'00'"},
      {"run --frames f --frames-every 99999999999999999999", "--frames-every", "99999999999999999999"},
      {"inspect --png p.png --scale 017 x.dat", "--scale", "017"},
      {"run --png ''", "--png", "''"},
      {"run --stats ''", "--stats", "''"},
      {"run --frames ''", "--frames", "''"},
      {"run --snapshot ''", "--snapshot", "''"},
      {"inspect --png '' x.dat", "--png", "''"},
      {"run --bogus", "--bogus", "--bogus"},
      {"run --ticks", "--ticks", "--ticks"},
      {"run stray", "stray", "stray"},
      {"inspect", "FILE", "FILE"},
  };
  for (const UsageCase& c : cases) {
    testing::ScratchDir scratch;
    const CliOutcome outcome = RunCli(scratch, c.args);
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_EQ(CountLines(outcome.err), 1) << c.args << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind("dravik: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.option), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.value), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("dravik --help"), std::string::npos) << outcome.err;
    EXPECT_LT(outcome.err.size(), 200u) << outcome.err;
    EXPECT_TRUE(scratch.Entries().empty()) << c.args;
  }
}

// Two outputs, or an output and an input, that are one file: refused before
// anything is written, however the two are spelt.
TEST(CommandLineOutputs, CollidingOutputsAreAUsageError) {
  const char* const cases[] = {
      "run --snapshot y --stats y",
      "run --snapshot y --png ./y",
      "run --png p --stats sub/../p",
      "run --stats s --frames s",
      "run --snapshot y --png link-to-y",
      "run --snapshot existing --stats link-to-existing",
      "inspect --png existing existing",
      "inspect --png link-to-existing existing",
  };
  for (const char* args : cases) {
    testing::ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.File("sub").c_str(), 0755), 0);
    testing::WriteFile(scratch.File("existing"), std::string(22500, '\0'));
    ASSERT_EQ(symlink("y", scratch.File("link-to-y").c_str()), 0);
    ASSERT_EQ(symlink("existing", scratch.File("link-to-existing").c_str()), 0);
    const CliOutcome outcome = RunCli(scratch, args);
    EXPECT_EQ(outcome.status, 2) << args << "\n" << outcome.err;
    const bool named = outcome.err.find("are the same file") != std::string::npos ||
                       outcome.err.find("would overwrite the input") != std::string::npos;
    EXPECT_TRUE(named) << args << "\n" << outcome.err;
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"existing", "link-to-existing", "link-to-y", "sub"}))
        << args;
    EXPECT_EQ(testing::ReadFile(scratch.File("existing")), std::string(22500, '\0'));
  }
}

// An output that cannot be written stops the run before its first step: the
// snapshot, written after every first tick, is never there.
TEST(CommandLineOutputs, UnwritableOutputsAreReportedBeforeTheFirstStep) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"--stats adir", "cannot write statistics 'adir': Is a directory"},
      {"--png missing/p.png", "cannot write picture 'missing/p.png': No such file or directory"},
      {"--stats afile/s.csv", "cannot write statistics 'afile/s.csv': Not a directory"},
      {"--frames afile", "cannot write frames to 'afile': Not a directory"},
      {"--frames afile/f", "cannot write frames to 'afile/f': Not a directory"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.File("adir").c_str(), 0755), 0);
    testing::WriteFile(scratch.File("afile"), "a file");
    const CliOutcome outcome = RunCli(scratch, std::string("run --ticks 100000000 ") + c.args);
    EXPECT_EQ(outcome.status, 1) << c.args;
    EXPECT_NE(outcome.err.find(std::string("dravik: ") + c.message + "\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"adir", "afile"})) << c.args;
  }
  testing::ScratchDir scratch;
  const CliOutcome made = RunCli(scratch, "run --ticks 0 --frames new/movie");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(testing::FileExists(scratch.File("new/movie/frame_000001.png")));
}

// Whatever standard output is, a write that failed is a failed command.
TEST(CommandLineOutputs, FailedWritesToStandardOutputFailTheCommand) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("s.dat"), std::string(22500, '\0'));
  const char* const cases[] = {
      "$D inspect s.dat >/dev/full",
      "$D inspect --json s.dat s.dat s.dat >/dev/full",
      "$D run --ticks 2 --snapshot r.dat >/dev/full",
      "$D --help >/dev/full",
      "$D --version >/dev/full",
      "$D --version >&-",
      "$D inspect s.dat >&-",
  };
  for (const char* line : cases) {
    const CliOutcome outcome = RunShell(scratch, line);
    EXPECT_EQ(outcome.status, 1) << line;
    const std::size_t at = outcome.err.find("dravik: cannot write to standard output: ");
    ASSERT_NE(at, std::string::npos) << line << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.find('\n', at), outcome.err.size() - 1) << outcome.err;
  }
  EXPECT_EQ(RunShell(scratch, "$D inspect s.dat >/dev/full").err,
            "dravik: cannot write to standard output: No space left on device\n");
}

TEST(CommandLineInputs, InspectRefusesAPipeWithoutWaitingForIt) {
  testing::ScratchDir scratch;
  ASSERT_EQ(mkfifo(scratch.File("pipe").c_str(), 0600), 0);
  // Nobody ever writes to the pipe: a reader that opened it would wait for good.
  const CliOutcome outcome = RunShell(scratch, "timeout 20 $D inspect pipe /dev/zero >/dev/null");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "dravik: cannot inspect 'pipe': it is not a regular file (a pipe, socket or device)\n"
            "dravik: cannot inspect '/dev/zero': it is not a regular file (a pipe, socket or device)\n");
}

TEST(CommandLineOutputs, LinkedAndPrivateOutputsStayWhatTheyWere) {
  testing::ScratchDir scratch;
  ASSERT_EQ(mkdir(scratch.File("store").c_str(), 0755), 0);
  testing::WriteFile(scratch.File("store/series.csv"), "old\n");
  ASSERT_EQ(chmod(scratch.File("store/series.csv").c_str(), 0600), 0);
  ASSERT_EQ(symlink("store/series.csv", scratch.File("s.csv").c_str()), 0);
  const CliOutcome outcome = RunCli(scratch, "run --seed 1 --ticks 3 --stats s.csv --snapshot store/snap.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  struct stat info {};
  ASSERT_EQ(lstat(scratch.File("s.csv").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(scratch.File("store/series.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadFile(scratch.File("store/series.csv")).rfind("tick,steps,", 0), 0u);
  std::vector<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.File("store")))
    stored.push_back(entry.path().filename().string());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"series.csv", "snap.dat"})) << "no temporary left";
}

// As root a replaced device node would become a plain file; it must stay the
// device and a full one must fail the run.
TEST(CommandLineOutputs, DeviceNodesAreWrittenIntoNotReplaced) {
  testing::ScratchDir scratch;
  if (mknod(scratch.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(scratch.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here (needs root)";
  }
  const CliOutcome quiet = RunCli(scratch, "run --ticks 2 --snapshot null --png /dev/null");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  const CliOutcome full = RunCli(scratch, "run --ticks 2 --snapshot full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write snapshot 'full': No space left on device"), std::string::npos)
      << full.err;
  for (const char* node : {"null", "full"}) {
    struct stat info {};
    ASSERT_EQ(lstat(scratch.File(node).c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << node;
  }
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"full", "null"}));
}

// A run of no ticks shows the starting surface everywhere alike: an empty
// snapshot, a row for tick 0, and the picture as the window shows it, with the
// red border ring every later picture has.
TEST(CommandLineRun, NoTicksWritesTheStartingSurfaceConsistently) {
  testing::ScratchDir scratch;
  const CliOutcome outcome = RunCli(scratch, "run --ticks 0 --snapshot z.dat --png z.png --stats z.csv");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(testing::ReadFile(scratch.File("z.dat")), std::string(22500, '\0'));
  const std::string csv = testing::ReadFile(scratch.File("z.csv"));
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 4), "0,0,");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, scratch.File("z.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 150u);
  const auto pixel = [&pixels](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 150 + x) * 3;
    return std::vector<int>{pixels[at], pixels[at + 1], pixels[at + 2]};
  };
  for (const auto& [x, y] : {std::pair{0, 0}, {149, 0}, {0, 77}, {149, 149}, {60, 149}})
    EXPECT_EQ(pixel(x, y), (std::vector<int>{255, 0, 0})) << x << "," << y;
  EXPECT_EQ(pixel(75, 75), (std::vector<int>{0, 0, 0}));
}

TEST(CommandLineRun, SeedsDifferWithinOneSecond) {
  testing::ScratchDir scratch;
  std::vector<std::string> seeds;
  for (int run = 0; run < 4; ++run) {
    const CliOutcome outcome = RunCli(scratch, "run --ticks 0");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    seeds.push_back(outcome.err);
  }
  std::sort(seeds.begin(), seeds.end());
  EXPECT_EQ(std::unique(seeds.begin(), seeds.end()), seeds.end()) << seeds[0];
}

}  // namespace
}  // namespace dravik
