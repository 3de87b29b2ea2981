#include "cli/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "cli/inspect_command.h"
#include "cli/option_values.h"
#include "cli/run_command.h"
#include "cli/stop_signal.h"
#include "cli/sweep_command.h"
#include "study/run_supervisor.h"

namespace dravik {

namespace {

int ParseAndExecute(int argc, char** argv, WindowProgram window, ViewProgram view,
                    const std::string& version) {
  CLI::App app{
      "Dravik: kinetic Monte Carlo growth of atomic islands on a hexagonal surface.\n"
      "Without a subcommand it opens the window.",
      "dravik"};
  app.set_version_flag("--version", "Dravik " + version);
  app.require_subcommand(0, 1);

  RunOptions runOptions;
  runOptions.commandLine.assign(argv, argv + argc);
  CLI::App* run = AddRunCommand(app, runOptions);
  InspectOptions inspectOptions;
  CLI::App* inspect = AddInspectCommand(app, inspectOptions);
  SweepOptions sweepOptions;
  CLI::App* sweep = AddSweepCommand(app, sweepOptions);
  std::string viewPath;
  std::string viewBoundary;
  std::string viewLattice;
  CLI::App* viewer = app.add_subcommand(
      "view", "A window on a snapshot or checkpoint of any size, following the file while a run rewrites it");
  viewer->add_option("FILE", viewPath, "Snapshot file (N x N bytes) or checkpoint")
      ->required()
      ->check(NonEmptyPath());
  viewer
      ->add_option(
          "--boundary", viewBoundary,
          "The lattice's edges for a snapshot, for its islands: absorbing or periodic (default: "
          "absorbing for the window's 150 x 150, periodic for any other size; a checkpoint knows its own)")
      ->check(CLI::IsMember({"absorbing", "periodic"}));
  viewer
      ->add_option("--lattice", viewLattice,
                   "The lattice a snapshot is read as, " + LatticeNames() + " (default " +
                       LatticeName(DEFAULT_LATTICE) + "); a checkpoint knows its own")
      ->type_name("NAME")
      ->check(
          [](const std::string& text) {
            return ParseLatticeName(text) ? std::string() : "expected " + LatticeNames();
          },
          "NAME");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    ReleaseStopHandlers();
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    ReleaseStopHandlers();
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    ReleaseStopHandlers();
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    ReleaseStopHandlers();
    std::fprintf(stderr, "%s\n", UsageErrorLine(e).c_str());
    return 2;
  }

  // Only a run stops cleanly; the others end by the signal, as before.
  if (run->parsed()) {
    return ExecuteRun(runOptions);
  }
  if (sweep->parsed()) {
    // The sweep waits for its signals blocked: one that came during start-up
    // stays pending for it rather than ending the process.
    sigset_t previous;
    BlockSweepSignals(&previous);
    ReleaseStopHandlers();
    return ExecuteSweep(sweepOptions);
  }
  ReleaseStopHandlers();
  if (inspect->parsed()) {
    return ExecuteInspect(inspectOptions);
  }
  if (viewer->parsed()) {
    return view(viewPath, viewBoundary, viewLattice);
  }
  return window(argc, argv);
}

// Everything printed reaches standard output through stdio, so its error flag
// and the final flush and close tell whether all of it was written. Returns 0,
// or the errno value (-1 when the stream failed earlier without saying why).
int CloseStandardOutput() {
  const bool failedBefore = std::ferror(stdout) != 0;
  // std::cout shares stdout's buffer (synchronised with stdio), so this flush
  // is the one that meets a full disk and knows why.
  int error = std::fflush(stdout) != 0 ? errno : 0;
  std::cout.flush();
  if (error == 0 && failedBefore) {
    // The failure came earlier (a flush by std::endl); a closed descriptor is
    // the one cause that can still be told.
    error = fcntl(STDOUT_FILENO, F_GETFD) == -1 ? EBADF : -1;
  }
  // A descriptor closed from the start only fails here when nothing was
  // written to it, so nothing was lost.
  if (std::fclose(stdout) != 0 && error == 0 && errno != EBADF) {
    error = errno;
  }
  return error;
}

}  // namespace

int DravikMain(int argc, char** argv, WindowProgram window, ViewProgram view, const std::string& version) {
  // Before anything else, so that no moment of start-up is deaf to a stop.
  InstallStopHandlers();
  int status = 1;
  try {
    status = ParseAndExecute(argc, argv, window, view, version);
  } catch (const std::bad_alloc&) {
    // Where the commands do not name what ran out, still one line, not an abort.
    std::fprintf(stderr, "dravik: not enough memory\n");
  }
  if (const int error = CloseStandardOutput(); error != 0) {
    std::fprintf(stderr, "dravik: cannot write to standard output: %s\n",
                 error > 0 ? std::strerror(error) : "write error");
    status = status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace dravik
