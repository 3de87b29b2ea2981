#include "run/model_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run/run.h"
#include "simulation/hop_model.h"
#include "simulation/hop_models/registry.h"

namespace dravik {
namespace {

// Rates above 0 so small that the clock's next step would be infinite: the
// engines would take them, a run refuses them before its first event.
// A later entry overrides an earlier one: the table each list builds, and the
// warning when a wider entry replaces a narrower one's value.
TEST(BarrierTable, LaterEntriesOverrideAndAWiderOneOverANarrowerWarns) {
  const std::string wide =
      "--barrier '*:*=0.5' overrides the earlier --barrier '1:0=0.3', which covers fewer pairs: (1, 0) is "
      "0.5 eV, not 0.3; give the wider entry first";
  const struct {
    const char* what;
    std::vector<std::string> entries;
    std::vector<std::pair<int, int>> pairsAt03;  // the pairs of 0.3 eV; every other pair given has 0.5
    std::uint64_t given;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the exception after the default", {"*:*=0.5", "1:0=0.3"}, {{1, 0}}, ~std::uint64_t{0} >> 28, {}},
      {"the default after the exception", {"1:0=0.3", "*:*=0.5"}, {}, ~std::uint64_t{0} >> 28, {wide}},
      {"a column after one of its pairs",
       {"1:0=0.3", "*:0=0.5"},
       {},
       0b000001000001000001000001000001000001,
       {"--barrier '*:0=0.5' overrides the earlier --barrier '1:0=0.3', which covers fewer pairs: (1, 0) is "
        "0.5 eV, not 0.3; give the wider entry first"}},
      {"a pair given again", {"1:0=0.5", "1:0=0.3"}, {{1, 0}}, std::uint64_t{1} << 6, {}},
      {"rows of six that cross",
       {"1:*=0.3", "*:0=0.5"},
       {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}},
       0b000001000001000001000001111111000001,
       {}},
      {"the same value again, wider", {"1:0=0.5", "*:0=0.5"}, {}, 0b000001000001000001000001000001000001, {}},
      {"the default after a pair it leaves alone",
       {"1:0=0.3", "*:1=0.5"},
       {{1, 0}},
       0b000010000010000010000010000011000010,
       {}},
      {"each wider entry over the one before",
       {"1:0=0.3", "1:*=0.4", "*:*=0.5"},
       {},
       ~std::uint64_t{0} >> 28,
       {"--barrier '1:*=0.4' overrides the earlier --barrier '1:0=0.3', which covers fewer pairs: (1, 0) is "
        "0.4 eV, not 0.3; give the wider entry first",
        "--barrier '*:*=0.5' overrides the earlier --barrier '1:*=0.4', which covers fewer pairs: (1, 0) is "
        "0.5 eV, not 0.4; give the wider entry first"}},
      // The warning names the entry whose value is replaced, not one already overridden.
      {"an entry already overridden",
       {"2:2=0.3", "2:2=0.1", "*:*=0.5"},
       {},
       ~std::uint64_t{0} >> 28,
       {"--barrier '*:*=0.5' overrides the earlier --barrier '2:2=0.1', which covers fewer pairs: (2, 2) is "
        "0.5 eV, not 0.1; give the wider entry first"}},
  };
  for (const auto& c : cases) {
    std::uint64_t given = 0;
    double barriers[MAX_HOP_CLASS_COUNT] = {};
    for (const std::string& entry : c.entries) ASSERT_EQ(ReadBarrier(entry, given, barriers), "") << c.what;
    EXPECT_EQ(given, c.given) << c.what;
    for (int f = 0; f < TABLE_SIDE; ++f) {
      for (int g = 0; g < TABLE_SIDE; ++g) {
        if (((given >> TableClass(f, g)) & 1u) == 0) continue;
        const bool low =
            std::find(c.pairsAt03.begin(), c.pairsAt03.end(), std::pair{f, g}) != c.pairsAt03.end();
        EXPECT_EQ(barriers[TableClass(f, g)], low ? 0.3 : 0.5) << c.what << " at (" << f << ", " << g << ")";
      }
    }
    EXPECT_EQ(BarrierOverrides(c.entries), c.warnings) << c.what;
  }
  // An entry that does not read is the refusal's to name, and overrides nothing.
  EXPECT_EQ(BarrierOverrides({"1:0=0.3", "*:*=x", "9:*=0.5"}), std::vector<std::string>{});
}

TEST(FiniteClock, RatesWhoseTimeStepIsInfiniteAreRefused) {
  const struct {
    const char* what;
    void (*change)(ContinuousModel&);
    const char* message;  // "" when the model is fine
  } cases[] = {
      {"defaults", [](ContinuousModel&) {}, ""},
      {"flux subnormal", [](ContinuousModel& m) { m.flux = 4.9e-324; },
       "flux 5e-324 is so small that the time to a deposit on 150 x 150 sites is not finite"},
      {"flux tiny but enough", [](ContinuousModel& m) { m.flux = 1e-300; }, ""},
      {"flux 0", [](ContinuousModel& m) { m.flux = 0; }, ""},
      {"hop rate subnormal", [](ContinuousModel& m) { m.hopEnergy[0] = 3.8263; },
       "hop energy of class 0, 3.8263, gives at temperature 60 a rate of "},
      {"hop rate 0", [](ContinuousModel& m) { m.hopEnergy[0] = 4; }, ""},
      {"attempt frequency subnormal", [](ContinuousModel& m) { m.attemptFrequency = 1e-320; },
       "hop energy of class 0, 0.04, gives at temperature 60 a rate of "},
  };
  for (const auto& c : cases) {
    ContinuousModel model;
    c.change(model);
    const std::string message = CheckFiniteClock(model);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
    if (std::string(c.message).empty()) {
      EXPECT_EQ(message, "") << c.what;
      continue;
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
    EXPECT_THROW(dravik::Run(1, model, EngineKind::FAST), std::invalid_argument) << c.what;
  }
}

// Each step of this clock is finite, but a deposit every 1e306 s or so adds up
// past the largest double in a few ticks: on either engine the event that
// makes the time infinite ends the run for good, as a failure naming it.
TEST(FiniteClock, ATimeThatOverflowsEndsTheRunForGood) {
  ContinuousModel model;
  model.size = 16;
  model.flux = 1.5e-309;
  model.hopModel = HopModelKind::TABLE;
  model.barrierGiven = std::uint64_t{1} << TableClass(1, 0);
  model.barrier[TableClass(1, 0)] = 1;
  ASSERT_EQ(CheckFiniteClock(model), "");
  for (const EngineKind engine : {EngineKind::FAST, EngineKind::REFERENCE}) {
    dravik::Run run(1, model, engine);
    while (!run.Ended() && run.Tally().steps < 1000) {
      EXPECT_EQ(run.ClockOverflow(), "");
      run.Step();
    }
    ASSERT_EQ(run.Ending(), RunEnding::CLOCK_OVERFLOW) << EngineName(engine);
    EXPECT_EQ(run.ClockOverflow(),
              "the simulated time overflows to infinity at event 114, in tick 2, after "
              "1.6846009919498326e+308 s: the rates of this model are too small for its clock")
        << EngineName(engine);
    EXPECT_EQ(run.Tally().steps, 114);
    // No stop revives it, no step goes on from it, and a copy is as dead.
    run.SetStopConditions(StopConditions{0.5, std::nullopt});
    EXPECT_EQ(run.Ending(), RunEnding::CLOCK_OVERFLOW);
    run.Step();
    EXPECT_EQ(run.Tally().steps, 114);
    const dravik::Run copy(run);
    EXPECT_EQ(copy.ClockOverflow(), run.ClockOverflow());
  }
}

// The window's kinetics: k T underflowing to 0 gives energy 0 the rate 0/0.
TEST(FiniteClock, SteppedRunsRefuseATemperatureWhoseRatesAreNaN) {
  ModelParameters cold;
  cold.temperature = 1e-320;
  cold.hopEnergy[0] = 0;
  EXPECT_EQ(ValidateSteppedModel(cold),
            "temperature 1e-320 is so small that its product with Boltzmann's constant is 0");
  EXPECT_THROW(dravik::Run(1, cold, EngineKind::FAST), std::invalid_argument);
  cold.temperature = 1e-300;
  EXPECT_EQ(ValidateSteppedModel(cold), "");
}

}  // namespace
}  // namespace dravik
