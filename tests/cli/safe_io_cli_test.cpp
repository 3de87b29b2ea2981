// `dravik run` and `dravik inspect` as a user runs them, against what can go
// wrong around them: numbers written the way people write them, outputs that
// collide or cannot be written, devices, links, pipes and a full stdout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"
#include "run/outputs/output.h"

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
      {"run --ticks 1 --seed 1 --deposit-chance 0000000000000000000200",
       "dravik: seed 1 --deposit-chance 200\n"},
      {"run --ticks 1 --seed 1 --hop-energy 0000000000000000000003=0.25",
       "dravik: seed 1 --hop-energy 3=0.25\n"},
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

// Every path a run can write, as the output registry's rows list them (each
// output's series and folders, the surface outputs and the checkpoint), given
// the same file as --stats: refused before anything is written, the earlier
// of the two in the checks' order named first. A row added to the registry is
// checked by this without a word here.
TEST(CommandLineOutputs, EveryRegisteredOutputOnTheStatisticsPathIsRefused) {
  const std::vector<WrittenPath> checked = RegisteredWrittenPaths();
  std::vector<std::string> options;
  for (const OutputFiles& files : RegisteredOutputFiles()) {
    for (const SeriesKind& kind : files.series) options.push_back(kind.option);
    for (const FolderKind& kind : files.folders) options.push_back(kind.option);
  }
  for (const WrittenPath& path : checked) {
    if (std::find(options.begin(), options.end(), path.option) == options.end()) options.push_back(path.option);
  }
  const auto place = [&checked](const std::string& option) {
    return std::find_if(checked.begin(), checked.end(),
                        [&option](const WrittenPath& path) { return option == path.option; });
  };
  const auto stats = place("--stats");
  ASSERT_NE(stats, checked.end());
  for (const std::string& option : options) {
    if (option == "--stats") continue;
    const auto path = place(option);
    ASSERT_NE(path, checked.end()) << option << " is registered but not among the paths checked before a run";
    testing::ScratchDir scratch;
    const std::string args = "run --ticks 1 --stats-at-coverage 0.5 --stats same " + option + " same";
    const CliOutcome outcome = RunCli(scratch, args);
    const auto& [first, second] = path < stats ? std::pair{*path, *stats} : std::pair{*stats, *path};
    EXPECT_EQ(outcome.status, 2) << args;
    EXPECT_EQ(outcome.err, std::string("dravik: the ") + first.what + " 'same' and the " + second.what +
                               " 'same' are the same file (see dravik --help)\n")
        << args;
    EXPECT_TRUE(scratch.Entries().empty()) << args;
  }
}

// The collisions a run and inspect refuse, each with its whole line: two
// outputs on one file (the earlier in the checks' order named first), an
// output over the input it starts from or resumes, a file at a name a folder
// output gives its own files, and a file inside a folder still to be made.
// Nothing is written, and the files already there are as they were.
TEST(CommandLineOutputs, EachCollisionIsRefusedNamingBothPaths) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"run --stats y --snapshot y", "the snapshot 'y' and the statistics 'y' are the same file"},
      {"run --sizes t --capture-zones ./t", "the sizes 't' and the capture zones './t' are the same file"},
      {"run --stats s --stats-exact e --png sub/../e",
       "the picture 'sub/../e' and the statistics 'e' are the same file"},
      {"run --checkpoint c --capture-zones c",
       "the capture zones 'c' and the checkpoint 'c' are the same file"},
      {"run --stats-at-coverage 0.5 --frames m --snapshots-at-coverage m",
       "the frames to 'm' and the snapshots to 'm' are the same file"},
      {"run --from start.dat --png start.dat",
       "the picture 'start.dat' would overwrite the input 'start.dat'"},
      {"run --resume kept.ckpt --snapshot kept.ckpt",
       "the snapshot 'kept.ckpt' would overwrite the input 'kept.ckpt'"},
      {"run --frames sub --png sub/frame_000001.png",
       "--png 'sub/frame_000001.png' takes a name that --frames 'sub' gives its own files"},
      {"run --stats-at-coverage 0.5 --snapshots-at-coverage sub --stats sub/mark_00001_coverage_0.5.dat",
       "--stats 'sub/mark_00001_coverage_0.5.dat' takes a name that --snapshots-at-coverage 'sub' gives its "
       "own files"},
      {"run --frames new --checkpoint new/c.ckpt",
       "--checkpoint 'new/c.ckpt' is inside --frames 'new', which does not exist yet; make it first or write "
       "elsewhere"},
      {"inspect --islands t --voronoi-zones ./t start.dat",
       "the Voronoi zones './t' and the islands 't' are the same file"},
      {"inspect --xyz start.dat start.dat", "the atoms 'start.dat' would overwrite the input 'start.dat'"},
  };
  testing::ScratchDir kept;
  ASSERT_EQ(RunCli(kept, "run --ticks 1 --seed 3 --snapshot s.dat --checkpoint kept.ckpt").status, 0);
  const std::string checkpoint = testing::ReadFile(kept.File("kept.ckpt"));
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.File("sub").c_str(), 0755), 0);
    testing::WriteFile(scratch.File("start.dat"), std::string(22500, '\0'));
    testing::WriteFile(scratch.File("kept.ckpt"), checkpoint);
    const CliOutcome outcome = RunCli(scratch, c.args);
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_EQ(outcome.err, std::string("dravik: ") + c.message + " (see dravik --help)\n") << c.args;
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"kept.ckpt", "start.dat", "sub"})) << c.args;
    EXPECT_TRUE(std::filesystem::is_empty(scratch.File("sub"))) << c.args;
    EXPECT_EQ(testing::ReadFile(scratch.File("kept.ckpt")), checkpoint) << c.args;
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

// A frame's name in the frames folder is the recorder's: another output there
// by that name would be overwritten by a frame, or overwrite one.
TEST(CommandLineOutputs, FrameNamesBelongToTheFrames) {
  const struct {
    const char* args;
    const char* option;  // the output refused, or nullptr where the run goes on
  } cases[] = {
      {"--frames fr --snapshot fr/frame_000001.png", "--snapshot 'fr/frame_000001.png'"},
      {"--frames fr --stats fr/frame_0000012.png", "--stats 'fr/frame_0000012.png'"},
      {"--frames fr --stats s.csv --stats-exact fr//frame_999999.png",
       "--stats-exact 'fr//frame_999999.png'"},
      {"--frames fr/ --checkpoint ./fr/frame_000003.png", "--checkpoint './fr/frame_000003.png'"},
      {"--frames fr --png fr/../fr/frame_123456.png", "--png 'fr/../fr/frame_123456.png'"},
      {"--frames ./fr --snapshot fr/sub/../frame_1234567.png", "--snapshot 'fr/sub/../frame_1234567.png'"},
      {"--frames fr --snapshot fr/frame_00001.png", nullptr},
      {"--frames fr --snapshot fr/frame_000001.png.old", nullptr},
      {"--frames fr --snapshot fr/frame_00000x.png", nullptr},
      {"--frames fr --snapshot frame_000001.png", nullptr},
  };
  for (const auto& c : cases) {
    testing::ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.File("fr").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch.File("fr/sub").c_str(), 0755), 0);
    const CliOutcome outcome =
        RunCli(scratch, std::string("run --seed 1 --ticks 2 --frames-every 1 ") + c.args);
    if (c.option == nullptr) {
      EXPECT_EQ(outcome.status, 0) << c.args << "\n" << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.option), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("--frames"), std::string::npos) << outcome.err;
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"fr"}) << c.args;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.File("fr")), {}), 1) << c.args;
  }
}

// An output put inside a directory output that is still to be made is a
// mistake of the command line: a usage error naming both, nothing made.
TEST(CommandLineOutputs, AFileInsideADirectoryStillToBeMadeIsAUsageError) {
  for (const char* args : {"--frames fr --snapshot fr/frame_1.png", "--frames fr/ --stats ./fr/s.csv",
                           "--stats-at-coverage 0.01 --snapshots-at-coverage m --png m/p.png"}) {
    testing::ScratchDir scratch;
    const CliOutcome outcome = RunCli(scratch, std::string("run --seed 1 --ticks 2 ") + args);
    EXPECT_EQ(outcome.status, 2) << args << "\n" << outcome.err;
    EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
    EXPECT_NE(outcome.err.find("which does not exist yet"), std::string::npos) << outcome.err;
    EXPECT_TRUE(scratch.Entries().empty()) << args;
  }
}

// Opening a named pipe to write waits for a reader, before the first tick and
// deaf to Ctrl-C: refused before the run. A pipe the shell made for stdout has
// its reader and stays an output.
TEST(CommandLineOutputs, NamedPipesAreRefusedBeforeTheRun) {
  testing::ScratchDir scratch;
  ASSERT_EQ(mkfifo(scratch.File("pipe").c_str(), 0600), 0);
  for (const char* option : {"--snapshot", "--stats", "--stats-exact", "--sizes", "--capture-zones",
                             "--voronoi-zones", "--checkpoint", "--png"}) {
    const std::string line = std::string("timeout 20 $D run --seed 1 --ticks 2 ") +
                             (std::string(option) == "--snapshot" ? "" : "--snapshot s.dat ") +
                             (std::string(option) == "--stats-exact" ? "--stats s.csv " : "") + option +
                             " pipe";
    const CliOutcome outcome = RunShell(scratch, line);
    EXPECT_EQ(outcome.status, 1) << line;
    EXPECT_EQ(CountLines(outcome.err), 1) << outcome.err;
    EXPECT_NE(outcome.err.find("'pipe': it is a named pipe"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(std::string("give ") + option + " a file"), std::string::npos) << outcome.err;
    EXPECT_FALSE(testing::FileExists(scratch.File("s.dat"))) << line;
    EXPECT_FALSE(testing::FileExists(scratch.File("s.csv"))) << line;
  }
  const CliOutcome inspect = RunShell(scratch,
                                      "$D run --seed 1 --ticks 0 --snapshot s.dat >/dev/null && "
                                      "timeout 20 $D inspect s.dat --png pipe");
  EXPECT_EQ(inspect.status, 1);
  EXPECT_NE(inspect.err.find("give --png a file"), std::string::npos) << inspect.err;

  const CliOutcome piped = RunShell(
      scratch,
      "{ timeout 20 $D run --seed 1 --ticks 0 --snapshot /dev/stdout; echo $? >status; } | cat >out");
  EXPECT_EQ(testing::ReadFile(scratch.File("status")), "0\n") << piped.err;
  EXPECT_GE(testing::ReadFile(scratch.File("out")).size(), 22500u);
}

// A pipe where a folder output puts its files is only met as the run writes
// there: the write fails at once, as for any file that cannot be written,
// where opening it would wait for a reader that never comes.
TEST(CommandLineOutputs, NamedPipesInAFolderOutputFailTheWriteWithoutWaiting) {
  const struct {
    const char* folderArgs;
    const char* pipe;  // in the folder, where the run writes its first file
    const char* says;
  } cases[] = {
      {"--seed 1 --ticks 3 --frames fr", "fr/frame_000001.png",
       "dravik: cannot write frame 'fr/frame_000001.png': No such device or address\n"},
      {"--seed 1 --ticks 100 --deposit-chance 20000 --stats-at-coverage 0.01 --snapshots-at-coverage fr",
       "fr/mark_00001_coverage_0.01.dat",
       "dravik: cannot write snapshot 'fr/mark_00001_coverage_0.01.dat': No such device or address\n"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.File("fr").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(scratch.File(c.pipe).c_str(), 0600), 0);
    const CliOutcome outcome = RunShell(
        scratch, std::string("timeout -k 5 20 $D run --snapshot s.dat ") + c.folderArgs + " >/dev/null");
    EXPECT_EQ(outcome.status, 1) << c.folderArgs << "\n" << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(c.says)) << outcome.err;
    struct stat info {};
    ASSERT_EQ(lstat(scratch.File(c.pipe).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.pipe;
  }
}

// A device is written into as before, for every kind of output.
TEST(CommandLineOutputs, DevNullTakesEveryOutput) {
  for (const char* option : {"--snapshot", "--stats", "--stats-exact", "--sizes", "--capture-zones",
                             "--voronoi-zones", "--checkpoint", "--png"}) {
    testing::ScratchDir scratch;
    const std::string args = std::string("run --seed 1 --ticks 3 ") +
                             (std::string(option) == "--snapshot" ? "" : "--snapshot s.dat ") +
                             (std::string(option) == "--stats-exact" ? "--stats s.csv " : "") + option +
                             " /dev/null";
    const CliOutcome outcome = RunCli(scratch, args);
    EXPECT_EQ(outcome.status, 0) << args << "\n" << outcome.err;
    EXPECT_NE(outcome.out.find("3 ticks, 180 steps"), std::string::npos) << args << "\n" << outcome.out;
  }
}

// Starts `dravik ARGS` in `directory` without a shell, stderr to `errPath`.
pid_t StartRun(const testing::ScratchDir& directory, const std::vector<std::string>& args,
               const std::string& errPath) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(DRAVIK_EXECUTABLE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(directory.path().c_str()) != 0 || null < 0 || err < 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(DRAVIK_EXECUTABLE, argv.data());
    _exit(127);
  }
  return child;
}

// The child's wait status once it ended, or -1 when it was still going at
// `deadline`; it is then ended by SIGKILL.
int AwaitEnd(pid_t child, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// A FIFO put in place of the snapshot between two of its writes, as a user's
// `rm snap.dat; mkfifo snap.dat` does: with nobody reading it the next write
// fails at once; with a reader that never reads, the writes fill the pipe and
// wait, and SIGTERM ends that wait. Either way the run ends with its one line.
TEST(CommandLineOutputs, APipeSwappedInMidRunNeverHoldsTheRun) {
  const struct {
    bool reader;
    std::vector<std::string> reasons;  // what the write failure may say
  } cases[] = {
      {false, {std::strerror(ENXIO)}},
      // The stop comes as the write waits, or just before it.
      {true, {std::strerror(EINTR), std::strerror(EAGAIN)}},
  };
  for (const auto& c : cases) {
    testing::ScratchDir scratch;
    const std::string err = scratch.File(".err");
    const pid_t child = StartRun(scratch,
                                 {"run", "--seed", "1", "--kinetics", "continuous", "--size", "64", "--ticks",
                                  "100000000", "--snapshot", "snap.dat", "--snapshot-every", "10"},
                                 err);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!testing::FileExists(scratch.File("snap.dat")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(mkfifo(scratch.File("pipe").c_str(), 0600), 0);
    // Held open for reading, never read.
    const int reader = c.reader ? open(scratch.File("pipe").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_EQ(reader >= 0, c.reader);
    // A write under way renames its temporary over the pipe: put in again
    // until the run has met it, which shows as its end (nobody reads) or as
    // bytes in the pipe.
    const auto met = [&] {
      int queued = 0;
      siginfo_t ended{};
      if (c.reader) return ioctl(reader, FIONREAD, &queued) == 0 && queued > 0;
      return waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == child;
    };
    for (int attempt = 0; attempt < 200 && !met(); ++attempt) {
      unlink(scratch.File("swap").c_str());
      ASSERT_EQ(link(scratch.File("pipe").c_str(), scratch.File("swap").c_str()), 0);
      ASSERT_EQ(rename(scratch.File("swap").c_str(), scratch.File("snap.dat").c_str()), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(met()) << (c.reader ? "the run never wrote into the pipe"
                                    : "the run did not end at the pipe");
    if (c.reader) {
      // Until the pipe is full and the run waits in its write.
      for (int queued = 0; queued < 60000 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
      }
    }
    kill(child, SIGTERM);
    const int status = AwaitEnd(child, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (reader >= 0) close(reader);
    if (status == -1) {
      ADD_FAILURE() << (c.reader ? "a stop did not end a write waiting on the pipe"
                                 : "the run waited to open the pipe");
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = testing::ReadFile(err);
    const std::string line = "dravik: cannot write snapshot 'snap.dat': ";
    const std::size_t at = said.find(line);
    if (at == std::string::npos) {
      ADD_FAILURE() << said;
      continue;
    }
    const std::string reason = said.substr(at + line.size());
    EXPECT_TRUE(std::find(c.reasons.begin(), c.reasons.end(), reason.substr(0, reason.find('\n'))) !=
                c.reasons.end())
        << said;
    EXPECT_EQ(reason.find('\n'), reason.size() - 1) << said;
  }
}

// A file the user may not write is refused as the shell's '>' refuses it, for
// every output, before anything is written; root may write it, as with '>'.
TEST(CommandLineOutputs, ReadOnlyFilesAreRefusedUnlessRootMayWriteThem) {
  testing::ScratchDir scratch;
  // Another user must be able to make files beside the outputs.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0);
  std::string as;
  if (geteuid() == 0) {
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (RunShell(scratch, as + "$D --version >/dev/null").status != 0) {
      GTEST_SKIP() << "cannot run dravik as another user here (setpriv, or the build folder is private)";
    }
  }
  const struct {
    const char* option;
    const char* what;
  } cases[] = {{"--snapshot", "snapshot"},
               {"--stats", "statistics"},
               {"--stats-exact", "statistics"},
               {"--checkpoint", "checkpoint"},
               {"--png", "picture"}};
  for (const auto& c : cases) {
    testing::WriteFile(scratch.File("kept"), "precious\n");
    ASSERT_EQ(chmod(scratch.File("kept").c_str(), 0444), 0);
    const std::string line = as + "$D run --seed 1 --ticks 2 " +
                             (std::string(c.option) == "--snapshot" ? "" : "--snapshot s.dat ") +
                             (std::string(c.option) == "--stats-exact" ? "--stats s.csv " : "") + c.option +
                             " kept";
    const CliOutcome outcome = RunShell(scratch, line);
    EXPECT_EQ(outcome.status, 1) << line;
    EXPECT_EQ(outcome.err, std::string("dravik: cannot write ") + c.what + " 'kept': Permission denied\n")
        << line;
    EXPECT_EQ(testing::ReadFile(scratch.File("kept")), "precious\n");
    EXPECT_FALSE(testing::FileExists(scratch.File("s.dat"))) << line;
    EXPECT_FALSE(testing::FileExists(scratch.File("s.csv"))) << line;
    ASSERT_EQ(unlink(scratch.File("kept").c_str()), 0);
  }
  if (geteuid() == 0) {
    testing::WriteFile(scratch.File("kept"), "precious\n");
    ASSERT_EQ(chmod(scratch.File("kept").c_str(), 0444), 0);
    const CliOutcome root = RunCli(scratch, "run --seed 1 --ticks 2 --snapshot kept");
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(testing::ReadFile(scratch.File("kept")).size(), 22500u);
  }
}

// A stop that comes while the run is still starting (its options read, its
// checkpoint loaded) is a stop like any other: the stop line and 128 + signal.
// The signal is made to arrive at the first moment it can: left pending and
// blocked across exec, it comes in as soon as the program lets it.
TEST(CommandLineStops, AStopDuringStartUpEndsWithTheStopLine) {
  testing::ScratchDir scratch;
  ASSERT_EQ(RunCli(scratch, "run --seed 2 --ticks 5 --checkpoint start.dck --snapshot start.dat").status, 0);
  const struct {
    int signal;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {SIGTERM,
       {"run", "--seed", "1", "--ticks", "100000000"},
       "dravik: stopped by SIGTERM after tick 1 of 100000000; without --checkpoint it cannot be resumed\n"},
      {SIGINT,
       {"run", "--seed", "1", "--ticks", "100000000", "--checkpoint", "c.dck"},
       "dravik: stopped by SIGINT after tick 1 of 100000000; resume with: "},
      {SIGTERM,
       {"run", "--resume", "start.dck", "--ticks", "100000000", "--snapshot", "start.dat"},
       "dravik: stopped by SIGTERM after tick 6 of 100000000; without --checkpoint"},
      {SIGINT,
       {"run", "--from", "start.dat", "--ticks", "100000000", "--snapshot", "from.dat"},
       "dravik: stopped by SIGINT after tick 1 of 100000000; without --checkpoint it cannot be resumed\n"},
  };
  for (const auto& c : cases) {
    const std::string err = scratch.File("err");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(scratch.path().c_str()) != 0) _exit(127);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errFd, STDERR_FILENO);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, c.signal);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      raise(c.signal);
      std::vector<char*> argv{const_cast<char*>(DRAVIK_EXECUTABLE)};
      for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(DRAVIK_EXECUTABLE, argv.data());
      _exit(127);
    }
    // A run that missed the stop would go on for hours: end it and fail.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << c.args[1] << ": the stop was not heard";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(status)) << c.line;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 128 + c.signal) << c.line;
    const std::string said = testing::ReadFile(err);
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace dravik
