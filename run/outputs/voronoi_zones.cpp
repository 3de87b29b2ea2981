#include <memory>
#include <string>

#include "run/islands.h"
#include "run/outputs/output.h"
#include "run/run.h"

namespace dravik {

namespace {

// Every island's Voronoi capture zone with each row (--voronoi-zones): a line
// per island, numbered as the capture zones are.
class VoronoiZones final : public RowLinesOutput {
 public:
  explicit VoronoiZones(const OutputSetting& setting) : RowLinesOutput(setting, VORONOI_ZONES_HEADER) {}

 private:
  // The islands' centres need an analyser of its own: measuring them works in
  // the analyser's buffers, and the run's is only lent for reading. Labelling
  // the row's lattice again numbers its islands as the run's labelling does.
  std::string RowLines(const RowContext& context) const override {
    const Run& run = context.run;
    if (!m_analyser) {
      m_analyser = std::make_unique<IslandAnalyser>(run.Size(), run.GetBoundary() == Boundary::PERIODIC,
                                                    run.GetLattice());
    }
    (void)m_analyser->Analyse(run.Lattice());
    return VoronoiZoneLines(*m_analyser, run.Lattice(), context.markPrefix);
  }

  mutable std::unique_ptr<IslandAnalyser> m_analyser;  // made at the first row
};

}  // namespace

std::unique_ptr<Output> MakeVoronoiZones(const OutputSetting& setting) {
  return std::make_unique<VoronoiZones>(setting);
}

}  // namespace dravik
