/*
 * Turns a surface file into pixels and a caption line. Refresh compares the file's identity with
 * the last one read and, on a change, loads the heights, then runs Analyse for the island colours
 * and Shade for the height colours and totals. Draw and Status only read what these leave behind,
 * so a failed read keeps the previous surface on show. The view is a whole-number scale and a
 * top-left corner in pixels, which Fit computes and Key moves; m_fitted records whether a later
 * resize may recompute them.
 */
#include "viewer/view_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/win_types.h"
#include "run/height_image.h"
#include "run/numbers.h"

namespace dravik {

namespace {

// Colours far apart on the hue circle for neighbouring island numbers: the
// golden angle between one island and the next.
std::uint32_t IslandColour(int island) {
  // The hue runs from 0 to 6. Island 0 gets hue 0, which comes out as 0xF23D3D; island 1 gets
  // about 3.71, sector 3, a blue. At this value and saturation the channels stay between 61 and
  // 242, so no island can be mistaken for EMPTY or MONOMER.
  const double hue = std::fmod(island * 0.6180339887498949, 1.0) * 6.0;
  const int sector = static_cast<int>(hue);
  const double f = hue - sector;
  const double value = 0.95;
  const double saturation = 0.75;
  const double p = value * (1 - saturation);
  const double q = value * (1 - saturation * f);
  const double t = value * (1 - saturation * (1 - f));
  double r = value, g = t, b = p;
  switch (sector % 6) {
    case 1:
      r = q, g = value, b = p;
      break;
    case 2:
      r = p, g = value, b = t;
      break;
    case 3:
      r = p, g = q, b = value;
      break;
    case 4:
      r = t, g = p, b = value;
      break;
    case 5:
      r = value, g = p, b = q;
      break;
    default:
      break;
  }
  const auto channel = [](double c) { return static_cast<std::uint32_t>(std::lround(c * 255)); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

ViewState::ViewState(std::string path, std::string boundary, std::string lattice)
    : m_path(std::move(path)), m_boundary(std::move(boundary)), m_latticeName(std::move(lattice)) {}

bool ViewState::Refresh() {
  struct stat status {};
  if (stat(m_path.c_str(), &status) != 0) {
    m_problem = "cannot read '" + m_path + "': " + std::strerror(errno);
    return false;
  }
  // Taken before the read: if the file is replaced in between, the older identity is recorded and
  // the next call reads again.
  const Identity now{status.st_dev, status.st_ino, status.st_size,
                     static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
  if (m_read && *m_read == now) return false;
  static thread_local CheckpointState checkpoint;
  SizedSnapshot snapshot;
  const SurfaceFile read =
      ReadSurfaceFile(m_path, "cannot view", checkpoint, snapshot,
                      ParseLatticeName(m_latticeName).value_or(DEFAULT_LATTICE), SnapshotBytes::HEIGHTS);
  if (read.error) {
    // A writer replaces the file whole, so the next look finds it complete;
    // until then the last surface stays.
    m_problem = read.error.message;
    return false;
  }
  // Recorded only after a successful read, so a file that failed is tried again at the next call
  // even if it has not changed.
  m_read = now;
  m_problem.clear();
  // Compared before m_size is overwritten; the first read, coming from size 0, counts as a resize.
  const bool resized = read.size != m_size;
  m_size = read.size;
  const std::size_t columns = static_cast<std::size_t>(m_size) * static_cast<std::size_t>(m_size);
  m_heights.resize(columns);
  m_sites.resize(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    // The unsigned byte keeps a height within 0 to 255, so Draw can index the 256 shades without a
    // check.
    m_heights[column] = static_cast<std::uint8_t>(read.sites[column]);
    m_sites[column] = m_heights[column] > 0 ? 1 : 0;
  }
  if (read.checkpoint) {
    m_periodic = checkpoint.boundary == BOUNDARY_PERIODIC;
    m_time = checkpoint.time;
    m_lattice = static_cast<LatticeKind>(checkpoint.latticeKind);
  } else {
    m_periodic = m_boundary.empty() ? m_size != LATTICE_SIZE : m_boundary == "periodic";
    // A snapshot may replace a checkpoint at the same path, whose time must not linger in the
    // status line.
    m_time.reset();
    m_lattice = ParseLatticeName(m_latticeName).value_or(DEFAULT_LATTICE);
  }
  // Analyse needs the size, boundary and lattice settled above, and Fit needs the lattice for its
  // row shift.
  Analyse();
  Shade();
  if (resized && m_fitted) Fit();
  return true;
}

void ViewState::Shade() {
  long long atoms = 0;
  int lowest = 255;
  int highest = 0;
  for (const std::uint8_t height : m_heights) {
    atoms += height;
    lowest = std::min<int>(lowest, height);
    highest = std::max<int>(highest, height);
  }
  m_atoms = atoms;
  m_lowest = lowest;
  m_highest = highest;
  // The whole table is refilled because the colours depend on the highest column, which may differ
  // from the last read.
  for (int level = 0; level < static_cast<int>(m_shades.size()); ++level) {
    const Rgb shade = HeightColour(level, highest);
    m_shades[static_cast<std::size_t>(level)] = static_cast<std::uint32_t>(shade.red) << 16 |
                                                static_cast<std::uint32_t>(shade.green) << 8 | shade.blue;
  }
}

void ViewState::Analyse() {
  IslandAnalyser analyser(m_size, m_periodic, m_lattice);
  const IslandStats stats = analyser.Analyse(m_sites.data());
  m_islands = stats.islands;
  m_colour.assign(m_sites.size(), 0);
  // Islands numbered in the analyser's order, so that a colour stays with an
  // island while the file is rewritten and nothing before it changes.
  std::vector<int> number(static_cast<std::size_t>(analyser.GroupCount()), -1);
  int islands = 0;
  for (int group = 0; group < analyser.GroupCount(); ++group) {
    // Only groups of two or more take a number: sizes 3, 1, 5 give 0, -1, 1, and the -1 is drawn
    // as a monomer below.
    if (analyser.GroupSize()[group] >= 2) number[static_cast<std::size_t>(group)] = islands++;
  }
  for (std::size_t site = 0; site < m_sites.size(); ++site) {
    if (m_sites[site] != 1) continue;
    const int island = number[static_cast<std::size_t>(analyser.SiteGroup()[site])];
    m_colour[site] = island < 0 ? MONOMER : IslandColour(island);
  }
}

void ViewState::SetViewport(int width, int height) {
  // Draw converts both to unsigned sizes, where a negative one would ask for an enormous buffer.
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  if (m_fitted) Fit();
}

void ViewState::Fit() {
  if (m_size == 0 || m_width == 0 || m_height == 0) return;
  // Even rows sit half a site to the right: the picture is N + 1/2 sites wide
  // (N on a lattice of rows alike).
  const int half = RowsShifted(m_lattice) ? 1 : 0;
  // Width over N + 1/2, doubled to stay in whole sites: 150 sites in 800 x 800 give 1600 / 301 =
  // 5.3 across and 5.3 down, so scale 5, a picture of 752 x 750 and a corner at (24, 25).
  const int fits = static_cast<int>(std::min(2.0 * m_width / (2 * m_size + half), 1.0 * m_height / m_size));
  // A lattice larger than the window still gets scale 1; its corner then turns negative and the
  // middle shows.
  m_scale = std::clamp(fits, 1, MAX_SCALE);
  const long long pictureWidth = static_cast<long long>(m_scale) * m_size + (half != 0 ? m_scale / 2 : 0);
  const long long pictureHeight = static_cast<long long>(m_scale) * m_size;
  m_left = (m_width - pictureWidth) / 2;
  m_top = (m_height - pictureHeight) / 2;
  m_fitted = true;
}

bool ViewState::Key(unsigned long key) {
  // Zooming keeps the site at the centre of the window where it is.
  const auto zoom = [this](int scale) {
    // At either limit the scale does not change and the early return leaves m_fitted alone, so a
    // fitted view goes on following the window.
    scale = std::clamp(scale, 1, MAX_SCALE);
    if (scale == m_scale) return;
    // The centre in sites, fractions included: with width 800, left 24 and scale 5 it is 75.2, and
    // at scale 10 the corner moves to 400 - 752 = -352.
    const double centreX = (m_width / 2.0 - static_cast<double>(m_left)) / m_scale;
    const double centreY = (m_height / 2.0 - static_cast<double>(m_top)) / m_scale;
    m_scale = scale;
    m_left = std::llround(m_width / 2.0 - centreX * m_scale);
    m_top = std::llround(m_height / 2.0 - centreY * m_scale);
    m_fitted = false;
  };
  // An eighth of the window a press, but at least one pixel, so a tiny window still pans.
  const long long stepX = std::max(1, m_width / 8);
  const long long stepY = std::max(1, m_height / 8);
  switch (key) {
    case VK_OEM_PLUS:
    case VK_ADD:
      zoom(m_scale * 2);
      return true;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      zoom(m_scale / 2);
      return true;
    case VK_LEFT:
      // The corner moves against the arrow: pushing the lattice right uncovers what lies to the
      // left.
      m_left += stepX, m_fitted = false;
      return true;
    case VK_RIGHT:
      m_left -= stepX, m_fitted = false;
      return true;
    case VK_UP:
      m_top += stepY, m_fitted = false;
      return true;
    case VK_DOWN:
      m_top -= stepY, m_fitted = false;
      return true;
    case VK_HOME:
    case '0':
      Fit();
      return true;
    case 'C':
      m_plain = !m_plain;
      return true;
    case 'H':
      m_heightsChosen = !ShowsHeights();
      return true;
    default:
      return false;
  }
}

void ViewState::Draw(std::vector<std::uint32_t>& pixels) const {
  // Margins are filled here once; the loops below write only pixels that fall on a site.
  pixels.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), OUTSIDE);
  if (m_size == 0) return;
  for (int py = 0; py < m_height; ++py) {
    const long long dy = py - m_top;
    // Tested before dividing, since division truncates towards zero: at scale 5 a dy of -1 would
    // give row 0 and smear it into the margin. The same holds for dx.
    if (dy < 0) continue;
    const long long y = dy / m_scale;
    if (y >= m_size) break;
    // Even rows half a site to the right, as in every picture of the
    // hexagonal lattice; no row shifted on the square one.
    const long long shift = y % 2 == 0 && RowsShifted(m_lattice) ? m_scale / 2 : 0;
    const long long rowStart = y * m_size;
    const bool heights = ShowsHeights();
    std::uint32_t* row = pixels.data() + static_cast<std::size_t>(py) * static_cast<std::size_t>(m_width);
    for (int px = 0; px < m_width; ++px) {
      const long long dx = px - m_left - shift;
      if (dx < 0) continue;
      const long long x = dx / m_scale;
      if (x >= m_size) break;
      const auto site = static_cast<std::size_t>(rowStart + x);
      if (heights) {
        row[px] = m_shades[m_heights[site]];
        continue;
      }
      const std::uint32_t colour = m_colour[site];
      // Plain mode whitens islands but must leave empty sites black.
      row[px] = m_plain && colour != EMPTY ? MONOMER : colour;
    }
  }
}

std::string ViewState::Status() const {
  std::string status = "Dravik view: " + m_path;
  if (m_size > 0) {
    char text[256];
    // Another lattice than the hexagonal is named beside the edges.
    const std::string edges = std::string(m_lattice != DEFAULT_LATTICE ? LatticeName(m_lattice) : "") +
                              (m_lattice != DEFAULT_LATTICE ? ", " : "") +
                              (m_periodic ? "periodic" : "absorbing");
    // Coverage is atoms per column, so a film can exceed 1: heights 2, 2, 1, 1 give 1.5. The path
    // stays out of the fixed buffer, so its length cannot cut the text short.
    std::snprintf(text, sizeof text, " (%d x %d, %s): coverage %.4g, ", m_size, m_size, edges.c_str(),
                  static_cast<double>(m_atoms) / (static_cast<double>(m_size) * m_size));
    status += text;
    if (m_time) status += "time " + FormatExact(*m_time) + " s, ";
    if (ShowsHeights()) {
      status += "heights " + std::to_string(m_lowest) + " ... " + std::to_string(m_highest);
    } else {
      status += std::to_string(m_islands) + (m_islands == 1 ? " island" : " islands");
      // On a film they are the first layer's: the groups of columns holding an atom.
      if (m_highest > 1) status += " (h >= 1)";
    }
    status += ", zoom " + std::to_string(m_scale) + "x";
  }
  if (!m_problem.empty()) status += " [" + m_problem + "]";
  return status;
}

}  // namespace dravik
