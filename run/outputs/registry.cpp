#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "run/outputs/output.h"
#include "run/session.h"
#include "snapshot/checkpoint.h"

namespace dravik {

// Each defined in the file of its name in this folder.
std::unique_ptr<Output> MakeStatisticsSeries(const OutputSetting& setting);
std::unique_ptr<Output> MakeSizeHistogram(const OutputSetting& setting);
std::unique_ptr<Output> MakeCaptureZones(const OutputSetting& setting);
std::unique_ptr<Output> MakeVoronoiZones(const OutputSetting& setting);
std::unique_ptr<Output> MakeMarkSnapshots(const OutputSetting& setting);
std::unique_ptr<Output> MakeFrames(const OutputSetting& setting);
std::unique_ptr<Output> MakeKeptRows(const OutputSetting& setting);
std::unique_ptr<SurfaceOutput> MakeLatticeSnapshot(const SurfaceSetting& setting);
std::unique_ptr<SurfaceOutput> MakeFinalPicture(const SurfaceSetting& setting);
// Whether a file name is one the frames, or the snapshots at coverage marks,
// give their own files: in frames.cpp and mark_snapshots.cpp.
bool IsFrameName(std::string_view name);
bool IsMarkName(std::string_view name);

namespace {

using OutputMaker = std::unique_ptr<Output> (*)(const OutputSetting&);

// An output as registered: its maker and what it writes.
struct Registration {
  OutputMaker make;
  OutputFiles files;
};

// Each series file's role is the checkpoint format's number for it
// (snapshot/checkpoint.h); a new series needs a new one there.
//
// The last number of a series or a folder, and of a path below, is its place
// among the run's paths as the checks before a run name them (a collision
// names the earlier first): the order they had before the outputs were
// registered, kept so that every message stays. A new one takes the next
// number after CHECKPOINT_PATH's.
constexpr SeriesKind STATISTICS_SERIES[] = {
    {"--stats", &RecordingOptions::statsPath, SERIES_STATS, "statistics", 2},
    {"--stats-exact", &RecordingOptions::statsExactPath, SERIES_STATS_EXACT, "statistics", 3}};
constexpr SeriesKind SIZES_SERIES[] = {{"--sizes", &RecordingOptions::sizesPath, SERIES_SIZES, "sizes", 5}};
constexpr SeriesKind CAPTURE_ZONES_SERIES[] = {
    {"--capture-zones", &RecordingOptions::captureZonesPath, SERIES_CAPTURE_ZONES, "capture zones", 6}};
constexpr SeriesKind VORONOI_ZONES_SERIES[] = {
    {"--voronoi-zones", &RecordingOptions::voronoiZonesPath, SERIES_VORONOI_ZONES, "Voronoi zones", 9}};
// The snapshots at coverage marks have no `recorded`: the resume agreement
// checks their folder against the one the checkpoint names, not only its
// presence.
constexpr FolderKind MARK_SNAPSHOTS_FOLDER[] = {{"--snapshots-at-coverage",
                                                 &RecordingOptions::markSnapshotsDirectory, nullptr,
                                                 "snapshots to", &IsMarkName, 7}};
constexpr FolderKind FRAMES_FOLDER[] = {
    {"--frames", &RecordingOptions::framesDirectory,
     [](const CheckpointState& checkpoint) { return checkpoint.framesEvery > 0; }, "frames to", &IsFrameName,
     4}};

// Every output, in the order the recorder calls them. The order shows: it is
// the order of a row's files and of their syncs, of the series in a
// checkpoint's record, of which file a failure names first, and of the
// options the resume agreement checks. A new output goes before KeptRows, so
// that a row is kept once every file has it.
//
// To add an output: a file in this folder with a class derived from Output
// and its maker, declared above, and a row in this list with its files (and
// the file in CMakeLists.txt); its files and folders are then checked before
// every run like the others, a sweep makes and clears its folders, and
// Python's module takes its paths by name (the option without its dashes).
// Its options go in RecordingOptions; a series file of its own also needs a
// role number in the checkpoint format (snapshot/checkpoint.h,
// SERIES_ROLE_COUNT raised, and its name for the reader's messages in
// snapshot/checkpoint_messages.cpp).
constexpr Registration REGISTERED[] = {
    {&MakeStatisticsSeries, {STATISTICS_SERIES, {}}},
    {&MakeSizeHistogram, {SIZES_SERIES, {}}},
    {&MakeCaptureZones, {CAPTURE_ZONES_SERIES, {}}},
    {&MakeVoronoiZones, {VORONOI_ZONES_SERIES, {}}},
    {&MakeMarkSnapshots, {{}, MARK_SNAPSHOTS_FOLDER}},
    {&MakeFrames, {{}, FRAMES_FOLDER}},
    {&MakeKeptRows, {}},  // rows as values, for the caller
};

using SurfaceMaker = std::unique_ptr<SurfaceOutput> (*)(const SurfaceSetting&);

// A file a surface output, or the session itself, writes: where the plan
// puts it, with its place as above.
struct PlanPath {
  const char* option;
  const char* what;
  std::string RunPlan::*path;
  int checkOrder;
};

struct SurfaceRegistration {
  SurfaceMaker make;
  PlanPath path;
};

// The surface outputs, in the order the session calls them. Their paths are
// the plan's, and no checkpoint records them: a resumed run simply writes
// them again.
constexpr SurfaceRegistration SURFACE_REGISTERED[] = {
    {&MakeLatticeSnapshot, {"--snapshot", "snapshot", &RunPlan::snapshotPath, 0}},  // on the session's rhythm
    {&MakeFinalPicture, {"--png", "picture", &RunPlan::pngPath, 1}},                // at the end
};

// The checkpoint, which the session writes itself.
constexpr PlanPath CHECKPOINT_PATH = {"--checkpoint", "checkpoint", &RunPlan::checkpointPath, 8};

// Every path of `plan` with its place, the empty ones too, in the registry's
// order.
std::vector<std::pair<int, WrittenPath>> PlacedPaths(const RunPlan& plan) {
  std::vector<std::pair<int, WrittenPath>> paths;
  const auto plain = [&](const PlanPath& path) {
    WrittenPath written{path.option, path.what, plan.*path.path};
    written.planField = path.path;
    paths.push_back({path.checkOrder, std::move(written)});
  };
  for (const Registration& output : REGISTERED) {
    for (const SeriesKind& kind : output.files.series) {
      WrittenPath written{kind.option, kind.what, plan.recording.*kind.path};
      written.recordingField = kind.path;
      paths.push_back({kind.checkOrder, std::move(written)});
    }
    for (const FolderKind& kind : output.files.folders) {
      WrittenPath written{kind.option, kind.what, plan.recording.*kind.path, true, kind.ownsName};
      written.recordingField = kind.path;
      paths.push_back({kind.checkOrder, std::move(written)});
    }
  }
  for (const SurfaceRegistration& output : SURFACE_REGISTERED) plain(output.path);
  plain(CHECKPOINT_PATH);
  return paths;
}

// Them in the checks' order.
std::vector<std::pair<int, WrittenPath>> CheckedPaths(const RunPlan& plan) {
  std::vector<std::pair<int, WrittenPath>> paths = PlacedPaths(plan);
  std::stable_sort(paths.begin(), paths.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return paths;
}

}  // namespace

std::vector<std::unique_ptr<Output>> MakeOutputs(const OutputSetting& setting) {
  std::vector<std::unique_ptr<Output>> outputs;
  for (const Registration& output : REGISTERED) {
    outputs.push_back(output.make({setting.options, setting.run, setting.rows, output.files.series}));
  }
  return outputs;
}

std::vector<OutputFiles> RegisteredOutputFiles() {
  std::vector<OutputFiles> files;
  for (const Registration& output : REGISTERED) files.push_back(output.files);
  return files;
}

std::vector<std::unique_ptr<SurfaceOutput>> MakeSurfaceOutputs(const SurfaceSetting& setting) {
  std::vector<std::unique_ptr<SurfaceOutput>> outputs;
  for (const SurfaceRegistration& output : SURFACE_REGISTERED) outputs.push_back(output.make(setting));
  return outputs;
}

std::string& WrittenPath::In(RunPlan& plan) const {
  return planField != nullptr ? plan.*planField : plan.recording.*recordingField;
}

std::vector<WrittenPath> RunWrittenPaths(const RunPlan& plan) {
  std::vector<WrittenPath> paths;
  for (auto& [place, path] : CheckedPaths(plan)) {
    if (!path.path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<WrittenPath> RegisteredWrittenPaths(PathOrder order) {
  std::vector<WrittenPath> paths;
  for (auto& [place, path] : order == PathOrder::CHECKS ? CheckedPaths(RunPlan{}) : PlacedPaths(RunPlan{})) {
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace dravik
