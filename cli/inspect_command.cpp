#include "cli/inspect_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "analysis/island_stats.h"
#include "cli/island_image.h"
#include "cli/option_values.h"
#include "cli/outputs.h"
#include "cli/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/snapshot_reader.h"

namespace dravik {

CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options) {
  CLI::App* inspect = app.add_subcommand("inspect", "Island statistics of snapshot files");
  inspect->add_option("FILE", options.files, "Snapshot files, 22,500 bytes of 0 and 1 each")->required();
  inspect->add_flag("--json", options.json, "One JSON object per file, one per line");
  CLI::Option* png =
      inspect->add_option("--png", options.pngPath, "Draw the islands of the one FILE as a PNG picture")
          ->check(NonEmptyPath())
          ->type_name("PATH");
  inspect->add_option("--scale", options.scale, "Pixels per site in the picture")
      ->type_name("K")
      ->transform(WholeNumber(MIN_ISLAND_IMAGE_SCALE, MAX_ISLAND_IMAGE_SCALE))
      ->needs(png)
      ->capture_default_str();
  return inspect;
}

namespace {

std::string SizesText(const std::map<int, int>& sizes) {
  std::string text;
  for (const auto& [size, count] : sizes) {
    text += (text.empty() ? "" : " ") + std::to_string(size) + ":" + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

void PrintSummary(const std::string& file, const IslandStats& stats, const std::map<int, int>& sizes) {
  std::printf("%s: %d atoms, coverage %.4f, %d monomers, %d islands\n", file.c_str(), stats.atoms,
              stats.coverage, stats.monomers, stats.islands);
  std::printf("  mean island size %.2f, largest island %d, mean radius of gyration %.3f\n",
              stats.meanIslandSize, stats.largestIsland, stats.meanGyrationRadius);
  std::printf("  groups by size (size:count): %s\n", SizesText(sizes).c_str());
}

void PrintJson(const std::string& file, const IslandStats& stats, const std::map<int, int>& sizes) {
  // Keys in the order a person reads them; the JSON library does the escaping.
  nlohmann::ordered_json sizesJson = nlohmann::ordered_json::object();
  for (const auto& [size, count] : sizes) {
    sizesJson[std::to_string(size)] = count;
  }
  nlohmann::ordered_json line;
  line["file"] = file;
  line["atoms"] = stats.atoms;
  line["coverage"] = stats.coverage;
  line["monomers"] = stats.monomers;
  line["islands"] = stats.islands;
  line["mean_island_size"] = stats.meanIslandSize;
  line["largest_island"] = stats.largestIsland;
  line["mean_gyration_radius"] = stats.meanGyrationRadius;
  line["sizes"] = sizesJson;
  // A file name need not be UTF-8; replace what is not rather than fail.
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

}  // namespace

int ExecuteInspect(const InspectOptions& options) {
  if (!options.pngPath.empty() && options.files.size() > 1) {
    std::fprintf(stderr, "dravik: --png draws one snapshot, but %zu files were given\n",
                 options.files.size());
    return 2;
  }
  if (!options.pngPath.empty()) {
    if (const int status = CheckOutputs({{"picture", options.pngPath}}, options.files); status != 0) {
      return status;
    }
  }
  static std::int8_t sites[SITE_COUNT];
  int status = 0;
  for (const std::string& file : options.files) {
    const SnapshotReadResult read = ReadSnapshot(file, sites);
    if (read.problem != SnapshotProblem::NONE) {
      std::fflush(stdout);
      std::fprintf(stderr, "dravik: cannot inspect '%s': %s\n", file.c_str(),
                   DescribeSnapshotProblem(read).c_str());
      status = 1;
      continue;
    }
    const IslandStats stats = AnalyseLattice(sites);
    const std::map<int, int> sizes = SizeDistribution();
    if (options.json) {
      PrintJson(file, stats, sizes);
    } else {
      PrintSummary(file, stats, sizes);
    }
    if (!options.pngPath.empty()) {
      const std::string reason = WritePng(options.pngPath, IslandImage(sites, options.scale));
      if (!reason.empty()) {
        std::fprintf(stderr, "dravik: %s\n", WriteFailure("picture", options.pngPath, reason).c_str());
        status = 1;
      }
    }
  }
  return status;
}

}  // namespace dravik
