/*
 * Turns the recording part of the command line into a RecordingOptions. Each option is bound by
 * reference to a field or to a callback that fills one, so values arrive only when CLI11 parses,
 * after the registering call has returned. Malformed values are refused during parsing; rules that
 * join several options are partly set here with needs() and partly settled later by ReadUsage.
 */
#include <CLI/CLI.hpp>

#include <climits>

#include "cli/option_values.h"
#include "cli/recording_options.h"
#include "run/files.h"
#include "run/numbers.h"

namespace dravik {

// `options` must outlive the parse, since the bindings and lambdas keep references to it.
void AddRecordingOptions(CLI::App& run, RecordingOptions& options) {
  CLI::Option* stats =
      run.add_option("--stats", options.statsPath, "Write a CSV time series of island statistics to PATH")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  // A callback rather than a plain binding, because a typed 10 must differ from the default 10:
  // with marks and no --stats-every, ReadUsage sets statsEvery to 0, while a given K stays in
  // force beside the marks. The lower bound of 1 keeps that 0 out of the user's reach.
  run.add_option_function<long long>(
         "--stats-every",
         [&options](const long long& every) {
           options.statsEvery = every;
           options.statsEveryGiven = true;
         },
         "A row every K ticks and after the last (default: 10, none with --stats-at-coverage alone)")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(stats);
  run.add_option_function<std::string>(
         "--stats-at-coverage",
         [&options](const std::string& list) {
           // Checked by the validator below, which runs first: read again
           // here into the marks, with nothing left to refuse.
           (void)ParseCoverageMarks(list, options.coverageMarks, MAX_COVERAGE_MARKS);
         },
         "A row at the first step after which the coverage reaches each mark: 0.01,0.02,0.05 or a range "
         "START:STOP:STEP")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](std::string& list) {
            // Parsed into a throwaway list, so a refused value never touches the options; a
            // non-empty return is CLI11's refusal message.
            std::vector<double> marks;
            return ParseCoverageMarks(list, marks, MAX_COVERAGE_MARKS);
          },
          "LIST"));
  run.add_option("--sizes", options.sizesPath,
                 "With every row, the island size histogram as CSV lines tick,coverage_mark,size,count")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  run.add_option(
         "--capture-zones", options.captureZonesPath,
         "With every row, each island's capture zone (the sites nearer to it than to any other) as CSV "
         "lines tick,coverage_mark,island,size,zone_area")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  run.add_option("--voronoi-zones", options.voronoiZonesPath,
                 "With every row, each island's Voronoi capture zone (the sites nearer to its centre than to "
                 "any other island's) as CSV lines tick,coverage_mark,island,size,voronoi_area")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  // The need for marks is not declared here: ReadUsage refuses this option when coverageMarks is
  // empty.
  run.add_option("--snapshots-at-coverage", options.markSnapshotsDirectory,
                 "A snapshot at every coverage mark, DIR/mark_00001_coverage_0.01.dat, ...")
      ->check(NonEmptyPath())
      ->type_name("DIR");
  run.add_option("--stats-exact", options.statsExactPath,
                 "Also write the series with every number in its shortest exact form, for aggregating runs")
      ->check(NonEmptyPath())
      ->type_name("PATH")
      ->needs(stats);
  CLI::Option* frames = run.add_option("--frames", options.framesDirectory,
                                       "Write the picture as DIR/frame_000001.png, ... for a movie")
                            ->check(NonEmptyPath())
                            ->type_name("DIR");
  // The default shown in the help is framesEvery's value at registration.
  run.add_option("--frames-every", options.framesEvery, "A frame every K ticks and after the last")
      ->type_name("K")
      ->transform(WholeNumber(1, LLONG_MAX))
      ->needs(frames)
      ->capture_default_str();
}

}  // namespace dravik
