#pragma once

#include <optional>
#include <string>

#include "study/design.h"

namespace CLI {
class App;
}

namespace dravik {

struct SweepOptions {
  std::string directory;
  DesignTexts design;
  int jobs = 0;  // 0: every CPU the process may run on, or one per MPI rank
  // A film's layers and step barrier, as typed: refused, as a study does not
  // run films yet.
  std::optional<std::string> layers;
  std::optional<std::string> stepBarrier;
};

// Registers `dravik sweep` and its options on `app`; the options land in `options`.
CLI::App* AddSweepCommand(CLI::App& app, SweepOptions& options);

// Runs or continues the study. Returns the exit status: 0, 1 when a run or a
// file failed, 2 for a bad design, 130 or 143 when stopped by SIGINT or SIGTERM.
int ExecuteSweep(const SweepOptions& options);

}  // namespace dravik
