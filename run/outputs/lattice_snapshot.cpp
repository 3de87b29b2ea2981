#include <memory>

#include "run/outputs/output.h"
#include "run/session.h"
#include "snapshot/atomic_file.h"

namespace dravik {

namespace {

// The lattice as it stands (the plan's snapshot path), one byte a site,
// replaced whole at each of the session's snapshot moments.
class LatticeSnapshot final : public SurfaceOutput {
 public:
  explicit LatticeSnapshot(const SurfaceSetting& setting)
      : m_path(setting.plan.snapshotPath), m_run(setting.run) {}

  OutputFailure AtSnapshot(bool durable) override {
    if (m_path.empty()) return {};
    if (const int error = WriteFileAtomically(m_path, m_run.SnapshotBytes(),
                                              static_cast<std::size_t>(m_run.SiteCount()), durable);
        error != 0) {
      return SystemFailure("snapshot", m_path, error);
    }
    return {};
  }

 private:
  const std::string& m_path;
  const Run& m_run;
};

}  // namespace

std::unique_ptr<SurfaceOutput> MakeLatticeSnapshot(const SurfaceSetting& setting) {
  return std::make_unique<LatticeSnapshot>(setting);
}

}  // namespace dravik
