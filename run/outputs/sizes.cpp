#include <string>

#include "run/outputs/output.h"

namespace dravik {

namespace {

// The island size histogram of every row's lattice (--sizes): a line per size
// present.
class SizeHistogram final : public RowLinesOutput {
 public:
  explicit SizeHistogram(const OutputSetting& setting) : RowLinesOutput(setting, SIZES_HEADER) {}

 private:
  std::string RowLines(const RowContext& context) const override {
    std::string lines;
    for (const auto& [size, count] : context.run.Analyser().SizeDistribution()) {
      lines += context.markPrefix + std::to_string(size) + "," + std::to_string(count) + "\n";
    }
    return lines;
  }
};

}  // namespace

std::unique_ptr<Output> MakeSizeHistogram(const OutputSetting& setting) {
  return std::make_unique<SizeHistogram>(setting);
}

}  // namespace dravik
