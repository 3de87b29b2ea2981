#include "cli/inspect_command.h"

#include <CLI/CLI.hpp>

#include <cstring>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/model_options.h"
#include "cli/option_values.h"
#include "cli/outputs.h"
#include "run/files.h"
#include "run/island_image.h"
#include "run/islands.h"
#include "run/numbers.h"
#include "run/png_writer.h"
#include "run/run.h"
#include "run/xyz.h"

namespace dravik {

CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options) {
  CLI::App* inspect = app.add_subcommand("inspect", "Island statistics of snapshot files");
  inspect
      ->add_option("FILE", options.files,
                   "Snapshot files, N x N bytes of 0 and 1 for an even N in 8 ... 16384 (22,500 for the "
                   "window's 150 x 150), or checkpoints")
      ->required();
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
  inspect
      ->add_option(
          "--capture-zones", options.captureZonesPath,
          "Write the capture zone of every island of the one FILE as CSV lines island,size,zone_area")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  inspect
      ->add_option("--voronoi-zones", options.voronoiZonesPath,
                   "Write the Voronoi capture zone of every island's centre in the one FILE as CSV lines "
                   "island,size,voronoi_area")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  inspect
      ->add_option("--islands", options.islandsPath,
                   "Write every island of the one FILE as CSV lines "
                   "island,size,gyration_radius,centre_x,centre_y,perimeter_sites")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  inspect
      ->add_option("--xyz", options.xyzPath,
                   "Write the atoms of the one FILE in real positions as an XYZ file, for OVITO, ParaView "
                   "and other viewers")
      ->check(NonEmptyPath())
      ->type_name("PATH");
  inspect
      ->add_option("--boundary", options.boundary,
                   "The lattice's edges: absorbing (a neighbour outside does not exist), or periodic (groups "
                   "join across the edges); needed for a snapshot of any size but the window's 150 x 150, "
                   "which is absorbing by default")
      ->check(CLI::IsMember({"absorbing", "periodic"}));
  inspect
      ->add_option("--lattice", options.lattice,
                   "The lattice a snapshot is read as, " + LatticeNames() + " (default " +
                       LatticeName(DEFAULT_LATTICE) + "); a checkpoint names its own")
      ->type_name("NAME")
      ->check(
          [](const std::string& text) {
            return ParseLatticeName(text) ? std::string() : "expected " + LatticeNames();
          },
          "NAME");
  return inspect;
}

namespace {

// A file `inspect` writes of the one snapshot it is given: the one table its
// checks before the work and its writes both read, so that nothing it writes
// escapes the checks. A table's text is made by `table`; the picture, which
// has a scale and a size bound of its own, is drawn apart.
struct InspectOutput {
  const char* option;
  const char* what;  // as a failure names it
  std::string InspectOptions::*path;
  const char* doing;  // what it does with the one snapshot, for a refusal of several
  std::string (*table)(IslandAnalyser& analyser, const std::int8_t* sites);
};

// The atoms for a viewer, on the lattice and edges the analyser was made for.
std::string XyzTable(IslandAnalyser& analyser, const std::int8_t* sites) {
  return XyzText(reinterpret_cast<const std::uint8_t*>(sites), analyser.Size(), analyser.Periodic(),
                 analyser.Lattice());
}

constexpr InspectOutput INSPECT_OUTPUTS[] = {
    {"--png", "picture", &InspectOptions::pngPath, "draws", nullptr},
    {"--capture-zones", "capture zones", &InspectOptions::captureZonesPath, "tabulates", &CaptureZoneTable},
    {"--voronoi-zones", "Voronoi zones", &InspectOptions::voronoiZonesPath, "tabulates", &VoronoiZoneTable},
    {"--islands", "islands", &InspectOptions::islandsPath, "tabulates", &IslandTable},
    {"--xyz", "atoms", &InspectOptions::xyzPath, "writes", &XyzTable},
};

// The map runs in ascending size, so twelve monomers and three pairs give "1:12 2:3". An empty
// lattice has no groups and gives "none" rather than a blank.
std::string SizesText(const std::map<int, int>& sizes) {
  std::string text;
  for (const auto& [size, count] : sizes) {
    text += (text.empty() ? "" : " ") + std::to_string(size) + ":" + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

// The hop model, landing rule and D/F of a continuous checkpoint that has
// any but the window's classes, lost deposits and a flux: "hop model bond,
// diffusion barrier 0.04 eV, bond energy 0.2 eV; landing nearest".
std::string DescribeHopModel(const CheckpointState& checkpoint) {
  const ContinuousModel model = ContinuousModelOf(checkpoint);
  const ContinuousModel defaults;
  if (model.hopModel == defaults.hopModel && model.landing == defaults.landing && !model.diffusionToFlux)
    return "";
  std::string text = std::string("hop model ") + HopModelName(model.hopModel);
  const HopModelDescriptor& rule = HopModelOf(model.hopModel);
  for (const HopModelValue& value : rule.ownValues) {
    text += std::string(", ") + value.name + " " + FormatExact(OwnValue(model, value)) + " " + value.unit;
  }
  if (rule.Takes(BARRIERS)) {
    text += ", barriers (F:G=eV)";
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      if ((model.barrierGiven >> c & 1u) == 0) continue;
      text += " " + TablePairName(c) + "=" + FormatExact(model.barrier[c]);
    }
  }
  text += std::string("; landing ") + LandingName(model.landing);
  if (model.diffusionToFlux) {
    text += "; D/F " + FormatExact(*model.diffusionToFlux) + ", so the flux is " +
            FormatExact(ContinuousFlux(model)) + " ML/s";
  }
  return text;
}

void PrintCheckpoint(const CheckpointState& checkpoint) {
  const char* engine = checkpoint.engine.empty() ? "unnamed" : checkpoint.engine.c_str();
  const std::string of =
      checkpoint.runTicks == MAX_RUN_TICKS ? std::string(" (no tick limit)") : " of " + std::to_string(checkpoint.runTicks);
  if (checkpoint.kinetics == KINETICS_CONTINUOUS) {
    // Its generator's state is 313 words: the checkpoint holds them, the line does not.
    std::printf("  checkpoint at tick %lld%s, seed %u, %s engine\n", checkpoint.tick, of.c_str(), checkpoint.seed,
                engine);
  } else {
    std::printf("  checkpoint at tick %lld%s, seed %u, generator state %u, %s engine\n", checkpoint.tick, of.c_str(),
                checkpoint.seed, checkpoint.randomState, engine);
  }
  std::string energies;
  for (const double energy : checkpoint.parameters.hopEnergy) {
    energies += (energies.empty() ? "" : " ") + FormatExact(energy);
  }
  if (checkpoint.kinetics == KINETICS_CONTINUOUS) {
    std::printf("  continuous kinetics, %d x %d %s, flux %s ML/s, attempt frequency %s /s, time %s s, %lld lost "
                "deposits\n",
                checkpoint.size, checkpoint.size, checkpoint.boundary == BOUNDARY_PERIODIC ? "periodic" : "absorbing",
                FormatExact(checkpoint.flux).c_str(), FormatExact(checkpoint.attemptFrequency).c_str(),
                FormatExact(checkpoint.time).c_str(), checkpoint.lostDeposits);
    if (checkpoint.boundary == BOUNDARY_ABSORBING) {
      std::printf("  %lld atoms absorbed by the ring\n", AbsorbedOf(checkpoint));
    }
    if (checkpoint.hopModel == HOP_MODEL_WINDOW) {
      std::printf("  temperature %s K, hop energies (eV, class 0 ... 8) %s\n",
                  FormatExact(checkpoint.parameters.temperature).c_str(), energies.c_str());
    } else {
      std::printf("  temperature %s K\n", FormatExact(checkpoint.parameters.temperature).c_str());
    }
    const std::string hopModel = DescribeHopModel(checkpoint);
    if (!hopModel.empty()) std::printf("  %s\n", hopModel.c_str());
  } else {
    std::printf("  temperature %s K, hop energies (eV, class 0 ... 8) %s, deposit chance %d/32768\n",
                FormatExact(checkpoint.parameters.temperature).c_str(), energies.c_str(),
                checkpoint.parameters.depositChance);
  }
  if (checkpoint.untilCoverage || checkpoint.untilTime) {
    std::printf("  stops at%s%s%s%s\n",
                checkpoint.untilCoverage ? " coverage " : "",
                checkpoint.untilCoverage ? FormatExact(*checkpoint.untilCoverage).c_str() : "",
                checkpoint.untilTime ? " time " : "",
                checkpoint.untilTime ? (FormatExact(*checkpoint.untilTime) + " s").c_str() : "");
  }
  if (checkpoint.ended) std::printf("  the run has ended\n");
  std::printf("  %lld steps, %lld hops, %lld deposits so far\n", checkpoint.tally.steps,
              checkpoint.tally.hops, checkpoint.tally.deposits);
}

// The lattice a file was read as: its side, whether its edges wrap round,
// and its shape.
struct Lattice {
  int size;
  bool periodic;
  LatticeKind kind = DEFAULT_LATTICE;
};

// The lattice as every output of inspect names it: "150 x 150, hexagonal,
// absorbing".
std::string LatticeWords(const Lattice& lattice) {
  return std::to_string(lattice.size) + " x " + std::to_string(lattice.size) + ", " +
         LatticeName(lattice.kind) + (lattice.periodic ? ", periodic" : ", absorbing");
}

void PrintSummary(const std::string& file, const Lattice& lattice, const IslandStats& stats,
                  const std::map<int, int>& sizes) {
  // The lattice and edges the file was read as, which the tables do not say.
  std::printf("%s (%s): %d atoms, coverage %.4f, %d monomers, %d islands\n", file.c_str(),
              LatticeWords(lattice).c_str(), stats.atoms, stats.coverage, stats.monomers, stats.islands);
  std::printf("  mean island size %.2f, largest island %d, mean radius of gyration %.3f\n",
              stats.meanIslandSize, stats.largestIsland, stats.meanGyrationRadius);
  std::printf("  groups by size (size:count): %s\n", SizesText(sizes).c_str());
}

void PrintJson(const std::string& file, const Lattice& lattice, const IslandStats& stats,
               const std::map<int, int>& sizes, const CheckpointState* checkpoint) {
  // Keys in the order a person reads them; the JSON library does the escaping.
  nlohmann::ordered_json sizesJson = nlohmann::ordered_json::object();
  for (const auto& [size, count] : sizes) {
    sizesJson[std::to_string(size)] = count;
  }
  nlohmann::ordered_json line;
  line["file"] = file;
  line["size"] = lattice.size;
  line["boundary"] = lattice.periodic ? "periodic" : "absorbing";
  line["lattice"] = LatticeName(lattice.kind);
  if (checkpoint != nullptr) {
    // What only a checkpoint knows comes first; a snapshot's line has none of it.
    line["kind"] = "checkpoint";
    line["tick"] = checkpoint->tick;
    line["run_ticks"] = checkpoint->runTicks;
    line["seed"] = checkpoint->seed;
    line["random_state"] = checkpoint->randomState;
    line["temperature"] = checkpoint->parameters.temperature;
    line["hop_energy"] = checkpoint->parameters.hopEnergy;
    line["deposit_chance"] = checkpoint->parameters.depositChance;
    line["steps"] = checkpoint->tally.steps;
    line["hops"] = checkpoint->tally.hops;
    line["deposits"] = checkpoint->tally.deposits;
    line["engine"] = checkpoint->engine;
    if (checkpoint->kinetics == KINETICS_CONTINUOUS) {
      line["kinetics"] = "continuous";
      line["flux"] = checkpoint->flux;
      line["attempt_frequency"] = checkpoint->attemptFrequency;
      line["time"] = checkpoint->time;
      line["lost"] = checkpoint->lostDeposits;
      line["absorbed"] = AbsorbedOf(*checkpoint);
    }
    if (checkpoint->untilCoverage) line["until_coverage"] = *checkpoint->untilCoverage;
    if (checkpoint->untilTime) line["until_time"] = *checkpoint->untilTime;
    if (checkpoint->ended) line["ended"] = true;
  }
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

// Refuses an output of the one snapshot with several files, and checks every
// output before the work: an exit status to end with, or none.
std::optional<int> CheckInspectOutputs(const InspectOptions& options) {
  for (const InspectOutput& output : INSPECT_OUTPUTS) {
    if (!(options.*output.path).empty() && options.files.size() > 1) {
      std::fprintf(stderr, "dravik: %s %s one snapshot, but %zu files were given\n", output.option,
                   output.doing, options.files.size());
      return 2;
    }
  }
  std::vector<NamedOutput> outputs;
  for (const InspectOutput& output : INSPECT_OUTPUTS) {
    if (!(options.*output.path).empty()) {
      outputs.push_back({output.what, options.*output.path, false, output.option});
    }
  }
  if (!outputs.empty()) {
    if (const int status = CheckOutputs(outputs, options.files); status != 0) {
      return status;
    }
  }
  return std::nullopt;
}

// A problem with one file, said after what was printed of the others.
void ReportProblem(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "dravik: %s\n", message.c_str());
}

// The lattice a file read is to be analysed as, or the reason it cannot be.
std::string LatticeOfFile(const InspectOptions& options, const std::string& file, const SurfaceFile& read,
                          const CheckpointState& checkpoint, Lattice& lattice) {
  // A snapshot does not record its edges, and on any lattice but the window's
  // they change the count: it is read only as told.
  if (!read.checkpoint && options.boundary.empty() && read.size != LATTICE_SIZE) {
    return "cannot inspect '" + file + "': a snapshot does not record its edges, and " +
           std::to_string(read.size) + " x " + std::to_string(read.size) +
           " is not the window's lattice; give --boundary periodic or --boundary absorbing";
  }
  lattice.size = read.size;
  // A checkpoint knows its lattice's edges; a snapshot is read as told.
  lattice.periodic =
      read.checkpoint ? checkpoint.boundary == BOUNDARY_PERIODIC : options.boundary == "periodic";
  // So does its lattice; a snapshot is the hexagonal lattice's unless told.
  lattice.kind = read.checkpoint ? static_cast<LatticeKind>(checkpoint.latticeKind)
                                 : ParseLatticeName(options.lattice).value_or(DEFAULT_LATTICE);
  if (read.checkpoint && !options.lattice.empty() && ParseLatticeName(options.lattice) != lattice.kind) {
    return "cannot inspect '" + file + "' as --lattice " + options.lattice + ": it is a checkpoint of the " +
           LatticeName(lattice.kind) + " lattice";
  }
  return "";
}

// Writes the tables and the picture of the one file: 0, or 1 when any could
// not be written.
int WriteInspectOutputs(const InspectOptions& options, const std::string& file, const Lattice& lattice,
                        IslandAnalyser& analyser, const std::int8_t* sites) {
  int status = 0;
  for (const InspectOutput& output : INSPECT_OUTPUTS) {
    const std::string& path = options.*output.path;
    if (output.table == nullptr || path.empty()) continue;
    const std::string text = output.table(analyser, sites);
    if (const int error = WriteFileAtomically(path, text.data(), text.size()); error != 0) {
      ReportProblem(WriteFailure(output.what, path, std::strerror(error)));
      status = 1;
    }
  }
  if (options.pngPath.empty()) return status;
  const int size = lattice.size;
  // Too large for any scale: drawn smaller, whatever the scale, and said so.
  const bool scaledDown = size > MAX_ISLAND_IMAGE_HEIGHT / MIN_ISLAND_IMAGE_SCALE;
  if (!scaledDown && size > MAX_ISLAND_IMAGE_HEIGHT / options.scale) {
    ReportProblem("cannot draw '" + file + "' at --scale " + std::to_string(options.scale) + ": " +
                  std::to_string(size) + " x " + std::to_string(size) + " sites would be " +
                  std::to_string(size * options.scale) + " pixels high, more than " +
                  std::to_string(MAX_ISLAND_IMAGE_HEIGHT) + "; --scale " +
                  std::to_string(MAX_ISLAND_IMAGE_HEIGHT / size) + " at most");
    return 1;
  }
  std::fflush(stdout);
  std::string reason;
  try {
    // The picture names the lattice it was drawn as, where viewers show it.
    reason = scaledDown
                 ? WritePng(options.pngPath, ScaledIslandImage(analyser, sites, MAX_PICTURE_SIDE), false,
                            "Dravik islands: " + LatticeWords(lattice) + ", one pixel per " +
                                std::to_string(PictureBlock(size, MAX_PICTURE_SIDE)) + " x " +
                                std::to_string(PictureBlock(size, MAX_PICTURE_SIDE)) + " sites")
                 : WritePng(options.pngPath, IslandImage(analyser, sites, options.scale), false,
                            "Dravik islands: " + LatticeWords(lattice) + ", " + std::to_string(options.scale) +
                                " pixels a site");
    if (reason.empty() && scaledDown)
      ReportProblem(ScaledPictureNote("the picture '" + options.pngPath + "'", size));
  } catch (const std::bad_alloc&) {
    reason = NotEnoughMemoryFor(size, "'s picture at --scale " + std::to_string(options.scale));
  }
  if (!reason.empty()) {
    ReportProblem(WriteFailure("picture", options.pngPath, reason));
    return 1;
  }
  return status;
}

}  // namespace

int ExecuteInspect(const InspectOptions& options) {
  if (const std::optional<int> status = CheckInspectOutputs(options)) return *status;
  static CheckpointState checkpoint;
  SizedSnapshot snapshot;
  // One analyser for files of one size after another, its buffers kept.
  std::unique_ptr<IslandAnalyser> analyser;
  int status = 0;
  for (const std::string& file : options.files) {
    // A checkpoint says so in its first bytes; anything else is read as a snapshot.
    const SurfaceFile read = ReadSurfaceFile(file, "cannot inspect", checkpoint, snapshot,
                                             ParseLatticeName(options.lattice).value_or(DEFAULT_LATTICE));
    if (read.error) {
      ReportProblem(read.error.message);
      status = 1;
      continue;
    }
    Lattice lattice{read.size, false};
    if (std::string problem = LatticeOfFile(options, file, read, checkpoint, lattice); !problem.empty()) {
      ReportProblem(problem);
      status = 1;
      continue;
    }
    IslandStats stats;
    std::map<int, int> sizes;
    try {
      if (!analyser || analyser->Size() != lattice.size || analyser->Periodic() != lattice.periodic ||
          analyser->Lattice() != lattice.kind) {
        analyser.reset();
        analyser = std::make_unique<IslandAnalyser>(lattice.size, lattice.periodic, lattice.kind);
      }
      stats = analyser->Analyse(read.sites);
      sizes = analyser->SizeDistribution();
    } catch (const std::bad_alloc&) {
      // An analysis cut short is not one to go on from.
      analyser.reset();
      ReportProblem("cannot inspect '" + file +
                    "': " + NotEnoughMemoryFor(read.size, " and its island statistics"));
      status = 1;
      continue;
    }
    if (options.json) {
      PrintJson(file, lattice, stats, sizes, read.checkpoint ? &checkpoint : nullptr);
    } else {
      PrintSummary(file, lattice, stats, sizes);
      if (read.checkpoint) {
        PrintCheckpoint(checkpoint);
      }
    }
    if (WriteInspectOutputs(options, file, lattice, *analyser, read.sites) != 0) status = 1;
  }
  return status;
}

}  // namespace dravik
