/*
 * Writes the whole lattice to a numbered file of its own each time a coverage mark is passed, and
 * does nothing when no folder is given. The naming function and the name test form a pair: a
 * change to the pattern in one must be made in the other.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "run/outputs/output.h"
#include "simulation/exact_number.h"
#include "snapshot/atomic_file.h"

namespace dravik {

std::string MarkSnapshotName(long long index, double mark) {
  // Room for any long long: at most 20 characters and the terminating null.
  char number[32];
  std::snprintf(number, sizeof number, "%05lld", index);
  return std::string("mark_") + number + "_coverage_" + FormatExact(mark) + ".dat";
}

// Only the fixed parts are tested, so any text may stand where the number and the mark do.
bool IsMarkName(std::string_view name) {
  // mark_NNNNN_coverage_*.dat, as MarkSnapshotName makes them.
  return name.starts_with("mark_") && name.ends_with(".dat") &&
         name.find("_coverage_") != std::string_view::npos;
}

namespace {

// A snapshot of the lattice at every coverage mark (--snapshots-at-coverage),
// each a file of its own, written whole at once.
class MarkSnapshots final : public Output {
 public:
  explicit MarkSnapshots(const OutputSetting& setting) : m_options(setting.options), m_run(setting.run) {}

  OutputFailure AtMark(long long index) override {
    // Without this return, an empty folder would put the files in the working directory.
    if (m_options.markSnapshotsDirectory.empty()) return {};
    // `index` must be below the number of marks; names count from one, so index 0 gives
    // mark_00001_coverage_ and the first mark's value.
    const std::string path =
        (std::filesystem::path(m_options.markSnapshotsDirectory) /
         MarkSnapshotName(index + 1, m_options.coverageMarks[static_cast<std::size_t>(index)]))
            .string();
    if (const int error = WriteFileAtomically(path, m_run.SnapshotBytes(),
                                              static_cast<std::size_t>(m_run.SiteCount()), false);
        error != 0) {
      return SystemFailure("snapshot", path, error);
    }
    return {};
  }

 private:
  // Both are references, so the options and the run must outlive this output.
  const RecordingOptions& m_options;
  const Run& m_run;
};

}  // namespace

std::unique_ptr<Output> MakeMarkSnapshots(const OutputSetting& setting) {
  return std::make_unique<MarkSnapshots>(setting);
}

}  // namespace dravik
