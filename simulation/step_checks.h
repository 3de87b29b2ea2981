#pragma once

#include <cstdlib>
#include <string_view>

namespace dravik {

// Whether each step of an engine ends with its full invariant checks (a pass
// over the whole lattice): only when DRAVIK_CHECK_STEPS=1 is in the
// environment, as the test script's checked runs ask, so that every build can
// run them at its own speed and a run not asking pays one test of a constant.
// Read once, before main: a run's checks do not change halfway.
inline const bool STEP_CHECKS_WANTED = [] {
  const char* value = std::getenv("DRAVIK_CHECK_STEPS");
  return value != nullptr && std::string_view(value) == "1";
}();

inline bool StepChecksWanted() { return STEP_CHECKS_WANTED; }

}  // namespace dravik
