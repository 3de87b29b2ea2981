#include <vector>

#include "run/outputs/output.h"

namespace dravik {

namespace {

// Every row kept as values for the caller (Python's rows, a study's), whether
// or not a series file is written. Last of the row outputs: a row is kept once
// every file has it.
class KeptRows final : public Output {
 public:
  explicit KeptRows(const OutputSetting& setting) : m_rows(setting.rows) {}

  bool TakesRows() const override { return m_rows != nullptr; }

  OutputFailure AtRow(const RowContext& context) override {
    if (m_rows != nullptr) m_rows->push_back(context.row);
    return {};
  }

 private:
  std::vector<StatisticsRow>* m_rows;
};

}  // namespace

std::unique_ptr<Output> MakeKeptRows(const OutputSetting& setting) {
  return std::make_unique<KeptRows>(setting);
}

}  // namespace dravik
