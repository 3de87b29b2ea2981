#include <string>

#include "analysis/capture_zones.h"
#include "run/outputs/output.h"
#include "simulation/exact_number.h"

namespace dravik {

namespace {

// Every island's capture zone with each row (--capture-zones): a line per
// island, numbered from 1 in the order of their first sites.
class CaptureZones final : public Output {
 public:
  explicit CaptureZones(const OutputSetting& setting) {
    m_slot.Take(setting.series[0], setting.options);
    m_slot.header = CAPTURE_ZONES_HEADER;
  }

  void ListSeries(std::vector<SeriesSlot*>& slots) override { slots.push_back(&m_slot); }

  OutputFailure AtRow(const RowContext& context) override {
    if (!m_slot.file.IsOpen()) return {};
    // The row's island labelling, not a new one.
    const IslandAnalyser& analyser = context.run.Analyser();
    const std::vector<double> areas = CaptureZoneAreas(analyser, context.run.Lattice());
    std::string lines;
    std::size_t island = 0;
    for (int group = 0; group < analyser.GroupCount(); ++group) {
      const int size = analyser.GroupSize()[group];
      if (size < 2) continue;
      lines += context.markPrefix + std::to_string(island + 1) + "," + std::to_string(size) + "," +
               FormatExact(areas[island]) + "\n";
      ++island;
    }
    if (const int error = m_slot.file.Append(lines); error != 0) {
      return SystemFailure(m_slot.what, m_slot.file.Path(), error);
    }
    return {};
  }

 private:
  SeriesSlot m_slot;
};

}  // namespace

std::unique_ptr<Output> MakeCaptureZones(const OutputSetting& setting) {
  return std::make_unique<CaptureZones>(setting);
}

}  // namespace dravik
