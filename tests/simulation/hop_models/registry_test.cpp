// The registry of hop models: every row found by its own kind and name, each
// model as the columns and messages spell it, each model's own values owned
// by one model alone (a refusal names that owner), and the table's classes
// without a barrier left without an energy.
#include "simulation/hop_models/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "simulation/continuous.h"
#include "simulation/hop_model.h"
#include "simulation/hop_models/row_checks.h"

namespace dravik {
namespace {

TEST(HopModelRegistry, EveryRowIsFoundByItsKindAndName) {
  int row = 0;
  for (const HopModelDescriptor* model : HopModels()) {
    // A kind's row is looked up by its value: a row out of place would give
    // a checkpoint's stored byte another model.
    EXPECT_EQ(static_cast<int>(model->kind), row) << model->name;
    EXPECT_EQ(FindHopModel(model->kind), model) << model->name;
    EXPECT_EQ(ParseHopModelName(model->name), model->kind) << model->name;
    EXPECT_LE(model->classCount, MAX_HOP_CLASS_COUNT) << model->name;
    ++row;
  }
  EXPECT_EQ(FindHopModel(static_cast<HopModelKind>(row)), nullptr);
  EXPECT_EQ(FindHopModel(static_cast<HopModelKind>(-1)), nullptr);
  EXPECT_THROW(static_cast<void>(HopModelOf(static_cast<HopModelKind>(row))), std::invalid_argument);
  // The compiled models lead, in their checkpoints' order; any registered later follow.
  EXPECT_EQ(HopModelNames().rfind("window, bond", 0), 0u) << HopModelNames();
  EXPECT_TRUE(HopModelNames().ends_with(std::string(" and ") + HopModels().back()->name)) << HopModelNames();
  EXPECT_TRUE(HopModelNames("or").ends_with(std::string(" or ") + HopModels().back()->name))
      << HopModelNames("or");
}

// What each model is, as the series, summaries and messages spell it.
TEST(HopModelRegistry, ModelsAsTheyWereBefore) {
  const struct {
    HopModelKind kind;
    const char* name;
    int classCount;
    int hopClass;
    const char* label;
    const char* shareLabel;
    const char* energyName;
  } cases[] = {
      {HopModelKind::WINDOW, "window", 9, 3, "class3", "3", "hop energy of class 3"},
      {HopModelKind::BOND, "bond", 36, TableClass(5, 5), "f5_g5", "f5_g5", "barrier of 5:5"},
      {HopModelKind::TABLE, "table", 36, TableClass(1, 0), "f1_g0", "f1_g0", "barrier of 1:0"},
  };
  for (const auto& c : cases) {
    const HopModelDescriptor& model = HopModelOf(c.kind);
    EXPECT_STREQ(model.name, c.name);
    EXPECT_EQ(HopClassCount(c.kind), c.classCount) << c.name;
    EXPECT_EQ(HopClassLabel(c.kind, c.hopClass), c.label) << c.name;
    EXPECT_EQ(model.shareLabel(c.hopClass), c.shareLabel) << c.name;
    EXPECT_EQ(model.energyName(c.hopClass), c.energyName) << c.name;
  }
}

TEST(HopModelRegistry, EachOwnValueHasOneOwner) {
  const struct {
    HopValue value;
    HopModelKind owner;
  } cases[] = {
      {HOP_ENERGIES, HopModelKind::WINDOW},
      {BARRIERS, HopModelKind::TABLE},
      {DIFFUSION_BARRIER, HopModelKind::BOND},
      {BOND_ENERGY, HopModelKind::BOND},
  };
  for (const auto& c : cases) {
    int owners = 0;
    for (const HopModelDescriptor* model : HopModels()) owners += model->Takes(c.value) ? 1 : 0;
    EXPECT_EQ(owners, 1) << "value " << c.value;
    EXPECT_EQ(HopModelTaking(c.value).kind, c.owner) << "value " << c.value;
  }
}

// Every row holds what the options, help, refusals, Python, checkpoints,
// sweeps and summaries read of it.
TEST(HopModelRegistry, EveryRowHasWhatTheFrontEndsNeed) {
  EXPECT_EQ(testing::HopRowFaults(), std::vector<std::string>{});
  std::vector<std::string> keys;
  for (const HopModelValue* value : OwnHopValues()) keys.emplace_back(value->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"diffusion_barrier", "bond_energy"}));
  EXPECT_EQ(FindHopModelValue("--bond-energy"), FindHopModelValue("bond_energy"));
  ASSERT_NE(FindHopModelValue("bond_energy"), nullptr);
  EXPECT_EQ(HopModelsTaking(*FindHopModelValue("bond_energy")),
            std::vector<const HopModelDescriptor*>{&BOND_HOP_MODEL});
  EXPECT_EQ(FindHopModelValue("bond-energy"), nullptr);
}

// A model registered out of turn, under a taken name or with a taken key
// is refused, and the registry is as it was.
TEST(HopModelRegistry, ARegistrationThatDoesNotFitIsRefused) {
  static constexpr HopModelValue TAKEN[] = {{.name = "bond energy",
                                             .option = "--bond-energy",
                                             .symbol = "Eb",
                                             .unit = "eV",
                                             .help = "again",
                                             .minimum = 0.0,
                                             .defaultValue = 0.2,
                                             .listOption = "--bond-energy",
                                             .key = "bond_energy"}};
  HopModelDescriptor model = BOND_HOP_MODEL;
  model.ownValues = {};
  model.name = "other";
  model.kind = static_cast<HopModelKind>(5);
  EXPECT_THROW(RegisterHopModel(model), std::invalid_argument);  // out of turn
  model.kind = static_cast<HopModelKind>(HopModels().size());
  model.name = "bond";
  EXPECT_THROW(RegisterHopModel(model), std::invalid_argument);  // a name taken
  model.name = "other";
  model.ownValues = TAKEN;
  EXPECT_THROW(RegisterHopModel(model), std::invalid_argument);  // a key taken
  EXPECT_EQ(HopModels().size(), 3u);
  EXPECT_EQ(OwnHopValues().size(), 2u);
}

TEST(HopModelRegistry, AForbiddenTableClassHasNoEnergy) {
  ContinuousModel table;
  table.hopModel = HopModelKind::TABLE;
  table.barrier[TableClass(1, 0)] = 0.3;
  table.barrierGiven = std::uint64_t{1} << TableClass(1, 0);
  EXPECT_EQ(HopClassEnergy(table, TableClass(1, 0)), 0.3);
  EXPECT_EQ(HopClassEnergy(table, TableClass(0, 0)), std::nullopt);
  EXPECT_EQ(HopClassEnergy(table, TableClass(5, 5)), std::nullopt);
  ContinuousModel bond;
  bond.hopModel = HopModelKind::BOND;
  EXPECT_EQ(HopClassEnergy(bond, TableClass(2, 4)), DEFAULT_DIFFUSION_BARRIER + 2 * DEFAULT_BOND_ENERGY);
}

}  // namespace
}  // namespace dravik
