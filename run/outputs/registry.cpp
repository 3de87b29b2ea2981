#include <memory>
#include <vector>

#include "run/outputs/output.h"

namespace dravik {

// Each defined in the file of its name in this folder.
std::unique_ptr<Output> MakeStatisticsSeries(const OutputSetting& setting);
std::unique_ptr<Output> MakeSizeHistogram(const OutputSetting& setting);
std::unique_ptr<Output> MakeCaptureZones(const OutputSetting& setting);
std::unique_ptr<Output> MakeMarkSnapshots(const OutputSetting& setting);
std::unique_ptr<Output> MakeFrames(const OutputSetting& setting);
std::unique_ptr<Output> MakeKeptRows(const OutputSetting& setting);

namespace {

using OutputMaker = std::unique_ptr<Output> (*)(const OutputSetting&);

// Every output, in the order the recorder calls them. The order shows: it is
// the order of a row's files and of their syncs, of the series in a
// checkpoint's record, and of which file a failure names first. A new output
// goes before KeptRows, so that a row is kept once every file has it.
//
// To add an output: a file in this folder with a class derived from Output
// and its maker, declared above, and a row in this list (and the file in
// CMakeLists.txt). Its options go in RecordingOptions; a series file of its
// own also needs a role in snapshot/checkpoint.h and its line in the resume
// agreement (run/resume_policy.cpp).
constexpr OutputMaker REGISTERED[] = {
    &MakeStatisticsSeries,  // --stats, --stats-exact
    &MakeSizeHistogram,     // --sizes
    &MakeCaptureZones,      // --capture-zones
    &MakeMarkSnapshots,     // --snapshots-at-coverage
    &MakeFrames,            // --frames
    &MakeKeptRows,          // rows as values, for the caller
};

}  // namespace

std::vector<std::unique_ptr<Output>> MakeOutputs(const OutputSetting& setting) {
  std::vector<std::unique_ptr<Output>> outputs;
  for (const OutputMaker make : REGISTERED) outputs.push_back(make(setting));
  return outputs;
}

}  // namespace dravik
