// The one writer every output goes through, on small fixtures that each show
// a way a careless writer loses or overwrites a file.
#include "snapshot/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace dravik {
namespace {

int Write(const std::string& path, const std::string& bytes) {
  return WriteFileAtomically(path, bytes.data(), bytes.size());
}

struct stat LinkStat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(OutputFile, PlantedLinksAtPredictableNamesAreLeftAlone) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("victim"), "precious");
  // Where a writer naming its temporary after the target and the process
  // would put it, an attacker's link to a file the user can write.
  for (const std::string& name : {".out.dat." + std::to_string(getpid()) + ".tmp", std::string(".out.dat.tmp")}) {
    ASSERT_EQ(symlink(scratch.File("victim").c_str(), scratch.File(name).c_str()), 0);
  }
  ASSERT_EQ(Write(scratch.File("out.dat"), "new"), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("victim")), "precious");
  EXPECT_EQ(testing::ReadFile(scratch.File("out.dat")), "new");
  EXPECT_EQ(scratch.Entries().size(), 4u) << "no temporary left beside the planted links";
}

TEST(OutputFile, LinkedTargetKeepsTheLinkAndReplacesWhatItPointsTo) {
  testing::ScratchDir scratch;
  ASSERT_EQ(mkdir(scratch.File("real").c_str(), 0755), 0);
  testing::WriteFile(scratch.File("real/file"), "old");
  // A relative link through a second link, and one whose file does not exist yet.
  ASSERT_EQ(symlink("real/file", scratch.File("first").c_str()), 0);
  ASSERT_EQ(symlink("first", scratch.File("second").c_str()), 0);
  ASSERT_EQ(symlink("real/new", scratch.File("dangling").c_str()), 0);

  ASSERT_EQ(Write(scratch.File("second"), "fresh"), 0);
  ASSERT_EQ(Write(scratch.File("dangling"), "made"), 0);
  for (const char* link : {"first", "second", "dangling"}) {
    EXPECT_TRUE(S_ISLNK(LinkStat(scratch.File(link)).st_mode)) << link;
  }
  EXPECT_EQ(testing::ReadFile(scratch.File("real/file")), "fresh");
  EXPECT_EQ(testing::ReadFile(scratch.File("real/new")), "made");
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"dangling", "first", "real", "second"}));
}

TEST(OutputFile, ReplacementKeepsThePermissionBits) {
  testing::ScratchDir scratch;
  const mode_t previous = umask(022);
  testing::WriteFile(scratch.File("private"), "secret");
  ASSERT_EQ(chmod(scratch.File("private").c_str(), 0600), 0);
  testing::WriteFile(scratch.File("shared"), "open");
  ASSERT_EQ(chmod(scratch.File("shared").c_str(), 0664), 0);
  for (const char* name : {"private", "shared", "new"}) ASSERT_EQ(Write(scratch.File(name), "x"), 0);
  umask(previous);
  EXPECT_EQ(LinkStat(scratch.File("private")).st_mode & 07777, 0600u);
  EXPECT_EQ(LinkStat(scratch.File("shared")).st_mode & 07777, 0664u);
  EXPECT_EQ(LinkStat(scratch.File("new")).st_mode & 07777, 0644u) << "0666 less the umask";
}

// /dev/full exists for everyone: a writer that replaced it would need the
// directory (EACCES for a user; as root, the node would be gone).
TEST(OutputFile, DeviceIsWrittenIntoAndItsFailureReported) {
  EXPECT_EQ(Write("/dev/full", "x"), ENOSPC);
  EXPECT_EQ(Write("/dev/null", "x"), 0);
  EXPECT_TRUE(S_ISCHR(LinkStat("/dev/full").st_mode));
}

TEST(OutputFile, DeviceNodeStaysADevice) {
  testing::ScratchDir scratch;
  const std::string node = scratch.File("null");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  }
  ASSERT_EQ(Write(node, "into the device"), 0);
  EXPECT_TRUE(S_ISCHR(LinkStat(node).st_mode));
  EXPECT_EQ(LinkStat(node).st_rdev, makedev(1, 3));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"null"});
}

// A writer that must not be held refuses what is not a regular file without
// opening it: a pipe with no reader would block the open itself.
TEST(OutputFile, RefusingSpecialFilesNeverOpensThem) {
  testing::ScratchDir scratch;
  ASSERT_EQ(mkfifo(scratch.File("pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe", scratch.File("link").c_str()), 0);
  for (const std::string& path : {scratch.File("pipe"), scratch.File("link"), std::string("/dev/null")}) {
    OutputFile file;
    EXPECT_EQ(file.Open(path, OutputFile::Special::REFUSE), ENXIO) << path;
    EXPECT_EQ(file.Commit(), ENXIO) << path;
  }
  EXPECT_TRUE(S_ISFIFO(LinkStat(scratch.File("pipe")).st_mode));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"link", "pipe"}));
  // A regular file is still replaced.
  OutputFile file;
  ASSERT_EQ(file.Open(scratch.File("new"), OutputFile::Special::REFUSE), 0);
  ASSERT_EQ(file.Write("bytes", 5), 0);
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("new")), "bytes");
}

// An alarm that interrupts a system call rather than letting it go on, so
// that an open which waits fails with EINTR after a while instead of waiting
// for good.
class AlarmGuard {
 public:
  explicit AlarmGuard(unsigned seconds) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &m_previous);
    alarm(seconds);
  }
  ~AlarmGuard() {
    alarm(0);
    sigaction(SIGALRM, &m_previous, nullptr);
  }
  AlarmGuard(const AlarmGuard&) = delete;
  AlarmGuard& operator=(const AlarmGuard&) = delete;

 private:
  struct sigaction m_previous = {};
};

// A pipe or device is written into, but its opening never waits: a FIFO that
// nobody reads is ENXIO at once; once open, the descriptor waits for a slow
// reader again, as a shell's would.
TEST(OutputFile, PipesAreOpenedWithoutWaiting) {
  testing::ScratchDir scratch;
  const std::string pipe = scratch.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const struct {
    std::string path;
    bool reader;  // the test holds the pipe open for reading
    int opened;
  } cases[] = {
      {pipe, false, ENXIO},
      {pipe, true, 0},
      {"/dev/null", false, 0},
  };
  for (const auto& c : cases) {
    const int reader = c.reader ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_EQ(reader >= 0, c.reader);
    OutputFile file;
    {
      const AlarmGuard guard(5);
      EXPECT_EQ(file.Open(c.path), c.opened) << c.path;
    }
    if (c.opened == 0) {
      EXPECT_EQ(fcntl(file.Descriptor(), F_GETFL) & O_NONBLOCK, 0) << c.path;
      EXPECT_EQ(file.Write("bytes", 5), 0) << c.path;
      EXPECT_EQ(file.Commit(), 0) << c.path;
    } else {
      EXPECT_EQ(file.Commit(), c.opened) << c.path;
    }
    if (reader >= 0) {
      char got[8] = {};
      EXPECT_EQ(read(reader, got, sizeof got), 5);
      EXPECT_EQ(std::string(got), "bytes");
      close(reader);
    }
  }
  EXPECT_TRUE(S_ISFIFO(LinkStat(pipe).st_mode));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, FailuresLeaveTheTargetAndNoTemporary) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("kept"), "before");
  ASSERT_EQ(mkdir(scratch.File("dir").c_str(), 0755), 0);
  EXPECT_EQ(Write(scratch.File("dir"), "x"), EISDIR);
  EXPECT_EQ(Write(scratch.File("kept/"), "x"), EISDIR);
  EXPECT_EQ(Write(scratch.File("missing/x"), "x"), ENOENT);
  {
    // Written but never committed: the run stopped half-way.
    OutputFile file;
    ASSERT_EQ(file.Open(scratch.File("kept")), 0);
    ASSERT_EQ(file.Write("half", 4), 0);
  }
  EXPECT_EQ(testing::ReadFile(scratch.File("kept")), "before");
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"dir", "kept"}));
}

TEST(OutputFile, LongestLegalNameStillWorks) {
  testing::ScratchDir scratch;
  const std::string name(255, 'n');  // NAME_MAX: no room for any suffix
  ASSERT_EQ(Write(scratch.File(name), "long"), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File(name)), "long");
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{name});
}

// A writer killed mid-write leaves its temporary; the next writer of the same
// path removes exactly those, never another target's nor a live writer's.
TEST(OutputFile, StaleTemporariesOfThePathAloneAreRemoved) {
  testing::ScratchDir scratch;
  const struct {
    const char* name;
    bool locked;  // held by a writer still alive
    bool removed;
  } cases[] = {
      {".c.ckpt.AbCdEfGh_-12", false, true},      {".c.ckpt.zzzzzzzzzzzz", true, false},
      {".other.ckpt.AbCdEfGh_-12", false, false}, {".c.ckpt.short", false, false},
      {".c.ckpt.AbCdEfGh_-123", false, false},    {"c.ckpt.AbCdEfGh_-12", false, false},
  };
  std::vector<int> holders;
  for (const auto& c : cases) {
    testing::WriteFile(scratch.File(c.name), "left over");
    if (c.locked) {
      const int fd = open(scratch.File(c.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      holders.push_back(fd);
    }
  }
  testing::WriteFile(scratch.File("c.ckpt"), "the checkpoint");
  EXPECT_EQ(RemoveStaleTemporaries(scratch.File("c.ckpt")), 1);
  for (const auto& c : cases) {
    EXPECT_EQ(testing::FileExists(scratch.File(c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(testing::ReadFile(scratch.File("c.ckpt")), "the checkpoint");
  // A writer's own temporary is locked from the moment it exists.
  OutputFile live;
  ASSERT_EQ(live.Open(scratch.File("c.ckpt")), 0);
  EXPECT_EQ(RemoveStaleTemporaries(scratch.File("c.ckpt")), 0);
  ASSERT_EQ(live.Write("new", 3), 0);
  EXPECT_EQ(live.Commit(), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("c.ckpt")), "new");
  for (const int fd : holders) close(fd);
}

// A series is written beside its target and placed while still open: the
// earlier file stays until then, and later writes go into the placed file.
TEST(OutputFile, PlacedFileKeepsTakingWrites) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("s.csv"), "earlier");
  OutputFile file;
  ASSERT_EQ(file.Open(scratch.File("s.csv")), 0);
  ASSERT_EQ(file.Write("first,", 6), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("s.csv")), "earlier");
  ASSERT_EQ(file.Place(true), 0);
  EXPECT_TRUE(file.Placed());
  ASSERT_EQ(file.Write("then", 4), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(testing::ReadFile(scratch.File("s.csv")), "first,then");
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"s.csv"});
}

// Root rewriting another user's file gives the new one back to that user.
TEST(OutputFile, ReplacementKeepsTheOwnerWhereItMay) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("theirs");
  testing::WriteFile(path, "old");
  if (geteuid() != 0 || chown(path.c_str(), 4242, 4343) != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Write(path, "new"), 0);
  EXPECT_EQ(LinkStat(path).st_uid, 4242u);
  EXPECT_EQ(LinkStat(path).st_gid, 4343u);
  EXPECT_EQ(LinkStat(path).st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace dravik
