#pragma once

#include <cstdlib>
#include <string_view>

namespace dravik {

// In a build with DRAVIK_VALIDATE, whether each step of an engine ends with its
// full invariant checks (a pass over the whole lattice): only when
// DRAVIK_CHECK_STEPS=1 is in the environment, so that one sanitized validate
// build runs the whole suite at its own speed and the checked runs with every
// check. Read once: a run's checks do not change halfway.
inline bool StepChecksWanted() {
  static const bool wanted = [] {
    const char* value = std::getenv("DRAVIK_CHECK_STEPS");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return wanted;
}

}  // namespace dravik
