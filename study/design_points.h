#pragma once

// The points a design's lists span, and how many runs they make.

#include <string>
#include <vector>

#include "study/design_types.h"

namespace dravik {

// More runs than this is a typing slip, not a study: refuse before writing.
inline constexpr long long MAX_STUDY_RUNS = 1000000;

// Points in the order of the lists: temperature varies slowest, then the
// deposit chance, then the hop classes 0 ... 8, then the size, the flux, the
// attempt frequency, the hop model's own values in the registered order (Ed,
// Eb) and D/F, each list in the order given.
std::vector<StudyPoint> EnumeratePoints(const StudyDesign& design);
// Saturating at MAX_STUDY_RUNS + 1.
long long CountRuns(const StudyDesign& design);
// The whole number of runs in decimal, however large.
std::string RunCountText(const StudyDesign& design);

}  // namespace dravik
