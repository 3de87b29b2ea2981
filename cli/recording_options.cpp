#include <CLI/CLI.hpp>

#include <climits>

#include "cli/option_values.h"
#include "cli/recording_options.h"

namespace dravik {

void AddRecordingOptions(CLI::App& run, RecordingOptions& options) {
  CLI::Option* stats =
      run.add_option("--stats", options.statsPath, "Write a CSV time series of island statistics to PATH")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  run.add_option("--stats-every", options.statsEvery, "A row every K ticks and after the last")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(stats)
      ->capture_default_str();
  run.add_option("--stats-exact", options.statsExactPath,
                 "Also write the series with every number in its shortest exact form, for aggregating runs")
      ->check(NonEmptyPath())
      ->type_name("PATH")
      ->needs(stats);
  CLI::Option* frames = run.add_option("--frames", options.framesDirectory,
                                       "Write the picture as DIR/frame_000001.png, ... for a movie")
                            ->check(NonEmptyPath())
                            ->type_name("DIR");
  run.add_option("--frames-every", options.framesEvery, "A frame every K ticks and after the last")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(frames)
      ->capture_default_str();
}

}  // namespace dravik
