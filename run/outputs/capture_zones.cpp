#include <string>

#include "run/islands.h"
#include "run/outputs/output.h"

namespace dravik {

namespace {

// Every island's capture zone with each row (--capture-zones): a line per
// island, numbered from 1 in the order of their first sites.
class CaptureZones final : public RowLinesOutput {
 public:
  explicit CaptureZones(const OutputSetting& setting) : RowLinesOutput(setting, CAPTURE_ZONES_HEADER) {}

 private:
  // The row's island labelling, not a new one.
  std::string RowLines(const RowContext& context) const override {
    return CaptureZoneLines(context.run.Analyser(), context.run.Lattice(), context.markPrefix);
  }
};

}  // namespace

std::unique_ptr<Output> MakeCaptureZones(const OutputSetting& setting) {
  return std::make_unique<CaptureZones>(setting);
}

}  // namespace dravik
