#pragma once

namespace dravik {

// The window program, run when no subcommand is given.
using WindowProgram = int (*)(int argc, char** argv);

// Entry of the dravik executable: parses the command line, runs a headless
// subcommand or hands over to the window program. Returns the exit status:
// 0 on success, 1 when the work failed, 2 for a usage error.
int DravikMain(int argc, char** argv, WindowProgram window);

}  // namespace dravik
