// `dravik run` cut short at every one of its file operations, by a kill or by
// a failed write, through the fault DRAVIK_FAULT_AT injects: the earlier series
// survive until a checkpoint stands behind the new ones, the series are placed
// all or none, and what the next run or resume makes of what was left is byte
// for byte the uninterrupted run, with no temporary or journal left over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "snapshot/placing_journal.h"

namespace dravik {
namespace {

using testing::CliOutcome;
using testing::RunCli;
using testing::ScratchDir;

// A model and what it records, with the series files it writes.
struct FaultSet {
  const char* name;
  const char* run;
  std::vector<std::string> series;
  bool checkpoint;
  friend std::ostream& operator<<(std::ostream& os, const FaultSet& set) { return os << set.name; }
};

const std::string SERIES_OPTIONS =
    " --stats st.csv --stats-exact stx.csv --sizes sz.csv --capture-zones cz.csv --snapshot snap.dat";

const FaultSet FAULT_SETS[] = {
    {"SteppedWithCheckpoint",
     "--seed 5 --ticks 6 --deposit-chance 20000 --stats-every 1 --snapshot-every 2 --checkpoint c.ckpt",
     {"st.csv", "stx.csv", "sz.csv", "cz.csv"},
     true},
    {"ContinuousWithCheckpoint",
     "--seed 9 --ticks 8 --kinetics continuous --size 32 --hop-model bond --landing nearest "
     "--diffusion-to-flux 1e4 --stats-every 1 --snapshot-every 3 --checkpoint c.ckpt",
     {"st.csv", "stx.csv", "sz.csv", "cz.csv"},
     true},
    {"ContinuousWithoutCheckpoint",
     "--seed 9 --ticks 8 --kinetics continuous --size 32 --diffusion-to-flux 1e4 --stats-every 2 "
     "--snapshot-every 4",
     {"st.csv", "stx.csv", "sz.csv", "cz.csv"},
     false},
};

// Coverage marks and frames: files of the run's own names in its folders.
const FaultSet FOLDER_SET = {"SteppedWithMarksAndFrames",
                             "--seed 7 --ticks 8 --deposit-chance 20000 --stats st.csv "
                             "--stats-at-coverage 0.002:0.01:0.002 --stats-every 2 --sizes sz.csv "
                             "--snapshots-at-coverage mk --frames fr --frames-every 3 --snapshot snap.dat "
                             "--snapshot-every 4 --checkpoint c.ckpt --checkpoint-every 3",
                             {"st.csv", "sz.csv"},
                             true};

std::string RunArguments(const FaultSet& set) {
  return std::string("run ") + set.run + (set.series.size() == 4 ? SERIES_OPTIONS : "");
}

std::string Earlier(const std::string& name) { return "an earlier run's " + name + "\n"; }

// The folder as a user left it before the run: every series from an earlier run.
void WriteEarlierSeries(const ScratchDir& directory, const FaultSet& set) {
  for (const std::string& name : set.series) testing::WriteFile(directory.File(name), Earlier(name));
}

// How a run is cut short at its n-th file operation.
enum class Fault { KILL, FAIL, STOP };

const char* FaultSuffix(Fault fault) {
  switch (fault) {
    case Fault::KILL:
      return ":kill";
    case Fault::STOP:
      return ":stop";
    case Fault::FAIL:
      break;
  }
  return ":eio";
}

struct Faulted {
  bool killed = false;
  int status = -1;  // the exit status when not killed
  std::string err;
};

// Runs `dravik ARGS` in `directory` with the n-th file operation faulted,
// its standard error kept in `logs`.
Faulted RunFaulted(const ScratchDir& directory, const ScratchDir& logs, const std::string& args, long long n,
                   Fault fault) {
  const std::string err = logs.File("err");
  const std::string command = "cd '" + directory.path() + "' && DRAVIK_FAULT_AT=" + std::to_string(n) +
                              FaultSuffix(fault) + " exec '" DRAVIK_EXECUTABLE "' " + args +
                              " >/dev/null 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  Faulted faulted;
  faulted.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  faulted.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  faulted.err = testing::ReadFile(err);
  return faulted;
}

// Every entry under `directory` whose name begins with a dot: a temporary or
// a journal left behind.
std::vector<std::string> HiddenEntries(const ScratchDir& directory) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
    if (entry.path().filename().string()[0] == '.') hidden.push_back(entry.path().string());
  }
  return hidden;
}

// What a fault left, seen as the next run sees it once it has completed or
// undone the placing under way: on a copy, so that the next run itself still
// meets what was left.
void ExpectWholeSet(const ScratchDir& left, const FaultSet& set,
                    const std::map<std::string, std::string>& final, const std::string& at) {
  ScratchDir copy;
  std::filesystem::copy(left.path(), copy.path(), std::filesystem::copy_options::recursive);
  for (const std::string& name : set.series) ASSERT_EQ(RecoverPlacing(copy.File(name)), "") << at;
  bool allEarlier = true;
  bool noneEarlier = true;
  bool allFinal = true;
  for (const std::string& name : set.series) {
    const std::string bytes = testing::ReadFile(copy.File(name));
    allEarlier = allEarlier && bytes == Earlier(name);
    noneEarlier = noneEarlier && bytes != Earlier(name);
    allFinal = allFinal && bytes == final.at(name);
  }
  if (!set.checkpoint) {
    EXPECT_TRUE(allEarlier || allFinal) << "the series are a mixture of the earlier and the new " << at;
  } else if (!testing::FileExists(copy.File("c.ckpt"))) {
    EXPECT_TRUE(allEarlier) << "earlier series replaced with no checkpoint to resume from " << at;
  } else {
    EXPECT_TRUE(noneEarlier) << "an earlier series beside the checkpoint of the new ones " << at;
  }
}

// Cuts the run short at its 1st, 2nd, ... file operation until one is past
// its last, and goes on from each with a resume (or, with no checkpoint, the
// same run again).
void Campaign(const FaultSet& set, Fault fault) {
  const std::string args = RunArguments(set);
  ScratchDir whole;
  WriteEarlierSeries(whole, set);
  const CliOutcome uninterrupted = RunCli(whole, args);
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;
  const std::map<std::string, std::string> final = testing::FilesUnder(whole);
  ASSERT_EQ(HiddenEntries(whole), std::vector<std::string>{});

  long long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 1000) << "the fault never came";
    const std::string at = std::string(fault == Fault::KILL   ? "killed"
                                       : fault == Fault::STOP ? "stopped twice"
                                                              : "failed") +
                           " at file operation " + std::to_string(n);
    ScratchDir run, logs;
    WriteEarlierSeries(run, set);
    const Faulted faulted = RunFaulted(run, logs, args, n, fault);
    if (!faulted.killed && faulted.status == 0) {
      // Past the run's last file operation: it ran as the uninterrupted run.
      testing::ExpectSameFiles(final, testing::FilesUnder(run));
      break;
    }
    if (fault == Fault::KILL) {
      ASSERT_TRUE(faulted.killed) << at << ": " << faulted.err;
    } else if (fault == Fault::STOP) {
      // Ended at once, having put in place what stood and removed the rest.
      EXPECT_EQ(faulted.status, 128 + SIGTERM) << at << ": " << faulted.err;
      EXPECT_EQ(HiddenEntries(run), std::vector<std::string>{}) << at;
    } else {
      // The seed line, and one line naming the file that could not be written.
      EXPECT_EQ(faulted.status, 1) << at;
      EXPECT_EQ(testing::CountLines(faulted.err), 2) << at << ": " << faulted.err;
      EXPECT_NE(faulted.err.find("': Input/output error\n"), std::string::npos) << at << ": " << faulted.err;
    }
    ExpectWholeSet(run, set, final, at);
    const bool resume = set.checkpoint && testing::FileExists(run.File("c.ckpt"));
    const CliOutcome next = RunCli(run, args + (resume ? " --resume c.ckpt" : ""));
    ASSERT_EQ(next.status, 0) << at << ", then " << (resume ? "resumed" : "run again") << ": " << next.err;
    testing::ExpectSameFiles(final, testing::FilesUnder(run));
    EXPECT_EQ(HiddenEntries(run), std::vector<std::string>{}) << at;
  }
  // A short run still has its file operations at every stage worth cutting.
  EXPECT_GT(n, 20);
}

class FaultCampaign : public ::testing::TestWithParam<FaultSet> {};

TEST_P(FaultCampaign, AKillAtAnyFileOperationLosesNothing) { Campaign(GetParam(), Fault::KILL); }

TEST_P(FaultCampaign, AFailedWriteAtAnyFileOperationLosesNothing) { Campaign(GetParam(), Fault::FAIL); }

TEST_P(FaultCampaign, ASecondStopSignalAtAnyFileOperationLeavesEveryFileWhole) {
  Campaign(GetParam(), Fault::STOP);
}

INSTANTIATE_TEST_SUITE_P(Sets, FaultCampaign,
                         ::testing::Values(FAULT_SETS[0], FAULT_SETS[1], FAULT_SETS[2], FOLDER_SET),
                         [](const auto& info) { return std::string(info.param.name); });

// What a killed run left in the folders it names its own files in goes with
// the next run on them, as beside every other output: only the temporaries
// of those names, and none whose writer still holds it.
TEST(FolderTemporaries, ARunOnTheFoldersRemovesWhatAKilledRunLeft) {
  ScratchDir run;
  std::filesystem::create_directories(run.File("fr"));
  std::filesystem::create_directories(run.File("mk"));
  const struct {
    const char* path;
    bool locked;  // held by a writer still alive
    bool removed;
  } cases[] = {
      {"fr/.frame_000023.png.AbCdEfGh_-12", false, true},
      {"mk/.mark_00002_coverage_0.004.dat.AbCdEfGh_-12", false, true},
      {"fr/.frame_000024.png.zzzzzzzzzzzz", true, false},
      {"fr/.holiday.png.AbCdEfGh_-12", false, false},
  };
  std::vector<int> holders;
  for (const auto& c : cases) {
    testing::WriteFile(run.File(c.path), "left over");
    if (c.locked) {
      const int fd = open(run.File(c.path).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      holders.push_back(fd);
    }
  }
  const CliOutcome outcome =
      RunCli(run,
             "run --seed 7 --ticks 8 --deposit-chance 20000 --stats st.csv --stats-at-coverage 0.002,0.004 "
             "--snapshots-at-coverage mk --frames fr --snapshot snap.dat");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const auto& c : cases) EXPECT_EQ(testing::FileExists(run.File(c.path)), !c.removed) << c.path;
  for (const int fd : holders) close(fd);
}

// The fault is a test's alone: a value of another form is refused before
// anything is written, not taken for none.
TEST(FaultInjection, AMistypedFaultEndsTheRunBeforeAnyWrite) {
  for (const char* value : {"x", "0", "-3", "3:maybe", "3kill", "3:stop:kill", "99999999999999999999"}) {
    ScratchDir run, logs;
    testing::WriteFile(run.File("st.csv"), "earlier\n");
    const std::string command = "cd '" + run.path() + "' && DRAVIK_FAULT_AT='" + value +
                                "' '" DRAVIK_EXECUTABLE
                                "' run --seed 1 --ticks 3 --snapshot s.dat --stats st.csv 2>'" +
                                logs.File("err") + "'";
    const int raw = std::system(command.c_str());
    const std::string err = testing::ReadFile(logs.File("err"));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << value << ": " << err;
    EXPECT_EQ(testing::CountLines(err), 1) << err;
    EXPECT_NE(err.find("DRAVIK_FAULT_AT '" + std::string(value) + "'"), std::string::npos) << err;
    EXPECT_EQ(run.Entries(), std::vector<std::string>{"st.csv"}) << value;
    EXPECT_EQ(testing::ReadFile(run.File("st.csv")), "earlier\n");
  }
}

}  // namespace
}  // namespace dravik
