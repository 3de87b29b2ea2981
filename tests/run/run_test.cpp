// A run of the continuous kinetics through its checkpoint state: what it
// captures reads back as the model it runs and goes on exactly, whatever its
// hop model, landing rule and way of setting the flux.
#include "run/run.h"

#include <gtest/gtest.h>

#include <memory>

#include "snapshot/checkpoint.h"

namespace dravik {
namespace {

ContinuousModel With(void (*change)(ContinuousModel&)) {
  ContinuousModel model;
  model.size = 16;
  model.temperature = 300;
  change(model);
  return model;
}

TEST(ContinuousRunCapture, ReadsBackAsItsModelAndGoesOnExactly) {
  const struct {
    const char* what;
    ContinuousModel model;
  } cases[] = {
      {"window", With([](ContinuousModel& m) { m.flux = 1e6; })},
      {"bond, D/F", With([](ContinuousModel& m) {
         m.hopModel = HopModelKind::BOND;
         m.bondEnergy = 0.1;
         m.diffusionToFlux = 1e3;
       })},
      {"table, nearest", With([](ContinuousModel& m) {
         m.hopModel = HopModelKind::TABLE;
         m.barrierGiven = 0b1000011;  // 0:0, 0:1 and 1:0
         m.barrier[0] = 0.1;
         m.barrier[1] = 0.05;
         m.barrier[6] = 0.2;
         m.landing = Landing::NEAREST;
         m.flux = 1e9;
       })},
  };
  for (const auto& c : cases) {
    dravik::Run run(5, c.model, EngineKind::FAST);
    for (int i = 0; i < 30; ++i) run.AdvanceTick();
    auto state = std::make_unique<CheckpointState>();
    run.Capture(*state);
    state->runTicks = 60;  // the owner's to fill, as the recorders' part is
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeCheckpoint(*state, bytes).problem, CheckpointProblem::NONE) << c.what;
    auto decoded = std::make_unique<CheckpointState>();
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
    EXPECT_TRUE(ContinuousModelOf(*decoded) == c.model) << c.what;
    EXPECT_EQ(decoded->flux, ContinuousFlux(c.model)) << c.what << ": the flux it came to, for readers";

    dravik::Run resumed(*decoded, EngineKind::REFERENCE);
    for (int i = 0; i < 30; ++i) {
      run.AdvanceTick();
      resumed.AdvanceTick();
    }
    EXPECT_TRUE(resumed.ContinuousState() == run.ContinuousState()) << c.what;
    EXPECT_TRUE(resumed.Tally() == run.Tally()) << c.what;
  }
}

}  // namespace
}  // namespace dravik
