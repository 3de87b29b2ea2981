#include <cstdint>
#include <memory>
#include <vector>

#include "run/height_image.h"
#include "run/outputs/output.h"
#include "run/png_writer.h"
#include "run/session.h"
#include "simulation/lattices/lattices.h"
#include "snapshot/atomic_file.h"

namespace dravik {

namespace {

// Two pixels a column, so that the shift of even rows is a whole pixel.
constexpr int FILM_PICTURE_SCALE = 2;

// The frame as the window would show it at the run's end (--png), as a PNG.
class FinalPicture final : public SurfaceOutput {
 public:
  explicit FinalPicture(const SurfaceSetting& setting) : m_path(setting.plan.pngPath), m_run(setting.run) {}

  OutputFailure AtEnd(bool durable) override {
    if (m_path.empty()) return {};
    // Made only now, so that a run without a picture never holds a frame. A
    // film is drawn by its heights, a pixel a column.
    std::vector<std::uint8_t> frame;
    if (m_run.GetLayers() == Layers::ONE) {
      frame.resize(static_cast<std::size_t>(m_run.SiteCount()) * 4);
      m_run.ShownFrame(frame.data());
    }
    const RgbImage image = m_run.GetLayers() == Layers::MANY
                               ? HeightImage(m_run.FilmState().heights.data(), m_run.Size(),
                                             FILM_PICTURE_SCALE, RowsShifted(m_run.GetLattice()))
                               : FrameImage(frame.data(), m_run.Size());
    if (const std::string reason = WritePng(m_path, image, durable); !reason.empty()) {
      return {ErrorKind::WRITE_FAILED, WriteFailure("picture", m_path, reason), m_path};
    }
    return {};
  }

 private:
  const std::string& m_path;
  const Run& m_run;
};

}  // namespace

std::unique_ptr<SurfaceOutput> MakeFinalPicture(const SurfaceSetting& setting) {
  return std::make_unique<FinalPicture>(setting);
}

}  // namespace dravik
