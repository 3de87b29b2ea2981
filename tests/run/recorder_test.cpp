#include "run/recorder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run/outputs/output.h"
#include "run/run.h"
#include "simulation/exact_number.h"
#include "snapshot/checkpoint.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::ScratchDir;

// An older checkpoint carries its series as text; a resume writes it out and
// appends to it, so only a series of this run may be taken.
TEST(RecorderResume, AnOlderCheckpointsStoredSeriesMustBeASeriesUpToItsTick) {
  dravik::Run run(7, ModelParameters{}, EngineKind::FAST);
  for (int i = 0; i < 20; ++i) run.AdvanceTick();
  std::string header;
  for (const std::string& column : StatisticsColumns()) header += (header.empty() ? "" : ",") + column;
  header += "\n";
  const std::string row10 = "10,600,1,2,3,4,5,6,7,8,9,1,1,0.000044,1,0,0,0,0\n";
  const std::string row20 = "20,1200,1,2,3,4,5,6,7,8,9,1,1,0.000044,1,0,0,0,0\n";
  const struct {
    const char* name;
    std::string series;
    const char* problem;  // part of the refusal, or nullptr
  } cases[] = {
      {"whole", header + row10 + row20, nullptr},
      {"header alone", header, nullptr},
      {"not a series", "hello", "does not begin with the series header"},
      {"cut inside a row", header + row10 + "20,1200,1", "ends inside row 2"},
      {"ticks falling", header + row20 + row10, "row 2"},
      {"past the checkpoint", header + row10 + "30,1800,1\n", "row 2"},
      {"no tick", header + "x,1\n", "row 1"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    CheckpointState checkpoint;
    run.Capture(checkpoint);
    checkpoint.recordingKnown = false;
    checkpoint.series = c.series;
    RecordingOptions options;
    options.statsPath = scratch.File("st.csv");
    Recorder recorder(options, run);
    const OutputFailure failure = recorder.Resume(checkpoint, false);
    const std::string& refusal = failure.message;
    if (c.problem == nullptr) {
      EXPECT_FALSE(failure.Failed()) << c.name;
      EXPECT_EQ(testing::ReadFile(scratch.File("st.csv")), c.series.empty() ? header : c.series) << c.name;
    } else {
      EXPECT_EQ(failure.kind, ErrorKind::MISMATCH) << c.name;
      EXPECT_NE(refusal.find(c.problem), std::string::npos) << c.name << ": " << refusal;
      EXPECT_FALSE(testing::FileExists(scratch.File("st.csv"))) << c.name << ": nothing written";
    }
  }
}

// A series that cannot be begun again on resuming is a failed write, with its
// file and errno, for both ways of resuming: not a file at odds with the run.
TEST(RecorderResume, ASeriesThatCannotBeBegunAgainIsAFailedWrite) {
  dravik::Run run(7, ModelParameters{}, EngineKind::FAST);
  for (int i = 0; i < 20; ++i) run.AdvanceTick();
  for (const bool recordingKnown : {true, false}) {
    ScratchDir scratch;
    testing::WriteFile(scratch.File("plain"), "");
    CheckpointState checkpoint;
    run.Capture(checkpoint);
    checkpoint.recordingKnown = recordingKnown;  // false: an older checkpoint, its series as text
    RecordingOptions options;
    options.statsPath = scratch.File("plain") + "/st.csv";  // under a file, not a folder
    Recorder recorder(options, run);
    const OutputFailure failure = recorder.Resume(checkpoint, true);
    EXPECT_EQ(failure.kind, ErrorKind::WRITE_FAILED) << recordingKnown;
    EXPECT_EQ(failure.path, options.statsPath) << recordingKnown;
    EXPECT_EQ(failure.systemError, ENOTDIR) << recordingKnown;
    EXPECT_EQ(failure.message,
              "cannot write statistics '" + options.statsPath + "': " + std::strerror(ENOTDIR))
        << recordingKnown;
  }
}

// A continuous run's series ends with the ring's count, and its exact twin
// then with the monomers' integral. A file begun before those columns were
// written, adopted from its checkpoint, goes on as it began: every row has
// the cells of its header, the plain file and the exact one alike.
TEST(RecorderResume, ASeriesBegunWithoutTheRingsColumnGoesOnWithout) {
  ContinuousModel model;
  model.size = 12;
  model.boundary = Boundary::ABSORBING;
  model.temperature = 300;
  model.flux = 1e9;
  dravik::Run run(3, model, EngineKind::FAST);
  for (int i = 0; i < 5; ++i) run.AdvanceTick();
  std::string header;
  for (const std::string& column : StatisticsColumns(Kinetics::CONTINUOUS)) {
    header += (header.empty() ? "" : ",") + column;
  }
  ASSERT_TRUE(header.ends_with(",lost,absorbed"));
  const std::string earlier = header.substr(0, header.size() - std::string(",absorbed").size()) + "\n";
  const std::string exactHeader = header + ",monomer_integral\n";
  header += "\n";
  const auto cells = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
  // What the plain file and the exact one were begun with.
  const std::pair<std::string, std::string> begunAs[] = {
      {earlier, earlier}, {header, header}, {header, exactHeader}};
  for (const auto& [plainBegun, exactBegun] : begunAs) {
    ScratchDir scratch;
    RecordingOptions options;
    options.statsPath = scratch.File("st.csv");
    options.statsExactPath = scratch.File("sx.csv");
    options.statsEvery = 1;
    CheckpointState checkpoint;
    run.Capture(checkpoint);
    for (const auto& [path, role, begun] :
         {std::tuple{options.statsPath, SERIES_STATS, plainBegun},
          std::tuple{options.statsExactPath, SERIES_STATS_EXACT, exactBegun}}) {
      testing::WriteFile(path, begun);
      const auto* bytes = reinterpret_cast<const Bytef*>(begun.data());
      checkpoint.seriesFiles.push_back(
          {role, begun.size(), static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(begun.size())))});
    }
    {
      Recorder recorder(options, run);
      ASSERT_FALSE(recorder.Resume(checkpoint, false).Failed());
      for (int i = 0; i < 3; ++i) {
        run.AdvanceTick();
        ASSERT_FALSE(recorder.EndTick(run.Tick(), run.Tally()).Failed());
      }
      ASSERT_FALSE(recorder.Flush().Failed());
    }
    for (const auto& [path, begun] :
         {std::pair{options.statsPath, plainBegun}, std::pair{options.statsExactPath, exactBegun}}) {
      std::istringstream in(testing::ReadFile(path));
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      ASSERT_EQ(lines.size(), 4u) << path;
      EXPECT_EQ(lines[0] + "\n", begun) << path;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(cells(lines[i]), cells(begun)) << path << " line " << i + 1 << ": " << lines[i];
      }
      const std::string& last = lines.back();
      if (begun == header) {
        EXPECT_EQ(last.substr(last.rfind(',') + 1), std::to_string(run.Absorbed())) << last;
      } else if (begun == exactHeader) {
        EXPECT_EQ(last.substr(last.rfind(',') + 1), FormatExact(*run.MonomerIntegral())) << last;
      }
    }
  }
}

// Each series file a run begins names its own kind and path when it cannot be
// begun, and leaves none of the series begun before it at its target.
TEST(RecorderBegin, ASeriesThatCannotBeBegunIsNamedAndLeavesNoneInPlace) {
  const struct {
    const char* what;
    std::string RecordingOptions::*path;
  } cases[] = {
      {"statistics", &RecordingOptions::statsPath},
      {"statistics", &RecordingOptions::statsExactPath},
      {"sizes", &RecordingOptions::sizesPath},
      {"capture zones", &RecordingOptions::captureZonesPath},
  };
  dravik::Run run(7, ModelParameters{}, EngineKind::FAST);
  for (const auto& c : cases) {
    ScratchDir scratch;
    RecordingOptions options;
    options.statsPath = scratch.File("st.csv");
    options.statsExactPath = scratch.File("ex.csv");
    options.sizesPath = scratch.File("sz.csv");
    options.captureZonesPath = scratch.File("cz.csv");
    options.*c.path = scratch.File("missing/file.csv");
    const OutputFailure failure = [&] {
      Recorder recorder(options, run);
      return recorder.Begin();
    }();
    EXPECT_EQ(failure.message, std::string("cannot write ") + c.what + " '" +
                                   scratch.File("missing/file.csv") + "': " + std::strerror(ENOENT));
    EXPECT_EQ(failure.path, scratch.File("missing/file.csv"));
    EXPECT_EQ(failure.systemError, ENOENT);
    for (const char* name : {"st.csv", "ex.csv", "sz.csv", "cz.csv"}) {
      EXPECT_FALSE(testing::FileExists(scratch.File(name))) << c.what << ": " << name;
    }
  }
}

// A checkpoint finds each series file again by its role: each option's file is
// recorded under its own, whichever others are written beside it.
TEST(RecorderRecord, EachSeriesFileIsRecordedUnderItsOwnRole) {
  const struct {
    std::string RecordingOptions::*path;
    std::uint8_t role;
  } cases[] = {
      {&RecordingOptions::statsPath, SERIES_STATS},
      {&RecordingOptions::statsExactPath, SERIES_STATS_EXACT},
      {&RecordingOptions::sizesPath, SERIES_SIZES},
      {&RecordingOptions::captureZonesPath, SERIES_CAPTURE_ZONES},
  };
  dravik::Run run(7, ModelParameters{}, EngineKind::FAST);
  for (const auto& c : cases) {
    ScratchDir scratch;
    RecordingOptions options;
    options.*c.path = scratch.File("series.csv");
    Recorder recorder(options, run);
    ASSERT_FALSE(recorder.Begin().Failed());
    CheckpointState checkpoint;
    recorder.Record(checkpoint);
    ASSERT_EQ(checkpoint.seriesFiles.size(), 1U) << int{c.role};
    EXPECT_EQ(checkpoint.seriesFiles[0].role, c.role);
  }
}

// The outputs' series files as registered: two that shared a role or an
// option would be taken for one another by a checkpoint or a resume.
TEST(OutputRegistry, EverySeriesFileHasARoleAndAnOptionOfItsOwn) {
  std::set<int> roles;
  std::set<std::string> options;
  for (const OutputFiles& files : RegisteredOutputFiles()) {
    for (const SeriesKind& kind : files.series) {
      EXPECT_LT(kind.role, SERIES_ROLE_COUNT) << kind.option;
      EXPECT_TRUE(roles.insert(kind.role).second) << kind.option;
      EXPECT_TRUE(options.insert(kind.option).second) << kind.option;
    }
    for (const FolderKind& kind : files.folders)
      EXPECT_TRUE(options.insert(kind.option).second) << kind.option;
  }
  EXPECT_EQ(roles.size(), SERIES_ROLE_COUNT);
}

}  // namespace
}  // namespace dravik
