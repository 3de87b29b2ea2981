#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/files.h"
#include "run/islands.h"

namespace dravik {

// What `dravik view` shows of one surface file and how: the file as last read
// (a snapshot of any size, a film's height map, or a checkpoint), its islands
// or its heights, the zoom and the pan, drawn into a picture of the window's
// client area. Kept apart from the window so that tests can read and draw
// without one.
class ViewState {
 public:
  // `boundary`: "periodic" or "absorbing" for a snapshot (a checkpoint knows
  // its own); empty for the default, absorbing for the window's 150 x 150 and
  // periodic, the continuous kinetics' default, for every other size.
  // `lattice`: the lattice a snapshot is read as (a checkpoint knows its
  // own); empty for the hexagonal.
  ViewState(std::string path, std::string boundary, std::string lattice = "");

  // Reads the file again if it changed since the last read (another inode,
  // size or modification time), or at the first call. Returns whether the
  // surface shown changed; a failed read keeps the last surface and is said in
  // Problem() until a read succeeds.
  bool Refresh();
  const std::string& Problem() const { return m_problem; }
  bool Loaded() const { return m_size > 0; }

  // The window's client area; the first fits the lattice into it, and so does
  // every later one until the user zooms or pans.
  void SetViewport(int width, int height);
  // A key the viewer knows (zoom, pan, fit, colours, heights or islands);
  // returns whether it was one.
  bool Key(unsigned long virtualKey);

  // Whether columns are shaded by their height (as the film's height image
  // shades them) rather than islands coloured apart: so for a file holding a
  // height above 1 until the user chooses with 'H', then as chosen, whatever
  // the file later holds.
  bool ShowsHeights() const { return m_heightsChosen.value_or(m_highest > 1); }

  // The client area's picture: rows top first, 0x00RRGGBB a pixel.
  void Draw(std::vector<std::uint32_t>& pixels) const;
  // The status line, shown as the window's caption.
  std::string Status() const;

  int Scale() const { return m_scale; }
  int Size() const { return m_size; }

  static constexpr std::uint32_t OUTSIDE = 0x303030;
  static constexpr std::uint32_t EMPTY = 0x000000;
  static constexpr std::uint32_t MONOMER = 0xFFFFFF;
  static constexpr int MAX_SCALE = 64;

 private:
  void Fit();
  void Analyse();
  void Shade();

  std::string m_path;
  std::string m_boundary;
  std::string m_latticeName;
  LatticeKind m_lattice = DEFAULT_LATTICE;
  // What identified the file when it was read.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t bytes = -1;
    long long modified = 0;
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> m_read;
  std::string m_problem;

  int m_size = 0;
  bool m_periodic = false;
  // Per column its height; a lattice of atoms is a film of one layer.
  std::vector<std::uint8_t> m_heights;
  // Per column 1 where it holds an atom, the first layer, whose islands are
  // found.
  std::vector<std::int8_t> m_sites;
  std::optional<double> m_time;  // a checkpoint's simulated seconds
  long long m_atoms = 0;
  int m_lowest = 0;
  int m_highest = 0;
  int m_islands = 0;
  // Per site the island colour it is drawn in: EMPTY, MONOMER or the island's.
  std::vector<std::uint32_t> m_colour;
  bool m_plain = false;
  std::optional<bool> m_heightsChosen;
  // Per height its shade, along the map from 0 to the highest column.
  std::array<std::uint32_t, 256> m_shades{};

  int m_width = 0;
  int m_height = 0;
  int m_scale = 1;
  // The lattice's top-left corner in the client area, in pixels.
  long long m_left = 0;
  long long m_top = 0;
  bool m_fitted = true;
};

}  // namespace dravik
