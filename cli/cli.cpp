#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include "cli/inspect_command.h"
#include "cli/run_command.h"
#include "cli/sweep_command.h"

namespace dravik {

int DravikMain(int argc, char** argv, WindowProgram window, const std::string& version) {
  CLI::App app{
      "Dravik: kinetic Monte Carlo growth of atomic islands on a hexagonal surface.\n"
      "Without a subcommand it opens the window.",
      "dravik"};
  app.set_version_flag("--version", "Dravik " + version);
  app.require_subcommand(0, 1);

  RunOptions runOptions;
  CLI::App* run = AddRunCommand(app, runOptions);
  InspectOptions inspectOptions;
  CLI::App* inspect = AddInspectCommand(app, inspectOptions);
  SweepOptions sweepOptions;
  CLI::App* sweep = AddSweepCommand(app, sweepOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  if (run->parsed()) {
    return ExecuteRun(runOptions);
  }
  if (inspect->parsed()) {
    return ExecuteInspect(inspectOptions);
  }
  if (sweep->parsed()) {
    return ExecuteSweep(sweepOptions);
  }
  return window(argc, argv);
}

}  // namespace dravik
