#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dravik {

struct InspectOptions {
  std::vector<std::string> files;
  bool json = false;
  std::string pngPath;
  int scale = 4;
  // "absorbing" or "periodic" (groups join across the lattice's edges); empty
  // when not given, which only the window's 150 x 150 may leave to the default.
  std::string boundary;
  // The lattice a snapshot is read as ("" for the hexagonal); a checkpoint
  // says its own.
  std::string lattice;
  // Tables of the one FILE: each island's capture zone, and each island's shape.
  std::string captureZonesPath;
  std::string islandsPath;
  std::string voronoiZonesPath;
  // The one FILE's atoms in real positions, for a viewer.
  std::string xyzPath;
};

// Registers `dravik inspect` and its options on `app`; the options land in `options`.
CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options);

// Summarises every file, going on past bad ones. Returns the exit status: 0, 1
// when any file could not be inspected or the picture or a table not written,
// 2 for --png, --xyz or a table with more than one file.
int ExecuteInspect(const InspectOptions& options);

}  // namespace dravik
