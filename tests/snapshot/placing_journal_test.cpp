// The journal that makes a set of renames one step, on small folders standing
// for what a process ended among its renames leaves: the next run finds all
// the earlier files or all the new ones.
#include "snapshot/placing_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace dravik {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Two series, each with an earlier file and a new one beside it as its
// temporary, and the placing of both.
std::vector<Placement> TwoSeries(const ScratchDir& scratch) {
  std::vector<Placement> placements;
  for (const std::string name : {"st.csv", "sz.csv"}) {
    WriteFile(scratch.File(name), "earlier " + name);
    WriteFile(scratch.File("." + name + ".AbCdEfGh_-12"), "new " + name);
    placements.push_back({scratch.File("." + name + ".AbCdEfGh_-12"), scratch.File(name)});
  }
  return placements;
}

const std::vector<std::uint8_t> CHECKPOINT = {'c', 'k', 'p', 't', 0, 1, 2};

TEST(PlacingJournal, WhatANextRunMakesOfAPlacingCutShort) {
  const struct {
    const char* name;
    bool checkpointNamed;
    const char* checkpointOnDisk;  // null: none
    int renamedBeforeTheEnd;       // how many renames were made
    bool completed;                // the new files, else the earlier ones
  } cases[] = {
      {"NoCheckpointNoRenameYet", false, nullptr, 0, true},
      {"NoCheckpointOneRenameMade", false, nullptr, 1, true},
      {"NoCheckpointEveryRenameMade", false, nullptr, 2, true},
      {"CheckpointNeverWritten", true, nullptr, 0, false},
      {"CheckpointOfAnEarlierRun", true, "an earlier checkpoint", 0, false},
      {"CheckpointWrittenNoRenameYet", true, "ckpt", 0, true},
      {"CheckpointWrittenOneRenameMade", true, "ckpt", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::vector<Placement> placements = TwoSeries(scratch);
    {
      PlacingJournal journal;
      ASSERT_EQ(c.checkpointNamed ? journal.Begin(placements, scratch.File("c.ckpt"), CHECKPOINT)
                                  : journal.Begin(placements),
                0);
      ASSERT_TRUE(FileExists(scratch.File(".st.csv.placing")));
      // Its writer alive, the journal is no business of another run.
      EXPECT_EQ(RecoverPlacing(scratch.File("st.csv")), "");
      EXPECT_TRUE(FileExists(scratch.File(".st.csv.placing")));
      if (c.checkpointOnDisk != nullptr) {
        const std::string bytes = std::string(c.checkpointOnDisk) == "ckpt"
                                      ? std::string(CHECKPOINT.begin(), CHECKPOINT.end())
                                      : c.checkpointOnDisk;
        WriteFile(scratch.File("c.ckpt"), bytes);
      }
      for (int i = 0; i < c.renamedBeforeTheEnd; ++i) {
        ASSERT_EQ(rename(placements[i].temporary.c_str(), placements[i].target.c_str()), 0);
      }
      // Destroyed without End: the process went before the renames were done.
    }
    EXPECT_EQ(RecoverPlacing(scratch.File("st.csv")), "");
    for (const std::string name : {"st.csv", "sz.csv"}) {
      EXPECT_EQ(ReadFile(scratch.File(name)), (c.completed ? "new " : "earlier ") + name);
    }
    // Nothing left: no temporary, no journal.
    std::vector<std::string> expected = {"st.csv", "sz.csv"};
    if (c.checkpointOnDisk != nullptr) expected.insert(expected.begin(), "c.ckpt");
    EXPECT_EQ(scratch.Entries(), expected);
  }
}

TEST(PlacingJournal, AnEndedPlacingLeavesNoJournal) {
  ScratchDir scratch;
  const std::vector<Placement> placements = TwoSeries(scratch);
  PlacingJournal journal;
  ASSERT_EQ(journal.Begin(placements), 0);
  for (const Placement& placement : placements) {
    ASSERT_EQ(rename(placement.temporary.c_str(), placement.target.c_str()), 0);
  }
  journal.End();
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"st.csv", "sz.csv"}));
  EXPECT_EQ(ReadFile(scratch.File("sz.csv")), "new sz.csv");
}

TEST(PlacingJournal, AFolderMovedWholeIsStillCompleted) {
  ScratchDir scratch;
  const std::string before = scratch.File("before");
  std::filesystem::create_directory(before);
  std::vector<Placement> placements;
  WriteFile(before + "/st.csv", "earlier");
  WriteFile(before + "/.st.csv.AbCdEfGh_-12", "new");
  {
    PlacingJournal journal;
    ASSERT_EQ(journal.Begin({{before + "/.st.csv.AbCdEfGh_-12", before + "/st.csv"}}), 0);
  }
  std::filesystem::rename(before, scratch.File("after"));
  EXPECT_EQ(RecoverPlacing(scratch.File("after/st.csv")), "");
  EXPECT_EQ(ReadFile(scratch.File("after/st.csv")), "new");
}

TEST(PlacingJournal, AFileThatIsNoJournalIsNamedAndLeft) {
  for (const std::string text : {"", "dravik placing journal 1\nno checkpoint\nend\n",
                                 "dravik placing journal 1\nno checkpoint\nplace 3 .st 99 st.csv\nend\n",
                                 "dravik placing journal 1\nno checkpoint\nplace 3 .st 6 st.csv\n"}) {
    ScratchDir scratch;
    WriteFile(scratch.File("st.csv"), "earlier");
    WriteFile(scratch.File(".st"), "new");
    WriteFile(scratch.File(".st.csv.placing"), text);
    EXPECT_EQ(RecoverPlacing(scratch.File("st.csv")), "it is not a journal of placed files") << text;
    EXPECT_EQ(ReadFile(scratch.File("st.csv")), "earlier") << text;
    EXPECT_EQ(ReadFile(scratch.File(".st.csv.placing")), text);
  }
  // The well-formed one, for contrast.
  ScratchDir scratch;
  WriteFile(scratch.File("st.csv"), "earlier");
  WriteFile(scratch.File(".st"), "new");
  WriteFile(scratch.File(".st.csv.placing"),
            "dravik placing journal 1\nno checkpoint\nplace 3 .st 6 st.csv\nend\n");
  EXPECT_EQ(RecoverPlacing(scratch.File("st.csv")), "");
  EXPECT_EQ(ReadFile(scratch.File("st.csv")), "new");
}

TEST(PlacingJournal, NamesAreHiddenAndNeverTakenForTemporaries) {
  EXPECT_EQ(PlacingJournalPath("out/st.csv"), "out/.st.csv.placing");
  EXPECT_EQ(PlacingJournalPath("/st.csv"), "/.st.csv.placing");
  EXPECT_TRUE(IsPlacingJournalName(".st.csv.placing"));
  EXPECT_FALSE(IsPlacingJournalName("st.csv.placing"));
  EXPECT_FALSE(IsPlacingJournalName(".placing"));
  // A study's cleaner removes every temporary: a journal is never taken for one.
  EXPECT_FALSE(IsTemporaryName(".st.csv.placing"));
  EXPECT_FALSE(IsTemporaryName(".abcd.placing"));
}

// The folders a run names its own files in (frames, mark snapshots) have
// their temporaries removed, of those names alone, once their writer is gone.
TEST(OutputFile, StaleTemporariesInARunsFolderAreRemovedOfItsNamesAlone) {
  ScratchDir scratch;
  const struct {
    const char* name;
    bool locked;
    bool removed;
  } cases[] = {
      {".frame_000023.png.AbCdEfGh_-12", false, true},
      {".frame_000024.png.zzzzzzzzzzzz", true, false},
      {".holiday.png.AbCdEfGh_-12", false, false},
      {".frame_000023.png.short", false, false},
      {"frame_000023.png", false, false},
  };
  std::vector<int> holders;
  for (const auto& c : cases) {
    WriteFile(scratch.File(c.name), "left over");
    if (c.locked) {
      const int fd = open(scratch.File(c.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      holders.push_back(fd);
    }
  }
  const auto isFrame = [](std::string_view name) {
    return name.starts_with("frame_") && name.ends_with(".png");
  };
  EXPECT_EQ(RemoveStaleTemporariesIn(scratch.path(), isFrame), 1);
  for (const auto& c : cases) EXPECT_EQ(FileExists(scratch.File(c.name)), !c.removed) << c.name;
  for (const int fd : holders) close(fd);
}

}  // namespace
}  // namespace dravik
