// A hop model with a value of its own, registered from this file alone while
// the tests run: the model and its value must then be everywhere a compiled
// model's are, with nothing else told of them. The registration changes the
// process's registry, so these tests have an executable of their own.
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/model_options.h"
#include "run/model_table.h"
#include "run/model_values.h"
#include "run/run.h"
#include "simulation/hop_model.h"
#include "simulation/hop_models/row_checks.h"
#include "snapshot/checkpoint.h"
#include "study/design.h"
#include "study/summary.h"

namespace dravik {
namespace {

// An edge barrier, added to every hop of an atom that has a neighbour.
constexpr HopModelValue EDGE_VALUES[] = {
    {.name = "edge barrier",
     .option = "--edge-barrier",
     .symbol = "Ee",
     .unit = "eV",
     .help = "added to the barrier of a hop from a neighbour",
     .minimum = 0.0,
     .defaultValue = 0.3,
     .listOption = "--edge-barrier",
     .key = "edge_barrier"},
};
const HopModelValue& EDGE_BARRIER = EDGE_VALUES[0];

std::optional<double> EdgeEnergy(const HopParameters& values, int hopClass) {
  return hopClass / TABLE_SIDE == 0 ? 0.1 : 0.1 + OwnValue(values, EDGE_BARRIER);
}

std::string EdgeEnergyName(int hopClass) { return "barrier of " + TablePairName(hopClass); }

const HopModelDescriptor EDGE_HOP_MODEL{
    .kind = static_cast<HopModelKind>(3),
    .name = "edge",
    .help = "every (f, g) with 0.1 eV, and --edge-barrier more from a neighbour",
    .classCount = MAX_HOP_CLASS_COUNT,
    .values = 0,
    .label = TablePairLabel,
    .shareLabel = TablePairLabel,
    .energyName = EdgeEnergyName,
    .energy = EdgeEnergy,
    .classify = ClassifyByPair,
    .ownValues = EDGE_VALUES,
};

class RegisterEdgeModel : public ::testing::Environment {
 public:
  void SetUp() override { RegisterHopModel(EDGE_HOP_MODEL); }
};
[[maybe_unused]] ::testing::Environment* const REGISTERED =
    ::testing::AddGlobalTestEnvironment(new RegisterEdgeModel);

// The model the command line's words give, or the usage error.
std::string Apply(std::vector<std::string> words, RunModel& model) {
  CLI::App app;
  ModelOptions options;
  AddModelOptions(app, options, true);
  std::reverse(words.begin(), words.end());
  app.parse(words);
  return ApplyModelOptions(options, model);
}

TEST(RegisteredHopModel, IsAnOptionWithItsHelp) {
  EXPECT_EQ(HopModelNames("or"), "window, bond, table or edge");
  EXPECT_EQ(testing::HopRowFaults(), std::vector<std::string>{});
  CLI::App app;
  ModelOptions options;
  AddModelOptions(app, options, true);
  const std::string help = app.help();
  EXPECT_NE(help.find("or edge (every (f, g) with 0.1 eV, and --edge-barrier more from a neighbour)"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("--edge-barrier EV"), std::string::npos) << help;
  // A row of the table of model values, taken by its model alone.
  const std::vector<ModelValueRow> rows = ModelValueRows();
  const ModelValueRow* row = FindModelValueRow(rows, "--edge-barrier");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->key, "edge_barrier");
  EXPECT_EQ(row->python, "edge_barrier");
  EXPECT_EQ(row->checkpoint, "VALS: edge_barrier");
  EXPECT_EQ(TakenByText(*row), "continuous: edge");
  EXPECT_NE(help.find("Edge: Ee, added to the barrier of a hop from a neighbour, in eV (default 0.3)"),
            std::string::npos)
      << help;
}

TEST(RegisteredHopModel, ItsValueIsReadAndDescribedAsGiven) {
  RunModel model;
  ASSERT_EQ(Apply({"--kinetics", "continuous", "--hop-model", "edge", "--edge-barrier", "0.25"}, model), "");
  EXPECT_EQ(model.continuous.hopModel, EDGE_HOP_MODEL.kind);
  EXPECT_EQ(OwnValue(model.continuous, EDGE_BARRIER), 0.25);
  EXPECT_EQ(HopClassEnergy(model.continuous, TableClass(1, 0)), 0.1 + 0.25);
  EXPECT_EQ(DescribeModelOptions(model.continuous),
            "--kinetics continuous --hop-model edge --edge-barrier 0.25");
  // Left out, it is the row's default; another model keeps that default.
  RunModel defaults;
  ASSERT_EQ(Apply({"--kinetics", "continuous", "--hop-model", "edge"}, defaults), "");
  EXPECT_EQ(OwnValue(defaults.continuous, EDGE_BARRIER), 0.3);
  EXPECT_EQ(OwnValue(ContinuousModel{}, EDGE_BARRIER), 0.3);
}

TEST(RegisteredHopModel, RefusalsNameTheValueAndItsModel) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"--kinetics", "continuous", "--edge-barrier", "0.1"},
       "--edge-barrier '0.1': an option of --hop-model edge, not of --hop-model window"},
      {{"--kinetics", "continuous", "--hop-model", "bond", "--edge-barrier", "0.1"},
       "--edge-barrier '0.1': an option of --hop-model edge, not of --hop-model bond"},
      {{"--kinetics", "continuous", "--hop-model", "edge", "--bond-energy", "0.1"},
       "--bond-energy '0.1': an option of --hop-model bond, not of --hop-model edge"},
      {{"--edge-barrier", "0.1"},
       "--edge-barrier '0.1': the stepped kinetics has the window's hop classes only; hop models need "
       "--kinetics continuous"},
      {{"--kinetics", "continuous", "--hop-model", "edge", "--edge-barrier", "-1"},
       "--edge-barrier '-1': the edge barrier must be a finite number of eV, 0 or more"},
      {{"--kinetics", "continuous", "--hop-model", "edge", "--edge-barrier", "x"},
       "--edge-barrier 'x': the edge barrier must be a finite number of eV, 0 or more"},
      {{"--kinetics", "continuous", "--hop-model", "edge", "--edge-barrier", "0.1", "--edge-barrier", "0.2"},
       "--edge-barrier '0.2': given more than once"},
      {{"--kinetics", "continuous", "--hop-model", "edg"},
       "--hop-model 'edg': expected window, bond, table or edge"},
  };
  for (const auto& c : cases) {
    RunModel model;
    EXPECT_EQ(Apply(c.words, model), c.error) << c.words.back();
  }
  // A model that does not take the value keeps its default, or is refused.
  ContinuousModel bond;
  bond.hopModel = HopModelKind::BOND;
  OwnValue(bond, EDGE_BARRIER) = 0.1;
  EXPECT_EQ(ValidateContinuousHopModel(bond), "the bond hop model has no edge barrier");
  ContinuousModel window;
  window.bondEnergy = 0.1;
  EXPECT_EQ(ValidateContinuousHopModel(window),
            "the window hop model has no diffusion barrier, bond energy or edge barrier");
}

// The run's checkpoint holds the value by key, and the run resumed from it
// goes on exactly as the run that never stopped.
TEST(RegisteredHopModel, ACheckpointKeepsItsValueByKeyAndResumesExactly) {
  // Version 4 holds the values by key, and on another lattice its shape too.
  const struct {
    const char* lattice;
    const char* size;
    bool shape;
  } lattices[] = {{"square", "15", true}, {"hexagonal", "16", false}};
  CheckpointState state;
  for (const auto& l : lattices) {
    SCOPED_TRACE(l.lattice);
    RunModel model;
    ASSERT_EQ(Apply({"--kinetics", "continuous", "--lattice", l.lattice, "--size", l.size, "--hop-model",
                     "edge", "--edge-barrier", "0.05", "--temperature", "300"},
                    model),
              "");
    dravik::Run run(7, model.continuous, EngineKind::FAST);
    for (int t = 0; t < 5; ++t) run.AdvanceTick();
    ASSERT_GT(run.Tally().hops, 0);
    state = CheckpointState{};
    run.Capture(state);
    state.runTicks = 10;  // the session's part
    EXPECT_EQ(state.ownValues, (std::vector<std::pair<std::string, double>>{{"edge_barrier", 0.05}}));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(DescribeCheckpointProblem(EncodeCheckpoint(state, bytes)), "");
    // The version is the header's first field, after the signature and the chunk's framing.
    EXPECT_EQ(bytes[CHECKPOINT_SIGNATURE_BYTES + 8 + 3], 4);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("VALS"), std::string::npos);
    EXPECT_EQ(text.find("SHAP") != std::string::npos, l.shape);
    CheckpointState read;
    ASSERT_EQ(DescribeCheckpointProblem(DecodeCheckpoint(bytes.data(), bytes.size(), read)), "");
    EXPECT_EQ(read, state);
    dravik::Run resumed(read, std::nullopt);
    EXPECT_EQ(resumed.ContinuousParameters(), run.ContinuousParameters());
    for (int t = 0; t < 5; ++t) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_EQ(resumed.Tally().hops, run.Tally().hops);
    EXPECT_TRUE(std::equal(run.Lattice(), run.Lattice() + run.SiteCount(), resumed.Lattice()));
  }
  // The hexagonal run's state, for what follows.

  // What no run has is refused, by the reader and the encoder alike.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, double>> values;
    const char* why;
  } refused[] = {
      {"OutOfRange",
       {{"edge_barrier", -1.0}},
       "its hop model cannot be: edge barrier -1 must be a finite number of eV >= 0"},
      {"UnknownKey",
       {{"edge_barier", 0.1}},
       "its hop model cannot be: its value by key edge_barier is none the edge hop model keeps by key"},
      {"FieldKey",
       {{"bond_energy", 0.1}},
       "its hop model cannot be: its value by key bond_energy is none the edge hop model keeps by key"},
  };
  for (const auto& c : refused) {
    CheckpointState bad = state;
    bad.ownValues = c.values;
    std::vector<std::uint8_t> none;
    const CheckpointReadResult result = EncodeCheckpoint(bad, none);
    EXPECT_EQ(result.problem, CheckpointProblem::BAD_HOP_MODEL) << c.name;
    EXPECT_EQ(DescribeCheckpointProblem(result), c.why) << c.name;
    EXPECT_TRUE(none.empty()) << c.name;
  }
}

// A sweep lists the value, names the run folders and study.json by it, and
// the summary gives each point's value in its column.
TEST(RegisteredHopModel, ASweepListsItAndTheSummaryHasItsColumn) {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.seeds = "1-1";
  texts.ticks = 2;
  texts.hopModel = "edge";
  texts.own["edge_barrier"] = "0.1,0.2";
  const Parsed<StudyDesign> design = ParseDesign(texts);
  ASSERT_TRUE(design.value) << design.error;
  const std::vector<StudyPoint> points = EnumeratePoints(*design.value);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(OwnValue(points[1].continuous, EDGE_BARRIER), 0.2);
  EXPECT_EQ(RunName(*design.value, 1, 1), "p001-Ee0.2-s0001");
  const Parsed<StudyDesign> reread = DesignFromJson(DesignToJson(*design.value));
  ASSERT_TRUE(reread.value) << reread.error;
  EXPECT_EQ(*reread.value, *design.value);
  // A grown list keeps the earlier points; another value is no growth.
  texts.own["edge_barrier"] = "0.1,0.15,0.2";
  EXPECT_TRUE(GrowsFrom(*ParseDesign(texts).value, *design.value));
  texts.own["edge_barrier"] = "0.3";
  EXPECT_FALSE(GrowsFrom(*ParseDesign(texts).value, *design.value));
  // Refused as `dravik run` refuses it, by the sweep's list option.
  texts.own["edge_barrier"] = "0.1,-1";
  EXPECT_EQ(ParseDesign(texts).error, "--edge-barrier: item 2 of 2, '-1', is below 0 eV");
  texts.hopModel = "bond";
  texts.own["edge_barrier"] = "0.1";
  EXPECT_EQ(ParseDesign(texts).error,
            "--edge-barrier '0.1': an option of --hop-model edge, not of --hop-model bond");

  EXPECT_EQ(ModelColumns({Kinetics::CONTINUOUS, EDGE_HOP_MODEL.kind, DEFAULT_LATTICE}),
            (std::vector<std::string>{"kinetics", "lattice", "temperature", "size", "boundary", "flux",
                                      "attempt_frequency", "hop_model", "edge_barrier", "landing",
                                      "diffusion_to_flux"}));
  RunSeries series;
  series.ticks = {2};
  series.values = {{3, 3 / 256.0, 3, 0, 0, 0, 0}};
  series.times = {0.5};
  series.counts = {{0, 3, 120}};
  series.hops = {{}};
  series.hops[0][0] = 117;
  series.marks = {std::nullopt};
  const Parsed<std::string> summary = FormatSummary(*design.value, {series, series});
  ASSERT_TRUE(summary.value) << summary.error;
  const std::string& csv = *summary.value;
  const std::string header = csv.substr(0, csv.find('\n'));
  // The point's columns lead, its model's own value among them; the ring's
  // come last, and a series made without them leaves them empty.
  EXPECT_EQ(header.rfind("kinetics,lattice,temperature,size,boundary,flux,attempt_frequency,hop_model,"
                         "edge_barrier,landing,diffusion_to_flux,point,tick,runs,",
                         0),
            0u)
      << header;
  EXPECT_EQ(header.substr(header.size() - 27), ",absorbed_mean,absorbed_sem") << header;
  EXPECT_NE(csv.find(",edge,0.1,lost,,0,2,1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",edge,0.2,lost,,1,2,1,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 3), ",,\n") << csv;
}

}  // namespace
}  // namespace dravik
