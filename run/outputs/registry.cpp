#include <memory>
#include <vector>

#include "run/outputs/output.h"
#include "snapshot/checkpoint.h"

namespace dravik {

// Each defined in the file of its name in this folder.
std::unique_ptr<Output> MakeStatisticsSeries(const OutputSetting& setting);
std::unique_ptr<Output> MakeSizeHistogram(const OutputSetting& setting);
std::unique_ptr<Output> MakeCaptureZones(const OutputSetting& setting);
std::unique_ptr<Output> MakeMarkSnapshots(const OutputSetting& setting);
std::unique_ptr<Output> MakeFrames(const OutputSetting& setting);
std::unique_ptr<Output> MakeKeptRows(const OutputSetting& setting);
std::unique_ptr<SurfaceOutput> MakeLatticeSnapshot(const SurfaceSetting& setting);
std::unique_ptr<SurfaceOutput> MakeFinalPicture(const SurfaceSetting& setting);

namespace {

using OutputMaker = std::unique_ptr<Output> (*)(const OutputSetting&);

// An output as registered: its maker and what it writes.
struct Registration {
  OutputMaker make;
  OutputFiles files;
};

// Each series file's role is the checkpoint format's number for it
// (snapshot/checkpoint.h); a new series needs a new one there.
constexpr SeriesKind STATISTICS_SERIES[] = {
    {"--stats", &RecordingOptions::statsPath, SERIES_STATS, "statistics"},
    {"--stats-exact", &RecordingOptions::statsExactPath, SERIES_STATS_EXACT, "statistics"}};
constexpr SeriesKind SIZES_SERIES[] = {{"--sizes", &RecordingOptions::sizesPath, SERIES_SIZES, "sizes"}};
constexpr SeriesKind CAPTURE_ZONES_SERIES[] = {
    {"--capture-zones", &RecordingOptions::captureZonesPath, SERIES_CAPTURE_ZONES, "capture zones"}};
// The snapshots at coverage marks are not here: the resume agreement checks
// their folder against the one the checkpoint names, not only its presence.
constexpr FolderKind FRAMES_FOLDER[] = {
    {"--frames", &RecordingOptions::framesDirectory,
     [](const CheckpointState& checkpoint) { return checkpoint.framesEvery > 0; }}};

// Every output, in the order the recorder calls them. The order shows: it is
// the order of a row's files and of their syncs, of the series in a
// checkpoint's record, of which file a failure names first, and of the
// options the resume agreement checks. A new output goes before KeptRows, so
// that a row is kept once every file has it.
//
// To add an output: a file in this folder with a class derived from Output
// and its maker, declared above, and a row in this list with its files (and
// the file in CMakeLists.txt). Its options go in RecordingOptions; a series
// file of its own also needs a role number in the checkpoint format
// (snapshot/checkpoint.h, SERIES_ROLE_COUNT raised, and its name for the
// reader's messages in snapshot/checkpoint_messages.cpp).
constexpr Registration REGISTERED[] = {
    {&MakeStatisticsSeries, {STATISTICS_SERIES, {}}},
    {&MakeSizeHistogram, {SIZES_SERIES, {}}},
    {&MakeCaptureZones, {CAPTURE_ZONES_SERIES, {}}},
    {&MakeMarkSnapshots, {}},  // --snapshots-at-coverage
    {&MakeFrames, {{}, FRAMES_FOLDER}},
    {&MakeKeptRows, {}},  // rows as values, for the caller
};

using SurfaceMaker = std::unique_ptr<SurfaceOutput> (*)(const SurfaceSetting&);

// The surface outputs, in the order the session calls them. Their paths are
// the plan's, and no checkpoint records them: a resumed run simply writes
// them again.
constexpr SurfaceMaker SURFACE_REGISTERED[] = {
    &MakeLatticeSnapshot,  // the snapshot, on the session's rhythm
    &MakeFinalPicture,     // --png, at the end
};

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
  for (const SurfaceMaker make : SURFACE_REGISTERED) outputs.push_back(make(setting));
  return outputs;
}

}  // namespace dravik
