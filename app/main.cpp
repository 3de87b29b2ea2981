/*
 * Starts the program: main hands the command line to DravikMain with two functions that open a
 * window, one for the simulation and one for a saved file. Each connects to a display only when it
 * is called, so commands that call neither do not need one from here.
 */
#include <cstdio>
#include <string>

#include "app/resource.h"
#include "cli/cli.h"
#include "platform/framework.h"
#include "platform/sdl_module.h"
#include "viewer/viewer.h"

namespace {

// `dravik` without a subcommand: the window, on the desktop's display.
int RunWindowProgram(int argc, char** argv) {
  std::string reason;
  const std::unique_ptr<dravik::Backend> backend = dravik::ConnectWindowBackend(reason);
  if (!backend) {
    std::fprintf(stderr, "dravik: no window can be opened (%s); 'dravik run' works without a display\n",
                 reason.c_str());
    return 1;
  }
  // The backend is passed by reference and owned here, so it lives until the window's run has
  // returned.
  return dravik::AfxWinMain(argc, argv, *backend, dravik::g_dravikResources);
}

// `dravik view FILE`: the viewer's window, on the same display as the window's.
int RunViewProgram(const std::string& path, const std::string& boundary, const std::string& lattice) {
  std::string reason;
  const std::unique_ptr<dravik::Backend> backend = dravik::ConnectWindowBackend(reason);
  if (!backend) {
    std::fprintf(stderr,
                 "dravik: no window can be opened (%s); 'dravik inspect --png' draws a picture without one\n",
                 reason.c_str());
    // Exit status 1, as in RunWindowProgram, with the reason on stderr.
    return 1;
  }
  return dravik::RunViewer(*backend, dravik::g_dravikResources, {path, boundary, lattice});
}

}  // namespace

int main(int argc, char** argv) {
  return dravik::DravikMain(argc, argv, RunWindowProgram, RunViewProgram,
                            dravik::FormatVersion(dravik::g_dravikVersion));
}
