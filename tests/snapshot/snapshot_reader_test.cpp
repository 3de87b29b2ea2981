/*
 * Checks how snapshot files and in-memory bytes are turned into an N x N grid of sites, and how
 * refused input is reported. Input is laid out row by row, one byte per site, and goes either
 * through a fixed-size helper that expects the window's 150 x 150 lattice or through the any-size
 * reader, where an expected size of 0 lets the length decide N. A result carries a problem and the
 * details that its one-line description and the library's error are built from, so most tests
 * check both the enum value and the exact text. Tests that meet a FIFO set an alarm first and
 * cancel it afterwards, as the alarm belongs to the whole process.
 */
#include "snapshot/snapshot_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "simulation/lattice.h"
#include "snapshot/snapshot.h"
#include "support/test_support.h"

namespace dravik {
namespace {

// Builds a full-length snapshot of zero bytes, then overwrites the listed indices in order, so a
// repeated index keeps its last value. Indices are not checked and must lie below SNAPSHOT_BYTES.
// Site (x, y) is at y * 150 + x: index 152 is x 2, y 1.
std::string Snapshot(std::initializer_list<std::pair<int, char>> set = {}) {
  std::string bytes(SNAPSHOT_BYTES, '\0');
  for (const auto& [index, value] : set) bytes[index] = value;
  return bytes;
}

// A snapshot of the window's lattice is read as the one size it may have.
SnapshotReadResult ReadWindowSnapshot(const std::string& path, SizedSnapshot& out) {
  // Passing the expected size makes a refusal name the single length 22,500 instead of the list of
  // lengths valid for any size.
  return ReadSnapshotOfAnySize(path, LATTICE_SIZE, out);
}

// The sites set are the first byte, one in the second row and the last byte (149 * 150 + 149 =
// 22499), so a read that is shifted or stops early shows in the comparison.
TEST(SnapshotReader, ReadsAWholeSnapshotWithoutTouchingTheLattice) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("s.dat"), Snapshot({{0, 1}, {152, 1}, {22499, 1}}));
  // Clearing the global lattice first gives the final count its meaning: a 1 found there could
  // only have come from the read.
  ClearLattice();
  SizedSnapshot snapshot;
  const SnapshotReadResult result = ReadWindowSnapshot(scratch.File("s.dat"), snapshot);
  EXPECT_EQ(result.problem, SnapshotProblem::NONE);
  EXPECT_EQ(DescribeSnapshotProblem(result), "");
  EXPECT_EQ(snapshot.size, LATTICE_SIZE);
  // The length is passed explicitly because the sites are mostly zero bytes, and a string built
  // from the pointer alone would end at the first of them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot.sites.data()), snapshot.sites.size()),
            Snapshot({{0, 1}, {152, 1}, {22499, 1}}));
  EXPECT_EQ(std::count(std::begin(g_lattice), std::end(g_lattice), 1), 0);
}

// One refused file with the problem and the exact text expected for it. The stream operator lets
// GoogleTest print a case by its name instead of dumping its contents, which run to 45,000 bytes.
struct BadFileCase {
  const char* name;
  std::string content;  // written to the file; ignored when the file is not made
  SnapshotProblem problem;
  const char* description;
  friend std::ostream& operator<<(std::ostream& os, const BadFileCase& c) { return os << c.name; }
};

class BadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFileTest, SaysWhatIsWrong) {
  testing::ScratchDir scratch;
  const BadFileCase& c = GetParam();
  const std::string path = scratch.File("s.dat");
  // The missing and the empty case both have empty content; only the expected problem tells them
  // apart, by leaving the file uncreated here.
  if (c.problem != SnapshotProblem::MISSING) testing::WriteFile(path, c.content);
  SizedSnapshot snapshot;
  const SnapshotReadResult result = ReadWindowSnapshot(path, snapshot);
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeSnapshotProblem(result), c.description);
}

// The lengths stand just below, just above and far from 22,500. The bytes in the wrong-length
// cases are all 0 or 1, so length is the only ground for refusal, while the bad-byte cases have
// the right length. A byte is reported as unsigned, so '\xff' reads 255, and the text digit '0'
// reads 48. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"Missing", "", SnapshotProblem::MISSING, "no such file"},
        BadFileCase{"Empty", "", SnapshotProblem::WRONG_LENGTH, "it is 0 bytes long, not 22,500"},
        BadFileCase{"OneByte", "\1", SnapshotProblem::WRONG_LENGTH, "it is 1 byte long, not 22,500"},
        BadFileCase{"OneShort", std::string(22499, '\0'), SnapshotProblem::WRONG_LENGTH,
                    "it is 22499 bytes long, not 22,500"},
        BadFileCase{"OneLong", std::string(22501, '\0'), SnapshotProblem::WRONG_LENGTH,
                    "it is 22501 bytes long, not 22,500"},
        BadFileCase{"Doubled", std::string(45000, '\1'), SnapshotProblem::WRONG_LENGTH,
                    "it is 45000 bytes long, not 22,500"},
        // The first offending byte is named, with its site.
        BadFileCase{"Two", Snapshot({{152, 2}, {153, 3}}), SnapshotProblem::BAD_BYTE,
                    "byte 152 (site x 2, y 1) is 2, not 0 or 1"},
        BadFileCase{"NegativeIsShownUnsigned", Snapshot({{0, '\xff'}}), SnapshotProblem::BAD_BYTE,
                    "byte 0 (site x 0, y 0) is 255, not 0 or 1"},
        BadFileCase{"LastByte", Snapshot({{22499, 10}}), SnapshotProblem::BAD_BYTE,
                    "byte 22499 (site x 149, y 149) is 10, not 0 or 1"},
        BadFileCase{"WrittenAsText", std::string(22500, '0'), SnapshotProblem::BAD_BYTE,
                    "byte 0 (site x 0, y 0) is 48, not 0 or 1"}),
    [](const auto& info) { return info.param.name; });

// A directory counts as unreadable, with the system's own text for EISDIR, and not as NOT_A_FILE,
// which is kept for pipes and devices.
TEST(SnapshotReader, DirectoryIsUnreadable) {
  testing::ScratchDir scratch;
  SizedSnapshot snapshot;
  const SnapshotReadResult result = ReadWindowSnapshot(scratch.path(), snapshot);
  EXPECT_EQ(result.problem, SnapshotProblem::UNREADABLE);
  EXPECT_EQ(DescribeSnapshotProblem(result), std::string("cannot read it: ") + std::strerror(EISDIR));
}

TEST(SnapshotReader, FileWithoutReadPermissionIsUnreadable) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("s.dat"), Snapshot());
  // The content is a valid snapshot, so the removed permission is the only thing that can make the
  // read fail.
  ASSERT_EQ(chmod(scratch.File("s.dat").c_str(), 0), 0);
  SizedSnapshot snapshot;
  const SnapshotReadResult result = ReadWindowSnapshot(scratch.File("s.dat"), snapshot);
  EXPECT_EQ(result.problem, SnapshotProblem::UNREADABLE);
  EXPECT_EQ(DescribeSnapshotProblem(result), std::string("cannot read it: ") + std::strerror(EACCES));
}

// Whatever is not a regular file is refused before a byte is read: a device
// may never end and a FIFO without a writer would block the reader for good.
TEST(SnapshotReader, PipesSocketsAndDevicesAreRefusedUnread) {
  testing::ScratchDir scratch;
  const std::string fifo = scratch.File("fifo");
  // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would wait here
  // without end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = scratch.File("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The bounded copy cannot run past sun_path and always leaves a terminating zero.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // Binding is what creates the socket's entry in the folder; the test needs only that entry, so
  // nothing listens or connects.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  alarm(10);  // a blocked read ends the test program rather than hanging it
  for (const std::string& path : {std::string("/dev/zero"), fifo, socketPath}) {
    SizedSnapshot snapshot;
    const SnapshotReadResult result = ReadWindowSnapshot(path, snapshot);
    // The socket is expected as UNREADABLE, unlike the other two: a socket's path cannot be opened
    // with open(). Its description is left unchecked below, since it does not share the fixed
    // sentence for pipes and devices.
    EXPECT_EQ(result.problem, path == socketPath ? SnapshotProblem::UNREADABLE : SnapshotProblem::NOT_A_FILE)
        << path;
    if (path != socketPath) {
      EXPECT_EQ(DescribeSnapshotProblem(result), "it is not a regular file (a pipe, socket or device)");
    }
  }
  // Cancels the pending signal; left running, it would end the program during some later test.
  alarm(0);
  close(listener);
}

// The in-memory entry agrees with the file reader and never writes a site
// before the bytes are known to be a snapshot's length.
TEST(SnapshotReader, ParsesBytesInMemory) {
  std::string bytes = Snapshot({{152, 1}});
  std::int8_t sites[SITE_COUNT] = {};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(ParseSnapshot(data, bytes.size(), sites).problem, SnapshotProblem::NONE);
  EXPECT_EQ(sites[152], 1);
  EXPECT_EQ(sites[151], 0);
  // Same buffer, one byte fewer: the length argument alone decides, although the byte after it is
  // still there.
  const SnapshotReadResult shorter = ParseSnapshot(data, bytes.size() - 1, sites);
  EXPECT_EQ(DescribeSnapshotProblem(shorter), "it is 22499 bytes long, not 22,500");
  bytes[7] = 2;
  const SnapshotReadResult bad =
      ParseSnapshot(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sites);
  EXPECT_EQ(bad.problem, SnapshotProblem::BAD_BYTE);
  // The position is the index of the offending byte, counted from 0.
  EXPECT_EQ(bad.position, 7);
}

}  // namespace
}  // namespace dravik

namespace dravik {
namespace {

// One file for the any-size reader, described by its length and at most one nonzero byte. An index
// of -1 in poke leaves the file all zeros. The size is compared only for accepted files, so
// refused cases put 0 there.
struct AnySizeCase {
  const char* name;
  unsigned long long length;        // bytes of zeros written (sparse beyond a few MB)
  int expectedSize;                 // 0: the size follows from the length
  std::pair<long long, char> poke;  // a byte changed, when the index is >= 0
  SnapshotProblem problem;
  int size;  // read as N x N, when accepted
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const AnySizeCase& c) { return os << c.name; }
};

// The text expected when no size was asked for. The lengths it lists are squares of even sides: 8
// * 8 = 64, 10 * 10 = 100, 12 * 12 = 144, up to 16384 * 16384 = 268,435,456.
const std::string ANY_LENGTH = "not N x N for an even N in 8 ... 16384 (64, 100, 144, ... 268,435,456 bytes)";

class AnySizeTest : public ::testing::TestWithParam<AnySizeCase> {};

// Accepted files must give the right side, length and poked site; refused ones must leave the
// output exactly as it was.
TEST_P(AnySizeTest, ReadsEveryValidSizeAndNamesTheValidLengths) {
  const AnySizeCase& c = GetParam();
  testing::ScratchDir scratch;
  const std::string path = scratch.File("s.dat");
  {
    // Sparse: the file has its length without the disk holding it.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (c.poke.first >= 0) {
      ASSERT_EQ(fseeko(file, static_cast<off_t>(c.poke.first), SEEK_SET), 0);
      // fputc returns the byte written as an unsigned char widened to int, so the expected value
      // is cast the same way.
      ASSERT_EQ(std::fputc(c.poke.second, file), static_cast<unsigned char>(c.poke.second));
    }
    // The poked byte may still sit in the stream's buffer here and reach the file only at fclose.
    // Each poke index is below its case's length, so that late write does not change the length
    // set here.
    ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(c.length)), 0);
    std::fclose(file);
  }
  SizedSnapshot out;
  // No valid side is negative, so this value surviving shows that a refusal did not touch the
  // output.
  out.size = -7;
  const SnapshotReadResult result = ReadSnapshotOfAnySize(path, c.expectedSize, out);
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeSnapshotProblem(result), c.description);
  if (c.problem == SnapshotProblem::NONE) {
    ASSERT_EQ(out.size, c.size);
    // A fatal check, because the poked index is used on this vector below and must be inside it.
    ASSERT_EQ(out.sites.size(), c.length);
    // Accepted cases poke only the value 1, so exactly one site is set, or none without a poke.
    EXPECT_EQ(std::count(out.sites.begin(), out.sites.end(), 1), c.poke.first >= 0 ? 1 : 0);
    if (c.poke.first >= 0) {
      EXPECT_EQ(out.sites[static_cast<std::size_t>(c.poke.first)], 1);
    }
  } else {
    EXPECT_EQ(out.size, -7) << "a refused file changed the output";
    EXPECT_TRUE(out.sites.empty());
  }
}

// Each refused length breaks one rule: 81 is 9 * 9, an odd side; 36 is 6 * 6, below 8; 101 is no
// square; 16386 * 16386 = 268,500,996 is the first even square past the limit. With a size
// expected, an otherwise valid length is still refused: 22,500 is 150 * 150, but 100 asks for
// 10,000. Bad bytes are placed by the file's own side: byte 23 at side 10 is x 3, y 2, and byte
// 16385 at side 16384 is x 1, y 1.
INSTANTIATE_TEST_SUITE_P(
    Files, AnySizeTest,
    ::testing::Values(
        AnySizeCase{"Smallest", 64, 0, {63, 1}, SnapshotProblem::NONE, 8, ""},
        AnySizeCase{"Ten", 100, 0, {11, 1}, SnapshotProblem::NONE, 10, ""},
        AnySizeCase{"TheWindows", 22500, 0, {-1, 0}, SnapshotProblem::NONE, 150, ""},
        AnySizeCase{"Largest", 268435456, 0, {268435455, 1}, SnapshotProblem::NONE, 16384, ""},
        AnySizeCase{"ExpectedSize", 10000, 100, {9999, 1}, SnapshotProblem::NONE, 100, ""},
        AnySizeCase{"OddSide",
                    81,
                    0,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 81 bytes long, " + ANY_LENGTH},
        AnySizeCase{"TooSmall",
                    36,
                    0,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 36 bytes long, " + ANY_LENGTH},
        AnySizeCase{
            "Empty", 0, 0, {-1, 0}, SnapshotProblem::WRONG_LENGTH, 0, "it is 0 bytes long, " + ANY_LENGTH},
        AnySizeCase{"NotASquare",
                    101,
                    0,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 101 bytes long, " + ANY_LENGTH},
        AnySizeCase{"NextEvenSideTooLarge",
                    16386ULL * 16386,
                    0,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 268500996 bytes long, " + ANY_LENGTH},
        // Refused by its length alone: reading it would take a gibibyte.
        AnySizeCase{"GibibyteUnread",
                    1ULL << 30,
                    0,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 1073741824 bytes long, " + ANY_LENGTH},
        AnySizeCase{"OtherSizeThanExpected",
                    22500,
                    100,
                    {-1, 0},
                    SnapshotProblem::WRONG_LENGTH,
                    0,
                    "it is 22500 bytes long, not 10,000"},
        AnySizeCase{"BadByteNamesItsSite",
                    100,
                    0,
                    {23, 2},
                    SnapshotProblem::BAD_BYTE,
                    0,
                    "byte 23 (site x 3, y 2) is 2, not 0 or 1"},
        AnySizeCase{"BadByteOnTheLargest",
                    268435456,
                    16384,
                    {16385, 5},
                    SnapshotProblem::BAD_BYTE,
                    0,
                    "byte 16385 (site x 1, y 1) is 5, not 0 or 1"}),
    [](const auto& info) { return info.param.name; });

TEST(SnapshotReaderOfAnySize, PipesAndDirectoriesAreRefusedUnread) {
  testing::ScratchDir scratch;
  const std::string fifo = scratch.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SizedSnapshot out;
  alarm(10);  // a blocked read ends the test program rather than hanging it
  EXPECT_EQ(ReadSnapshotOfAnySize(fifo, 0, out).problem, SnapshotProblem::NOT_A_FILE);
  alarm(0);
  EXPECT_EQ(ReadSnapshotOfAnySize("/dev/zero", 0, out).problem, SnapshotProblem::NOT_A_FILE);
  // A directory and a missing path keep their own problems here too, separate from the refusal of
  // pipes and devices.
  EXPECT_EQ(ReadSnapshotOfAnySize(scratch.path(), 0, out).problem, SnapshotProblem::UNREADABLE);
  EXPECT_EQ(ReadSnapshotOfAnySize(scratch.File("none"), 0, out).problem, SnapshotProblem::MISSING);
}

TEST(SnapshotReaderOfAnySize, ParsesBytesInMemoryAsTheFileReaderDoes) {
  std::vector<std::uint8_t> bytes(144, 0);
  // With 144 bytes the side is 12, so index 13 is x 1, y 1.
  bytes[13] = 1;
  SizedSnapshot out;
  ASSERT_EQ(ParseSnapshotOfAnySize(bytes.data(), bytes.size(), 0, out).problem, SnapshotProblem::NONE);
  EXPECT_EQ(out.size, 12);
  EXPECT_EQ(out.sites[13], 1);
  // One byte fewer is no square, and with no size expected the text lists the valid lengths; the
  // next check expects side 10, so its text names only 100.
  EXPECT_EQ(DescribeSnapshotProblem(ParseSnapshotOfAnySize(bytes.data(), 143, 0, out)),
            "it is 143 bytes long, " + ANY_LENGTH);
  EXPECT_EQ(DescribeSnapshotProblem(ParseSnapshotOfAnySize(bytes.data(), bytes.size(), 10, out)),
            "it is 144 bytes long, not 100");
}

// A film's height map is the same N x N bytes, each a column's height: read as
// heights every byte 0 ... 255 is kept as it is, from memory and from a file,
// while a lattice of atoms still refuses the first above 1.
TEST(SnapshotReaderOfAnySize, AHeightMapTakesEveryByte) {
  std::vector<std::uint8_t> bytes(256);
  // The 256 bytes make a 16 x 16 map holding each value once, from 255 down to 0. The very first
  // byte is therefore already too large for a lattice of atoms.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - i);
  testing::ScratchDir scratch;
  const std::string path = scratch.File("film.dat");
  testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from memory");
    // Sends the same bytes through either entry, so both are held to the same expectations.
    const auto read = [&](SizedSnapshot& out, SnapshotBytes kind) {
      return fromFile ? ReadSnapshotOfAnySize(path, 0, out, kind)
                      : ParseSnapshotOfAnySize(bytes.data(), bytes.size(), 0, out, kind);
    };
    SizedSnapshot film;
    ASSERT_EQ(read(film, SnapshotBytes::HEIGHTS).problem, SnapshotProblem::NONE);
    EXPECT_EQ(film.size, 16);
    ASSERT_EQ(film.sites.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Compared as unsigned bytes: a height of 128 or more held in a signed byte would otherwise
      // read as negative, 255 as -1.
      ASSERT_EQ(static_cast<std::uint8_t>(film.sites[i]), bytes[i]) << "byte " << i;
    }
    // A fresh output, since film already holds sites and could not show that the refusal left it
    // empty.
    SizedSnapshot sites;
    EXPECT_EQ(DescribeSnapshotProblem(read(sites, SnapshotBytes::SITES)),
              "byte 0 (site x 0, y 0) is 255, not 0 or 1");
    EXPECT_TRUE(sites.sites.empty());
    // The length is checked as for any snapshot.
    EXPECT_EQ(ParseSnapshotOfAnySize(bytes.data(), 255, 0, film, SnapshotBytes::HEIGHTS).problem,
              SnapshotProblem::WRONG_LENGTH);
  }
}

// Each problem as the library's one error: the kind a front end tells apart
// (Python raises by it), the errno, and the one line naming the file.
TEST(SnapshotReader, ProblemsBecomeErrorsOfTheirKind) {
  testing::ScratchDir scratch;
  const std::string fifo = scratch.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::WriteFile(scratch.File("good.dat"), Snapshot());
  testing::WriteFile(scratch.File("short.dat"), std::string(100, '\0'));
  testing::WriteFile(scratch.File("bad.dat"), Snapshot({{152, 2}}));
  // A wrong length and a bad byte both become INVALID_FILE and differ only in the reason. The
  // errno is set for the missing file and the directory, and is 0 where the refusal comes from
  // what the file is or holds.
  const struct {
    std::string path;
    ErrorKind kind;
    int systemError;
    std::string reason;
  } cases[] = {
      {scratch.File("good.dat"), ErrorKind::NONE, 0, ""},
      {scratch.File("missing.dat"), ErrorKind::NOT_FOUND, ENOENT, "no such file"},
      {scratch.path(), ErrorKind::UNREADABLE, EISDIR,
       std::string("cannot read it: ") + std::strerror(EISDIR)},
      {fifo, ErrorKind::NOT_A_FILE, 0, "it is not a regular file (a pipe, socket or device)"},
      {scratch.File("short.dat"), ErrorKind::INVALID_FILE, 0, "it is 100 bytes long, not 22,500"},
      {scratch.File("bad.dat"), ErrorKind::INVALID_FILE, 0, "byte 152 (site x 2, y 1) is 2, not 0 or 1"},
  };
  alarm(10);  // a blocked read ends the test program rather than hanging it
  for (const auto& c : cases) {
    SizedSnapshot snapshot;
    const Error error = SnapshotError(ReadWindowSnapshot(c.path, snapshot), "cannot start from", c.path);
    // Comparing the names instead of the enum values makes a failure print readable text.
    EXPECT_STREQ(ErrorKindName(error.kind), ErrorKindName(c.kind)) << c.path;
    EXPECT_EQ(error.Failed(), c.kind != ErrorKind::NONE) << c.path;
    EXPECT_EQ(error.systemError, c.systemError) << c.path;
    // Success leaves both message and path empty, even though the path was passed in.
    if (c.kind == ErrorKind::NONE) {
      EXPECT_EQ(error.message, "");
      EXPECT_EQ(error.path, "");
    } else {
      EXPECT_EQ(error.message, "cannot start from '" + c.path + "': " + c.reason);
      EXPECT_EQ(error.path, c.path);
    }
  }
  // Only non-fatal checks stand between setting the alarm and this line, so a failed case does not
  // skip the cancelling.
  alarm(0);
}

}  // namespace
}  // namespace dravik
