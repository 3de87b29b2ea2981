#include <string>

#include "run/outputs/output.h"

namespace dravik {

namespace {

// The island size histogram of every row's lattice (--sizes): a line per size
// present.
class SizeHistogram final : public Output {
 public:
  explicit SizeHistogram(const OutputSetting& setting) {
    m_slot.Take(setting.series[0], setting.options);
    m_slot.header = SIZES_HEADER;
  }

  void ListSeries(std::vector<SeriesSlot*>& slots) override { slots.push_back(&m_slot); }

  OutputFailure AtRow(const RowContext& context) override {
    if (!m_slot.file.IsOpen()) return {};
    std::string lines;
    for (const auto& [size, count] : context.run.Analyser().SizeDistribution()) {
      lines += context.markPrefix + std::to_string(size) + "," + std::to_string(count) + "\n";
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

std::unique_ptr<Output> MakeSizeHistogram(const OutputSetting& setting) {
  return std::make_unique<SizeHistogram>(setting);
}

}  // namespace dravik
