#include "run/model_values.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "run/run.h"

namespace dravik {
namespace {

// Rates above 0 so small that the clock's next step would be infinite: the
// engines would take them, a run refuses them before its first event.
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
