#pragma once

#include <string>

namespace dravik {

// The window program, run when no subcommand is given.
using WindowProgram = int (*)(int argc, char** argv);
// `dravik view FILE`: the viewer's window on the file, with the boundary
// asked for ("periodic", "absorbing" or empty).
using ViewProgram = int (*)(const std::string& path, const std::string& boundary, const std::string& lattice);

// Entry of the dravik executable: parses the command line, runs a headless
// subcommand or hands over to the window program or the viewer. `version` is
// what --version prints. Returns the exit status: 0 on success, 1 when the
// work failed, 2 for a usage error.
int DravikMain(int argc, char** argv, WindowProgram window, ViewProgram view, const std::string& version);

}  // namespace dravik
