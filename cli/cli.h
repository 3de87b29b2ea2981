#pragma once

#include <string>

namespace dravik {

// The window program, run when no subcommand is given.
using WindowProgram = int (*)(int argc, char** argv);

// Entry of the dravik executable: parses the command line, runs a headless
// subcommand or hands over to the window program. `version` is what --version
// prints. Returns the exit status: 0 on success, 1 when the work failed, 2 for
// a usage error.
int DravikMain(int argc, char** argv, WindowProgram window, const std::string& version);

}  // namespace dravik
